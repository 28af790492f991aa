// The physics world on Bullet: colliders, rigid bodies, character capsules, contact and trigger
// reports after each fixed step, ray tests and sphere overlaps. Knows nothing of scene objects.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/Math.h"

namespace ka::physics {

/// Length of one fixed physics step in seconds.
constexpr float kFixedStep = 0.02f;
/// Layer mask that selects all 32 layers.
constexpr std::uint32_t kAllLayers = 0xffffffffu;

// Handles are plain ids: 0 is null, ids are never reused within a world, so a stale handle
// simply stops resolving (every call on it is ignored or returns a neutral value).

/// A collider owned by the world.
struct ColliderHandle {
  std::uint32_t id = 0;
  explicit operator bool() const { return id != 0; }
  bool operator==(const ColliderHandle&) const = default;
  auto operator<=>(const ColliderHandle&) const = default;
};
/// A rigid body owned by the world.
struct BodyHandle {
  std::uint32_t id = 0;
  explicit operator bool() const { return id != 0; }
  bool operator==(const BodyHandle&) const = default;
  auto operator<=>(const BodyHandle&) const = default;
};
/// A character capsule owned by the world.
struct CharacterHandle {
  std::uint32_t id = 0;
  explicit operator bool() const { return id != 0; }
  bool operator==(const CharacterHandle&) const = default;
  auto operator<=>(const CharacterHandle&) const = default;
};

enum class ShapeType : std::uint8_t { Box, Sphere, Capsule, Cylinder, Mesh };

/// Static triangle mesh; shared so that many colliders can use one copy of the data.
struct TriangleMesh {
  std::vector<Vec3> vertices;
  std::vector<std::uint32_t> indices;  ///< three per triangle
};

/// Settings of a collider. `center` and `localRotation` place the shape in its owner's frame
/// (the static pose, the body or the character).
struct ColliderDesc {
  ShapeType shape = ShapeType::Box;
  Vec3 center{0, 0, 0};
  Quat localRotation{1, 0, 0, 0};
  Vec3 size{1, 1, 1};                        ///< box: full extents
  float radius = 0.5f;                       ///< sphere, capsule, cylinder
  float height = 2.0f;                       ///< capsule (caps included) and cylinder
  int axis = 1;                              ///< capsule and cylinder axis: 0 x, 1 y, 2 z
  std::shared_ptr<const TriangleMesh> mesh;  ///< ShapeType::Mesh only; static colliders only
  bool trigger = false;
  int layer = 0;  ///< 0..31
  /// Colliders of one non-zero group never meet (the bones of one ragdoll); a body meets as its first
  /// solid collider's group.
  std::uint64_t group = 0;
  bool enabled = true;
  std::uint64_t userData = 0;
  /// Attach to this body (compound child, or a trigger that follows it); null = static.
  BodyHandle body;
  /// World pose of a static collider; `scale` multiplies the shape (boxes: per axis).
  Vec3 position{0, 0, 0};
  Quat rotation{1, 0, 0, 0};
  Vec3 scale{1, 1, 1};
};

/// Settings of a rigid body. A body collides through the colliders attached to it.
struct BodyDesc {
  float mass = 1.0f;
  bool kinematic = false;
  bool useGravity = true;
  /// Continuous collision against fast motion; cheap for bodies that do not move fast.
  bool continuous = true;
  bool freezeRotationX = false, freezeRotationY = false, freezeRotationZ = false;
  float linearDamping = 0.0f;
  float angularDamping = 0.05f;
  float friction = 0.6f;
  float restitution = 0.0f;
  Vec3 position{0, 0, 0};
  Quat rotation{1, 0, 0, 0};
  std::uint64_t userData = 0;
};

/// Settings of a character capsule; the capsule stands upright.
struct CharacterDesc {
  float height = 2.0f;  ///< caps included
  float radius = 0.5f;
  Vec3 center{0, 0, 0};     ///< capsule centre relative to the character's position
  float skinWidth = 0.02f;  ///< gap kept between the capsule and what it touches
  float stepOffset = 0.3f;
  float slopeLimit = 45.0f;  ///< degrees; steeper surfaces are walls
  int layer = 0;
  Vec3 position{0, 0, 0};
  std::uint64_t userData = 0;
};

enum class ForceMode : std::uint8_t {
  Force,           ///< mass · distance / s², over the step
  Acceleration,    ///< distance / s², over the step, mass ignored
  Impulse,         ///< mass · distance / s, at once
  VelocityChange,  ///< distance / s, at once, mass ignored
};

/// Which sides of the capsule touched something during the last move.
enum CollisionFlags : std::uint8_t { kCollidedNone = 0, kCollidedSides = 1, kCollidedAbove = 2, kCollidedBelow = 4 };

/// One collider touched by a character move, reported before `move` returns.
struct CharacterHit {
  CharacterHandle character;
  ColliderHandle collider;
  std::uint64_t userData = 0;  ///< of the touched collider
  BodyHandle body;             ///< body the touched collider belongs to, if any
  Vec3 point{0};
  Vec3 normal{0};         ///< from the touched surface towards the capsule
  Vec3 moveDirection{0};  ///< the whole move's delta, normalised (zero for a zero move)
  float moveLength = 0;   ///< length of the whole move's delta
};
/// Called once per touched collider, in the order touched. It runs after the capsule has
/// reached its final position, so it may move, disable or destroy anything, this character too.
using HitCallback = std::function<void(const CharacterHit&)>;

enum class EventType : std::uint8_t { ContactBegin, ContactStay, ContactEnd, TriggerEnter, TriggerStay, TriggerExit };

struct ContactPoint {
  Vec3 point{0};
  Vec3 normal{0};        ///< from B towards A
  float separation = 0;  ///< negative when penetrating
};

/// A contact or trigger report. Trigger events: A is the trigger, B the collider inside it.
/// Contact events: A has the lower collider id. Handles may already be stale (an end or exit
/// caused by removal), the user data are a copy and stay valid.
struct ContactEvent {
  EventType type = EventType::ContactBegin;
  ColliderHandle colliderA, colliderB;
  std::uint64_t userDataA = 0, userDataB = 0;
  BodyHandle bodyA, bodyB;
  CharacterHandle characterA, characterB;
  Vec3 normal{0};            ///< average of the points' normals, from B towards A
  Vec3 relativeVelocity{0};  ///< velocity of A minus velocity of B
  std::array<ContactPoint, 4> points{};
  int pointCount = 0;
};

struct RayHit {
  ColliderHandle collider;
  std::uint64_t userData = 0;
  BodyHandle body;
  CharacterHandle character;
  Vec3 point{0};
  Vec3 normal{0};
  float distance = 0;
};

struct OverlapHit {
  ColliderHandle collider;
  std::uint64_t userData = 0;
  BodyHandle body;
  CharacterHandle character;
};

/// One physics world. Single-threaded: every call from the game thread. The world owns every
/// collider, body and character it creates; callers keep only handles.
class PhysicsWorld {
public:
  PhysicsWorld();
  ~PhysicsWorld();
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  /// World gravity (default (0, -9.81, 0)).
  void setGravity(const Vec3& g);
  Vec3 gravity() const;
  /// Whether layers a and b collide (default all pairs); symmetric.
  void setLayerCollision(int a, int b, bool collide);
  bool layersCollide(int a, int b) const;

  // --- colliders -------------------------------------------------------------------------
  /// Creates a collider; a null handle when the settings are unusable (bad layer, mesh on a
  /// body, attaching to a stale body).
  ColliderHandle createCollider(const ColliderDesc& desc);
  /// Takes the collider out for good; an overlapped trigger reports an exit at the next step.
  void destroyCollider(ColliderHandle h);
  /// A disabled collider is out of the world and keeps its settings.
  void setColliderEnabled(ColliderHandle h, bool enabled);
  bool colliderEnabled(ColliderHandle h) const;
  /// World pose of a static collider (ignored for attached ones).
  void setColliderPose(ColliderHandle h, const Vec3& position, const Quat& rotation, const Vec3& scale = Vec3{1, 1, 1});
  void setColliderLayer(ColliderHandle h, int layer);
  void setColliderGroup(ColliderHandle h, std::uint64_t group);
  /// Settings as last set; null for a stale handle.
  const ColliderDesc* colliderDesc(ColliderHandle h) const;
  bool valid(ColliderHandle h) const;

  // --- rigid bodies ----------------------------------------------------------------------
  BodyHandle createBody(const BodyDesc& desc);
  /// Destroys the body; its colliders stay as static colliders at its last pose.
  void destroyBody(BodyHandle h);
  /// An inactive body (its object deactivated) is out of the world with its colliders and
  /// keeps its settings and velocity for when it comes back.
  void setBodyActive(BodyHandle h, bool active);
  bool valid(BodyHandle h) const;
  /// Whether the body takes part in steps and queries (it has an enabled solid and is active).
  bool bodyInWorld(BodyHandle h) const;
  /// Changes whenever a body enters or leaves the world.
  std::uint64_t bodyMembership() const;
  Vec3 bodyPosition(BodyHandle h) const;
  Quat bodyRotation(BodyHandle h) const;
  /// Teleport; velocities are kept.
  void setBodyPose(BodyHandle h, const Vec3& position, const Quat& rotation);
  /// Kinematic bodies: reach this pose during the next step, pushing dynamic bodies.
  void moveKinematic(BodyHandle h, const Vec3& position, const Quat& rotation);
  void moveKinematic(BodyHandle h, const Vec3& position);
  void setKinematic(BodyHandle h, bool kinematic);
  bool isKinematic(BodyHandle h) const;
  void setUseGravity(BodyHandle h, bool on);
  void setMass(BodyHandle h, float mass);
  float mass(BodyHandle h) const;
  void setFreezeRotation(BodyHandle h, bool x, bool y, bool z);
  Vec3 velocity(BodyHandle h) const;
  void setVelocity(BodyHandle h, const Vec3& v);
  Vec3 angularVelocity(BodyHandle h) const;
  void setAngularVelocity(BodyHandle h, const Vec3& w);
  /// Dynamic bodies only (kinematic ones ignore forces).
  void addForce(BodyHandle h, const Vec3& f, ForceMode mode = ForceMode::Force);
  /// Explosion impulse: away from `center` shifted down by `upwardsModifier`, fading linearly
  /// from `strength` at the centre to zero at `radius`, applied at the body's closest point.
  void addExplosionImpulse(BodyHandle h, float strength, const Vec3& center, float radius,
                           float upwardsModifier = 0.0f);
  bool isSleeping(BodyHandle h) const;
  void wakeUp(BodyHandle h);
  const BodyDesc* bodyDesc(BodyHandle h) const;

  // --- characters ------------------------------------------------------------------------
  CharacterHandle createCharacter(const CharacterDesc& desc);
  void destroyCharacter(CharacterHandle h);
  void setCharacterEnabled(CharacterHandle h, bool enabled);
  bool valid(CharacterHandle h) const;
  /// Collide-and-slide by `delta`; returns the collision flags of this move. Every collider
  /// touched is passed to `onHit` (may be empty) before this returns.
  std::uint8_t move(CharacterHandle h, const Vec3& delta, const HitCallback& onHit = {});
  /// Teleport (respawn); no collision on the way.
  void setCharacterPosition(CharacterHandle h, const Vec3& position);
  Vec3 characterPosition(CharacterHandle h) const;
  std::uint8_t characterFlags(CharacterHandle h) const;
  bool isGrounded(CharacterHandle h) const;
  /// The character's own capsule collider (seen by queries, triggers and bodies).
  ColliderHandle characterCollider(CharacterHandle h) const;
  const CharacterDesc* characterDesc(CharacterHandle h) const;

  // --- stepping and reports --------------------------------------------------------------
  /// One fixed step of `dt` seconds (exactly one internal step), then the reports.
  void step(float dt = kFixedStep);
  /// Reports of the last step, in a stable order; valid until the next step.
  const std::vector<ContactEvent>& events() const;

  // --- queries ---------------------------------------------------------------------------
  /// Closest hit along the ray, or nothing. Colliders the ray starts inside are not hit.
  std::optional<RayHit> raycast(const Vec3& origin, const Vec3& direction, float maxDistance,
                                std::uint32_t layerMask = kAllLayers, bool includeTriggers = false) const;
  /// Colliders overlapping the sphere, ordered by collider id (creation order).
  void overlapSphere(const Vec3& center, float radius, std::uint32_t layerMask, std::vector<OverlapHit>& out,
                     bool includeTriggers = false) const;
  std::vector<OverlapHit> overlapSphere(const Vec3& center, float radius, std::uint32_t layerMask = kAllLayers,
                                        bool includeTriggers = false) const;

private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace ka::physics
