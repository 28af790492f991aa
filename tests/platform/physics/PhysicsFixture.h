// A world with a floor and helpers to build boxes, ramps, bodies and capsules for the tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/physics/PhysicsWorld.h"

namespace ka::physics::test {

constexpr std::uint64_t kFloorId = 1;

class PhysicsFixture : public ::testing::Test {
public:
  PhysicsWorld world;
  ColliderHandle floor;

  void SetUp() override { floor = box({0, -0.5f, 0}, {60, 1, 60}, kFloorId); }

  ColliderHandle box(const Vec3& pos, const Vec3& size, std::uint64_t user = 0, const Quat& rot = Quat{1, 0, 0, 0},
                     bool trigger = false) {
    ColliderDesc d;
    d.shape = ShapeType::Box;
    d.size = size;
    d.position = pos;
    d.rotation = rot;
    d.userData = user;
    d.trigger = trigger;
    return world.createCollider(d);
  }

  /// A ramp rising along +x at `deg` degrees whose top surface starts at floor level at x = x0.
  ColliderHandle ramp(float deg, float x0, std::uint64_t user = 0) {
    float a = deg * math::kDeg2Rad;
    Vec3 along{std::cos(a), std::sin(a), 0}, up{-std::sin(a), std::cos(a), 0};
    Vec3 center = Vec3{x0, 0, 0} + along * 10.0f - up * 0.5f;
    return box(center, {20, 1, 6}, user, glm::angleAxis(a, Vec3{0, 0, 1}));
  }

  BodyHandle sphereBody(const Vec3& pos, float radius, float mass, bool gravity = true, std::uint64_t user = 0) {
    BodyDesc b;
    b.mass = mass;
    b.position = pos;
    b.useGravity = gravity;
    b.userData = user;
    BodyHandle h = world.createBody(b);
    ColliderDesc c;
    c.shape = ShapeType::Sphere;
    c.radius = radius;
    c.body = h;
    c.userData = user;
    world.createCollider(c);
    return h;
  }

  BodyHandle boxBody(const Vec3& pos, const Vec3& size, float mass, bool kinematic = false, std::uint64_t user = 0) {
    BodyDesc b;
    b.mass = mass;
    b.position = pos;
    b.kinematic = kinematic;
    b.userData = user;
    BodyHandle h = world.createBody(b);
    ColliderDesc c;
    c.size = size;
    c.body = h;
    c.userData = user;
    world.createCollider(c);
    return h;
  }

  /// A 2-tall capsule of radius 0.5 whose position is its feet.
  CharacterHandle capsule(const Vec3& feet, std::uint64_t user = 100) {
    CharacterDesc d;
    d.height = 2;
    d.radius = 0.5f;
    d.center = {0, 1, 0};
    d.skinWidth = 0.02f;
    d.stepOffset = 0.3f;
    d.slopeLimit = 45;
    d.position = feet;
    d.userData = user;
    return world.createCharacter(d);
  }

  /// One game frame of a walking capsule: a run move, then a gravity move.
  void walkFrame(CharacterHandle ch, const Vec3& runDelta) {
    world.move(ch, runDelta);
    world.move(ch, {0, -8 * 0.02f, 0});
  }

  void settle(CharacterHandle ch) {
    for (int i = 0; i < 30; ++i) world.move(ch, {0, -0.16f, 0});
  }

  int countEvents(EventType type, ColliderHandle a, ColliderHandle b) const {
    int n = 0;
    for (const ContactEvent& e : world.events())
      if (e.type == type && ((e.colliderA == a && e.colliderB == b) || (e.colliderA == b && e.colliderB == a))) ++n;
    return n;
  }
};

}  // namespace ka::physics::test
