// Bots play the football level: one human and eleven bots, a whole round per seed; the bots chase the
// ball, and in most seeds at least one goal falls.
#include <gtest/gtest.h>

#include "bots/BotMovement.h"
#include "TeamWorld.h"

namespace ka::test {
namespace {

class BotFootballTest : public TeamWorld {};

TEST_F(BotFootballTest, ElevenBotsScoreInMostRounds) {
  int scored = 0;
  std::string tally;
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    TestWorld& w = meetOnPitch(1, true, {}, seed);
    Peer& host = w.peer(0);
    // Half a minute in, the bots have left their spawn points for the ball.
    w.advance(30);
    host.engine->makeCurrent();
    const Vec3 ballAt = ball(host).position();
    int near = 0;
    for (auto* b : host.engine->findObjectsOfType<bots::BOT_Movement>())
      if (math::distance(b->gameObject().position(), ballAt) < 12) ++near;
    EXPECT_GE(near, 3) << "seed " << seed << ": bots near the ball";
    w.advance(teams::TeamDelete::kRoundSeconds - 31);
    teams::TeamDelete& td = round(host);
    const int goals = td.leftcount + td.rightcount;
    tally += " " + std::to_string(goals);
    if (goals > 0) ++scored;
  }
  std::cout << "goals per seed:" << tally << "\n";
  EXPECT_GE(scored, 6) << "goals per seed:" << tally;
}

}  // namespace
}  // namespace ka::test
