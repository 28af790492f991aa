// Private to the physics world's sources: the records behind handles and PhysicsWorld::Impl, which
// the world's files share. Pulls in Bullet, so only those files include it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

#include "platform/physics/CapsuleBox.h"
#include "platform/physics/PhysicsWorld.h"

namespace ka::physics {

inline btVector3 toBt(const Vec3& v) { return {v.x, v.y, v.z}; }
inline Vec3 toKa(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
inline btQuaternion toBt(const Quat& q) { return {q.x, q.y, q.z, q.w}; }
inline Quat toKa(const btQuaternion& q) { return Quat(q.w(), q.x(), q.y(), q.z()); }
inline btTransform makeTransform(const Vec3& p, const Quat& q) { return btTransform(toBt(q), toBt(p)); }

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

inline bool categoriesMeet(int a, int b) {
  if ((a | b) & kCatDynamic) return true;
  // Triggers see kinematic bodies; moving triggers also see static geometry. Characters meet
  // triggers through their own overlap test, never through the broadphase.
  auto pairIs = [&](int x, int y) { return (a == x && b == y) || (a == y && b == x); };
  if (pairIs(kCatKinematic, kCatTrigger) || pairIs(kCatKinematic, kCatMovingTrigger)) return true;
  if (pairIs(kCatMovingTrigger, kCatStatic)) return true;
  return false;
}

struct ColliderRec {
  std::uint32_t id = 0;
  ColliderDesc desc;
  std::uint32_t character = 0;
  std::unique_ptr<btTriangleIndexVertexArray> meshArray;
  std::unique_ptr<btCollisionShape> shape;
  // Own object for static colliders, triggers and character capsules; body solids are parts of
  // their body's shape and have none.
  std::unique_ptr<btCollisionObject> object;
  bool inWorld = false;
  int childIndex = -1;
};

struct BodyRec {
  std::uint32_t id = 0;
  BodyDesc desc;
  // Every enabled solid in the body's frame: the body's shape, unless a lone solid is carried
  // directly (see rebuildBody). Mass, bounds for continuous collision and explosions read it.
  btCompoundShape compound{false};
  btDefaultMotionState motion;
  std::unique_ptr<btRigidBody> rb;
  std::vector<std::uint32_t> solids;    // compound children in id order
  std::vector<std::uint32_t> triggers;  // trigger colliders following the body
  bool active = true;
  bool inWorld = false;
  bool hasTarget = false;
  btTransform target;
  // Bullet's transform of the body is its frame times `shapeOffset` when `offsetFolded`: a lone solid
  // placed off the body's origin on a body that never turns by physics, carried without a compound.
  bool offsetFolded = false;
  btTransform shapeOffset = btTransform::getIdentity();

  /// The body's own frame (where its object is).
  btTransform frame() const {
    return offsetFolded ? rb->getWorldTransform() * shapeOffset.inverse() : rb->getWorldTransform();
  }
  /// Bullet's transform for the body's frame `t`.
  btTransform bulletTransform(const btTransform& t) const { return offsetFolded ? t * shapeOffset : t; }
};

/// Calls fn(shape, world transform, part index) for each solid part of a collision object: the
/// children of a compound, or the object's one shape as part 0.
template <class Fn>
void forEachPart(const btCollisionObject& o, Fn&& fn) {
  const btCollisionShape* shape = o.getCollisionShape();
  if (!shape->isCompound()) {
    fn(shape, o.getWorldTransform(), 0);
    return;
  }
  const auto* compound = static_cast<const btCompoundShape*>(shape);
  for (int i = 0; i < compound->getNumChildShapes(); ++i)
    fn(compound->getChildShape(i), o.getWorldTransform() * compound->getChildTransform(i), i);
}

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
  // Before the dispatcher that points at them, so that they outlive it.
  std::unique_ptr<CapsuleBoxCreateFunc> capsuleBox, boxCapsule;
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

  // Touching pairs in key order: the last step's, and this step's as gatherPairs builds them from
  // the points noted (kept between steps to reuse their storage).
  using PairList = std::vector<std::pair<PairKey, ContactEvent>>;
  PairList triggerPairs, contactPairs;
  PairList nowTriggers, nowContacts;
  struct PointNote {
    PairKey key;
    bool trigger = false;
    std::uint32_t order = 0;  ///< arrival: a pair keeps its first points in the order they came
    const ColliderRec* a = nullptr;
    const ColliderRec* b = nullptr;
    btVector3 point, normal;
    float separation = 0;
  };
  std::vector<PointNote> notes;
  // gatherPairs' sort: triggers first, then pair key, then arrival (the note's index).
  struct NoteRank {
    std::uint8_t group;
    std::uint64_t pair;
    std::uint32_t index;
    auto operator<=>(const NoteRank&) const = default;
  };
  std::vector<NoteRank> noteRanks;
  std::vector<ContactEvent> pendingEnds;
  std::vector<ContactEvent> events;
  std::vector<btCollisionObject*> overlapScratch;  // overlapSphere candidates
  // Body-in-trigger pairs of this step decided without the exact test (see nearCallback).
  struct InsidePair {
    const btCollisionObject* trigger;
    const btCollisionObject* body;
  };
  std::vector<InsidePair> insidePairs;
  // The same pairs as (lower, higher) object addresses, sorted, for the manifold walk's look-ups.
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> insideKeys;
  static std::pair<std::uintptr_t, std::uintptr_t> objectPairKey(const btCollisionObject* a,
                                                                 const btCollisionObject* b) {
    const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    return x < y ? std::pair{x, y} : std::pair{y, x};
  }

  Impl();
  ~Impl();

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

  std::uint64_t groupOf(const btCollisionObject* o) const {
    const ColliderRec* c = colliderOf(o, 0);
    return c ? c->desc.group : 0;
  }

  bool objectsMeet(const btCollisionObject* a, const btCollisionObject* b) const {
    if (!categoriesMeet(categoryOf(a), categoryOf(b)) || !layersMeet(layerOf(a), layerOf(b))) return false;
    const std::uint64_t g = groupOf(a);
    return g == 0 || g != groupOf(b);
  }
  /// Takes a collider out of the broadphase and puts it back, so that its pairs are filtered anew.
  void refilter(ColliderRec& c);

  BodyHandle bodyOfCollider(const ColliderRec& c) const { return c.desc.body; }

  Vec3 velocityOf(const ColliderRec& c) const {
    if (const BodyRec* b = body(c.desc.body.id); b && b->rb) return toKa(b->rb->getLinearVelocity());
    return Vec3{0};
  }

  // --- shapes, poses and bodies (PhysicsWorld.cpp) -------------------------------------
  bool buildShape(ColliderRec& c);
  btTransform localTransform(const ColliderRec& c) const { return makeTransform(c.desc.center, c.desc.localRotation); }
  btTransform colliderWorld(const ColliderRec& c) const;
  bool shouldBeInWorld(const ColliderRec& c) const;
  void syncColliderObject(ColliderRec& c);
  void applyBodyMass(BodyRec& b);
  void rebuildBody(BodyRec& b);
  void chooseBodyShape(BodyRec& b);
  bool bodyShapeStale(BodyRec& b);
  void syncBodyTriggers(BodyRec& b);
  void setBodyTransform(BodyRec& b, const btTransform& t);

  // --- character moves (CharacterMoves.cpp) --------------------------------------------
  struct SweepHit;
  struct SweepCallback;
  struct MoveState;
  struct Attempt;
  enum class Pass { Up, Side, Down };
  bool blocksCapsule(const btBroadphaseProxy* proxy, const btCollisionObject* self, int layer) const;
  bool sweep(const MoveState& s, const btVector3& from, const btVector3& to, SweepHit& out) const;
  void touch(MoveState& s, const btCollisionObject* o, int child, const btVector3& point,
             const btVector3& normal) const;
  bool walkableAt(const MoveState& s, const SweepHit& h) const;
  btVector3 slide(MoveState& s, btVector3 pos, const btVector3& move, Pass pass) const;
  btVector3 depenetrate(MoveState& s, btVector3 pos);
  std::uint8_t moveCharacter(CharacterRec& ch, const Vec3& delta, const HitCallback& onHit);

  // --- the step and its reports (PhysicsReports.cpp) -----------------------------------
  static Impl*& stepping();
  bool bodyInsideTriggerBox(const btCollisionObject* trigger, const btCollisionObject* bodyObject) const;
  static void nearCallback(btBroadphasePair& pair, btCollisionDispatcher& d, const btDispatcherInfo& info);
  bool decidedInside(const btCollisionObject* a, const btCollisionObject* b) const;
  void endPairsOf(std::uint32_t id);
  ContactEvent pairRecord(const ColliderRec& a, const ColliderRec& b) const;
  static void addPoint(ContactEvent& e, const btVector3& point, const btVector3& normalBtoA, float separation);
  void notePoint(const ColliderRec* a, const ColliderRec* b, const btVector3& pointOnB, const btVector3& normalOnB,
                 float separation);
  void characterTriggers();
  void gatherPairs();
  static void diff(PairList& old, PairList& now, EventType begin, EventType stay, EventType end,
                   std::vector<ContactEvent>& out);
  void doStep(float dt);
};

}  // namespace ka::physics
