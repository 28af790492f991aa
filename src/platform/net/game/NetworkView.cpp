#include "platform/net/game/NetworkView.h"

#include <algorithm>
#include <cmath>

#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/net/game/NetworkSystem.h"
#include "platform/physics/Rigidbody.h"

namespace ka::net {

NetworkView::NetworkView() { setHooks(0); }

void NetworkView::fields(Fields& f) {
  f("viewId", viewId);
  f("takeover", takeover);
  f("syncTransform", syncTransform);
  f("syncAnimator", syncAnimator);
}

void NetworkView::Awake() {
  // Scene objects carry their id in the data; spawned copies are bound by the spawn before waking.
  if (m_bound) return;
  NetworkSystem* sys = networkOrNull();
  if (viewId > 0 && viewId < 1000) {
    bind(sys, static_cast<std::uint32_t>(viewId), 0, !sys || !sys->inRoom(), true);
  }
}

void NetworkView::OnDestroy() {
  if (m_system) m_system->unregisterView(*this);
  m_system = nullptr;
}

void NetworkView::bind(NetworkSystem* system, std::uint32_t id, std::int32_t creator, bool offline, bool sceneView) {
  if (m_system && m_bound) m_system->unregisterView(*this);
  m_system = system;
  viewId = static_cast<std::int32_t>(id);
  m_creator = creator;
  m_offline = offline;
  m_sceneView = sceneView;
  m_bound = true;
  if (m_system) m_system->registerView(*this);
}

bool NetworkView::isMine() const {
  if (!m_system || m_offline) return true;
  if (!m_system->inRoom()) return false;
  return m_system->client().isMine(id());
}

std::int32_t NetworkView::owner() const {
  if (!m_system || m_offline || !m_system->inRoom()) return 0;
  return m_system->client().controllerOf(id());
}

std::string NetworkView::ownerNickname() const {
  if (!m_system) return {};
  if (m_offline || !m_system->inRoom()) return m_system->client().nickname();
  if (const Player* p = m_system->client().player(owner())) return p->nickname;
  return {};
}

void NetworkView::rpc(const std::string& method, proto::RpcTarget target, const ValueList& args) {
  if (!m_system || m_offline || !m_system->inRoom()) {
    // Offline: only the local copy exists.
    if (target != proto::RpcTarget::Others) {
      if (m_system) m_system->dispatchLocal(*this, method, args);
      else {
        for (auto& c : gameObject().components()) c->callMethod(method, args);
      }
    }
    return;
  }
  m_system->sendRpc(*this, method, target, args);
}

void NetworkView::requestOwnership() {
  if (m_system && m_system->inRoom() && !m_offline) m_system->client().requestOwnership(id());
}

void NetworkView::forgetMotion() {
  m_samples.clear();
  m_hasShown = false;
  m_gap = Vec3{0};
  m_extrapolatedFrom = -1;
  m_hasLast = false;
  m_velocity = Vec3{0};
  m_holding = false;
}

void NetworkView::restartMotion(float radius, double holdSeconds) {
  forgetMotion();
  m_shownVelocity = Vec3{0};
  if (!m_system || m_offline || !m_system->inRoom()) return;
  m_holding = true;
  m_restartAt = gameObject().position();
  m_restartRadius = radius;
  m_holdUntil = m_system->client().serverTime() + holdSeconds;
}

void NetworkView::pushSample(const proto::StateSnapshot& s) {
  if (m_holding) {
    // The owner sends its old path until its own reset; the first snapshot near the new place ends it.
    const bool near = math::distance(s.position, m_restartAt) <= m_restartRadius;
    const bool expired = !m_system || m_system->client().serverTime() >= m_holdUntil;
    if (!near && !expired) return;
    m_holding = false;
  }
  if (!m_samples.empty() && s.timestamp < m_samples.back().time) return;  // late, out of order
  if (m_system) {
    // Quick to follow a slower link, slow to trust a faster one: the shown time then moves smoothly.
    const double age = m_system->client().serverTime() - s.timestamp;
    m_arrivalAge = m_arrivalAge < 0 ? age : m_arrivalAge + (age - m_arrivalAge) * (age > m_arrivalAge ? 0.2 : 0.02);
  }
  m_samples.push_back({s.timestamp, s.position, s.rotation, s.velocity});
  while (m_samples.size() > 32) m_samples.pop_front();
  if (!s.anim.empty()) {
    m_latestAnim = s.anim;
    m_animPending = true;
  }
}

void NetworkView::applyInterpolated(double serverNow, double delay, double maxExtrapolation) {
  if (m_samples.empty()) return;
  // Show a copy one send interval behind the snapshots' usual age, however slow the link, up to a second.
  constexpr double kBehindNewest = 0.05, kLongestDelay = 1.0;
  if (m_arrivalAge >= 0) delay = std::clamp(m_arrivalAge + kBehindNewest, delay, std::max(delay, kLongestDelay));
  double t = serverNow - delay;
  GameObject& obj = gameObject();
  // Drop samples no longer needed: keep the last one at or before t.
  while (m_samples.size() > 2 && m_samples[1].time <= t) m_samples.pop_front();
  const Sample& a = m_samples.front();
  Vec3 position;
  Quat rotation;
  double extrapolatedFrom = -1;  // the sample's time when the copy runs on past the newest one
  if (t <= a.time || m_samples.size() == 1) {
    if (m_samples.size() == 1 && t > a.time) {
      double ahead = std::min(t - a.time, maxExtrapolation);
      position = a.position + a.velocity * static_cast<float>(ahead);
      extrapolatedFrom = a.time;
    } else {
      position = a.position;
    }
    rotation = a.rotation;
    m_shownVelocity = a.velocity;
  } else {
    const Sample& b = m_samples[1];
    if (t >= b.time) {
      double ahead = std::min(t - b.time, maxExtrapolation);
      position = b.position + b.velocity * static_cast<float>(ahead);
      rotation = b.rotation;
      m_shownVelocity = b.velocity;
      extrapolatedFrom = b.time;
    } else {
      float f = static_cast<float>((t - a.time) / (b.time - a.time));
      position = math::lerp(a.position, b.position, f);
      rotation = math::slerp(a.rotation, b.rotation, f);
      m_shownVelocity = math::lerp(a.velocity, b.velocity, f);
    }
  }
  // A copy that ran on past its newest snapshot (one was lost) is off the path the next one shows, ahead
  // of it when the owner slowed down: rather than jump back, it stays where it is shown and closes the gap
  // over about kCatchUp. A gap too large to be that (a teleport the hold did not catch) is jumped.
  constexpr double kCatchUp = 0.1;
  constexpr float kLargestGap = 1.5f;
  if (m_extrapolatedFrom >= 0 && extrapolatedFrom != m_extrapolatedFrom && m_hasShown) {
    Vec3 gap = m_shownPosition - position;
    m_gap = math::length(gap) <= kLargestGap ? gap : Vec3{0};
  } else if (m_hasShown && m_shownAt < serverNow) {
    m_gap *= static_cast<float>(std::exp(-(serverNow - m_shownAt) / kCatchUp));
  }
  m_extrapolatedFrom = extrapolatedFrom;
  position += m_gap;
  obj.setPositionAndRotation(position, rotation);
  m_shownPosition = position;
  m_shownAt = serverNow;
  m_hasShown = true;
  if (m_animPending) {
    if (AnimSync* sync = animSync()) sync->writeAnimParams(m_latestAnim);
    m_animPending = false;
  }
}

void NetworkView::trackMotion(float deltaTime) {
  // Bodies move on the physics step, not on frames: one frame can show no motion and the next two
  // steps' worth, so the sent velocity is the motion over at least kVelocityWindow.
  constexpr float kVelocityWindow = 0.04f;
  const Vec3 p = gameObject().position();
  if (!m_hasLast) {
    m_velocity = Vec3{0};
    m_lastPosition = p;
    m_motionTime = 0;
    m_hasLast = true;
    return;
  }
  m_motionTime += deltaTime;
  if (m_motionTime < kVelocityWindow) return;
  m_velocity = (p - m_lastPosition) / m_motionTime;
  m_lastPosition = p;
  m_motionTime = 0;
}

proto::StateSnapshot NetworkView::capture() const {
  proto::StateSnapshot s;
  s.viewId = id();
  const GameObject& obj = gameObject();
  s.position = obj.position();
  s.rotation = obj.rotation();
  s.velocity = m_velocity;
  // A body the physics step moves stands where the last step left it, while the snapshot is stamped
  // with the frame's time: brought forward to that time with the body's own velocity, snapshots taken
  // at different points of the step cycle line up, and the copies that follow them do not jump back.
  if (const auto* body = obj.getComponent<Rigidbody>(); body && body->isActiveAndEnabled() && !body->isKinematic) {
    s.velocity = body->velocity();
    s.position += s.velocity * static_cast<float>(engine().sinceFixedStep());
  }
  if (syncAnimator) {
    if (AnimSync* sync = animSync()) s.anim = sync->readAnimParams();
  }
  return s;
}

AnimSync* NetworkView::animSync() const {
  if (!syncAnimator) return nullptr;
  if (auto* a = gameObject().getComponent<AnimSync>()) return a;
  return gameObject().getComponentInChildren<AnimSync>(true);
}

}  // namespace ka::net
