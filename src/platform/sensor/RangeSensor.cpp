// Range sensor: sphere detection through the physics binding, queries by tag.
#include "platform/sensor/RangeSensor.h"

#include <algorithm>
#include <cassert>

#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/core/TypeRegistry.h"
#include "platform/physics/PhysicsSystem.h"
#include "platform/physics/SphereSensor.h"

namespace ka {

RangeSensor::RangeSensor() { setHooks(kHookFixedUpdate); }
RangeSensor::~RangeSensor() = default;

void RangeSensor::fields(Fields& f) {
  f("radius", radius);
  f("layers", layers);
  f("includeTriggers", includeTriggers);
  f("refreshInterval", refreshInterval);
}

void RangeSensor::FixedUpdate() {
  m_sinceRefresh += time().fixedDeltaTime;
  // Tolerance for float accumulation, so 0.1 s at 50 Hz is every fifth step, not every sixth.
  if (m_refreshed && m_sinceRefresh + 1e-4f < refreshInterval) return;
  refresh();
}

void RangeSensor::OnDisable() {
  m_refreshed = false;
  m_detected.clear();
  ++m_detections;
  if (m_sensor) m_sensor->clear();
}

std::uint32_t RangeSensor::mask() {
  if (m_maskKnown && m_maskNames == layers) return m_mask;
  m_maskNames = layers;
  m_maskKnown = true;
  m_mask = layers.empty() ? physics::kAllLayers : physics::LayerMask::getMask(layers);
  return m_mask;
}

void RangeSensor::refresh() {
  if (!m_sensor) {
    m_system = engine().system<physics::PhysicsSystem>();
    if (!m_system) {
      log::warning("RangeSensor on '" + gameObject().path() + "' has no physics system to query");
      return;
    }
    m_sensor = std::make_unique<physics::SphereSensor>(m_system->world());
  }
  m_refreshed = true;
  m_sinceRefresh = 0;
  m_system->sync();
  const auto& keys = m_sensor->refresh(gameObject().position(), radius, mask(), includeTriggers);
  // The sensor orders colliders; several colliders of one object count once, at the first.
  m_detected.clear();
  ++m_detections;
  for (std::uint64_t key : keys) {
    GameObject* o = m_system->objectFor(key);
    if (!o || o == &gameObject()) continue;
    if (std::none_of(m_detected.begin(), m_detected.end(), [o](const Ref<GameObject>& r) { return r.get() == o; }))
      m_detected.push_back(refTo(o));
  }
}

const std::vector<char>& RangeSensor::ignoredFlags() const {
  // Bots ask three times a frame and keep dozens of route points in their ignore list: which
  // detected objects it names is worked out again only when the list or the detections changed.
  const bool sameList = m_flagsIgnore.size() == m_ignore.size() &&
                        std::equal(m_ignore.begin(), m_ignore.end(), m_flagsIgnore.begin(),
                                   [](const Ref<GameObject>& r, const GameObject* o) { return r.get() == o; });
  if (!sameList || m_flagsDetections != m_detections) {
    m_flagsIgnore.clear();
    for (const Ref<GameObject>& r : m_ignore) m_flagsIgnore.push_back(r.get());
    m_ignored.clear();
    for (const Ref<GameObject>& r : m_detected)
      m_ignored.push_back(std::find(m_flagsIgnore.begin(), m_flagsIgnore.end(), r.get()) != m_flagsIgnore.end());
    m_flagsDetections = m_detections;
  }
  return m_ignored;
}

Ref<GameObject> RangeSensor::nearestWithTag(std::string_view tag) const {
  Ref<GameObject> best;
  nearestWithTags({&tag, 1}, {&best, 1});
  return best;
}

void RangeSensor::nearestWithTags(std::span<const std::string_view> tags, std::span<Ref<GameObject>> out) const {
  assert(out.size() >= tags.size());
  constexpr std::size_t kMost = 8;
  const Ref<GameObject>* best[kMost] = {};
  float bestDist[kMost] = {};
  if (tags.size() > kMost) {
    for (std::size_t k = 0; k < tags.size(); ++k) out[k] = nearestWithTag(tags[k]);
    return;
  }
  Vec3 here = gameObject().position();
  const std::vector<char>& ignored = ignoredFlags();
  for (std::size_t i = 0; i < m_detected.size(); ++i) {
    const Ref<GameObject>& r = m_detected[i];
    if (ignored[i] || !r.alive() || !r->activeInHierarchy()) continue;
    bool measured = false;
    float d = 0;
    for (std::size_t k = 0; k < tags.size(); ++k) {
      if (r->tag() != tags[k]) continue;
      if (!measured) {
        d = math::distance(here, r->position());
        measured = true;
      }
      // Strictly closer only: an equal distance keeps the earlier detection.
      if (!best[k] || d < bestDist[k]) {
        best[k] = &r;
        bestDist[k] = d;
      }
    }
  }
  for (std::size_t k = 0; k < tags.size(); ++k) out[k] = best[k] ? *best[k] : Ref<GameObject>();
}

namespace sensor {
void registerTypes() { TypeRegistry::global().add<RangeSensor>("RangeSensor"); }
}  // namespace sensor

}  // namespace ka
