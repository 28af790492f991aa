/*
 * Passes advert and achievement calls to the platform services when there are any, and otherwise
 * plays them out in memory. The platform is looked up afresh on each call rather than cached,
 * while calls and counters are recorded on both paths. Without a platform, results arrive inside
 * the call itself: loadBanner runs the stored handlers and authenticate runs its callback before
 * returning. The accessors at the end create one instance of each service per engine on first use.
 */
#include "services/ServiceAdapters.h"

#include <memory>

#include "platform/core/Log.h"
#include "platform/services/Services.h"

namespace ka::gameservices {

namespace {
ka::services::AdvertSdk* platformAds() {
  auto* s = ka::services::current();
  return s ? &s->adverts() : nullptr;
}
ka::services::AchievementsService* platformAchievements() {
  auto* s = ka::services::current();
  return s ? &s->achievements() : nullptr;
}
}  // namespace

std::string AdsSdk::appKey() const {
  auto* s = ka::services::current();
  return s ? s->config().advertAppKey : applicationKey;
}

AdsSdk::State AdsSdk::bannerState() const {
  auto* s = ka::services::current();
  auto* local = s ? s->localAdverts() : nullptr;
  if (!local) return m_state;
  switch (local->banner().state) {
    case ka::services::BannerState::None:
      return State::None;
    case ka::services::BannerState::Requested:
    // State has no failed value, so a failure reads as Requested, just as the recorder stays at
    // Requested after a failed load.
    case ka::services::BannerState::Failed:
      return State::Requested;
    case ka::services::BannerState::Shown:
      return State::Shown;
    case ka::services::BannerState::Hidden:
      return State::Hidden;
  }
  return m_state;
}

std::string AdsSdk::advertiserId() const {
  if (auto* p = platformAds()) return p->advertiserId();
  return "local-advertiser";
}

std::string AdsSdk::engineVersion() const {
  if (auto* p = platformAds()) return p->engineVersion();
  return "knockabout-local-1";
}

void AdsSdk::subscribe(Handlers handlers) {
  if (auto* p = platformAds()) {
    ka::services::BannerEvents ev;
    ev.loaded = handlers.loaded;
    // Wrapped to convert the platform's error type, and only when set: a wrapper around an empty
    // function would look callable and throw when called.
    if (handlers.loadFailed) {
      ev.loadFailed = [fn = handlers.loadFailed](const ka::services::AdError& e) {
        fn(BannerError{e.code, e.description});
      };
    }
    ev.clicked = handlers.clicked;
    ev.screenPresented = handlers.screenPresented;
    ev.screenDismissed = handlers.screenDismissed;
    ev.leftApplication = handlers.leftApplication;
    p->subscribeBannerEvents(std::move(ev));
    return;
  }
  m_handlers = std::move(handlers);
}

void AdsSdk::setClientSideCallbacks(bool on) {
  // Gates the recorder's own handlers too: while this is off, a local loadBanner changes the state
  // but calls nobody.
  m_callbacks = on;
  m_calls.push_back(on ? "clientSideCallbacks true" : "clientSideCallbacks false");
  if (auto* p = platformAds()) p->setClientCallbacks(on);
}

void AdsSdk::validateIntegration() {
  m_calls.push_back("validateIntegration");
  if (auto* p = platformAds()) return p->validateIntegration();
  log::info("Ads SDK integration: local banner backend ready");
}

void AdsSdk::init(const std::string& key) {
  m_calls.push_back("init " + key);
  if (auto* p = platformAds()) p->init(key);
}

void AdsSdk::loadBanner(BannerSize, BannerPosition) {
  m_calls.push_back("loadBanner");
  ++m_requests;
  if (auto* p = platformAds()) {
    p->loadBanner(ka::services::BannerSize::Standard, ka::services::BannerPosition::Bottom);
    return;
  }
  m_state = State::Requested;
  if (failNextLoad) {
    // Reset before the handler runs, so a handler that loads again at once gets a banner instead
    // of a second failure.
    failNextLoad = false;
    if (m_callbacks && m_handlers.loadFailed) m_handlers.loadFailed(BannerError{508, "no fill"});
    return;
  }
  // Set before the handler is called, so that the handler already sees the banner as shown.
  m_state = State::Shown;
  if (m_callbacks && m_handlers.loaded) m_handlers.loaded();
}

void AdsSdk::hideBanner() {
  m_calls.push_back("hideBanner");
  if (auto* p = platformAds()) p->hideBanner();
  // With no banner requested there is nothing to hide, so None stays None.
  if (m_state != State::None) m_state = State::Hidden;
}

void AdsSdk::onApplicationPause(bool paused) {
  m_calls.push_back(paused ? "pause true" : "pause false");
  if (auto* p = platformAds()) p->onApplicationPause(paused);
}

void AchievementsService::activate() {
  m_active = true;
  if (auto* p = platformAchievements()) p->activate();
}

void AchievementsService::showAchievementsUI() {
  ++m_listShown;
  if (auto* p = platformAchievements()) p->showAchievementsList();
}

void AchievementsService::authenticate(SignInMode, const std::function<void(SignInStatus)>& done) {
  ++m_signIns;
  if (auto* p = platformAchievements()) {
    // The platform completes on a later frame, on the game thread.
    p->signIn(ka::services::SignInMode::CanPromptOnce, [done](ka::services::SignInStatus status) {
      if (done)
        done(status == ka::services::SignInStatus::Success ? SignInStatus::Success : SignInStatus::InternalError);
    });
    return;
  }
  if (done) done(signInFails ? SignInStatus::InternalError : SignInStatus::Success);
}

void AchievementsService::reportProgress(const std::string& id, double progress) {
  // Each report is kept, repeats too; callers must avoid sending one twice, as AchievementsScript
  // does by moving its counters on.
  m_reports.push_back({id, progress});
  if (auto* p = platformAchievements()) p->reportProgress(id, progress);
}

namespace {
template <class S>
S& installed() {
  Engine& e = engine();
  // Later calls find the system added by the first, so handlers and recorded calls persist for as
  // long as the engine keeps it.
  if (S* s = e.system<S>()) return *s;
  return e.addSystem(std::make_unique<S>());
}
}  // namespace

AdsSdk& ads() { return installed<AdsSdk>(); }
AchievementsService& achievements() { return installed<AchievementsService>(); }

}  // namespace ka::gameservices
