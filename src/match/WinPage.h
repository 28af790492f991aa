// The end page: shows the final score, pays experience and coins, counts the match, and after 3 s
// offers the button that disconnects; the disconnect restores the round list and returns to the menu.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/ClassWide.h"
#include "platform/net/game/NetworkCallbacks.h"
#include "platform/ui/Widgets.h"
#include "services/Services.h"

namespace ka::match {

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

  /// The highest possible match score, which earns the high-score achievement.
  static constexpr std::int32_t kTopScore = 800;

  WinPage() { setHooks(0); }
  void fields(Fields& f) override;
  void Start() override;

  void disconnect();
  void OnDisconnected(net::DisconnectCause cause) override;

private:
  Routine showFinalButton();
};

}  // namespace ka::match
