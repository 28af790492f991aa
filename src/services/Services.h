// The banner advert (MyAppStart, AdsManager) and achievements (AchievementsScript, AchievementIds):
// game components that drive the advert SDK and the achievements service from menu and match state.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/Component.h"

namespace ka::storage {
class Preferences;
}

namespace ka::gameservices {

/// Starts the advert SDK and requests the bottom banner; forwards the app's pause state.
class MyAppStart : public Component {
public:
  MyAppStart() { setHooks(0); }
  void Start() override;
  void OnApplicationPause(bool paused) override;

  void BannerAdLoadedEvent();
  void BannerAdLoadFailedEvent(int code, const std::string& description);
  void BannerAdClickedEvent();
  void BannerAdScreenPresentedEvent();
  void BannerAdScreenDismissedEvent();
  void BannerAdLeftApplicationEvent();
};

/// Marker on "SpecialManager" that the waiting room and end page look up; it holds nothing.
class AdsManager : public Component {
public:
  AdsManager() { setHooks(0); }
};

/// Identifiers issued by the achievements service (18 characters each), as in assets/config.json.
struct AchievementIds {
  static constexpr std::string_view achievement_play_a_complete_match_1_time = "CgkIkaBo0TQEAIQ_AQ";
  static constexpr std::string_view achievement_play_a_complete_match_30_times = "CgkIkaBo0TQEAIQ_Ag";
  static constexpr std::string_view achievement_play_a_complete_match_60_times = "CgkIkaBo0TQEAIQ_Aw";
  static constexpr std::string_view achievement_reach_highest_possible_score = "CgkIkaBo0TQEAIQ_BA";
  static constexpr std::string_view achievement_reach_level_2 = "CgkIkaBo0TQEAIQ_BQ";
  static constexpr std::string_view achievement_reach_level_5 = "CgkIkaBo0TQEAIQ_Bg";
};

/// Signs in at start-up and reports achievements from the stored match counters.
class AchievementsScript : public Component {
public:
  AchievementsScript() { setHooks(kHookUpdate); }
  void Awake() override;
  void Start() override;
  void Update() override;
  /// Button handler: the service's own achievements list.
  void ShowLeaderboard();

private:
  const storage::Preferences* m_checkedStore = nullptr;
  std::uint64_t m_checkedChanges = 0;  ///< the store's change count when last checked
};

/// Registers the components of this folder and their handlers.
void registerTypes();

}  // namespace ka::gameservices
