// The rigid body component: mass, kinematic and gravity flags, velocities, forces and kinematic
// moves. Colliders on its object and on children without their own body attach to it.
#pragma once

#include <cstdint>

#include "platform/core/Component.h"
#include "platform/core/Math.h"
#include "platform/physics/PhysicsWorld.h"

namespace ka {

namespace physics {
class PhysicsSystem;
}

using ForceMode = physics::ForceMode;

/// A body in the physics world. Public fields are the design data and may be changed at run
/// time: the next physics sync applies them. Dynamic bodies write their pose back into the
/// object after each step; kinematic ones follow the object (or `movePosition`). Game thread only.
class Rigidbody : public Component {
public:
  Rigidbody() { setHooks(0); }

  float mass = 1.0f;
  float drag = 0.0f;
  float angularDrag = 0.05f;
  bool useGravity = true;
  bool isKinematic = false;
  /// Continuous collision detection (fast bodies: bullets, thrown bots).
  bool continuous = false;
  bool freezeRotationX = false;
  bool freezeRotationY = false;
  bool freezeRotationZ = false;

  void fields(Fields& f) override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

  /// Switches kinematic at once (same as setting `isKinematic` and syncing).
  void setKinematic(bool kinematic);
  Vec3 velocity() const;
  /// Where the body is in the world now, a move asked for this frame included; the object only
  /// follows after the next step. The object's position before the first sync.
  Vec3 position() const;
  void setVelocity(const Vec3& v);
  Vec3 angularVelocity() const;
  void setAngularVelocity(const Vec3& w);
  /// Dynamic bodies only; Force and Acceleration act over the next step, the others at once.
  void addForce(const Vec3& force, ForceMode mode = ForceMode::Force);
  /// Explosion impulse away from `center` (shifted down by `upwardsModifier`), fading linearly
  /// from `strength` at the centre to zero at `radius`.
  void addExplosionForce(float strength, const Vec3& center, float radius, float upwardsModifier = 0.0f);
  /// Kinematic bodies: reach `position` during the next step, pushing dynamic bodies on the way.
  /// The object follows after the step.
  void movePosition(const Vec3& position);
  void moveRotation(const Quat& rotation);
  bool isSleeping() const;
  void wakeUp();
  /// World body, null before the first sync after OnEnable.
  physics::BodyHandle handle() const { return m_handle; }

private:
  friend class physics::PhysicsSystem;
  friend class Collider;
  /// Builds the world body if it is still pending; false when there is no physics system.
  bool ready();
  /// Pushes settings changed since the last push (the check is inline: sync runs it very often).
  void apply(physics::PhysicsWorld& w) {
    if (isKinematic == m_applied.kinematic && useGravity == m_applied.useGravity && mass == m_applied.mass &&
        freezeRotationX == m_applied.freezeRotationX && freezeRotationY == m_applied.freezeRotationY &&
        freezeRotationZ == m_applied.freezeRotationZ)
      return;
    applyChanges(w);
  }
  void applyChanges(physics::PhysicsWorld& w);
  /// Sends a deferred kinematic target while it is still the pose it was taken at; a later move
  /// is sent by the next push anyway, which replaces the target before a step reads it.
  void settleTarget(physics::PhysicsWorld& w);

  physics::BodyHandle m_handle;
  std::uint64_t m_stamp = 0;
  int m_depth = 0;
  bool m_registered = false;
  bool m_moveRequested = false;
  bool m_targetOwed = false;  ///< a kinematic target for the pose at m_stamp is not yet in the world
  bool m_inWorld = false;     ///< as the world said at the last sync
  Vec3 m_movePosition{0};
  Quat m_moveRotation{1, 0, 0, 0};
  // Settings as last applied to the world.
  physics::BodyDesc m_applied;
};

}  // namespace ka
