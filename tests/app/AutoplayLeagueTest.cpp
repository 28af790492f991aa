// Three autoplay processes on a real server play a whole league match through the menu and all reach
// the end page; their views of the scores agree, on loopback and over a slow network that loses packets.
#include "app/AutoplayProcess.h"

namespace ka::app::test {
namespace {

/// True when every shipped level holds a finish volume: without one a race never ends.
bool levelsHaveFinish() {
  const fs::path scenes = fs::path(KA_ASSETS_DIR) / "scenes";
  bool any = false;
  for (const auto& e : fs::directory_iterator(scenes)) {
    const std::string file = e.path().filename().string();
    if (file.find("_Level") == std::string::npos) continue;
    any = true;
    if (slurp(e.path()).find("\"Goal\"") == std::string::npos) return false;
  }
  return any;
}

/// Every process reached the end page and came back to the menu, was paid for its own score, saw the
/// same table of scores and played the same rounds.
void expectOneLeague(const std::vector<Player>& players) {
  std::map<std::string, int> ownScore;
  for (const Player& p : players) {
    SCOPED_TRACE(AutoplayProcess::describe(p));
    EXPECT_EQ(p.exitCode, 0);
    ASSERT_TRUE(p.summary.is_object());
    EXPECT_EQ(p.summary.value("result", ""), "end page");
    ASSERT_NE(p.stage("end page"), nullptr);
    ASSERT_NE(p.stage("back in menu"), nullptr) << "the final button disconnects and the menu follows";
    const int score = p.summary.value("score", -99999);
    ownScore[p.name] = score;
    EXPECT_EQ(p.summary.value("xp", 0), score / 2);
    EXPECT_EQ(p.summary.value("coins", 0), score / 2);
    EXPECT_GE(p.summary.value("LevelsPlayed", 0), 1) << "the end page counts the match";
    EXPECT_EQ(p.summary["levels"].front().get<int>(), 4) << "a league starts at level 4";
  }
  for (const Player& p : players) {
    ASSERT_TRUE(p.summary.contains("scores")) << p.name;
    EXPECT_EQ(p.summary["scores"].size(), players.size()) << p.name;
    for (const auto& row : p.summary["scores"])
      EXPECT_EQ(row.value("score", -1), ownScore[row.value("name", "")]) << p.name << " sees " << row.dump();
  }
  for (const Player& p : players) EXPECT_EQ(p.summary["levels"], players.front().summary["levels"]) << p.name;
}

TEST_F(AutoplayProcess, ThreePlayersPlayALeagueToTheEndPageWithConsistentScores) {
  if (!levelsHaveFinish()) GTEST_SKIP() << "the shipped levels have no finish volume (Goal) yet";
  const std::vector<std::string> common = {"--mode", "league", "--players", "3", "--timeout", "1500"};
  start("ann", {"--create", "league-room"}, common);
  start("ben", {"--join", "league-room"}, common);
  start("cat", {"--join", "league-room"}, common);
  waitAll(600);
  expectOneLeague(m_players);
}

// A phone network: every player behind its own relay with 150 ms delay, 30 ms jitter and 10 % loss each
// way, which ENet's resends and the state sync's whole entries must ride out.
TEST_F(AutoplayProcess, ALeagueOverALossySlowNetworkEndsTheSameForEveryone) {
  if (!levelsHaveFinish()) GTEST_SKIP() << "the shipped levels have no finish volume (Goal) yet";
  const std::vector<std::string> common = {"--mode", "league", "--players", "3", "--timeout", "1500"};
  const std::vector<std::string> bad = {"--delay", "150", "--jitter", "30", "--loss", "10"};
  const std::vector<std::string> names = {"ann", "ben", "cat"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::vector<std::string> net = bad;
    net.insert(net.end(), {"--seed", std::to_string(i + 1)});
    const std::uint16_t via = relay(net).port();
    ASSERT_NE(via, 0);
    start(names[i], {i == 0 ? "--create" : "--join", "lossy-room"}, common, via);
  }
  waitAll(800);
  expectOneLeague(m_players);
  for (const auto& r : m_relays) r->signal(SIGTERM);
  for (const auto& r : m_relays) {
    r->wait();
    const std::string log = r->log();
    EXPECT_NE(log.find("lost "), std::string::npos) << log;
    EXPECT_EQ(log.find(" lost 0 "), std::string::npos) << "the relay lost nothing:\n" << log;
  }
}

}  // namespace
}  // namespace ka::app::test
