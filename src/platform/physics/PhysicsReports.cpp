// The fixed step and the pair diffing that turns Bullet's manifolds into contact and trigger
// reports.
#include "platform/physics/PhysicsWorldImpl.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

namespace ka::physics {

namespace {

// Contact points farther apart than this are not touching.
constexpr float kTouchSlop = 0.01f;
// How far inside a trigger box's core a capsule's core must run to count as inside without the exact
// test.
constexpr float kCoreSlack = 0.05f;

}  // namespace

// The Impl whose dispatcher runs the near callback (set for the step; game thread only).
PhysicsWorld::Impl*& PhysicsWorld::Impl::stepping() {
  static thread_local Impl* current = nullptr;
  return current;
}

namespace {

// Whether the segment a..b (in the box's frame) meets the box of half extents `half` centred there.
bool segmentMeetsBox(const btVector3& a, const btVector3& b, const btVector3& half) {
  btScalar t0 = 0, t1 = 1;
  const btVector3 d = b - a;
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(d[k]) < btScalar(1e-9)) {
      if (std::fabs(a[k]) > half[k]) return false;
      continue;
    }
    btScalar lo = (-half[k] - a[k]) / d[k], hi = (half[k] - a[k]) / d[k];
    if (lo > hi) std::swap(lo, hi);
    t0 = std::max(t0, lo);
    t1 = std::min(t1, hi);
    if (t0 > t1) return false;
  }
  return true;
}

// Whether a capsule's core segment runs through a box's core (less `slack` on every side): then the
// exact test is the costly penetration case, and its answer is always a point below zero distance.
bool capsuleCoreInBox(const btCapsuleShape& capsule, const btTransform& capsuleWorld, const btBoxShape& box,
                      const btTransform& boxWorld, btScalar slack) {
  const btVector3 core = box.getHalfExtentsWithoutMargin() - btVector3(slack, slack, slack);
  if (core.x() <= 0 || core.y() <= 0 || core.z() <= 0) return false;
  const auto [a, b] = capsuleCoreIn(capsule, capsuleWorld, boxWorld);
  return segmentMeetsBox(a, b, core);
}

}  // namespace

// True when every part of a body certainly overlaps a trigger box, so that the exact test can be
// left out: only the pair's existence feeds trigger reports. A part counts when its bounds lie
// wholly inside the box (with a safety margin), or when it is a capsule whose core runs through the
// box's core (a bot walking through a floor's trigger volume).
bool PhysicsWorld::Impl::bodyInsideTriggerBox(const btCollisionObject* trigger,
                                              const btCollisionObject* bodyObject) const {
  if (trigger->getUserIndex() != kKindCollider || bodyObject->getUserIndex() != kKindBody) return false;
  const ColliderRec* t = collider(static_cast<std::uint32_t>(trigger->getUserIndex2()));
  if (!t || !t->desc.trigger || trigger->getCollisionShape()->getShapeType() != BOX_SHAPE_PROXYTYPE) return false;
  const btCollisionShape* shape = bodyObject->getCollisionShape();
  if (shape->isCompound() && static_cast<const btCompoundShape*>(shape)->getNumChildShapes() <= 0) return false;
  const auto* box = static_cast<const btBoxShape*>(trigger->getCollisionShape());
  const btScalar slack = kCoreSlack;
  const btVector3 limit = box->getHalfExtentsWithMargin() - btVector3(slack, slack, slack);
  if (limit.x() <= 0 || limit.y() <= 0 || limit.z() <= 0) return false;
  const btTransform toTrigger = trigger->getWorldTransform().inverse();
  bool all = true;
  forEachPart(*bodyObject, [&](const btCollisionShape* part, const btTransform& partWorld, int) {
    if (!all) return;
    btVector3 mn, mx;
    part->getAabb(partWorld, mn, mx);
    bool inside = true;
    for (int k = 0; k < 8 && inside; ++k) {
      const btVector3 corner(k & 1 ? mx.x() : mn.x(), k & 2 ? mx.y() : mn.y(), k & 4 ? mx.z() : mn.z());
      const btVector3 local = toTrigger * corner;
      inside = std::fabs(local.x()) < limit.x() && std::fabs(local.y()) < limit.y() && std::fabs(local.z()) < limit.z();
    }
    if (inside) return;
    all = part->getShapeType() == CAPSULE_SHAPE_PROXYTYPE &&
          capsuleCoreInBox(*static_cast<const btCapsuleShape*>(part), partWorld, *box, trigger->getWorldTransform(),
                           slack);
  });
  return all;
}

void PhysicsWorld::Impl::nearCallback(btBroadphasePair& pair, btCollisionDispatcher& d, const btDispatcherInfo& info) {
  Impl* w = stepping();
  auto* o0 = static_cast<btCollisionObject*>(pair.m_pProxy0->m_clientObject);
  auto* o1 = static_cast<btCollisionObject*>(pair.m_pProxy1->m_clientObject);
  // Only a pair with a trigger in it (no contact response) can be decided here.
  if (w && (!o0->hasContactResponse() || !o1->hasContactResponse()) && d.needsCollision(o0, o1)) {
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

bool PhysicsWorld::Impl::decidedInside(const btCollisionObject* a, const btCollisionObject* b) const {
  return std::binary_search(insideKeys.begin(), insideKeys.end(), objectPairKey(a, b));
}

// Pairs leave with their collider: their exits and ends are reported at the next step.
void PhysicsWorld::Impl::endPairsOf(std::uint32_t id) {
  auto drop = [&](PairList& pairs, EventType type) {
    std::erase_if(pairs, [&](const auto& entry) {
      if (entry.first.a != id && entry.first.b != id) return false;
      ContactEvent e = entry.second;
      e.type = type;
      e.pointCount = 0;
      pendingEnds.push_back(e);
      return true;
    });
  };
  drop(triggerPairs, EventType::TriggerExit);
  drop(contactPairs, EventType::ContactEnd);
}

ContactEvent PhysicsWorld::Impl::pairRecord(const ColliderRec& a, const ColliderRec& b) const {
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

void PhysicsWorld::Impl::addPoint(ContactEvent& e, const btVector3& point, const btVector3& normalBtoA,
                                  float separation) {
  if (e.pointCount >= static_cast<int>(e.points.size())) return;
  e.points[static_cast<std::size_t>(e.pointCount++)] = {toKa(point), toKa(normalBtoA), separation};
}

// Notes one touching point between two colliders for this step's pair sets.
void PhysicsWorld::Impl::notePoint(const ColliderRec* a, const ColliderRec* b, const btVector3& pointOnB,
                                   const btVector3& normalOnB, float separation) {
  if (!a || !b || a == b) return;
  if (a->desc.trigger && b->desc.trigger) return;
  btVector3 n = normalOnB;  // from B towards A
  const bool trigger = a->desc.trigger || b->desc.trigger;
  if (trigger) {
    if (separation > 0) return;
    if (b->desc.trigger) {
      std::swap(a, b);
      n = -n;
    }
  } else if (a->id > b->id) {
    std::swap(a, b);
    n = -n;
  }
  notes.push_back(
      {PairKey{a->id, b->id}, trigger, static_cast<std::uint32_t>(notes.size()), a, b, pointOnB, n, separation});
}

// This step's pair sets from the points noted: one record a pair, its first points in arrival order.
void PhysicsWorld::Impl::gatherPairs() {
  // Sorted by small ranks, not the notes themselves: a note is some ninety bytes.
  // A note's order is its index: notes only ever grow within a step.
  noteRanks.clear();
  for (const PointNote& n : notes)
    noteRanks.push_back(
        {static_cast<std::uint8_t>(n.trigger ? 0 : 1), (static_cast<std::uint64_t>(n.key.a) << 32) | n.key.b, n.order});
  std::sort(noteRanks.begin(), noteRanks.end());
  nowTriggers.clear();
  nowContacts.clear();
  for (std::size_t i = 0; i < noteRanks.size();) {
    const PointNote& first = notes[noteRanks[i].index];
    PairList& list = first.trigger ? nowTriggers : nowContacts;
    list.emplace_back(first.key, pairRecord(*first.a, *first.b));
    ContactEvent& e = list.back().second;
    for (; i < noteRanks.size(); ++i) {
      const PointNote& n = notes[noteRanks[i].index];
      if (n.trigger != first.trigger || n.key != first.key) break;
      addPoint(e, n.point, n.normal, n.separation);
    }
  }
  notes.clear();
}

void PhysicsWorld::Impl::characterTriggers() {
  struct Cb : btCollisionWorld::ContactResultCallback {
    const Impl& w;
    const btCollisionObject* self;
    int layer;
    mutable std::vector<std::tuple<const btCollisionObject*, int, btVector3, btVector3, float>> found;
    Cb(const Impl& wr, const btCollisionObject* o, int l) : w(wr), self(o), layer(l) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override {
      auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
      if (o == self) return false;
      if (!(w.categoryOf(o) & (kCatTrigger | kCatMovingTrigger)) || !w.layersMeet(layer, w.layerOf(o))) return false;
      // Inside for certain: noted here, in the order the exact tests would have come, without one.
      if (o->getCollisionShape()->getShapeType() == BOX_SHAPE_PROXYTYPE &&
          self->getCollisionShape()->getShapeType() == CAPSULE_SHAPE_PROXYTYPE &&
          capsuleCoreInBox(*static_cast<const btCapsuleShape*>(self->getCollisionShape()), self->getWorldTransform(),
                           *static_cast<const btBoxShape*>(o->getCollisionShape()), o->getWorldTransform(),
                           kCoreSlack)) {
        found.emplace_back(o, -1, self->getWorldTransform().getOrigin(), btVector3(0, 1, 0), -kTouchSlop);
        return false;
      }
      // Clear of it for certain: a trigger point above zero distance is dropped anyway (notePoint).
      return !capsuleClearOfBox(*self, *o, btScalar(1e-3));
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
      notePoint(colliderOf(o, idx), capsule, p, n, d);
    }
  }
}

void PhysicsWorld::Impl::diff(PairList& old, PairList& now, EventType begin, EventType stay, EventType end,
                              std::vector<ContactEvent>& out) {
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

void PhysicsWorld::Impl::doStep(float dt) {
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

  insideKeys.clear();
  for (const InsidePair& p : insidePairs) insideKeys.push_back(objectPairKey(p.trigger, p.body));
  std::sort(insideKeys.begin(), insideKeys.end());
  for (const InsidePair& p : insidePairs) {
    forEachPart(*p.body, [&](const btCollisionShape* part, const btTransform& partWorld, int i) {
      btVector3 mn, mx;
      part->getAabb(partWorld, mn, mx);
      notePoint(colliderOf(p.trigger, 0), colliderOf(p.body, i), (mn + mx) * btScalar(0.5), btVector3(0, 1, 0),
                -kTouchSlop);
    });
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
      notePoint(colliderOf(o0, pt.m_index0), colliderOf(o1, pt.m_index1), pt.getPositionWorldOnB(), pt.m_normalWorldOnB,
                pt.getDistance());
    }
  }
  characterTriggers();
  gatherPairs();

  events.clear();
  events.swap(pendingEnds);
  diff(triggerPairs, nowTriggers, EventType::TriggerEnter, EventType::TriggerStay, EventType::TriggerExit, events);
  diff(contactPairs, nowContacts, EventType::ContactBegin, EventType::ContactStay, EventType::ContactEnd, events);
}

void PhysicsWorld::step(float dt) { m_impl->doStep(dt); }
const std::vector<ContactEvent>& PhysicsWorld::events() const { return m_impl->events; }

}  // namespace ka::physics
