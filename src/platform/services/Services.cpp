/*
 * Connects the advert and achievement services to the engine and to the screen. install() builds
 * both from the settings and hands them to the engine, beginFrame() delivers their queued events,
 * and the two views copy service state to widgets in LateUpdate(). The views poll and keep no copy
 * of that state, so changing a service is enough to change the screen.
 */
#include "platform/services/Services.h"

#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/core/TypeRegistry.h"

namespace ka::services {

ServicesSystem::ServicesSystem(std::unique_ptr<AdvertSdk> adverts, std::unique_ptr<AchievementsService> achievements,
                               ServicesConfig config)
    : m_adverts(std::move(adverts)), m_achievements(std::move(achievements)), m_config(std::move(config)) {}

ServicesSystem& ServicesSystem::install(Engine& engine, const std::filesystem::path& dataDir) {
  ServicesConfig config;
  auto loaded = loadServicesConfig(engine.assetsDir() / "config.json");
  if (loaded) {
    config = std::move(loaded).value();
  } else {
    log::error("services: " + loaded.error() + "; using the built-in settings (no advert key)");
  }
  auto adverts = std::make_unique<LocalAdvertSdk>(engine.assetsDir() / "images");
  // config is copied here, not moved, because the system below needs it too.
  auto achievements = std::make_unique<LocalAchievements>(dataDir / "achievements.json", config);
  return engine.addSystem(std::make_unique<ServicesSystem>(std::move(adverts), std::move(achievements), config));
}

void ServicesSystem::beginFrame(Engine&) {
  m_adverts->pump();
  m_achievements->pump();
}

ServicesSystem* current() {
  Engine* e = Engine::current();
  return e ? e->system<ServicesSystem>() : nullptr;
}

void HouseBannerView::LateUpdate() {
  ServicesSystem* sys = current();
  LocalAdvertSdk* sdk = sys ? sys->localAdverts() : nullptr;
  if (!sdk || !image.alive()) return;
  const BannerView& banner = sdk->banner();
  const bool show = banner.state == BannerState::Shown;
  // Sprites are looked up by file name without its extension: banner2.png asks for banner2.
  if (show) image->setSprite(banner.image.stem().string());
  // Compared first so that setActive() runs only on a change.
  if (image->gameObject().activeSelf() != show) image->gameObject().setActive(show);
}

void AchievementsListView::LateUpdate() {
  ServicesSystem* sys = current();
  LocalAchievements* service = sys ? sys->localAchievements() : nullptr;
  if (!service || !screen.alive()) return;
  const bool open = service->listOpen();
  if (screen->activeSelf() != open) screen->setActive(open);
  // The text is rebuilt on each update while the screen is open, so new progress appears at once;
  // while it is closed nothing is built.
  if (!open || !list.alive()) return;
  std::string lines;
  for (const AchievementRow& row : service->rows()) {
    if (!lines.empty()) lines += "\n";
    lines += (row.unlocked ? "[x] " : "[ ] ") + row.name;
  }
  list->text = lines;
}

void AchievementsListView::Close() {
  if (ServicesSystem* sys = current()) {
    // Only the flag changes here; the next LateUpdate() hides the screen.
    if (auto* service = sys->localAchievements()) service->closeAchievementsList();
  }
}

void registerTypes() {
  auto& r = TypeRegistry::global();
  r.add<HouseBannerView>("HouseBannerView");
  r.add<AchievementsListView>("AchievementsListView").method("Close", &AchievementsListView::Close);
}

}  // namespace ka::services
