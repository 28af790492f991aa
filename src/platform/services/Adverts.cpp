/*
 * Plays the part of an advert network with banner pictures from a local folder. loadBanner()
 * checks its input at once but only queues the outcome; pump() later takes the queue, moves
 * m_banner to its new state and then calls the app's handlers. m_callbacks silences the handlers
 * without stopping the state changes. init() with a non-empty key must come before loadBanner(),
 * or the load fails with code 1.
 */
#include "platform/services/Adverts.h"

#include <algorithm>
#include <fstream>

#include "platform/core/Log.h"

namespace ka::services {

LocalAdvertSdk::LocalAdvertSdk(std::filesystem::path imagesDir) : m_imagesDir(std::move(imagesDir)) {}

void LocalAdvertSdk::setClientCallbacks(bool enabled) {
  m_calls.push_back(enabled ? "setClientCallbacks(true)" : "setClientCallbacks(false)");
  m_callbacks = enabled;
}

std::string LocalAdvertSdk::advertiserId() {
  m_calls.push_back("advertiserId");
  return "local-house-adverts";
}

std::vector<std::filesystem::path> LocalAdvertSdk::bannerFiles() const {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // A missing folder sets ec and yields no entries, so callers see an empty list.
  for (const auto& e : std::filesystem::directory_iterator(m_imagesDir, ec)) {
    const std::string name = e.path().filename().string();
    // rfind with position 0 tests the prefix only: banner2.png counts, my-banner.png does not, and
    // neither does banner.PNG.
    if (e.is_regular_file(ec) && name.rfind("banner", 0) == 0 && e.path().extension() == ".png")
      out.push_back(e.path());
  }
  // Directory order is unspecified; sorting keeps the rotation in loadBanner() stable. Names
  // compare as text, so banner10.png comes before banner2.png.
  std::sort(out.begin(), out.end());
  return out;
}

void LocalAdvertSdk::validateIntegration() {
  m_calls.push_back("validateIntegration");
  const auto files = bannerFiles();
  if (files.empty()) {
    log::warning("adverts: integration check: no banner*.png in " + m_imagesDir.string() +
                 "; banners will fail to load");
  } else {
    log::info("adverts: integration check passed: " + std::to_string(files.size()) + " house banner(s)");
  }
}

std::string LocalAdvertSdk::engineVersion() {
  m_calls.push_back("engineVersion");
  return "knockabout-house-adverts 1.0";
}

void LocalAdvertSdk::subscribeBannerEvents(BannerEvents handlers) {
  m_calls.push_back("subscribeBannerEvents");
  // Handlers are looked up at delivery, so events already queued go to the new set.
  m_handlers = std::move(handlers);
}

void LocalAdvertSdk::init(std::string_view appKey) {
  m_calls.push_back("init");
  // The key is not logged: it identifies the app to the network.
  m_initialised = !appKey.empty();
  if (!m_initialised) log::warning("adverts: initialised without an application key; banners will fail to load");
}

void LocalAdvertSdk::loadBanner(BannerSize size, BannerPosition position) {
  m_calls.push_back("loadBanner");
  m_banner = BannerView{BannerState::Requested, {}, size, position};
  if (!m_initialised) return post(Kind::LoadFailed, {1, "the advert SDK is not initialised with an application key"});
  const auto files = bannerFiles();
  if (files.empty()) return post(Kind::LoadFailed, {2, "no banner*.png in " + m_imagesDir.string()});
  // With three files, successive loads take places 0, 1, 2, 0. The count also advances when the
  // picture is then rejected, so a bad file does not block the rotation.
  const auto& file = files[m_loads++ % files.size()];
  char sig[8] = {};
  // An unreadable or shorter file leaves zeros in sig, which cannot match the eight signature
  // bytes.
  std::ifstream(file, std::ios::binary).read(sig, 8);
  if (std::string_view(sig, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8))
    return post(Kind::LoadFailed, {3, file.filename().string() + " is not a PNG picture"});
  // post() carries no image, so this event is queued directly. The lock is taken only now because
  // post() locks the same non-recursive mutex.
  std::lock_guard lock(m_mutex);
  m_pending.push_back({Kind::Loaded, {}, file});
}

void LocalAdvertSdk::hideBanner() {
  m_calls.push_back("hideBanner");
  if (m_banner.state != BannerState::None) m_banner.state = BannerState::Hidden;
}

void LocalAdvertSdk::onApplicationPause(bool paused) {
  m_calls.push_back(paused ? "onApplicationPause(true)" : "onApplicationPause(false)");
  m_appPaused = paused;
}

void LocalAdvertSdk::click() {
  if (m_banner.state != BannerState::Shown) return;
  post(Kind::Clicked);
  post(Kind::LeftApplication);
}

void LocalAdvertSdk::post(Kind kind, AdError error) {
  std::lock_guard lock(m_mutex);
  m_pending.push_back({kind, std::move(error), {}});
}

void LocalAdvertSdk::pump() {
  std::vector<Pending> due;
  {
    std::lock_guard lock(m_mutex);
    // Handlers run after the lock is released, so one may call loadBanner(); its event waits for
    // the next pump.
    due.swap(m_pending);
  }
  for (Pending& p : due) {
    switch (p.kind) {
      case Kind::Loaded:
        // A banner hidden while it loaded stays hidden.
        if (m_banner.state == BannerState::Requested) m_banner.state = BannerState::Shown;
        m_banner.image = p.image;
        break;
      case Kind::LoadFailed:
        if (m_banner.state == BannerState::Requested) m_banner.state = BannerState::Failed;
        break;
      default:
        break;
    }
    if (!m_callbacks) continue;  // the state moves on; the app just hears nothing
    switch (p.kind) {
      case Kind::Loaded:
        if (m_handlers.loaded) m_handlers.loaded();
        break;
      case Kind::LoadFailed:
        if (m_handlers.loadFailed) m_handlers.loadFailed(p.error);
        break;
      case Kind::Clicked:
        if (m_handlers.clicked) m_handlers.clicked();
        break;
      case Kind::LeftApplication:
        if (m_handlers.leftApplication) m_handlers.leftApplication();
        break;
    }
  }
}

}  // namespace ka::services
