// Times frames of a scene with and without a TileManager (seven rows of 20 tiles, one row raised
// every few seconds) at 60 frames per second, and reports the extra microseconds per frame: the
// price of starting one tile-break routine per frame with ~30 of them waiting at any time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "obstacles/Obstacles.h"
#include "obstacles/TileManager.h"
#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"

using namespace ka;

namespace {

constexpr float kDt = 1.0f / 60;
constexpr int kFrames = 3600;  // one minute of play
constexpr int kRepeats = 7;

double medianFrameMicros(bool withManager) {
  std::vector<double> runs;
  for (int rep = 0; rep < kRepeats; ++rep) {
    EngineConfig cfg;
    Engine engine(cfg);
    engine.makeCurrent();
    // A floor's worth of other objects, so the frame has something besides the manager.
    for (int k = 0; k < 200; ++k) engine.createObject("Prop");
    obstacles::TileManager* tm = nullptr;
    if (withManager) {
      tm = &engine.createObject("Tiles")->addComponent<obstacles::TileManager>();
      for (int r = 1; r <= obstacles::TileManager::kRows; ++r)
        for (int k = 0; k < 20; ++k) tm->row(r).push_back(engine.createObject("T"));
    }
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) {
      if (tm && f % 180 == 0) obstacles::TileManager::isTouchingRow(1 + (f / 180) % 7) = true;
      engine.frame(kDt);
    }
    auto end = std::chrono::steady_clock::now();
    runs.push_back(std::chrono::duration<double, std::micro>(end - start).count() / kFrames);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

}  // namespace

int main() {
  obstacles::registerTypes();
  double base = medianFrameMicros(false);
  double with = medianFrameMicros(true);
  std::printf("frame without tile manager: %.2f us\n", base);
  std::printf("frame with tile manager:    %.2f us\n", with);
  std::printf("tile-break routines cost:   %.2f us per frame (%.3f%% of a 16.7 ms frame)\n", with - base,
              (with - base) / 16667.0 * 100);
  return 0;
}
