// Capsule-box contacts for the physics world's dispatcher (private to the physics sources: pulls in
// Bullet).
#pragma once

#include <memory>

#include <btBulletCollisionCommon.h>

namespace ka::physics {

/// Closest points of the segment p0..p1 and the box of half extents `half` centred at the origin,
/// axes aligned: `t` along the segment, the points, and their distance (0 when they meet).
struct SegmentBoxClosest {
  btScalar t = 0;
  btVector3 onSegment{0, 0, 0};
  btVector3 onBox{0, 0, 0};
  btScalar distance = 0;
};
SegmentBoxClosest closestSegmentBox(const btVector3& p0, const btVector3& p1, const btVector3& half);

/// The ends of a capsule's core segment (its two sphere centres) in the frame of a box at `boxWorld`.
struct CapsuleCore {
  btVector3 a, b;
};
CapsuleCore capsuleCoreIn(const btCapsuleShape& capsule, const btTransform& capsuleWorld, const btTransform& boxWorld);

/// Whether `capsule` is a capsule and `box` a box that it keeps more than `gap` clear of (false for
/// other shapes). Measured to the box's sharp corners, so Bullet's own test (which rounds the box's
/// edges by its margin) finds it at least as far.
bool capsuleClearOfBox(const btCollisionObject& capsule, const btCollisionObject& box, btScalar gap);

/// Makes the capsule-box algorithm; `general` (the configuration's own test for the pair) takes the
/// cases where the capsule's core runs into the box. `swapped`: the box is the first object.
class CapsuleBoxCreateFunc final : public btCollisionAlgorithmCreateFunc {
public:
  CapsuleBoxCreateFunc(btCollisionAlgorithmCreateFunc* general, bool swapped);
  btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                 const btCollisionObjectWrapper* body0,
                                                 const btCollisionObjectWrapper* body1) override;

private:
  btCollisionAlgorithmCreateFunc* m_general;
};

/// Makes both orders' create functions (kept by the caller, alive as long as the dispatcher) and
/// registers them for contact points.
void registerCapsuleBox(btCollisionDispatcher& dispatcher, btCollisionConfiguration& config,
                        std::unique_ptr<CapsuleBoxCreateFunc>& capsuleBox,
                        std::unique_ptr<CapsuleBoxCreateFunc>& boxCapsule);

}  // namespace ka::physics
