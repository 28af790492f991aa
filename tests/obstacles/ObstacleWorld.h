// A small assets folder and headless peers for obstacle tests: one level scene built from JSON.
#pragma once

#include <string>

#include "app/Types.h"
#include "platform/physics/PhysicsSystem.h"
#include "support/TempAssets.h"
#include "support/TestWorld.h"

namespace ka::test {

inline constexpr const char* kObstacleTags =
    R"(["Player","Bot","FallingTile","Stepping","TinCan","BucketBall","Door"])";

/// `count` children named `name`, or `name` + index when `numbered`; `extra` is added to each body.
inline std::string children(const std::string& name, int count, const std::string& extra = "", bool numbered = false) {
  std::string out;
  for (int k = 0; k < count; ++k) {
    if (k) out += ",";
    out += R"({"name":")" + name + (numbered ? std::to_string(k) : "") + R"(","position":[)" + std::to_string(k) +
           ",0,0]" + extra + "}";
  }
  return out;
}

/// Scene 0 empty, scene 1 = `level` (a JSON list of objects). Templates may be written after.
struct ObstacleAssets : TempAssets {
  explicit ObstacleAssets(const std::string& level) {
    buildList(2, kObstacleTags);
    scene(0, "[]");
    scene(1, level);
    write("templates/Can.json", R"({"name":"Can","tag":"TinCan"})");
    for (int d = 0; d < 3; ++d) {
      std::string n = "Door" + std::to_string(d);
      write("templates/" + n + ".json", R"({"name":")" + n + R"(","tag":"Door"})");
    }
  }
};

inline void installObstacleSystems(TestWorld& w) {
  app::registerAllTypes();
  w.setSetup([](Engine& e, int) { physics::PhysicsSystem::install(e); });
}

}  // namespace ka::test
