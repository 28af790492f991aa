// The character's collide-and-slide: sweeps of the capsule, step-up and ground snapping, and the
// hits reported once the move is final.
#include "platform/physics/PhysicsWorldImpl.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace ka::physics {

// Whether the capsule `self` on `layer` collides with what a broadphase proxy holds: solids only,
// triggers never stop it.
bool PhysicsWorld::Impl::blocksCapsule(const btBroadphaseProxy* proxy, const btCollisionObject* self, int layer) const {
  // The capsule is itself in the world, so it has to be skipped or every query would find it
  // first.
  auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
  if (o == self) return false;
  int cat = categoryOf(o);
  if (cat == 0 || (cat & (kCatTrigger | kCatMovingTrigger))) return false;
  return layersMeet(layer, layerOf(o));
}

// The nearest blocking contact of one sweep. `fraction` is the share of the path covered, and
// `child` is the part index handed to colliderOf, -1 when Bullet gives no shape info.
struct PhysicsWorld::Impl::SweepHit {
  float fraction = 1;
  btVector3 point, normal;
  const btCollisionObject* object = nullptr;
  int child = -1;
};

// Keeps the closest accepted hit. Rejected hits return the unchanged closest fraction, so Bullet
// goes on looking for others along the same path.
struct PhysicsWorld::Impl::SweepCallback : btCollisionWorld::ConvexResultCallback {
  const Impl& w;
  const btCollisionObject* self;
  int layer;
  btVector3 dir;
  SweepHit hit;
  SweepCallback(const Impl& wr, const btCollisionObject* s, int l, const btVector3& d)
      : w(wr), self(s), layer(l), dir(d) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override { return w.blocksCapsule(proxy, self, layer); }
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normalInWorldSpace) override {
    btVector3 n = normalInWorldSpace ? r.m_hitNormalLocal
                                     : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
    // Surfaces we slide along or leave do not block.
    if (n.dot(dir) > -1e-3f) return m_closestHitFraction;
    int child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
    // A body can carry several colliders with layers of their own, so the layer test made on the
    // whole object is repeated for the part that was hit.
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

// Everything one attempt at a move learns. It is copied to try alternatives, so the flags and
// touches of an abandoned attempt vanish with its copy.
struct PhysicsWorld::Impl::MoveState {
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

struct PhysicsWorld::Impl::Attempt {
  btVector3 pos;
  MoveState state;
};

// Returns false both for a free path and for a path shorter than 1e-6, which has no usable
// direction. The rotation is identity at both ends because the capsule stays upright.
bool PhysicsWorld::Impl::sweep(const MoveState& s, const btVector3& from, const btVector3& to, SweepHit& out) const {
  btVector3 d = to - from;
  if (d.length2() < 1e-12f) return false;
  SweepCallback cb(*this, s.capsule->object.get(), s.capsule->desc.layer, d.normalized());
  btTransform a(btQuaternion::getIdentity(), from), b(btQuaternion::getIdentity(), to);
  world.convexSweepTest(static_cast<const btConvexShape*>(s.capsule->shape.get()), a, b, cb, 0);
  if (!cb.hasHit()) return false;
  out = cb.hit;
  return true;
}

// Records a collider once per attempt; the point and normal of its first contact are kept.
void PhysicsWorld::Impl::touch(MoveState& s, const btCollisionObject* o, int child, const btVector3& point,
                               const btVector3& normal) const {
  const ColliderRec* c = colliderOf(o, child);
  if (!c) return;
  for (const Touch& t : s.touches)
    if (t.collider == c->id) return;
  s.touches.push_back({c->id, point, normal});
}

// True when the surface under a contact is walkable; looks past rounded edges with a ray.
bool PhysicsWorld::Impl::walkableAt(const MoveState& s, const SweepHit& h) const {
  // The round bottom of the capsule meets a step's edge with a slanted normal even if the top is
  // flat. The ray starts 0.02 further in and 0.05 above the contact and ends 0.10 below it, to
  // read the normal of the top face. It must hit the same object, so ground behind a thin obstacle
  // does not count.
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
btVector3 PhysicsWorld::Impl::slide(MoveState& s, btVector3 pos, const btVector3& move, Pass pass) const {
  // Each round sweeps the remaining motion, stops before the hit, then bends what is left along
  // the surfaces met so far. The pass decides how a hit is treated: Up stops at once, Down looks
  // for ground, Side slides along walls and up gentle slopes.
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
    // Backing off by skin / approach along the path leaves a gap of `skin` along the normal. With
    // skin 0.08 and a head-on hit halfway along a path of 1, the advance is 0.42; at approach 0.5
    // it is 0.34. The 0.2 floor limits the retreat to five skins, and the clamp to 0 prevents
    // moving backwards.
    float advance = std::max(0.0f, h.fraction * rl - skin / approach);
    pos += dir * advance;
    touch(s, h.object, h.child, h.point, h.normal);
    remaining = dir * (rl - advance);

    bool walkable = h.normal.y() >= s.cosLimit;
    btVector3 n = h.normal;
    // No sliding along ceilings: the upward motion ends at the first hit.
    if (pass == Pass::Up) {
      s.flags |= kCollidedAbove;
      break;
    }
    if (pass == Pass::Down) {
      // Landing ends the pass, so a capsule on a walkable slope does not creep downhill under a
      // downward delta.
      if (walkable || walkableAt(s, h)) {
        s.flags |= kCollidedBelow;
        s.landedWalkable = true;
        break;
      }
      // Ends a step-up attempt that comes down on steep ground; moveCharacter then discards it.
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
      // A flattened normal has y = 0, so Above is set here only for a surface facing almost
      // straight down, whose normal has no usable horizontal part.
      s.flags |= n.y() < -0.5f ? kCollidedAbove : kCollidedSides;
    }

    bool known = false;
    // Normals within about 2.6 degrees of a stored one count as the same plane, so repeated hits
    // on one wall do not fill the three slots.
    for (int i = 0; i < planeCount; ++i)
      if (planes[i].dot(n) > 0.999f) known = true;
    if (!known) {
      // A fourth distinct plane means the capsule is wedged in, and the rest of the move is
      // dropped.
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
      // Removes the part of the motion that runs into the plane. Motion (1, 0, 0) against normal
      // (-0.6, 0.8, 0) becomes (0.64, 0.48, 0), which climbs the slope. The result is accepted
      // only if it does not run into another stored plane.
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
      // Between two planes the only free direction is their line of intersection, so the motion is
      // projected onto it. Nearly parallel planes have no such line and stop the move, as do three
      // planes that all block.
      if (planeCount == 2) {
        btVector3 crease = planes[0].cross(planes[1]);
        v = crease.length2() > 1e-8f ? crease.normalized() * crease.normalized().dot(v) : btVector3(0, 0, 0);
      } else {
        v.setZero();
      }
    }
    if (v.dot(original) <= 0) v.setZero();  // never turn back against the move
    // A zero vector ends the loop through the length check at the top of the next round.
    remaining = v;
  }
  return pos;
}

// Pushes the capsule out of whatever it overlaps; overlapped colliders count as touched.
btVector3 PhysicsWorld::Impl::depenetrate(MoveState& s, btVector3 pos) {
  struct Cb : btCollisionWorld::ContactResultCallback {
    const Impl& w;
    const btCollisionObject* self;
    int layer;
    // Starting at the tolerance means the first overlap recorded in `all` also sets `other` and
    // `push`, so the push can be normalized whenever `all` is not empty.
    float deepest = -1e-4f;
    btVector3 push{0, 0, 0};
    const btCollisionObject* other = nullptr;
    int child = -1;
    btVector3 point;
    std::vector<std::pair<const btCollisionObject*, int>> all;
    Cb(const Impl& wr, const btCollisionObject* o, int l) : w(wr), self(o), layer(l) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override {
      if (!w.blocksCapsule(proxy, self, layer)) return false;
      // Only overlaps deeper than 1e-4 count below: a box the capsule keeps clear of needs no exact test.
      auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
      return !capsuleClearOfBox(*self, *o, btScalar(1e-3));
    }
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int i0,
                             const btCollisionObjectWrapper* w1, int, int i1) override {
      // Bullet may pass the capsule as either object of the pair, so the part index, normal and
      // point are picked by side.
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
        // Bullet's normal points from B towards A. It is flipped when the capsule is B, so that
        // the push always leads away from the other object.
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
  // Each round resolves only the deepest overlap and tests again, since one push can clear several
  // overlaps or cause a new one. After four rounds the position is taken as it is.
  for (int iter = 0; iter < 4; ++iter) {
    // contactTest reads the pose from the object, so the trial position has to be written there
    // first.
    obj->setWorldTransform(btTransform(btQuaternion::getIdentity(), pos));
    Cb cb(*this, obj, s.capsule->desc.layer);
    world.contactTest(obj, cb);
    // All colliders overlapped in this round are recorded with the point and push direction of the
    // deepest one.
    for (auto& [o, idx] : cb.all) touch(s, o, idx, cb.point, cb.push.normalized());
    if (!cb.other) break;
    // The extra 1% keeps rounding from leaving a sliver of overlap: a depth of 0.1 is pushed by
    // 0.101.
    pos += cb.push * 1.01f;
  }
  return pos;
}

// A disabled character, or one whose capsule is not in the world, stays put, reports no hits and
// returns the flags of its last move.
std::uint8_t PhysicsWorld::Impl::moveCharacter(CharacterRec& ch, const Vec3& delta, const HitCallback& onHit) {
  ColliderRec* capsule = collider(ch.collider);
  if (!ch.enabled || !capsule || !capsule->inWorld) return ch.flags;
  MoveState base;
  base.ch = &ch;
  base.capsule = capsule;
  // Compared with the y of unit normals: a limit of 45 degrees gives about 0.707, and flatter
  // surfaces have a larger y.
  base.cosLimit = std::cos(std::clamp(ch.desc.slopeLimit, 0.0f, 90.0f) * math::kDeg2Rad);
  const btVector3 start = toBt(ch.position + ch.desc.center);
  // Runs before the attempts branch off, so overlapped colliders are in the touch list of
  // whichever attempt wins.
  btVector3 pos = depenetrate(base, start);

  const btVector3 horizontal(delta.x, 0, delta.z);
  const float dy = delta.y;
  const float stepOffset = std::max(0.0f, ch.desc.stepOffset);
  const float skin = ch.desc.skinWidth;
  // ch.flags still holds the previous move's result here; it is overwritten only once an attempt
  // has been chosen.
  const bool wasGrounded = ch.flags & kCollidedBelow;
  const bool zeroMove = horizontal.length2() < 1e-12f && std::fabs(dy) < 1e-7f;

  Attempt plain{pos, base};
  if (!zeroMove) {
    btVector3 p = pos;
    // Rising comes before the sideways pass and falling after it, so a jump can clear a ledge
    // before moving over it.
    if (dy > 0) p = slide(plain.state, p, btVector3(0, dy, 0), Pass::Up);
    p = slide(plain.state, p, horizontal, Pass::Side);
    if (dy < 0) p = slide(plain.state, p, btVector3(0, dy, 0), Pass::Down);
    // Stick to the ground when walking down slopes and steps.
    if (wasGrounded && dy <= 0 && !(plain.state.flags & kCollidedBelow) && stepOffset > 0) {
      // The probe works on a copy. If it finds no walkable ground within stepOffset + skin (0.38
      // for 0.3 and 0.08), its flags and touches are dropped and the character starts to fall.
      MoveState probe = plain.state;
      btVector3 q = slide(probe, p, btVector3(0, -(stepOffset + skin), 0), Pass::Down);
      if (probe.landedWalkable) {
        p = q;
        plain.state = probe;
      }
    }
    plain.pos = p;
  } else {
    // A zero move runs no sweeps, so it keeps the earlier flags; a standing character stays
    // grounded.
    plain.state.flags = ch.flags;
  }
  Attempt* chosen = &plain;

  // Step up: when a grounded sideways move was held up, retry lifted by the step offset and
  // keep it if it gets further and lands on walkable ground.
  Attempt stepped{pos, base};
  float wanted = horizontal.length();
  const btVector3 forward = wanted > 1e-5f ? horizontal / wanted : btVector3(0, 0, 0);
  // Progress counts only along the requested direction, measured from the position after
  // depenetration, so sliding off sideways does not pass for getting further.
  auto travelled = [&](const btVector3& p) { return (p - pos).dot(forward); };
  if (wasGrounded && stepOffset > 0 && wanted > 1e-5f && (plain.state.flags & kCollidedSides) &&
      travelled(plain.pos) < wanted * 0.99f) {
    btVector3 p = slide(stepped.state, pos, btVector3(0, stepOffset + std::max(0.0f, dy), 0), Pass::Up);
    // The real rise, which a low ceiling can cut short; the way down must match it, not the step
    // offset.
    float lifted = p.y() - pos.y();
    // Brushing a ceiling during the trial lift is not reported as a collision above.
    stepped.state.flags &= static_cast<std::uint8_t>(~kCollidedAbove);
    p = slide(stepped.state, p, horizontal, Pass::Side);
    // A slope met while lifted may have set Below; only the final way down may decide that the
    // character stands.
    stepped.state.flags &= static_cast<std::uint8_t>(~kCollidedBelow);
    stepped.state.landedWalkable = false;
    stepped.state.rejectSteep = true;
    // Height of the capsule's bottom plus the step and the skin: centre 1.08, height 2, step 0.3
    // and skin 0.08 give 0.46. walkableAt applies it only to contacts whose own normal is too
    // steep.
    stepped.state.maxStepY = pos.y() - ch.desc.height * 0.5f + stepOffset + skin;
    // Undoes the lift, adds the requested fall, and goes one skin further to reach the ground
    // below the gap.
    p = slide(stepped.state, p, btVector3(0, -(lifted + std::max(0.0f, -dy) + skin), 0), Pass::Down);
    stepped.pos = p;
    if (stepped.state.landedWalkable && !stepped.state.landedSteep && travelled(p) > travelled(plain.pos) + 1e-4f)
      chosen = &stepped;
  }

  ch.position = toKa(chosen->pos) - ch.desc.center;
  ch.flags = chosen->state.flags;
  // Sweeps take explicit start and end poses, so the object still stands where depenetrate left
  // it. The bounds must follow the new pose for later broadphase queries to find the capsule.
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
      // Looked up again by id for each touch, because an earlier callback may have destroyed the
      // collider.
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

// An unknown handle moves nothing and gives kCollidedNone.
std::uint8_t PhysicsWorld::move(CharacterHandle h, const Vec3& delta, const HitCallback& onHit) {
  CharacterRec* ch = m_impl->character(h.id);
  return ch ? m_impl->moveCharacter(*ch, delta, onHit) : std::uint8_t{kCollidedNone};
}

}  // namespace ka::physics
