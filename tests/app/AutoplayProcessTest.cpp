// Two autoplay processes on a real server meet in one room through the menu (one creates it, the other
// joins it by name) and both load the first level.
#include "app/AutoplayProcess.h"

namespace ka::app::test {
namespace {

TEST_F(AutoplayProcess, TwoPlayersMeetInTheWaitingRoomAndBothLoadTheFirstLevel) {
  const std::vector<std::string> common = {"--mode",       "quick",        "--players", "2",
                                           "--stop-after", "level loaded", "--timeout", "300"};
  start("alice", {"--create", "meet-room"}, common);
  // The joiner may come first: it retries until the room exists.
  start("bob", {"--join", "meet-room"}, common);
  waitAll(120);
  for (const Player& p : m_players) {
    SCOPED_TRACE(describe(p));
    EXPECT_EQ(p.exitCode, 0);
    ASSERT_TRUE(p.summary.is_object());
    EXPECT_EQ(p.summary.value("room", ""), "meet-room");
    EXPECT_EQ(p.summary.value("roomMode", ""), "Quick");
    const nlohmann::json* level = p.stage("level loaded");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->value("level", 0), 4);
    // Both saw the other arrive before the level: the last waiting-room line counts two.
    int lastCount = 0;
    for (const auto& s : p.summary["stages"])
      if (s.value("stage", "") == "waiting room") lastCount = s.value("count", 0);
    EXPECT_EQ(lastCount, 2);
    EXPECT_NE(p.out().find("autoplay: waiting room players 2/2"), std::string::npos);
    EXPECT_NE(p.out().find("autoplay: level 4 loaded"), std::string::npos);
  }
  ASSERT_EQ(m_players.size(), 2u);
  EXPECT_NE(m_players[0].stage("room created"), nullptr);
  EXPECT_NE(m_players[1].stage("room joined"), nullptr);
  EXPECT_NE(m_players[0].stage("start pressed"), nullptr) << "the creator is the master and starts";
  EXPECT_EQ(m_players[1].stage("start pressed"), nullptr);
}

}  // namespace
}  // namespace ka::app::test
