/*
 * Fills the end page from scores gathered during the match. recordStandings merges the room's
 * players into the class-wide FinalTable, sorts it and assigns places; showTable then copies that
 * table into the row objects, so it has to run after recordStandings. Start does both, pays the
 * rewards into the preferences and starts the routine for the closing button. Later property
 * updates redo only the table. Leaving goes through disconnect, and OnDisconnected does the
 * clean-up and loads the menu scene.
 */
#include "match/WinPage.h"

#include <algorithm>

#include "match/SpecialEffects.h"
#include "platform/core/Engine.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/storage/Preferences.h"
#include "registry/MatchScore.h"
#include "registry/Registry.h"

namespace ka::match {

namespace pref = registry::pref;

namespace {

/// "1st", "2nd", "3rd", "4th", ... "11th", "12th", "21st".
std::string ordinal(std::int32_t n) {
  const std::int32_t tens = n % 100;
  const char* suffix = "th";
  // The last two digits decide the exception: 112 gives tens = 12 and stays "112th", while 122
  // gives 22, passes this test and becomes "122nd".
  if (tens < 11 || tens > 13) {
    if (n % 10 == 1) suffix = "st";
    else if (n % 10 == 2) suffix = "nd";
    else if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

}  // namespace

void WinPage::fields(Fields& f) {
  f("Name", Name);
  f("Score", Score);
  f("XPTxt", XPTxt);
  f("coinsTxt", coinsTxt);
  f("Player", Player);
  f("FinalButton", FinalButton);
  f("TableRows", TableRows);
  f("RowColor", RowColor);
  f("OwnRowColor", OwnRowColor);
}

// Rows are matched by actorNumber, so repeated calls update a player's row instead of adding a
// second one.
void WinPage::recordStandings(const net::Room& room, std::int32_t localActor) {
  std::vector<Standing>& table = FinalTable;
  for (const net::Player& p : room.players) {
    auto row =
        std::find_if(table.begin(), table.end(), [&](const Standing& s) { return s.actorNumber == p.actorNumber; });
    if (row == table.end()) {
      // Someone the server has stopped hearing (a dead phone still in its timeout) did not play this round.
      if (p.isAway) continue;
      row = table.insert(table.end(), Standing{.actorNumber = p.actorNumber});
    }
    // A known row is refreshed even while its player is away; only a first entry is refused for
    // that.
    row->nickname = p.nickname;
    row->score = registry::getScore(p);
    row->isLocal = p.actorNumber == localActor;
  }
  // Highest score first; equal scores keep join order and share the better place.
  std::stable_sort(table.begin(), table.end(), [](const Standing& a, const Standing& b) {
    return a.score != b.score ? a.score > b.score : a.actorNumber < b.actorNumber;
  });
  // Needs the sorted order: equal scores are neighbours, and a tie copies the place just given to
  // the row before it. With scores 500, 300, 300, 100 the last row is no tie at i = 3 and gets
  // place 4.
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i].place =
        i > 0 && table[i].score == table[i - 1].score ? table[i - 1].place : static_cast<std::int32_t>(i + 1);
}

void WinPage::showTable() {
  const std::vector<Standing>& table = FinalTable;
  for (std::size_t i = 0; i < TableRows.size(); ++i) {
    GameObject* row = TableRows[i].get();
    if (!row) continue;
    row->setActive(i < table.size());
    // Stops before table[i] would read past the end; the row was hidden just above.
    if (i >= table.size()) continue;
    const Standing& s = table[i];
    auto label = [row](std::string_view child, const std::string& text) {
      if (GameObject* o = row->findChild(child))
        if (auto* t = o->getComponent<ui::Text>()) t->text = text;
    };
    label("Place", ordinal(s.place));
    label("Name", s.nickname);
    label("Score", std::to_string(s.score));
    if (auto* back = row->getComponent<ui::Panel>()) back->color = s.isLocal ? OwnRowColor : RowColor;
  }
}

void WinPage::Start() {
  const std::int32_t score = ScoreVal;
  if (Name) Name->text = NameString.get();
  if (Score) Score->text = std::to_string(score);
  // The round's rows were recorded while it ran; whoever is still in the room is refreshed.
  if (auto* net = net::networkOrNull(); net && net->inRoom())
    recordStandings(net->client().room(), net->client().localActor());
  showTable();
  auto& store = storage::prefs();
  if (score == kTopScore) store.setInt(pref::HighScore.name, pref::kHighScoreMade);
  startRoutine(showFinalButton());
  // C++ division truncates toward zero, as the rewards require (-15 pays -7).
  XP = score / 2;
  Coins = score / 2;
  if (XPTxt) XPTxt->text = std::to_string(XP);
  if (coinsTxt) coinsTxt->text = std::to_string(Coins);
  // A missing key counts as 0. The amount may be negative, so a score of -15 lowers the stored
  // totals by 7.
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

// Rewards are not touched here: Start has already paid them from ScoreVal, and paying on each
// update would add them repeatedly.
void WinPage::OnPlayerPropertiesUpdate(const net::Player&, const PropertyTable&) {
  auto* net = net::networkOrNull();
  if (!net || !net->inRoom()) return;
  recordStandings(net->client().room(), net->client().localActor());
  showTable();
}

void WinPage::OnDisconnected(net::DisconnectCause) {
  auto& net = net::network();
  restoreRoundList();
  registry::setScore(net.client(), 0);
  if (FinalButton) FinalButton->setActive(false);
  net.loadLevel(registry::scene::kMainMenu);
}

}  // namespace ka::match
