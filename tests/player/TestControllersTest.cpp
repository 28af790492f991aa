// The rigid-body controllers on their floor: a landing on tile row 3, the diagonal run, and the
// two velocity controllers with and without input.
#include <gtest/gtest.h>

#include "DesktopTestScenes.h"
#include "player/TestControllers.h"
#include "support/GameFixture.h"

namespace ka::player {
namespace {

class TestControllersTest : public test::GameFixture {
protected:
  void SetUp() override {
    test::writeDesktopScenes(assets);
    open(test::kRowsScene);
  }
  GameObject& named(const char* name) { return *engine->find(name); }
};

TEST_F(TestControllersTest, LandingOnRowThreeLogsOnceAndRaisesTheTimerOnce) {
  auto* hopper = named("Hopper").getComponent<PlayMov>();
  int raised = 0;
  hopper->TimerEvent.addListener([&](const Value&) { ++raised; });
  advance(2.0);
  EXPECT_EQ(logs().count("HHHHHH"), 1);
  EXPECT_EQ(raised, 1);
  EXPECT_TRUE(PlayMov::isTouchingRow_3.get());
  EXPECT_FALSE(PlayMov::isTouchingRow_2.get());
}

TEST_F(TestControllersTest, PlayMovRunsAtItsSpeedOnADiagonalAndJumpsOnSpace) {
  GameObject& walker = named("Walker");
  advance(0.5);
  const Vec3 start = walker.position();
  peer().keys().setAxis("Horizontal", 1);
  peer().keys().setAxis("Vertical", 1);
  advance(1.0);
  Vec3 moved = walker.position() - start;
  EXPECT_NEAR(moved.y, 0, 0.05f);
  moved.y = 0;
  EXPECT_NEAR(math::length(moved), 4, 0.15f) << "movSpeed, not 1.41 times it";
  // Its own frame, turned 30 degrees: right + forward is heading 75.
  EXPECT_NEAR(math::heading(math::lookRotation(math::normalized(moved))), 75, 1);

  peer().keys().setAxis("Horizontal", 0);
  peer().keys().setAxis("Vertical", 0);
  peer().keys().holdKey(32);
  advance(0.2);
  EXPECT_GT(walker.position().y, start.y + 0.3f);
}

TEST_F(TestControllersTest, RigidBodyRunnerTurnsAlongTheCameraAndLeavesPhysicsAloneWithoutInput) {
  GameObject& runner = named("Runner");
  advance(0.5);
  EXPECT_GT(logs().count("(0, 0, 0)"), 0) << "the flattened input is logged even when it is zero";
  runner.getComponent<Rigidbody>()->setVelocity(Vec3{0, 3, 0});
  step();
  EXPECT_NEAR(runner.getComponent<Rigidbody>()->velocity().y, 3 - 9.81f * 0.02f, 0.02f) << "no input: physics keeps it";

  // The camera sits behind, at -z, looking along +z: "Horizontal" runs towards +x.
  named("RunnerCam").setRotation(math::euler(0, 0, 0));
  peer().keys().setAxis("Horizontal", 1);
  advance(2.0);
  EXPECT_NEAR(runner.eulerAngles().y, 90, 1);
  const Vec3 v = runner.getComponent<Rigidbody>()->velocity();
  EXPECT_NEAR(v.x, 5, 0.1f);
  EXPECT_NEAR(v.z, 0, 0.1f);
}

TEST_F(TestControllersTest, PlayerTestScalesInputByTheCameraOffset) {
  GameObject& tester = named("Tester");
  advance(0.5);
  // The camera is straight behind along z: sideways input has no x offset to scale.
  peer().keys().setAxis("Horizontal", 1);
  advance(0.5);
  EXPECT_NEAR(tester.getComponent<Rigidbody>()->velocity().x, 0, 1e-4);
  EXPECT_NEAR(tester.getComponent<PlayerTest>()->moveVector.x, 0, 1e-4);
  peer().keys().setAxis("Horizontal", 0);
  peer().keys().setAxis("Vertical", 1);
  frame();
  // Input 1 × the z offset from the camera (6 at the start) × movespeed 2.
  auto* pt = tester.getComponent<PlayerTest>();
  EXPECT_NEAR(pt->moveVector.z, tester.position().z - named("TesterCam").position().z, 1e-4);
  advance(0.1);
  EXPECT_GT(tester.getComponent<Rigidbody>()->velocity().z, 12 * 0.9f);
}

}  // namespace
}  // namespace ka::player
