// Collider components: shape descriptions and their world objects.
#include "platform/physics/Collider.h"

#include <algorithm>
#include <cmath>

#include "platform/core/Engine.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/physics/PhysicsSystem.h"
#include "platform/physics/Rigidbody.h"

namespace ka {

namespace {

using physics::ColliderDesc;
using physics::ShapeType;

// Multiplies the scales component by component up the parent chain and ignores rotations between
// levels. A parent scale of 2 and a local scale of (1, 3, 1) give (2, 6, 2).
Vec3 worldScale(const GameObject& o) {
  Vec3 s = o.localScale();
  for (const GameObject* p = o.parent(); p; p = p->parent()) s *= p->localScale();
  return s;
}

// Shapes on a body are not scaled by the world; bake the object's scale in.
void bakeScale(ColliderDesc& d, const Vec3& scale) {
  // Mirrored objects have negative scales, while sizes must stay positive. Round shapes cannot be
  // squashed, so the larger scale across the axis is used: for a y-axis capsule, scale (2, 3, 1)
  // doubles the radius and triples the height.
  Vec3 s = glm::abs(scale);
  float radial = d.axis == 0 ? std::max(s.y, s.z) : d.axis == 2 ? std::max(s.x, s.y) : std::max(s.x, s.z);
  float axial = d.axis == 0 ? s.x : d.axis == 2 ? s.z : s.y;
  switch (d.shape) {
    case ShapeType::Box:
      d.size *= s;
      break;
    case ShapeType::Sphere:
      d.radius *= std::max({s.x, s.y, s.z});
      break;
    case ShapeType::Capsule:
    case ShapeType::Cylinder:
      d.radius *= radial;
      d.height *= axial;
      break;
    // Nothing to bake, as build does not attach meshes to a body.
    case ShapeType::Mesh:
      break;
  }
}

// Compares only what needs a new world shape. Layer and pose are left out because sync updates
// them in place. Meshes are compared by identity, not by content.
bool sameShape(const ColliderDesc& a, const ColliderDesc& b) {
  return a.shape == b.shape && a.center == b.center && a.size == b.size && a.radius == b.radius &&
         a.height == b.height && a.axis == b.axis && a.mesh == b.mesh && a.trigger == b.trigger;
}

}  // namespace

// ---- Collider ----

void Collider::fields(Fields& f) {
  f("center", center);
  f("isTrigger", isTrigger);
}

void Collider::OnEnable() {
  auto* sys = engine().system<physics::PhysicsSystem>();
  if (!sys) {
    // Warns once per component, however often it is enabled again.
    if (!m_warnedNoSystem)
      log::warning("collider on '" + gameObject().path() + "' has no physics system to join; install one at start-up");
    m_warnedNoSystem = true;
    return;
  }
  sys->addCollider(*this);
}

void Collider::OnDisable() {
  if (auto* sys = engine().system<physics::PhysicsSystem>()) sys->removeCollider(*this);
}

void Collider::OnDestroy() { OnDisable(); }

// Returns the body joined at build time while it is still registered. Otherwise it searches from
// this object up through its parents, and the nearest registered body wins.
Rigidbody* Collider::attachedRigidbody() const {
  if (m_attached && m_body.alive() && m_body->m_registered) return m_body.get();
  for (const GameObject* o = &gameObject(); o; o = o->parent()) {
    for (Rigidbody* rb : o->getComponents<Rigidbody>())
      if (rb->isAlive() && rb->m_registered) return rb;
  }
  return nullptr;
}

bool Collider::build(physics::PhysicsSystem& sys) {
  GameObject& o = gameObject();
  ColliderDesc d;
  describe(d);
  d.center = center;
  d.trigger = isTrigger;
  // Taken before scale and pose are worked in, so that sync can compare it directly with the
  // component's raw fields.
  m_built = d;
  d.layer = o.layer();
  d.group = m_group;
  d.userData = instanceId();
  // Clearing the old link first makes attachedRigidbody search again and not return the body of
  // the previous build.
  m_attached = false;
  m_body.reset();
  Rigidbody* rb = attachedRigidbody();
  if (rb && rb->handle() && d.shape != ShapeType::Mesh) {
    const GameObject& bo = rb->gameObject();
    Quat inv = glm::inverse(bo.rotation());
    Vec3 s = worldScale(o);
    Quat localRot = inv * o.rotation();
    bakeScale(d, s);
    // Pose relative to the body: the object's offset turned into the body's frame, plus the scaled
    // and rotated centre. With an unrotated body at the origin, an object at (1, 0, 0) with scale
    // 2 and centre (0, 0.5, 0) gives (1, 1, 0).
    d.center = inv * (o.position() - bo.position()) + localRot * (center * s);
    d.localRotation = localRot;
    d.body = rb->handle();
    m_attached = true;
    m_body = refTo(rb);
  } else {
    if (rb && d.shape == ShapeType::Mesh)
      log::warning("MeshCollider on '" + o.path() + "' stays static: triangle meshes cannot ride on a Rigidbody");
    // Without a body the world gets pose and scale separately, so the sizes and centre stay
    // unscaled here.
    d.position = o.position();
    d.rotation = o.rotation();
    d.scale = worldScale(o);
  }
  m_handle = sys.world().createCollider(d);
  m_stamp = o.poseStamp();
  m_layer = o.layer();
  // With a null handle sync returns at once, so a refused collider is not tried again on every
  // sync.
  if (!m_handle) {
    log::error(typeName() + " on '" + o.path() + "' was refused by the physics world (layer " +
               std::to_string(o.layer()) + "; check its sizes, mesh data and layer)");
    m_attached = false;
    m_body.reset();
    return false;
  }
  return true;
}

void Collider::setCollisionGroup(std::uint64_t group) {
  // Kept even without a world object, so the next build or rebuild applies it.
  m_group = group;
  if (!m_handle) return;  // built with it
  if (auto* sys = engine().system<physics::PhysicsSystem>()) sys->world().setColliderGroup(m_handle, group);
}

void Collider::unbuild(physics::PhysicsSystem& sys) {
  if (m_handle) sys.world().destroyCollider(m_handle);
  m_handle = {};
  m_attached = false;
  m_body.reset();
}

void Collider::sync(physics::PhysicsSystem& sys) {
  if (!m_handle) return;
  // The body was destroyed or unregistered. The rebuild joins the next registered body up the
  // hierarchy, or makes the collider static.
  bool bodyGone = m_attached && (!m_body.alive() || !m_body->m_registered);
  if (center != m_built.center || isTrigger != m_built.trigger || shapeChanged() || bodyGone) {
    unbuild(sys);
    build(sys);
    return;
  }
  // Skips the per-object checks when nothing relevant changed in the system. Attached colliders
  // ride on their body, so pose changes do not matter to them here.
  if (sys.layersUnchanged() && (m_attached || sys.posesUnchanged())) return;
  GameObject& o = gameObject();
  if (o.layer() != m_layer) {
    sys.world().setColliderLayer(m_handle, o.layer());
    m_layer = o.layer();
  }
  if (!m_attached && o.poseStamp() != m_stamp) {
    sys.world().setColliderPose(m_handle, o.position(), o.rotation(), worldScale(o));
    m_stamp = o.poseStamp();
  }
}

bool Collider::shapeChanged() const {
  // Reused between calls: describe writes the same fields every time, the rest keep their defaults.
  ColliderDesc& d = m_check;
  describe(d);
  // sync has already compared centre and trigger, so they are made equal here and only the shape
  // fields can differ.
  d.center = m_built.center;
  d.trigger = m_built.trigger;
  return !sameShape(d, m_built);
}

// ---- shapes ----

// The plain-field shapes compare exactly what their describe writes (the rest of m_built holds
// the defaults on both sides).
bool BoxCollider::shapeChanged() const { return size != m_built.size; }
bool SphereCollider::shapeChanged() const { return radius != m_built.radius; }
bool AxialCollider::shapeChanged() const {
  // The direction is clamped just as in describe. Without that, a direction of 5, stored as 2,
  // would look changed on every sync and force endless rebuilds.
  return radius != m_built.radius || height != m_built.height || std::clamp(direction, 0, 2) != m_built.axis;
}

void BoxCollider::fields(Fields& f) {
  Collider::fields(f);
  f("size", size);
}

void BoxCollider::describe(ColliderDesc& d) const {
  d.shape = ShapeType::Box;
  d.size = size;
}

void SphereCollider::fields(Fields& f) {
  Collider::fields(f);
  f("radius", radius);
}

void SphereCollider::describe(ColliderDesc& d) const {
  d.shape = ShapeType::Sphere;
  d.radius = radius;
}

void AxialCollider::fields(Fields& f) {
  Collider::fields(f);
  f("radius", radius);
  f("height", height);
  f("direction", direction);
}

void AxialCollider::describe(ColliderDesc& d) const {
  d.shape = m_shape;
  d.radius = radius;
  d.height = height;
  d.axis = std::clamp(direction, 0, 2);
}

void MeshCollider::fields(Fields& f) {
  Collider::fields(f);
  f("shape", shape);
  f("vertices", vertices);
  f("indices", indices);
}

// Also called by shapeChanged during sync, so the unchanged case has to return the same mesh
// object; a new one would count as a changed shape and trigger a rebuild.
void MeshCollider::describe(ColliderDesc& d) const {
  d.shape = ShapeType::Mesh;
  // The mesh is rebuilt only when its inputs change, so an unchanged mesh keeps its identity.
  if (m_mesh && m_meshShape == shape && m_meshVertices == vertices && m_meshIndices == indices) {
    d.mesh = m_mesh;
    return;
  }
  m_meshShape = shape;
  m_meshVertices = vertices;
  m_meshIndices = indices;
  auto mesh = std::make_shared<physics::TriangleMesh>();
  if (shape == "plane") {
    // A flat 10 by 10 square around the origin, with its triangles wound to face up.
    mesh->vertices = {{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}, {-5, 0, 5}};
    mesh->indices = {0, 2, 1, 0, 3, 2};
  } else if (shape == "ramp") {
    // A wedge one unit in each direction, rising from y = 0 at z = -0.5 to y = 1 at z = 0.5, a
    // slope of 45 degrees.
    mesh->vertices = {{-0.5f, 0, -0.5f}, {0.5f, 0, -0.5f}, {-0.5f, 0, 0.5f},
                      {0.5f, 0, 0.5f},   {-0.5f, 1, 0.5f}, {0.5f, 1, 0.5f}};
    mesh->indices = {0, 4, 5, 0, 5, 1,   // slope
                     2, 3, 5, 2, 5, 4,   // back
                     0, 2, 4, 1, 5, 3,   // sides
                     0, 1, 3, 0, 3, 2};  // bottom
  } else if (shape.empty()) {
    bool ok = vertices.size() % 3 == 0 && indices.size() % 3 == 0 && !indices.empty();
    std::size_t count = vertices.size() / 3;
    // Negative indices are ruled out before the cast, which would turn them into huge values.
    // Twelve floats make four vertices, so indices 0 to 3 pass.
    for (std::int32_t i : indices) ok = ok && i >= 0 && static_cast<std::size_t>(i) < count;
    if (!ok) {
      log::error("MeshCollider on '" + gameObject().path() +
                 "': needs x,y,z vertex triples and three in-range indices per triangle");
      // With no cached mesh the reuse test above fails, so the next call checks the inputs again.
      m_mesh.reset();
      d.mesh = nullptr;
      return;
    }
    for (std::size_t i = 0; i < count; ++i)
      mesh->vertices.push_back({vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2]});
    for (std::int32_t i : indices) mesh->indices.push_back(static_cast<std::uint32_t>(i));
  } else {
    log::error("MeshCollider on '" + gameObject().path() + "': unknown built-in shape '" + shape +
               "' (use \"plane\", \"ramp\" or an inline vertex list)");
    m_mesh.reset();
    d.mesh = nullptr;
    return;
  }
  m_mesh = std::move(mesh);
  d.mesh = m_mesh;
}

}  // namespace ka
