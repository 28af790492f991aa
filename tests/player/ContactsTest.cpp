// The avatar's obstacle contacts on the flat course: floors and their latches, knock-downs, the ball,
// falling tiles and stepping stones, copies owned by others, and an avatar put back mid-routine.
#include <gtest/gtest.h>

#include <algorithm>

#include "FlatCourse.h"
#include "match/SpecialEffects.h"
#include "obstacles/TileManager.h"
#include "platform/physics/Rigidbody.h"
#include "player/Ragdoll.h"
#include "player/Respawn.h"
#include "support/GameFixture.h"

namespace ka::player {
namespace {

using match::SpecialEffects;
using test::avatar;
using test::meetOnCourse;
using test::Peer;
using test::TestWorld;

// Hands made-up collider hits straight to the avatar's contact handler, so a test picks the tag
// and direction without steering into anything. Sounds and effects are then counted by name in the
// current engine, which is why tests call makeCurrent() after advancing time.
class ContactsTest : public test::GameFixture {
protected:
  void SetUp() override { test::writeFlatCourse(assets); }

  /// One peer on the course with the match manager the boot scene would have made.
  PlayerControllerMobile& solo() {
    // Each call makes a new world, so a test that calls solo() in a loop starts every case with
    // fresh counts and a fresh avatar.
    TestWorld& w = makeWorld();
    meetOnCourse(w, 1);
    addManager(w.peer(0));
    // Several tests rely on this half second: contact with the floor arms the fall and logs the
    // first landing.
    w.advance(0.5);  // standing on the floor
    engine = w.peer(0).engine.get();
    engine->makeCurrent();
    return *avatar(w.peer(0), "host");
  }

  static void addManager(Peer& p) {
    p.engine->makeCurrent();
    Ref<GameObject> o = p.engine->createObject("SpecialManager");
    auto& src = o->addComponent<audio::AudioSource>();
    // Keeps the source from playing at start-up, which could add to the counts made by played().
    src.playOnAwake = false;
    auto& fx = o->addComponent<SpecialEffects>();
    fx.Source = refTo(&src);
    // One name per list leaves no choice of clip or effect, so the tests can count exact names.
    fx.FallingAudio = {"fall"};
    fx.LollipopAudio = {"lollipop"};
    fx.PunchAudio = {"punch"};
    fx.SauseAudio = {"sauce"};
    fx.FootBallAudio = {"football_kick"};
    fx.FallingEffect = {"FallingEffect"};
    fx.LollipopEffect = {"LollipopEffect"};
    fx.SauseEffect = {"SauseEffect"};
    fx.PunchEffect = {"PunchEffect"};
  }

  /// A tagged object away from the course, to hand to the contact handler.
  GameObject& thing(const std::string& tagName, const Vec3& pos = {30, 0, 30}) {
    // The default place is far from the avatar, so contacts with the object come from touch() and
    // not from movement.
    GameObject& o = box(tagName, pos, {1, 1, 1});
    o.setTag(tagName);
    return o;
  }

  // Fills the hit from the object's own components. The default direction is level and forward;
  // the ball test passes others because the handler's result depends on it.
  static void touch(PlayerControllerMobile& pc, GameObject& other, const Vec3& moveDir = {0, 0, 1}) {
    ControllerColliderHit h;
    h.gameObject = &other;
    h.collider = other.getComponent<Collider>();
    h.rigidbody = other.getComponent<Rigidbody>();
    h.moveDirection = moveDir;
    pc.OnControllerColliderHit(h);
  }

  int played(const std::string& clip) {
    // Reads the recorder of the current engine, so the wrong engine being current would count
    // another peer's sounds.
    auto* rec = Engine::current()->system<audio::AudioSystem>()->recorder();
    auto names = rec->clipNames();
    return static_cast<int>(std::count(names.begin(), names.end(), clip));
  }

  static int effects(const std::string& name) {
    int n = 0;
    for (auto* ps : Engine::current()->findObjectsOfType<graphics::ParticleSystem>())
      n += ps->gameObject().name() == name;
    return n;
  }
};

TEST_F(ContactsTest, FloorsSetSpeedJumpAndConveyorFromTheLastContact) {
  PlayerControllerMobile& pc = solo();
  struct Case {
    const char* tag;
    float speed;
    bool bounce;
  };
  // The order matters. Each row starts from the state the last one left, so "Ground" after
  // "Bounce" shows that the jump force falls back from 30..35 to 15.
  const Case cases[] = {
      {"Slide", 20, false}, {"Ground", 7, false}, {"Slow", 1, false},
      {"Bounce", 7, true},  {"Ground", 7, false}, {"Sauce", 3, false},
  };
  for (const Case& c : cases) {
    // Set again before each contact, since the previous one cleared it.
    pc.onConveyrBelt = true;
    touch(pc, thing(c.tag));
    EXPECT_EQ(pc.speed, c.speed) << c.tag;
    if (c.bounce) {
      EXPECT_GE(pc.jumpForce, 30) << c.tag;
      EXPECT_LE(pc.jumpForce, 35) << c.tag;
    } else {
      EXPECT_EQ(pc.jumpForce, 15) << c.tag;
    }
    EXPECT_FALSE(pc.onConveyrBelt) << "any other tag leaves the belt";
  }
}

TEST_F(ContactsTest, SauceEnteredWhileRunningSlowsOnceWithTheSoundOncePerRun) {
  PlayerControllerMobile& pc = solo();
  GameObject& sauce = box("Sauce", {0, -0.49f, 6}, {6, 1, 6});
  sauce.setTag("Sauce");
  // With the rig off, nothing turns the camera away from the identity rotation, so pushing the
  // stick forward keeps driving the avatar along +z.
  pc.freeLookRig->setEnabled(false);
  pc.Cam->setRotation(Quat{1, 0, 0, 0});
  peer().keys().setStick({0, 1});
  // Running into the patch gives a real contact, unlike touch(), and the speed of 3 is the sign
  // that it happened.
  ASSERT_TRUE(advanceUntil([&] { return pc.speed == 3; }, 2));
  engine->makeCurrent();
  EXPECT_EQ(pc.anim->currentStateName(), "Running");
  EXPECT_FLOAT_EQ(pc.anim->getSpeed(), 1.3f);
  EXPECT_EQ(played("sauce"), 1);
  EXPECT_EQ(effects("SauseEffect"), 1);
  // Back onto ordinary ground and onto the sauce again: slowed, but the sound was the run's one.
  peer().keys().setStick({0, 1});
  // Leaving the sauce must restore both the speed and the animation rate, from 1.3 back to 1.
  ASSERT_TRUE(advanceUntil([&] { return pc.speed == 7; }, 4));
  engine->makeCurrent();
  EXPECT_FLOAT_EQ(pc.anim->getSpeed(), 1);
  touch(pc, sauce);
  EXPECT_EQ(pc.speed, 3);
  EXPECT_EQ(played("sauce"), 1);
}

TEST_F(ContactsTest, LollipopKnocksDownAndSilencesTheSauceForTheRun) {
  PlayerControllerMobile& pc = solo();
  touch(pc, thing("Lollipop"));
  EXPECT_EQ(played("lollipop"), 1);
  EXPECT_EQ(effects("LollipopEffect"), 1);
  EXPECT_EQ(logs().count("collided with loli"), 1);
  EXPECT_TRUE(pc.gameObject().getComponentInChildren<RagdollScript>()->ragdollOn());
  EXPECT_EQ(pc.speed, 7) << "the same contact's floor step sets the speed again";
  // The knock-down clears this flag, and the sauce contact below then stays silent. The tin can
  // test expects the flag to stay set.
  EXPECT_FALSE(SpecialEffects::Sause.get());
  touch(pc, thing("Sauce"));
  EXPECT_EQ(played("sauce"), 0);
}

TEST_F(ContactsTest, GroundArmsOneFallPerLanding) {
  PlayerControllerMobile& pc = solo();  // standing on "Ground" has armed it
  GameObject& fall = thing("FallingDown");
  touch(pc, fall);
  // The first touch used up the armed fall, so this one must add neither sound nor effect.
  touch(pc, fall);
  EXPECT_EQ(played("fall"), 1);
  EXPECT_EQ(effects("FallingEffect"), 1);
  // The effect appears at the right leg, not at the avatar's origin.
  EXPECT_NEAR(math::distance(engine->find("FallingEffect")->position(), pc.RightLeg->position()), 0, 1e-4);
  frame();  // on the ground again
  engine->makeCurrent();
  touch(pc, fall);
  EXPECT_EQ(played("fall"), 2);
  // Standing touches the floor on every move; its line marks the landing, once.
  EXPECT_EQ(logs().count("It is Ground"), 1);
  // Lifted clear of the floor so that coming down counts as a new landing; the contacts while
  // standing did not.
  pc.gameObject().setPosition(pc.gameObject().position() + Vec3{0, 3, 0});
  advance(1.5);
  EXPECT_EQ(logs().count("It is Ground"), 2) << "a new landing";
}

TEST_F(ContactsTest, TinCanStunsAndThrowsTheAvatarBack) {
  PlayerControllerMobile& pc = solo();
  const Vec3 before = pc.gameObject().position();
  touch(pc, thing("TinCan"));
  EXPECT_EQ(played("lollipop"), 1);
  EXPECT_EQ(effects("LollipopEffect"), 1);
  // The throw is an immediate change of position, 5 units back along z, seen here before any frame
  // has run.
  EXPECT_NEAR(pc.gameObject().position().z, before.z - 5, 1e-4);
  EXPECT_NEAR(pc.gameObject().position().x, before.x, 1e-4);
  EXPECT_FALSE(pc.gameObject().getComponentInChildren<RagdollScript>()->ragdollOn()) << "a can is no lollipop";
  EXPECT_TRUE(SpecialEffects::Sause.get());
  // The stun reaches the animator's current state on the next frame.
  frame();
  engine->makeCurrent();
  EXPECT_EQ(pc.anim->currentStateName(), "HeadHit");
}

TEST_F(ContactsTest, BallIsKickedUnlessComingDownOntoIt) {
  struct Case {
    const char* what;
    Vec3 moveDir;
    bool jumpHeld;
    float expectUp;  // velocity change per unit of pushPower / mass
    float expectForward;
    int kickSounds;
  };
  // The expected numbers are multiples of pushPower / mass. Running into the ball gives 1 forward
  // and no sound; holding jump gives 5 up and 5 forward with the kick sound; a steep downward move
  // gives nothing.
  const Case cases[] = {
      {"run into it", {0, 0, 1}, false, 0, 1, 0},
      {"jump held", {0, 0, 1}, true, 5, 5, 1},
      {"from above", {0, -0.8f, 0.6f}, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    PlayerControllerMobile& pc = solo();
    pc.gameObject().setRotation(Quat{1, 0, 0, 0});  // facing +z
    GameObject& ball = thing("Ball", {30, 5, 30});
    auto& rb = ball.addComponent<Rigidbody>();
    // Without gravity the velocity after the step comes from the push alone.
    rb.useGravity = false;
    rb.mass = 2;
    if (c.jumpHeld) peer().keys().holdKey(32);
    frame();  // the input layer reads the held button
    engine->makeCurrent();
    touch(pc, ball, c.moveDir);
    step();
    engine->makeCurrent();
    // Undoes the scaling by mass and power. With a mass of 2, an expected 5 means a velocity of
    // 2.5 × pushPower.
    const Vec3 v = rb.velocity() * rb.mass / pc.pushPower;
    EXPECT_NEAR(v.y, c.expectUp, 1e-3) << c.what;
    EXPECT_NEAR(v.z, c.expectForward, 1e-3) << c.what;
    EXPECT_EQ(played("football_kick"), c.kickSounds) << c.what;
  }
}

TEST_F(ContactsTest, FallingTileTurnsHalfwayOnceAndGoesASecondLater) {
  PlayerControllerMobile& pc = solo();
  pc.myColor = Color{1, 0, 0, 1};
  GameObject& tile = thing("FallingTile");
  tile.setLocalPosition({30, 0, 30});
  auto& mr = tile.addComponent<graphics::MeshRenderer>();
  mr.material.color = Color{0, 0, 1, 1};
  // A Ref can be asked whether the tile still exists after it is destroyed; the plain reference
  // cannot.
  Ref<GameObject> ref = refTo(&tile);
  touch(pc, tile);
  touch(pc, tile);  // standing on it: touched on every move
  EXPECT_EQ(mr.material.color, math::blendHalf8(Color{0, 0, 1, 1}, Color{1, 0, 0, 1}));
  // Half of 255 is cut to 127, not rounded to 128. A second blend from the repeated touch would
  // have given (127 + 255) / 2 = 191.
  EXPECT_NEAR(mr.material.color.r, 127.0f / 255, 1e-6);
  EXPECT_TRUE(pc.isFallingTile);
  EXPECT_EQ(pc.hitTile.get(), &tile);
  EXPECT_EQ(pc.originalTilePosition, Vec3(30, 0, 30));
  // 0.9 s is short of the one-second delay and the next 0.2 s passes it, so the removal is caught
  // between 0.9 and 1.1 s.
  advance(0.9);
  EXPECT_TRUE(ref.alive());
  advance(0.2);
  EXPECT_FALSE(ref.alive());
  touch(pc, thing("Ground"));
  EXPECT_FALSE(pc.isFallingTile);
}

TEST_F(ContactsTest, SteppingStoneIsHiddenAtOnce) {
  PlayerControllerMobile& pc = solo();
  GameObject& stone = thing("Stepping");
  touch(pc, stone);
  // No frame has run since the touch, so the hiding happens inside the handler itself.
  EXPECT_FALSE(stone.activeSelf());
  EXPECT_EQ(pc.hitStone.get(), &stone);
}

TEST_F(ContactsTest, DoorGetsAnImpulseWhenItHasABody) {
  PlayerControllerMobile& pc = solo();
  GameObject& door = thing("Door");
  auto& rb = door.addComponent<Rigidbody>();
  rb.useGravity = false;
  rb.mass = 1;
  touch(pc, door);
  touch(pc, thing("Door"));  // no body: nothing to push
  step();
  engine->makeCurrent();
  // With a mass of 1 the velocity equals the impulse: 2 up and 5 towards -z. The second door must
  // not disturb it.
  EXPECT_NEAR(rb.velocity().y, 2, 1e-3);
  EXPECT_NEAR(rb.velocity().z, -5, 1e-3);
}

TEST_F(ContactsTest, ContactsOnACopyOwnedBySomeoneElseChangeNothing) {
  TestWorld& w = makeWorld();
  meetOnCourse(w, 2);
  // Peer 1 gets its own manager, so silence below comes from the ownership check and not from
  // having nothing to play with.
  addManager(w.peer(1));
  w.advance(0.5);
  engine = w.peer(1).engine.get();
  auto* copy = avatar(w.peer(1), "host");
  ASSERT_TRUE(copy);
  // No floor in the speed table sets 5 or 12, so any contact that took effect would change these
  // values visibly.
  copy->speed = 5;
  copy->jumpForce = 12;
  // The log is shared by the world, so the count is compared with its starting value.
  const int ragdolls = w.logs().count("collided with loli");
  for (const char* t : {"Lollipop", "Sauce", "TinCan", "FallingTile", "Stepping"}) {
    GameObject& o = thing(t);
    touch(*copy, o);
    EXPECT_TRUE(o.activeSelf()) << t;
  }
  EXPECT_EQ(copy->speed, 5);
  EXPECT_EQ(copy->jumpForce, 12);
  EXPECT_FALSE(copy->isFallingTile);
  EXPECT_FALSE(copy->gameObject().getComponentInChildren<RagdollScript>()->ragdollOn());
  EXPECT_EQ(w.logs().count("collided with loli"), ragdolls);
  EXPECT_EQ(played("lollipop") + played("sauce"), 0);
}

TEST_F(ContactsTest, TouchedTileAndItsRowLeaveEveryPeersCourse) {
  TestWorld& w = makeWorld();
  meetOnCourse(w, 2);
  // The same floor on both peers: a row tile and a contact tile.
  for (std::size_t i = 0; i < 2; ++i) {
    Peer& p = w.peer(i);
    p.engine->makeCurrent();
    Ref<GameObject> floor = p.engine->createObject("TileFloor");
    Ref<GameObject> tile = p.engine->createObject("Tile", floor.get());
    tile->setTag("FallingTile");
    tile->addComponent<graphics::MeshRenderer>();
    // Carries no tag; it matters only as a member of the floor's third row.
    Ref<GameObject> rowTile = p.engine->createObject("RowTile", floor.get());
    auto& tm = floor->addComponent<obstacles::TileManager>();
    tm.row3 = {rowTile};
  }
  w.advance(0.3);
  engine = w.peer(0).engine.get();
  auto* mine = avatar(w.peer(0), "host");
  touch(*mine, *engine->find("TileFloor/Tile"));
  touch(*mine, *engine->find("TileFloor/RowTile"));
  // Time for the touch to reach the other peer, yet well short of the second after which the tile
  // goes.
  w.advance(0.2);
  for (std::size_t i = 0; i < 2; ++i) {
    w.peer(i).engine->makeCurrent();
    // Read with each peer's engine made current in turn, so both peers are checked for the row
    // flag and not just the one that was touched.
    EXPECT_TRUE(obstacles::TileManager::isTouchingRow_3.get()) << "peer " << i;
    EXPECT_TRUE(w.peer(i).engine->find("TileFloor/Tile")) << "still there before the second is up";
  }
  // 1.2 s after the touch, the tile must be gone on both peers, including the one whose avatar
  // copy was not touched.
  w.advance(1.0);
  for (std::size_t i = 0; i < 2; ++i) {
    w.peer(i).engine->makeCurrent();
    EXPECT_FALSE(w.peer(i).engine->find("TileFloor/Tile")) << "gone on peer " << i;
  }
}

// Put back by a respawn volume while a routine runs: the routine is cut, the avatar must still be whole.
TEST_F(ContactsTest, PutBackDuringAPunchLeavesTheFistsAwayAndPunchingWorks) {
  PlayerControllerMobile& pc = solo();
  GameObject& vol = object("Respawn", {50, 0, 50});
  // The volume stands far from the avatar, so it acts only through the explicit putBack() calls.
  auto& rn = vol.addComponent<RespawnNew>();
  rn.RespawnPoint = refTo(&object("Point", {2, 0.2f, 2}));
  peer().keys().holdKey(113);
  frame();
  peer().keys().releaseKey(113);
  // Stops in the middle of the punch; the assertion on the left fist proves the routine is still
  // running when it is cut.
  advance(0.3);
  engine->makeCurrent();
  ASSERT_TRUE(pc.punchLeft->activeSelf());
  ASSERT_TRUE(rn.putBack(pc.gameObject()));
  // Checked before any frame, so putBack() itself must put the fists away and clear the animator
  // flag; the interrupted routine can no longer do it.
  EXPECT_FALSE(pc.punchLeft->activeSelf());
  EXPECT_FALSE(pc.punchRight->activeSelf());
  EXPECT_FALSE(pc.anim->getBool("isPunching"));
  // A busy state left behind by the cut routine would block this second punch.
  peer().keys().holdKey(113);
  frame();
  engine->makeCurrent();
  EXPECT_TRUE(pc.anim->getBool("isPunching")) << "the player punches again";
  EXPECT_TRUE(pc.punchLeft->activeSelf());
}

TEST_F(ContactsTest, PutBackDuringAKnockDownStandsTheAvatarUp) {
  PlayerControllerMobile& pc = solo();
  GameObject& vol = object("Respawn", {50, 0, 50});
  auto& rn = vol.addComponent<RespawnNew>();
  rn.RespawnPoint = refTo(&object("Point", {2, 0.2f, 2}));
  auto* stick = match::GameManager::instance.get()->moveStick.get();
  auto* rs = pc.gameObject().getComponentInChildren<RagdollScript>();
  // Starts the knock-down by its message, without a lollipop contact, so no floor step follows to
  // reset the speed.
  pc.sendAll("OnRagdollRPC");
  advance(0.5);
  engine->makeCurrent();
  // Both signs of the knock-down must be present, or the recovery checks below would pass without
  // testing anything.
  ASSERT_TRUE(stick->blockHorizontal && rs->ragdollOn());
  ASSERT_TRUE(rn.putBack(pc.gameObject()));
  frame();
  engine->makeCurrent();
  EXPECT_EQ(pc.speed, 7);
  EXPECT_FALSE(stick->blockHorizontal || stick->blockVertical);
  EXPECT_FALSE(rs->ragdollOn());
  // The camera rig must follow and look at the avatar itself again once it is back on its feet.
  EXPECT_EQ(pc.freeLookRig->follow.get(), &pc.gameObject());
  EXPECT_EQ(pc.freeLookRig->lookAt.get(), &pc.gameObject());
  // And it runs again from the point.
  pc.freeLookRig->setEnabled(false);
  pc.Cam->setRotation(Quat{1, 0, 0, 0});
  const Vec3 at = pc.gameObject().position();
  EXPECT_NEAR(at.x, 2, 0.05f);
  peer().keys().setStick({0, 1});
  advance(1.0);
  engine->makeCurrent();
  // At a speed of 7, one second covers about 7 units; the bound of 6 leaves room for getting
  // started.
  EXPECT_GT(pc.gameObject().position().z - at.z, 6);
}

TEST_F(ContactsTest, PutBackBeforeTheCameraCameUpStillShowsItOnTime) {
  PlayerControllerMobile& pc = solo();
  GameObject& vol = object("Respawn", {50, 0, 50});
  auto& rn = vol.addComponent<RespawnNew>();
  rn.RespawnPoint = refTo(&object("Point", {2, 0.2f, 2}));
  // Together with the half second in solo(), the avatar is put back 4.5 s after start-up, while
  // the camera is still waiting.
  advance(4.0);
  engine->makeCurrent();
  ASSERT_TRUE(rn.putBack(pc.gameObject()));
  advance(4.0);  // 8.5 s since start-up
  engine->makeCurrent();
  EXPECT_FALSE(pc.camRef->activeSelf());
  // Now at 10 s. Had putBack() restarted the wait at 4.5 s, only 5.5 s of it would have passed and
  // the camera would still be off; had it dropped the wait, the camera would never appear.
  advance(1.5);
  engine->makeCurrent();
  EXPECT_TRUE(pc.camRef->activeSelf());
  EXPECT_TRUE(pc.Cam->activeInHierarchy());
}

}  // namespace
}  // namespace ka::player
