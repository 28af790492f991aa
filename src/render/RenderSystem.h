// The window backend as an engine system: owns the window and the renderer, runs the SDL event
// loop, keeps the poses for interpolation between fixed steps, draws at frame step (6) and saves a
// screenshot when asked. Installed by the game process only when it has a window.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/Engine.h"
#include "render/Renderer.h"
#include "render/Window.h"

namespace ka::render {

class SdlInputSource;

struct RenderOptions {
  WindowOptions window;
  /// Non-empty: save a PNG of the window here once game time reaches `after`, then quit.
  std::filesystem::path screenshot;
  double after = 0;
};

class RenderSystem final : public EngineSystem {
public:
  /// Opens the window and compiles the renderer; an error when there is no display, no OpenGL 3.3
  /// or the shaders fail.
  static Result<std::unique_ptr<RenderSystem>> create(const std::filesystem::path& assetsDir, RenderOptions options);
  ~RenderSystem() override;

  void beginFrame(Engine& engine) override;
  void fixedStep(Engine& engine, float) override;
  void render(Engine& engine, float alpha) override;
  void sceneLoaded(Engine&, int) override { m_poses.clear(); }

  /// Makes `source` receive the window's input events; its reads run this system's event loop.
  /// The source must outlive this system or be detached with attachInput(nullptr).
  void attachInput(SdlInputSource* source);
  /// Polls SDL: window events here, the rest to the attached input source.
  void pumpEvents();

  /// The screenshot was asked for and could not be written.
  bool screenshotFailed() const { return m_shotFailed; }
  bool screenshotTaken() const { return m_shotTaken; }
  /// Moves the screenshot to the first frame whose game time reaches `gameTime`.
  void shootAt(double gameTime) { m_options.after = gameTime; }
  Window& window() { return *m_window; }
  Renderer& renderer() { return *m_renderer; }

private:
  RenderSystem() = default;

  RenderOptions m_options;
  std::unique_ptr<Window> m_window;
  std::unique_ptr<Renderer> m_renderer;
  PoseHistory m_poses;
  SdlInputSource* m_input = nullptr;
  Engine* m_engine = nullptr;
  bool m_pumped = false;
  bool m_shotTaken = false;
  bool m_shotFailed = false;
  double m_startSeconds = 0;
};

/// The current engine's render system, or null when it runs headless.
RenderSystem* current();

}  // namespace ka::render
