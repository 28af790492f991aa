// The finish volume's award, timer, ribbon and end decision; the respawn volumes; camera touch input.
#include <gtest/gtest.h>

#include "match/Goal.h"
#include "match/SpecialEffects.h"
#include "FlatCourse.h"
#include "support/GameFixture.h"
#include "player/CamTouch1.h"
#include "player/Respawn.h"
#include "registry/MatchScore.h"

namespace ka::player {
namespace {

using test::avatar;
using test::meetOnCourse;
using test::TestWorld;

// Each test makes its own world from the assets written in SetUp. Most tests call the volume
// handlers by hand, so they need no physics contact; two tests move an avatar into the finish and
// leave the entry to the simulation.
class VolumesTest : public test::GameFixture {
protected:
  // Must run before a world loads a level: it registers the component types and writes the build
  // list that the scene numbers 4 and 7 below are looked up in.
  void SetUp() override { test::writeFlatCourse(assets); }
  /// The test course's finish volume (score 100, a ribbon, network identity 3).
  static match::Goal& goal(Engine& e) { return *e.findObjectOfType<match::Goal>(); }
  /// Another player's copy entering: a "Player" without a view of this client.
  static void otherEnters(Engine& e, match::Goal& g) {
    GameObject& o = *e.createObject("Other");
    o.setTag("Player");
    g.OnTriggerEnter(o.addComponent<BoxCollider>());
  }
};

// The award starts at 100 and two other players enter first. In scene 4 that leaves 100 - 2 * 15 =
// 70 for the local avatar, in scene 7 it gives 100 + 2 * 15 = 130. The avatar is paid the value as
// it stands on its entry, before its own step is applied.
TEST_F(VolumesTest, AwardFallsBy15PerEntryAndRisesInBuildIndex7) {
  for (auto [scene, expected] : {std::pair{4, 70}, std::pair{7, 130}}) {
    // A fresh world for each scene, so neither the score nor the changed award carries over.
    TestWorld& w = makeWorld();
    meetOnCourse(w, 1, scene);
    auto& host = w.peer(0);
    host.engine->makeCurrent();
    auto& g = goal(*host.engine);
    otherEnters(*host.engine, g);
    otherEnters(*host.engine, g);
    auto* me = avatar(host, "host");
    g.OnTriggerEnter(*me->controller);
    w.advance(0.3);
    host.engine->makeCurrent();
    EXPECT_EQ(registry::getScore(*host.network->client().localPlayer()), expected) << scene;
    EXPECT_TRUE(g.CrossedGoal);
    EXPECT_TRUE(g.TimerBool);
    EXPECT_EQ(g.Ribbon->activeSelf(), scene == 7) << "the ribbon stays only in 7 and 8";
  }
}

TEST_F(VolumesTest, FinishStartsEveryPeersTimerAndTheMasterLoadsTheNextRoundAfter12s) {
  TestWorld& w = makeWorld();
  meetOnCourse(w, 2, 4);
  w.peer(1).engine->makeCurrent();
  auto* g1 = w.peer(1).engine->findObjectOfType<match::Goal>();
  auto* mine = avatar(w.peer(1), "p1");
  // Only p1's own peer gets this call, so a running timer on the host can only have come over the
  // network.
  g1->OnTriggerEnter(*mine->controller);
  w.advance(0.3);
  w.peer(0).engine->makeCurrent();
  auto* g0 = w.peer(0).engine->findObjectOfType<match::Goal>();
  EXPECT_TRUE(g0->TimerBool) << "TimerFunc reached the other peer";
  EXPECT_FALSE(g0->Ribbon->activeSelf());
  // The host's copy of p1's avatar enters too: 1 of 2 players, no end yet.
  g0->OnTriggerEnter(*avatar(w.peer(0), "p1")->controller);
  EXPECT_EQ(g0->endRoutinesStarted(), 0);
  // The second distinct avatar makes it 2 of 2, which starts the end routine on the master and
  // sets the count back to 0.
  g0->OnTriggerEnter(*avatar(w.peer(0), "host")->controller);
  w.frame();
  w.peer(0).engine->makeCurrent();
  EXPECT_EQ(g0->endRoutinesStarted(), 1);
  EXPECT_EQ(g0->reachedGoal, 0);
  w.peer(1).engine->makeCurrent();
  EXPECT_EQ(g1->endRoutinesStarted(), 0) << "only the master decides";
  // The two waits bracket the 12 s delay: after about 11.5 s scene 4 is still active, after about
  // 12.5 s the next one has loaded.
  w.advance(11.5);
  w.peer(0).engine->makeCurrent();
  EXPECT_EQ(w.peer(0).engine->activeSceneIndex(), 4);
  w.advance(1.0);
  w.peer(0).engine->makeCurrent();
  EXPECT_EQ(w.peer(0).engine->activeSceneIndex(), 0) << "the round picked at the start (the test course has no list)";
}

TEST_F(VolumesTest, AnotherPlayersCopyReachingTheFinishCountsOnEveryPeer) {
  TestWorld& w = makeWorld();
  meetOnCourse(w, 2, 4);
  w.advance(1.0);
  // p1 walks its own avatar into the finish volume; the host only sees its synced copy arrive.
  w.peer(1).engine->makeCurrent();
  auto* mine = avatar(w.peer(1), "p1");
  ASSERT_NE(mine, nullptr);
  // This is the centre of the finish box. No handler is called here: the trigger has to fire by
  // itself on both peers, on the host through the synced copy.
  mine->gameObject().setPosition(Vec3(0, 1, 100));
  w.advance(1.0);
  w.peer(0).engine->makeCurrent();
  auto* g0 = w.peer(0).engine->findObjectOfType<match::Goal>();
  auto* copy = avatar(w.peer(0), "p1");
  ASSERT_NE(copy, nullptr);
  EXPECT_NEAR(copy->gameObject().position().z, 100, 0.5) << "the copy followed its owner";
  EXPECT_EQ(g0->reachedGoal, 1) << "the copy's entry counts on the host";
  EXPECT_TRUE(g0->TimerBool);
}

TEST_F(VolumesTest, AnAvatarThatStepsOutAndBackInIsCountedAndPaidOnce) {
  TestWorld& w = makeWorld();
  // Three players matter here: if p1's three entries were each counted, the master would reach 3
  // of 3 and start the end routine, which the last check would catch.
  meetOnCourse(w, 3, 4);
  w.advance(1.0);
  // p1 crosses the line three times before its avatar is hidden (3 s after the first entry).
  auto* mine = avatar(w.peer(1), "p1");
  ASSERT_NE(mine, nullptr);
  // The finish box spans z 99 to 101, so 90 is clearly outside and each return to 100 is a new
  // entry. Five stops of 0.4 s take 2 s, which stays below the 3 s after which the avatar is
  // hidden.
  for (float z : {100.0f, 90.0f, 100.0f, 90.0f, 100.0f}) {
    w.peer(1).engine->makeCurrent();
    mine->gameObject().setPosition(Vec3(0, 1, z));
    w.advance(0.4);
  }
  w.peer(1).engine->makeCurrent();
  EXPECT_EQ(registry::getScore(*w.peer(1).network->client().localPlayer()), 100) << "paid once";
  // 100 - 15 = 85 after one counted entry; three would have left 55.
  EXPECT_EQ(w.peer(1).engine->findObjectOfType<match::Goal>()->score, 85) << "one step down";
  w.peer(0).engine->makeCurrent();
  auto* g0 = w.peer(0).engine->findObjectOfType<match::Goal>();
  EXPECT_EQ(g0->reachedGoal, 1) << "counted once on the master";
  EXPECT_EQ(g0->endRoutinesStarted(), 0) << "two of three players are still running";
}

TEST_F(VolumesTest, TimeUpShowsTheOutViewsToThoseWhoDidNotFinish) {
  TestWorld& w = makeWorld();
  meetOnCourse(w, 1, 4);
  w.peer(0).engine->makeCurrent();
  auto& g = goal(*w.peer(0).engine);
  // The course's Goal names no OutView, so the test supplies one. It starts inactive, so finding
  // it active later shows that the time-up path switched it on.
  GameObject& view = *w.peer(0).engine->createObject("Out");
  view.setActive(false);
  g.OutView = refTo(&view.addComponent<ui::AnimatedView>());
  g.TimerFunc();
  // Cuts the started countdown to 0.5 s so that the 0.6 s below outlasts it. Nobody has entered
  // the finish, so the end routine is started by the time alone.
  g.Timer = 0.5f;
  w.advance(0.6);
  EXPECT_FALSE(g.TimerBool);
  EXPECT_TRUE(g.OutView->gameObject().activeSelf());
  EXPECT_EQ(g.endRoutinesStarted(), 1);
}

TEST_F(VolumesTest, RespawnNewPutsPlayersAndBotsBackAndIgnoresOthers) {
  TestWorld& w = makeWorld();
  meetOnCourse(w, 1);
  Engine& e = *w.peer(0).engine;
  e.makeCurrent();
  GameObject& vol = *e.createObject("Volume");
  auto& rn = vol.addComponent<RespawnNew>();
  rn.RespawnPoint = e.createObject("Point");
  rn.RespawnPoint->setPosition({3, 1, -2});
  for (const char* tag : {"Player", "Bot", "Untagged"}) {
    GameObject& o = *e.createObject(tag);
    o.setTag(tag);
    // Far from the respawn point, so a match with the point can only come from the handler. The 33
    // degree turn checks that only the position is replaced and the heading is kept.
    o.setPosition({50, -20, 50});
    o.setRotation(math::euler(0, 33, 0));
    // The log is shared by the whole world and keeps growing, so the check compares counts around
    // the call instead of expecting zero.
    const int before = w.logs().count("player");
    // This volume reacts to leaving it, unlike Respawn further down, which reacts to entering.
    rn.OnTriggerExit(o.addComponent<BoxCollider>());
    const bool moved = math::distance(o.position(), {3, 1, -2}) < 1e-4f;
    EXPECT_EQ(moved, std::string(tag) != "Untagged") << tag;
    EXPECT_TRUE(o.activeSelf());
    EXPECT_NEAR(o.eulerAngles().y, 33, 1e-3);
    EXPECT_EQ(w.logs().count("player"), before) << "no line for an exit";
  }
  // A finished avatar hidden inside the volume is not a fall.
  GameObject& hidden = *e.createObject("Hidden");
  hidden.setTag("Player");
  auto& hc = hidden.addComponent<BoxCollider>();
  hidden.setActive(false);
  rn.OnTriggerExit(hc);
  EXPECT_FALSE(hidden.activeSelf());

  // Respawn moves nobody in this check: a player that enters is switched off, while a bot stays
  // active.
  GameObject& old = *e.createObject("OldVolume");
  auto& r = old.addComponent<Respawn>();
  for (const char* tag : {"Player", "Bot"}) {
    GameObject& o = *e.createObject(tag);
    o.setTag(tag);
    r.OnTriggerEnter(o.addComponent<BoxCollider>());
    EXPECT_EQ(o.activeSelf(), std::string(tag) == "Bot");
  }
}

TEST_F(VolumesTest, CamTouchTurnsFingerDragsIntoOrbitAxes) {
  TestWorld& w = makeWorld();
  meetOnCourse(w, 1);
  auto& src = w.peer(0).keys();
  auto* pc = avatar(w.peer(0), "host");
  auto* ct = pc->gameObject().getComponent<CamTouch1>();
  ASSERT_TRUE(ct);
  EXPECT_TRUE(camera::hasAxisProvider());
  // The first frame only sets down the finger as the reference. The second moves it by (20, -5)
  // pixels, which reads as 2.0 and -0.5, a tenth of the drag on each axis with its sign kept.
  src.putTouch(1, {100, 100});
  w.frame();
  src.putTouch(1, {120, 95});
  w.frame();
  w.peer(0).engine->makeCurrent();
  EXPECT_FLOAT_EQ(camera::readAxis("Mouse X"), 2.0f);
  EXPECT_FLOAT_EQ(camera::readAxis("Mouse Y"), -0.5f);
  // An axis name the provider does not know reads as 0 and logs one line per read, hence the
  // difference of exactly 1.
  const int before = w.logs().count("Input <Zoom> not recognyzed.");
  EXPECT_EQ(camera::readAxis("Zoom"), 0);
  EXPECT_EQ(w.logs().count("Input <Zoom> not recognyzed.") - before, 1);
}

}  // namespace
}  // namespace ka::player
