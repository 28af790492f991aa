// Rigid bodies: force modes, explosion impulse, continuous collision, kinematic moves, determinism.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/physics/PhysicsFixture.h"

namespace ka::physics::test {
namespace {

using Bodies = PhysicsFixture;

struct ForceCase {
  const char* name;
  ForceMode mode;
  float mass;
  float expectedDv;  // for a push of 4 along z
  bool immediate;    // the velocity changes before the step
};

class ForceModes : public PhysicsFixture, public ::testing::WithParamInterface<ForceCase> {};

TEST_P(ForceModes, ChangeVelocityAsTheirModeSays) {
  const ForceCase& c = GetParam();
  BodyHandle b = sphereBody({0, 10, 0}, 0.5f, c.mass, false);
  world.addForce(b, {0, 0, 4}, c.mode);
  if (c.immediate) {
    EXPECT_NEAR(world.velocity(b).z, c.expectedDv, 1e-5f);
  }
  world.step();
  EXPECT_NEAR(world.velocity(b).z, c.expectedDv, 1e-5f);
  world.step();  // forces last one step only
  EXPECT_NEAR(world.velocity(b).z, c.expectedDv, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(MassOneAndFour, ForceModes,
                         ::testing::Values(ForceCase{"impulseLight", ForceMode::Impulse, 1, 4, true},
                                           ForceCase{"impulseHeavy", ForceMode::Impulse, 4, 1, true},
                                           ForceCase{"velocityChangeLight", ForceMode::VelocityChange, 1, 4, true},
                                           ForceCase{"velocityChangeHeavy", ForceMode::VelocityChange, 4, 4, true},
                                           ForceCase{"forceHeavy", ForceMode::Force, 4, 4.0f / 4 * kFixedStep, false},
                                           ForceCase{"accelerationHeavy", ForceMode::Acceleration, 4, 4 * kFixedStep,
                                                     false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Bodies, KinematicBodiesIgnoreForces) {
  BodyHandle b = boxBody({0, 5, 0}, {1, 1, 1}, 1, true);
  world.addForce(b, {0, 0, 4}, ForceMode::VelocityChange);
  world.step();
  EXPECT_EQ(world.velocity(b), Vec3(0));
  EXPECT_EQ(world.bodyPosition(b), (Vec3{0, 5, 0}));
}

TEST_F(Bodies, KinematicFlagSwitchesAtRunTime) {
  BodyHandle b = sphereBody({0, 10, 0}, 0.5f, 2);
  for (int i = 0; i < 10; ++i) world.step();
  world.setKinematic(b, true);
  Vec3 held = world.bodyPosition(b);
  for (int i = 0; i < 10; ++i) world.step();
  EXPECT_EQ(world.bodyPosition(b), held);  // no gravity, no drift
  EXPECT_EQ(world.velocity(b), Vec3(0));
  world.setKinematic(b, false);
  for (int i = 0; i < 10; ++i) world.step();
  EXPECT_LT(world.bodyPosition(b).y, held.y - 0.05f);
  EXPECT_EQ(world.mass(b), 2);
}

TEST_F(Bodies, ExplosionFadesWithDistanceAndLifts) {
  // Small spheres (radius 0.1, mass 2) whose closest point lies at the given distance along +x.
  struct Case {
    float distance;
    float upwards;
    float expectedSpeed;
  };
  const float strength = 10, radius = 4, mass = 2;
  for (Case c : {Case{0.01f, 0, (1 - 0.01f / radius) * strength / mass}, Case{2, 0, 0.5f * strength / mass},
                 Case{4.5f, 0, 0}, Case{2, 1, 0.5f * strength / mass}}) {
    BodyHandle b = sphereBody({100 + c.distance + 0.1f, 50, 0}, 0.1f, mass, false);
    world.addExplosionImpulse(b, strength, {100, 50, 0}, radius, c.upwards);
    Vec3 v = world.velocity(b);
    EXPECT_NEAR(glm::length(v), c.expectedSpeed, 1e-3f) << c.distance << " " << c.upwards;
    if (c.expectedSpeed > 0) {
      EXPECT_GT(v.x, 0);
      if (c.upwards > 0) {
        EXPECT_NEAR(v.y / v.x, 0.5f, 1e-3f);  // from (100, 49, 0) to (102, 50, 0)
      } else {
        EXPECT_NEAR(v.y, 0, 1e-5f);
      }
    }
  }
}

TEST_F(Bodies, FastBallDoesNotPassThroughAThinWall) {
  box({5, 2, 0}, {0.1f, 4, 4}, 2);
  BodyHandle ball = sphereBody({0, 2, 0}, 0.25f, 0.5f, false);
  world.setVelocity(ball, {30, 0, 0});
  for (int i = 0; i < 50; ++i) world.step();
  EXPECT_LT(world.bodyPosition(ball).x, 5.0f);
}

TEST_F(Bodies, KinematicMovePushesADynamicBox) {
  BodyHandle pusher = boxBody({-2, 0.5f, 0}, {1, 1, 1}, 1, true);
  BodyHandle crate = boxBody({0, 0.5f, 0}, {1, 1, 1}, 1);
  for (int i = 0; i < 100; ++i) world.step();  // let the crate settle
  for (int i = 1; i <= 50; ++i) {
    world.moveKinematic(pusher, {-2 + 0.04f * static_cast<float>(i), 0.5f, 0});
    world.step();
  }
  EXPECT_NEAR(world.bodyPosition(pusher).x, 0.0f, 1e-4f);
  EXPECT_GT(world.bodyPosition(crate).x, 0.8f);
}

TEST_F(Bodies, FrozenRotationKeepsARunnerUpright) {
  BodyHandle runner = boxBody({0, 3, 0}, {0.5f, 2, 0.5f}, 1);
  world.setFreezeRotation(runner, true, true, true);
  world.setAngularVelocity(runner, {3, 0, 2});
  world.addExplosionImpulse(runner, 20, {0.5f, 2.5f, 0}, 3);
  for (int i = 0; i < 100; ++i) world.step();
  Quat q = world.bodyRotation(runner);
  EXPECT_NEAR(std::fabs(q.w), 1.0f, 1e-4f);
}

TEST_F(Bodies, InactiveBodyLeavesAndComesBackWithItsSettings) {
  BodyHandle b = sphereBody({0, 10, 0}, 0.5f, 3, false);
  world.setVelocity(b, {1, 0, 0});
  world.setBodyActive(b, false);
  EXPECT_FALSE(world.raycast({0, 20, 0}, {0, -1, 0}, 15));
  world.step();
  EXPECT_EQ(world.bodyPosition(b), (Vec3{0, 10, 0}));
  world.setBodyActive(b, true);
  world.step();
  EXPECT_NEAR(world.bodyPosition(b).x, 0.02f, 1e-5f);
  EXPECT_EQ(world.mass(b), 3);
  auto hit = world.raycast({0, 20, 0}, {0, -1, 0}, 15);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->body, b);
}

// A small scene of falling crates and balls and a walking capsule; returns a hash of every
// transform after `steps` steps.
std::uint64_t runScene(int steps) {
  struct Scene : PhysicsFixture {
    void TestBody() override {}
  } s;
  s.SetUp();
  std::vector<BodyHandle> bodies;
  for (int i = 0; i < 24; ++i) {
    Vec3 p{static_cast<float>(i % 4) * 0.7f, 1.0f + static_cast<float>(i) * 0.6f, static_cast<float>(i % 3) * 0.3f};
    bodies.push_back(i % 2 ? s.sphereBody(p, 0.3f, 1) : s.boxBody(p, {0.5f, 0.5f, 0.5f}, 2));
  }
  CharacterHandle ch = s.capsule({-3, 0, 0});
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    h = (h ^ bits) * 1099511628211ull;
  };
  for (int i = 0; i < steps; ++i) {
    s.walkFrame(ch, {0.1f, 0, 0.02f});
    s.world.step();
  }
  for (BodyHandle b : bodies) {
    Vec3 p = s.world.bodyPosition(b);
    Quat q = s.world.bodyRotation(b);
    for (float f : {p.x, p.y, p.z, q.w, q.x, q.y, q.z}) mix(f);
  }
  Vec3 c = s.world.characterPosition(ch);
  for (float f : {c.x, c.y, c.z}) mix(f);
  return h;
}

TEST(PhysicsDeterminism, TwoRunsGiveBitIdenticalTransforms) {
  std::uint64_t a = runScene(300);
  std::uint64_t b = runScene(300);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, runScene(299));  // the hash does see the simulation move
}

}  // namespace
}  // namespace ka::physics::test
