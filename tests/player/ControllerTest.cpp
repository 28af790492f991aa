// The shipped avatar on a flat course: running, turning, jumping, punching, ragdoll stand-up, the
// start-up rules by scene, and copies owned by other players following their owner.
#include <gtest/gtest.h>

#include <cmath>

#include "match/WinPage.h"
#include "player/NameTag.h"
#include "player/Ragdoll.h"
#include "FlatCourse.h"
#include "support/GameFixture.h"
#include "obstacles/Spawners.h"
#include "registry/MatchScore.h"
#include "registry/Registry.h"

namespace ka::player {
namespace {

using test::avatar;
using test::meetOnCourse;
using test::Peer;
using test::TestWorld;
namespace param = registry::anim;

class ControllerTest : public test::GameFixture {
protected:
  // Runs before every test body, so the course is already in the assets when a test builds its
  // world.
  void SetUp() override { test::writeFlatCourse(assets); }
};

TEST_F(ControllerTest, TemplateWiresTheAvatarAndShowsItsCameraAfterNineSeconds) {
  TestWorld& w = makeWorld();
  meetOnCourse(w, 1);
  auto* pc = avatar(w.peer(0), "host");
  ASSERT_TRUE(pc);
  EXPECT_TRUE(pc->controller && pc->anim && pc->foot && pc->Hips && pc->freeLookRig && pc->Tag);
  // The fists and the camera start hidden. Fists appear only with a punch, and the camera waits
  // for its delay, so an active one here would mean the template was saved in the wrong state.
  EXPECT_FALSE(pc->punchLeft->activeSelf());
  EXPECT_FALSE(pc->punchRight->activeSelf());
  EXPECT_FALSE(pc->camRef->activeSelf());
  auto* rs = pc->gameObject().getComponentInChildren<RagdollScript>();
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->ragdollBodies.size(), 7u);
  EXPECT_FALSE(rs->ragdollOn());
  EXPECT_EQ(match::WinPage::NameString.get(), "host");
  // The delay is bracketed from both sides: still hidden 9 s from here, shown by 10 s. Shortening
  // or lengthening it beyond that window fails one of the two checks.
  w.advance(9.0);
  EXPECT_FALSE(pc->camRef->activeSelf());
  w.advance(1.0);
  w.peer(0).engine->makeCurrent();
  EXPECT_TRUE(pc->camRef->activeSelf());
  // Being active in the hierarchy needs every parent active too, so this also proves that nothing
  // above the camera object is still switched off.
  EXPECT_TRUE(pc->Cam->activeInHierarchy());
}

TEST_F(ControllerTest, AnyDeflectionRunsAtFullSpeedRelativeToTheCamera) {
  struct Case {
    Vec2 stick;
    float camHeading;
    Vec3 expectDir;
  };
  const Case cases[] = {
      {{0, 1}, 0, {0, 0, 1}},
      {{0, 0.05f}, 0, {0, 0, 1}},  // a light touch still runs at full speed
      {{0, 1}, 90, {1, 0, 0}},     // forward on the stick follows the camera's heading
      {{-0.3f, 0}, 0, {-1, 0, 0}},
  };
  // Each case builds a new world, so the position, heading and running speed of one case can't
  // leak into the next.
  for (const Case& c : cases) {
    TestWorld& w = makeWorld();
    meetOnCourse(w, 1);
    auto* pc = avatar(w.peer(0), "host");
    ASSERT_TRUE(pc);
    w.advance(0.5);  // settle on the floor
    w.peer(0).engine->makeCurrent();
    pc->freeLookRig->setEnabled(false);  // hold the camera's heading still
    pc->Cam->setRotation(math::euler(0, c.camHeading, 0));
    const Vec3 start = pc->gameObject().position();
    w.peer(0).keys().setStick(c.stick);
    w.advance(1.0);
    w.peer(0).engine->makeCurrent();
    Vec3 moved = pc->gameObject().position() - start;
    // Height is dropped so that settling or stepping on the floor doesn't count as distance run.
    // What is left is 7 units per second for one second, checked to within 5 percent.
    moved.y = 0;
    EXPECT_NEAR(math::length(moved), 7.0f, 0.35f) << c.stick.x << "," << c.stick.y;
    // A dot product above 0.99 allows about 8 degrees between the path and the expected direction.
    EXPECT_GT(glm::dot(math::normalized(moved), c.expectDir), 0.99f);
    EXPECT_FLOAT_EQ(pc->anim->getFloat(param::Speed.name), 7.0f);
    // The difference is taken as a wrapped angle, because the same heading can read as 270 or -90,
    // and 359.9 is only 0.1 away from 0.
    EXPECT_NEAR(math::deltaAngle(pc->gameObject().eulerAngles().y, math::heading(math::lookRotation(c.expectDir))), 0,
                1.0f)
        << "the body has finished turning";
    w.peer(0).keys().releaseStick();
    w.advance(0.1);
    w.peer(0).engine->makeCurrent();
    EXPECT_FLOAT_EQ(pc->anim->getFloat(param::Speed.name), 0.0f);
  }
}

TEST_F(ControllerTest, BodyTurnsSmoothlyWhileTheRunGoesStraightToTheStickDirection) {
  TestWorld& w = makeWorld();
  meetOnCourse(w, 1);
  auto* pc = avatar(w.peer(0), "host");
  w.advance(0.5);
  w.peer(0).engine->makeCurrent();
  pc->freeLookRig->setEnabled(false);
  pc->Cam->setRotation(math::euler(0, 0, 0));
  w.peer(0).keys().setStick({1, 0});  // heading 90
  w.frame();
  w.peer(0).engine->makeCurrent();
  // After a single frame the run already points fully along the stick, while the body has covered
  // only part of its 90 degrees. The bounds below catch both a body that snaps round and one that
  // doesn't turn at all.
  EXPECT_NEAR(pc->moveDir.x, 1, 1e-4);
  const float first = pc->gameObject().eulerAngles().y;
  EXPECT_GT(first, 0.5f);
  EXPECT_LT(first, 45.0f) << "turning takes about SmoothTurnValue";
  // A positive value means the turn is still under way towards the larger heading, and the next
  // frame continues from it.
  EXPECT_GT(pc->turnSmoothVelocity, 0);
}

TEST_F(ControllerTest, HeldJumpTakesOffAndJumpsAgainOnEveryLanding) {
  TestWorld& w = makeWorld();
  meetOnCourse(w, 1);
  auto* pc = avatar(w.peer(0), "host");
  w.advance(0.5);
  w.peer(0).engine->makeCurrent();
  EXPECT_TRUE(pc->isGrounded);
  // On the ground the fall speed is held at a fixed -8 rather than at zero or a growing sum. The
  // sideways parts stay zero because running doesn't go through this velocity.
  EXPECT_FLOAT_EQ(pc->velocity.y, -8.0f);
  EXPECT_EQ(pc->velocity.x, 0);
  EXPECT_EQ(pc->velocity.z, 0);
  w.peer(0).keys().holdKey(32);
  int takeOffs = 0;
  bool wasGrounded = true;
  float top = 0;
  for (int i = 0; i < 180; ++i) {  // 3 s
    w.frame();
    w.peer(0).engine->makeCurrent();
    if (!pc->isGrounded) {
      EXPECT_TRUE(pc->anim->getBool(param::isJumping.name));
      // Only the change from grounded to airborne counts, so a flight lasting many frames adds one
      // take-off. The flag starts true to match the grounded check above.
      if (wasGrounded) ++takeOffs;
    }
    wasGrounded = pc->isGrounded;
    top = std::max(top, pc->gameObject().position().y);
    EXPECT_EQ(pc->velocity.x, 0);
  }
  EXPECT_GE(takeOffs, 3) << "re-jump on landing while the button stays held";
  EXPECT_GT(top, 2.0f);
  EXPECT_LT(top, 3.5f);
  w.peer(0).keys().releaseKey(32);
  // With the key up no new jump may begin, and the wait leaves time for a flight already in
  // progress to end.
  w.advance(1.5);
  w.peer(0).engine->makeCurrent();
  EXPECT_TRUE(pc->isGrounded);
  EXPECT_FALSE(pc->anim->getBool(param::isJumping.name));
}

TEST_F(ControllerTest, HeadHitStopsRunningAndPunchingButNotGravityOrTheConveyor) {
  TestWorld& w = makeWorld();
  meetOnCourse(w, 1);
  auto* pc = avatar(w.peer(0), "host");
  w.advance(0.5);
  w.peer(0).engine->makeCurrent();
  // A belt under the avatar; the landing on it turns the push on.
  Ref<GameObject> belt = w.peer(0).engine->createObject("Belt");
  belt->setTag("RollingPlat");
  // The box is 1 high and centred at -0.49, which puts its top at 0.01.
  belt->setPosition({0, -0.49f, 0});
  belt->addComponent<BoxCollider>().size = {20, 1, 20};
  belt->addComponent<obstacles::conveyorBelt>().push = {0, 0, -3};
  // The push is set by hand so that it already acts during the drop. At -3 units per second over
  // half a second it gives the -1.5 expected below; waiting for the landing would make the
  // distance shorter.
  pc->onConveyrBelt = true;
  pc->conveyrPush = {0, 0, -3};
  pc->anim->play(param::HeadHit);
  // Lifting the avatar by 1 gives gravity a fall that can be measured.
  pc->gameObject().setPosition(pc->gameObject().position() + Vec3{0, 1, 0});
  const Vec3 start = pc->gameObject().position();
  w.peer(0).keys().setStick({1, 0});
  w.peer(0).keys().holdKey(113);
  // The log keeps counting for the whole world, so only the difference from here belongs to the
  // held key.
  const int punchedBefore = w.logs().count("punched");
  w.advance(0.5);
  w.peer(0).engine->makeCurrent();
  const Vec3 d = pc->gameObject().position() - start;
  EXPECT_NEAR(d.x, 0, 1e-3) << "no running in HeadHit";
  EXPECT_NEAR(d.z, -1.5f, 0.1f) << "the conveyor still pushes";
  EXPECT_LT(d.y, -0.5f) << "gravity still acts";
  EXPECT_FALSE(pc->anim->getBool(param::isPunching.name));
  // Half a second is about 30 frames. The line keeps being logged while the key is held, although
  // the punch itself never starts in this state.
  EXPECT_GE(w.logs().count("punched") - punchedBefore, 25);
}

TEST_F(ControllerTest, PunchShowsTheFistsForOneSecondOnEveryPeer) {
  TestWorld& w = makeWorld();
  meetOnCourse(w, 2);
  auto* mine = avatar(w.peer(0), "host");
  auto* copy = avatar(w.peer(1), "host");
  ASSERT_TRUE(mine && copy);
  // The key is down for one frame only, which shows that a punch runs its full second without
  // being held.
  w.peer(0).keys().holdKey(113);
  w.frame();
  w.peer(0).keys().releaseKey(113);
  w.peer(0).engine->makeCurrent();
  EXPECT_TRUE(mine->anim->getBool(param::isPunching.name));
  EXPECT_TRUE(mine->punchLeft->activeSelf() && mine->punchRight->activeSelf());
  w.advance(0.2);
  w.peer(1).engine->makeCurrent();
  EXPECT_TRUE(copy->punchLeft->activeSelf() && copy->punchRight->activeSelf());
  // Together with the 0.2 s above this comes to 1.05 s, just past the owner's second. The copy
  // began later, by the time the message took, so it gets another 0.2 s before its check.
  w.advance(0.85);
  w.peer(0).engine->makeCurrent();
  EXPECT_FALSE(mine->punchLeft->activeSelf());
  EXPECT_FALSE(mine->anim->getBool(param::isPunching.name));
  w.advance(0.2);
  w.peer(1).engine->makeCurrent();
  EXPECT_FALSE(copy->punchLeft->activeSelf());
}

TEST_F(ControllerTest, HeldPunchRepeatsAboutOncePerSecond) {
  TestWorld& w = makeWorld();
  meetOnCourse(w, 1);
  auto* pc = avatar(w.peer(0), "host");
  w.peer(0).keys().holdKey(113);
  int starts = 0;
  bool before = false;
  for (int i = 0; i < 150; ++i) {  // 2.5 s
    w.frame();
    w.peer(0).engine->makeCurrent();
    bool now = pc->anim->getBool(param::isPunching.name);
    // Adds one each time the flag goes from false to true. Over 2.5 s the punches start near 0, 1
    // and 2 s, giving 3, provided the flag drops for at least one frame between them.
    starts += now && !before;
    before = now;
  }
  EXPECT_EQ(starts, 3);
}

TEST_F(ControllerTest, RagdollFollowsTheHipsOnEveryCopyAndBlocksOnlyTheOwnersStick) {
  TestWorld& w = makeWorld();
  meetOnCourse(w, 2);
  auto* mine = avatar(w.peer(0), "host");
  auto* copy = avatar(w.peer(1), "host");
  ASSERT_TRUE(mine && copy);
  w.advance(0.5);
  w.peer(0).engine->makeCurrent();
  // The checks that follow run without advancing time, so the call must take effect on the sender
  // at once and not after a trip through the network.
  mine->sendAll(registry::rpc::OnRagdollRPC.name);
  EXPECT_EQ(mine->speed, 0);
  EXPECT_EQ(mine->freeLookRig->follow.get(), mine->Hips.get());
  // The manager instance belongs to whichever engine is current, so this is the host's stick; the
  // same expression further down yields the other peer's.
  auto* hostStick = match::GameManager::instance.get()->moveStick.get();
  EXPECT_TRUE(hostStick->blockHorizontal && hostStick->blockVertical);
  EXPECT_TRUE(mine->gameObject().getComponentInChildren<RagdollScript>()->ragdollOn());
  w.advance(0.3);
  w.peer(1).engine->makeCurrent();
  EXPECT_EQ(copy->speed, 0);
  EXPECT_EQ(copy->freeLookRig->lookAt.get(), copy->Hips.get());
  EXPECT_TRUE(copy->gameObject().getComponentInChildren<RagdollScript>()->ragdollOn());
  auto* otherStick = match::GameManager::instance.get()->moveStick.get();
  // The other peer's stick steers its own avatar, so a ragdolled copy of the host must not block
  // it.
  EXPECT_FALSE(otherStick->blockHorizontal || otherStick->blockVertical);
  // The owner's stand-up: the frame the two seconds are over.
  w.peer(0).engine->makeCurrent();
  Vec3 hipsAt;
  // (The floor's contacts set the owner's speed back to 7 at once; the rig's target tells the stand-up.)
  for (int i = 0; i < 200 && mine->freeLookRig->follow.get() != &mine->gameObject(); ++i) {
    // Read before the frame, because standing up moves the body, and the hips may move along with
    // it. The last value kept is where the hips were just before the stand-up.
    hipsAt = mine->Hips->position();
    w.frame();
    w.peer(0).engine->makeCurrent();
  }
  EXPECT_EQ(mine->speed, 7);
  EXPECT_NEAR(mine->gameObject().position().x, hipsAt.x, 0.05f);
  EXPECT_NEAR(mine->gameObject().position().z, hipsAt.z, 0.05f);
  EXPECT_EQ(mine->freeLookRig->follow.get(), &mine->gameObject());
  EXPECT_FALSE(hostStick->blockHorizontal || hostStick->blockVertical);
  EXPECT_FALSE(mine->gameObject().getComponentInChildren<RagdollScript>()->ragdollOn());
}

TEST_F(ControllerTest, CopiesOfOthersLogAndFollowTheirOwnerSmoothly) {
  net::LinkConditions bad;
  bad.delay = 0.05;
  bad.jitter = 0.01;
  bad.loss = 0.05;
  TestWorld& w = makeWorld({test::kGameSystems, {}, bad, 7});
  meetOnCourse(w, 2);
  auto* mine = avatar(w.peer(0), "host");
  auto* copy = avatar(w.peer(1), "host");
  ASSERT_TRUE(mine && copy);
  w.advance(0.5);
  const int before = w.logs().count("CONTROLLING THE OTHER GUY");
  w.peer(0).keys().setStick({0, 1});
  w.peer(0).engine->makeCurrent();
  mine->freeLookRig->setEnabled(false);
  mine->Cam->setRotation(Quat{1, 0, 0, 0});
  // Half a second of running lets the copy get under way, so the loop measures a steady run and
  // not the start.
  w.advance(0.5);
  float last = copy->gameObject().position().z;
  float worstStep = 0, worstLag = 0;
  for (int i = 0; i < 120; ++i) {
    w.frame();
    const float z = copy->gameObject().position().z;
    EXPECT_GE(z, last - 1e-3f) << "a copy never jumps back";
    worstStep = std::max(worstStep, z - last);
    worstLag = std::max(worstLag, mine->gameObject().position().z - z);
    last = z;
  }
  // One frame of running is 7/60, about 0.12 units. The copy may cover up to three such steps,
  // 0.35, in one frame when it catches up after late or lost updates.
  EXPECT_LT(worstStep, 7.0f / 60 * 3);
  EXPECT_GT(worstLag, 0.3f);
  // The lag may reach 0.4 s of running, which is 2.8 units. The lower bound above confirms that
  // the copy really trails its owner under this delay.
  EXPECT_LT(worstLag, 7 * 0.4f);
  // One line per frame for each copy owned by someone else (each peer sees one).
  EXPECT_GE(w.logs().count("CONTROLLING THE OTHER GUY") - before, 2 * 150);
}

TEST_F(ControllerTest, TeamRoundSendsOneColourCallAndJoinsOneTeam) {
  // Scene 8 plays as a team round and scene 0 doesn't, so the second pass shows that colour and
  // team are left alone elsewhere.
  for (int scene : {8, 0}) {
    TestWorld& w = makeWorld();
    meetOnCourse(w, 2, scene, true);  // with the football level's teams, which the team round configures
    auto* onHost = avatar(w.peer(0), "p1");
    auto* own = avatar(w.peer(1), "p1");
    ASSERT_TRUE(onHost && own);
    w.peer(0).engine->makeCurrent();
    const Color seen = onHost->Tag->NameTagNew->color;
    w.peer(1).engine->makeCurrent();
    const Color mineSeen = own->Tag->NameTagNew->color;
    // The team is looked up on the owner's own client, since it is stored as a property of that
    // player.
    const auto* me = w.peer(1).network->client().localPlayer();
    ASSERT_TRUE(me);
    if (scene == 8) {
      // RedTeam is false on the template: blue, and the service team "Blue".
      EXPECT_EQ(seen, Color::blue());
      EXPECT_EQ(mineSeen, Color::blue());
      EXPECT_TRUE(me->customProperties.count("_pt"));
    } else {
      EXPECT_EQ(seen, Color::white());
      EXPECT_FALSE(me->customProperties.count("_pt"));
    }
    EXPECT_EQ(onHost->Tag->nameTag->text, "p1");
  }
}

TEST_F(ControllerTest, ScoreIsHandedToTheEndPageEveryFrame) {
  TestWorld& w = makeWorld();
  meetOnCourse(w, 1);
  w.peer(0).engine->makeCurrent();
  registry::addScore(w.peer(0).network->client(), 85);
  // Leaves time for the score to be stored and for a later frame to pass it on to the page.
  w.advance(0.3);
  w.peer(0).engine->makeCurrent();
  EXPECT_EQ(match::WinPage::ScoreVal.get(), 85);
}

}  // namespace
}  // namespace ka::player
