// The command line: strict parsing, and the game binary's exit codes for good and bad start-ups.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include "app/Options.h"

namespace ka::app {
namespace {

// Checks the command line at two levels. The first tests call parseOptions in-process and read its
// result, where an empty error means the arguments were accepted and any other text is the
// refusal. The later ones start the real game binary through runBinary, which returns the exit
// code and the combined output: 0 for a run that ended well, 2 for a start that was refused. The
// binary tests keep their data in temp folders, which they remove at the end.
TEST(Options, ParsesEveryOption) {
  auto r = parseOptions({"--headless", "--frames", "12", "--seed", "7", "--time-scale", "0", "--server",
                         "127.0.0.1:5055", "--data-dir", "/tmp/x"});
  // Stops the test on a refused parse, because frames is dereferenced below and needs a value.
  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(r.options.headless);
  EXPECT_EQ(*r.options.frames, 12u);
  EXPECT_EQ(r.options.seed, 7u);
  EXPECT_EQ(r.options.timeScale, 0.0);
  EXPECT_EQ(r.options.server, "127.0.0.1:5055");
  EXPECT_EQ(r.options.serverHost, "127.0.0.1");
  EXPECT_EQ(r.options.serverPort, 5055);
  EXPECT_EQ(r.options.dataDir, "/tmp/x");
}

TEST(Options, BadValuesNameTheOption) {
  // Each row pairs arguments with a part of the expected message. Some sit on an edge: port 70000
  // is above 65535, item 05 is refused for its leading zero although 5 is in range, and 010x for
  // its trailing letter. A time scale of 0 is refused only without --headless, which is why the
  // first test passes both.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--frames", "ten"}, "--frames: expects a whole number, got 'ten'"},
      {{"--frames"}, "--frames: needs a value"},
      {{"--server", "nohost"}, "--server: expects HOST:PORT"},
      {{"--server", "h:70000"}, "--server: expects HOST:PORT"},
      {{"--time-scale", "-1"}, "--time-scale: expects a number 0 or above"},
      {{"--time-scale", "0"}, "--time-scale: 0 needs --headless"},
      {{"--wat"}, "not expected: --wat"},
      {{"--autoplay", "--mode", "cup"}, "--mode: expects quick or league, got 'cup'"},
      {{"--autoplay", "--players", "0"}, "--players: expects a whole number from 1 to 12"},
      {{"--autoplay", "--players", "13"}, "--players: expects a whole number from 1 to 12"},
      {{"--autoplay", "--bots", "yes"}, "--bots: expects on or off"},
      {{"--autoplay", "--name", ""}, "--name: expects a non-empty name"},
      {{"--autoplay", "--create", "a", "--join", "b"}, "--create excludes --join"},
      {{"--autoplay", "--join-from-list", "a", "--create", "b"}, "--create excludes --join-from-list"},
      {{"--autoplay", "--join-from-list", "a", "--join", "b"}, "--join excludes --join-from-list"},
      {{"--autoplay", "--join-from-list", ""}, "--join-from-list: expects a room name"},
      {{"--join-from-list", "a"}, "--join-from-list requires --autoplay"},
      {{"--autoplay", "--level", "8"}, "--level: expects one of 4, 5, 6, 7"},
      {{"--autoplay", "--buy", "82"}, "--buy: expects the id of an item the shop sells (1 to 81), got '82'"},
      {{"--autoplay", "--buy", "05"}, "--buy: expects the id of an item the shop sells"},
      {{"--buy", "5"}, "--buy requires --autoplay"},
      {{"--autoplay", "--timeout", "0"}, "--timeout: expects a number of seconds above 0"},
      {{"--autoplay", "--stop-after", "lunch"}, "--stop-after: expects one of"},
      {{"--autoplay", "--screenshot-stage", "end page"}, "--screenshot-stage requires --screenshot"},
      {{"--screenshot", "a.png", "--screenshot-stage", "end page"}, "--screenshot-stage requires --autoplay"},
      {{"--mode", "quick"}, "--mode requires --autoplay"},
      {{"--time-scale", "nan", "--headless"}, "--time-scale: expects a number 0 or above"},
      {{"--headless", "--frames", "010x"}, "--frames: expects a whole number"},
  };
  for (auto& [args, expected] : cases) {
    auto r = parseOptions(args);
    // A substring search lets a row leave out the end of a long message. Every expected text is
    // non-empty, so arguments that are wrongly accepted, with an empty error, fail here too.
    EXPECT_NE(r.error.find(expected), std::string::npos) << "got: " << r.error;
  }
}

TEST(Options, ParsesTheAutoplayOptions) {
  auto r = parseOptions(
      {"--headless", "--autoplay", "--mode",       "league",       "--players", "3", "--bots",         "off",
       "--name",     "Ann",        "--join",       "room-1",       "--level",   "5", "--summary-json", "/tmp/s.json",
       "--timeout",  "120.5",      "--stop-after", "level loaded", "--buy",     "52"});
  ASSERT_EQ(r.error, "");
  const Options& o = r.options;
  EXPECT_TRUE(o.autoplay);
  EXPECT_EQ(o.mode, "league");
  EXPECT_EQ(o.players, 3);
  EXPECT_FALSE(o.bots);
  EXPECT_EQ(o.name, "Ann");
  EXPECT_EQ(o.joinRoom, "room-1");
  // Stays empty beside --join, since the two options exclude each other.
  EXPECT_EQ(o.createRoom, "");
  EXPECT_EQ(o.level, 5);
  EXPECT_EQ(o.summaryJson, "/tmp/s.json");
  // The timeout takes fractions; 120.5 is exact in binary, so plain equality is enough.
  EXPECT_EQ(o.timeout, 120.5);
  EXPECT_EQ(o.stopAfter, "level loaded");
  EXPECT_EQ(o.buy, "52");
}

/// Runs the game with no display, whatever the test's own environment has.
int runBinary(const std::string& args, std::string& output) {
  // Unsetting both variables hides X11 and Wayland from the child, and 2>&1 puts its error
  // messages into the captured text. The shell splits args at spaces, so a single value must not
  // contain any.
  std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(KA_GAME_BINARY) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[512];
  // Callers reuse one string for several runs; without this, a later search could match an earlier
  // run's text.
  output.clear();
  while (p && fgets(buf, sizeof buf, p)) output += buf;
  // Waits for the child and yields its wait status, not its exit code. Anything but a normal exit
  // becomes -1, which matches none of the expected codes.
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GameBinary, RunsFramesHeadlessAndRefusesBadStarts) {
  auto data = std::filesystem::temp_directory_path() / "ka-app-test-data";
  std::string out;
  EXPECT_EQ(runBinary("--headless --frames 30 --data-dir " + data.string(), out), 0) << out;
  // The test creates neither the folder nor the file; the game makes both.
  EXPECT_TRUE(std::filesystem::exists(data / "prefs.db"));
  EXPECT_EQ(runBinary("--headless --frames x", out), 2);
  EXPECT_NE(out.find("--frames: expects a whole number"), std::string::npos);
  EXPECT_EQ(runBinary("--headless --frames 1 --assets /nonexistent-folder", out), 2);
  EXPECT_NE(out.find("/nonexistent-folder"), std::string::npos);
  EXPECT_EQ(runBinary("--help", out), 0);
  EXPECT_NE(out.find("--summary-json FILE"), std::string::npos) << out;
  std::filesystem::remove_all(data);
}

// Refused at start, before anything is played: a summary that could not be written, and a menu that
// nobody could reach without a display.
TEST(GameBinary, RefusesAStartThatCouldNotEndWell) {
  // The process id keeps simultaneous test runs out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("ka-app-start-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string data = " --data-dir " + (dir / "data").string();
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // game starts. It stands where one case needs a folder.
  std::ofstream(dir / "plain-file") << "x";
  const std::pair<std::string, std::string> cases[] = {
      {"--headless --autoplay --summary-json /nonexistent-ka-folder/s.json",
       "--summary-json: the folder /nonexistent-ka-folder does not exist"},
      // procfs takes no new files, even from root.
      {"--headless --autoplay --summary-json /proc/s.json", "--summary-json: the folder /proc is not writable"},
      {"--headless --autoplay --summary-json " + (dir / "plain-file" / "s.json").string(), "is not a folder"},
      {"--headless --autoplay --summary-json " + dir.string(), "is a folder, not a file"},
      {"", "'knockabout --headless --autoplay' plays a match"},  // no display: says how to play
  };
  for (const auto& [args, expected] : cases) {
    std::string out;
    // data begins with a space, so it can follow any row, even the empty one.
    EXPECT_EQ(runBinary(args + data, out), 2) << args << ": " << out;
    EXPECT_NE(out.find(expected), std::string::npos) << args << ": " << out;
    // The exit code alone would not show that the refusal came before the match.
    EXPECT_EQ(out.find("autoplay: connected"), std::string::npos) << args << ": started playing";
  }
  std::filesystem::remove_all(dir);
}

// Runs that need nobody at a screen fall back to headless without a display, as before.
TEST(GameBinary, FramesAndAutoplayRunHeadlessWithoutADisplay) {
  const auto dir = std::filesystem::temp_directory_path() / ("ka-app-nodisplay-" + std::to_string(::getpid()));
  const std::string data = " --data-dir " + (dir / "data").string();
  // Neither row passes --headless, and both end by themselves, after 30 frames or once connected.
  // The bare start in the test above, also without a display, is refused with 2 instead.
  for (const std::string args : {"--frames 30", "--autoplay --stop-after connected"}) {
    std::string out;
    EXPECT_EQ(runBinary(args + data, out), 0) << args << ": " << out;
    EXPECT_NE(out.find("running headless"), std::string::npos) << args << ": " << out;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ka::app
