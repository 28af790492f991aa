#include "match/WinPage.h"

#include "match/SpecialEffects.h"
#include "platform/core/Engine.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/storage/Preferences.h"
#include "registry/MatchScore.h"
#include "registry/Registry.h"

namespace ka::match {

namespace pref = registry::pref;

void WinPage::fields(Fields& f) {
  f("Name", Name);
  f("Score", Score);
  f("XPTxt", XPTxt);
  f("coinsTxt", coinsTxt);
  f("Player", Player);
  f("FinalButton", FinalButton);
}

void WinPage::Start() {
  const std::int32_t score = ScoreVal;
  if (Name) Name->text = NameString.get();
  if (Score) Score->text = std::to_string(score);
  auto& store = storage::prefs();
  if (score == kTopScore) store.setInt(pref::HighScore.name, pref::kHighScoreMade);
  startRoutine(showFinalButton());
  // C++ division truncates toward zero, as the rewards require (-15 pays -7).
  XP = score / 2;
  Coins = score / 2;
  if (XPTxt) XPTxt->text = std::to_string(XP);
  if (coinsTxt) coinsTxt->text = std::to_string(Coins);
  auto add = [&store](std::string_view key, std::int32_t amount) { store.setInt(key, store.getInt(key, 0) + amount); };
  add(pref::CurrentAtEndPage.name, XP);
  add(pref::Coins.name, Coins);
  add(pref::LevelsPlayed.name, 1);
  store.setInt(pref::Event.name, 0);
  if (auto sm = engine().find(registry::object::SpecialManager))
    adHandler = refTo(sm->getComponent<gameservices::AdsManager>());
}

Routine WinPage::showFinalButton() {
  co_await wait(3.0f);
  if (FinalButton) FinalButton->setActive(true);
}

void WinPage::disconnect() { net::network().disconnect(); }

void WinPage::OnDisconnected(net::DisconnectCause) {
  auto& net = net::network();
  restoreRoundList();
  registry::setScore(net.client(), 0);
  if (FinalButton) FinalButton->setActive(false);
  net.loadLevel(registry::scene::kMainMenu);
}

}  // namespace ka::match
