// The score tables shown between rounds: `ScoreBoardNew` (human rows by live match score, then the bot
// rows) and the older `Scoreboard`, with their row components `ScoreStrip` and `ScoreUpdater`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Fields.h"
#include "platform/net/game/NetworkCallbacks.h"
#include "platform/ui/Widgets.h"

namespace ka::teams {

/// A human row of `ScoreBoardNew`: the player's nickname and live "score". The row keeps its player by
/// actor number; a player who left keeps the row and the last score seen.
class ScoreStrip : public Component {
public:
  Ref<ui::Text> Name;
  Ref<ui::Text> Score;
  std::int32_t botScore = 0;
  Color localPlayerColor = Color::green();
  Color clientColor = Color::white();
  Color grey{0.6f, 0.6f, 0.6f, 1};

  ScoreStrip() { setHooks(0); }
  void fields(Fields& f) override;

  /// The row's player while it is in the room, else null.
  const net::Player* Player() const;
  /// The player's current "score" (0 if absent; the last one seen once the player left).
  std::int32_t ScoreInt() const;
  /// Binds the player, shows the score, colours the labels.
  void Set(const net::Player& player);
  void ChangeScore();
  /// Handler: shows the raw property when there is one.
  void updateScore();
  std::int32_t actor() const { return m_actor; }

private:
  std::int32_t m_actor = 0;
  mutable std::int32_t m_lastScore = 0;
};

/// A row that shows its own integer: the bot rows of `ScoreBoardNew` and every row of `Scoreboard`.
class ScoreUpdater : public Component {
public:
  Ref<ui::Text> Name;
  Ref<ui::Text> Score_text;
  std::int32_t ScoreInt = 0;

  ScoreUpdater() { setHooks(0); }
  void fields(Fields& f) override;

  /// The bound player while it is in the room; null for a bot row.
  const net::Player* Player() const;
  /// Binds a player (null for a bot), shows `ScoreInt`, colours the labels.
  void Set(const net::Player* player);
  void ChangeScore();
  void updateScore();
  std::int32_t actor() const { return m_actor; }

private:
  std::int32_t m_actor = 0;
};

/// Fields and row building shared by both tables.
class ScoreTable : public net::NetworkCallbacks {
public:
  static constexpr std::int32_t kSeats = 12;

  std::vector<Ref<ui::Text>> NameTexts;
  Ref<GameObject> ScoreboardPanel;
  std::int32_t currentPlayerCount = 0;
  std::int32_t botCount = 0;
  std::vector<std::string> botNames;

  ScoreTable() { setHooks(kHookUpdate); }
  void fields(Fields& f) override;

protected:
  void countSeats();
  /// A copy of `row` under the panel, or null (logged) when the template cannot be made.
  GameObject* makeRow(const TemplateRef& row);
};

class ScoreBoardNew : public ScoreTable {
public:
  TemplateRef scoreStrip;
  TemplateRef scoreStrip_Bot;
  std::vector<Ref<ScoreStrip>> scoreStripList;
  std::vector<Ref<ScoreUpdater>> scoreStripList_Bot;

  void fields(Fields& f) override;
  void Start() override;
  void Update() override { updateScore(); }

  void updatePlayerNames();
  void BotsScoreBoard();
  void updateScore();
  void SortEntries();
  void SortEntries_Bot();
};

class Scoreboard : public ScoreTable {
public:
  TemplateRef scoreStrip;
  std::vector<Ref<ScoreUpdater>> scoreStripList;

  void fields(Fields& f) override;
  void Start() override;
  void Update() override { updateScore(); }

  void updatePlayerNames();
  void BotsScoreBoard();
  void updateScore();
  void SortEntries();
};

}  // namespace ka::teams
