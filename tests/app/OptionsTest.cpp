// The command line: strict parsing, and the game binary's exit codes for good and bad start-ups.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "app/Options.h"

namespace ka::app {
namespace {

TEST(Options, ParsesEveryOption) {
  auto r = parseOptions({"--headless", "--frames", "12", "--seed", "7", "--time-scale", "0", "--server",
                         "127.0.0.1:5055", "--data-dir", "/tmp/x"});
  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(r.options.headless);
  EXPECT_EQ(*r.options.frames, 12u);
  EXPECT_EQ(r.options.seed, 7u);
  EXPECT_EQ(r.options.timeScale, 0.0);
  EXPECT_EQ(r.options.server, "127.0.0.1:5055");
  EXPECT_EQ(r.options.dataDir, "/tmp/x");
}

TEST(Options, BadValuesNameTheOption) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--frames", "ten"}, "--frames expects a whole number, got 'ten'"},
      {{"--frames"}, "option --frames needs a value"},
      {{"--server", "nohost"}, "--server expects HOST:PORT"},
      {{"--server", "h:70000"}, "--server expects HOST:PORT"},
      {{"--time-scale", "-1"}, "--time-scale expects a number 0 or above"},
      {{"--time-scale", "0"}, "--time-scale 0 needs --headless"},
      {{"--wat"}, "unknown option '--wat'"},
      {{"--autoplay", "--mode", "cup"}, "--mode expects quick or league, got 'cup'"},
      {{"--autoplay", "--players", "0"}, "--players expects a number from 1 to 12"},
      {{"--autoplay", "--players", "13"}, "--players expects a number from 1 to 12"},
      {{"--autoplay", "--bots", "yes"}, "--bots expects on or off"},
      {{"--autoplay", "--name", ""}, "--name expects a non-empty name"},
      {{"--autoplay", "--create", "a", "--join", "b"}, "--create and --join exclude each other"},
      {{"--autoplay", "--level", "7"}, "--level expects 4 or 5"},
      {{"--autoplay", "--timeout", "0"}, "--timeout expects a number of seconds above 0"},
      {{"--autoplay", "--stop-after", "lunch"}, "--stop-after expects one of"},
      {{"--mode", "quick"}, "--mode needs --autoplay"},
  };
  for (auto& [args, expected] : cases) {
    auto r = parseOptions(args);
    EXPECT_NE(r.error.find(expected), std::string::npos) << "got: " << r.error;
  }
}

TEST(Options, ParsesTheAutoplayOptions) {
  auto r = parseOptions({"--headless",   "--autoplay",  "--mode",         "league",      "--players", "3",
                         "--bots",       "off",         "--name",         "Ann",         "--join",    "room-1",
                         "--level",      "5",           "--summary-json", "/tmp/s.json", "--timeout", "120.5",
                         "--stop-after", "level loaded"});
  ASSERT_EQ(r.error, "");
  const Options& o = r.options;
  EXPECT_TRUE(o.autoplay);
  EXPECT_EQ(o.mode, "league");
  EXPECT_EQ(o.players, 3);
  EXPECT_FALSE(o.bots);
  EXPECT_EQ(o.name, "Ann");
  EXPECT_EQ(o.joinRoom, "room-1");
  EXPECT_EQ(o.createRoom, "");
  EXPECT_EQ(o.level, 5);
  EXPECT_EQ(o.summaryJson, "/tmp/s.json");
  EXPECT_EQ(o.timeout, 120.5);
  EXPECT_EQ(o.stopAfter, "level loaded");
}

int runBinary(const std::string& args, std::string& output) {
  std::string cmd = std::string(KA_GAME_BINARY) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[512];
  output.clear();
  while (p && fgets(buf, sizeof buf, p)) output += buf;
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GameBinary, RunsFramesHeadlessAndRefusesBadStarts) {
  auto data = std::filesystem::temp_directory_path() / "ka-app-test-data";
  std::string out;
  EXPECT_EQ(runBinary("--headless --frames 30 --data-dir " + data.string(), out), 0) << out;
  EXPECT_TRUE(std::filesystem::exists(data / "prefs.db"));
  EXPECT_EQ(runBinary("--headless --frames x", out), 2);
  EXPECT_NE(out.find("--frames expects a whole number"), std::string::npos);
  EXPECT_EQ(runBinary("--headless --frames 1 --assets /nonexistent-folder", out), 2);
  EXPECT_NE(out.find("/nonexistent-folder"), std::string::npos);
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace ka::app
