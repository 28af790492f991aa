// Render frame benchmark: the test level (twelve capsule contestants with name tags, shadows,
// particles, UI and on-screen controls) drawn at quality levels 0, 2 and 3; reports microseconds
// per frame (engine frame + draw + swap, GPU finished). Without a display it re-runs itself under
// xvfb-run with Mesa's software renderer. Usage: render_frame [--frames N] [--size WxH]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <CLI/CLI.hpp>
#include <epoxy/gl.h>

#include "app/CommandLine.h"
#include "platform/camera/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/graphics/Graphics.h"
#include "platform/input/Input.h"
#include "platform/ui/Ui.h"
#include "render/RenderSystem.h"
#include "render/Window.h"

int main(int argc, char** argv) {
  int frames = 200;
  int width = 1280, height = 720;
  std::string benchmarkMinTime;
  CLI::App app("render_frame: microseconds per frame of the test level at quality levels 0, 2 and 3", "render_frame");
  ka::cli::configure(app);
  ka::cli::wholeNumber(app, "--frames", frames, 10, 1000000,
                       "frames measured per quality level, at least 10 (default 200)");
  ka::cli::size(app, "--size", width, height, "window size (default 1280x720)");
  // The bench runner gives every program a minimum time; this one measures a number of frames.
  app.add_option("--benchmark_min_time", benchmarkMinTime, "ignored (the bench runner's option)");
  if (int code = ka::cli::parseMain(app, argc, argv); code >= 0) return code;
  if (!ka::render::displayAvailable() && !std::getenv("KA_RENDER_BENCH_XVFB")) {
    setenv("KA_RENDER_BENCH_XVFB", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24"};
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> cargs;
    for (auto& s : args) cargs.push_back(s.data());
    cargs.push_back(nullptr);
    execvp("xvfb-run", cargs.data());
    std::fprintf(stderr, "render_frame: no display and no xvfb-run; nothing measured\n");
    return 0;
  }

  ka::log::setConsoleEnabled(false);
  ka::graphics::registerTypes();
  ka::ui::registerTypes();
  ka::input::registerTypes();
  ka::camera::registerTypes();
  ka::EngineConfig cfg;
  cfg.assetsDir = std::string(KA_RENDER_SCENES) + "/level";
  cfg.headless = false;
  ka::Engine engine(cfg);
  engine.makeCurrent();
  if (!engine.loadProjectSettings()) return 1;
  ka::render::RenderOptions ro;
  ro.window.width = width;
  ro.window.height = height;
  ro.window.vsync = false;  // measure the work, not the display's refresh
  auto rs = ka::render::RenderSystem::create(cfg.assetsDir, ro);
  if (!rs) {
    std::fprintf(stderr, "render_frame: %s\n", rs.error().c_str());
    return 1;
  }
  auto& render = engine.addSystem(std::move(rs).value());
  if (!engine.loadSceneNow(0)) return 1;

  std::printf("render_frame: %dx%d, %d frames per level, renderer %s\n", width, height, frames,
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  std::printf("%-8s %-30s %12s %12s %12s\n", "quality", "settings", "median_us", "mean_us", "p95_us");
  for (int level : {0, 2, 3}) {
    ka::graphics::quality().setLevel(level);
    for (int i = 0; i < 20; ++i) engine.frame(1.0f / 60);  // warm-up: buffers, shadow map, caches
    glFinish();
    std::vector<double> us;
    for (int i = 0; i < frames; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      engine.frame(1.0f / 60);
      glFinish();
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::vector<double> sorted = us;
    std::sort(sorted.begin(), sorted.end());
    double mean = 0;
    for (double v : us) mean += v;
    mean /= static_cast<double>(us.size());
    const auto& s = render.renderer().settings();
    char desc[64];
    std::snprintf(desc, sizeof desc, "shadows %s, msaa %dx, scale %.2f", s.shadows ? "on" : "off", s.msaaSamples,
                  static_cast<double>(s.resolutionScale));
    std::printf("%-8d %-30s %12.0f %12.0f %12.0f\n", level, desc, sorted[sorted.size() / 2], mean,
                sorted[sorted.size() * 95 / 100]);
  }
  return 0;
}
