// One course for everyone: peers in one room (in-memory transport) draw the same stepping stones,
// tile positions, doors, belt pushes and spawn points, and see pieces removed by any of them, late
// joiners included, also after the master left.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "obstacles/Course.h"
#include "obstacles/ObstacleWorld.h"
#include "obstacles/Spawners.h"
#include "obstacles/StepStones.h"
#include "obstacles/TileManager.h"

namespace ka::obstacles {
namespace {

using test::children;
using test::Peer;
using test::TestWorld;

std::string level() {
  std::string rows;
  for (int r = 1; r <= 2; ++r) {
    if (r > 1) rows += ",";
    rows += R"({"name":"R)" + std::to_string(r) + R"(","children":[)" + children("T", 4, "", true) + "]}";
  }
  auto refs = [](const std::string& parent, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += std::string(k ? "," : "") + "\"@" + parent + std::to_string(k) + "\"";
    return out;
  };
  return R"([
    {"name":"Course","components":[{"type":"NetworkView","fields":{"viewId":990}},{"type":"Course"}]},
    {"name":"Field","children":[)" +
         children("S", 30, "", true) + R"(]},
    {"name":"Stones","components":[{"type":"NetworkView","fields":{"viewId":5}},
      {"type":"StepStones","fields":{"tiles":[)" +
         refs("Field/S", 30) + R"(]}}]},
    {"name":"Floor","children":[)" +
         children("Tile", 6, R"(,"tag":"FallingTile","components":[{"type":"FallingTileRpc"}])") + R"(]},
    {"name":"Rows","children":[)" +
         rows + R"(]},
    {"name":"Tiles","components":[{"type":"TileManager","fields":{"row1":[)" +
         refs("Rows/R1/T", 4) + R"(],"row2":[)" + refs("Rows/R2/T", 4) + R"(]}}]},
    {"name":"Belt","components":[{"type":"conveyorBelt","fields":{"level1":true}}]},
    {"name":"Belt","components":[{"type":"conveyorBelt","fields":{"level1":true}}]},
    {"name":"GameManager2","components":[{"type":"GameManager2","fields":{"Doors":["Door0","Door1","Door2"]}}]}
  ])";
}

/// What a peer's course looks like: stone tags, tile picks, doors, belts, present pieces.
struct Look {
  std::string stones, doors, belts, floor, rows;
  int i = -1, j = -1;
  bool operator==(const Look&) const = default;
};

Look look(Peer& p) {
  p.engine->makeCurrent();
  Look l;
  for (GameObject* s : p.engine->find("Field")->children()) l.stones += s->compareTag("Stepping") ? '1' : '0';
  for (GameObject* o : p.engine->rootObjects())
    if (o->compareTag("Door")) l.doors += o->name() + ";";
  for (auto* b : p.engine->findObjectsOfType<conveyorBelt>()) l.belts += std::to_string(b->push.z) + ";";
  // Tiles left, by their x (a late joiner never has the destroyed ones at all).
  for (GameObject* t : p.engine->find("Floor")->children())
    if (t->isAlive() && !t->destroyPending()) l.floor += std::to_string(static_cast<int>(t->localPosition().x));
  for (const char* r : {"Rows/R1", "Rows/R2"})
    for (GameObject* t : p.engine->find(r)->children()) l.rows += t->activeSelf() ? '1' : '0';
  l.i = TileManager::i;
  l.j = TileManager::j;
  return l;
}

/// Peers from `lateFrom` on joined after "Generate", which is not kept for later joiners.
void expectSame(TestWorld& w, std::size_t lateFrom = 99) {
  Look first = look(w.peer(0));
  for (std::size_t k = 1; k < w.peerCount(); ++k) {
    Look other = look(w.peer(k));
    if (k < lateFrom) EXPECT_EQ(other.stones, first.stones) << "peer " << k;
    else EXPECT_EQ(other.stones.find('1'), std::string::npos) << "late peer " << k << " marks no stones";
    EXPECT_EQ(other.doors, first.doors) << "peer " << k;
    EXPECT_EQ(other.belts, first.belts) << "peer " << k;
    EXPECT_EQ(other.floor, first.floor) << "peer " << k;
    EXPECT_EQ(other.rows, first.rows) << "peer " << k;
    EXPECT_EQ(other.i, first.i) << "peer " << k;
    EXPECT_EQ(other.j, first.j) << "peer " << k;
  }
}

Peer& joinLate(TestWorld& w, const std::string& name) {
  auto& p = w.addPeer(name, 0);
  p.network->connectUsingSettings();
  w.advance(0.2);
  p.engine->makeCurrent();
  p.network->client().joinRoom("r");
  w.advance(1.0);
  return p;
}

TEST(SharedCourse, PeersDrawTheSameCourseAndSeeEveryRemoval) {
  test::ObstacleAssets assets(level());
  TestWorld w(assets.dir());
  test::installObstacleSystems(w);
  w.meet(2, "r");
  w.peer(0).engine->makeCurrent();
  w.peer(0).network->loadLevel(1);
  w.advance(1.0);

  Look host = look(w.peer(0));
  ASSERT_EQ(host.stones.size(), 30u);
  EXPECT_NE(host.stones.find('1'), std::string::npos) << "some stones";
  EXPECT_EQ(host.doors.size(), 3 * 6u) << "three doors";
  expectSame(w);

  // A guest removes a tile and a stone and raises row 2; the host takes another tile.
  Peer& guest = w.peer(1);
  guest.engine->makeCurrent();
  Course::removeTile(*guest.engine->find("Floor")->child(1));
  GameObject* stone = guest.engine->find("Field")->child(0);
  Course::removeStone(*stone);
  EXPECT_FALSE(stone->activeSelf()) << "hidden at once on the toucher's peer";
  Course::raiseRow(2);
  w.peer(0).engine->makeCurrent();
  Course::removeTile(*w.peer(0).engine->find("Floor")->child(4));
  w.advance(0.5);
  EXPECT_EQ(look(w.peer(0)).floor, "012345") << "tiles go 1 s after the touch";
  w.advance(3.0);
  Look after = look(w.peer(0));
  EXPECT_EQ(after.floor, "0235");
  EXPECT_EQ(after.rows.substr(4).find('0') != std::string::npos, true) << "row 2 dropped";
  EXPECT_EQ(after.rows.substr(0, 4), "1111") << "row 1 untouched";
  expectSame(w);

  // A late joiner gets the same draws and the removals.
  joinLate(w, "late");
  w.advance(3.0);
  expectSame(w, 2);
  EXPECT_EQ(look(w.peer(2)).floor, "0235");
  w.peer(2).engine->makeCurrent();
  EXPECT_FALSE(w.peer(2).engine->find("Field")->child(0)->activeSelf());

  // The master leaves: its buffered calls leave with it, the new master buffers them again.
  w.peer(0).engine->makeCurrent();
  w.peer(0).network->client().leaveRoom();
  w.advance(1.0);
  Peer& later = joinLate(w, "later");
  w.advance(3.0);
  Look seen = look(later);
  EXPECT_EQ(seen.floor, "0235");
  EXPECT_EQ(seen.rows, after.rows);
  EXPECT_EQ(seen.i, after.i);
  EXPECT_EQ(seen.doors, after.doors);
}

TEST(SharedCourse, OtherRoundSeedsGiveOtherCourses) {
  // Same level, two rooms' worth of seeds: the draws follow the seed, not the scene.
  std::set<std::string> stoneSets;
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    test::ObstacleAssets assets(level());
    TestWorld w(assets.dir(), {}, seed);
    test::installObstacleSystems(w);
    w.meet(1, "r");
    w.peer(0).engine->makeCurrent();
    w.peer(0).network->loadLevel(1);
    w.advance(0.5);
    stoneSets.insert(look(w.peer(0)).stones);
  }
  EXPECT_GT(stoneSets.size(), 1u);
}

}  // namespace
}  // namespace ka::obstacles
