// The keyboard avatar on its test floor: every copy on a lone peer follows the keys, floors set the
// running speed, the knock-back moves the capsule, the stand-up finds the floor under the hips, and
// "Kills" counts up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DesktopTestScenes.h"
#include "platform/net/Client.h"
#include "player/PlayerController.h"
#include "support/GameFixture.h"

namespace ka::player {
namespace {

using test::Peer;
using test::TestWorld;

class DesktopControllerTest : public test::GameFixture {
protected:
  void SetUp() override { test::writeDesktopScenes(assets); }
  std::vector<PlayerController*> copies() { return engine->findObjectsOfType<PlayerController>(); }
  /// A contact with an object tagged `tag` (none for "").
  void touch(PlayerController& pc, const std::string& tag) {
    GameObject& o = *engine->createObject("pad " + tag);
    if (!tag.empty()) o.setTag(tag);
    ControllerColliderHit hit;
    hit.gameObject = &o;
    pc.OnControllerColliderHit(hit);
  }
};

TEST_F(DesktopControllerTest, BothCopiesOnOnePeerRunWithTheKeys) {
  open(test::kDeskScene);
  auto pcs = copies();
  ASSERT_EQ(pcs.size(), 2u);
  advance(0.5);
  std::vector<Vec3> start;
  for (auto* pc : pcs) {
    EXPECT_TRUE(pc->camRef->activeSelf()) << "the camera shows at once";
    pc->freeLookRig->setEnabled(false);
    pc->Cam->setRotation(math::euler(0, 0, 0));
    start.push_back(pc->gameObject().position());
  }
  peer().keys().setAxis("Vertical", 1);
  advance(1.0);
  for (std::size_t i = 0; i < pcs.size(); ++i) {
    const Vec3 moved = pcs[i]->gameObject().position() - start[i];
    EXPECT_NEAR(moved.z, 7, 0.4f) << "copy " << i;
    EXPECT_NEAR(moved.x, 0, 0.05f) << "copy " << i;
  }
  peer().keys().setAxis("Vertical", 0);
  advance(0.2);
  const Vec3 rest = pcs[0]->gameObject().position();
  advance(0.5);
  EXPECT_NEAR(math::distance(pcs[0]->gameObject().position(), rest), 0, 1e-3) << "no keys: the capsule stays";
  EXPECT_FLOAT_EQ(pcs[0]->anim->getFloat("Speed"), 0);
  EXPECT_FLOAT_EQ(pcs[0]->anim->getFloat("FallV"), PlayerController::kGroundedFall);
}

TEST_F(DesktopControllerTest, FloorsSetTheRunningSpeedAndASlideKeepsIt) {
  open(test::kDeskScene);
  struct Case {
    std::vector<std::string> tags;
    float speed;
  };
  const Case cases[] = {
      {{"Sauce"}, 3},
      {{"Sauce", "Slide"}, 3},
      {{"Sauce", "Ground"}, 7},
      {{"Sauce", "Slow"}, 7},  // no slow floor on the keyboard avatar
  };
  for (const Case& c : cases) {
    PlayerController& pc = *copies().front();
    pc.speed = 7;
    for (const auto& t : c.tags) touch(pc, t);
    EXPECT_FLOAT_EQ(pc.speed, c.speed) << c.tags.back();
  }
  const int before = logs().count("AS:LKJF:LKQJE:Lf");
  touch(*copies().front(), "Sauce");
  touch(*copies().front(), "Sauce");
  EXPECT_EQ(logs().count("AS:LKJF:LKQJE:Lf") - before, 2) << "every sauce contact, no latch";
}

TEST_F(DesktopControllerTest, AKnockBackMovesTheCapsuleAndSettlesTowardsTheFall) {
  open(test::kDeskScene);
  advance(0.5);
  PlayerController& pc = *copies().front();
  const Vec3 start = pc.gameObject().position();
  pc.AddImpact(Vec3{0, 0, -1}, 15);
  EXPECT_EQ(logs().count("impact called"), 1);
  EXPECT_NEAR(pc.impact.z, -5, 1e-4);
  advance(0.5);
  EXPECT_LT(pc.gameObject().position().z - start.z, -1.0f) << "thrown back";
  EXPECT_GT(pc.impact.z, -2.0f) << "dying away";
  // Standing still, the knock-back follows the grounded fall and keeps pressing the capsule down.
  advance(3);
  EXPECT_NEAR(pc.impact.y, PlayerController::kGroundedFall, 0.1f);
  EXPECT_NEAR(pc.impact.z, 0, 0.05f);
}

TEST_F(DesktopControllerTest, StandUpFacesAwayFromTheHipsUpOnTheFloorBelowThem) {
  struct Case {
    Quat hips;
    Vec3 hipsAt;
    Vec3 standAt;
    float heading;
  };
  const Case cases[] = {
      // Face up: forward points to the sky, so the avatar faces the opposite of the hips' up.
      {math::euler(-90, 90, 0), {3, 5, 2}, {3, 0, 2}, 90},
      // Face down: forward points to the ground, so it faces the hips' up.
      {math::euler(90, 180, 0), {-3, 1, 4}, {-3, 0, 4}, 180},
      // Nothing below the hips: stand where they are.
      {math::euler(-90, 90, 0), {300, 4, 0}, {300, 4, 0}, 90},
  };
  for (const Case& c : cases) {
    openBlank(test::kPhysics);
    floor();
    GameObject& body = object("Desk", {0, 0, 0});
    GameObject& hips = object("Hips", c.hipsAt, &body);
    hips.setRotation(c.hips);
    auto& pc = body.addComponent<PlayerController>();
    pc.Hips = refTo(&hips);
    int raised = 0;
    pc.ragdollEvent.addListener([&](const Value&) { ++raised; });
    step();
    pc.OnRagdollRPC();
    EXPECT_EQ(raised, 1);
    EXPECT_FLOAT_EQ(pc.speed, 0);
    advance(1.9);
    EXPECT_FLOAT_EQ(pc.speed, 0);
    hips.setPosition(c.hipsAt);  // the body moved the child along; the limp bones would not follow
    advance(0.2);
    EXPECT_FLOAT_EQ(pc.speed, 7);
    EXPECT_NEAR(math::distance(body.position(), c.standAt), 0, 1e-3) << c.hipsAt.x;
    EXPECT_NEAR(math::deltaAngle(body.eulerAngles().y, c.heading), 0, 0.1f) << c.hipsAt.x;
  }
}

TEST_F(DesktopControllerTest, SetScoreCountsKillsUpFromWhatTheRoomHas) {
  for (auto [kills, expected] : {std::pair{4, 5}, std::pair{-1, 1}}) {
    TestWorld& w = makeWorld();
    w.meet(1, "r");
    Peer& host = w.peer(0);
    host.engine->makeCurrent();
    auto& client = host.network->client();
    if (kills >= 0) client.setLocalPlayerProperties({{"Kills", std::int32_t{kills}}});
    auto& pc = host.engine->createObject("Desk")->addComponent<PlayerController>();
    pc.setScore();
    w.advance(0.2);
    host.engine->makeCurrent();
    const auto& props = client.localPlayer()->customProperties;
    ASSERT_TRUE(props.count("Kills"));
    EXPECT_EQ(asInt(props.at("Kills")), expected);
  }
}

TEST_F(DesktopControllerTest, InARoomOnlyTheOwnedCopyFollowsTheKeys) {
  TestWorld& w = makeWorld();
  w.meet(2, "r", 0);
  for (std::size_t i = 0; i < 2; ++i) {
    Peer& p = w.peer(i);
    p.engine->makeCurrent();
    p.network->instantiate("AvatarDesktop", Vec3{i * 6.0f, 0.2f, 0}, Quat{1, 0, 0, 0});
  }
  w.advance(1.0);
  Peer& host = w.peer(0);
  host.engine->makeCurrent();
  auto pcs = host.engine->findObjectsOfType<PlayerController>();
  ASSERT_EQ(pcs.size(), 2u);
  std::vector<Vec3> start;
  for (auto* pc : pcs) start.push_back(pc->gameObject().position());
  host.keys().setAxis("Vertical", 1);
  w.advance(1.0);
  host.engine->makeCurrent();
  for (std::size_t i = 0; i < pcs.size(); ++i) {
    const float moved = math::distance(pcs[i]->gameObject().position(), start[i]);
    if (pcs[i]->drives()) EXPECT_GT(moved, 5.0f);
    else EXPECT_LT(moved, 0.05f) << "the other player's copy follows its owner, not this keyboard";
  }
  EXPECT_EQ(pcs[0]->drives() + pcs[1]->drives(), 1);
}

}  // namespace
}  // namespace ka::player
