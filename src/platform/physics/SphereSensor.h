// Sphere detection with a stable order: what was detected first stays first across refreshes.
// The base of the range sensor; tags and ignore lists are its users' business.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/physics/PhysicsWorld.h"

namespace ka::physics {

/// Keeps the owners (collider user data) inside a sphere in detection order. Holds a reference
/// to the world, which must outlive it.
class SphereSensor {
public:
  explicit SphereSensor(const PhysicsWorld& world) : m_world(world) {}

  /// Queries the sphere again: owners that left are dropped, new ones appended (in collider
  /// order). Several colliders of one owner count once. Returns the detected owners.
  const std::vector<std::uint64_t>& refresh(const Vec3& center, float radius, std::uint32_t layerMask = kAllLayers,
                                            bool includeTriggers = false);
  /// Owners of the last refresh, first detected first.
  const std::vector<std::uint64_t>& detected() const { return m_detected; }
  void clear() { m_detected.clear(); }

private:
  const PhysicsWorld& m_world;
  std::vector<std::uint64_t> m_detected;
  std::vector<OverlapHit> m_hits;  // scratch, kept to avoid allocation
  std::vector<std::uint64_t> m_scratch;
};

}  // namespace ka::physics
