// Simulated match driver: the game process as `knockabout --headless --autoplay --mode quick --players 1`
// builds it (built-in room server, one autoplayed player, bots filling the other eleven places), run
// with back-to-back 1/60 s frames on one thread. Prints simulated seconds per wall second and
// microseconds per frame, split by the scene the frame ran in. Never pass/fail.
// Usage: sim_match [--seconds GAME_SECONDS] [--seed S] [--level 4..7] [--assets DIR]
// (--assets runs a copy of the design data, to compare tuning values.)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "app/Autoplay.h"
#include "app/CommandLine.h"
#include "app/GameApp.h"
#include "platform/core/Log.h"

namespace {

struct SceneCost {
  std::uint64_t frames = 0;
  double wall = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace ka;
  double seconds = 600;
  std::uint64_t seed = 1;
  std::string level = "4";
  std::filesystem::path assets;
  CLI::App cmd("sim_match: a headless quick match run with back-to-back frames", "sim_match");
  cli::configure(cmd);
  cli::number(cmd, "--seconds", seconds, {0, 1e7, true, "a number of seconds above 0"},
              "game seconds to simulate at most (default 600)")
      ->type_name("GAME_SECONDS");
  cli::wholeNumber(cmd, "--seed", seed, 0, std::numeric_limits<std::uint64_t>::max(), "seed (default 1)")
      ->type_name("S");
  cli::choice(cmd, "--level", level, {"4", "5", "6", "7"}, "the quick-play level (default 4)")->type_name("4..7");
  cli::text(cmd, "--assets", assets, "a folder", "a copy of the design data, to compare tuning values")
      ->type_name("DIR");
  if (int code = cli::parseMain(cmd, argc, argv); code >= 0) return code;
  log::setConsoleEnabled(false);  // printing log lines would be measured too

  auto data = std::filesystem::temp_directory_path() / ("ka-sim-match-" + std::to_string(::getpid()));
  std::filesystem::remove_all(data);
  app::Options o;
  o.headless = true;
  o.autoplay = true;
  o.mode = "quick";
  o.players = 1;
  o.bots = true;
  o.name = "Bench";
  o.level = level[0] - '0';
  o.timeScale = 0;
  o.timeout = seconds;
  o.seed = seed;
  o.seedGiven = true;
  o.dataDir = data;
  o.assetsDir = assets;
  {
    app::GameApp game(o);
    if (!game.init()) return 1;
    Engine& engine = game.engine();
    auto* autoplay = engine.system<app::Autoplay>();
    std::map<int, SceneCost> costs;
    const float dt = 1.0f / 60.0f;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::uint64_t frames = 0;
    int bots = 0;
    while (!engine.quitRequested()) {
      const int scene = engine.activeSceneIndex();
      const auto t0 = Clock::now();
      engine.frame(dt);
      costs[scene].wall += std::chrono::duration<double>(Clock::now() - t0).count();
      ++costs[scene].frames;
      ++frames;
      if (scene >= 4 && scene != 9) bots = std::max(bots, static_cast<int>(engine.findAllWithTag("Bot").size()));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double simulated = engine.time().time;
    std::printf("sim_match: quick match, 1 player, %d bots seen in the level\n", bots);
    std::printf("  simulated %.1f s in %.2f s wall: %.0f simulated s per wall s, %.1f us per frame (%llu frames)\n",
                simulated, wall, simulated / wall, wall / static_cast<double>(frames) * 1e6,
                static_cast<unsigned long long>(frames));
    for (const auto& [scene, c] : costs) {
      if (!c.frames) continue;
      std::printf("  scene %2d: %7llu frames, %8.1f us per frame, %5.1f%% of the wall time\n", scene,
                  static_cast<unsigned long long>(c.frames), c.wall / static_cast<double>(c.frames) * 1e6,
                  100.0 * c.wall / wall);
    }
    // The level alone: menus wait for the room server on real time and their frames cost next to
    // nothing, so how long they last moves the whole-run figure.
    SceneCost levels;
    for (const auto& [scene, c] : costs) {
      if (scene < 4 || scene == 9) continue;
      levels.frames += c.frames;
      levels.wall += c.wall;
    }
    if (levels.frames && levels.wall > 0) {
      const double levelSeconds = static_cast<double>(levels.frames) * dt;
      std::printf("  levels: simulated %.1f s in %.2f s wall: %.0f simulated s per wall s\n", levelSeconds, levels.wall,
                  levelSeconds / levels.wall);
    }
    if (autoplay) {
      const auto& s = autoplay->summary();
      std::printf("  autoplay: %s%s%s\n", s.value("result", "?").c_str(), s.contains("reason") ? ": " : "",
                  s.value("reason", "").c_str());
    }
  }
  std::filesystem::remove_all(data);
  return 0;
}
