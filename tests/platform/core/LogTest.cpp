// The console collapses a line repeated from one place into one line and a count per second; capture
// sinks still see every line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/core/Log.h"
#include "platform/core/LogTesting.h"

namespace ka::log {
namespace {

using namespace std::chrono_literals;

class LogRepeats : public ::testing::Test {
protected:
  void SetUp() override {
    testing::resetRepeats();
    testing::setClock([this] { return m_now; });
    testing::setConsoleSink([this](std::string_view line) { m_console.emplace_back(line); });
  }
  void TearDown() override {
    testing::resetRepeats();
    testing::setClock(nullptr);
    testing::setConsoleSink(nullptr);
  }
  void advance(std::chrono::milliseconds d) { m_now += d; }
  /// One call site, so every call is "the same place".
  static void guy() { error("CONTROLLING THE OTHER GUY"); }

  std::chrono::steady_clock::time_point m_now{};
  std::vector<std::string> m_console;
};

TEST_F(LogRepeats, ARepeatedLineIsPrintedOnceThenCountedOncePerSecond) {
  Capture capture;
  for (int frame = 0; frame < 60; ++frame) {  // one second at 60 frames per second
    guy();
    advance(16ms);
  }
  EXPECT_EQ(m_console, std::vector<std::string>{"[error] CONTROLLING THE OTHER GUY"}) << "nothing due yet";
  advance(100ms);
  flush();
  ASSERT_EQ(m_console.size(), 2u);
  EXPECT_EQ(m_console[1], "[error] CONTROLLING THE OTHER GUY … repeated 59 times");

  // The stream goes on: one count per further second, no new first line.
  for (int frame = 0; frame < 30; ++frame) {
    guy();
    advance(40ms);
  }
  flush();
  ASSERT_EQ(m_console.size(), 3u);
  EXPECT_EQ(m_console[2], "[error] CONTROLLING THE OTHER GUY … repeated 25 times");

  // A quiet second closes the window; the next occurrence prints at once.
  advance(3s);
  flush();
  EXPECT_EQ(m_console.size(), 4u) << "the last 5 repeats are counted when their second ends";
  advance(3s);
  flush();
  guy();
  ASSERT_EQ(m_console.size(), 5u);
  EXPECT_EQ(m_console[4], "[error] CONTROLLING THE OTHER GUY");

  EXPECT_EQ(capture.count("CONTROLLING THE OTHER GUY", Level::Error), 91) << "capture sees every line";
}

TEST_F(LogRepeats, OnlyTheSameTextFromTheSamePlaceAndLevelIsCollapsed) {
  for (int i = 0; i < 2; ++i) {
    info("same");                                    // this line
    info("same");                                    // another line, same text
    info("Room " + std::to_string(i) + " Created");  // same line, another text
    warning("same");                                 // another level
  }
  const std::vector<std::string> expected = {"[info] same", "[info] same", "[info] Room 0 Created", "[warning] same",
                                             "[info] Room 1 Created"};
  EXPECT_EQ(m_console, expected);
  advance(1s);
  flush();
  EXPECT_EQ(m_console.size(), expected.size() + 3) << "one count for each of the three repeated places";
  EXPECT_EQ(m_console.back(), "[warning] same … repeated 1 time");
}

TEST_F(LogRepeats, ADueCountIsPrintedBeforeTheNextLineAndAllPendingOnesAtExit) {
  guy();
  guy();
  advance(1500ms);
  info("later");  // no frame flushed in between: the count comes first
  guy();          // the window with a repeat opened the next one, so this is counted
  const std::vector<std::string> expected = {"[error] CONTROLLING THE OTHER GUY",
                                             "[error] CONTROLLING THE OTHER GUY … repeated 1 time", "[info] later"};
  EXPECT_EQ(m_console, expected);
  flushAll();  // at exit, before the second is over
  ASSERT_EQ(m_console.size(), 4u);
  EXPECT_EQ(m_console[3], "[error] CONTROLLING THE OTHER GUY … repeated 1 time");
}

TEST_F(LogRepeats, LinesTheConsoleDropsAreNeitherPrintedNorCounted) {
  Capture capture;
  setConsoleLevel(Level::Warning);
  info("quiet");
  info("quiet");
  setConsoleLevel(Level::Info);
  advance(2s);
  flush();
  EXPECT_TRUE(m_console.empty());
  EXPECT_EQ(capture.count("quiet"), 2);
}

}  // namespace
}  // namespace ka::log
