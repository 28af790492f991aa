// Rigid bodies: force modes, explosion impulse, continuous collision, kinematic moves, determinism.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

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

// Capsules on boxes: a bot standing (its capsule above its feet, rotation frozen), a can lying on its
// side, and both on a tilted box, each left to settle. They come to rest on the surface, neither
// sinking in nor hovering, and stay where they landed.
TEST_F(Bodies, CapsulesComeToRestOnBoxes) {
  struct Case {
    const char* name;
    int axis;          // capsule axis
    bool frozen;       // rotation frozen (a bot)
    float tilt;        // degrees the box under it turns about z
    float restHeight;  // expected height of the capsule's centre above the surface
  };
  const float radius = 0.4f, height = 2;
  for (Case c : {Case{"standing", 1, true, 0, 1.0f}, Case{"lying", 0, false, 0, 0.4f},
                 Case{"lyingAlongZ", 2, false, 0, 0.4f}, Case{"standingOnTilt", 1, true, 10, 1.0f}}) {
    SCOPED_TRACE(c.name);
    const Vec3 at{200, 0, 0};
    const Quat tilt = glm::angleAxis(c.tilt * math::kDeg2Rad, Vec3{0, 0, 1});
    ColliderHandle ground = box(at + Vec3{0, -0.5f, 0}, {8, 1, 8}, 7, tilt);
    BodyDesc b;
    b.mass = 60;
    b.position = at + Vec3{0, 0.5f, 0};
    b.freezeRotationX = b.freezeRotationY = b.freezeRotationZ = c.frozen;
    b.continuous = false;
    BodyHandle h = world.createBody(b);
    ColliderDesc cd;
    cd.shape = ShapeType::Capsule;
    cd.radius = radius;
    cd.height = height;
    cd.axis = c.axis;
    cd.center = c.axis == 1 ? Vec3{0, 1, 0} : Vec3{0, 0, 0};
    cd.body = h;
    ColliderHandle part = world.createCollider(cd);
    for (int i = 0; i < 150; ++i) world.step();
    const Vec3 up = tilt * Vec3{0, 1, 0};
    const Vec3 centre = world.bodyPosition(h) + world.bodyRotation(h) * cd.center;
    // Height over the tilted top face, which passes through `at`.
    EXPECT_NEAR(glm::dot(centre - at, up), c.restHeight, 0.03f);
    EXPECT_LT(math::length(world.velocity(h)), 0.3f);
    EXPECT_EQ(countEvents(EventType::ContactStay, part, ground), 1);
    world.destroyBody(h);
    world.destroyCollider(ground);
    world.destroyCollider(part);
  }
}

/// A bot's body: 60 kg, every rotation frozen, a 2-tall capsule of radius 0.4 above its feet.
std::pair<BodyHandle, ColliderHandle> botBody(PhysicsWorld& world, const Vec3& feet, bool gravity) {
  BodyDesc b;
  b.mass = 60;
  b.useGravity = gravity;
  b.freezeRotationX = b.freezeRotationY = b.freezeRotationZ = true;
  b.continuous = false;
  b.position = feet;
  const BodyHandle h = world.createBody(b);
  ColliderDesc c;
  c.shape = ShapeType::Capsule;
  c.radius = 0.4f;
  c.center = {0, 1, 0};
  c.body = h;
  return {h, world.createCollider(c)};
}

// A bot's capsule (above its feet, rotation frozen) run into a post standing on the floor, by pushes
// that put it where it is blocked (its steering): the post turns it aside round the near side, never
// through. The body is made after the post and the floor, so their pairs come box first.
TEST_F(Bodies, BotCapsuleRunIntoAPostGoesRoundItNotThrough) {
  const Vec3 post{0.3f, 0.8f, 3};
  box(post, {0.7f, 1.6f, 0.7f}, 7);
  const BodyHandle bot = botBody(world, {0, 0, 0}, true).first;
  for (int i = 0; i < 80; ++i) {
    world.setBodyPose(bot, world.bodyPosition(bot) + Vec3{0, 0, 0.1f}, Quat{1, 0, 0, 0});
    world.step();
    const Vec3 p = world.bodyPosition(bot);
    ASSERT_FALSE(std::fabs(p.x - post.x) < 0.35f && std::fabs(p.z - post.z) < 0.35f) << "inside the post at step " << i;
    ASSERT_GT(p.y, -0.05f) << "pushed into the floor at step " << i;
  }
  EXPECT_GT(world.bodyPosition(bot).z, 6.0f);
  EXPECT_LT(world.bodyPosition(bot).x, -0.3f) << "round the near side";
}

// A body whose one solid sits off its origin with every rotation frozen carries that shape without a
// compound, the shape's centre standing in for the body's in Bullet. The body's pose stays its own
// through every change that puts the compound back or takes it away again, and the shape stays where
// it belongs: a ray from above meets the capsule's top, and reports that collider.
TEST_F(Bodies, ALoneOffsetShapeKeepsTheBodysFrame) {
  const auto [h, capsule] = botBody(world, {2, 3, 0}, false);
  ColliderDesc s;
  s.shape = ShapeType::Sphere;
  s.radius = 0.2f;
  s.center = {0, 0.3f, 0};
  s.body = h;
  ColliderHandle sphere;
  ColliderDesc t;
  t.size = {0.2f, 0.2f, 0.2f};
  t.center = {0, 1, 0};
  t.trigger = true;
  t.body = h;
  ColliderHandle rider = world.createCollider(t);

  const Vec3 moved{4, 3, 1};
  const Quat turned = glm::angleAxis(90 * math::kDeg2Rad, Vec3{0, 1, 0});
  struct Step {
    const char* name;
    std::function<void()> change;
    Vec3 at;
  };
  const Step steps[] = {
      {"created", [] {}, {2, 3, 0}},
      {"teleported and turned", [&] { world.setBodyPose(h, moved, turned); }, moved},
      {"kinematic", [&] { world.setKinematic(h, true); }, moved},
      {"dynamic again", [&] { world.setKinematic(h, false); }, moved},
      {"a second solid", [&] { sphere = world.createCollider(s); }, moved},
      {"the second disabled", [&] { world.setColliderEnabled(sphere, false); }, moved},
      {"free to turn", [&] { world.setFreezeRotation(h, false, false, false); }, moved},
      {"frozen again", [&] { world.setFreezeRotation(h, true, true, true); }, moved},
      {"stepped",
       [&] {
         for (int i = 0; i < 10; ++i) world.step();
       },
       moved},
      {"out and back",
       [&] {
         world.setBodyActive(h, false);
         world.setBodyActive(h, true);
       },
       moved},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    st.change();
    EXPECT_LT(math::length(world.bodyPosition(h) - st.at), 1e-4f);
    auto hit = world.raycast(st.at + Vec3{0, 10, 0}, {0, -1, 0}, 20);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->collider, capsule);
    EXPECT_NEAR(hit->point.y, st.at.y + 2, 1e-3f);
    auto inside = world.overlapSphere(st.at + Vec3{0, 1, 0}, 0.05f, kAllLayers, true);
    EXPECT_TRUE(std::any_of(inside.begin(), inside.end(), [&](const OverlapHit& o) { return o.collider == rider; }))
        << "the trigger rides at the capsule's centre";
  }
  // Destroyed, its colliders stay where the body was.
  world.destroyBody(h);
  auto hit = world.raycast(moved + Vec3{0, 10, 0}, {0, -1, 0}, 20);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider, capsule);
  EXPECT_NEAR(hit->point.y, moved.y + 2, 1e-3f);
}

// Bodies of one collision group pass through one another (a ragdoll's bones overlap at the joints)
// but still land on everything else; a group set while they already touch ends that touch.
TEST_F(Bodies, OneCollisionGroupDoesNotMeetItself) {
  auto part = [&](const Vec3& at, std::uint64_t group) {
    BodyDesc bd;
    bd.position = at;
    BodyHandle h = world.createBody(bd);
    ColliderDesc d;
    d.size = {1, 1, 1};
    d.body = h;
    d.group = group;
    return std::pair{h, world.createCollider(d)};
  };
  // Stacked: the upper box rests on the lower one unless they share a group.
  for (std::uint64_t upperGroup : {0ull, 5ull}) {
    auto [lower, lowerPart] = part({20, 0.5f, 0}, 5);
    auto [upper, upperPart] = part({20, 1.6f, 0}, upperGroup);
    for (int i = 0; i < 100; ++i) world.step();
    EXPECT_NEAR(world.bodyPosition(lower).y, 0.5f, 0.05f) << "the floor holds both";
    EXPECT_NEAR(world.bodyPosition(upper).y, upperGroup ? 0.5f : 1.5f, 0.05f) << upperGroup;
    world.destroyBody(lower);
    world.destroyBody(upper);
    world.destroyCollider(lowerPart);
    world.destroyCollider(upperPart);
  }
  auto [a, aPart] = part({25, 0.5f, 0}, 0);
  auto [b, bPart] = part({25, 1.5f, 0}, 0);
  for (int i = 0; i < 30; ++i) world.step();
  EXPECT_EQ(countEvents(EventType::ContactStay, aPart, bPart), 1);
  world.setColliderGroup(aPart, 9);
  world.setColliderGroup(bPart, 9);
  world.step();
  EXPECT_EQ(countEvents(EventType::ContactEnd, aPart, bPart), 1);
  for (int i = 0; i < 60; ++i) world.step();
  EXPECT_NEAR(world.bodyPosition(b).y, 0.5f, 0.05f) << "the upper box fell into the lower one";
}

}  // namespace
}  // namespace ka::physics::test
