// The assets folder without --assets: installed next to the executable, else $KNOCKABOUT_ASSETS, else
// the source tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/AssetsDir.h"

namespace ka::app {
namespace {

namespace fs = std::filesystem;

// Builds one complete install and one lacking build.json in a scratch folder, then checks the
// order of precedence against both.
TEST(AssetsDir, InstalledFolderThenEnvironmentThenSourceTree) {
  // The process id keeps concurrent runs apart; remove_all clears leftovers from an earlier run
  // with the same id.
  const fs::path root = fs::temp_directory_path() / ("ka-assetsdir-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "full/bin");
  fs::create_directories(root / "full/share/knockabout/assets");
  std::ofstream(root / "full/share/knockabout/assets/build.json") << "{}";
  fs::create_directories(root / "empty/bin");
  fs::create_directories(root / "empty/share/knockabout/assets");  // no build.json: not an install
  // The expected paths contain no "bin/..", and path equality compares element by element, so the
  // result has to come back normalised.
  const fs::path rel = "../share/knockabout/assets";
  const fs::path source = "/src/assets";

  // A null env means the variable is not set, which must give the same result as an empty one.
  struct Case {
    const char* what;
    fs::path exeDir;
    const char* env;
    fs::path expected;
  } cases[] = {
      {"an install wins over the variable", root / "full/bin", "/elsewhere", root / "full/share/knockabout/assets"},
      {"an install", root / "full/bin", nullptr, root / "full/share/knockabout/assets"},
      {"a folder without build.json is no install", root / "empty/bin", "/elsewhere", "/elsewhere"},
      {"the variable, even a wrong one, so that it is reported", root / "empty/bin", "/missing", "/missing"},
      {"an empty variable is unset", root / "empty/bin", "", source},
      {"a build tree", root / "empty/bin", nullptr, source},
      {"unknown executable folder", fs::path(), nullptr, source},
  };
  // EXPECT_EQ lets the remaining cases and the cleanup run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(findAssetsDir(c.exeDir, rel, c.env, source), c.expected) << c.what;
  fs::remove_all(root);
}

}  // namespace
}  // namespace ka::app
