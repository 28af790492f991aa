/*
 * Exposes the drawing components' fields by name, runs the timing of particle bursts and gives
 * access to the engine's quality settings. Nothing is drawn here; a renderer reads this state,
 * such as the material a renderer component resolves or the age of a burst.
 */
#include "platform/graphics/Graphics.h"

#include <algorithm>

#include "platform/core/GameObject.h"
#include "platform/core/TypeRegistry.h"

namespace ka::graphics {

namespace {
void materialFields(Fields& f, Material& m) {
  f("color", m.color);
  f("texture", m.texture);
  // The offset and scale pass through a Vec3 and are copied back, so a value written by f reaches
  // the material; z is dropped.
  Vec3 offset{m.textureOffset.x, m.textureOffset.y, 0};
  f("textureOffset", offset);
  m.textureOffset = {offset.x, offset.y};
  Vec3 scale{m.textureScale.x, m.textureScale.y, 0};
  f("textureScale", scale);
  m.textureScale = {scale.x, scale.y};
  f("unlit", m.unlit);
}
}  // namespace

void MeshRenderer::fields(Fields& f) {
  f("shape", shape);
  f("mesh", mesh);
  materialFields(f, material);
  f("castShadows", castShadows);
  std::vector<Color> colors;
  for (const Material& m : materials) colors.push_back(m.color);
  f("materialColors", colors);
  // The list's length sets the number of slots. Surviving slots keep their texture and other
  // settings, as only the colour is replaced.
  materials.resize(colors.size());
  for (std::size_t i = 0; i < colors.size(); ++i) materials[i].color = colors[i];
  f("body", body);
  f("bodySlot", bodySlot);
}

// The reference can point into the body's slot vector, so do not hold it across a resize of that
// vector.
const Material& MeshRenderer::drawnMaterial() const {
  if (body.alive() && bodySlot >= 0 && static_cast<std::size_t>(bodySlot) < body->materials.size())
    return body->materials[static_cast<std::size_t>(bodySlot)];
  return material;
}

void Light::fields(Fields& f) {
  f("color", color);
  f("intensity", intensity);
  f("shadows", shadows);
}

void ParticleSystem::fields(Fields& f) {
  f("count", count);
  f("lifetime", lifetime);
  f("speed", speed);
  f("size", size);
  f("color", color);
  f("gravity", gravity);
  f("playOnAwake", playOnAwake);
  f("destroyAfter", destroyAfter);
}

void ParticleSystem::Awake() {
  if (playOnAwake) Play();
  // Counts from waking, whether or not a burst was started.
  if (destroyAfter > 0) engine().destroy(gameObject(), destroyAfter);
}

void ParticleSystem::Update() {
  if (!m_playing) return;
  m_age += engine().time().deltaTime;
  if (m_age > lifetime) m_playing = false;
}

// Calling this during a burst restarts it from age 0 and counts another play.
void ParticleSystem::Play() {
  m_playing = true;
  m_age = 0;
  ++m_plays;
}

void ParticleSystem::Stop() { m_playing = false; }

void QualitySettings::setLevel(int level) { m_level = std::clamp(level, 0, 5); }

QualitySettings& quality() {
  Engine& e = engine();
  if (auto* q = e.system<QualitySettings>()) return *q;
  return e.addSystem(std::make_unique<QualitySettings>());
}

void registerTypes() {
  auto& r = TypeRegistry::global();
  r.add<MeshRenderer>("MeshRenderer");
  r.add<Light>("Light");
  r.add<ParticleSystem>("ParticleSystem").method("Play", &ParticleSystem::Play).method("Stop", &ParticleSystem::Stop);
}

}  // namespace ka::graphics
