/*
 * Recomputes the experience bar every frame from `current`, `max` and `level`. Start takes these
 * from the preferences, AddXP raises `current`, and Update looks for a level-up and redraws. Start
 * has to run before the first Update: `current` and `max` both begin at 0, which LevelUP would
 * take for a threshold reached.
 */
#include "economy/ProgressBar.h"

#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/storage/Preferences.h"
#include "registry/Registry.h"

namespace ka::economy {

namespace pref = registry::pref;

void ProgressBar::fields(Fields& f) {
  f("min", min);
  f("mask", mask);
  f("lvlUp", lvlUp);
  f("currentXP", currentXP);
  f("nextXP", nextXP);
  f("levelText", levelText);
}

void ProgressBar::Awake() {
  Ref<GameObject> holder = engine().find(registry::object::PopUpHandler);
  _popScript = refTo(holder ? holder->getComponent<ui::PopupComponent>() : nullptr);
}

void ProgressBar::Start() {
  const storage::Preferences& prefs = storage::prefs();
  current = prefs.getInt(pref::CurrentInProgressBar.name, pref::CurrentInProgressBar.defaultValue);
  max = prefs.getInt(pref::Max.name, pref::Max.defaultValue);
  level = prefs.getInt(pref::Level.name, pref::Level.defaultValue);
}

// The experience texts are set before LevelUP, so in the frame of a level-up they still show the
// old numbers, while the level and the fill are already new.
void ProgressBar::Update() {
  if (currentXP.alive()) currentXP->text = "current XP " + std::to_string(current);
  if (nextXP.alive()) nextXP->text = "next Level XP " + std::to_string(max);
  LevelUP();
  if (levelText.alive()) levelText->text = "Level " + std::to_string(level);
  GetCurrentFill();
}

void ProgressBar::GetCurrentFill() {
  // An empty range has no fill; the bar keeps what it showed.
  if (max == min || !mask.alive()) return;
  mask->setFillAmount(static_cast<float>(current - min) / static_cast<float>(max - min));
}

// Gains at most one level per call; the next frame deals with any further one.
void ProgressBar::LevelUP() {
  if (current > max) {
    log::error("2");
    gainLevel();
    // Needs the old `max`, so the threshold grows afterwards. With `temp` at 100, 2300 of 2000
    // becomes 2300 - 2000 + 100 = 400 of 4000.
    current = current - max + temp;
    log::error(std::to_string(current));
    max += kThresholdStep;
  } else if (current == max) {
    log::error("1");
    gainLevel();
    max += kThresholdStep;
    current = temp;
  } else {
    return;
  }
  store();
}

void ProgressBar::gainLevel() {
  level += 1;
  if (lvlUp.alive()) lvlUp->text = "Level " + std::to_string(level);
  if (_popScript.alive()) {
    _popScript->ShowPopup(std::string(registry::popup::LevelUp));
    startRoutine(hideLevelUp());
  }
}

Routine ProgressBar::hideLevelUp() {
  co_await wait(kPopupSeconds);
  // The popup may have gone during the wait, so it is checked again.
  if (_popScript.alive()) _popScript->HidePopup();
}

void ProgressBar::store() {
  // Written in one frame, so the store's end-of-frame flush commits the three together.
  storage::Preferences& prefs = storage::prefs();
  prefs.setInt(pref::CurrentInProgressBar.name, current);
  prefs.setInt(pref::Max.name, max);
  prefs.setInt(pref::Level.name, level);
}

// Does not compare with the threshold; the next Update does.
void ProgressBar::AddXP(std::int32_t xp) {
  log::error("0");
  current += xp;
}

void ProgressBar::Testing() {
  log::error(std::to_string(storage::prefs().getInt(pref::Coins.name, pref::Coins.defaultValue)));
  store();
}

}  // namespace ka::economy
