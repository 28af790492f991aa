/*
 * Starts the banner advert and turns stored match counters into achievement reports. MyAppStart
 * sets up the SDK once in Start, after which banner events come back to methods that only log
 * them. AchievementsScript activates the service in Awake, signs in from Start, and then checks
 * the preferences in Update, writing to them after each report so that it is not sent again. Both
 * reach their service through the per-engine accessors.
 */
#include "services/Services.h"

#include <string>

#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/TypeRegistry.h"
#include "platform/storage/Preferences.h"
#include "registry/Registry.h"
#include "services/ServiceAdapters.h"

namespace ka::gameservices {

namespace pref = registry::pref;

void MyAppStart::Start() {
  // The order matters: callbacks are switched on and handlers subscribed before loadBanner,
  // because the in-memory SDK reports the result from inside that call.
  AdsSdk& sdk = ads();
  log::info("MyAppStart: start");
  sdk.setClientSideCallbacks(true);
  log::info("Advertiser id: " + sdk.advertiserId());
  log::info("Validating the ads integration");
  sdk.validateIntegration();
  log::info("Ads SDK version: " + sdk.engineVersion());
  Ref<MyAppStart> self = refTo(this);
  // Wraps a function so that it first tests the reference and does nothing once the component is
  // gone; the SDK may hold these handlers longer than the component lives.
  auto live = [self](auto fn) {
    return [self, fn](auto&&... args) {
      if (self) fn(*self, args...);
    };
  };
  AdsSdk::Handlers h;
  h.loaded = live([](MyAppStart& s) { s.BannerAdLoadedEvent(); });
  h.loadFailed = live([](MyAppStart& s, const BannerError& e) { s.BannerAdLoadFailedEvent(e.code, e.description); });
  h.clicked = live([](MyAppStart& s) { s.BannerAdClickedEvent(); });
  h.screenPresented = live([](MyAppStart& s) { s.BannerAdScreenPresentedEvent(); });
  h.screenDismissed = live([](MyAppStart& s) { s.BannerAdScreenDismissedEvent(); });
  h.leftApplication = live([](MyAppStart& s) { s.BannerAdLeftApplicationEvent(); });
  sdk.subscribe(std::move(h));
  log::info("Initialising the ads SDK");
  sdk.init(sdk.appKey());
  sdk.loadBanner(AdsSdk::BannerSize::Standard, AdsSdk::BannerPosition::Bottom);
}

void MyAppStart::OnApplicationPause(bool paused) {
  log::info(std::string("Application paused: ") + (paused ? "True" : "False"));
  ads().onApplicationPause(paused);
}

void MyAppStart::BannerAdLoadedEvent() { log::info("BannerAdLoadedEvent"); }
void MyAppStart::BannerAdLoadFailedEvent(int code, const std::string& description) {
  log::info("BannerAdLoadFailedEvent code: " + std::to_string(code) + " description: " + description);
}
void MyAppStart::BannerAdClickedEvent() { log::info("BannerAdClickedEvent"); }
void MyAppStart::BannerAdScreenPresentedEvent() { log::info("BannerAdScreenPresentedEvent"); }
void MyAppStart::BannerAdScreenDismissedEvent() { log::info("BannerAdScreenDismissedEvent"); }
void MyAppStart::BannerAdLeftApplicationEvent() { log::info("BannerAdLeftApplicationEvent"); }

void AchievementsScript::Awake() {
  achievements().activate();
  engine().dontDestroyOnLoad(gameObject());
}

void AchievementsScript::Start() {
  achievements().authenticate(AchievementsService::SignInMode::CanPromptOnce,
                              [](AchievementsService::SignInStatus status) {
                                // The result is only logged. Update does not wait for it, so
                                // reports go out whether or not the sign-in worked.
                                if (status == AchievementsService::SignInStatus::Success) log::info("Login success");
                                else log::info("Couldnt login");
                              });
}

void AchievementsScript::Update() {
  auto& store = storage::prefs();
  // The counters only move when something writes the preferences; most frames nothing does.
  if (&store == m_checkedStore && store.changeCount() == m_checkedChanges) return;
  AchievementsService& service = achievements();
  // Each counter step moves the stored value on, so a report is never repeated next frame.
  struct Milestone {
    std::int32_t played;
    std::string_view id;
  };
  static constexpr Milestone kMilestones[] = {
      {1, AchievementIds::achievement_play_a_complete_match_1_time},
      {30, AchievementIds::achievement_play_a_complete_match_30_times},
      {60, AchievementIds::achievement_play_a_complete_match_60_times},
  };
  for (const Milestone& m : kMilestones) {
    // Read again for each milestone, as the step before may have written it. A stored 30 is
    // reported and becomes 31, which then fails the test for 60. The test is for equality, so 31
    // counts as already reported.
    std::int32_t played = store.getInt(pref::LevelsPlayed.name, pref::LevelsPlayed.defaultValue);
    if (played == m.played) {
      service.reportProgress(std::string(m.id), 100.0);
      store.setInt(pref::LevelsPlayed.name, played + 1);
    }
  }
  // The stored score doubles as a flag here: the "made" value triggers one report and is replaced
  // by the "reported" value.
  if (store.getInt(pref::HighScore.name, pref::HighScore.defaultValue) == pref::kHighScoreMade) {
    service.reportProgress(std::string(AchievementIds::achievement_reach_highest_possible_score), 100.0);
    store.setInt(pref::HighScore.name, pref::kHighScoreReported);
  }
  m_checkedStore = &store;
  // Taken after the writes above, so this method's own changes do not cause another pass on the
  // next frame.
  m_checkedChanges = store.changeCount();
}

void AchievementsScript::ShowLeaderboard() { achievements().showAchievementsUI(); }

void registerTypes() {
  auto& reg = TypeRegistry::global();
  reg.add<MyAppStart>("MyAppStart");
  reg.add<AdsManager>("AdsManager");
  // ShowLeaderboard is the one method registered by name; the components' other entry points are
  // overrides or SDK handlers.
  reg.add<AchievementsScript>("AchievementsScript").method("ShowLeaderboard", &AchievementsScript::ShowLeaderboard);
}

}  // namespace ka::gameservices
