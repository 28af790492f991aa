// The range sensor: a sphere of detection around its object, refreshed on the fixed step, with
// a stable detection order, an ignore list and a nearest-by-tag query for bots.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Ref.h"

namespace ka {

class GameObject;
namespace physics {
class PhysicsSystem;
class SphereSensor;
}  // namespace physics

/// Detects objects whose colliders overlap a sphere of `radius` around this object. The list is
/// refreshed in FixedUpdate (before the physics step), on the first step and then once every
/// `refreshInterval` seconds of fixed time: objects still inside keep their place, newcomers are
/// appended. Its own object is never detected. Game thread only.
class RangeSensor : public Component {
public:
  RangeSensor();
  ~RangeSensor() override;

  float radius = 10.0f;
  /// Layer names to detect; empty means every layer.
  std::vector<std::string> layers;
  /// Route points are small triggers, so triggers count by default.
  bool includeTriggers = true;
  /// Fixed time between rescans; 0 rescans on every fixed step. The nearest-by-tag query always
  /// reads current positions and the current ignore list, so a short interval only delays
  /// noticing objects that enter or leave the sphere.
  float refreshInterval = 0.0f;

  void fields(Fields& f) override;
  void FixedUpdate() override;
  void OnDisable() override;

  /// Queries the sphere now (FixedUpdate does this on its schedule).
  void refresh();
  /// Detected objects, first detected first (may include objects destroyed since the refresh).
  const std::vector<Ref<GameObject>>& detected() const { return m_detected; }
  /// Objects to skip; changes count from the next query.
  std::vector<Ref<GameObject>>& ignoreList() { return m_ignore; }
  /// Among detected, alive, active objects tagged exactly `tag` and not ignored: the one closest
  /// to this object; equal distances go to the first detected. Empty when there is none.
  Ref<GameObject> nearestWithTag(std::string_view tag) const;
  /// nearestWithTag for each of `tags` at once, into `out` (as long as `tags` at least).
  void nearestWithTags(std::span<const std::string_view> tags, std::span<Ref<GameObject>> out) const;

private:
  std::uint32_t mask();
  /// By place in m_detected: named in the ignore list.
  const std::vector<char>& ignoredFlags() const;

  std::unique_ptr<physics::SphereSensor> m_sensor;
  physics::PhysicsSystem* m_system = nullptr;  ///< owned by the engine; outlives its components
  std::vector<Ref<GameObject>> m_detected;
  std::vector<Ref<GameObject>> m_ignore;
  std::vector<std::string> m_maskNames;
  std::uint32_t m_mask = 0xffffffffu;
  bool m_maskKnown = false;
  float m_sinceRefresh = 0;
  bool m_refreshed = false;        ///< since the last enable
  std::uint64_t m_detections = 0;  ///< grows whenever m_detected is refilled
  // ignoredFlags() answers, valid for the ignore list as copied here and the detections counted.
  mutable std::vector<const GameObject*> m_flagsIgnore;
  mutable std::vector<char> m_ignored;
  mutable std::uint64_t m_flagsDetections = ~std::uint64_t{0};
};

namespace sensor {
/// Registers RangeSensor with the type registry.
void registerTypes();
}  // namespace sensor

}  // namespace ka
