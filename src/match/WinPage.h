// The end page: shows the final score and the match's final table, pays experience and coins, counts
// the match, and after 3 s offers the button that disconnects; the disconnect restores the round list
// and returns to the menu.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/ClassWide.h"
#include "platform/net/game/NetworkCallbacks.h"
#include "platform/ui/Widgets.h"
#include "services/Services.h"

namespace ka::match {

/// One row of the final table: a player of the last round as this client saw them.
struct Standing {
  std::int32_t actorNumber = 0;
  std::string nickname;
  std::int32_t score = 0;
  bool isLocal = false;
  /// 1 for the highest score; equal scores share a place (1, 2, 2, 4).
  std::int32_t place = 0;
  bool operator==(const Standing&) const = default;
};

class WinPage : public net::NetworkCallbacks {
public:
  Ref<ui::Text> Name;
  Ref<ui::Text> Score;
  Ref<ui::Text> XPTxt;
  Ref<ui::Text> coinsTxt;
  Ref<GameObject> Player;
  Ref<gameservices::AdsManager> adHandler;
  /// Written by the avatar controller during the match.
  static inline ClassWide<std::string> NameString;
  static inline ClassWide<std::int32_t> ScoreVal{0};
  Ref<GameObject> FinalButton;
  std::int32_t XP = 0;
  std::int32_t Coins = 0;
  /// Rows of the final table, top first; each holds "Place", "Name" and "Score" labels and may carry a
  /// panel that marks the local player's row. Rows beyond the table are hidden.
  std::vector<Ref<GameObject>> TableRows;
  Color RowColor{0.18f, 0.2f, 0.42f, 1};
  Color OwnRowColor{0.56f, 0.36f, 0.92f, 1};

  /// The final table of the match, in place order: every player of the last round, kept through leaves
  /// and disconnects until the next round starts. Ties keep join (actor) order.
  static inline ClassWide<std::vector<Standing>> FinalTable;
  /// Adds the room's players to FinalTable and refreshes the rows of those still in; a player who left
  /// keeps the last row seen. Called every frame of a round and when the page opens.
  static void recordStandings(const net::Room& room, std::int32_t localActor);
  /// Forgets the table: a new round starts one.
  static void clearStandings() { FinalTable->clear(); }

  /// The highest possible match score, which earns the high-score achievement.
  static constexpr std::int32_t kTopScore = 800;

  WinPage() { setHooks(0); }
  void fields(Fields& f) override;
  void Start() override;

  void disconnect();
  void OnDisconnected(net::DisconnectCause cause) override;
  /// A score that was still on its way when the page opened (a finish in the round's last moment, a
  /// slow network) lands in the table.
  void OnPlayerPropertiesUpdate(const net::Player& player, const PropertyTable& changes) override;

private:
  Routine showFinalButton();
  void showTable();
};

}  // namespace ka::match
