// The game's assets with the flat course plus two scenes of this folder: the keyboard avatar's
// floor with two copies of its template (build index 10) and the rigid-body controllers' floor with
// a tile of row 3 (index 11).
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "FlatCourse.h"

namespace ka::test {

inline constexpr int kDeskScene = 10;
inline constexpr int kRowsScene = 11;

inline void writeDesktopScenes(const TempAssets& assets) {
  writeFlatCourse(assets);
  std::ifstream in(assets.dir() / "build.json");
  nlohmann::json build = nlohmann::json::parse(in);
  build["scenes"].push_back({{"index", kDeskScene}, {"name", "Desk"}, {"file", "scenes/t_desk.json"}});
  build["scenes"].push_back({{"index", kRowsScene}, {"name", "Rows"}, {"file", "scenes/t_rows.json"}});
  assets.write("build.json", build.dump());
  for (const char* name : {"t_desk.json", "t_rows.json"}) {
    std::ifstream scene(std::filesystem::path(KA_PLAYER_TEST_SCENES) / name);
    std::stringstream text;
    text << scene.rdbuf();
    assets.write(std::string("scenes/") + name, text.str());
  }
}

}  // namespace ka::test
