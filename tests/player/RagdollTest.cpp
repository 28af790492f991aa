// The ragdoll switch-over, the capsule knock-back and the fist probe in a headless physics world.
#include <gtest/gtest.h>

#include "platform/anim/Animator.h"
#include "platform/core/Log.h"
#include "player/Player.h"
#include "player/Ragdoll.h"
#include "platform/physics/PhysicsSystem.h"
#include "support/GameFixture.h"

namespace ka::player {
namespace {

class RagdollFixture : public test::GameFixture {
public:
  void SetUp() override {
    physics::registerTypes();
    registerTypes();
    openBlank(test::kPhysics);
  }
  /// A model with an animator and two bones (hips with a box, a child with a sphere).
  RagdollScript& model(const Vec3& at) {
    GameObject& m = object("Model", at);
    auto& animator = m.addComponent<anim::Animator>();
    GameObject& hips = object("Hips", at + Vec3{0, 1, 0}, &m);
    hips.addComponent<Rigidbody>();
    hips.addComponent<BoxCollider>().size = {0.4f, 0.3f, 0.3f};
    GameObject& head = object("Head", at + Vec3{0, 1.6f, 0}, &hips);
    head.addComponent<Rigidbody>();
    head.addComponent<SphereCollider>().radius = 0.15f;
    GameObject& off = object("Inactive", at, &m);
    off.addComponent<Rigidbody>();
    off.setActive(false);
    auto& rs = m.addComponent<RagdollScript>();
    rs.anim = refTo(&animator);
    return rs;
  }
};

TEST_F(RagdollFixture, StartCollectsActiveBonesAndAnimates) {
  RagdollScript& rs = model({0, 0, 0});
  step();
  ASSERT_EQ(rs.ragdollBodies.size(), 2u);  // the inactive bone is left out
  ASSERT_EQ(rs.ragdollColliders.size(), 2u);
  EXPECT_TRUE(rs.anim->enabled());
  for (auto& b : rs.ragdollBodies) EXPECT_TRUE(b->isKinematic);
  for (auto& c : rs.ragdollColliders) EXPECT_FALSE(c->enabled());
  // The bones share a collision group of their own: they overlap at the joints.
  for (auto& c : rs.ragdollColliders) EXPECT_EQ(c->collisionGroup(), rs.instanceId());
}

TEST_F(RagdollFixture, HitGoesLimpForTwoSecondsThenAnimatesAgain) {
  floor();
  RagdollScript& rs = model({0, 0, 0});
  step();
  rs.hit();
  EXPECT_TRUE(rs.ragdollOn());
  EXPECT_FALSE(rs.anim->enabled());
  for (auto& b : rs.ragdollBodies) EXPECT_FALSE(b->isKinematic);
  for (auto& c : rs.ragdollColliders) EXPECT_TRUE(c->enabled());
  step(5);
  // The burst lifts the bones off their rest pose.
  EXPECT_GT(math::length(rs.ragdollBodies[0]->velocity()) + math::length(rs.ragdollBodies[1]->velocity()), 0.1f);
  step(90);  // 1.9 s in total
  EXPECT_TRUE(rs.ragdollOn());
  // Limp, the bones fell and lie on the floor.
  for (auto& b : rs.ragdollBodies) {
    EXPECT_LT(b->gameObject().position().y, 0.35f) << b->gameObject().name();
    EXPECT_GT(b->gameObject().position().y, 0.1f) << b->gameObject().name();
    EXPECT_LT(math::length(b->velocity()), 0.2f) << b->gameObject().name();
  }
  step(10);
  EXPECT_FALSE(rs.ragdollOn());
  EXPECT_TRUE(rs.anim->enabled());
  for (auto& b : rs.ragdollBodies) EXPECT_TRUE(b->isKinematic);
}

TEST_F(RagdollFixture, SecondHitIsCutShortByTheFirstOnesEnd) {
  RagdollScript& rs = model({0, 0, 0});
  step();
  rs.hit();
  step(50);  // 1 s
  rs.hit();
  step(51);  // the first routine ends at 2 s
  EXPECT_FALSE(rs.ragdollOn());
  step(50);
  EXPECT_FALSE(rs.ragdollOn());
}

TEST_F(RagdollFixture, DeactivatingTheModelEndsTheLimpRoutine) {
  RagdollScript& rs = model({0, 0, 0});
  step();
  rs.hit();
  rs.gameObject().setActive(false);
  EXPECT_EQ(engine->routineCount(), 0u);
}

TEST(KnockBack, NeverPushesDownAndKeepsTheAngle) {
  Vec3 k = knockBack({0, -1, 1}, 6, 3);
  EXPECT_NEAR(k.x, 0, 1e-5);
  EXPECT_NEAR(k.y, 2 * 0.70710678f, 1e-5);
  EXPECT_NEAR(k.z, 2 * 0.70710678f, 1e-5);
  EXPECT_EQ(knockBack({0, 0, 0}, 10, 3), Vec3(0));
}

TEST_F(RagdollFixture, ImpactFromHandsMovesTheCapsuleForAboutHalfASecond) {
  floor();
  CharacterController& cc = capsule("Target", {0, 0, 0});
  settle(cc);
  auto& imp = cc.gameObject().addComponent<Impact>();
  // A dynamic fist dropped onto the capsule's head: the contact begins when it lands.
  GameObject& hands = object("Hands", {0, 2.6f, 0});
  hands.setTag("Hands");
  hands.addComponent<SphereCollider>().radius = 0.2f;
  hands.addComponent<Rigidbody>();
  for (int i = 0; i < 60 && math::length(imp.impact) == 0; ++i) step();
  const float z0 = cc.gameObject().position().z;
  // 10 / 3 along the forward direction, already decayed once by the frame of the contact.
  ASSERT_NEAR(math::length(imp.impact), 10.0f / 3.0f * (1 - 5 * physics::kFixedStep), 1e-3f)
      << "contact with Hands was not seen";
  EXPECT_GT(imp.impact.z, 0);
  EXPECT_TRUE(logs().contains("punch"));
  hands.setActive(false);
  int moving = 0;
  float last = z0;
  for (int i = 0; i < 60; ++i) {
    engine->frame(1.0f / 60);
    if (cc.gameObject().position().z > last + 1e-5f) ++moving;
    last = cc.gameObject().position().z;
  }
  EXPECT_GE(moving, 28);
  EXPECT_LE(moving, 34);
  EXPECT_LT(math::length(imp.impact), 0.2f);
}

}  // namespace
}  // namespace ka::player
