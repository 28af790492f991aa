// Queries on the physics world: ray casts and sphere overlaps.
#include "platform/physics/PhysicsWorldImpl.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace ka::physics {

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
    // A body's parts are the children of its compound, or its one shape.
    int parts = 0;
    bool inside = true;
    forEachPart(*o, [&](const btCollisionShape* part, const btTransform& partWorld, int) {
      ++parts;
      inside = inside && boundsInside(part, partWorld);
    });
    if (parts == 0 || !inside) {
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
