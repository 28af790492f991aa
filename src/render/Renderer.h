// The OpenGL 3.3 forward renderer: draws what the scene holds — mesh renderers with their materials,
// the sun and its shadow map, a sky, particle bursts, world-space text — then the UI widgets and the
// on-screen controls on top. Needs a current GL context; game-thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <glm/mat4x4.hpp>

#include "platform/core/Engine.h"
#include "render/Font.h"
#include "render/Image.h"
#include "render/Layout.h"

namespace ka::ui {
class InputField;
}

namespace ka::render {

/// World poses of drawn objects at the last two fixed steps, so that frames between steps show
/// physics-driven objects interpolated. An object whose pose changed since the last step (moved by
/// game code in Update) is drawn where it is.
class PoseHistory {
public:
  /// After each fixed step: remembers the pose of every object that draws something.
  void record(const Engine& engine);
  /// World matrix of `obj` for this frame; `alpha` is the fraction of a step since the last one.
  glm::mat4 matrix(const GameObject& obj, float alpha) const;
  Vec3 position(const GameObject& obj, float alpha) const;
  void clear() { m_poses.clear(); }

private:
  struct Pose {
    Vec3 prevPos, curPos;
    Quat prevRot, curRot;
    std::uint64_t stamp;
  };
  std::map<std::uint64_t, Pose> m_poses;  ///< by instance id
};

/// The settings the quality level turns into.
struct RenderSettings {
  bool shadows = true;
  int shadowMapSize = 1024;
  int msaaSamples = 0;
  float resolutionScale = 1;
};
/// What quality level `level` means for drawing (levels 0, 2 and 3 are the menu's buttons).
RenderSettings settingsForQuality(int level);

/// What the renderer needs besides the engine for one frame.
struct FrameInput {
  Vec2 drawable{1280, 720};  ///< framebuffer size in pixels
  float alpha = 0;
  const PoseHistory* poses = nullptr;
  const ui::InputField* focusedField = nullptr;
  double seconds = 0;  ///< real time, for the caret's blink
};

class Renderer {
public:
  explicit Renderer(std::filesystem::path assetsDir);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  /// Compiles the shaders and bakes the font. False (error logged) when the GL context cannot.
  bool init();
  /// Draws one frame into the default framebuffer.
  void draw(Engine& engine, const FrameInput& in);
  /// The default framebuffer's pixels (call after draw, before the swap).
  ImageData readPixels(Vec2 drawable) const;
  const RenderSettings& settings() const { return m_settings; }

private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  RenderSettings m_settings;
};

}  // namespace ka::render
