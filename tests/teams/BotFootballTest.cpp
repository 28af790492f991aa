// One human and eleven bots play the football level for a whole round per seed: the human runs for the
// ball as the autoplay does, the bots chase it, and in at least 7 of 10 seeds a goal falls. On the
// shipped pitch every seed scores, several goals each; bots that float above the ball instead of
// pushing it, or a ball left lying on a wall top or in a corner, bring the count down.
#include <gtest/gtest.h>

#include <cmath>

#include "bots/BotMovement.h"
#include "platform/input/Input.h"
#include "TeamWorld.h"

namespace ka::test {
namespace {

class BotFootballTest : public TeamWorld {
protected:
  /// One frame of the human's play: the stick towards footballTarget, jump held next to the ball.
  void play(Peer& host) {
    host.engine->makeCurrent();
    auto* pc = ownAvatar(host);
    if (!pc) return;
    Vec3 goal{0};
    const std::string side = teams::localTeam();
    for (auto* g : host.engine->findObjectsOfType<teams::TeamGoal>())
      if (g->teams.name == side) goal = g->gameObject().position();
    bool kick = false;
    const Vec3 pos = pc->gameObject().position();
    const Vec3 target = teams::footballTarget(pos, ball(host).position(), goal, kick);
    const float cam = pc->Cam ? math::heading(pc->Cam->rotation()) : 0;
    const float wanted = std::atan2(target.x - pos.x, target.z - pos.z) * 57.29578f;
    const float a = math::deltaAngle(cam, wanted) / 57.29578f;
    auto& keys = host.keys();
    keys.setStick(Vec2(std::sin(a), std::cos(a)));
    if (kick) keys.holdKey(registry::input::kJumpKey);
    else keys.releaseKey(registry::input::kJumpKey);
  }
};

TEST_F(BotFootballTest, OneHumanAndElevenBotsChaseTheBallAndScore) {
  int scored = 0;
  std::string tally;
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    TestWorld& w = meetOnPitch(1, true, {}, seed);
    Peer& host = w.peer(0);
    // Once a second: bots on their feet close to the ball (not floating over it). A goal puts the ball
    // back above the centre spot for a while, so this is an average over the round.
    int near = 0, samples = 0;
    const int frames = static_cast<int>((teams::TeamDelete::kRoundSeconds - 2) * 60);
    for (int f = 1; f <= frames; ++f) {
      play(host);
      w.frame();
      if (f % 60 != 0 || f < 10 * 60) continue;
      const Vec3 at = ball(host).position();
      ++samples;
      for (auto* b : host.engine->findObjectsOfType<bots::BOT_Movement>()) {
        const Vec3 p = b->gameObject().position();
        if (std::hypot(p.x - at.x, p.z - at.z) < 8 && p.y < 1.5f) ++near;
      }
    }
    EXPECT_GE(near, 3 * samples) << "seed " << seed << ": bots on the ground near the ball, per second";
    teams::TeamDelete& td = round(host);
    const int goals = td.leftcount + td.rightcount;
    tally += " " + std::to_string(goals);
    if (goals > 0) ++scored;
  }
  std::cout << "seeds with a goal: " << scored << " of 10; goals per seed:" << tally << "\n";
  EXPECT_GE(scored, 7) << "goals per seed:" << tally;
}

}  // namespace
}  // namespace ka::test
