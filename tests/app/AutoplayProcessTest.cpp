// Two autoplay processes on a real server meet in one room through the menu (one creates it, the other
// joins it by name, or finds it in the room list) and both load the first level, where each sees the
// look the other chose; one pointed at a port that never answers stops once its connect attempt fails,
// with the address and the reason.
#include "app/AutoplayProcess.h"

#include <array>

#include "platform/storage/PreferenceStore.h"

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

/// A look chosen in an earlier run: the nine selections and the colour kept in the preferences of
/// `dataDir` (the store the game opens there).
void wearLook(const fs::path& dataDir, const std::array<std::int32_t, 9>& nine, const std::array<float, 3>& rgb) {
  fs::create_directories(dataDir);
  auto store = storage::PreferenceStore::open(dataDir / "prefs.db");
  ASSERT_TRUE(store) << store.error();
  const char* keys[9] = {"LookTOP", "LookBOTTOM", "LookOUTFIT", "LookPOUCH", "LookACCESSORY",
                         "LookHAT", "LookBAG",    "LookMISC",   "LookEYE"};
  for (int i = 0; i < 9; ++i) (*store)->setInt(keys[i], nine[static_cast<std::size_t>(i)]);
  const char* colorKeys[3] = {"LookColorR", "LookColorG", "LookColorB"};
  for (int i = 0; i < 3; ++i) (*store)->setFloat(colorKeys[i], rgb[static_cast<std::size_t>(i)]);
  (*store)->setFloat("LookColorA", 1);
  ASSERT_TRUE((*store)->flush());
}

TEST_F(AutoplayProcess, TwoPlayersSeeEachOthersPiecesAndColourInTheLevel) {
  wearLook(m_root / "erin" / "data", {8, 21, -1, -1, 72, 57, 65, 47, -1}, {0.2f, 0.5f, 1});
  wearLook(m_root / "frank" / "data", {-1, -1, 32, -1, -1, -1, -1, -1, 80}, {1, 0.4f, 0.1f});
  // Both race to the finish: the level lasts long after each one's look went out, so neither leaves
  // before the other has seen it.
  const std::vector<std::string> common = {"--mode", "quick",        "--players", "2",         "--bots",
                                           "off",    "--stop-after", "finished",  "--timeout", "300"};
  start("erin", {"--create", "look-room"}, common);
  start("frank", {"--join", "look-room"}, common);
  waitAll(240);
  ASSERT_EQ(m_players.size(), 2u);
  struct Seen {
    const Player& viewer;
    std::string other;
    std::vector<int> pieces;
    std::array<float, 3> rgb;
  };
  for (const Seen& s : {Seen{m_players[0], "frank", {32, 80}, {1, 0.4f, 0.1f}},
                        Seen{m_players[1], "erin", {8, 21, 47, 57, 65, 72}, {0.2f, 0.5f, 1}}}) {
    SCOPED_TRACE(describe(s.viewer));
    EXPECT_EQ(s.viewer.exitCode, 0);
    ASSERT_TRUE(s.viewer.summary.is_object());
    ASSERT_TRUE(s.viewer.summary.contains("looks")) << "no look seen on another avatar";
    const auto& look = s.viewer.summary["looks"].value(s.other, nlohmann::json());
    ASSERT_TRUE(look.is_object()) << s.viewer.summary["looks"].dump();
    EXPECT_EQ(look["pieces"].get<std::vector<int>>(), s.pieces);
    ASSERT_TRUE(look["color"].is_array()) << look.dump();
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(look["color"][i].get<float>(), s.rgb[i], 1e-6) << i;
    EXPECT_NE(s.viewer.out().find("autoplay: look of " + s.other + ": pieces"), std::string::npos);
  }
}

TEST_F(AutoplayProcess, APlayerFindsTheRoomInTheRoomListAndJoinsIt) {
  const std::vector<std::string> common = {"--mode",       "league",       "--players", "2",
                                           "--stop-after", "waiting room", "--timeout", "300"};
  start("carol", {"--create", "listed-room"}, common);
  start("dave", {"--join-from-list", "listed-room"}, common);
  waitAll(120);
  ASSERT_EQ(m_players.size(), 2u);
  for (const Player& p : m_players) {
    SCOPED_TRACE(describe(p));
    EXPECT_EQ(p.exitCode, 0);
    ASSERT_TRUE(p.summary.is_object());
    EXPECT_EQ(p.summary.value("room", ""), "listed-room");
    EXPECT_EQ(p.summary.value("roomMode", ""), "League");
  }
  EXPECT_NE(m_players[1].stage("room joined"), nullptr);
  EXPECT_NE(m_players[1].out().find("from the room list"), std::string::npos) << "the row was tapped";
}

TEST(AutoplayNoServer, StopsWithTheAddressAndWhyWhenNothingAnswers) {
  const fs::path dir = fs::temp_directory_path() / ("ka-autoplay-noserver-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  ka::test::SilentUdpPort silent;
  ASSERT_NE(silent.port(), 0);
  const std::string address = "127.0.0.1:" + std::to_string(silent.port());
  pid_t pid = launch({KA_GAME_BINARY, "--headless", "--autoplay", "--time-scale", "0", "--server", address, "--name",
                      "nobody", "--data-dir", (dir / "data").string()},
                     dir / "out.txt", dir / "err.txt");
  ASSERT_GT(pid, 0);
  int status = 0;
  // The connect attempt gives up after 10 s; the generic wait would be 30 s.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "still running after 120 s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string out = slurp(dir / "out.txt");
  SCOPED_TRACE(out + slurp(dir / "err.txt"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(out, "autoplay: stopped: could not connect to the room server at " + address + ": no answer within 10 s\n");
  if (!HasFailure()) fs::remove_all(dir);
}

// A match whose summary cannot be written (its folder went away once the game had started) fails, said once
// although the end page and the finish both write it.
TEST_F(AutoplayProcess, ASummaryThatCannotBeWrittenFailsTheRun) {
  const fs::path gone = m_root / "gone";
  fs::create_directories(gone);
  // The last --summary-json given wins over the fixture's own.
  Player& p = start("solo", {"--create", "solo-room"}, {"--summary-json", (gone / "summary.json").string()});
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (p.out().find("autoplay: connected") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(p.out().find("autoplay: connected"), std::string::npos) << describe(p);
  fs::remove_all(gone);
  waitAll(120);
  SCOPED_TRACE(describe(p));
  EXPECT_NE(p.out().find("autoplay: back in menu"), std::string::npos) << "the match itself went well";
  EXPECT_EQ(p.exitCode, 1);
  const std::string err = p.err();
  const std::string line = "cannot write the autoplay summary";
  ASSERT_NE(err.find(line), std::string::npos);
  EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << "said more than once";
}

}  // namespace
}  // namespace ka::app::test
