// The shipped race levels 4 and 5 with the shipped avatar: they load, hold what a race needs, the bot
// routes stay over climbable floor, and an avatar that falls off is caught and put back.
#include <gtest/gtest.h>

#include <cmath>

#include "match/GameManager.h"
#include "match/Goal.h"
#include "FlatCourse.h"
#include "support/GameFixture.h"
#include "player/Respawn.h"

namespace ka::player {
namespace {

class LevelDataTest : public test::GameFixture {
protected:
  void SetUp() override { test::registerGameTypes(); }
};

TEST_F(LevelDataTest, RaceLevelsHoldSpawnsFinishRespawnAndClimbableBotRoutes) {
  for (int level : {4, 5}) {
    SCOPED_TRACE(level);
    test::TestWorld& w = makeWorld({test::kGameSystems, KA_ASSETS_DIR});
    auto& p = w.addPeer("solo");
    p.engine->makeCurrent();
    ASSERT_TRUE(p.engine->loadSceneNow(level));
    w.frame();
    p.engine->makeCurrent();
    EXPECT_FALSE(w.logs().contains("refused"));
    auto& gm = match::GameManager::instance.get();
    ASSERT_TRUE(gm.alive());
    EXPECT_GE(gm->Spawnpoints.size(), 12u);
    for (auto& s : gm->Spawnpoints) {
      ASSERT_TRUE(s);
      EXPECT_TRUE(s->isChildOf(*gm->Spawnpoints_Parent));
    }
    EXPECT_TRUE(p.engine->findObjectOfType<match::Goal>());
    EXPECT_TRUE(p.engine->findObjectOfType<RespawnNew>());
    EXPECT_EQ(p.engine->findAllWithTag("Player").size(), 1u) << "the level start spawned the avatar";

    // Routes: every segment over solid, climbable floor; points are small FightBot triggers.
    gm->PARENT_finishPoints->setActive(true);
    w.frame();
    p.engine->makeCurrent();
    for (auto* route : {&gm->finPoints, &gm->finPoints1}) {
      ASSERT_GE(route->size(), 8u);
      for (std::size_t i = 0; i < route->size(); ++i) {
        GameObject& pt = *(*route)[i];
        EXPECT_EQ(pt.tag(), "FightBot");
        auto* sc = pt.getComponent<SphereCollider>();
        ASSERT_TRUE(sc && sc->isTrigger);
        if (i == 0) continue;
        const Vec3 a = (*route)[i - 1]->position(), b = pt.position();
        const float len = math::distance(a, b);
        for (float t = 0; t <= len; t += 0.5f) {
          const Vec3 at = a + (b - a) * (t / len) + Vec3{0, 1.5f, 0};
          auto hit = physics::raycast(at, {0, -1, 0}, 4.0f);
          ASSERT_TRUE(hit.has_value()) << pt.name() << " segment leaves the floor at " << at.x << "," << at.z;
          EXPECT_GE(hit->normal.y, std::cos(40 * math::kDeg2Rad)) << pt.name() << " too steep";
        }
      }
      EXPECT_GT((*route).back()->position().z, 420) << "a route ends at the finish";
    }
  }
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
