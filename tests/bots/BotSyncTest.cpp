// Three human peers in one room on the shipped level 4: the master spawns the nine bots, and every
// peer sees the same nine bots in the same places while they run (their positions come from the master),
// under the names the master gave them.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "app/Types.h"
#include "bots/BotMovement.h"
#include "match/Launcher.h"
#include "match/GameManager.h"
#include "platform/net/game/NetworkView.h"
#include "player/NameTag.h"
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

struct ShownName {
  std::string object, label;
  Color color;
};

std::map<std::uint32_t, ShownName> botNames(Peer& p) {
  p.engine->makeCurrent();
  std::map<std::uint32_t, ShownName> out;
  for (auto* t : p.engine->findObjectsOfType<player::NameTagBots>()) {
    auto* v = t->gameObject().getComponent<net::NetworkView>();
    if (!v || !t->nameTag) continue;
    out[v->id()] = {t->gameObject().name(), t->nameTag->text, t->nameTag->color};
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
  // Named by the level start on the master, shown so on every peer; the tag keeps the team colour
  // (blue outside the team round).
  auto named = botNames(w.peer(0));
  ASSERT_EQ(named.size(), 9u);
  std::set<std::string> expected, given;
  host.engine->makeCurrent();
  const auto& list = match::GameManager::instance.get()->botNames;
  for (std::size_t i = 2; i <= 10; ++i) expected.insert(list.at(i));
  for (auto& [id, n] : named) given.insert(n.object);
  EXPECT_EQ(given, expected) << "3 players: the bots take botNames[2] to botNames[10]";
  for (std::size_t i = 0; i < 3; ++i) {
    auto seen = botNames(w.peer(i));
    for (auto& [id, n] : named) {
      SCOPED_TRACE("peer " + std::to_string(i) + ", bot view " + std::to_string(id));
      ASSERT_TRUE(seen.count(id));
      EXPECT_EQ(seen[id].object, n.object);
      EXPECT_EQ(seen[id].label, n.object);
      EXPECT_EQ(seen[id].color, Color::blue());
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
