// Fixture of the autoplay process tests: a real knockabout-server on a loopback port it picks itself and autoplay
// game processes pointed at it, each with its own data folder, output files and summary JSON.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ServerProcess.h"

namespace ka::app::test {

namespace fs = std::filesystem;

using ka::test::launch;
using ka::test::slurp;

struct Player {
  std::string name;
  fs::path dir;
  pid_t pid = -1;
  int exitCode = -1;
  nlohmann::json summary;
  std::string out() const { return slurp(dir / "out.txt"); }
  std::string err() const { return slurp(dir / "err.txt"); }
  /// The first stage entry named `stage`, or null.
  const nlohmann::json* stage(const std::string& stage) const {
    if (!summary.contains("stages")) return nullptr;
    for (const auto& s : summary["stages"])
      if (s.value("stage", "") == stage) return &s;
    return nullptr;
  }
};

/// A knockabout-server on a port of its choosing and the autoplay processes pointed at it. Every child is killed
/// when the test ends, passed or not.
class AutoplayProcess : public ::testing::Test {
protected:
  void SetUp() override {
    m_root = fs::temp_directory_path() / ("ka-autoplay-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_root);
    fs::create_directories(m_root);
    std::string error;
    ASSERT_TRUE(m_server.start(KA_SERVER_BINARY, m_root / "server.log", error)) << error;
    m_port = m_server.port();
  }
  void TearDown() override {
    for (auto& p : m_players) kill(p);
    for (auto& r : m_relays) r->kill();
    m_server.kill();
    if (!HasFailure()) fs::remove_all(m_root);
  }

  /// A relay with `impairment` between one player and the server; its port is what that player dials.
  ka::test::ServerChild& relay(const std::vector<std::string>& impairment) {
    auto& r = *m_relays.emplace_back(std::make_unique<ka::test::ServerChild>());
    std::string error;
    const auto log = m_root / ("relay-" + std::to_string(m_relays.size()) + ".log");
    EXPECT_TRUE(ka::test::startRelay(r, KA_RELAY_BINARY, m_port, impairment, log, error)) << error;
    return r;
  }

  static void kill(Player& p) {
    if (p.pid <= 0) return;
    ::kill(p.pid, SIGKILL);
    ::waitpid(p.pid, nullptr, 0);
    p.pid = -1;
  }

  /// One autoplay process; `room` is "--create NAME" or "--join NAME". `port` 0 is the server's; a relay's
  /// port puts the relay between this player and the server.
  Player& start(const std::string& name, const std::vector<std::string>& room, const std::vector<std::string>& extra,
                std::uint16_t port = 0) {
    Player& p = m_players.emplace_back();
    p.name = name;
    p.dir = m_root / name;
    fs::create_directories(p.dir);
    std::vector<std::string> args = {KA_GAME_BINARY,
                                     "--headless",
                                     "--autoplay",
                                     "--time-scale",
                                     "0",
                                     "--server",
                                     "127.0.0.1:" + std::to_string(port ? port : m_port),
                                     "--name",
                                     name,
                                     "--data-dir",
                                     (p.dir / "data").string(),
                                     "--summary-json",
                                     (p.dir / "summary.json").string(),
                                     "--seed",
                                     std::to_string(m_players.size())};
    args.insert(args.end(), room.begin(), room.end());
    args.insert(args.end(), extra.begin(), extra.end());
    p.pid = launch(args, p.dir / "out.txt", p.dir / "err.txt");
    EXPECT_GT(p.pid, 0);
    return p;
  }

  /// Waits for every process to exit, at most `seconds` of real time; the rest are killed.
  void waitAll(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (auto& p : m_players) {
      while (p.pid > 0) {
        int status = 0;
        pid_t done = ::waitpid(p.pid, &status, WNOHANG);
        if (done == p.pid) {
          p.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
          p.pid = -1;
        } else if (std::chrono::steady_clock::now() > end) {
          ADD_FAILURE() << p.name << " still running after " << seconds << " s; killed";
          kill(p);
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      std::ifstream in(p.dir / "summary.json");
      if (in) p.summary = nlohmann::json::parse(in, nullptr, false);
    }
  }

public:
  static std::string describe(const Player& p) {
    return p.name + " (exit " + std::to_string(p.exitCode) + ")\n--- stdout\n" + p.out() + "--- stderr tail\n" +
           p.err().substr(p.err().size() > 1500 ? p.err().size() - 1500 : 0);
  }

protected:
  fs::path m_root;
  ka::test::ServerChild m_server;
  std::uint16_t m_port = 0;
  std::vector<Player> m_players;
  std::vector<std::unique_ptr<ka::test::ServerChild>> m_relays;
};

/// True when every shipped level holds a finish volume: without one a race never ends.
inline bool levelsHaveFinish() {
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
inline void expectOneLeague(const std::vector<Player>& players) {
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

}  // namespace ka::app::test
