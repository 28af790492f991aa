// Collider components (box, sphere, capsule, cylinder, static mesh) and the report types the
// engine's collision, trigger and controller-hit hooks receive. World objects live in PhysicsSystem.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Math.h"
#include "platform/physics/PhysicsWorld.h"

namespace ka {

class GameObject;
class Rigidbody;
namespace physics {
class PhysicsSystem;
}

/// A contact report as one side sees it. Pointers are valid for the duration of the hook call
/// (the objects may already be destroyed, but their memory is kept); take `refTo` to keep them.
struct Collision {
  GameObject* gameObject = nullptr;               ///< the other object (the collider's object)
  Collider* collider = nullptr;                   ///< the other collider
  Rigidbody* rigidbody = nullptr;                 ///< body the other collider is attached to, may be null
  Collider* thisCollider = nullptr;               ///< this side's collider
  Vec3 normal{0};                                 ///< average contact normal, from the other towards this side
  Vec3 relativeVelocity{0};                       ///< this side's velocity minus the other's
  std::array<physics::ContactPoint, 4> points{};  ///< normals from the other towards this side
  int pointCount = 0;                             ///< zero for an exit

  std::span<const physics::ContactPoint> contacts() const {
    return {points.data(), static_cast<std::size_t>(pointCount)};
  }
};

/// One collider touched by a CharacterController::move, seen by the mover's own components.
/// Pointers are valid for the duration of the hook call.
struct ControllerColliderHit {
  GameObject* gameObject = nullptr;  ///< the touched object
  Collider* collider = nullptr;      ///< the touched collider
  Rigidbody* rigidbody = nullptr;    ///< body of the touched collider, may be null
  Vec3 point{0};
  Vec3 normal{0};         ///< from the touched surface towards the capsule
  Vec3 moveDirection{0};  ///< the whole move's delta, normalised
  float moveLength = 0;   ///< length of the whole move's delta
};

/// Base of every collider. The collider takes its object's pose, scale and layer; it joins the
/// world on OnEnable (built at the next physics sync) and leaves it on OnDisable, so a disabled
/// component or a deactivated object produces exits at the next step. Game thread only.
class Collider : public Component {
public:
  Collider() { setHooks(0); }

  /// Offset of the shape in the object's frame (scaled with the object).
  Vec3 center{0, 0, 0};
  bool isTrigger = false;

  void fields(Fields& f) override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

  /// Body this collider is attached to: the nearest Rigidbody on its object or its ancestors.
  Rigidbody* attachedRigidbody() const;
  /// World collider, null while not in the world.
  physics::ColliderHandle handle() const { return m_handle; }
  /// True while the collider has a world object (built and enabled).
  bool inWorld() const { return m_handle.id != 0; }
  /// Colliders of one non-zero group never meet (see physics::ColliderDesc::group); 0 meets all.
  void setCollisionGroup(std::uint64_t group);
  std::uint64_t collisionGroup() const { return m_group; }

protected:
  friend class physics::PhysicsSystem;
  friend class Rigidbody;
  /// Shape settings (shape, sizes, mesh), unscaled; the binding adds pose, scale and layer.
  virtual void describe(physics::ColliderDesc& d) const = 0;
  /// Creates the world object; false if the world refused the settings.
  virtual bool build(physics::PhysicsSystem& sys);
  virtual void unbuild(physics::PhysicsSystem& sys);
  /// Pushes changed settings and poses; called by every sync while built.
  virtual void sync(physics::PhysicsSystem& sys);
  /// True when describe would now give other shape settings than m_built holds (center and
  /// isTrigger aside). The default describes and compares; shapes with plain fields compare those.
  virtual bool shapeChanged() const;

  physics::ColliderHandle m_handle;
  physics::ColliderDesc m_built;          ///< shape settings as built (unscaled, from describe)
  mutable physics::ColliderDesc m_check;  ///< scratch for shapeChanged's comparison with m_built
  std::uint64_t m_stamp = 0;              ///< object poseStamp at the last push
  int m_layer = 0;
  std::uint64_t m_group = 0;
  bool m_attached = false;
  Ref<Rigidbody> m_body;
  bool m_registered = false;  ///< known to the system (pending or built)
  bool m_warnedNoSystem = false;
};

class BoxCollider : public Collider {
public:
  Vec3 size{1, 1, 1};  ///< full extents
  void fields(Fields& f) override;

protected:
  void describe(physics::ColliderDesc& d) const override;
  bool shapeChanged() const override;
};

class SphereCollider : public Collider {
public:
  float radius = 0.5f;
  void fields(Fields& f) override;

protected:
  void describe(physics::ColliderDesc& d) const override;
  bool shapeChanged() const override;
};

/// Shared by the round shapes that lie along an axis (capsules and cylinders).
class AxialCollider : public Collider {
public:
  float radius = 0.5f;
  float height = 2.0f;         ///< capsules: caps included
  std::int32_t direction = 1;  ///< axis: 0 x, 1 y, 2 z
  void fields(Fields& f) override;

protected:
  explicit AxialCollider(physics::ShapeType shape) : m_shape(shape) {}
  void describe(physics::ColliderDesc& d) const override;
  bool shapeChanged() const override;

private:
  physics::ShapeType m_shape;
};

class CapsuleCollider : public AxialCollider {
public:
  CapsuleCollider() : AxialCollider(physics::ShapeType::Capsule) {}
};

class CylinderCollider : public AxialCollider {
public:
  CylinderCollider() : AxialCollider(physics::ShapeType::Cylinder) {}
};

/// Static triangle mesh: an inline vertex list (x, y, z triples) with three indices per triangle,
/// or a built-in `shape`: "plane" (10 x 10 on the xz plane, facing +y) or "ramp" (1 x 1 x 1 wedge
/// rising from y 0 at z -0.5 to y 1 at z +0.5). Never attached to a dynamic body.
class MeshCollider : public Collider {
public:
  std::string shape;                  ///< "", "plane" or "ramp"
  std::vector<float> vertices;        ///< x, y, z per vertex (when `shape` is empty)
  std::vector<std::int32_t> indices;  ///< three per triangle
  void fields(Fields& f) override;

protected:
  void describe(physics::ColliderDesc& d) const override;

private:
  mutable std::shared_ptr<const physics::TriangleMesh> m_mesh;
  mutable std::string m_meshShape;
  mutable std::vector<float> m_meshVertices;
  mutable std::vector<std::int32_t> m_meshIndices;
};

}  // namespace ka
