// Peers that meet in the shipped football level (build index 8), and what the team tests read there.
#pragma once

#include <memory>
#include <string>

#include "app/Types.h"
#include "match/Launcher.h"
#include "platform/core/GameObject.h"
#include "platform/net/game/NetworkView.h"
#include "player/PlayerControllerMobile.h"
#include "registry/MatchScore.h"
#include "registry/Registry.h"
#include "support/GameFixture.h"
#include "teams/FallBall.h"
#include "teams/TeamRound.h"

namespace ka::test {

/// The bots switch of the menu as the level start and the tables read it; the menu itself is not loaded.
inline void setBots(Peer& p, bool on) {
  p.engine->makeCurrent();
  auto menu = std::make_shared<match::Launcher>();
  menu->BotsBool = on;
  match::Launcher::instance = Ref<match::Launcher>(menu);
}

class TeamWorld : public GameFixture {
protected:
  void SetUp() override { app::registerAllTypes(); }

  /// `peers` peers in the football level ("host", "p1", …); bots only with `bots`.
  TestWorld& meetOnPitch(int peers, bool bots = false, net::LinkConditions link = {}, std::uint64_t seed = 1) {
    TestWorld& w = makeWorld({kGameSystems, KA_ASSETS_DIR, link, seed});
    w.meet(peers, "pitch", -1, [bots](Peer& p) { setBots(p, bots); });
    Peer& host = w.peer(0);
    host.engine->makeCurrent();
    host.network->loadLevel(registry::scene::kFootball);
    w.advance(1.0);
    return w;
  }

  static teams::TeamDelete& round(Peer& p) {
    p.engine->makeCurrent();
    auto* td = p.engine->findObjectOfType<teams::TeamDelete>();
    EXPECT_NE(td, nullptr);
    return *td;
  }
  static GameObject& ball(Peer& p) {
    p.engine->makeCurrent();
    return teams::FallBall_Movement::instance.get()->gameObject();
  }
  /// Score of the player `nick` as peer `on` sees it.
  static int scoreOf(Peer& on, const std::string& nick) {
    on.engine->makeCurrent();
    for (const auto& pl : on.network->client().room().players)
      if (pl.nickname == nick) return registry::getScore(pl);
    ADD_FAILURE() << "no player " << nick;
    return -1;
  }
  /// The controller of peer `p`'s own avatar.
  static player::PlayerControllerMobile* ownAvatar(Peer& p) {
    p.engine->makeCurrent();
    for (auto* c : p.engine->findObjectsOfType<player::PlayerControllerMobile>())
      if (c->isMine()) return c;
    return nullptr;
  }
};

}  // namespace ka::test
