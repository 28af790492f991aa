// Detection-order bookkeeping on top of the world's sphere overlap.
#include "platform/physics/SphereSensor.h"

#include <algorithm>

namespace ka::physics {

const std::vector<std::uint64_t>& SphereSensor::refresh(const Vec3& center, float radius, std::uint32_t layerMask,
                                                        bool includeTriggers) {
  m_world.overlapSphere(center, radius, layerMask, m_hits, includeTriggers);
  m_scratch.clear();
  for (const OverlapHit& h : m_hits)
    if (std::find(m_scratch.begin(), m_scratch.end(), h.userData) == m_scratch.end()) m_scratch.push_back(h.userData);
  // Keep the survivors in their old order, then append the newcomers.
  std::erase_if(m_detected,
                [&](std::uint64_t u) { return std::find(m_scratch.begin(), m_scratch.end(), u) == m_scratch.end(); });
  for (std::uint64_t u : m_scratch)
    if (std::find(m_detected.begin(), m_detected.end(), u) == m_detected.end()) m_detected.push_back(u);
  return m_detected;
}

}  // namespace ka::physics
