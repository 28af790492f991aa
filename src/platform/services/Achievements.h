// The achievements service behind an interface, and the local implementation that keeps unlocks in
// a JSON file in the app's data folder. Completion handlers run on the game thread, from pump().
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/ServicesConfig.h"

namespace ka::services {

enum class SignInMode { NoPrompt, CanPromptOnce, CanPromptAlways };
enum class SignInStatus { Success, Canceled, Failed, NotActivated };

class AchievementsService {
public:
  virtual ~AchievementsService() = default;
  /// Makes this service the app's achievements back end.
  virtual void activate() = 0;
  /// `done` runs later on the game thread with the outcome.
  virtual void signIn(SignInMode mode, std::function<void(SignInStatus)> done) = 0;
  /// Progress in percent; 100 unlocks. No completion handler: a rejected report is only logged.
  virtual void reportProgress(std::string_view id, double percent) = 0;
  /// Opens the service's achievements list.
  virtual void showAchievementsList() = 0;
  /// Delivers queued completions; called once per frame on the game thread.
  virtual void pump() = 0;
};

/// One row of the achievements list screen.
struct AchievementRow {
  std::string name;  ///< the game's name (kAchievementNames)
  std::string id;
  double percent = 0;
  bool unlocked = false;
};

/// Unlocks in `<data dir>/achievements.json` as {"progress": {"<id>": percent}}. Sign-in fails when
/// the config says so. A store file that cannot be parsed is left untouched: progress then lasts
/// for the run only.
class LocalAchievements final : public AchievementsService {
public:
  LocalAchievements(std::filesystem::path storeFile, ServicesConfig config);

  void activate() override;
  void signIn(SignInMode mode, std::function<void(SignInStatus)> done) override;
  void reportProgress(std::string_view id, double percent) override;
  void showAchievementsList() override;
  void pump() override;

  bool activated() const { return m_activated; }
  bool signedIn() const { return m_signedIn; }
  bool unlocked(std::string_view id) const;
  /// Every configured achievement, in the game's order.
  std::vector<AchievementRow> rows() const;
  /// The list screen: open after showAchievementsList until closeAchievementsList.
  bool listOpen() const { return m_listOpen; }
  void closeAchievementsList() { m_listOpen = false; }
  /// Every call so far, by name ("activate", "signIn", "reportProgress <id> 100", ...).
  const std::vector<std::string>& calls() const { return m_calls; }

private:
  void load();
  void save();

  std::filesystem::path m_file;
  ServicesConfig m_config;
  std::map<std::string, double, std::less<>> m_progress;
  std::vector<std::string> m_calls;
  bool m_activated = false;
  bool m_signedIn = false;
  bool m_listOpen = false;
  bool m_storeWritable = true;

  std::mutex m_mutex;  ///< guards m_pending
  std::vector<std::function<void()>> m_pending;
};

}  // namespace ka::services
