// Bots from the shipped template on the shipped levels: the template's wiring, and both routes of
// the course run to the finish in a headless single-peer world at 60 frames per second.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "app/Types.h"
#include "bots/BotMovement.h"
#include "match/GameManager.h"
#include "platform/anim/Animator.h"
#include "platform/core/GameObject.h"
#include "platform/net/game/NetworkView.h"
#include "player/NameTag.h"
#include "player/Ragdoll.h"
#include "support/GameFixture.h"
#include "registry/Registry.h"

namespace ka::test {
namespace {

class ShippedBot : public GameFixture {
public:
  void SetUp() override {
    app::registerAllTypes();
    open(-1, {kPhysics, KA_ASSETS_DIR});
  }
};

TEST_F(ShippedBot, TemplateCarriesEveryPieceTheBotNeeds) {
  Ref<GameObject> o = spawn("Bot", {0, 1, 0});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->tag(), "Bot");
  auto* b = o->getComponent<bots::BOT_Movement>();
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->Tag && b->Tag->nameTag);
  EXPECT_TRUE(b->anim);
  EXPECT_TRUE(b->rgdoll);
  ASSERT_TRUE(b->Rsensor);
  EXPECT_EQ(b->Rsensor->layers, std::vector<std::string>{"Sensor"});
  EXPECT_LT(b->gravity, 0);
  auto* body = o->getComponent<Rigidbody>();
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(body->freezeRotationX && body->freezeRotationY && body->freezeRotationZ);
  EXPECT_FALSE(body->isKinematic);
  EXPECT_NE(o->getComponent<CapsuleCollider>(), nullptr);
  auto* view = o->getComponent<net::NetworkView>();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->syncTransform);
  EXPECT_TRUE(view->syncAnimator);
  EXPECT_NE(o->getComponentByName("Dummy3"), nullptr);
}

struct Race {
  int level;
  int inTime;  ///< bots of eleven that must finish within the round
};

class Course : public GameFixture, public ::testing::WithParamInterface<Race> {};

/// Eleven bots from the template at spawn points 1..11 of the level, left alone until the finish.
TEST_P(Course, ElevenBotsRunBothRoutesToTheFinish) {
  app::registerAllTypes();
  open(GetParam().level, {kGameSystems, KA_ASSETS_DIR});
  Engine& e = *engine;
  Ref<match::GameManager> gm = match::GameManager::instance.get();
  ASSERT_TRUE(gm);
  if (!e.find("Course")) GTEST_SKIP() << "level " << GetParam().level << " has no course to run yet";
  std::vector<bots::BOT_Movement*> all;
  for (int i = 1; i <= 11; ++i) {
    Ref<GameObject> o = spawn("Bot", gm->Spawnpoints[static_cast<std::size_t>(i)]->position());
    ASSERT_TRUE(o);
    o->setName(gm->botNames[static_cast<std::size_t>(i - 1)]);
    all.push_back(o->getComponent<bots::BOT_Movement>());
  }
  std::vector<double> finished(all.size(), -1);
  const double start = world().now() + gm->timer;  // the route points appear at the start signal
  // Where each route ends, taken now: a bot's marker chase may move route points later on.
  const Vec3 ends[2] = {gm->finPoints.back()->position(), gm->finPoints1.back()->position()};
  auto done = [&] {
    bool every = true;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Vec3 at = all[i]->gameObject().position();
      const Vec3 end = ends[all[i]->FinPoints.empty() || all[i]->FinPoints.front().get() != gm->finPoints.front().get()];
      const bool there = all[i]->fincount == static_cast<std::int32_t>(all[i]->FinPoints.size()) &&
                         std::hypot(at.x - end.x, at.z - end.z) < 3;
      if (there && finished[i] < 0) finished[i] = world().now() - start;
      every = every && finished[i] >= 0;
    }
    return every;
  };
  advanceUntil(done, gm->timer + 200);
  int onFirst = 0, onSecond = 0, inTime = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const bool first = all[i]->FinPoints.front().get() == gm->finPoints.front().get();
    (first ? onFirst : onSecond) += finished[i] >= 0;
    // A 90 s round timer runs from the first finisher; a course takes a player at speed 7 about a minute.
    inTime += finished[i] >= 0 && finished[i] <= 150;
    const Vec3 at = all[i]->gameObject().position();
    std::printf("%s route %d speed %.2f finished %.1f s at %.1f,%.1f,%.1f point %d\n", all[i]->gameObject().name().c_str(),
                first ? 0 : 1, all[i]->TempSpeed1, finished[i], at.x, at.y, at.z, all[i]->fincount);
  }
  EXPECT_GE(inTime, GetParam().inTime);
  EXPECT_GE(onFirst, 1);
  EXPECT_GE(onSecond, 1);
  // At the end they stand: nothing left to run to.
  advance(1);
  for (auto* b : all) {
    if (b->fincount == static_cast<std::int32_t>(b->FinPoints.size())) {
      EXPECT_EQ(b->anim->getFloat(registry::anim::Speed.name), 0);
    }
  }
}

std::string raceName(const ::testing::TestParamInfo<Race>& p) { return "Level" + std::to_string(p.param.level); }

INSTANTIATE_TEST_SUITE_P(Levels, Course, ::testing::Values(Race{4, 9}, Race{5, 9}, Race{6, 6}, Race{7, 9}),
                         raceName);

}  // namespace
}  // namespace ka::test
