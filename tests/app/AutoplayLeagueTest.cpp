// Three autoplay processes on a real server play a whole league match through the menu and all reach
// the end page; their views of the scores agree.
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

TEST_F(AutoplayProcess, ThreePlayersPlayALeagueToTheEndPageWithConsistentScores) {
  if (!levelsHaveFinish()) GTEST_SKIP() << "the shipped levels have no finish volume (Goal) yet";
  const std::vector<std::string> common = {"--mode", "league", "--players", "3", "--timeout", "1500"};
  start("ann", {"--create", "league-room"}, common);
  start("ben", {"--join", "league-room"}, common);
  start("cat", {"--join", "league-room"}, common);
  waitAll(600);
  std::map<std::string, int> ownScore;
  for (const Player& p : m_players) {
    SCOPED_TRACE(describe(p));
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
  // Every process saw the same table of scores, and each player's entry is what it was paid for.
  for (const Player& p : m_players) {
    ASSERT_TRUE(p.summary.contains("scores")) << p.name;
    EXPECT_EQ(p.summary["scores"].size(), 3u) << p.name;
    for (const auto& row : p.summary["scores"])
      EXPECT_EQ(row.value("score", -1), ownScore[row.value("name", "")]) << p.name << " sees " << row.dump();
  }
  // All three played the same rounds.
  EXPECT_EQ(m_players[0].summary["levels"], m_players[1].summary["levels"]);
  EXPECT_EQ(m_players[0].summary["levels"], m_players[2].summary["levels"]);
}

}  // namespace
}  // namespace ka::app::test
