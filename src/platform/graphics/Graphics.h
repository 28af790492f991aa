// What the scene holds for drawing: mesh renderers with their material, lights, particle effects and the
// quality settings. Plain engine state; the window backend (render/) draws it and game code sets it.
#pragma once

#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Engine.h"
#include "platform/core/Math.h"
#include "platform/core/Ref.h"

namespace ka::graphics {

/// A material instance: colour, texture, and a texture offset for scrolling surfaces.
struct Material {
  Color color = Color::white();
  std::string texture;  ///< image in assets/images, empty for none
  Vec2 textureOffset{0, 0};
  Vec2 textureScale{1, 1};
  bool unlit = false;
};

/// Draws a primitive ("box", "sphere", "capsule", "cylinder", "plane", "cone", "torus", "dome") or a
/// mesh asset, scaled by the object's transform; shape "none" draws nothing.
///
/// A body drawn in pieces (an avatar of primitives) keeps its material slots on one renderer, the
/// body: each piece names that renderer and a slot and draws with it, so one write recolours the body.
class MeshRenderer : public Component {
public:
  MeshRenderer() { setHooks(0); }

  std::string shape = "box";
  std::string mesh;  ///< mesh asset name; overrides `shape` when set
  Material material;
  bool castShadows = true;
  /// Material slots lent to the pieces of a body (slot n is `materials[n]`); design data gives
  /// their colours as "materialColors".
  std::vector<Material> materials;
  /// A piece of a body draws with slot `bodySlot` of `body` instead of `material`.
  Ref<MeshRenderer> body;
  std::int32_t bodySlot = 0;

  /// What this renderer draws with: its body's slot when it has a live body holding that slot,
  /// else its own material.
  const Material& drawnMaterial() const;

  void fields(Fields& f) override;
};

/// The scene's sun: direction from the object's forward, colour and intensity.
class Light : public Component {
public:
  Light() { setHooks(0); }
  Color color = Color::white();
  float intensity = 1;
  bool shadows = true;
  void fields(Fields& f) override;
};

/// A simple burst effect (dust, stars, sparks). `Play` starts a burst that the renderer animates;
/// effect templates spawned by the game carry one with `playOnAwake` and destroy themselves later.
class ParticleSystem : public Component {
public:
  std::int32_t count = 24;
  float lifetime = 1.0f;  ///< seconds a particle lives
  float speed = 3.0f;     ///< initial speed
  float size = 0.15f;
  Color color = Color::white();
  float gravity = -4.0f;
  bool playOnAwake = true;
  float destroyAfter = 0;  ///< > 0: the object destroys itself this long after it wakes

  void fields(Fields& f) override;
  void Awake() override;
  void Update() override;

  void Play();
  void Stop();
  bool isPlaying() const { return m_playing; }
  /// Seconds since the last Play (for the renderer).
  float age() const { return m_age; }
  /// Number of bursts started so far (tests).
  int plays() const { return m_plays; }

private:
  bool m_playing = false;
  float m_age = 0;
  int m_plays = 0;
};

/// Engine-wide quality: what the quality buttons choose. Levels 0..5; the renderer maps them to
/// shadows, multisampling and resolution scale.
class QualitySettings final : public EngineSystem {
public:
  int level() const { return m_level; }
  void setLevel(int level);
  bool shadows() const { return m_level >= 2; }
  int msaaSamples() const { return m_level >= 3 ? 4 : (m_level >= 2 ? 2 : 0); }
  float resolutionScale() const { return m_level == 0 ? 0.75f : 1.0f; }

private:
  int m_level = 2;
};

/// The current engine's quality settings (installed on first use).
QualitySettings& quality();

void registerTypes();

}  // namespace ka::graphics
