// Contact points between a capsule and a box from the exact closest points of the capsule's core
// segment and the box, instead of Bullet's general convex pair test (GJK on the shapes with margins):
// a bot's capsule resting on a floor box is the commonest pair of a course, and the general test made
// it the dearest part of the step. A core segment that runs into the box (deep penetration) still goes
// to the general test.
#include "platform/physics/CapsuleBox.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>

namespace ka::physics {

SegmentBoxClosest closestSegmentBox(const btVector3& p0, const btVector3& p1, const btVector3& half) {
  const btVector3 d = p1 - p0;
  // The squared distance to the box is a sum over the axes of piecewise quadratics in t, with pieces
  // meeting where the segment crosses a face plane: convex, and quadratic between those crossings.
  std::array<btScalar, 8> cuts{};
  int n = 0;
  cuts[n++] = 0;
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(d[k]) < btScalar(1e-12)) continue;
    for (btScalar bound : {-half[k], half[k]}) {
      const btScalar t = (bound - p0[k]) / d[k];
      if (t > 0 && t < 1) cuts[n++] = t;
    }
  }
  cuts[n++] = 1;
  for (int i = 1; i < n; ++i)  // at most eight: an insertion sort
    for (int j = i; j > 0 && cuts[j - 1] > cuts[j]; --j) std::swap(cuts[j - 1], cuts[j]);
  auto distance2 = [&](btScalar t) {
    btScalar sum = 0;
    for (int k = 0; k < 3; ++k) {
      const btScalar x = p0[k] + d[k] * t;
      const btScalar out = x - std::clamp(x, -half[k], half[k]);
      sum += out * out;
    }
    return sum;
  };
  btScalar bestT = 0, best = distance2(0);
  for (int i = 0; i + 1 < n; ++i) {
    const btScalar lo = cuts[i], hi = cuts[i + 1];
    if (hi - lo < btScalar(1e-9)) continue;
    // On this piece each axis is below, inside or above the box throughout: a plain quadratic.
    const btScalar mid = (lo + hi) * btScalar(0.5);
    btScalar ab = 0, bb = 0;
    for (int k = 0; k < 3; ++k) {
      const btScalar x = p0[k] + d[k] * mid;
      if (x > half[k]) {
        ab += (p0[k] - half[k]) * d[k];
        bb += d[k] * d[k];
      } else if (x < -half[k]) {
        ab += (p0[k] + half[k]) * d[k];
        bb += d[k] * d[k];
      }
    }
    btScalar t = bb > 0 ? std::clamp(-ab / bb, lo, hi) : lo;
    for (btScalar c : {t, hi}) {
      const btScalar v = distance2(c);
      if (v < best) {
        best = v;
        bestT = c;
      }
    }
  }
  SegmentBoxClosest r;
  r.t = bestT;
  r.onSegment = p0 + d * bestT;
  for (int k = 0; k < 3; ++k) r.onBox[k] = std::clamp(r.onSegment[k], -half[k], half[k]);
  r.distance = std::sqrt(best);
  return r;
}

CapsuleCore capsuleCoreIn(const btCapsuleShape& capsule, const btTransform& capsuleWorld, const btTransform& boxWorld) {
  btVector3 axis(0, 0, 0);
  axis[capsule.getUpAxis()] = capsule.getHalfHeight();
  const btTransform toBox = boxWorld.inverseTimes(capsuleWorld);
  return {toBox * -axis, toBox * axis};
}

bool capsuleClearOfBox(const btCollisionObject& capsule, const btCollisionObject& box, btScalar gap) {
  if (capsule.getCollisionShape()->getShapeType() != CAPSULE_SHAPE_PROXYTYPE ||
      box.getCollisionShape()->getShapeType() != BOX_SHAPE_PROXYTYPE)
    return false;
  const auto& shape = *static_cast<const btCapsuleShape*>(capsule.getCollisionShape());
  const auto [a, b] = capsuleCoreIn(shape, capsule.getWorldTransform(), box.getWorldTransform());
  const btVector3 half = static_cast<const btBoxShape*>(box.getCollisionShape())->getHalfExtentsWithMargin();
  return closestSegmentBox(a, b, half).distance > shape.getRadius() + gap;
}

namespace {

class CapsuleBoxAlgorithm final : public btActivatingCollisionAlgorithm {
public:
  CapsuleBoxAlgorithm(btPersistentManifold* manifold, const btCollisionAlgorithmConstructionInfo& ci,
                      const btCollisionObjectWrapper* body0, const btCollisionObjectWrapper* body1, bool swapped,
                      btCollisionAlgorithmCreateFunc* general)
      : btActivatingCollisionAlgorithm(ci, body0, body1), m_manifold(manifold), m_swapped(swapped), m_general(general) {
    // The manifold takes the objects in the order they come, as the general test writes its points
    // for that order: a manifold in the other order would get them mirrored (a push into the box).
    const btCollisionObject* first = body0->getCollisionObject();
    const btCollisionObject* second = body1->getCollisionObject();
    if (!m_manifold && m_dispatcher->needsCollision(first, second)) {
      m_manifold = m_dispatcher->getNewManifold(first, second);
      m_ownManifold = true;
    }
  }

  ~CapsuleBoxAlgorithm() override {
    if (m_fallback) {
      m_fallback->~btCollisionAlgorithm();
      m_dispatcher->freeCollisionAlgorithm(m_fallback);
    }
    if (m_ownManifold && m_manifold) m_dispatcher->releaseManifold(m_manifold);
  }

  void processCollision(const btCollisionObjectWrapper* body0, const btCollisionObjectWrapper* body1,
                        const btDispatcherInfo& info, btManifoldResult* out) override {
    if (!m_manifold) return;
    const btCollisionObjectWrapper* capsuleWrap = m_swapped ? body1 : body0;
    const btCollisionObjectWrapper* boxWrap = m_swapped ? body0 : body1;
    const auto* capsule = static_cast<const btCapsuleShape*>(capsuleWrap->getCollisionShape());
    const auto* box = static_cast<const btBoxShape*>(boxWrap->getCollisionShape());
    out->setPersistentManifold(m_manifold);

    const btTransform& boxWorld = boxWrap->getWorldTransform();
    const auto [a, b] = capsuleCoreIn(*capsule, capsuleWrap->getWorldTransform(), boxWorld);
    const btVector3 half = box->getHalfExtentsWithMargin();
    const btScalar radius = capsule->getRadius();
    const SegmentBoxClosest c = closestSegmentBox(a, b, half);
    const bool boxIsSecond = m_manifold->getBody1() == boxWrap->getCollisionObject();
    if (c.distance < btScalar(1e-6)) {
      if (!capsuleWrap->getCollisionObject()->hasContactResponse() ||
          !boxWrap->getCollisionObject()->hasContactResponse()) {
        // A trigger only asks whether the two overlap, and they do: no way out is needed.
        const btVector3 at = boxWorld * c.onBox;
        const btVector3 up(0, 1, 0);
        if (boxIsSecond) out->addContactPoint(up, at, -radius);
        else out->addContactPoint(-up, at - up * radius, -radius);
      } else {
        // The core runs into the box: the general test finds the way out.
        general(body0, body1, info, out);
      }
      if (m_ownManifold && m_manifold->getNumContacts()) out->refreshContactPoints();
      return;
    }
    const btScalar reach = m_manifold->getContactBreakingThreshold();
    auto report = [&](const btVector3& onSegment, const btVector3& onBox, btScalar distance) {
      const btScalar separation = distance - radius;
      if (separation > reach) return;
      const btVector3 n = boxWorld.getBasis() * ((onSegment - onBox) / distance);  // out of the box
      const btVector3 pBox = boxWorld * onBox;
      // Bullet wants the normal and the point on the manifold's second object.
      if (boxIsSecond) {
        out->addContactPoint(n, pBox, separation);
      } else {
        out->addContactPoint(-n, pBox + n * separation, separation);
      }
    };
    report(c.onSegment, c.onBox, c.distance);
    // A capsule lying along a face touches it along its length: its far end is reported too, so that
    // it rests on two points at once rather than rocking onto a second one.
    const btVector3& far = c.t < btScalar(0.5) ? b : a;
    btVector3 farOnBox;
    for (int k = 0; k < 3; ++k) farOnBox[k] = std::clamp(far[k], -half[k], half[k]);
    const btScalar farDistance = (far - farOnBox).length();
    if (farDistance > btScalar(1e-6) && farDistance - c.distance < kLyingTolerance) report(far, farOnBox, farDistance);
    if (m_ownManifold && m_manifold->getNumContacts()) out->refreshContactPoints();
  }

  btScalar calculateTimeOfImpact(btCollisionObject*, btCollisionObject*, const btDispatcherInfo&,
                                 btManifoldResult*) override {
    return 1;
  }

  void getAllContactManifolds(btManifoldArray& manifolds) override {
    if (m_manifold && m_ownManifold) manifolds.push_back(m_manifold);
  }

private:
  static constexpr btScalar kLyingTolerance = btScalar(0.02);

  void general(const btCollisionObjectWrapper* body0, const btCollisionObjectWrapper* body1,
               const btDispatcherInfo& info, btManifoldResult* out) {
    if (!m_fallback) {
      btCollisionAlgorithmConstructionInfo ci(m_dispatcher, 0);
      ci.m_manifold = m_manifold;
      m_fallback = m_general->CreateCollisionAlgorithm(ci, body0, body1);
    }
    m_fallback->processCollision(body0, body1, info, out);
  }

  btPersistentManifold* m_manifold = nullptr;
  bool m_ownManifold = false;
  bool m_swapped = false;
  btCollisionAlgorithmCreateFunc* m_general = nullptr;
  btCollisionAlgorithm* m_fallback = nullptr;
};

}  // namespace

CapsuleBoxCreateFunc::CapsuleBoxCreateFunc(btCollisionAlgorithmCreateFunc* general, bool swapped) : m_general(general) {
  m_swapped = swapped;
}

btCollisionAlgorithm* CapsuleBoxCreateFunc::CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                                     const btCollisionObjectWrapper* body0,
                                                                     const btCollisionObjectWrapper* body1) {
  const btCollisionObject* box = (m_swapped ? body0 : body1)->getCollisionObject();
  // Floors, walls and trigger volumes: the pairs that cost. A box that moves (a door piece, a bone)
  // keeps the general test.
  if (!box->isStaticObject()) return m_general->CreateCollisionAlgorithm(ci, body0, body1);
  void* mem = ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(CapsuleBoxAlgorithm));
  return new (mem) CapsuleBoxAlgorithm(ci.m_manifold, ci, body0, body1, m_swapped, m_general);
}

void registerCapsuleBox(btCollisionDispatcher& dispatcher, btCollisionConfiguration& config,
                        std::unique_ptr<CapsuleBoxCreateFunc>& capsuleBox,
                        std::unique_ptr<CapsuleBoxCreateFunc>& boxCapsule) {
  capsuleBox = std::make_unique<CapsuleBoxCreateFunc>(config.getCollisionAlgorithmCreateFunc(CAPSULE_SHAPE_PROXYTYPE,
                                                                                             BOX_SHAPE_PROXYTYPE),
                                                      false);
  boxCapsule = std::make_unique<CapsuleBoxCreateFunc>(config.getCollisionAlgorithmCreateFunc(BOX_SHAPE_PROXYTYPE,
                                                                                             CAPSULE_SHAPE_PROXYTYPE),
                                                      true);
  dispatcher.registerCollisionCreateFunc(CAPSULE_SHAPE_PROXYTYPE, BOX_SHAPE_PROXYTYPE, capsuleBox.get());
  dispatcher.registerCollisionCreateFunc(BOX_SHAPE_PROXYTYPE, CAPSULE_SHAPE_PROXYTYPE, boxCapsule.get());
}

}  // namespace ka::physics
