// The platform services in the frame loop: owns the advert SDK and the achievements service, pumps
// their queued events at the start of each frame, and the UI views of banner and achievements list.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/core/Component.h"
#include "platform/core/Engine.h"
#include "platform/services/Achievements.h"
#include "platform/services/Adverts.h"
#include "platform/services/ServicesConfig.h"
#include "platform/ui/Widgets.h"

namespace ka::services {

class ServicesSystem final : public EngineSystem {
public:
  ServicesSystem(std::unique_ptr<AdvertSdk> adverts, std::unique_ptr<AchievementsService> achievements,
                 ServicesConfig config);
  /// Local services: settings from <assets>/config.json (a broken file is logged and the defaults
  /// used), house banners from <assets>/images, unlocks in <dataDir>/achievements.json.
  static ServicesSystem& install(Engine& engine, const std::filesystem::path& dataDir);

  /// Step (1): queued SDK events and completions run here, on the game thread.
  void beginFrame(Engine&) override;

  AdvertSdk& adverts() { return *m_adverts; }
  AchievementsService& achievements() { return *m_achievements; }
  const ServicesConfig& config() const { return m_config; }
  /// The local implementations, or null when others are plugged in.
  LocalAdvertSdk* localAdverts() { return dynamic_cast<LocalAdvertSdk*>(m_adverts.get()); }
  LocalAchievements* localAchievements() { return dynamic_cast<LocalAchievements*>(m_achievements.get()); }

private:
  std::unique_ptr<AdvertSdk> m_adverts;
  std::unique_ptr<AchievementsService> m_achievements;
  ServicesConfig m_config;
};

/// The current engine's services, or null.
ServicesSystem* current();

/// Shows the house banner in `image` (a widget anchored at the bottom) while the banner is shown.
class HouseBannerView : public Component {
public:
  HouseBannerView() { setHooks(kHookLateUpdate); }
  Ref<ui::Image> image;
  void fields(Fields& f) override { f("image", image); }
  void LateUpdate() override;
};

/// Shows `screen` with one line per achievement in `list` while the list is open. Sits outside
/// `screen`, which it activates and hides.
class AchievementsListView : public Component {
public:
  AchievementsListView() { setHooks(kHookLateUpdate); }
  Ref<GameObject> screen;
  Ref<ui::Text> list;
  void fields(Fields& f) override {
    f("screen", screen);
    f("list", list);
  }
  void LateUpdate() override;
  /// Close button handler.
  void Close();
};

/// Registers HouseBannerView and AchievementsListView (handler Close).
void registerTypes();

}  // namespace ka::services
