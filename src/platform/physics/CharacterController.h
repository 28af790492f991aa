// The character capsule component: collide-and-slide moves that report every touched collider
// to the hit hooks of the mover's own object before `move` returns.
#pragma once

#include <cstdint>

#include "platform/physics/Collider.h"

namespace ka {

/// An upright capsule moved only by `move`. It is a Collider too: triggers and contacts see it
/// as the other collider. Setting the object's position teleports the capsule (respawns, jumps
/// put back): the binding notices the changed pose before the next move or step. Game thread only.
class CharacterController : public Collider {
public:
  float height = 2.0f;  ///< caps included
  float radius = 0.5f;
  float skinWidth = 0.08f;
  float stepOffset = 0.3f;
  float slopeLimit = 45.0f;  ///< degrees; steeper surfaces are walls

  void fields(Fields& f) override;

  /// Moves the capsule and the object by `delta` with collide-and-slide. Before returning it calls
  /// OnControllerColliderHit on every component of this object, once per touched collider, in
  /// the order touched. Returns the collision flags (physics::CollisionFlags) of this move.
  std::uint8_t move(const Vec3& delta);
  /// Touched something below during the last move.
  bool isGrounded() const { return (m_flags & physics::kCollidedBelow) != 0; }
  std::uint8_t collisionFlags() const { return m_flags; }
  /// Displacement of the last move divided by the frame time.
  Vec3 velocity() const { return m_velocity; }
  physics::CharacterHandle characterHandle() const { return m_character; }

protected:
  void describe(physics::ColliderDesc& d) const override;
  bool build(physics::PhysicsSystem& sys) override;
  void unbuild(physics::PhysicsSystem& sys) override;
  void sync(physics::PhysicsSystem& sys) override;

private:
  physics::CharacterDesc desc() const;

  physics::CharacterHandle m_character;
  physics::CharacterDesc m_builtChar;
  std::uint8_t m_flags = 0;
  Vec3 m_velocity{0};
};

}  // namespace ka
