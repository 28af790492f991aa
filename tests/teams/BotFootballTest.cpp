// One human and eleven bots play the football level for a whole round per seed: the human runs for the
// ball as the autoplay does, the bots chase it, and in most seeds at least one goal falls.
#include <gtest/gtest.h>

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
    int near = 0;
    const int frames = static_cast<int>((teams::TeamDelete::kRoundSeconds - 2) * 60);
    for (int f = 0; f < frames; ++f) {
      play(host);
      w.frame();
      if (f == 30 * 60) {
        // Half a minute in, the bots have left their spawn points for the ball.
        const Vec3 at = ball(host).position();
        for (auto* b : host.engine->findObjectsOfType<bots::BOT_Movement>())
          if (math::distance(b->gameObject().position(), at) < 12) ++near;
      }
    }
    EXPECT_GE(near, 3) << "seed " << seed << ": bots near the ball";
    teams::TeamDelete& td = round(host);
    const int goals = td.leftcount + td.rightcount;
    tally += " " + std::to_string(goals);
    if (goals > 0) ++scored;
  }
  std::cout << "goals per seed:" << tally << "\n";
  EXPECT_GE(scored, 1) << "goals per seed:" << tally;
}

}  // namespace
}  // namespace ka::test
