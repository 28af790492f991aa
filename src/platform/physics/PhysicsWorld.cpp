// The physics world on Bullet: records behind handles, the character's collide-and-slide, and
// the pair diffing that turns Bullet's manifolds into contact and trigger reports.
#include "platform/physics/PhysicsWorld.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

namespace ka::physics {
namespace {

btVector3 toBt(const Vec3& v) { return {v.x, v.y, v.z}; }
Vec3 toKa(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
btQuaternion toBt(const Quat& q) { return {q.x, q.y, q.z, q.w}; }
Quat toKa(const btQuaternion& q) { return Quat(q.w(), q.x(), q.y(), q.z()); }
btTransform makeTransform(const Vec3& p, const Quat& q) { return btTransform(toBt(q), toBt(p)); }

// What a btCollisionObject stands for: userIndex = kind, userIndex2 = record id.
enum Kind : int { kKindNone = 0, kKindCollider = 1, kKindBody = 2, kKindCharacter = 3 };

// Broadphase categories: who may meet whom.
enum Category : int {
  kCatStatic = 1,
  kCatDynamic = 2,
  kCatKinematic = 4,
  kCatTrigger = 8,         // trigger that does not move by itself
  kCatMovingTrigger = 16,  // trigger attached to a body
  kCatCharacter = 32,
};

bool categoriesMeet(int a, int b) {
  if ((a | b) & kCatDynamic) return true;
  // Triggers see kinematic bodies; moving triggers also see static geometry. Characters meet
  // triggers through their own overlap test, never through the broadphase.
  auto pairIs = [&](int x, int y) { return (a == x && b == y) || (a == y && b == x); };
  if (pairIs(kCatKinematic, kCatTrigger) || pairIs(kCatKinematic, kCatMovingTrigger)) return true;
  if (pairIs(kCatMovingTrigger, kCatStatic)) return true;
  return false;
}

// Contact points farther apart than this are not touching.
constexpr float kTouchSlop = 0.01f;

}  // namespace

struct ColliderRec {
  std::uint32_t id = 0;
  ColliderDesc desc;
  std::uint32_t character = 0;
  std::unique_ptr<btTriangleIndexVertexArray> meshArray;
  std::unique_ptr<btCollisionShape> shape;
  // Own object for static colliders, triggers and character capsules; body solids are compound
  // children and have none.
  std::unique_ptr<btCollisionObject> object;
  bool inWorld = false;
  int childIndex = -1;
};

struct BodyRec {
  std::uint32_t id = 0;
  BodyDesc desc;
  btCompoundShape compound{false};
  btDefaultMotionState motion;
  std::unique_ptr<btRigidBody> rb;
  std::vector<std::uint32_t> solids;    // compound children in id order
  std::vector<std::uint32_t> triggers;  // trigger colliders following the body
  bool active = true;
  bool inWorld = false;
  bool hasTarget = false;
  btTransform target;
};

struct CharacterRec {
  std::uint32_t id = 0;
  CharacterDesc desc;
  std::uint32_t collider = 0;
  Vec3 position{0};
  std::uint8_t flags = kCollidedNone;
  bool enabled = true;
};

struct PairKey {
  std::uint32_t a = 0, b = 0;
  auto operator<=>(const PairKey&) const = default;
};

struct Touch {
  std::uint32_t collider = 0;
  btVector3 point, normal;
};

struct PhysicsWorld::Impl {
  struct FilterCallback : btOverlapFilterCallback {
    const Impl* world = nullptr;
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
      return world->objectsMeet(static_cast<const btCollisionObject*>(p0->m_clientObject),
                                static_cast<const btCollisionObject*>(p1->m_clientObject));
    }
  };

  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  FilterCallback filter;

  // Indexed by id; ids are never reused, slot 0 stays empty.
  std::vector<std::unique_ptr<ColliderRec>> colliders{1};
  std::vector<std::unique_ptr<BodyRec>> bodies{1};
  std::uint64_t bodyMembership = 0;  // bodies entering or leaving the world
  std::vector<std::unique_ptr<CharacterRec>> characters{1};
  std::array<std::uint32_t, 32> layerMasks;

  std::map<PairKey, ContactEvent> triggerPairs, contactPairs;
  std::vector<ContactEvent> pendingEnds;
  std::vector<ContactEvent> events;
  std::vector<btCollisionObject*> overlapScratch;  // overlapSphere candidates
  // Body-in-trigger pairs of this step decided without the exact test (see nearCallback).
  struct InsidePair {
    const btCollisionObject* trigger;
    const btCollisionObject* body;
  };
  std::vector<InsidePair> insidePairs;

  Impl() {
    layerMasks.fill(kAllLayers);
    filter.world = this;
    world.getPairCache()->setOverlapFilterCallback(&filter);
    dispatcher.setNearCallback(&Impl::nearCallback);
    world.setGravity(btVector3(0, -9.81f, 0));
    world.getDispatchInfo().m_deterministicOverlappingPairs = true;
    // Static objects are re-bounded when they are moved, not on every step.
    world.setForceUpdateAllAabbs(false);
  }

  // The Impl whose dispatcher runs the near callback (set for the step; game thread only).
  static Impl*& stepping() {
    static thread_local Impl* current = nullptr;
    return current;
  }

  // True when every part of a body lies wholly inside a trigger box (with a safety margin): they
  // overlap for certain, and the exact test of a shape deep inside a box is the costly
  // penetration case. Only the pair's existence feeds trigger reports.
  bool bodyInsideTriggerBox(const btCollisionObject* trigger, const btCollisionObject* bodyObject) const {
    if (trigger->getUserIndex() != kKindCollider || bodyObject->getUserIndex() != kKindBody) return false;
    const ColliderRec* t = collider(static_cast<std::uint32_t>(trigger->getUserIndex2()));
    if (!t || !t->desc.trigger || trigger->getCollisionShape()->getShapeType() != BOX_SHAPE_PROXYTYPE) return false;
    const btCollisionShape* shape = bodyObject->getCollisionShape();
    if (!shape->isCompound()) return false;
    const auto* compound = static_cast<const btCompoundShape*>(shape);
    const int parts = compound->getNumChildShapes();
    if (parts <= 0) return false;
    const btVector3 half = static_cast<const btBoxShape*>(trigger->getCollisionShape())->getHalfExtentsWithMargin();
    const btScalar slack = btScalar(0.05);
    const btVector3 limit = half - btVector3(slack, slack, slack);
    if (limit.x() <= 0 || limit.y() <= 0 || limit.z() <= 0) return false;
    const btTransform toTrigger = trigger->getWorldTransform().inverse();
    for (int i = 0; i < parts; ++i) {
      btVector3 mn, mx;
      compound->getChildShape(i)->getAabb(bodyObject->getWorldTransform() * compound->getChildTransform(i), mn, mx);
      for (int k = 0; k < 8; ++k) {
        const btVector3 corner(k & 1 ? mx.x() : mn.x(), k & 2 ? mx.y() : mn.y(), k & 4 ? mx.z() : mn.z());
        const btVector3 local = toTrigger * corner;
        if (std::fabs(local.x()) >= limit.x() || std::fabs(local.y()) >= limit.y() || std::fabs(local.z()) >= limit.z())
          return false;
      }
    }
    return true;
  }

  static void nearCallback(btBroadphasePair& pair, btCollisionDispatcher& d, const btDispatcherInfo& info) {
    Impl* w = stepping();
    auto* o0 = static_cast<btCollisionObject*>(pair.m_pProxy0->m_clientObject);
    auto* o1 = static_cast<btCollisionObject*>(pair.m_pProxy1->m_clientObject);
    if (w && d.needsCollision(o0, o1)) {
      if (w->bodyInsideTriggerBox(o0, o1)) {
        w->insidePairs.push_back({o0, o1});
        return;
      }
      if (w->bodyInsideTriggerBox(o1, o0)) {
        w->insidePairs.push_back({o1, o0});
        return;
      }
    }
    btCollisionDispatcher::defaultNearCallback(pair, d, info);
  }

  bool decidedInside(const btCollisionObject* a, const btCollisionObject* b) const {
    for (const InsidePair& p : insidePairs)
      if ((p.trigger == a && p.body == b) || (p.trigger == b && p.body == a)) return true;
    return false;
  }

  ~Impl() {
    for (auto& c : colliders)
      if (c && c->inWorld) world.removeCollisionObject(c->object.get());
    for (auto& b : bodies)
      if (b && b->inWorld) world.removeRigidBody(b->rb.get());
  }

  ColliderRec* collider(std::uint32_t id) const { return id < colliders.size() ? colliders[id].get() : nullptr; }
  BodyRec* body(std::uint32_t id) const { return id < bodies.size() ? bodies[id].get() : nullptr; }
  CharacterRec* character(std::uint32_t id) const { return id < characters.size() ? characters[id].get() : nullptr; }

  // --- classification ------------------------------------------------------------------
  int categoryOf(const btCollisionObject* o) const {
    switch (o->getUserIndex()) {
      case kKindCollider: {
        const ColliderRec* c = collider(static_cast<std::uint32_t>(o->getUserIndex2()));
        if (!c) return 0;
        if (c->desc.trigger) return c->desc.body ? kCatMovingTrigger : kCatTrigger;
        return kCatStatic;
      }
      case kKindBody: {
        const BodyRec* b = body(static_cast<std::uint32_t>(o->getUserIndex2()));
        return b && b->desc.kinematic ? kCatKinematic : kCatDynamic;
      }
      case kKindCharacter:
        return kCatCharacter;
      default:
        return 0;
    }
  }

  // The collider behind an object; `child` selects the part of a body's compound.
  ColliderRec* colliderOf(const btCollisionObject* o, int child) const {
    switch (o->getUserIndex()) {
      case kKindCollider:
        return collider(static_cast<std::uint32_t>(o->getUserIndex2()));
      case kKindBody: {
        const BodyRec* b = body(static_cast<std::uint32_t>(o->getUserIndex2()));
        if (!b || b->solids.empty()) return nullptr;
        std::size_t i =
            child >= 0 && static_cast<std::size_t>(child) < b->solids.size() ? static_cast<std::size_t>(child) : 0;
        return collider(b->solids[i]);
      }
      case kKindCharacter: {
        const CharacterRec* ch = character(static_cast<std::uint32_t>(o->getUserIndex2()));
        return ch ? collider(ch->collider) : nullptr;
      }
      default:
        return nullptr;
    }
  }

  // Layer used by the broadphase for a whole object (a body: its first solid collider).
  int layerOf(const btCollisionObject* o) const {
    const ColliderRec* c = colliderOf(o, 0);
    return c ? c->desc.layer : 0;
  }

  bool layersMeet(int a, int b) const { return (layerMasks[static_cast<std::size_t>(a)] >> b) & 1u; }

  bool objectsMeet(const btCollisionObject* a, const btCollisionObject* b) const {
    return categoriesMeet(categoryOf(a), categoryOf(b)) && layersMeet(layerOf(a), layerOf(b));
  }

  BodyHandle bodyOfCollider(const ColliderRec& c) const { return c.desc.body; }

  Vec3 velocityOf(const ColliderRec& c) const {
    if (const BodyRec* b = body(c.desc.body.id); b && b->rb) return toKa(b->rb->getLinearVelocity());
    return Vec3{0};
  }

  // --- shapes ----------------------------------------------------------------------------
  bool buildShape(ColliderRec& c) {
    const ColliderDesc& d = c.desc;
    Vec3 s = d.body || c.character ? Vec3{1, 1, 1} : d.scale;
    float sMax = std::max({std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)});
    float radialScale = d.axis == 0   ? std::max(std::fabs(s.y), std::fabs(s.z))
                        : d.axis == 2 ? std::max(std::fabs(s.x), std::fabs(s.y))
                                      : std::max(std::fabs(s.x), std::fabs(s.z));
    float axialScale = std::fabs(d.axis == 0 ? s.x : d.axis == 2 ? s.z : s.y);
    switch (d.shape) {
      case ShapeType::Box: {
        Vec3 half = glm::abs(d.size * s) * 0.5f;
        c.shape = std::make_unique<btBoxShape>(toBt(half));
        break;
      }
      case ShapeType::Sphere:
        c.shape = std::make_unique<btSphereShape>(d.radius * sMax);
        break;
      case ShapeType::Capsule: {
        float r = d.radius * radialScale;
        float cyl = std::max(0.0f, d.height * axialScale - 2 * r);
        if (d.axis == 0) c.shape = std::make_unique<btCapsuleShapeX>(r, cyl);
        else if (d.axis == 2) c.shape = std::make_unique<btCapsuleShapeZ>(r, cyl);
        else c.shape = std::make_unique<btCapsuleShape>(r, cyl);
        break;
      }
      case ShapeType::Cylinder: {
        float r = d.radius * radialScale, h = d.height * axialScale * 0.5f;
        if (d.axis == 0) c.shape = std::make_unique<btCylinderShapeX>(btVector3(h, r, r));
        else if (d.axis == 2) c.shape = std::make_unique<btCylinderShapeZ>(btVector3(r, r, h));
        else c.shape = std::make_unique<btCylinderShape>(btVector3(r, h, r));
        break;
      }
      case ShapeType::Mesh: {
        if (!d.mesh || d.mesh->indices.size() < 3 || d.mesh->vertices.empty()) return false;
        static_assert(sizeof(Vec3) == 3 * sizeof(float) && sizeof(btScalar) == sizeof(float));
        btIndexedMesh part;
        part.m_numTriangles = static_cast<int>(d.mesh->indices.size() / 3);
        part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(d.mesh->indices.data());
        part.m_triangleIndexStride = 3 * sizeof(std::uint32_t);
        part.m_numVertices = static_cast<int>(d.mesh->vertices.size());
        part.m_vertexBase = reinterpret_cast<const unsigned char*>(d.mesh->vertices.data());
        part.m_vertexStride = sizeof(Vec3);
        part.m_indexType = PHY_INTEGER;
        part.m_vertexType = PHY_FLOAT;
        c.meshArray = std::make_unique<btTriangleIndexVertexArray>();
        c.meshArray->addIndexedMesh(part, PHY_INTEGER);
        auto mesh = std::make_unique<btBvhTriangleMeshShape>(c.meshArray.get(), true);
        mesh->setLocalScaling(toBt(s));
        c.shape = std::move(mesh);
        break;
      }
    }
    return true;
  }

  btTransform localTransform(const ColliderRec& c) const { return makeTransform(c.desc.center, c.desc.localRotation); }

  // World transform of a collider's own object.
  btTransform colliderWorld(const ColliderRec& c) const {
    if (const BodyRec* b = body(c.desc.body.id)) return b->rb->getWorldTransform() * localTransform(c);
    if (const CharacterRec* ch = character(c.character))
      return btTransform(btQuaternion::getIdentity(), toBt(ch->position + ch->desc.center));
    btTransform pose = makeTransform(c.desc.position, c.desc.rotation);
    // The centre offset is scaled with the shape, as a child of a scaled object would be.
    return pose * btTransform(toBt(c.desc.localRotation), toBt(c.desc.center * c.desc.scale));
  }

  bool shouldBeInWorld(const ColliderRec& c) const {
    if (!c.desc.enabled) return false;
    if (const BodyRec* b = body(c.desc.body.id)) return b->active;
    if (const CharacterRec* ch = character(c.character)) return ch->enabled;
    return true;
  }

  // --- pairs leaving with their collider -------------------------------------------------
  void endPairsOf(std::uint32_t id) {
    auto drop = [&](std::map<PairKey, ContactEvent>& pairs, EventType type) {
      for (auto it = pairs.begin(); it != pairs.end();) {
        if (it->first.a == id || it->first.b == id) {
          ContactEvent e = it->second;
          e.type = type;
          e.pointCount = 0;
          pendingEnds.push_back(e);
          it = pairs.erase(it);
        } else {
          ++it;
        }
      }
    };
    drop(triggerPairs, EventType::TriggerExit);
    drop(contactPairs, EventType::ContactEnd);
  }

  // Puts a collider with its own object in or out of the world as its state asks.
  void syncColliderObject(ColliderRec& c) {
    if (!c.object) return;
    bool want = shouldBeInWorld(c);
    if (c.inWorld && !want) {
      world.removeCollisionObject(c.object.get());
      c.inWorld = false;
      endPairsOf(c.id);
    } else if (!c.inWorld && want) {
      c.object->setWorldTransform(colliderWorld(c));
      c.object->setInterpolationWorldTransform(c.object->getWorldTransform());
      world.addCollisionObject(c.object.get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
      if (c.character || c.desc.body) c.object->forceActivationState(DISABLE_DEACTIVATION);
      else c.object->forceActivationState(ISLAND_SLEEPING);
      c.inWorld = true;
    }
  }

  // --- bodies ----------------------------------------------------------------------------
  void applyBodyMass(BodyRec& b) {
    btRigidBody& rb = *b.rb;
    int flags = rb.getCollisionFlags() & ~btCollisionObject::CF_KINEMATIC_OBJECT;
    if (b.desc.kinematic) {
      rb.setCollisionFlags(flags | btCollisionObject::CF_KINEMATIC_OBJECT);
      rb.setMassProps(0, btVector3(0, 0, 0));
      rb.setLinearVelocity(btVector3(0, 0, 0));
      rb.setAngularVelocity(btVector3(0, 0, 0));
      rb.forceActivationState(DISABLE_DEACTIVATION);
    } else {
      rb.setCollisionFlags(flags);
      float m = std::max(b.desc.mass, 1e-4f);
      btVector3 inertia(0, 0, 0);
      if (b.compound.getNumChildShapes() == 1 && b.compound.getChildTransform(0) == btTransform::getIdentity())
        b.compound.getChildShape(0)->calculateLocalInertia(m, inertia);
      else if (b.compound.getNumChildShapes() > 0) b.compound.calculateLocalInertia(m, inertia);
      rb.setMassProps(m, inertia);
      rb.updateInertiaTensor();
      if (rb.getActivationState() == DISABLE_DEACTIVATION) rb.forceActivationState(ACTIVE_TAG);
    }
    rb.setAngularFactor(btVector3(b.desc.freezeRotationX ? 0.f : 1.f, b.desc.freezeRotationY ? 0.f : 1.f,
                                  b.desc.freezeRotationZ ? 0.f : 1.f));
    if (b.desc.useGravity) {
      rb.setFlags(rb.getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
      rb.setGravity(world.getGravity());
    } else {
      rb.setFlags(rb.getFlags() | BT_DISABLE_WORLD_GRAVITY);
      rb.setGravity(btVector3(0, 0, 0));
    }
    // Continuous collision for fast, small bodies: sweep a sphere a bit smaller than the body.
    if (b.desc.continuous && !b.desc.kinematic && b.compound.getNumChildShapes() > 0) {
      btVector3 mn, mx;
      b.compound.getAabb(btTransform::getIdentity(), mn, mx);
      btVector3 half = (mx - mn) * 0.5f;
      float minHalf = std::min({half.x(), half.y(), half.z()});
      rb.setCcdMotionThreshold(minHalf * 0.5f);
      rb.setCcdSweptSphereRadius(minHalf * 0.8f);
    } else {
      rb.setCcdMotionThreshold(0);
    }
  }

  // Rebuilds the compound from the enabled solid colliders and puts the body in or out.
  void rebuildBody(BodyRec& b) {
    if (b.inWorld) {
      world.removeRigidBody(b.rb.get());
      b.inWorld = false;
      ++bodyMembership;
    }
    while (b.compound.getNumChildShapes() > 0) b.compound.removeChildShapeByIndex(b.compound.getNumChildShapes() - 1);
    b.solids.clear();
    b.triggers.clear();
    for (std::size_t i = 1; i < colliders.size(); ++i) {
      ColliderRec* c = colliders[i].get();
      if (!c || c->desc.body.id != b.id) continue;
      if (c->desc.trigger) {
        b.triggers.push_back(c->id);
        continue;
      }
      c->childIndex = -1;
      if (!c->desc.enabled) continue;
      c->childIndex = b.compound.getNumChildShapes();
      b.compound.addChildShape(localTransform(*c), c->shape.get());
      b.solids.push_back(c->id);
    }
    b.compound.recalculateLocalAabb();
    applyBodyMass(b);
    if (b.active && !b.solids.empty()) {
      world.addRigidBody(b.rb.get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
      applyBodyMass(b);  // addRigidBody resets gravity
      b.rb->activate(true);
      b.inWorld = true;
      ++bodyMembership;
    }
  }

  void syncBodyTriggers(BodyRec& b) {
    for (std::uint32_t id : b.triggers) {
      ColliderRec* c = collider(id);
      if (!c || !c->inWorld) continue;
      c->object->setWorldTransform(colliderWorld(*c));
      world.updateSingleAabb(c->object.get());
    }
  }

  void setBodyTransform(BodyRec& b, const btTransform& t) {
    b.rb->setWorldTransform(t);
    b.rb->setInterpolationWorldTransform(t);
    b.motion.setWorldTransform(t);
    b.hasTarget = false;
    if (b.inWorld) {
      world.updateSingleAabb(b.rb.get());
      b.rb->activate(true);
    }
    syncBodyTriggers(b);
  }

  // --- character -------------------------------------------------------------------------
  struct SweepHit {
    float fraction = 1;
    btVector3 point, normal;
    const btCollisionObject* object = nullptr;
    int child = -1;
  };

  struct SweepCallback : btCollisionWorld::ConvexResultCallback {
    const Impl& w;
    const btCollisionObject* self;
    int layer;
    btVector3 dir;
    SweepHit hit;
    SweepCallback(const Impl& wr, const btCollisionObject* s, int l, const btVector3& d)
        : w(wr), self(s), layer(l), dir(d) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override {
      auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
      if (o == self) return false;
      int cat = w.categoryOf(o);
      if (cat == 0 || (cat & (kCatTrigger | kCatMovingTrigger))) return false;
      return w.layersMeet(layer, w.layerOf(o));
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override {
      btVector3 n = normalInWorldSpace ? r.m_hitNormalLocal
                                       : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
      // Surfaces we slide along or leave do not block.
      if (n.dot(dir) > -1e-3f) return m_closestHitFraction;
      int child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
      if (r.m_hitCollisionObject->getUserIndex() == kKindBody) {
        const ColliderRec* c = w.colliderOf(r.m_hitCollisionObject, child);
        if (!c || !w.layersMeet(layer, c->desc.layer)) return m_closestHitFraction;
      }
      m_closestHitFraction = r.m_hitFraction;
      hit.fraction = r.m_hitFraction;
      hit.point = r.m_hitPointLocal;
      hit.normal = n.normalized();
      hit.object = r.m_hitCollisionObject;
      hit.child = child;
      return r.m_hitFraction;
    }
  };

  enum class Pass { Up, Side, Down };

  struct MoveState {
    CharacterRec* ch = nullptr;
    ColliderRec* capsule = nullptr;
    std::vector<Touch> touches;
    std::uint8_t flags = kCollidedNone;
    float cosLimit = 0.7f;
    bool landedWalkable = false;
    bool rejectSteep = false;  // a step-up attempt must land on walkable ground at once
    bool landedSteep = false;
    float maxStepY = 1e30f;  // a step-up may only land on edges up to this height
  };

  bool sweep(const MoveState& s, const btVector3& from, const btVector3& to, SweepHit& out) const {
    btVector3 d = to - from;
    if (d.length2() < 1e-12f) return false;
    SweepCallback cb(*this, s.capsule->object.get(), s.capsule->desc.layer, d.normalized());
    btTransform a(btQuaternion::getIdentity(), from), b(btQuaternion::getIdentity(), to);
    world.convexSweepTest(static_cast<const btConvexShape*>(s.capsule->shape.get()), a, b, cb, 0);
    if (!cb.hasHit()) return false;
    out = cb.hit;
    return true;
  }

  void touch(MoveState& s, const btCollisionObject* o, int child, const btVector3& point,
             const btVector3& normal) const {
    const ColliderRec* c = colliderOf(o, child);
    if (!c) return;
    for (const Touch& t : s.touches)
      if (t.collider == c->id) return;
    s.touches.push_back({c->id, point, normal});
  }

  // True when the surface under a contact is walkable; looks past rounded edges with a ray.
  bool walkableAt(const MoveState& s, const SweepHit& h) const {
    if (h.normal.y() >= s.cosLimit) return true;
    if (h.point.y() > s.maxStepY) return false;
    btVector3 inward(-h.normal.x(), 0, -h.normal.z());
    if (inward.length2() < 1e-8f) return false;
    btVector3 from = h.point + inward.normalized() * 0.02f + btVector3(0, 0.05f, 0);
    btVector3 to = from - btVector3(0, 0.15f, 0);
    btCollisionWorld::ClosestRayResultCallback ray(from, to);
    ray.m_collisionFilterGroup = btBroadphaseProxy::DefaultFilter;
    world.rayTest(from, to, ray);
    return ray.hasHit() && ray.m_collisionObject == h.object && ray.m_hitNormalWorld.y() >= s.cosLimit;
  }

  // One pass of collide-and-slide from `pos` (capsule centre) by `move`.
  btVector3 slide(MoveState& s, btVector3 pos, const btVector3& move, Pass pass) const {
    float len = move.length();
    if (len < 1e-6f) return pos;
    const btVector3 original = move / len;
    const float skin = s.ch->desc.skinWidth;
    btVector3 remaining = move;
    btVector3 planes[3];
    int planeCount = 0;
    for (int iter = 0; iter < 4; ++iter) {
      float rl = remaining.length();
      if (rl < 1e-5f) break;
      btVector3 dir = remaining / rl;
      SweepHit h;
      if (!sweep(s, pos, pos + remaining, h)) {
        pos += remaining;
        break;
      }
      // Stop short so that a gap of `skin` stays along the hit normal.
      float approach = std::max(-dir.dot(h.normal), 0.2f);
      float advance = std::max(0.0f, h.fraction * rl - skin / approach);
      pos += dir * advance;
      touch(s, h.object, h.child, h.point, h.normal);
      remaining = dir * (rl - advance);

      bool walkable = h.normal.y() >= s.cosLimit;
      btVector3 n = h.normal;
      if (pass == Pass::Up) {
        s.flags |= kCollidedAbove;
        break;
      }
      if (pass == Pass::Down) {
        if (walkable || walkableAt(s, h)) {
          s.flags |= kCollidedBelow;
          s.landedWalkable = true;
          break;
        }
        if (s.rejectSteep) {
          s.landedSteep = true;
          break;
        }
        s.flags |= kCollidedSides;  // too steep to stand on: slide down along it
      } else if (walkable) {
        s.flags |= kCollidedBelow;  // a gentle slope: follow it upwards
      } else {
        // Steep slopes and walls block sideways moves without lifting the capsule.
        btVector3 flat(n.x(), 0, n.z());
        if (flat.length2() > 1e-6f) n = flat.normalized();
        s.flags |= n.y() < -0.5f ? kCollidedAbove : kCollidedSides;
      }

      bool known = false;
      for (int i = 0; i < planeCount; ++i)
        if (planes[i].dot(n) > 0.999f) known = true;
      if (!known) {
        if (planeCount == 3) {
          remaining.setZero();
          break;
        }
        planes[planeCount++] = n;
      }
      // Clip against one plane if that keeps clear of the others, else follow the crease.
      btVector3 v = remaining;
      bool clipped = false;
      for (int i = 0; i < planeCount && !clipped; ++i) {
        btVector3 cand = v - planes[i] * v.dot(planes[i]);
        bool ok = true;
        for (int j = 0; j < planeCount; ++j)
          if (j != i && cand.dot(planes[j]) < -1e-4f) ok = false;
        if (ok) {
          v = cand;
          clipped = true;
        }
      }
      if (!clipped) {
        if (planeCount == 2) {
          btVector3 crease = planes[0].cross(planes[1]);
          v = crease.length2() > 1e-8f ? crease.normalized() * crease.normalized().dot(v) : btVector3(0, 0, 0);
        } else {
          v.setZero();
        }
      }
      if (v.dot(original) <= 0) v.setZero();  // never turn back against the move
      remaining = v;
    }
    return pos;
  }

  // Pushes the capsule out of whatever it overlaps; overlapped colliders count as touched.
  btVector3 depenetrate(MoveState& s, btVector3 pos) {
    struct Cb : btCollisionWorld::ContactResultCallback {
      const Impl& w;
      const btCollisionObject* self;
      int layer;
      float deepest = -1e-4f;
      btVector3 push{0, 0, 0};
      const btCollisionObject* other = nullptr;
      int child = -1;
      btVector3 point;
      std::vector<std::pair<const btCollisionObject*, int>> all;
      Cb(const Impl& wr, const btCollisionObject* o, int l) : w(wr), self(o), layer(l) {}
      bool needsCollision(btBroadphaseProxy* proxy) const override {
        auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (o == self) return false;
        int cat = w.categoryOf(o);
        if (cat == 0 || (cat & (kCatTrigger | kCatMovingTrigger))) return false;
        return w.layersMeet(layer, w.layerOf(o));
      }
      btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int i0,
                               const btCollisionObjectWrapper* w1, int, int i1) override {
        bool selfIsA = w0->getCollisionObject() == self;
        const btCollisionObject* o = selfIsA ? w1->getCollisionObject() : w0->getCollisionObject();
        int idx = selfIsA ? i1 : i0;
        if (o->getUserIndex() == kKindBody) {
          const ColliderRec* c = w.colliderOf(o, idx);
          if (!c || !w.layersMeet(layer, c->desc.layer)) return 0;
        }
        float d = cp.getDistance();
        if (d >= -1e-4f) return 0;
        all.emplace_back(o, idx);
        if (d < deepest) {
          deepest = d;
          btVector3 n = selfIsA ? cp.m_normalWorldOnB : -cp.m_normalWorldOnB;
          push = n * (-d);
          other = o;
          child = idx;
          point = selfIsA ? cp.getPositionWorldOnB() : cp.getPositionWorldOnA();
        }
        return 0;
      }
    };
    btCollisionObject* obj = s.capsule->object.get();
    for (int iter = 0; iter < 4; ++iter) {
      obj->setWorldTransform(btTransform(btQuaternion::getIdentity(), pos));
      Cb cb(*this, obj, s.capsule->desc.layer);
      world.contactTest(obj, cb);
      for (auto& [o, idx] : cb.all) touch(s, o, idx, cb.point, cb.push.normalized());
      if (!cb.other) break;
      pos += cb.push * 1.01f;
    }
    return pos;
  }

  struct Attempt {
    btVector3 pos;
    MoveState state;
  };

  std::uint8_t moveCharacter(CharacterRec& ch, const Vec3& delta, const HitCallback& onHit) {
    ColliderRec* capsule = collider(ch.collider);
    if (!ch.enabled || !capsule || !capsule->inWorld) return ch.flags;
    MoveState base;
    base.ch = &ch;
    base.capsule = capsule;
    base.cosLimit = std::cos(std::clamp(ch.desc.slopeLimit, 0.0f, 90.0f) * math::kDeg2Rad);
    const btVector3 start = toBt(ch.position + ch.desc.center);
    btVector3 pos = depenetrate(base, start);

    const btVector3 horizontal(delta.x, 0, delta.z);
    const float dy = delta.y;
    const float stepOffset = std::max(0.0f, ch.desc.stepOffset);
    const float skin = ch.desc.skinWidth;
    const bool wasGrounded = ch.flags & kCollidedBelow;
    const bool zeroMove = horizontal.length2() < 1e-12f && std::fabs(dy) < 1e-7f;

    Attempt plain{pos, base};
    if (!zeroMove) {
      btVector3 p = pos;
      if (dy > 0) p = slide(plain.state, p, btVector3(0, dy, 0), Pass::Up);
      p = slide(plain.state, p, horizontal, Pass::Side);
      if (dy < 0) p = slide(plain.state, p, btVector3(0, dy, 0), Pass::Down);
      // Stick to the ground when walking down slopes and steps.
      if (wasGrounded && dy <= 0 && !(plain.state.flags & kCollidedBelow) && stepOffset > 0) {
        MoveState probe = plain.state;
        btVector3 q = slide(probe, p, btVector3(0, -(stepOffset + skin), 0), Pass::Down);
        if (probe.landedWalkable) {
          p = q;
          plain.state = probe;
        }
      }
      plain.pos = p;
    } else {
      plain.state.flags = ch.flags;
    }
    Attempt* chosen = &plain;

    // Step up: when a grounded sideways move was held up, retry lifted by the step offset and
    // keep it if it gets further and lands on walkable ground.
    Attempt stepped{pos, base};
    float wanted = horizontal.length();
    const btVector3 forward = wanted > 1e-5f ? horizontal / wanted : btVector3(0, 0, 0);
    auto travelled = [&](const btVector3& p) { return (p - pos).dot(forward); };
    if (wasGrounded && stepOffset > 0 && wanted > 1e-5f && (plain.state.flags & kCollidedSides) &&
        travelled(plain.pos) < wanted * 0.99f) {
      btVector3 p = slide(stepped.state, pos, btVector3(0, stepOffset + std::max(0.0f, dy), 0), Pass::Up);
      float lifted = p.y() - pos.y();
      stepped.state.flags &= static_cast<std::uint8_t>(~kCollidedAbove);
      p = slide(stepped.state, p, horizontal, Pass::Side);
      stepped.state.flags &= static_cast<std::uint8_t>(~kCollidedBelow);
      stepped.state.landedWalkable = false;
      stepped.state.rejectSteep = true;
      stepped.state.maxStepY = pos.y() - ch.desc.height * 0.5f + stepOffset + skin;
      p = slide(stepped.state, p, btVector3(0, -(lifted + std::max(0.0f, -dy) + skin), 0), Pass::Down);
      stepped.pos = p;
      if (stepped.state.landedWalkable && !stepped.state.landedSteep && travelled(p) > travelled(plain.pos) + 1e-4f)
        chosen = &stepped;
    }

    ch.position = toKa(chosen->pos) - ch.desc.center;
    ch.flags = chosen->state.flags;
    capsule->object->setWorldTransform(btTransform(btQuaternion::getIdentity(), chosen->pos));
    world.updateSingleAabb(capsule->object.get());
    std::uint8_t flags = ch.flags;

    // Report after the move is final: the callback may change anything, this character too.
    std::vector<Touch> touches = std::move(chosen->state.touches);
    if (onHit && !touches.empty()) {
      CharacterHit hit;
      hit.character = CharacterHandle{ch.id};
      float dlen = glm::length(delta);
      hit.moveLength = dlen;
      hit.moveDirection = dlen > 1e-6f ? delta / dlen : Vec3{0};
      for (const Touch& t : touches) {
        const ColliderRec* c = collider(t.collider);
        if (!c) continue;
        hit.collider = ColliderHandle{c->id};
        hit.userData = c->desc.userData;
        hit.body = c->desc.body;
        hit.point = toKa(t.point);
        hit.normal = toKa(t.normal);
        onHit(hit);
      }
    }
    return flags;
  }

  // --- reports ---------------------------------------------------------------------------
  ContactEvent pairRecord(const ColliderRec& a, const ColliderRec& b) const {
    ContactEvent e;
    e.colliderA = ColliderHandle{a.id};
    e.colliderB = ColliderHandle{b.id};
    e.userDataA = a.desc.userData;
    e.userDataB = b.desc.userData;
    e.bodyA = a.desc.body;
    e.bodyB = b.desc.body;
    e.characterA = CharacterHandle{a.character};
    e.characterB = CharacterHandle{b.character};
    e.relativeVelocity = velocityOf(a) - velocityOf(b);
    return e;
  }

  static void addPoint(ContactEvent& e, const btVector3& point, const btVector3& normalBtoA, float separation) {
    if (e.pointCount >= static_cast<int>(e.points.size())) return;
    e.points[static_cast<std::size_t>(e.pointCount++)] = {toKa(point), toKa(normalBtoA), separation};
  }

  // Adds one touching point between two colliders to the current pair sets.
  void notePoint(std::map<PairKey, ContactEvent>& triggers, std::map<PairKey, ContactEvent>& contacts,
                 const ColliderRec* a, const ColliderRec* b, const btVector3& pointOnB, const btVector3& normalOnB,
                 float separation) const {
    if (!a || !b || a == b) return;
    if (a->desc.trigger && b->desc.trigger) return;
    btVector3 n = normalOnB;  // from B towards A
    if (a->desc.trigger || b->desc.trigger) {
      if (separation > 0) return;
      if (b->desc.trigger) {
        std::swap(a, b);
        n = -n;
      }
      PairKey k{a->id, b->id};
      auto [it, fresh] = triggers.try_emplace(k);
      if (fresh) it->second = pairRecord(*a, *b);
      addPoint(it->second, pointOnB, n, separation);
      return;
    }
    if (a->id > b->id) {
      std::swap(a, b);
      n = -n;
    }
    PairKey k{a->id, b->id};
    auto [it, fresh] = contacts.try_emplace(k);
    if (fresh) it->second = pairRecord(*a, *b);
    addPoint(it->second, pointOnB, n, separation);
  }

  void characterTriggers(std::map<PairKey, ContactEvent>& triggers) {
    struct Cb : btCollisionWorld::ContactResultCallback {
      const Impl& w;
      const btCollisionObject* self;
      int layer;
      std::vector<std::tuple<const btCollisionObject*, int, btVector3, btVector3, float>> found;
      Cb(const Impl& wr, const btCollisionObject* o, int l) : w(wr), self(o), layer(l) {}
      bool needsCollision(btBroadphaseProxy* proxy) const override {
        auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (o == self) return false;
        return (w.categoryOf(o) & (kCatTrigger | kCatMovingTrigger)) && w.layersMeet(layer, w.layerOf(o));
      }
      btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int i0,
                               const btCollisionObjectWrapper* w1, int, int i1) override {
        bool selfIsA = w0->getCollisionObject() == self;
        const btCollisionObject* o = selfIsA ? w1->getCollisionObject() : w0->getCollisionObject();
        // Normal from the character (B) towards the trigger (A).
        btVector3 n = selfIsA ? -cp.m_normalWorldOnB : cp.m_normalWorldOnB;
        btVector3 p = selfIsA ? cp.getPositionWorldOnA() : cp.getPositionWorldOnB();
        found.emplace_back(o, selfIsA ? i1 : i0, p, n, cp.getDistance());
        return 0;
      }
    };
    for (std::size_t i = 1; i < characters.size(); ++i) {
      CharacterRec* ch = characters[i].get();
      if (!ch || !ch->enabled) continue;
      ColliderRec* capsule = collider(ch->collider);
      if (!capsule || !capsule->inWorld) continue;
      Cb cb(*this, capsule->object.get(), capsule->desc.layer);
      world.contactTest(capsule->object.get(), cb);
      for (auto& [o, idx, p, n, d] : cb.found) {
        // notePoint wants the normal from B to A with B = the second collider given.
        notePoint(triggers, triggers, colliderOf(o, idx), capsule, p, n, d);
      }
    }
  }

  static void diff(std::map<PairKey, ContactEvent>& old, std::map<PairKey, ContactEvent>& now, EventType begin,
                   EventType stay, EventType end, std::vector<ContactEvent>& out) {
    auto o = old.begin();
    auto n = now.begin();
    while (o != old.end() || n != now.end()) {
      if (n == now.end() || (o != old.end() && o->first < n->first)) {
        ContactEvent e = o->second;
        e.type = end;
        e.pointCount = 0;
        out.push_back(e);
        ++o;
      } else {
        bool existed = o != old.end() && o->first == n->first;
        ContactEvent& e = n->second;
        Vec3 sum{0};
        for (int i = 0; i < e.pointCount; ++i) sum += e.points[static_cast<std::size_t>(i)].normal;
        float l = glm::length(sum);
        e.normal = l > 1e-6f ? sum / l : Vec3{0};
        e.type = existed ? stay : begin;
        out.push_back(e);
        if (existed) ++o;
        ++n;
      }
    }
    old.swap(now);
  }

  void doStep(float dt) {
    for (std::size_t i = 1; i < bodies.size(); ++i) {
      BodyRec* b = bodies[i].get();
      if (!b || !b->hasTarget) continue;
      // Bullet derives the kinematic velocity from the motion state during the step.
      b->motion.setWorldTransform(b->target);
      b->hasTarget = false;
    }
    insidePairs.clear();
    stepping() = this;
    world.stepSimulation(dt, 0);
    stepping() = nullptr;
    for (std::size_t i = 1; i < bodies.size(); ++i)
      if (BodyRec* b = bodies[i].get(); b && b->inWorld) syncBodyTriggers(*b);

    std::map<PairKey, ContactEvent> nowTriggers, nowContacts;
    for (const InsidePair& p : insidePairs) {
      const auto* compound = static_cast<const btCompoundShape*>(p.body->getCollisionShape());
      for (int i = 0; i < compound->getNumChildShapes(); ++i) {
        btVector3 mn, mx;
        compound->getChildShape(i)->getAabb(p.body->getWorldTransform() * compound->getChildTransform(i), mn, mx);
        notePoint(nowTriggers, nowContacts, colliderOf(p.trigger, 0), colliderOf(p.body, i), (mn + mx) * btScalar(0.5),
                  btVector3(0, 1, 0), -kTouchSlop);
      }
    }
    int count = dispatcher.getNumManifolds();
    for (int m = 0; m < count; ++m) {
      const btPersistentManifold* man = dispatcher.getManifoldByIndexInternal(m);
      const btCollisionObject* o0 = man->getBody0();
      const btCollisionObject* o1 = man->getBody1();
      // Pairs decided above keep manifolds from their last exact test; those points are stale.
      if (!insidePairs.empty() && decidedInside(o0, o1)) continue;
      for (int p = 0; p < man->getNumContacts(); ++p) {
        const btManifoldPoint& pt = man->getContactPoint(p);
        if (pt.getDistance() > kTouchSlop) continue;
        notePoint(nowTriggers, nowContacts, colliderOf(o0, pt.m_index0), colliderOf(o1, pt.m_index1),
                  pt.getPositionWorldOnB(), pt.m_normalWorldOnB, pt.getDistance());
      }
    }
    characterTriggers(nowTriggers);

    events.clear();
    events.swap(pendingEnds);
    diff(triggerPairs, nowTriggers, EventType::TriggerEnter, EventType::TriggerStay, EventType::TriggerExit, events);
    diff(contactPairs, nowContacts, EventType::ContactBegin, EventType::ContactStay, EventType::ContactEnd, events);
  }
};

// --- PhysicsWorld --------------------------------------------------------------------------

PhysicsWorld::PhysicsWorld() : m_impl(std::make_unique<Impl>()) {}
PhysicsWorld::~PhysicsWorld() = default;

void PhysicsWorld::setGravity(const Vec3& g) {
  m_impl->world.setGravity(toBt(g));
  for (auto& b : m_impl->bodies)
    if (b && b->desc.useGravity) b->rb->setGravity(toBt(g));
}
Vec3 PhysicsWorld::gravity() const { return toKa(m_impl->world.getGravity()); }

void PhysicsWorld::setLayerCollision(int a, int b, bool collide) {
  if (a < 0 || a > 31 || b < 0 || b > 31) return;
  auto& m = m_impl->layerMasks;
  if (collide) {
    m[static_cast<std::size_t>(a)] |= 1u << b;
    m[static_cast<std::size_t>(b)] |= 1u << a;
  } else {
    m[static_cast<std::size_t>(a)] &= ~(1u << b);
    m[static_cast<std::size_t>(b)] &= ~(1u << a);
  }
  // Pairs that already exist stay until one of their objects re-enters the world, so the
  // matrix is meant to be set up before the scene is built.
}
bool PhysicsWorld::layersCollide(int a, int b) const {
  if (a < 0 || a > 31 || b < 0 || b > 31) return false;
  return m_impl->layersMeet(a, b);
}

ColliderHandle PhysicsWorld::createCollider(const ColliderDesc& desc) {
  Impl& w = *m_impl;
  if (desc.layer < 0 || desc.layer > 31) return {};
  BodyRec* body = nullptr;
  if (desc.body) {
    body = w.body(desc.body.id);
    if (!body || desc.shape == ShapeType::Mesh) return {};
  }
  auto rec = std::make_unique<ColliderRec>();
  rec->id = static_cast<std::uint32_t>(w.colliders.size());
  rec->desc = desc;
  if (!w.buildShape(*rec)) return {};
  if (!body || desc.trigger) {
    rec->object = std::make_unique<btCollisionObject>();
    rec->object->setCollisionShape(rec->shape.get());
    rec->object->setUserIndex(kKindCollider);
    rec->object->setUserIndex2(static_cast<int>(rec->id));
    int flags = rec->object->getCollisionFlags();
    if (desc.trigger) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    if (body) flags = (flags & ~btCollisionObject::CF_STATIC_OBJECT) | btCollisionObject::CF_KINEMATIC_OBJECT;
    rec->object->setCollisionFlags(flags);
    rec->object->setFriction(0.6f);
  }
  ColliderRec& c = *rec;
  w.colliders.push_back(std::move(rec));
  if (body) w.rebuildBody(*body);
  w.syncColliderObject(c);
  return ColliderHandle{c.id};
}

void PhysicsWorld::destroyCollider(ColliderHandle h) {
  Impl& w = *m_impl;
  ColliderRec* c = w.collider(h.id);
  if (!c || c->character) return;  // a character's capsule goes with its character
  c->desc.enabled = false;
  w.syncColliderObject(*c);
  w.endPairsOf(c->id);
  BodyRec* b = w.body(c->desc.body.id);
  std::unique_ptr<ColliderRec> keep = std::move(w.colliders[h.id]);
  if (b) w.rebuildBody(*b);
}

void PhysicsWorld::setColliderEnabled(ColliderHandle h, bool enabled) {
  Impl& w = *m_impl;
  ColliderRec* c = w.collider(h.id);
  if (!c || c->desc.enabled == enabled) return;
  c->desc.enabled = enabled;
  if (!enabled) w.endPairsOf(c->id);
  if (BodyRec* b = w.body(c->desc.body.id); b && !c->desc.trigger) w.rebuildBody(*b);
  w.syncColliderObject(*c);
}
bool PhysicsWorld::colliderEnabled(ColliderHandle h) const {
  const ColliderRec* c = m_impl->collider(h.id);
  return c && c->desc.enabled;
}

void PhysicsWorld::setColliderPose(ColliderHandle h, const Vec3& position, const Quat& rotation, const Vec3& scale) {
  Impl& w = *m_impl;
  ColliderRec* c = w.collider(h.id);
  if (!c || c->desc.body || c->character) return;
  bool rescale = c->desc.scale != scale;
  c->desc.position = position;
  c->desc.rotation = rotation;
  c->desc.scale = scale;
  if (rescale) {
    bool was = c->inWorld;
    if (was) w.world.removeCollisionObject(c->object.get());
    c->inWorld = false;
    w.buildShape(*c);
    c->object->setCollisionShape(c->shape.get());
    if (was) {
      c->object->setWorldTransform(w.colliderWorld(*c));
      w.world.addCollisionObject(c->object.get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
      c->object->forceActivationState(ISLAND_SLEEPING);
      c->inWorld = true;
    }
    return;
  }
  c->object->setWorldTransform(w.colliderWorld(*c));
  if (c->inWorld) w.world.updateSingleAabb(c->object.get());
}

void PhysicsWorld::setColliderLayer(ColliderHandle h, int layer) {
  Impl& w = *m_impl;
  ColliderRec* c = w.collider(h.id);
  if (!c || layer < 0 || layer > 31 || c->desc.layer == layer) return;
  c->desc.layer = layer;
  // Re-enter the broadphase so that pairs are filtered with the new layer.
  if (BodyRec* b = w.body(c->desc.body.id); b && !c->desc.trigger) {
    w.rebuildBody(*b);
  } else if (c->inWorld) {
    bool enabled = c->desc.enabled;
    c->desc.enabled = false;
    w.syncColliderObject(*c);
    c->desc.enabled = enabled;
    w.syncColliderObject(*c);
  }
}

const ColliderDesc* PhysicsWorld::colliderDesc(ColliderHandle h) const {
  const ColliderRec* c = m_impl->collider(h.id);
  return c ? &c->desc : nullptr;
}
bool PhysicsWorld::valid(ColliderHandle h) const { return m_impl->collider(h.id) != nullptr; }

// --- bodies ---------------------------------------------------------------------------------

BodyHandle PhysicsWorld::createBody(const BodyDesc& desc) {
  Impl& w = *m_impl;
  auto rec = std::make_unique<BodyRec>();
  rec->id = static_cast<std::uint32_t>(w.bodies.size());
  rec->desc = desc;
  btTransform t = makeTransform(desc.position, desc.rotation);
  rec->motion.setWorldTransform(t);
  btRigidBody::btRigidBodyConstructionInfo info(std::max(desc.mass, 1e-4f), &rec->motion, &rec->compound);
  info.m_linearDamping = desc.linearDamping;
  info.m_angularDamping = desc.angularDamping;
  info.m_friction = desc.friction;
  info.m_restitution = desc.restitution;
  rec->rb = std::make_unique<btRigidBody>(info);
  rec->rb->setWorldTransform(t);
  rec->rb->setInterpolationWorldTransform(t);
  rec->rb->setUserIndex(kKindBody);
  rec->rb->setUserIndex2(static_cast<int>(rec->id));
  BodyRec& b = *rec;
  w.bodies.push_back(std::move(rec));
  w.applyBodyMass(b);
  return BodyHandle{b.id};
}

void PhysicsWorld::destroyBody(BodyHandle h) {
  Impl& w = *m_impl;
  BodyRec* b = w.body(h.id);
  if (!b) return;
  btTransform pose = b->rb->getWorldTransform();
  if (b->inWorld) {
    w.world.removeRigidBody(b->rb.get());
    ++w.bodyMembership;
  }
  b->inWorld = false;
  for (std::uint32_t id : b->solids) w.endPairsOf(id);
  for (std::uint32_t id : b->triggers) w.endPairsOf(id);
  std::unique_ptr<BodyRec> keep = std::move(w.bodies[h.id]);
  // Its colliders stay behind as static ones where the body was.
  for (std::size_t i = 1; i < w.colliders.size(); ++i) {
    ColliderRec* c = w.colliders[i].get();
    if (!c || c->desc.body != h) continue;
    if (c->inWorld) w.world.removeCollisionObject(c->object.get());
    c->inWorld = false;
    c->desc.body = {};
    c->desc.position = toKa(pose.getOrigin());
    c->desc.rotation = toKa(pose.getRotation());
    c->desc.scale = Vec3{1, 1, 1};
    c->childIndex = -1;
    if (!c->object) {
      c->object = std::make_unique<btCollisionObject>();
      c->object->setUserIndex(kKindCollider);
      c->object->setUserIndex2(static_cast<int>(c->id));
      c->object->setFriction(0.6f);
    }
    c->object->setCollisionShape(c->shape.get());
    int flags = btCollisionObject::CF_STATIC_OBJECT;
    if (c->desc.trigger) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    c->object->setCollisionFlags(flags);
    w.syncColliderObject(*c);
  }
}

void PhysicsWorld::setBodyActive(BodyHandle h, bool active) {
  Impl& w = *m_impl;
  BodyRec* b = w.body(h.id);
  if (!b || b->active == active) return;
  b->active = active;
  if (!active) {
    for (std::uint32_t id : b->solids) w.endPairsOf(id);
  }
  w.rebuildBody(*b);
  for (std::uint32_t id : b->triggers)
    if (ColliderRec* c = w.collider(id)) w.syncColliderObject(*c);
}
bool PhysicsWorld::valid(BodyHandle h) const { return m_impl->body(h.id) != nullptr; }
bool PhysicsWorld::bodyInWorld(BodyHandle h) const {
  const BodyRec* b = m_impl->body(h.id);
  return b && b->inWorld;
}
std::uint64_t PhysicsWorld::bodyMembership() const { return m_impl->bodyMembership; }

Vec3 PhysicsWorld::bodyPosition(BodyHandle h) const {
  const BodyRec* b = m_impl->body(h.id);
  return b ? toKa(b->rb->getWorldTransform().getOrigin()) : Vec3{0};
}
Quat PhysicsWorld::bodyRotation(BodyHandle h) const {
  const BodyRec* b = m_impl->body(h.id);
  return b ? toKa(b->rb->getWorldTransform().getRotation()) : Quat{1, 0, 0, 0};
}
void PhysicsWorld::setBodyPose(BodyHandle h, const Vec3& position, const Quat& rotation) {
  if (BodyRec* b = m_impl->body(h.id)) m_impl->setBodyTransform(*b, makeTransform(position, rotation));
}
void PhysicsWorld::moveKinematic(BodyHandle h, const Vec3& position, const Quat& rotation) {
  BodyRec* b = m_impl->body(h.id);
  if (!b) return;
  if (!b->desc.kinematic) {
    setBodyPose(h, position, rotation);
    return;
  }
  b->target = makeTransform(position, rotation);
  b->hasTarget = true;
}
void PhysicsWorld::moveKinematic(BodyHandle h, const Vec3& position) {
  if (const BodyRec* b = m_impl->body(h.id))
    moveKinematic(h, position, b->hasTarget ? toKa(b->target.getRotation()) : bodyRotation(h));
}
void PhysicsWorld::setKinematic(BodyHandle h, bool kinematic) {
  BodyRec* b = m_impl->body(h.id);
  if (!b || b->desc.kinematic == kinematic) return;
  b->desc.kinematic = kinematic;
  if (kinematic) b->motion.setWorldTransform(b->rb->getWorldTransform());
  // Re-entering the world refreshes the broadphase category of the body.
  m_impl->rebuildBody(*b);
}
bool PhysicsWorld::isKinematic(BodyHandle h) const {
  const BodyRec* b = m_impl->body(h.id);
  return b && b->desc.kinematic;
}
void PhysicsWorld::setUseGravity(BodyHandle h, bool on) {
  if (BodyRec* b = m_impl->body(h.id)) {
    b->desc.useGravity = on;
    m_impl->applyBodyMass(*b);
    b->rb->activate(true);
  }
}
void PhysicsWorld::setMass(BodyHandle h, float mass) {
  if (BodyRec* b = m_impl->body(h.id)) {
    b->desc.mass = mass;
    m_impl->applyBodyMass(*b);
  }
}
float PhysicsWorld::mass(BodyHandle h) const {
  const BodyRec* b = m_impl->body(h.id);
  return b ? b->desc.mass : 0.0f;
}
void PhysicsWorld::setFreezeRotation(BodyHandle h, bool x, bool y, bool z) {
  if (BodyRec* b = m_impl->body(h.id)) {
    b->desc.freezeRotationX = x;
    b->desc.freezeRotationY = y;
    b->desc.freezeRotationZ = z;
    m_impl->applyBodyMass(*b);
    b->rb->setAngularVelocity(b->rb->getAngularVelocity() * b->rb->getAngularFactor());
  }
}
Vec3 PhysicsWorld::velocity(BodyHandle h) const {
  const BodyRec* b = m_impl->body(h.id);
  return b ? toKa(b->rb->getLinearVelocity()) : Vec3{0};
}
void PhysicsWorld::setVelocity(BodyHandle h, const Vec3& v) {
  BodyRec* b = m_impl->body(h.id);
  if (!b || b->desc.kinematic) return;
  b->rb->setLinearVelocity(toBt(v));
  b->rb->activate(true);
}
Vec3 PhysicsWorld::angularVelocity(BodyHandle h) const {
  const BodyRec* b = m_impl->body(h.id);
  return b ? toKa(b->rb->getAngularVelocity()) : Vec3{0};
}
void PhysicsWorld::setAngularVelocity(BodyHandle h, const Vec3& w) {
  BodyRec* b = m_impl->body(h.id);
  if (!b || b->desc.kinematic) return;
  b->rb->setAngularVelocity(toBt(w) * b->rb->getAngularFactor());  // frozen axes stay frozen
  b->rb->activate(true);
}
void PhysicsWorld::addForce(BodyHandle h, const Vec3& f, ForceMode mode) {
  BodyRec* b = m_impl->body(h.id);
  if (!b || b->desc.kinematic) return;
  btRigidBody& rb = *b->rb;
  float m = std::max(b->desc.mass, 1e-4f);
  switch (mode) {
    case ForceMode::Force:
      rb.applyCentralForce(toBt(f));
      break;
    case ForceMode::Acceleration:
      rb.applyCentralForce(toBt(f * m));
      break;
    case ForceMode::Impulse:
      rb.setLinearVelocity(rb.getLinearVelocity() + toBt(f / m));
      break;
    case ForceMode::VelocityChange:
      rb.setLinearVelocity(rb.getLinearVelocity() + toBt(f));
      break;
  }
  rb.activate(true);
}
void PhysicsWorld::addExplosionImpulse(BodyHandle h, float strength, const Vec3& center, float radius,
                                       float upwardsModifier) {
  BodyRec* b = m_impl->body(h.id);
  if (!b || b->desc.kinematic || radius <= 0 || b->compound.getNumChildShapes() == 0) return;
  btRigidBody& rb = *b->rb;
  btVector3 mn, mx;
  b->compound.getAabb(rb.getWorldTransform(), mn, mx);
  btVector3 c = toBt(center);
  // Closest point of the body's bounds to the centre.
  btVector3 closest(std::clamp(c.x(), mn.x(), mx.x()), std::clamp(c.y(), mn.y(), mx.y()),
                    std::clamp(c.z(), mn.z(), mx.z()));
  float dist = (closest - c).length();
  if (dist >= radius) return;
  btVector3 from = c - btVector3(0, upwardsModifier, 0);
  btVector3 dir = closest - from;
  if (dir.length2() < 1e-10f) dir = rb.getWorldTransform().getOrigin() - from;
  if (dir.length2() < 1e-10f) dir = btVector3(0, 1, 0);
  btVector3 impulse = dir.normalized() * (strength * (1.0f - dist / radius));
  rb.applyImpulse(impulse, closest - rb.getWorldTransform().getOrigin());
  rb.activate(true);
}
bool PhysicsWorld::isSleeping(BodyHandle h) const {
  const BodyRec* b = m_impl->body(h.id);
  return b && b->rb->getActivationState() == ISLAND_SLEEPING;
}
void PhysicsWorld::wakeUp(BodyHandle h) {
  if (BodyRec* b = m_impl->body(h.id)) b->rb->activate(true);
}
const BodyDesc* PhysicsWorld::bodyDesc(BodyHandle h) const {
  const BodyRec* b = m_impl->body(h.id);
  return b ? &b->desc : nullptr;
}

// --- characters ------------------------------------------------------------------------------

CharacterHandle PhysicsWorld::createCharacter(const CharacterDesc& desc) {
  Impl& w = *m_impl;
  if (desc.layer < 0 || desc.layer > 31 || desc.radius <= 0) return {};
  auto ch = std::make_unique<CharacterRec>();
  ch->id = static_cast<std::uint32_t>(w.characters.size());
  ch->desc = desc;
  ch->desc.height = std::max(desc.height, 2 * desc.radius);
  ch->desc.skinWidth = std::max(desc.skinWidth, 0.001f);
  ch->position = desc.position;

  auto c = std::make_unique<ColliderRec>();
  c->id = static_cast<std::uint32_t>(w.colliders.size());
  c->character = ch->id;
  c->desc.shape = ShapeType::Capsule;
  c->desc.radius = desc.radius;
  c->desc.height = ch->desc.height;
  c->desc.layer = desc.layer;
  c->desc.userData = desc.userData;
  w.buildShape(*c);
  c->object = std::make_unique<btCollisionObject>();
  c->object->setCollisionShape(c->shape.get());
  c->object->setUserIndex(kKindCharacter);
  c->object->setUserIndex2(static_cast<int>(ch->id));
  c->object->setCollisionFlags(btCollisionObject::CF_KINEMATIC_OBJECT);
  ch->collider = c->id;
  ColliderRec& cap = *c;
  w.colliders.push_back(std::move(c));
  CharacterRec& rec = *ch;
  w.characters.push_back(std::move(ch));
  w.syncColliderObject(cap);
  return CharacterHandle{rec.id};
}

void PhysicsWorld::destroyCharacter(CharacterHandle h) {
  Impl& w = *m_impl;
  CharacterRec* ch = w.character(h.id);
  if (!ch) return;
  ch->enabled = false;
  if (ColliderRec* c = w.collider(ch->collider)) {
    w.syncColliderObject(*c);
    w.colliders[c->id].reset();
  }
  w.characters[h.id].reset();
}

void PhysicsWorld::setCharacterEnabled(CharacterHandle h, bool enabled) {
  Impl& w = *m_impl;
  CharacterRec* ch = w.character(h.id);
  if (!ch || ch->enabled == enabled) return;
  ch->enabled = enabled;
  if (ColliderRec* c = w.collider(ch->collider)) w.syncColliderObject(*c);
}
bool PhysicsWorld::valid(CharacterHandle h) const { return m_impl->character(h.id) != nullptr; }

std::uint8_t PhysicsWorld::move(CharacterHandle h, const Vec3& delta, const HitCallback& onHit) {
  CharacterRec* ch = m_impl->character(h.id);
  return ch ? m_impl->moveCharacter(*ch, delta, onHit) : std::uint8_t{kCollidedNone};
}

void PhysicsWorld::setCharacterPosition(CharacterHandle h, const Vec3& position) {
  Impl& w = *m_impl;
  CharacterRec* ch = w.character(h.id);
  if (!ch) return;
  ch->position = position;
  ch->flags = kCollidedNone;
  ColliderRec* c = w.collider(ch->collider);
  c->object->setWorldTransform(w.colliderWorld(*c));
  if (c->inWorld) w.world.updateSingleAabb(c->object.get());
}
Vec3 PhysicsWorld::characterPosition(CharacterHandle h) const {
  const CharacterRec* ch = m_impl->character(h.id);
  return ch ? ch->position : Vec3{0};
}
std::uint8_t PhysicsWorld::characterFlags(CharacterHandle h) const {
  const CharacterRec* ch = m_impl->character(h.id);
  return ch ? ch->flags : std::uint8_t{kCollidedNone};
}
bool PhysicsWorld::isGrounded(CharacterHandle h) const { return characterFlags(h) & kCollidedBelow; }
ColliderHandle PhysicsWorld::characterCollider(CharacterHandle h) const {
  const CharacterRec* ch = m_impl->character(h.id);
  return ch ? ColliderHandle{ch->collider} : ColliderHandle{};
}
const CharacterDesc* PhysicsWorld::characterDesc(CharacterHandle h) const {
  const CharacterRec* ch = m_impl->character(h.id);
  return ch ? &ch->desc : nullptr;
}

// --- step and queries ------------------------------------------------------------------------

void PhysicsWorld::step(float dt) { m_impl->doStep(dt); }
const std::vector<ContactEvent>& PhysicsWorld::events() const { return m_impl->events; }

std::optional<RayHit> PhysicsWorld::raycast(const Vec3& origin, const Vec3& direction, float maxDistance,
                                            std::uint32_t layerMask, bool includeTriggers) const {
  struct Cb : btCollisionWorld::RayResultCallback {
    const Impl& w;
    std::uint32_t mask;
    bool triggers;
    const ColliderRec* hit = nullptr;
    btVector3 normal;
    Cb(const Impl& wr, std::uint32_t m, bool t) : w(wr), mask(m), triggers(t) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override {
      auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
      int cat = w.categoryOf(o);
      if (cat == 0) return false;
      if (!triggers && (cat & (kCatTrigger | kCatMovingTrigger))) return false;
      return true;
    }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorldSpace) override {
      int child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
      const ColliderRec* c = w.colliderOf(r.m_collisionObject, child);
      if (!c || !((mask >> c->desc.layer) & 1u)) return m_closestHitFraction;
      // A ray that starts inside a shape does not hit it.
      if (r.m_hitFraction <= 0) return m_closestHitFraction;
      m_closestHitFraction = r.m_hitFraction;
      m_collisionObject = r.m_collisionObject;
      hit = c;
      normal = normalInWorldSpace ? r.m_hitNormalLocal
                                  : r.m_collisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
      return r.m_hitFraction;
    }
  };
  float len = glm::length(direction);
  if (len < 1e-6f || maxDistance <= 0) return std::nullopt;
  Vec3 dir = direction / len;
  btVector3 from = toBt(origin), to = toBt(origin + dir * maxDistance);
  Cb cb(*m_impl, layerMask, includeTriggers);
  m_impl->world.rayTest(from, to, cb);
  if (!cb.hit) return std::nullopt;
  RayHit out;
  out.collider = ColliderHandle{cb.hit->id};
  out.userData = cb.hit->desc.userData;
  out.body = cb.hit->desc.body;
  out.character = CharacterHandle{cb.hit->character};
  out.distance = cb.m_closestHitFraction * maxDistance;
  out.point = origin + dir * out.distance;
  out.normal = toKa(cb.normal.normalized());
  return out;
}

void PhysicsWorld::overlapSphere(const Vec3& center, float radius, std::uint32_t layerMask,
                                 std::vector<OverlapHit>& out, bool includeTriggers) const {
  struct Cb : btCollisionWorld::ContactResultCallback {
    const Impl& w;
    const btCollisionObject* self;
    std::uint32_t mask;
    bool triggers;
    std::vector<std::uint32_t> found;
    Cb(const Impl& wr, const btCollisionObject* s, std::uint32_t m, bool t) : w(wr), self(s), mask(m), triggers(t) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override {
      auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
      int cat = w.categoryOf(o);
      if (cat == 0 || o == self) return false;
      if (!triggers && (cat & (kCatTrigger | kCatMovingTrigger))) return false;
      // Lone colliders and characters have one layer: skip the exact test for layers not asked for.
      // (A body's parts may sit on different layers; those are filtered per part below.)
      if (o->getUserIndex() != kKindBody) {
        const ColliderRec* c = w.colliderOf(o, 0);
        if (c && !((mask >> c->desc.layer) & 1u)) return false;
      }
      return true;
    }
    btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper* w0, int, int i0,
                             const btCollisionObjectWrapper* w1, int, int i1) override {
      bool selfIsA = w0->getCollisionObject() == self;
      const ColliderRec* c =
          w.colliderOf(selfIsA ? w1->getCollisionObject() : w0->getCollisionObject(), selfIsA ? i1 : i0);
      if (c && ((mask >> c->desc.layer) & 1u)) found.push_back(c->id);
      return 0;
    }
  };
  out.clear();
  if (radius <= 0) return;
  btSphereShape sphere(radius);
  btCollisionObject probe;
  probe.setCollisionShape(&sphere);
  probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), toBt(center)));
  Cb cb(*m_impl, &probe, layerMask, includeTriggers);
  // What contactTest does (broadphase candidates, then the exact pair test), except that a shape
  // whose bounds lie wholly inside the sphere is reported without the exact test: it overlaps for
  // certain, and the exact test of a large sphere against a shape around its centre is the
  // costly penetration case.
  struct Candidates : btBroadphaseAabbCallback {
    std::vector<btCollisionObject*>& objects;
    explicit Candidates(std::vector<btCollisionObject*>& o) : objects(o) {}
    bool process(const btBroadphaseProxy* proxy) override {
      objects.push_back(static_cast<btCollisionObject*>(proxy->m_clientObject));
      return true;
    }
  };
  std::vector<btCollisionObject*>& candidates = m_impl->overlapScratch;
  candidates.clear();
  btVector3 aabbMin, aabbMax;
  sphere.getAabb(probe.getWorldTransform(), aabbMin, aabbMax);
  Candidates collect(candidates);
  m_impl->world.getBroadphase()->aabbTest(aabbMin, aabbMax, collect);
  const btVector3 c0 = toBt(center);
  // A little inside the surface, so that rounding in the bounds never decides a borderline shape.
  const btScalar inner = radius * btScalar(0.999);
  const btScalar inner2 = inner * inner;
  auto boundsInside = [&](const btCollisionShape* shape, const btTransform& t) {
    btVector3 mn, mx;
    shape->getAabb(t, mn, mx);
    btVector3 far((std::max)(std::fabs(mn.x() - c0.x()), std::fabs(mx.x() - c0.x())),
                  (std::max)(std::fabs(mn.y() - c0.y()), std::fabs(mx.y() - c0.y())),
                  (std::max)(std::fabs(mn.z() - c0.z()), std::fabs(mx.z() - c0.z())));
    return far.length2() < inner2;
  };
  for (btCollisionObject* o : candidates) {
    if (o == &probe || !cb.needsCollision(o->getBroadphaseHandle())) continue;
    const btCollisionShape* shape = o->getCollisionShape();
    bool inside = false;
    int parts = 1;
    if (o->getUserIndex() == kKindBody && shape->isCompound()) {
      const auto* compound = static_cast<const btCompoundShape*>(shape);
      parts = compound->getNumChildShapes();
      inside = parts > 0;
      for (int i = 0; inside && i < parts; ++i)
        inside = boundsInside(compound->getChildShape(i), o->getWorldTransform() * compound->getChildTransform(i));
    } else if (!shape->isCompound()) {
      inside = boundsInside(shape, o->getWorldTransform());
    }
    if (!inside) {
      m_impl->world.contactPairTest(&probe, o, cb);
      continue;
    }
    for (int i = 0; i < parts; ++i) {
      const ColliderRec* c = m_impl->colliderOf(o, i);
      if (c && ((layerMask >> c->desc.layer) & 1u)) cb.found.push_back(c->id);
    }
  }
  std::sort(cb.found.begin(), cb.found.end());
  cb.found.erase(std::unique(cb.found.begin(), cb.found.end()), cb.found.end());
  for (std::uint32_t id : cb.found) {
    const ColliderRec* c = m_impl->collider(id);
    out.push_back({ColliderHandle{id}, c->desc.userData, c->desc.body, CharacterHandle{c->character}});
  }
}

std::vector<OverlapHit> PhysicsWorld::overlapSphere(const Vec3& center, float radius, std::uint32_t layerMask,
                                                    bool includeTriggers) const {
  std::vector<OverlapHit> out;
  overlapSphere(center, radius, layerMask, out, includeTriggers);
  return out;
}

}  // namespace ka::physics
