// Three human peers in one room on the shipped level 4: the master spawns the nine bots, and every
// peer sees the same nine bots in the same places while they run (their positions come from the master).
#include <gtest/gtest.h>

#include <map>

#include "app/Types.h"
#include "bots/BotMovement.h"
#include "match/Launcher.h"
#include "platform/net/game/NetworkView.h"
#include "support/GameFixture.h"

namespace ka::test {
namespace {

std::map<std::uint32_t, Vec3> botPositions(Peer& p) {
  p.engine->makeCurrent();
  std::map<std::uint32_t, Vec3> out;
  for (auto* b : p.engine->findObjectsOfType<bots::BOT_Movement>()) {
    if (auto* v = b->gameObject().getComponent<net::NetworkView>()) out[v->id()] = b->gameObject().position();
  }
  return out;
}

class BotSync : public GameFixture {};

TEST_F(BotSync, EveryPeerSeesTheSameNineBotsInTheSamePlaces) {
  app::registerAllTypes();
  TestWorld& w = makeWorld({kGameSystems, KA_ASSETS_DIR});
  w.meet(3, "bots");
  Peer& host = w.peer(0);
  // The master's menu chose bots on; its class-wide menu reference outlives the menu scene.
  host.engine->makeCurrent();
  auto menu = host.engine->createObject("MenuLeftOver");
  menu->setActive(false);
  auto& launcher = menu->addComponent<match::Launcher>();
  launcher.BotsBool = true;
  match::Launcher::instance = refTo(&launcher);
  host.network->loadLevel(4);
  w.advance(20.0);  // countdown, then running

  auto onHost = botPositions(w.peer(0));
  ASSERT_EQ(onHost.size(), 9u) << "12 places minus 3 players";
  for (std::size_t i = 1; i < 3; ++i) {
    auto seen = botPositions(w.peer(i));
    ASSERT_EQ(seen.size(), 9u) << "peer " << i;
    for (auto& [id, pos] : onHost) {
      ASSERT_TRUE(seen.count(id)) << "bot view " << id << " missing on peer " << i;
      // Copies show the master's bots about 100 ms in the past: under a metre at bot speeds.
      EXPECT_LT(math::distance(seen[id], pos), 1.5f) << "bot view " << id << " on peer " << i;
    }
  }
  // They really run: the bots left their spawn points.
  float moved = 0;
  host.engine->makeCurrent();
  for (auto* b : host.engine->findObjectsOfType<bots::BOT_Movement>())
    moved = std::max(moved, b->gameObject().position().z);
  EXPECT_GT(moved, 20.0f);
}

}  // namespace
}  // namespace ka::test
