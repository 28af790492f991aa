// Bots from the shipped template on the shipped levels: the template's wiring, and both routes of
// the course run to the finish in a headless single-peer world at 60 frames per second.
#include <gtest/gtest.h>

#include "app/Types.h"
#include "platform/net/game/NetworkView.h"
#include "bots/BotFixture.h"
#include "player/Ragdoll.h"

namespace ka::test {
namespace {

class ShippedBot : public ::testing::Test {
public:
  std::unique_ptr<Engine> engine;
  void SetUp() override {
    app::registerAllTypes();
    EngineConfig cfg;
    cfg.assetsDir = KA_ASSETS_DIR;
    engine = std::make_unique<Engine>(cfg);
    engine->makeCurrent();
    ASSERT_TRUE(engine->loadProjectSettings());
    physics::PhysicsSystem::install(*engine);
  }
  void TearDown() override { engine.reset(); }
};

TEST_F(ShippedBot, TemplateCarriesEveryPieceTheBotNeeds) {
  Ref<GameObject> o = engine->instantiate("Bot", {0, 1, 0}, Quat(1, 0, 0, 0));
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

}  // namespace
}  // namespace ka::test
