// The game under Xvfb with Mesa's software renderer: screenshots of the render test scenes (a
// menu-like interface and a level with twelve contestants) are not blank and differ from each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/wait.h>

#include "ScreenChecks.h"
#include "render/Image.h"

namespace ka::render {
namespace {

namespace fs = std::filesystem;

struct Shot {
  std::string scene;  ///< folder under tests/render
  std::string after;  ///< game seconds
};

using test::changedPixels;
using test::looksBlank;

TEST(Screenshots, TestScenesRenderUnderXvfbAndDifferFromEachOther) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  const fs::path dir = fs::temp_directory_path() / ("ka-shots-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::vector<Shot> shots = {{"ui", "0.5"}, {"level", "0.2"}, {"level", "2.5"}};
  std::vector<ImageData> images;
  for (std::size_t i = 0; i < shots.size(); ++i) {
    const fs::path png = dir / ("shot" + std::to_string(i) + ".png");
    const std::string cmd =
        "xvfb-run -a -s '-screen 0 1280x720x24' env LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy " +
        std::string(KA_GAME_BINARY) + " --assets " + KA_RENDER_SCENES + "/" + shots[i].scene + " --data-dir " +
        (dir / "data").string() + " --screenshot " + png.string() + " --after " + shots[i].after + " > " +
        (dir / "log.txt").string() + " 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd << "\nexit " << WEXITSTATUS(status);
    auto img = readImage(png);
    ASSERT_TRUE(img) << png;
    EXPECT_EQ(img->width, 1280);
    EXPECT_EQ(img->height, 720);
    EXPECT_FALSE(looksBlank(*img)) << shots[i].scene << " at " << shots[i].after << " s looks blank";
    images.push_back(std::move(*img));
  }
  for (std::size_t a = 0; a < images.size(); ++a) {
    for (std::size_t b = a + 1; b < images.size(); ++b) {
      // Same-scene shots differ in the particle burst only: a few thousand pixels, far above noise.
      EXPECT_GT(changedPixels(images[a], images[b]), 1000) << "shots " << a << " and " << b << " are the same";
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Share of near-black pixels in the worst of an 8 × 8 grid of cells: a part of the window left
// undrawn shows as cells that are black through and through.
double darkestCellShare(const ImageData& img) {
  double worst = 0;
  for (int cy = 0; cy < 8; ++cy) {
    for (int cx = 0; cx < 8; ++cx) {
      int dark = 0, all = 0;
      for (int y = cy * img.height / 8; y < (cy + 1) * img.height / 8; ++y) {
        for (int x = cx * img.width / 8; x < (cx + 1) * img.width / 8; ++x) {
          const auto* px = &img.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) +
                                      static_cast<std::size_t>(x)) *
                                     4];
          dark += std::max({px[0], px[1], px[2]}) <= 20 ? 1 : 0;
          ++all;
        }
      }
      worst = std::max(worst, all ? static_cast<double>(dark) / all : 0.0);
    }
  }
  return worst;
}

// Phone portrait (full screen on a portrait display, and a portrait window) and a wide landscape
// window: the picture has the window's size and is drawn all over (the test level is sky and grass).
TEST(Screenshots, PortraitAndLandscapeWindowsAreDrawnAllOver) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  const fs::path dir = fs::temp_directory_path() / ("ka-sizes-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Size {
    std::string screen, args;
    int w, h;
  };
  const std::vector<Size> sizes = {{"720x1280x24", "--fullscreen", 720, 1280},
                                   {"1600x1280x24", "--window-size 720x1280", 720, 1280},
                                   {"1600x1280x24", "--window-size 1600x720", 1600, 720}};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const fs::path png = dir / ("size" + std::to_string(i) + ".png");
    const std::string cmd = "xvfb-run -a -s '-screen 0 " + sizes[i].screen +
                            "' env LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy " + std::string(KA_GAME_BINARY) +
                            " --assets " + KA_RENDER_SCENES + "/level --data-dir " + (dir / "data").string() +
                            " --screenshot " + png.string() + " --after 0.2 " + sizes[i].args + " > " +
                            (dir / "log.txt").string() + " 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd << "\nexit " << WEXITSTATUS(status);
    auto img = readImage(png);
    ASSERT_TRUE(img) << png;
    EXPECT_EQ(img->width, sizes[i].w) << sizes[i].args;
    EXPECT_EQ(img->height, sizes[i].h) << sizes[i].args;
    EXPECT_FALSE(looksBlank(*img)) << sizes[i].args;
    EXPECT_LT(darkestCellShare(*img), 0.5) << sizes[i].args << ": a part of the window is left black";
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(Screenshots, AScreenshotWithoutADisplayIsRefusedWithExitCode2) {
  const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(KA_GAME_BINARY) + " --assets " +
                          KA_RENDER_SCENES + "/ui --data-dir " + (fs::temp_directory_path() / "ka-nodisplay").string() +
                          " --screenshot /tmp/never.png > /dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace ka::render
