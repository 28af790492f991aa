#include "services/ServiceAdapters.h"

#include <memory>

#include "platform/core/Log.h"

namespace ka::gameservices {

void AdsSdk::setClientSideCallbacks(bool on) {
  m_callbacks = on;
  m_calls.push_back(on ? "clientSideCallbacks true" : "clientSideCallbacks false");
}

void AdsSdk::validateIntegration() {
  m_calls.push_back("validateIntegration");
  log::info("Ads SDK integration: local banner backend ready");
}

void AdsSdk::init(const std::string& appKey) { m_calls.push_back("init " + appKey); }

void AdsSdk::loadBanner(BannerSize, BannerPosition) {
  m_calls.push_back("loadBanner");
  ++m_requests;
  m_state = State::Requested;
  if (failNextLoad) {
    failNextLoad = false;
    if (m_callbacks && m_handlers.loadFailed) m_handlers.loadFailed(BannerError{508, "no fill"});
    return;
  }
  m_state = State::Shown;
  if (m_callbacks && m_handlers.loaded) m_handlers.loaded();
}

void AdsSdk::hideBanner() {
  m_calls.push_back("hideBanner");
  if (m_state != State::None) m_state = State::Hidden;
}

void AdsSdk::onApplicationPause(bool paused) { m_calls.push_back(paused ? "pause true" : "pause false"); }

void AchievementsService::authenticate(SignInMode, const std::function<void(SignInStatus)>& done) {
  ++m_signIns;
  if (done) done(signInFails ? SignInStatus::InternalError : SignInStatus::Success);
}

void AchievementsService::reportProgress(const std::string& id, double progress) {
  m_reports.push_back({id, progress});
}

namespace {
template <class S>
S& installed() {
  Engine& e = engine();
  if (S* s = e.system<S>()) return *s;
  return e.addSystem(std::make_unique<S>());
}
}  // namespace

AdsSdk& ads() { return installed<AdsSdk>(); }
AchievementsService& achievements() { return installed<AchievementsService>(); }

}  // namespace ka::gameservices
