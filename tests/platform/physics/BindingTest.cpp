// The component binding: capsule hit hooks, teleports, ground rays, trigger and contact reports
// (the respawn pattern included), force modes, ragdoll switching and design-data loading.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/core/GameObject.h"
#include "platform/physics/PhysicsSystem.h"
#include "support/GameFixture.h"

namespace ka::test {
namespace {

using physics::ForceMode;

/// Records "<hook>:<other object>" for every physics hook, plus the last reports themselves.
class HookLog : public Component {
public:
  // Entries stay in call order, so a test can compare a whole sequence. They hold the name as text
  // and stay readable after the other object is gone.
  std::vector<std::string> log;
  std::vector<ControllerColliderHit> hits;
  // Enter, stay and exit reports all land here, so back() is the latest report of whichever kind.
  // Clearing log leaves this list and hits untouched.
  std::vector<Collision> collisions;
  void OnCollisionEnter(const Collision& c) override { note("CollisionEnter", c); }
  void OnCollisionStay(const Collision& c) override { note("CollisionStay", c); }
  void OnCollisionExit(const Collision& c) override { note("CollisionExit", c); }
  void OnTriggerEnter(Collider& c) override { log.push_back("TriggerEnter:" + c.gameObject().name()); }
  void OnTriggerStay(Collider& c) override { log.push_back("TriggerStay:" + c.gameObject().name()); }
  void OnTriggerExit(Collider& c) override { log.push_back("TriggerExit:" + c.gameObject().name()); }
  void OnControllerColliderHit(const ControllerColliderHit& h) override {
    log.push_back("Hit:" + h.gameObject->name());
    hits.push_back(h);
  }
  // Matches whole entries: each comparison adds 0 or 1, so "Hit:wall" is not counted for an entry
  // with a longer name.
  int count(const std::string& entry) const {
    int n = 0;
    for (auto& e : log) n += e == entry;
    return n;
  }

private:
  void note(const std::string& hook, const Collision& c) {
    log.push_back(hook + ":" + c.gameObject->name());
    collisions.push_back(c);
  }
};

/// A headless engine with only the physics system.
class BindingTest : public GameFixture {
public:
  void SetUp() override {
    physics::registerTypes();
    openBlank(kPhysics);
  }
};

TEST_F(BindingTest, CapsuleHitsReachItsOwnComponentsInMoveOrder) {
  floor();
  GameObject& wall = box("wall", {1.6f, 1, 0}, {0.2f, 2, 4});
  auto& wallBody = wall.addComponent<Rigidbody>();
  // Kinematic keeps the wall in place when it is bumped, while the hit still has a body to report.
  wallBody.isKinematic = true;
  CharacterController& cc = capsule("player", {0, 0.5f, 0});
  auto& log = cc.gameObject().addComponent<HookLog>();
  GameObject& other = object("bystander", {5, 0, 5});
  auto& otherLog = other.addComponent<HookLog>();

  // From y 0.5 a move of 0.6 would end at -0.1, so the floor cuts it short near 0. The hits must
  // still carry the requested length 0.6, not the 0.5 or so that was travelled.
  cc.move({0, -0.6f, 0});  // lands
  ASSERT_TRUE(cc.isGrounded());
  ASSERT_FALSE(log.hits.empty());
  EXPECT_EQ(log.log.back(), "Hit:floor");
  EXPECT_NEAR(cc.gameObject().position().y, 0.0f, 0.05f) << "the object follows the capsule";
  for (auto& h : log.hits) {
    EXPECT_NEAR(h.moveDirection.y, -1.0f, 1e-4f);
    EXPECT_NEAR(h.moveLength, 0.6f, 1e-4f);
    EXPECT_EQ(h.rigidbody, nullptr) << "the floor has no body";
  }

  // Both lists are cleared because the landing hits point down and would fail the sideways
  // direction check below.
  log.log.clear();
  log.hits.clear();
  cc.move({2, 0, 0});  // into the wall
  ASSERT_EQ(log.count("Hit:wall"), 1) << "once per touched collider";
  // The wall's near face is at 1.6 - 0.1 = 1.5; less the capsule radius 0.5, the centre stops at
  // about 1.0.
  EXPECT_LT(cc.gameObject().position().x, 1.5f - 0.5f + 0.01f);
  for (auto& h : log.hits) {
    EXPECT_NEAR(h.moveDirection.x, 1.0f, 1e-4f);
    // The sideways move may also report the floor, so the body, collider and normal are checked
    // for the wall's hit alone, the direction for each hit.
    if (h.gameObject == &wall) {
      EXPECT_EQ(h.rigidbody, &wallBody);
      EXPECT_EQ(h.collider, wall.getComponent<BoxCollider>());
      EXPECT_LT(h.normal.x, -0.9f) << "from the wall towards the capsule";
    }
  }
  EXPECT_TRUE(otherLog.log.empty()) << "hits go to the mover's object only";
}

/// Opens the door it bumps into, as a pickup or a breakable would.
class DoorOpener : public Component {
public:
  // Deactivates the door while the move that touched it is still reporting, so the collider has to
  // leave the world from inside the hook.
  void OnControllerColliderHit(const ControllerColliderHit& h) override {
    if (h.gameObject->name() == "door") h.gameObject->setActive(false);
  }
};

TEST_F(BindingTest, AHookChangeIsSeenByTheNextMoveOfTheSameFrame) {
  floor();
  box("door", {1.6f, 1, 0}, {0.2f, 2, 4});
  CharacterController& cc = capsule("player", {0, 0, 0});
  cc.gameObject().addComponent<DoorOpener>();
  settle(cc);

  // Unblocked, this would end at x 2. The door's near face at 1.5 holds the capsule centre near
  // 1.0, and the hook then switches the door off.
  cc.move({2, 0, 0});
  float blockedAt = cc.gameObject().position().x;
  EXPECT_LT(blockedAt, 1.1f);
  cc.move({2, 0, 0});  // no step in between
  // The second move runs the full 2 units, from about 1.0 to about 3.0. A door still in the world
  // would leave the capsule near 1.0, well short of the limit of about 2.5.
  EXPECT_GT(cc.gameObject().position().x, blockedAt + 1.5f) << "the door left the world inside the hook";
}

TEST_F(BindingTest, SettingTheObjectPositionTeleportsTheCapsule) {
  floor();
  CharacterController& cc = capsule("player", {0, 0, 0});
  settle(cc);
  ASSERT_TRUE(cc.isGrounded());

  cc.gameObject().setPosition({3, 5, 0});  // put back high above the floor
  // The move has to start from the new position: 5 - 0.1 = 4.9. Had the capsule kept its old
  // place, it would still be on the floor at x 0.
  cc.move({0, -0.1f, 0});
  EXPECT_NEAR(cc.gameObject().position().x, 3.0f, 1e-4f);
  EXPECT_NEAR(cc.gameObject().position().y, 4.9f, 1e-3f);
  EXPECT_FALSE(cc.isGrounded());

  // Between moves the step must not drag it back either.
  cc.gameObject().setPosition({-2, 0.5f, 0});
  // The step runs between the teleport and the next move. If it restored the old pose near (3,
  // 4.9), x would be wrong and a drop of 1 would not reach the floor.
  step();
  cc.move({0, -1, 0});
  EXPECT_NEAR(cc.gameObject().position().x, -2.0f, 1e-4f);
  EXPECT_TRUE(cc.isGrounded());
}

TEST_F(BindingTest, GroundRayFromTheFootFindsTheFloorAndRespectsLayers) {
  GameObject& fl = floor();
  CharacterController& cc = capsule("player", {0, 0, 0});
  settle(cc);

  // The foot marker sits at the skin gap above the capsule's bottom.
  Vec3 foot = cc.gameObject().position() + Vec3{0, cc.skinWidth, 0};
  // The ray starts inside the player's own capsule, yet the floor is the expected hit, so the
  // capsule must not block a ray that begins within it.
  auto hit = physics::raycast(foot, {0, -1, 0}, 0.4f);
  ASSERT_TRUE(hit.has_value()) << "foot at y " << foot.y;
  EXPECT_EQ(hit->gameObject, &fl);
  EXPECT_EQ(hit->collider, fl.getComponent<BoxCollider>());
  EXPECT_NEAR(hit->point.y, 0.0f, 1e-3f);
  EXPECT_NEAR(hit->normal.y, 1.0f, 1e-3f);

  // A mat on "Ignore Raycast" above the floor: skipped by default, hit when asked for.
  GameObject& mat = box("mat", {4, 0.05f, 0}, {1, 0.1f, 1});
  // The mat spans y 0 to 0.1, so a ray falling at x 4 meets it before the floor. Which of the two
  // is reported depends on the layer mask alone.
  mat.setLayer(physics::LayerMask::nameToLayer("Ignore Raycast"));
  EXPECT_EQ(physics::raycast({4, 1, 0}, {0, -1, 0}, 2)->gameObject, &fl);
  EXPECT_EQ(physics::raycast({4, 1, 0}, {0, -1, 0}, 2, physics::LayerMask::getMask({"Ignore Raycast"}))->gameObject,
            &mat);
  // Neither the mat nor the floor is on "Water", so the ray passes both and the result is empty.
  EXPECT_FALSE(physics::raycast({4, 1, 0}, {0, -1, 0}, 2, physics::LayerMask::getMask({"Water"})).has_value());
  // An unknown layer name gives -1, which is no layer index, so callers must check for it before
  // using the result.
  EXPECT_EQ(physics::LayerMask::nameToLayer("Nope"), -1);
}

TEST_F(BindingTest, RayDownOntoACharacterHitsItsCapsuleBeforeTheFloor) {
  GameObject& fl = floor();
  CharacterController& cc = capsule("player", {0, 0, 0});
  settle(cc);
  auto hit = physics::raycast({0, 5, 0}, {0, -1, 0}, 10);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->gameObject, &cc.gameObject());
  // The controller is itself the collider that a query reports; there is no separate capsule
  // component to look up.
  EXPECT_EQ(hit->collider, &cc);
  // The capsule's top is the object's height plus the centre offset plus half the height. With
  // feet at 0, a centre at 1 and a height of 2, that is y 2.
  EXPECT_NEAR(hit->point.y, cc.gameObject().position().y + cc.center.y + cc.height / 2, 0.05f);
  // Beside it the floor is hit.
  EXPECT_EQ(physics::raycast({2, 5, 0}, {0, -1, 0}, 10)->gameObject, &fl);
}

TEST_F(BindingTest, TriggerEnterStayExitOnBothSides) {
  floor();
  // The zone covers x -1 to 1, so a player starting at x -4 is well outside and the first step
  // reports nothing.
  GameObject& zone = box("zone", {0, 1, 0}, {2, 2, 2}, true);
  auto& zoneLog = zone.addComponent<HookLog>();
  CharacterController& cc = capsule("player", {-4, 0, 0});
  auto& playerLog = cc.gameObject().addComponent<HookLog>();
  settle(cc);
  step();
  EXPECT_EQ(zoneLog.log, std::vector<std::string>{}) << "outside";

  cc.move({4, 0, 0});
  // Drops the "Hit:" entries that moves add to the player's log, leaving just what the steps
  // report.
  playerLog.log.clear();
  step(3);
  // Trigger reports come from steps, not from move(). Three steps give one enter and two stays:
  // the step that reports the enter does not add a stay.
  EXPECT_EQ(zoneLog.log, (std::vector<std::string>{"TriggerEnter:player", "TriggerStay:player", "TriggerStay:player"}));
  EXPECT_EQ(playerLog.log, (std::vector<std::string>{"TriggerEnter:zone", "TriggerStay:zone", "TriggerStay:zone"}));

  zoneLog.log.clear();
  cc.move({5, 0, 0});
  // Two steps show that the exit is reported once and not repeated.
  step(2);
  EXPECT_EQ(zoneLog.log, std::vector<std::string>{"TriggerExit:player"});
}

TEST_F(BindingTest, RespawnPutBackInactiveMovedActiveExitsThenEnters) {
  floor();
  GameObject& zone = box("zone", {0, 1, 0}, {4, 2, 4}, true);
  auto& zoneLog = zone.addComponent<HookLog>();
  CharacterController& cc = capsule("player", {0, 0, 0});
  settle(cc);
  step(2);
  // The first step enters and the second stays; the log is then cleared so that the respawn starts
  // from an established overlap.
  ASSERT_EQ(zoneLog.count("TriggerEnter:player"), 1);
  zoneLog.log.clear();

  // Same frame: inactive, moved to the spawn point (inside the zone again), active.
  GameObject& p = cc.gameObject();
  // The zone covers -2 to 2 in x and z, so the player overlaps it both before and after these
  // three calls. Comparing overlaps between steps alone would give a stay; the deactivation must
  // be remembered so that the step reports an exit and then an enter, in that order.
  p.setActive(false);
  p.setPosition({1, 0, 1});
  p.setActive(true);
  step();
  EXPECT_EQ(zoneLog.log, (std::vector<std::string>{"TriggerExit:player", "TriggerEnter:player"}));
  EXPECT_NEAR(p.position().x, 1.0f, 1e-4f);

  // Deactivated for a step: the zone sees it leave; it comes back on reactivation.
  zoneLog.log.clear();
  p.setActive(false);
  // The first step reports the exit; the second shows that an inactive object causes no further
  // reports.
  step(2);
  EXPECT_EQ(zoneLog.log, std::vector<std::string>{"TriggerExit:player"});
  zoneLog.log.clear();
  p.setActive(true);
  step();
  EXPECT_EQ(zoneLog.log, std::vector<std::string>{"TriggerEnter:player"});

  // Destroyed: it goes at the end of the frame, so that frame's step still sees it; the exit
  // of the next step still names it.
  zoneLog.log.clear();
  engine->destroy(p);
  // The object is gone after the first of these steps, so p and cc must not be used from here on.
  step(2);
  EXPECT_EQ(zoneLog.log, (std::vector<std::string>{"TriggerStay:player", "TriggerExit:player"}));
}

TEST_F(BindingTest, ARestingBodyReportsContactStayEveryStep) {
  GameObject& pad = box("respawn", {0, -0.5f, 0}, {10, 1, 10});
  auto& padLog = pad.addComponent<HookLog>();
  // The crate's bottom starts at 0.6 - 0.5 = 0.1 above the pad, whose top is at 0. It drops that
  // far and rests with its centre at 0.5.
  GameObject& crate = box("crate", {0, 0.6f, 0}, {1, 1, 1});
  auto& body = crate.addComponent<Rigidbody>();
  auto& crateLog = crate.addComponent<HookLog>();

  step(150);  // long enough to fall, settle and go to sleep
  EXPECT_NEAR(crate.position().y, 0.5f, 0.05f) << "the body's pose comes back into its object";
  EXPECT_EQ(padLog.count("CollisionEnter:crate"), 1);
  padLog.log.clear();
  crateLog.collisions.clear();
  step(10);
  // Ten steps must give ten stays even though the crate is asleep, so reports cannot depend on the
  // body being awake.
  EXPECT_EQ(padLog.log, std::vector<std::string>(10, "CollisionStay:crate"));
  ASSERT_FALSE(crateLog.collisions.empty());
  // This refers into a vector that grows as reports arrive, so it is read before the next step,
  // which could move the elements.
  const Collision& seenByCrate = crateLog.collisions.back();
  EXPECT_EQ(seenByCrate.gameObject, &pad);
  EXPECT_EQ(seenByCrate.rigidbody, nullptr);
  EXPECT_GT(seenByCrate.normal.y, 0.9f) << "from the pad towards the crate";
  EXPECT_GT(seenByCrate.pointCount, 0);
  const Collision& seenByPad = padLog.collisions.back();
  EXPECT_EQ(seenByPad.rigidbody, &body);
  // Each side gets the normal pointing towards itself, so the pad sees the crate's normal
  // reversed.
  EXPECT_LT(seenByPad.normal.y, -0.9f);

  padLog.log.clear();
  crate.setActive(false);
  step();
  EXPECT_EQ(padLog.log, std::vector<std::string>{"CollisionExit:crate"});
}

TEST_F(BindingTest, ForceModesScaleByMassAndTime) {
  struct Case {
    ForceMode mode;
    float atOnce;     // velocity right after the call
    float afterStep;  // velocity after one step
  };
  // A mass other than 1 separates the modes. Impulse gives 4 / 2 = 2 and VelocityChange 4, both at
  // once; Force adds 2 * dt and Acceleration 4 * dt, and these show up only after the step.
  const float m = 2, f = 4, dt = physics::kFixedStep;
  const Case cases[] = {
      {ForceMode::Impulse, f / m, f / m},
      {ForceMode::VelocityChange, f, f},
      {ForceMode::Force, 0, f / m * dt},
      {ForceMode::Acceleration, 0, f * dt},
  };
  int i = 0;
  std::vector<Rigidbody*> bodies;
  for (const Case& c : cases) {
    GameObject& o = object("b" + std::to_string(i), {i * 5.0f, 10, 0});
    o.addComponent<SphereCollider>();
    auto& rb = o.addComponent<Rigidbody>();
    // The mass is set before the force is applied, because an impulse changes the velocity
    // immediately and divides by the mass it finds.
    rb.mass = m;
    rb.useGravity = false;
    rb.addForce({f, 0, 0}, c.mode);
    EXPECT_NEAR(rb.velocity().x, c.atOnce, 1e-4f) << "case " << i;
    bodies.push_back(&rb);
    ++i;
  }
  step();
  for (std::size_t k = 0; k < bodies.size(); ++k)
    EXPECT_NEAR(bodies[k]->velocity().x, cases[k].afterStep, 1e-4f) << "case " << k;
}

TEST_F(BindingTest, RagdollSwitchesBetweenKinematicAndDynamic) {
  floor();
  GameObject& root = object("bot", {0, 2, 0});
  std::vector<GameObject*> bones;
  for (int i = 0; i < 3; ++i) {
    // The bones sit at x -0.6, 0 and 0.6 and are 0.4 wide, which leaves gaps of 0.2, so they do
    // not push each other apart when the colliders come on.
    GameObject& bone = object("bone" + std::to_string(i), {i * 0.6f - 0.6f, 2, 0}, &root);
    auto& col = bone.addComponent<BoxCollider>();
    col.size = {0.4f, 0.4f, 0.4f};
    col.setEnabled(false);
    bone.addComponent<Rigidbody>().isKinematic = true;
    bones.push_back(&bone);
  }
  auto bodies = root.getComponentsInChildren<Rigidbody>();
  auto colliders = root.getComponentsInChildren<Collider>();
  ASSERT_EQ(bodies.size(), 3u);
  ASSERT_EQ(colliders.size(), 3u);

  step(10);
  EXPECT_NEAR(bones[0]->position().y, 2.0f, 1e-4f) << "kinematic bones stay";
  // The ray passes through the first bone's place at x -0.6 and must reach the floor, since a
  // disabled collider is not found by queries.
  EXPECT_EQ(physics::raycast({-0.6f, 5, 0}, {0, -1, 0}, 10)->gameObject->name(), "floor") << "colliders off";

  // Carried along while out of the world; then ragdoll on: dynamic bodies, colliders on, blown
  // away from below the middle bone. A query at once finds the bones where they are now.
  root.setPosition({5, 2, 0});
  for (Rigidbody* rb : bodies) rb->isKinematic = false;
  for (Collider* c : colliders) c->setEnabled(true);
  // Moving the root to x 5 carried the first bone to 5 - 0.6 = 4.4. No step has run since, so
  // enabling the collider must place it at the current position for the ray to find it.
  EXPECT_EQ(physics::raycast({4.4f, 5, 0}, {0, -1, 0}, 10)->gameObject, bones[0]) << "colliders back";
  for (Rigidbody* rb : bodies) rb->addExplosionForce(6, {5, 1.5f, 0}, 5);
  // The blast centre is at x 5, between the outer bones at 4.4 and 5.6, so they are driven apart.
  // The velocity is read before a step, so the push must take effect at once.
  EXPECT_LT(bodies[0]->velocity().x, 0) << "pushed away from the centre";
  EXPECT_GT(bodies[2]->velocity().x, 0);
  step(150);
  for (GameObject* b : bones) {
    // A bone is 0.4 thick, so one lying flat has its centre near 0.2. The bounds allow for a
    // tilted pose but catch a bone that still hangs or has sunk into the floor.
    EXPECT_LT(b->position().y, 0.5f) << b->name() << " fell";
    EXPECT_GT(b->position().y, 0.1f) << b->name() << " rests on the floor";
  }

  // Ragdoll off: kinematic, colliders off; the bones now follow their parent.
  for (Rigidbody* rb : bodies) rb->isKinematic = true;
  for (Collider* c : colliders) c->setEnabled(false);
  // With zero local offsets all three bones share the root's position, so moving the root to y 3
  // must put each at 3. The steps afterwards would show a body still falling or writing its old
  // pose back.
  for (GameObject* b : bones) b->setLocalPosition({0, 0, 0});
  root.setPosition({10, 3, 0});
  step(5);
  for (GameObject* b : bones) EXPECT_NEAR(b->position().y, 3.0f, 1e-4f) << b->name();
  // The speed gathered while the ragdoll was dynamic must not linger once the body is kinematic
  // again.
  EXPECT_NEAR(bodies[1]->velocity().y, 0.0f, 1e-3f);
}

TEST_F(BindingTest, ABodyOutsideTheWorldFollowsItsObjectAndIsQueriedWhereItIsOnEntry) {
  GameObject& crate = object("crate", {0, 0, 0});
  auto& col = crate.addComponent<BoxCollider>();
  col.isTrigger = true;  // no solid collider: the body stays out of the world
  crate.addComponent<Rigidbody>().useGravity = false;
  step();
  // Moved by hand between steps. A body that wrote its stored pose back would return the crate to
  // x 0.
  crate.setPosition({6, 0, 0});
  step();
  EXPECT_NEAR(crate.position().x, 6.0f, 1e-5f) << "a body outside the world does not pull its object back";
  crate.setPosition({6, 0, 0});
  // A solid collider brings the body into the world. The ray follows without a step, so the body
  // must enter at x 6, where the object is now, and not at its starting place.
  col.isTrigger = false;
  auto hit = physics::raycast({6, 5, 0}, {0, -1, 0}, 10);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->gameObject, &crate);
  // This test has no floor, so an empty result means that nothing at all was left at x 0.
  EXPECT_FALSE(physics::raycast({0, 5, 0}, {0, -1, 0}, 10).has_value()) << "not where it was";
}

TEST_F(BindingTest, SceneDataBuildsCollidersBodiesAndCapsules) {
  assets.scene(0, R"([
    {"name":"ground","position":[0,0,0],
     "components":[{"type":"MeshCollider","fields":{"shape":"plane"}}]},
    {"name":"ramp","position":[0,0,3],"scale":[2,1,2],
     "components":[{"type":"MeshCollider","fields":{"shape":"ramp"}}]},
    {"name":"ball","position":[0,3,-3],
     "components":[{"type":"SphereCollider","fields":{"radius":0.25}},
                   {"type":"Rigidbody","fields":{"mass":3}}]},
    {"name":"pillar","position":[3,1,0],
     "components":[{"type":"CylinderCollider","fields":{"radius":0.5,"height":2}},
                   {"type":"CapsuleCollider","fields":{"radius":0.2,"height":1,"direction":0,"isTrigger":true}}]},
    {"name":"hero","position":[-3,1,0],
     "components":[{"type":"CharacterController","fields":{"height":1.8,"radius":0.4,"center":[0,0.9,0]}}]}
  ])");
  ASSERT_TRUE(loadScene(0));
  // Gives the ball time to fall from y 3 and come to rest with its centre one radius, 0.25, above
  // the plane.
  step(100);
  GameObject* ball = engine->find("ball").get();
  ASSERT_NE(ball, nullptr);
  EXPECT_NEAR(ball->position().y, 0.25f, 0.03f) << "rests on the plane mesh";
  EXPECT_NEAR(ball->getComponent<Rigidbody>()->mass, 3.0f, 0);
  auto onRamp = physics::raycast({0, 5, 3.5f}, {0, -1, 0}, 10);
  ASSERT_TRUE(onRamp.has_value());
  EXPECT_EQ(onRamp->gameObject->name(), "ramp");
  // The ramp is centred at z 3 and scaled to a length of 2, so it runs from z 2 to 4. At z 3.5 the
  // ray is 1.5 / 2 = 0.75 of the way up a slope of height 1.
  EXPECT_NEAR(onRamp->point.y, 0.75f, 0.05f) << "ramp scaled by its object: three quarters up a 2-long slope";
  EXPECT_EQ(physics::raycast({3, 5, 0}, {0, -1, 0}, 10)->gameObject->name(), "pillar");
  auto* hero = engine->find("hero")->getComponent<CharacterController>();
  // Half of the height 1.8 equals the centre offset 0.9, so the object's position is the capsule's
  // bottom. From y 1 a move of 2 down is stopped by the plane near 0.
  hero->move({0, -2, 0});
  EXPECT_TRUE(hero->isGrounded());
  EXPECT_NEAR(hero->gameObject().position().y, 0.0f, 0.1f) << "within its default skin of the plane";
}

}  // namespace
}  // namespace ka::test
