// The shipped race levels 4 to 7 with the shipped avatar: they load, hold what a race needs, the bot
// routes stay over climbable floor, and an avatar that falls off is caught and put back.
#include <gtest/gtest.h>

#include <cmath>

#include "match/GameManager.h"
#include "match/Goal.h"
#include "obstacles/Spawners.h"
#include "obstacles/StepStones.h"
#include "obstacles/TileManager.h"
#include "FlatCourse.h"
#include "support/GameFixture.h"
#include "player/Respawn.h"

namespace ka::player {
namespace {

class LevelDataTest : public test::GameFixture {
protected:
  void SetUp() override { test::registerGameTypes(); }
};

/// A race level and how far below a route segment its floor may lie: levels 6 and 7 step down
/// floors, so a segment leaving an edge runs above the floor it lands on.
struct RaceLevel {
  int level;
  float drop;
};

TEST_F(LevelDataTest, RaceLevelsHoldSpawnsFinishRespawnAndBotRoutesOverTheCourse) {
  for (RaceLevel race : {RaceLevel{4, 2.5f}, RaceLevel{5, 2.5f}, RaceLevel{6, 8}, RaceLevel{7, 10}}) {
    SCOPED_TRACE(race.level);
    test::TestWorld& w = makeWorld({test::kGameSystems, KA_ASSETS_DIR});
    auto& p = w.addPeer("solo");
    p.engine->makeCurrent();
    ASSERT_TRUE(p.engine->loadSceneNow(race.level));
    w.frame();
    p.engine->makeCurrent();
    EXPECT_FALSE(w.logs().contains("refused"));
    EXPECT_FALSE(w.logs().contains("unknown component"));
    auto& gm = match::GameManager::instance.get();
    ASSERT_TRUE(gm.alive());
    EXPECT_GE(gm->Spawnpoints.size(), 12u);
    for (auto& s : gm->Spawnpoints) {
      ASSERT_TRUE(s);
      EXPECT_TRUE(s->isChildOf(*gm->Spawnpoints_Parent));
      auto floor = physics::raycast(s->position() + Vec3{0, 0.5f, 0}, {0, -1, 0}, 2.0f);
      EXPECT_TRUE(floor.has_value()) << s->name() << " stands on nothing";
    }
    auto* goal = p.engine->findObjectOfType<match::Goal>();
    ASSERT_TRUE(goal);
    EXPECT_TRUE(p.engine->findObjectOfType<RespawnNew>());
    EXPECT_EQ(p.engine->findAllWithTag("Player").size(), 1u) << "the level start spawned the avatar";

    // Routes: small FightBot triggers with floor under every stretch, climbable where it is walked,
    // and ending past the finish.
    gm->PARENT_finishPoints->setActive(true);
    w.frame();
    p.engine->makeCurrent();
    const Vec3 finish = goal->gameObject().position();
    for (auto* route : {&gm->finPoints, &gm->finPoints1}) {
      ASSERT_GE(route->size(), 8u);
      for (std::size_t i = 0; i < route->size(); ++i) {
        GameObject& pt = *(*route)[i];
        EXPECT_EQ(pt.tag(), "FightBot");
        auto* sc = pt.getComponent<SphereCollider>();
        ASSERT_TRUE(sc && sc->isTrigger);
        auto under = physics::raycast(pt.position(), {0, -1, 0}, 1.0f);
        EXPECT_TRUE(under.has_value()) << pt.name() << " floats: a bot cannot come within reach of it";
        if (i == 0) continue;
        const Vec3 a = (*route)[i - 1]->position(), b = pt.position();
        const float len = math::distance(a, b);
        EXPECT_LT(len, 50) << pt.name() << " is beyond the bots' sensor range from the point before";
        for (float t = 0; t <= len; t += 0.5f) {
          const Vec3 at = a + (b - a) * (t / len) + Vec3{0, 1.5f, 0};
          auto hit = physics::raycast(at, {0, -1, 0}, race.drop + 1.5f);
          ASSERT_TRUE(hit.has_value()) << pt.name() << " segment leaves the floor at " << at.x << "," << at.z;
          EXPECT_GE(hit->normal.y, std::cos(40 * math::kDeg2Rad)) << pt.name() << " too steep";
        }
      }
      const Vec3 end = route->back()->position();
      EXPECT_LT(std::hypot(end.x - finish.x, end.z - finish.z), 6) << "a route ends at the finish";
    }
  }
}

TEST_F(LevelDataTest, ObstacleRoundsHoldTheirPieces) {
  test::TestWorld& w = makeWorld({test::kGameSystems, KA_ASSETS_DIR});
  auto& p = w.addPeer("solo");
  p.engine->makeCurrent();

  // Level 6: seven rows of tiles under the row manager, contact tiles, stones and walls.
  ASSERT_TRUE(p.engine->loadSceneNow(6));
  w.frame();
  p.engine->makeCurrent();
  auto* tm = p.engine->findObjectOfType<obstacles::TileManager>();
  ASSERT_TRUE(tm);
  for (int k = 1; k <= obstacles::TileManager::kRows; ++k) EXPECT_GE(tm->row(k).size(), 4u) << "row " << k;
  EXPECT_GE(p.engine->findAllWithTag("FallingTile").size(), 20u);
  auto* stones = p.engine->findObjectOfType<obstacles::StepStones>();
  ASSERT_TRUE(stones);
  EXPECT_GE(stones->tiles.size(), 9u);
  auto* walls = p.engine->findObjectOfType<obstacles::HoleinWall>();
  ASSERT_TRUE(walls);
  EXPECT_GE(walls->walls.size(), 3u);
  for (auto& wall : walls->walls) EXPECT_FALSE(wall->activeSelf()) << "walls come in one by one";

  // Level 7: the door row stands on the course; belts, pools and floors of every kind.
  ASSERT_TRUE(p.engine->loadSceneNow(7));
  w.advance(0.5);
  p.engine->makeCurrent();
  for (const Vec3& at : obstacles::GameManager2::kDoorPositions) {
    auto floor = physics::raycast(at + Vec3{0, 0.3f, 0}, {0, -1, 0}, 1.0f);
    ASSERT_TRUE(floor.has_value()) << "no floor under the door at z " << at.z;
    EXPECT_NEAR(floor->point.y, at.y, 0.05f) << "the door at z " << at.z << " does not stand on the floor";
  }
  EXPECT_EQ(p.engine->findAllWithTag("Door").size() > 0, true) << "the door row was built";
  for (const char* tag : {"RollingPlat", "Sauce", "Slide", "Slow", "Bounce", "Lollipop", "Ground", "FallingDown"})
    EXPECT_FALSE(p.engine->findAllWithTag(tag).empty()) << tag;
  auto* gm2 = obstacles::GameManager2::instance.get().get();
  ASSERT_TRUE(gm2);
  ASSERT_TRUE(gm2->RefScript.alive()) << "the pools are registered 0.2 s after the start";
  for (obstacles::ObstaclePool* pool :
       {static_cast<obstacles::ObstaclePool*>(gm2->RefScript->poolManagerScript.get()),
        static_cast<obstacles::ObstaclePool*>(gm2->RefScript->poolManager2Script.get())}) {
    ASSERT_TRUE(pool);
    EXPECT_GE(pool->TinCanSpawnPts.size(), 2u);
    EXPECT_EQ(pool->TinCanPoolList.size(), static_cast<std::size_t>(pool->TinCanCount)) << "nothing placed yet";
    EXPECT_GE(pool->TinCanCount, 4);
  }
  EXPECT_TRUE(p.engine->findObjectOfType<obstacles::TinCanManager>());
  EXPECT_TRUE(p.engine->findObjectOfType<obstacles::bucketBallManager>());
}

TEST_F(LevelDataTest, FallingOffTheCourseIsCaughtAndPutBackAtTheStart) {
  test::TestWorld& w = makeWorld({test::kGameSystems, KA_ASSETS_DIR});
  auto& p = w.addPeer("solo");
  p.engine->makeCurrent();
  ASSERT_TRUE(p.engine->loadSceneNow(4));
  w.advance(0.5);
  p.engine->makeCurrent();
  auto av = p.engine->findWithTag("Player");
  ASSERT_TRUE(av);
  av->setPosition({20, 1, 40});  // beside the course, inside the volume: falls
  auto* rs = p.engine->findObjectOfType<RespawnNew>();
  const Vec3 point = rs->RespawnPoint->position();
  bool back = false;
  for (int i = 0; i < 600 && !back; ++i) {
    w.frame();
    p.engine->makeCurrent();
    back = math::distance(av->position(), point) < 1.5f;
  }
  EXPECT_TRUE(back);
}

}  // namespace
}  // namespace ka::player
