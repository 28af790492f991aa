/*
 * Builds the rows of both score tables when a table starts, then rewrites and reorders them from
 * its per-frame update. Rows are made for the room's players first and for bot names in the seats
 * left over. A row stores an actor number rather than a player pointer, and looks the player up on
 * demand, so one who has left resolves to null. The row lists hold the ranking: each sort reorders
 * a list and then copies that order to the panel's children.
 */
#include "teams/ScoreBoards.h"

#include <algorithm>

#include "match/Launcher.h"
#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/core/Random.h"
#include "platform/net/game/NetworkSystem.h"
#include "registry/MatchScore.h"
#include "registry/Registry.h"

namespace ka::teams {

namespace {

/// Bot rows show a number in [30, 100): they have no score of their own.
constexpr std::int32_t kBotScoreMin = 30;
// Exclusive, so 99 is the highest number a bot row can show.
constexpr std::int32_t kBotScoreEnd = 100;

// Null both without a network and outside a room, so the helpers below need only one check.
net::Client* roomClient() {
  auto* n = net::networkOrNull();
  return n && n->inRoom() ? &n->client() : nullptr;
}

// Actor 0 marks a row bound to nobody, such as a bot row, and resolves to null without a lookup.
const net::Player* playerOf(std::int32_t actor) {
  net::Client* c = roomClient();
  return c && actor != 0 ? c->player(actor) : nullptr;
}

bool isLocal(const net::Player& p) {
  net::Client* c = roomClient();
  return c && c->localActor() == p.actorNumber;
}

// The static empty list gives the returned reference something to refer to outside a room.
const std::vector<net::Player>& roomPlayers() {
  static const std::vector<net::Player> none;
  net::Client* c = roomClient();
  return c ? c->room().players : none;
}

/// A row's handler: the raw "score" property into `label`, when the player has one.
void showRawScore(const net::Player* p, const Ref<ui::Text>& label) {
  // The presence test matters because getScore gives 0 for a missing property; without one the
  // label keeps its text.
  if (p && p->customProperties.count(std::string(registry::playerProp::Score))) {
    if (label) label->setText(std::to_string(registry::getScore(*p)));
    log::info("YEAAAAAAAAAAAAAAAHHHHHHHHHHHH");
  } else {
    log::info("AHHHHHHHHHHHHHHHH");
  }
}

/// Each room player's row shows its score again; a player without a row is skipped.
template <class Row>
void refreshRows(const std::vector<Ref<Row>>& rows) {
  for (const net::Player& p : roomPlayers()) {
    for (const auto& row : rows) {
      if (row.alive() && row->actor() == p.actorNumber) {
        row->ChangeScore();
        // A player is shown by one row, so the search stops at the first live match.
        break;
      }
    }
  }
}

/// Puts the rows at positions 0, 1, 2 … among the panel's children, in list order.
template <class Row>
void place(const std::vector<Ref<Row>>& rows) {
  int i = 0;
  // The index advances only for live rows, so positions stay gapless: if the second of three rows
  // is destroyed, the third moves to position 1.
  for (const auto& r : rows)
    if (r.alive()) r->gameObject().setSiblingIndex(i++);
}

}  // namespace

// ---- ScoreStrip ----

void ScoreStrip::fields(Fields& f) {
  f("Name", Name);
  f("Score", Score);
  f("botScore", botScore);
  f("localPlayerColor", localPlayerColor);
  f("clientColor", clientColor);
  f("grey", grey);
}

const net::Player* ScoreStrip::Player() const { return playerOf(m_actor); }

std::int32_t ScoreStrip::ScoreInt() const {
  // Each successful lookup refreshes the cached score. A row that last read 40 goes on returning
  // 40 after its player leaves, and keeps ranking by it.
  if (const net::Player* p = Player()) m_lastScore = registry::getScore(*p);
  return m_lastScore;
}

void ScoreStrip::Set(const net::Player& player) {
  // The actor must be stored before ChangeScore, which finds the score through it.
  m_actor = player.actorNumber;
  ChangeScore();
  if (Name) Name->color = isLocal(player) ? localPlayerColor : grey;
  if (Score) Score->color = Color::white();
}

void ScoreStrip::ChangeScore() {
  if (Score) Score->setText(std::to_string(ScoreInt()));
}

void ScoreStrip::updateScore() { showRawScore(Player(), Score); }

// ---- ScoreUpdater ----

void ScoreUpdater::fields(Fields& f) {
  f("Name", Name);
  f("Score_text", Score_text);
  f("ScoreInt", ScoreInt);
}

const net::Player* ScoreUpdater::Player() const { return playerOf(m_actor); }

void ScoreUpdater::Set(const net::Player* player) {
  // A null player stores actor 0, so Player() returns null for the row from then on.
  m_actor = player ? player->actorNumber : 0;
  ChangeScore();
  const Color c = player && isLocal(*player) ? Color::green() : Color::white();
  if (Name) Name->color = c;
  if (Score_text) Score_text->color = c;
}

void ScoreUpdater::ChangeScore() {
  if (Score_text) Score_text->setText(std::to_string(ScoreInt));
}

void ScoreUpdater::updateScore() { showRawScore(Player(), Score_text); }

// ---- the tables ----

void ScoreTable::fields(Fields& f) {
  f("NameTexts", NameTexts);
  f("ScoreboardPanel", ScoreboardPanel);
  f("currentPlayerCount", currentPlayerCount);
  f("botCount", botCount);
  f("botNames", botNames);
}

// With 5 players in the room, 7 of the 12 seats go to bots; outside a room all 12 do. More than 12
// players make botCount negative, which the bot builders treat as none.
void ScoreTable::countSeats() {
  currentPlayerCount = static_cast<std::int32_t>(roomPlayers().size());
  botCount = kSeats - currentPlayerCount;
}

GameObject* ScoreTable::makeRow(const TemplateRef& row) {
  if (!ScoreboardPanel || row.empty()) {
    log::warning("score table '" + gameObject().path() + "' has no panel or row template; no rows made");
    return nullptr;
  }
  Ref<GameObject> made = engine().instantiate(row.name, ScoreboardPanel.get());
  return made.alive() ? made.get() : nullptr;
}

void ScoreBoardNew::fields(Fields& f) {
  ScoreTable::fields(f);
  f("scoreStrip", scoreStrip);
  f("scoreStrip_Bot", scoreStrip_Bot);
}

// Bot numbers are drawn once, so a single sort here is enough for them. The human rows are sorted
// by every update, which places them from position 0 and so ahead of the bots.
void ScoreBoardNew::Start() {
  updatePlayerNames();
  Ref<match::Launcher> menu = match::Launcher::instance.get();
  if (!menu.empty() && menu->BotsBool) {
    BotsScoreBoard();
    SortEntries_Bot();
  }
}

void ScoreBoardNew::updatePlayerNames() {
  countSeats();
  for (const net::Player& p : roomPlayers()) {
    GameObject* obj = makeRow(scoreStrip);
    auto* row = obj ? obj->getComponent<ScoreStrip>() : nullptr;
    // A copy lacking the row component never enters the list, so refreshing and sorting don't see
    // it.
    if (!row) continue;
    row->Set(p);
    scoreStripList.push_back(refTo(row));
    // Set handles only score and colours, so the nickname is written here, once.
    if (row->Name) row->Name->setText(p.nickname);
    if (row->Score) row->Score->setText(std::to_string(registry::getScore(p)));
    log::info("created");
  }
}

void ScoreBoardNew::BotsScoreBoard() {
  countSeats();
  if (botCount < 1) return;
  // Seats beyond the names get no row.
  const auto rows = std::min<std::size_t>(static_cast<std::size_t>(botCount), botNames.size());
  // With 7 free seats and 4 names, 4 rows are made.
  for (std::size_t i = 0; i < rows; ++i) {
    GameObject* obj = makeRow(scoreStrip_Bot);
    auto* row = obj ? obj->getComponent<ScoreUpdater>() : nullptr;
    if (!row) continue;
    scoreStripList_Bot.push_back(refTo(row));
    if (row->Name) row->Name->setText(botNames[i]);
    // The number is stored in the row as well as shown, because SortEntries_Bot ranks by the
    // stored value.
    row->ScoreInt = engine().random().range(kBotScoreMin, kBotScoreEnd);
    if (row->Score_text) row->Score_text->setText(std::to_string(row->ScoreInt));
  }
}

void ScoreBoardNew::SortEntries_Bot() {
  std::stable_sort(scoreStripList_Bot.begin(), scoreStripList_Bot.end(),
                   [](const Ref<ScoreUpdater>& a, const Ref<ScoreUpdater>& b) { return a->ScoreInt > b->ScoreInt; });
  place(scoreStripList_Bot);
}

void ScoreBoardNew::updateScore() {
  refreshRows(scoreStripList);
  SortEntries();
}

// The comparison reads each score through ScoreInt(), not from the label, so the order follows the
// players' current properties.
void ScoreBoardNew::SortEntries() {
  // Stable, so rows with equal scores keep their places from one frame to the next.
  std::stable_sort(scoreStripList.begin(), scoreStripList.end(),
                   [](const Ref<ScoreStrip>& a, const Ref<ScoreStrip>& b) { return a->ScoreInt() > b->ScoreInt(); });
  place(scoreStripList);
}

void Scoreboard::fields(Fields& f) {
  ScoreTable::fields(f);
  f("scoreStrip", scoreStrip);
}

// Bots are added here without consulting the launcher, and no sort is needed because the first
// update does it.
void Scoreboard::Start() {
  updatePlayerNames();
  BotsScoreBoard();
}

void Scoreboard::updatePlayerNames() {
  countSeats();
  for (const net::Player& p : roomPlayers()) {
    GameObject* obj = makeRow(scoreStrip);
    auto* row = obj ? obj->getComponent<ScoreUpdater>() : nullptr;
    if (!row) continue;
    row->Set(&p);
    scoreStripList.push_back(refTo(row));
    if (row->Name) row->Name->setText(p.nickname);
    if (row->Score_text) row->Score_text->setText(std::to_string(row->ScoreInt));
    log::info("created");
  }
}

// Bot rows join the same list as the players' rows, so both are ranked together. They are never
// bound, keep actor 0 and are not matched by refreshRows.
void Scoreboard::BotsScoreBoard() {
  countSeats();
  if (botCount < 1) return;
  const auto rows = std::min<std::size_t>(static_cast<std::size_t>(botCount), botNames.size());
  for (std::size_t i = 0; i < rows; ++i) {
    log::info("Beepbop");
    GameObject* obj = makeRow(scoreStrip);
    auto* row = obj ? obj->getComponent<ScoreUpdater>() : nullptr;
    if (!row) continue;
    scoreStripList.push_back(refTo(row));
    if (row->Name) row->Name->setText(botNames[i]);
    if (row->Score_text) row->Score_text->setText(std::to_string(row->ScoreInt));
  }
}

void Scoreboard::updateScore() {
  refreshRows(scoreStripList);
  SortEntries();
}

void Scoreboard::SortEntries() {
  // Rows with equal numbers keep their list order, which starts as players first, then bots in
  // name order.
  std::stable_sort(scoreStripList.begin(), scoreStripList.end(),
                   [](const Ref<ScoreUpdater>& a, const Ref<ScoreUpdater>& b) { return a->ScoreInt > b->ScoreInt; });
  place(scoreStripList);
}

}  // namespace ka::teams
