// The menu's experience bar: loads the stored experience, threshold and level, fills the bar, and
// raises the level (with the "LevelUp" popup for 3 s) when the experience reaches the threshold.
#pragma once

#include <cstdint>

#include "platform/core/ClassWide.h"
#include "platform/ui/PopupComponent.h"
#include "platform/ui/Widgets.h"

namespace ka::economy {

/// A level-up is stored at once ("current", "max" and "level" together), so the next visit to the
/// menu starts from the new level instead of repeating it.
class ProgressBar : public Component {
public:
  std::int32_t min = 0;
  std::int32_t max = 0;
  std::int32_t current = 0;
  Ref<ui::Image> mask;
  Ref<ui::Text> lvlUp;
  Ref<ui::Text> currentXP;
  Ref<ui::Text> nextXP;
  std::int32_t level = 1;
  /// Experience a new level starts with, on top of any carry-over.
  static inline ClassWide<std::int32_t> temp{100};
  Ref<ui::PopupComponent> _popScript;
  /// Shows "Level N" every frame (the bar's own label; `lvlUp` is the popup's).
  Ref<ui::Text> levelText;

  /// Threshold growth per level.
  static constexpr std::int32_t kThresholdStep = 2000;
  static constexpr float kPopupSeconds = 3.0f;

  ProgressBar() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;
  void Awake() override;
  void Start() override;
  void Update() override;

  void AddXP(std::int32_t xp);
  void Testing();
  void GetCurrentFill();
  void LevelUP();

private:
  void gainLevel();
  void store();
  Routine hideLevelUp();
};

}  // namespace ka::economy
