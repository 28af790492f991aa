// The advert SDK and achievements service as game components call them, one per engine (peer): calls
// go to the platform services when the engine has them, else to an in-memory recorder (tests, tools).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/Engine.h"

namespace ka::gameservices {

/// Error given to the banner's load-failed handler.
struct BannerError {
  int code = 0;
  std::string description;
};

/// The advert SDK as the game uses it. The local implementation records every call and shows a
/// house banner at once; `failNextLoad` makes the next banner load fail (tests, offline runs).
class AdsSdk final : public EngineSystem {
public:
  enum class BannerSize { Standard };
  enum class BannerPosition { Bottom };
  enum class State { None, Requested, Shown, Hidden };

  struct Handlers {
    std::function<void()> loaded;
    std::function<void(const BannerError&)> loadFailed;
    std::function<void()> clicked;
    std::function<void()> screenPresented;
    std::function<void()> screenDismissed;
    std::function<void()> leftApplication;
  };

  /// Advert network application key when no platform services are installed (theirs comes from
  /// assets/config.json). None is built in: the key is configuration, set by whoever sets the SDK up.
  std::string applicationKey;
  /// The key to initialise with: the platform's configured one, or `applicationKey`.
  std::string appKey() const;
  bool failNextLoad = false;

  void setClientSideCallbacks(bool on);
  std::string advertiserId() const;
  void validateIntegration();
  std::string engineVersion() const;
  void subscribe(Handlers handlers);
  void init(const std::string& appKey);
  void loadBanner(BannerSize size, BannerPosition position);
  void hideBanner();
  void onApplicationPause(bool paused);

  /// The platform banner's state when there is one, else the recorder's.
  State bannerState() const;
  /// Every SDK call in order ("init <key>", "loadBanner", "hideBanner", "pause true"...).
  const std::vector<std::string>& calls() const { return m_calls; }
  int bannerRequests() const { return m_requests; }
  /// Clears the handlers, so components that subscribed are not called after they are gone.
  void unsubscribe() { m_handlers = {}; }

private:
  Handlers m_handlers;
  std::vector<std::string> m_calls;
  State m_state = State::None;
  int m_requests = 0;
  bool m_callbacks = false;
};

/// The achievements service. The local implementation keeps the reports in memory; a sign-in
/// can be made to fail with `signInFails`.
class AchievementsService final : public EngineSystem {
public:
  enum class SignInMode { CanPromptOnce };
  enum class SignInStatus { Success, Canceled, InternalError };
  struct Report {
    std::string id;
    double progress;
  };

  bool signInFails = false;

  void activate();
  bool active() const { return m_active; }
  void authenticate(SignInMode mode, const std::function<void(SignInStatus)>& done);
  void reportProgress(const std::string& id, double progress);
  void showAchievementsUI();

  const std::vector<Report>& reports() const { return m_reports; }
  int listShown() const { return m_listShown; }
  int signIns() const { return m_signIns; }

private:
  bool m_active = false;
  int m_signIns = 0;
  int m_listShown = 0;
  std::vector<Report> m_reports;
};

/// The current engine's SDK, installed on first use.
AdsSdk& ads();
AchievementsService& achievements();

}  // namespace ka::gameservices
