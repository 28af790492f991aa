// The real game under Xvfb with Mesa's software renderer, driven by the autoplay: screenshots of the
// menu, its shop, the waiting room and a race level during its countdown (from the level camera, then from the
// avatar's camera), and of the end page. Each autoplay run's summary says which stage the game was in
// when the picture was taken. The end page is photographed from a build list that starts on it: a
// windowed run all the way there takes minutes under software rendering.
// The pictures are not blank and differ from each other. With KA_SCREENS_DIR set, they are also
// copied there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "ScreenChecks.h"
#include "render/Image.h"

extern char** environ;

namespace ka::render {
namespace {

namespace fs = std::filesystem;

struct Screen {
  std::string name;                  ///< file name without .png
  std::string after;                 ///< game seconds
  std::string extra;                 ///< more autoplay options
  std::vector<std::string> reached;  ///< stages the summary must hold
  std::vector<std::string> notYet;   ///< stages it must not hold yet
  bool autoplay = true;              ///< false: the first scene of `assets`, no autoplay
  std::string assets;                ///< assets folder for a run without autoplay
};

// An assets folder whose build list starts on the scene of build index `index`: links to every entry
// of the game's assets and a rewritten build.json.
fs::path assetsStartingAt(const fs::path& where, int index) {
  const fs::path src = KA_GAME_ASSETS;
  fs::create_directories(where);
  for (const auto& e : fs::directory_iterator(src)) {
    if (e.path().filename() != "build.json") fs::create_directory_symlink(e.path(), where / e.path().filename());
  }
  auto build = nlohmann::json::parse(std::ifstream(src / "build.json"));
  std::string file;
  for (const auto& s : build.at("scenes"))
    if (s.at("index").get<int>() == index) file = s.at("file").get<std::string>();
  for (auto& s : build.at("scenes"))
    if (s.at("index").get<int>() == 0) s["file"] = file;
  std::ofstream(where / "build.json") << build.dump(1);
  return where;
}

using test::changedPixels;
using test::looksBlank;

pid_t startShell(const std::string& cmd) {
  const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  return pid;
}

TEST(AutoplayScreens, MenuWaitingRoomCountdownAndEndPageAreDrawnAndDiffer) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  const fs::path dir = fs::temp_directory_path() / ("ka-autoplay-shots-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Game times from the autoplay's stage lines: the menu is up from about 2 s and left at 3.6 s; a
  // room waiting for a second player stays in the waiting room, whose loading cover lifts 11 s after
  // it opens (the host's start button and the banner show then); the start button opens 30 s after the
  // waiting room began, so level 4 loads at 33.7 s (those runs go at four game seconds a second), its
  // level camera shows until 5 s of the 10 s countdown remain, then the avatar's camera until 43.7 s.
  const std::vector<Screen> screens = {
      {"menu", "2.8", "", {}, {"connected", "room created"}},
      // The shop opens on the item's tab about 0.8 s into the menu, before the connection.
      {"shop", "0.2", "--buy 55 --screenshot-stage 'shop open'", {"shop open"}, {"bought", "connected"}},
      {"waiting-room", "18", "--players 2", {"room created", "waiting room"}, {"level loaded"}},
      {"level-overview", "36.5", "--time-scale 4", {"level loaded"}, {"countdown done"}},
      {"level-countdown", "41.5", "--time-scale 4", {"level loaded"}, {"countdown done"}},
      {"end-page", "2", "", {}, {}, false, assetsStartingAt(dir / "end-assets", 9).string()},
  };
  std::vector<pid_t> pids;
  for (const auto& s : screens) {
    const fs::path data = dir / ("data-" + s.name);
    const std::string how = s.autoplay ? " --autoplay --seed 7 --name Sunny " + s.extra + " --summary-json " +
                                             (dir / (s.name + ".json")).string()
                                       : " --assets " + s.assets;
    const std::string cmd =
        "xvfb-run -a -s '-screen 0 1280x720x24' env LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy " +
        std::string(KA_GAME_BINARY) + how + " --data-dir " + data.string() + " --screenshot " +
        (dir / (s.name + ".png")).string() + " --after " + s.after + " > " + (dir / (s.name + ".log")).string() +
        " 2>&1";
    pids.push_back(startShell(cmd));
    ASSERT_GT(pids.back(), 0) << cmd;
  }
  for (std::size_t i = 0; i < pids.size(); ++i) {
    int status = 0;
    ::waitpid(pids[i], &status, 0);
    // A run that ends because its screenshot was taken did what it was asked.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screens[i].name << " exit " << WEXITSTATUS(status);
  }

  std::vector<ImageData> images;
  for (const auto& s : screens) {
    SCOPED_TRACE(s.name);
    if (s.autoplay) {
      std::ifstream in(dir / (s.name + ".json"));
      ASSERT_TRUE(in) << "no autoplay summary; log:\n" << std::ifstream(dir / (s.name + ".log")).rdbuf();
      const auto summary = nlohmann::json::parse(in);
      std::set<std::string> stages;
      std::string seen;
      for (const auto& st : summary.at("stages")) {
        stages.insert(st.at("stage").get<std::string>());
        seen += st.at("stage").get<std::string>() + " @" + std::to_string(st.at("time").get<double>()) + "; ";
      }
      for (const auto& r : s.reached)
        EXPECT_TRUE(stages.count(r)) << "not yet at '" << r << "' at " << s.after << " s: " << seen;
      for (const auto& r : s.notYet)
        EXPECT_FALSE(stages.count(r)) << "already past '" << r << "' at " << s.after << " s: " << seen;
    }

    auto img = readImage(dir / (s.name + ".png"));
    ASSERT_TRUE(img) << "no screenshot; log:\n" << std::ifstream(dir / (s.name + ".log")).rdbuf();
    EXPECT_EQ(img->width, 1280);
    EXPECT_EQ(img->height, 720);
    EXPECT_FALSE(looksBlank(*img)) << "looks blank";
    images.push_back(std::move(*img));
  }
  for (std::size_t a = 0; a < images.size(); ++a) {
    for (std::size_t b = a + 1; b < images.size(); ++b) {
      // Different pages: at least a tenth of the picture changes.
      EXPECT_GT(changedPixels(images[a], images[b]), 1280 * 720 / 10)
          << screens[a].name << " and " << screens[b].name << " look the same";
    }
  }
  if (const char* keep = std::getenv("KA_SCREENS_DIR")) {
    for (const auto& s : screens) {
      std::error_code ec;
      fs::copy_file(dir / (s.name + ".png"), fs::path(keep) / (s.name + ".png"), fs::copy_options::overwrite_existing,
                    ec);
      EXPECT_FALSE(ec) << "copying " << s.name << " to " << keep << ": " << ec.message();
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace ka::render
