// Contact and trigger reports after each step, queries with layer masks, and the sphere sensor.
#include <gtest/gtest.h>

#include <vector>

#include "platform/physics/PhysicsFixture.h"
#include "platform/physics/SphereSensor.h"

namespace ka::physics::test {
namespace {

using Reports = PhysicsFixture;

// Follows one capsule through a static trigger box: a step apart, an enter on the first step
// inside, a stay on the steps after it, then leaving in two different ways.
TEST_F(Reports, CharacterEntersStaysEveryStepAndLeavesATrigger) {
  ColliderHandle zone = box({10, 1, 0}, {4, 2, 4}, 50, Quat{1, 0, 0, 0}, true);
  CharacterHandle ch = capsule({0, 0, 0});
  ColliderHandle cap = world.characterCollider(ch);

  // The zone covers x 8 to 12 and the capsule of radius 0.5 stands at x 0, so this step must leave
  // the pair unreported.
  world.step();
  EXPECT_EQ(countEvents(EventType::TriggerEnter, zone, cap), 0);

  // The teleport itself reports nothing to the test; the overlap shows up in the events of the
  // step that follows.
  world.setCharacterPosition(ch, {10, 0, 0});
  world.step();
  ASSERT_EQ(countEvents(EventType::TriggerEnter, zone, cap), 1);
  // front() also demands that the enter report heads the list, so another pair reported ahead of
  // it would fail the checks below.
  const ContactEvent& e = world.events().front();
  EXPECT_EQ(e.colliderA, zone);  // the trigger comes first
  EXPECT_EQ(e.userDataA, 50u);
  EXPECT_EQ(e.userDataB, 100u);
  EXPECT_EQ(e.characterB, ch);
  for (int i = 0; i < 3; ++i) {
    world.step();
    EXPECT_EQ(countEvents(EventType::TriggerStay, zone, cap), 1);
  }

  // The capsule is blocked by nothing inside a trigger.
  Vec3 before = world.characterPosition(ch);
  // From x 10 to 10.5 the capsule stays inside the zone, so the full 0.5 must be covered; a solid
  // box would have cut the move short.
  world.move(ch, {0.5f, 0, 0});
  EXPECT_NEAR(world.characterPosition(ch).x - before.x, 0.5f, 1e-4f);

  // Both ways out must be undone by back, because the next case starts from a capsule that is
  // inside the zone.
  struct Case {
    const char* what;
    std::function<void()> leave, back;
  };
  std::vector<Case> cases{
      {"teleport",
       [&] {
         world.setCharacterPosition(ch, {0, 0, 0});
       },
       [&] {
         world.setCharacterPosition(ch, {10, 0, 0});
       }},
      {"disable", [&] { world.setCharacterEnabled(ch, false); }, [&] { world.setCharacterEnabled(ch, true); }},
  };
  for (const Case& c : cases) {
    c.leave();
    world.step();
    EXPECT_EQ(countEvents(EventType::TriggerExit, zone, cap), 1) << c.what;
    world.step();
    // The whole list must be empty, not just free of exits: an exit is reported for one step and
    // is not repeated.
    EXPECT_TRUE(world.events().empty()) << c.what;
    c.back();
    world.step();
    EXPECT_EQ(countEvents(EventType::TriggerEnter, zone, cap), 1) << c.what;
  }
}

// With gravity off the ball hovers at the centre of the zone, so the reports change through
// activation and destruction alone, not through movement.
TEST_F(Reports, RemovingABodyColliderInsideATriggerReportsExitThenEnterOnReturn) {
  ColliderHandle zone = box({0, 5, 0}, {4, 4, 4}, 50, Quat{1, 0, 0, 0}, true);
  BodyHandle ball = sphereBody({0, 5, 0}, 0.5f, 1, false, 7);
  world.step();
  world.step();
  // The first step gave the enter, so the second must hold a single stay. It also supplies the
  // ball's collider handle, since sphereBody returns just the body.
  ASSERT_EQ(world.events().size(), 1u);
  ColliderHandle ballCollider = world.events()[0].colliderB;
  EXPECT_EQ(world.events()[0].type, EventType::TriggerStay);
  EXPECT_EQ(world.events()[0].bodyB, ball);

  world.setBodyActive(ball, false);
  world.step();
  EXPECT_EQ(countEvents(EventType::TriggerExit, zone, ballCollider), 1);
  EXPECT_EQ(world.events()[0].userDataB, 7u);
  world.setBodyActive(ball, true);
  world.step();
  EXPECT_EQ(countEvents(EventType::TriggerEnter, zone, ballCollider), 1);

  // Gone for good: the exit still carries the owner's user data.
  world.destroyCollider(ballCollider);
  // The handle is still used for matching after the collider is destroyed, so the exit must carry
  // the old handle as well as the old user data 7.
  world.step();
  ASSERT_EQ(countEvents(EventType::TriggerExit, zone, ballCollider), 1);
  EXPECT_EQ(world.events()[0].userDataB, 7u);
  world.step();
  EXPECT_TRUE(world.events().empty());
}

TEST_F(Reports, CapsuleBodyPartlyInATriggerBoxStaysInsideUntilItLeaves) {
  // A 2-tall capsule body of radius 0.5 standing on end, against a trigger slab 1 tall whose top is at
  // y = 1: the capsule's core may run through the slab's core, only its cap may dip in, or it may be
  // clear; each pose gives the same reports step after step, and a move out reports the exit.
  ColliderHandle zone = box({0, 0.5f, 0}, {6, 1, 6}, 50, Quat{1, 0, 0, 0}, true);
  struct Case {
    const char* what;
    Vec3 centre;
    bool inside;
  };
  // The core is a segment reaching 0.5 either side of the centre (half of 2, less the radius). At
  // y 1.2 it runs from 0.7 to 1.7 and crosses the slab top at 1; at 1.9 it starts at 1.4 but the
  // cap reaches down to 0.9; at 2.2 the lowest point is 1.2, clear by 0.2.
  const Case cases[] = {
      {"core through the slab", {0, 1.2f, 0}, true},
      {"tilted core through a side", {3.1f, 0.5f, 0}, true},
      {"only the lower cap dips in", {0, 1.9f, 0}, true},
      {"clear above", {0, 2.2f, 0}, false},
  };
  for (const Case& c : cases) {
    BodyDesc b;
    b.position = c.centre;
    b.useGravity = false;
    // Picks out the tilted case by its x of 3.1. A quarter turn about z lays the core along x from
    // 2.6 to 3.6, across the slab's side at x 3.
    if (c.centre.x > 3) b.rotation = glm::angleAxis(math::kPi / 2, Vec3{0, 0, 1});
    BodyHandle h = world.createBody(b);
    ColliderDesc d;
    d.shape = ShapeType::Capsule;
    d.radius = 0.5f;
    d.height = 2;
    d.body = h;
    ColliderHandle cap = world.createCollider(d);
    int enters = 0, stays = 0, exits = 0;
    // Five steps without movement must give one enter and four stays; a pair that flickered would
    // add exits and further enters.
    for (int i = 0; i < 5; ++i) {
      world.step();
      for (const ContactEvent& e : world.events()) {
        if (e.colliderA != zone || e.colliderB != cap) continue;
        enters += e.type == EventType::TriggerEnter;
        stays += e.type == EventType::TriggerStay;
        exits += e.type == EventType::TriggerExit;
      }
    }
    EXPECT_EQ(enters, c.inside ? 1 : 0) << c.what;
    EXPECT_EQ(stays, c.inside ? 4 : 0) << c.what;
    EXPECT_EQ(exits, 0) << c.what;
    // The slab ends at x 3, so x 20 is well outside and a pair that was inside owes one exit.
    world.setBodyPose(h, {20, 5, 0}, Quat{1, 0, 0, 0});
    world.step();
    EXPECT_EQ(countEvents(EventType::TriggerExit, zone, cap), c.inside ? 1 : 0) << c.what;
    // The extra step after the removal lets the world take it in before the next case creates its
    // own body.
    world.destroyCollider(cap);
    world.destroyBody(h);
    world.step();
  }
}

// The crate's underside starts 0.1 above the floor, so it falls a little, lands, and later goes to
// sleep while its contact must go on being reported.
TEST_F(Reports, RestingBodyReportsContactStayOnEveryStepAlsoAsleep) {
  BodyHandle crate = boxBody({0, 0.6f, 0}, {1, 1, 1}, 1, false, 9);
  bool begun = false, slept = false;
  int stays = 0;
  for (int i = 0; i < 400; ++i) {
    world.step();
    int begin = 0, stay = 0, end = 0;
    for (const ContactEvent& e : world.events()) {
      EXPECT_EQ(e.colliderA, floor);  // the lower id comes first
      if (e.type == EventType::ContactBegin) ++begin;
      if (e.type == EventType::ContactStay) ++stay;
      if (e.type == EventType::ContactEnd) ++end;
    }
    EXPECT_EQ(end, 0) << "step " << i;
    // Tested before begun is set further down, so the landing step counts as a begin and the
    // demand for exactly one stay starts with the step after it.
    if (begun) {
      EXPECT_EQ(stay, 1) << "step " << i;
      EXPECT_EQ(begin, 0);
      stays += stay;
    }
    if (begin == 1) {
      begun = true;
      const ContactEvent& e = world.events()[0];
      EXPECT_GT(e.pointCount, 0);
      EXPECT_NEAR(e.normal.y, -1.0f, 1e-3f);  // from the crate (B) towards the floor (A)
      EXPECT_LT(e.relativeVelocity.y, 0.0f);  // floor minus a falling crate
    }
    // Latched over the run: together with the per-step stay check it shows that sleeping steps
    // report the contact too.
    slept = slept || world.isSleeping(crate);
  }
  EXPECT_TRUE(begun);
  EXPECT_TRUE(slept);
  EXPECT_GT(stays, 300);

  world.setBodyPose(crate, {0, 5, 0}, Quat{1, 0, 0, 0});
  world.step();
  // boxBody returns no collider handle, so it is read from the event. With no events an empty
  // handle is used instead of indexing an empty list, and the count then fails the check.
  EXPECT_EQ(countEvents(EventType::ContactEnd, floor,
                        world.events().empty() ? ColliderHandle{} : world.events()[0].colliderB),
            1);
}

TEST_F(Reports, EventsComeInTheSameOrderEveryRun) {
  // Builds a fresh world on each call, so both runs create the same objects in the same sequence
  // and the recorded ids can be compared directly.
  auto run = [] {
    PhysicsWorld w;
    ColliderDesc f;
    f.size = {20, 1, 20};
    f.position = {0, -0.5f, 0};
    w.createCollider(f);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
    for (int i = 0; i < 6; ++i) {
      BodyDesc b;
      // Start heights grow by 0.1 with i, so bodies created later have further to fall.
      b.position = {static_cast<float>(i) * 1.5f - 4, 0.5f + 0.1f * static_cast<float>(i), 0};
      BodyHandle h = w.createBody(b);
      ColliderDesc c;
      c.body = h;
      w.createCollider(c);
    }
    for (int s = 0; s < 30; ++s) {
      w.step();
      for (const ContactEvent& e : w.events()) order.emplace_back(e.colliderA.id, e.colliderB.id);
    }
    return order;
  };
  auto a = run();
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, run());
  EXPECT_TRUE(std::is_sorted(a.begin(), a.begin() + 6));
}

// Seen from y 10 downwards, the ray meets the trigger (top at 7), then the layer 5 box (top at
// 3.5), then the floor at 0; masks and the trigger flag decide which one counts.
TEST_F(Reports, RayAndOverlapHonourLayerMasksAndTriggers) {
  ColliderDesc d;
  d.size = {1, 1, 1};
  d.position = {0, 3, 0};
  d.layer = 5;
  d.userData = 20;
  ColliderHandle onFive = world.createCollider(d);
  ColliderHandle zone = box({0, 6, 0}, {2, 2, 2}, 30, Quat{1, 0, 0, 0}, true);

  auto down = [&](std::uint32_t mask, bool triggers) {
    // The direction has length 2 on purpose: the distance below must still be 10 - 3.5 = 6.5 world
    // units, not a multiple of the direction.
    return world.raycast({0, 10, 0}, {0, -2, 0}, 20, mask, triggers);
  };
  EXPECT_EQ(down(kAllLayers, false)->collider, onFive);
  EXPECT_EQ(down(kAllLayers, true)->collider, zone);
  EXPECT_EQ(down(~(1u << 5), false)->collider, floor);
  EXPECT_FALSE(down(1u << 7, true));
  EXPECT_NEAR(down(kAllLayers, false)->distance, 6.5f, 1e-4f);

  // Radius 4 around y 3 spans y -1 to 7, which reaches the floor, the box and the trigger.
  std::vector<OverlapHit> hits = world.overlapSphere({0, 3, 0}, 4.0f, kAllLayers, true);
  ASSERT_EQ(hits.size(), 3u);  // in creation order
  EXPECT_EQ(hits[0].collider, floor);
  EXPECT_EQ(hits[1].collider, onFive);
  EXPECT_EQ(hits[2].collider, zone);
  EXPECT_EQ(world.overlapSphere({0, 3, 0}, 4.0f, 1u << 5).size(), 1u);
  EXPECT_EQ(world.overlapSphere({0, 3, 0}, 4.0f, kAllLayers, false).size(), 2u);
}

TEST_F(Reports, LayerMatrixLetsACharacterWalkThroughALayer) {
  ColliderDesc d;
  d.size = {1, 4, 10};
  d.position = {1.5f, 2, 0};
  d.layer = 3;
  world.createCollider(d);
  // Must come before the moves, since it is what opens the wall standing between x 1 and 2.
  world.setLayerCollision(0, 3, false);
  CharacterHandle ch = capsule({0, 0, 0});
  settle(ch);
  for (int i = 0; i < 30; ++i) walkFrame(ch, {0.1f, 0, 0});
  // 30 frames of 0.1 add up to 3. Past 2.5 the capsule of radius 0.5 has cleared the far face; a
  // solid wall would have held it near 0.5.
  EXPECT_GT(world.characterPosition(ch).x, 2.5f);
}

TEST_F(Reports, SphereSensorKeepsDetectionOrder) {
  ColliderHandle c = box({50, 0.5f, 0}, {1, 1, 1}, 3);  // lowest id, starts outside
  box({1, 0.5f, 0}, {1, 1, 1}, 1);
  ColliderHandle a2 = box({-1, 0.5f, 0}, {1, 1, 1}, 2);
  // The floor would otherwise lie within the sensor's radius and appear in the lists.
  world.setColliderEnabled(floor, false);
  SphereSensor sensor(world);
  using V = std::vector<std::uint64_t>;
  EXPECT_EQ(sensor.refresh({0, 0.5f, 0}, 3), (V{1, 2}));
  world.setColliderPose(c, {0, 0.5f, 2}, Quat{1, 0, 0, 0});
  // Sorted by id this would be 3, 1, 2; the newcomer goes to the end because it was detected last.
  EXPECT_EQ(sensor.refresh({0, 0.5f, 0}, 3), (V{1, 2, 3}));
  world.setColliderEnabled(a2, false);
  EXPECT_EQ(sensor.refresh({0, 0.5f, 0}, 3), (V{1, 3}));
  world.setColliderEnabled(a2, true);
  // Dropping out loses the old place: object 2 returns behind 3, which stayed detected meanwhile.
  EXPECT_EQ(sensor.refresh({0, 0.5f, 0}, 3), (V{1, 3, 2}));
}

}  // namespace
}  // namespace ka::physics::test
