// The football level with several peers: sides from the team volumes, goals counted once per goal on
// every peer and rewarded to the scoring team's humans, the countdown, and the round's end.
#include <gtest/gtest.h>

#include <iostream>

#include "bots/BotMovement.h"
#include "platform/physics/Collider.h"
#include "platform/physics/Rigidbody.h"
#include "platform/ui/UiQuery.h"
#include "teams/TeamRound.h"
#include "TeamWorld.h"

namespace ka::test {
namespace {

using teams::TeamDelete;

class TeamRoundTest : public TeamWorld {
protected:
  /// Neither of two peers counted a goal in the blue goal or paid its blue player, p1.
  static void expectNoBlueGoal(TestWorld& w) {
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(round(w.peer(i)).rightcount, 0) << i;
      EXPECT_EQ(scoreOf(w.peer(i), "p1"), 0) << i;
    }
  }
};

TEST_F(TeamRoundTest, SpawnPointsGiveAlternateSidesBeforeTheAvatarsAnnounceThem) {
  TestWorld& w = meetOnPitch(3);
  const char* sides[] = {"Red", "Blue", "Red"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto* own = ownAvatar(w.peer(i));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->RedTeam, i % 2 == 0) << i;
    // Every peer sees every player's service team.
    for (std::size_t on = 0; on < 3; ++on) {
      w.peer(on).engine->makeCurrent();
      const auto& client = w.peer(on).network->client();
      const net::Player* pl = client.player(w.peer(i).network->client().localActor());
      ASSERT_NE(pl, nullptr);
      auto team = client.teamOf(*pl);
      ASSERT_TRUE(team.has_value()) << i << " on " << on;
      EXPECT_EQ(team->name, sides[i]);
    }
  }
  EXPECT_FALSE(w.logs().contains("cannot join team"));
}

struct GoalCase {
  const char* goal;  ///< object path of the goal volume
  bool right;        ///< counts into rightcount (GoalBlue) rather than leftcount (GoalRed)
  bool rewards[3];   ///< host (red), p1 (blue), p2 (red)
};

class GoalTest : public TeamRoundTest, public ::testing::WithParamInterface<GoalCase> {};

TEST_P(GoalTest, EveryPeerCountsEachGoalOnceAndOnlyTheScoringTeamsHumansGainTen) {
  const GoalCase& c = GetParam();
  TestWorld& w = meetOnPitch(3);
  for (int goal = 1; goal <= 2; ++goal) {
    Peer& host = w.peer(0);
    host.engine->makeCurrent();
    GameObject& b = ball(host);
    b.setPosition(host.engine->find(c.goal)->position());
    w.advance(2.5);
    for (std::size_t on = 0; on < 3; ++on) {
      TeamDelete& td = round(w.peer(on));
      EXPECT_EQ(c.right ? td.rightcount : td.leftcount, goal) << "peer " << on;
      EXPECT_EQ(c.right ? td.leftcount : td.rightcount, 0) << "peer " << on;
      ui::UiQuery ui(*w.peer(on).engine);
      EXPECT_EQ(ui.text(c.right ? "Canvas/GoalPanel/RightGoals" : "Canvas/GoalPanel/LeftGoals"), std::to_string(goal));
      // The ball is back in play above the centre spot.
      const Vec3 at = ball(w.peer(on)).position();
      EXPECT_NEAR(at.x, teams::FallBall_Movement::kKickOff.x, 1.0) << "peer " << on;
      EXPECT_NEAR(at.z, teams::FallBall_Movement::kKickOff.z, 1.0) << "peer " << on;
      const char* nicks[] = {"host", "p1", "p2"};
      for (std::size_t who = 0; who < 3; ++who)
        EXPECT_EQ(scoreOf(w.peer(on), nicks[who]), c.rewards[who] ? 10 * goal : 0)
            << nicks[who] << " seen by peer " << on << " after goal " << goal;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Goals, GoalTest,
                         ::testing::Values(GoalCase{"GoalBlue", true, {false, true, false}},
                                           GoalCase{"GoalRed", false, {true, false, true}}));

TEST_F(TeamRoundTest, BotsGetTheirSideFromTheVolumeAndScoreNothing) {
  TestWorld& w = meetOnPitch(1, true);
  Peer& host = w.peer(0);
  host.engine->makeCurrent();
  auto bots = host.engine->findObjectsOfType<bots::BOT_Movement>();
  ASSERT_EQ(bots.size(), 11u);
  int red = 0;
  for (auto* b : bots) red += b->RedTeam ? 1 : 0;
  EXPECT_EQ(red, 5) << "spawn points 1..11 alternate blue, red";
  host.engine->makeCurrent();
  ball(host).setPosition(host.engine->find("GoalBlue")->position());
  w.advance(2.5);
  EXPECT_EQ(round(host).rightcount, 1);
  EXPECT_EQ(scoreOf(host, "host"), 0)
      << "the host plays red; the blue goal pays only blue humans, and bots have no score";
}

TEST_F(TeamRoundTest, CountdownLabelRoundsHalvesToEven) {
  Peer& p = openBlank(kNoSystems);
  GameObject& label = object("label", {0, 0, 0});
  auto& text = label.addComponent<ui::Text>();
  GameObject& ctl = object("round", {0, 0, 0});
  auto& td = ctl.addComponent<TeamDelete>();
  td.timerText = refTo(&text);
  frame();
  struct Case {
    float left;
    const char* shown;
  };
  for (Case c : {Case{0.4f, "0"}, Case{2.5f, "2"}, Case{3.5f, "4"}, Case{1.6f, "2"}, Case{179.5f, "180"}}) {
    const float dt = 1.0f / 60;
    td.timer = c.left + dt;
    frame(dt);
    EXPECT_EQ(text.text, c.shown) << c.left;
  }
  (void)p;
}

TEST_F(TeamRoundTest, AtTheEndEveryPeerShowsTheTablesAndOnlyTheMastersLoadIsFollowed) {
  TestWorld& w = meetOnPitch(2);
  for (std::size_t i = 0; i < 2; ++i) {
    TeamDelete& td = round(w.peer(i));
    td.timer = 0.05f;
    td.sceneManager = i == 0 ? 5 : 4;                                     // the non-master's own pick must not matter
    w.peer(i).engine->find("Canvas")->findChild("CTF")->setActive(true);  // as once the countdown is over
  }
  w.advance(3.2);
  for (std::size_t i = 0; i < 2; ++i) {
    ui::UiQuery ui(*w.peer(i).engine);
    w.peer(i).engine->makeCurrent();
    EXPECT_TRUE(ui.shown("Canvas/Leaderboard/Right")) << i;
    EXPECT_TRUE(ui.shown("Canvas/Leaderboard/Left")) << i;
    EXPECT_TRUE(ui.shown("Canvas/Leaderboard/Tag")) << i;
    EXPECT_TRUE(ui.shown("LBCam")) << i;
    EXPECT_FALSE(ui.shown("Canvas/CTF")) << i << ": the touch controls would cover the tables";
    EXPECT_FALSE(ui.shown("Canvas/RoundTimer")) << i;
    EXPECT_EQ(w.peer(i).engine->activeSceneIndex(), registry::scene::kFootball);
  }
  w.advance(3.5);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(w.peer(i).engine->activeSceneIndex(), 5) << i;
}

TEST_F(TeamRoundTest, TheMastersWhistleEndsTheRoundForEveryClientAndNoGoalCountsAfterIt) {
  TestWorld& w = meetOnPitch(2);
  Peer& host = w.peer(0);
  Peer& p1 = w.peer(1);
  round(host).timer = 10;
  round(p1).timer = 0.05f;  // this client's own count runs out first
  w.advance(1.0);
  ui::UiQuery guest(*p1.engine);
  p1.engine->makeCurrent();
  EXPECT_EQ(round(p1).roundsEnded(), 0) << "a client does not end the room's round on its own";
  EXPECT_EQ(guest.text("Canvas/RoundTimer"), "0");
  round(host).timer = 0.05f;
  w.advance(0.2);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(round(w.peer(i)).roundsEnded(), 1) << i;
  // The ball still rolls into a goal after the whistle: nobody counts it or gains from it.
  host.engine->makeCurrent();
  ball(host).setPosition(host.engine->find("GoalBlue")->position());
  w.advance(2.5);
  expectNoBlueGoal(w);
}

TEST_F(TeamRoundTest, ABallOnlyOneClientSawInAGoalCountsNowhere) {
  TestWorld& w = meetOnPitch(2);
  Peer& p1 = w.peer(1);
  p1.engine->makeCurrent();
  // p1 plays blue: its copy of the ball is shown entering the blue goal, which the master never saw.
  auto* goal = p1.engine->find("GoalBlue")->getComponent<teams::GoalBlue>();
  goal->OnTriggerEnter(*ball(p1).getComponent<Collider>());
  w.advance(1.0);
  expectNoBlueGoal(w);
}

TEST_F(TeamRoundTest, AClientThatBecomesMasterAfterTheWhistleLoadsTheNextRound) {
  TestWorld& w = meetOnPitch(3);
  for (std::size_t i = 0; i < 3; ++i) round(w.peer(i)).sceneManager = 5;
  round(w.peer(0)).timer = 0.05f;
  w.advance(1.0);
  for (std::size_t i = 0; i < 3; ++i) ASSERT_EQ(round(w.peer(i)).roundsEnded(), 1) << i;
  // The master goes before its load: the next master loads in its place.
  in(w.peer(0), [&] { w.peer(0).network->disconnect(); });
  w.advance(7.0);
  for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(w.peer(i).engine->activeSceneIndex(), 5) << i;
}

// The ball as another peer sees it over a phone network (100 ms each way, 5 % of state packets lost).
// Smooth means: while it rolls at 4 m/s or more, every frame moves the copy forward by at most three
// times the distance the ball itself covers in that frame, it never stands still for more than two
// frames, and it stays within 0.3 s of travel behind the simulating peer's ball.
TEST_F(TeamRoundTest, TheBallMovesSmoothlyOnARemotePeerAtHundredMillisecondsAndFivePercentLoss) {
  // Which datagrams the network loses follows its seed: a few patterns, among them ones where the copy
  // ran on past a lost snapshot and the next one showed the ball slower.
  for (std::uint64_t seed : {3, 4, 5}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    net::LinkConditions phone;
    phone.delay = 0.1;
    phone.loss = 0.05;
    TestWorld& w = meetOnPitch(2, false, {}, seed);
    w.net().setConditions(phone);
    w.advance(0.5);
    Peer& host = w.peer(0);
    Peer& p1 = w.peer(1);
    host.engine->makeCurrent();
    GameObject& b = ball(host);
    auto* body = b.getComponent<Rigidbody>();
    ASSERT_NE(body, nullptr);
    ASSERT_TRUE(b.getComponent<net::NetworkView>()->isMine()) << "the master simulates the ball at kick-off";
    b.setPosition({-4.93f, 0.8f, -4.0f});
    w.advance(1.0);  // at rest there on both peers
    host.engine->makeCurrent();
    body->setVelocity({0, 0, 14});
    w.advance(0.4);  // the far peer's copy is under way
    const float dt = 1.0f / 60;
    float last = ball(p1).position().z;
    float worstRatio = 0, worstLag = 0;
    int still = 0, longestStill = 0, frames = 0;
    for (int f = 0; f < 150; ++f) {
      w.frame(dt);
      host.engine->makeCurrent();
      const float speed = math::length(body->velocity());
      const float truth = b.position().z;
      if (speed < 4) break;
      const float z = ball(p1).position().z;
      const float step = z - last;
      EXPECT_GE(step, -1e-3f) << "frame " << f << ": the copy went backwards";
      worstRatio = std::max(worstRatio, step / (speed * dt));
      still = step < 1e-4f ? still + 1 : 0;
      longestStill = std::max(longestStill, still);
      worstLag = std::max(worstLag, truth - z);
      last = z;
      ++frames;
    }
    EXPECT_GE(frames, 45) << "the ball rolled fast for three quarters of a second";
    EXPECT_LE(worstRatio, 3.0f);
    EXPECT_LE(longestStill, 2);
    EXPECT_LE(worstLag, 14 * 0.3f);
    std::cout << "ball on the far peer: " << frames << " frames, worst step " << worstRatio
              << " x the ball's own, longest stand " << longestStill << " frames, worst lag " << worstLag << " m\n";
  }
}

}  // namespace
}  // namespace ka::test
