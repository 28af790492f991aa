// A throw-away assets folder for tests: write a build list, scenes and templates, then point an engine at it.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace ka::test {

// The folder lives as long as this object, so an engine pointed at dir() must not load from it
// afterwards. Copying is deleted because the destructor of one copy would remove the folder under
// the other.
class TempAssets {
public:
  TempAssets() {
    std::random_device rd;
    m_dir = std::filesystem::temp_directory_path() / ("ka-assets-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(m_dir / "scenes");
    std::filesystem::create_directories(m_dir / "templates");
  }
  ~TempAssets() {
    // With an error_code a failed delete is reported here instead of thrown, and a throw from a
    // destructor would end the test process.
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  TempAssets(const TempAssets&) = delete;
  TempAssets& operator=(const TempAssets&) = delete;

  const std::filesystem::path& dir() const { return m_dir; }

  void write(const std::string& relative, const std::string& text) const {
    auto p = m_dir / relative;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the caller goes on. An earlier file of that name is replaced.
    std::ofstream(p) << text;
  }
  /// Build list with scenes "S0".."S<n-1>" in scenes/s<i>.json, plus tags.
  void buildList(int sceneCount, const std::string& tagsJson = R"(["Player","Bot"])") const {
    // Only names the scene files: a sceneCount of 2 lists scenes/s0.json and scenes/s1.json, which
    // scene(0, ...) and scene(1, ...) write.
    std::string scenes;
    for (int i = 0; i < sceneCount; ++i) {
      if (i) scenes += ",";
      scenes += R"({"index":)" + std::to_string(i) + R"(,"name":"S)" + std::to_string(i) + R"(","file":"scenes/s)" +
                std::to_string(i) + R"(.json"})";
    }
    write("build.json", R"({"scenes":[)" + scenes + R"(],"tags":)" + tagsJson +
                            R"(,"layers":["Default","TransparentFX","Ignore Raycast","","Water","UI"]})");
  }
  void scene(int index, const std::string& objectsJson) const {
    write("scenes/s" + std::to_string(index) + ".json", R"({"objects":)" + objectsJson + "}");
  }

private:
  std::filesystem::path m_dir;
};

}  // namespace ka::test
