// Single-peer obstacle rules: tile rows and walls, moving walls, pools and recycling, belts, door
// row, decorative movers and piece identities.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "obstacles/Course.h"
#include "obstacles/Movers.h"
#include "obstacles/Spawners.h"
#include "obstacles/StepStones.h"
#include "obstacles/TileManager.h"
#include "obstacles/ObstacleWorld.h"
#include "platform/graphics/Graphics.h"
#include "platform/physics/Collider.h"

namespace ka::obstacles {
namespace {

using test::ObstacleAssets;

/// One offline engine on an empty scene; objects are made in code.
struct Solo {
  // Must stay above engine: the engine's configuration reads the folder's path, and members are
  // destroyed in reverse order, so the folder outlives the engine.
  ObstacleAssets assets{"[]"};
  Engine engine{[this] {
    EngineConfig c;
    c.assetsDir = assets.dir();
    return c;
  }()};
  // Registration comes before the load, as scenes name their components by type. Scene 1 is the
  // empty list given to assets.
  Solo() {
    app::registerAllTypes();
    engine.makeCurrent();
    EXPECT_TRUE(engine.loadProjectSettings());
    EXPECT_TRUE(engine.loadSceneNow(1));
  }
  Ref<GameObject> make(const std::string& name, GameObject* parent = nullptr, bool active = true) {
    auto o = engine.createObject(name, parent);
    o->setActive(active);
    return o;
  }
  void advance(double seconds, float dt = 1.0f / 60) {
    // Runs whole frames, so the time is rounded up: 0.02 s at 1/60 takes two. The tiny margin
    // keeps a rounding shortfall from adding one more.
    for (double t = 0; t < seconds - 1e-9; t += dt) engine.frame(dt);
  }
  /// Game time at which `done` first holds, or -1 within `limit` seconds.
  double when(const std::function<bool()>& done, double limit, float dt = 1.0f / 60) {
    // The condition is tested after each frame, never before the first. The limit counts from this
    // call, but the result is time since the engine began, so calls in a row give times on one
    // clock; adding dt turns the frame's start into its end.
    for (double t = 0; t < limit; t += dt) {
      engine.frame(dt);
      if (done()) return engine.time().time + dt;
    }
    return -1;
  }
};

TEST(TileManager, RaisedRowLosesItsTwoPositionsAboutTwoAndAHalfSecondsLater) {
  Solo s;
  auto holder = s.make("Tiles");
  auto& tm = holder->addComponent<TileManager>();
  for (int r = 1; r <= TileManager::kRows; ++r)
    for (int k = 0; k < 4; ++k) tm.row(r).push_back(s.make("T"));
  // The positions are drawn in this frame. The test sets i and j afterwards, as a later draw would
  // replace its values.
  s.engine.frame(1.0f / 60);
  ASSERT_TRUE(tm.drawn());
  EXPECT_GE(TileManager::i.get(), 0);
  EXPECT_LT(TileManager::j.get(), 4);
  TileManager::i = 1;
  TileManager::j = 3;
  // Raising the flag starts the wait. The checks fall at 2.3 s and 2.7 s, on either side of the
  // 2.5 s drop, and by then the flag has been lowered again.
  TileManager::isTouchingRow(4) = true;
  s.advance(2.3);
  EXPECT_TRUE(tm.row4[1]->activeSelf()) << "not before 2.5 s";
  s.advance(0.4);
  EXPECT_FALSE(tm.row4[1]->activeSelf());
  EXPECT_FALSE(tm.row4[3]->activeSelf());
  EXPECT_TRUE(tm.row4[0]->activeSelf());
  EXPECT_TRUE(tm.row4[2]->activeSelf());
  EXPECT_FALSE(TileManager::isTouchingRow(4));
  for (int r : {1, 2, 3, 5, 6, 7})
    for (auto& t : tm.row(r)) EXPECT_TRUE(t->activeSelf()) << "row " << r;
}

TEST(TileManager, ShortRowSkipsMissingPositions) {
  Solo s;
  auto& tm = s.make("Tiles")->addComponent<TileManager>();
  // One tile only: position 0 exists and is dropped, position 3 is past the end and must be passed
  // over without keeping the flag up.
  tm.row2.push_back(s.make("T"));
  s.engine.frame(1.0f / 60);
  TileManager::i = 0;
  TileManager::j = 3;
  TileManager::isTouchingRow(2) = true;
  s.advance(3);
  EXPECT_FALSE(tm.row2[0]->activeSelf());
  EXPECT_FALSE(TileManager::isTouchingRow(2));
}

TEST(TileManager, WallCountdownRunsOncePerWallPerFrame) {
  struct Case {
    int walls;
    float dt;
    double firstAt;
  };
  // The countdown of 10 s is taken down once for each wall in every frame, so two walls use it up
  // in 10 / 2 = 5 s.
  for (Case c : {Case{1, 1.0f / 60, 10.0}, Case{2, 0.1f, 5.0}}) {
    Solo s;
    auto& tm = s.make("Tiles")->addComponent<TileManager>();
    for (int k = 0; k < c.walls; ++k) tm.Walls.push_back(s.make("W", nullptr, false));
    auto anyActive = [&] {
      for (auto& w : tm.Walls)
        if (w->activeSelf()) return true;
      return false;
    };
    double at = s.when(anyActive, 30, c.dt);
    // The margin is wider than the longest frame used here, 0.1 s.
    EXPECT_NEAR(at, c.firstAt, 0.15) << c.walls << " walls";
    if (c.walls == 1) {
      // Hidden again so that the next activation can be seen; the difference of the two clock
      // times is the interval.
      tm.Walls[0]->setActive(false);
      EXPECT_NEAR(s.when(anyActive, 30, c.dt) - at, 10.0, 0.1) << "and every 10 s after";
    }
  }
}

TEST(TileManager, NoWallsLeaveTheCountdownAlone) {
  Solo s;
  auto& tm = s.make("Tiles")->addComponent<TileManager>();
  // With no wall to count for, a second of frames leaves enableTime at its starting 10.
  s.advance(1);
  EXPECT_FLOAT_EQ(tm.enableTime, 10);
}

TEST(HoleinWall, WallsComeAtTheirPace) {
  struct Case {
    float timer;
    std::vector<double> at;
  };
  // The timer sets only the wait for the first wall; the others follow 2 s apart, so 5 gives 5, 7
  // and 9.
  for (const Case& c : {Case{2, {2, 4, 6}}, Case{5, {5, 7, 9}}}) {
    Solo s;
    auto& h = s.make("Holes")->addComponent<HoleinWall>();
    h.timer = c.timer;
    for (int k = 0; k < 3; ++k) h.walls.push_back(s.make("W", nullptr, false));
    for (int k = 0; k < 3; ++k) {
      // Each wall may come up to a frame late, and the next one's 2 s count from there.
      EXPECT_NEAR(s.when([&] { return h.walls[k]->activeSelf(); }, 10), c.at[k], 0.02 + 0.05 * (k + 1)) << "wall " << k;
    }
    s.advance(5);
    EXPECT_EQ(h.bruh, 3) << "idle after the last wall";
  }
}

TEST(StepStones, AboutAThirdBecomeStepping) {
  Solo s;
  auto holder = s.make("Stones");
  auto& st = holder->addComponent<StepStones>();
  // A third of 300 is 100. The limits of 70 and 130 lie more than three standard deviations (about
  // 8 each) away, so the draw has room to vary.
  for (int k = 0; k < 300; ++k) st.tiles.push_back(s.make("T"));
  st.Generate();
  int stones = 0;
  for (auto& t : st.tiles) stones += t->compareTag("Stepping");
  EXPECT_GT(stones, 70);
  EXPECT_LT(stones, 130);
}

/// A pool of `count` cans with `points` spawn points, started.
struct PoolFixture {
  Solo s;
  // Owned by the engine inside s, so it must not be used after the fixture is gone.
  PoolManager* pool = nullptr;
  explicit PoolFixture(int count, int points = 3) {
    auto holder = s.make("Pool");
    pool = &holder->addComponent<PoolManager>();
    // ObstacleAssets writes this template.
    pool->TinCanTemplate = {"Can"};
    pool->TinCanCount = count;
    for (int k = 0; k < points; ++k) {
      auto p = s.make("P" + std::to_string(k));
      // Points at x = 10, 20 and 30: none at the origin, so a position of 10 or more shows that a
      // can was really moved.
      p->setPosition({10.0f * (k + 1), 0, 0});
      pool->TinCanSpawnPts.push_back(p);
    }
    s.engine.frame(1.0f / 60);  // Start: fills the pool, starts placing
  }
  int placed() {
    int n = 0;
    // Cans waiting in the pool are inactive, so only placed ones are counted.
    for (auto* o : s.engine.rootObjects()) n += o->name() == "Can" && o->activeSelf();
    return n;
  }
};

TEST(Pools, PlacesOnePerIntervalLastInFirstOut) {
  PoolFixture f(10);
  ASSERT_EQ(f.pool->TinCanPoolList.size(), 10u);
  EXPECT_EQ(f.pool->SpawnPts, 3);
  EXPECT_EQ(f.placed(), 0);
  // Taken before time runs, because placing a can removes it from the list.
  GameObject* next = f.pool->TinCanPoolList.back().get();
  f.s.advance(2.05);
  EXPECT_EQ(f.placed(), 1);
  EXPECT_TRUE(next->activeSelf()) << "the last one listed goes first";
  EXPECT_GE(next->position().x, 10.0f) << "at a spawn point";
  // Waits resume on the first frame past their end, so each step may slip by up to a frame.
  f.s.advance(19.8 - f.s.engine.time().time);
  EXPECT_EQ(f.placed(), 9);
  // advance() takes a duration, so subtracting the clock aims at an absolute time and earlier
  // rounding does not add up.
  f.s.advance(20.3 - f.s.engine.time().time);
  EXPECT_EQ(f.placed(), 10) << "the tenth can at 20 s";
  EXPECT_TRUE(f.pool->TinCanPoolList.empty());
  f.s.advance(4);  // empty pool: the steps are skipped and the routine goes on
  Ref<GameObject> back = refTo(next);
  f.pool->AddEnemies(*back);
  f.pool->AddEnemies(*back);
  EXPECT_EQ(f.pool->TinCanPoolList.size(), 1u) << "handed back twice, listed once";
}

TEST(Pools, RecyclingVolumeDeactivatesAndTheCanGoesNext) {
  PoolFixture f(3);
  auto gmObj = f.s.make("GameManager2");
  auto& gm = gmObj->addComponent<GameManager2>();
  auto& ref = gmObj->addComponent<ReferenceScript>();
  // Set before the first frame of the wait, so the reference is there when GameManager2 looks for
  // it; tinCanPool() then finds the pool by way of it.
  ref.poolManagerScript = refTo(f.pool);
  f.s.advance(0.3);  // ManageMethod after 0.2 s
  ASSERT_TRUE(gm.RefScript.alive());
  EXPECT_EQ(tinCanPool(), f.pool);
  f.s.advance(2.0);
  ASSERT_EQ(f.placed(), 1);
  GameObject* can = nullptr;
  for (auto* o : f.s.engine.rootObjects())
    if (o->name() == "Can" && o->activeSelf()) can = o;
  // The template has no collider, and the trigger call needs one.
  auto& col = can->addComponent<BoxCollider>();
  auto& volume = f.s.make("Volume")->addComponent<TinCanManager>();
  auto other = f.s.make("Other");
  other->addComponent<BoxCollider>();
  // Called directly, since Solo installs no physics system to report the contact.
  volume.OnTriggerEnter(*other->getComponent<BoxCollider>());
  EXPECT_TRUE(other->activeSelf()) << "untagged objects are ignored";
  volume.OnTriggerEnter(col);
  EXPECT_FALSE(can->activeSelf());
  EXPECT_EQ(f.pool->TinCanPoolList.back().get(), can);
  // The first can went out at about 2 s and the next is due at about 4 s; two more seconds from
  // 2.3 s pass that point, and the recycled can is last in the list.
  f.s.advance(2.0);
  EXPECT_TRUE(can->activeSelf()) << "the recycled can is placed next";
}

TEST(Pools, NoSpawnPointsSkipsEveryStep) {
  PoolFixture f(2, 0);
  // Time for about three steps. With nowhere to put a can, none may be taken out of the pool.
  f.s.advance(6);
  EXPECT_EQ(f.placed(), 0);
  EXPECT_EQ(f.pool->TinCanPoolList.size(), 2u);
}

TEST(ConveyorBelt, Level1PicksMinusSixOrMinusFour) {
  for (bool level1 : {true, false}) {
    Solo s;
    auto& belt = s.make("Belt")->addComponent<conveyorBelt>();
    belt.level1 = level1;
    // A value the level 1 draw cannot give, so it shows whether the belt replaced its push or left
    // it alone.
    belt.push = {1, 2, 3};
    s.engine.frame(1.0f / 60);
    if (level1) {
      EXPECT_EQ(belt.length, 2);
      EXPECT_TRUE(belt.push == Vec3(0, 0, -6) || belt.push == Vec3(0, 0, -4));
    } else {
      EXPECT_EQ(belt.push, Vec3(1, 2, 3));
    }
  }
}

TEST(ConveyorBelt, ActivateRandomObjectPicksAnInactiveOne) {
  Solo s;
  auto& belt = s.make("Belt")->addComponent<conveyorBelt>();
  // Only B is inactive, so the random pick has one possible outcome.
  belt.arrayOfObjects = {s.make("A"), s.make("B", nullptr, false)};
  belt.ActivateRandomObject();
  EXPECT_TRUE(belt.arrayOfObjects[1]->activeSelf());
  belt.ActivateRandomObject();  // none inactive: nothing happens
}

TEST(GameManager2, BuildsThreeDoorsAndStaysSingle) {
  Solo s;
  auto& gm = s.make("GameManager2")->addComponent<GameManager2>();
  gm.Doors = {{"Door0"}, {"Door1"}, {"Door2"}};
  // Made after the first holder, which is the one that must remain as the instance.
  auto second = s.make("Second");
  second->addComponent<GameManager2>();
  s.engine.frame(1.0f / 60);
  EXPECT_FALSE(second->isAlive()) << "a second holder destroys its own object";
  EXPECT_EQ(GameManager2::instance.get().get(), &gm);
  // Doors are matched to kDoorPositions by counting, so this relies on the root objects being
  // listed in the order the doors were built.
  int doors = 0;
  for (auto* o : s.engine.rootObjects()) {
    if (!o->compareTag("Door")) continue;
    EXPECT_FLOAT_EQ(o->position().x, -88.9f);
    EXPECT_EQ(o->position().z, GameManager2::kDoorPositions[doors].z);
    ++doors;
  }
  EXPECT_EQ(doors, 3);
}

TEST(Movers, RotatorTurnsAboutItsOwnAxes) {
  struct Case {
    bool fwdY, revY;
    float yaw;
  };
  // At 90 degrees a second for one second, forward alone turns the object to 90, where its forward
  // x is sin 90 = 1. With forward and reverse both set the turns cancel, leaving 0.
  for (Case c : {Case{true, false, 90}, Case{true, true, 0}}) {
    Solo s;
    auto o = s.make("Spinner");
    auto& r = o->addComponent<Rotator>();
    r.speed = 90;
    r.ForwardY = c.fwdY;
    r.ReverseY = c.revY;
    s.advance(1.0);
    Vec3 f = o->forward();
    EXPECT_NEAR(f.x, std::sin(c.yaw * 3.14159265f / 180), 0.03) << c.fwdY << c.revY;
    EXPECT_NEAR(f.y, 0, 1e-4);
  }
}

TEST(Movers, ScrollOffsetComesFromTheClock) {
  // The offset grows by 0.5 a second, so 10 s gives 5 at either frame length; a fixed amount per
  // frame would give two different results.
  for (float dt : {1.0f / 60, 1.0f / 7}) {
    Solo s;
    auto o = s.make("Water");
    auto& mr = o->addComponent<graphics::MeshRenderer>();
    o->addComponent<ScrollUV>();
    s.advance(10.0, dt);
    // The last frame started at most one frame before 10 s.
    EXPECT_NEAR(mr.material.textureOffset.x, 5.0f, 0.5f * dt + 1e-3) << dt;
    EXPECT_FLOAT_EQ(mr.material.textureOffset.x, mr.material.textureOffset.y);
  }
}

// The scroller keeps the renderer it found: one added later or in place of a destroyed one is used.
TEST(Movers, ScrollFindsARendererAddedOrReplacedLater) {
  Solo s;
  auto o = s.make("Water");
  o->addComponent<ScrollUV>();
  s.advance(0.5);
  auto first = refTo(&o->addComponent<graphics::MeshRenderer>());
  s.advance(0.5);
  // The clock stands at about 1 s, so the offset is near 0.5. Had it counted from the renderer's
  // arrival, it would be only about 0.25.
  EXPECT_GT(first->material.textureOffset.x, 0.4f);
  s.engine.destroy(*first);
  // Frames with no renderer at all: the scroller has to get through them and not use the destroyed
  // one.
  s.advance(0.1);
  auto& second = o->addComponent<graphics::MeshRenderer>();
  s.advance(0.5);
  EXPECT_GT(second.material.textureOffset.x, 0.5f);
}

TEST(Movers, CloudsFollowThePlayerAndTurn) {
  Solo s;
  auto player = s.make("P");
  player->setPosition({3, 4, 5});
  auto clouds = s.make("Clouds");
  auto& scs = clouds->addComponent<SCS>();
  scs.CloudsSpeed = 90;
  s.advance(0.5);
  EXPECT_EQ(clouds->position(), Vec3(0, 0, 0)) << "no player: nothing happens";
  scs.Player = player;
  // One second at 90 degrees a second makes forward x = 1. Turning during the half second without
  // a player would have added 45 degrees and brought it down to about 0.71.
  s.advance(1.0);
  EXPECT_EQ(clouds->position(), Vec3(3, 4, 5));
  EXPECT_NEAR(clouds->forward().x, 1, 0.03);
}

TEST(Movers, RandomAnimationsWithoutClipsPlaysNothing) {
  Solo s;
  s.make("Prop")->addComponent<RandomAnimations>();
  s.advance(0.5);
  // No clip to play means no routine may be left waiting either.
  EXPECT_EQ(s.engine.routineCount(), 0u);
}

TEST(Course, PieceIdsTellSameNamedSiblingsApart) {
  Solo s;
  auto floor = s.make("Floor");
  auto a = s.make("Tile", floor.get());
  auto b = s.make("Tile", floor.get());
  // This name contains the mark used for numbering but no number after it, so the search must take
  // it as a plain name.
  auto c = s.make("Tile#x", floor.get());
  EXPECT_EQ(Course::pieceId(*a), "Floor/Tile");
  // The first of several same-named siblings has no suffix; the second gets #1.
  EXPECT_EQ(Course::pieceId(*b), "Floor/Tile#1");
  for (auto* o : {a.get(), b.get(), c.get()}) EXPECT_EQ(Course::findPiece(Course::pieceId(*o)), o);
  // A number beyond the last same-named sibling gives null, not the nearest match.
  EXPECT_EQ(Course::findPiece("Floor/Tile#5"), nullptr);
  EXPECT_EQ(Course::findPiece("Nope"), nullptr);
}

}  // namespace
}  // namespace ka::obstacles
