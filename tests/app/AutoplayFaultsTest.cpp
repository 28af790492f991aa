// A league of three autoplay processes on a real server while the network fails them: the master is killed
// in the middle of a level, or one player's network is cut off for a few seconds. The others (and the one
// cut off) carry on with the same match, and never pass through the menu before its end.
#include "app/AutoplayProcess.h"

namespace ka::app::test {
namespace {

const std::vector<std::string> kLeague = {"--mode", "league", "--players", "3", "--timeout", "1500"};

/// Waits until the player's output holds `line`, at most `seconds` of real time.
bool waitForLine(const Player& p, const std::string& line, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (p.out().find(line) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(AutoplayProcess, KilledMasterIsReplacedAndTheOthersFinishTheLeague) {
  if (!levelsHaveFinish()) GTEST_SKIP() << "the shipped levels have no finish volume (Goal) yet";
  start("ann", {"--create", "kill-room"}, kLeague);
  start("ben", {"--join", "kill-room"}, kLeague);
  start("cat", {"--join", "kill-room"}, kLeague);
  ASSERT_TRUE(waitForLine(m_players[0], "autoplay: countdown done", 300)) << describe(m_players[0]);
  kill(m_players[0]);
  const auto killedAt = std::chrono::steady_clock::now();
  std::vector<Player> survivors;
  // The server, not ENet's 10 s or more of timeout, decides that the master is gone.
  while (m_server.log().find("takes over") == std::string::npos &&
         std::chrono::steady_clock::now() - killedAt < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double switchSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killedAt).count();
  EXPECT_LT(switchSeconds, 3.0) << m_server.log();
  EXPECT_NE(m_server.log().find("master 1 is silent; actor 2 takes over"), std::string::npos) << m_server.log();
  waitAll(600);
  survivors.assign(m_players.begin() + 1, m_players.end());
  for (const Player& p : survivors) {
    SCOPED_TRACE(describe(p));
    EXPECT_EQ(p.exitCode, 0);
    EXPECT_EQ(p.summary.value("result", ""), "end page");
  }
  ASSERT_EQ(survivors.size(), 2u);
  EXPECT_EQ(survivors[0].summary["levels"], survivors[1].summary["levels"]) << "one round list for both";
  EXPECT_EQ(survivors[0].summary["scores"], survivors[1].summary["scores"]);
}

TEST_F(AutoplayProcess, PlayerCutOffForFiveSecondsComesBackIntoTheSameMatch) {
  if (!levelsHaveFinish()) GTEST_SKIP() << "the shipped levels have no finish volume (Goal) yet";
  start("ann", {"--create", "cut-room"}, kLeague);
  start("ben", {"--join", "cut-room"}, kLeague);
  ka::test::ServerChild& link = relay({"--cut-seconds", "5"});
  ASSERT_NE(link.port(), 0);
  start("cat", {"--join", "cut-room"}, kLeague, link.port());
  ASSERT_TRUE(waitForLine(m_players[2], "autoplay: countdown done", 300)) << describe(m_players[2]);
  link.signal(SIGUSR1);
  waitAll(600);
  // Its avatar, score and place were kept: the autoplay stops at once if it is ever sent to the menu.
  expectOneLeague(m_players);
  EXPECT_NE(link.log().find("cut off for 5"), std::string::npos) << link.log();
}

}  // namespace
}  // namespace ka::app::test
