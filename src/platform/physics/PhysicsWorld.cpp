// The physics world on Bullet: the records behind handles, shapes, bodies and characters. Character
// moves, queries and the step with its reports live in their own files.
#include "platform/physics/PhysicsWorldImpl.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ka::physics {

namespace {

constexpr btScalar kBroadphaseMargin = 0.15f;

}  // namespace

// --- Impl: shapes, poses and bodies -------------------------------------------------------

PhysicsWorld::Impl::Impl() {
  layerMasks.fill(kAllLayers);
  filter.world = this;
  // Bullet asks this callback, instead of its own group and mask test, whether two proxies may
  // form a pair. That is why the filters passed to addCollisionObject and addRigidBody can be left
  // wide open.
  world.getPairCache()->setOverlapFilterCallback(&filter);
  dispatcher.setNearCallback(&Impl::nearCallback);
  registerCapsuleBox(dispatcher, config, capsuleBox, boxCapsule);
  world.setGravity(btVector3(0, -9.81f, 0));
  // Bullet then sorts the overlapping pairs before dispatching them, so the outcome does not
  // depend on the order in which they were found.
  world.getDispatchInfo().m_deterministicOverlappingPairs = true;
  // Static objects are re-bounded when they are moved, not on every step.
  world.setForceUpdateAllAabbs(false);
  // A moved body's broadphase leaf is refitted, and its pairs searched, only once it leaves its leaf
  // grown by this margin. Bullet's 0.05 made a bot steered 0.1 a frame refit and search on every
  // frame; at 0.15 it does so every other frame, for a few more pairs that the exact tests drop at
  // once. (Bullet keeps the margin in one process-wide value; every world here wants the same.)
  gDbvtMargin = kBroadphaseMargin;
}

PhysicsWorld::Impl::~Impl() {
  for (auto& c : colliders)
    if (c && c->inWorld) world.removeCollisionObject(c->object.get());
  for (auto& b : bodies)
    if (b && b->inWorld) world.removeRigidBody(b->rb.get());
}

bool PhysicsWorld::Impl::buildShape(ColliderRec& c) {
  const ColliderDesc& d = c.desc;
  // On a body or a character the shape ignores desc.scale, just as colliderWorld applies the
  // scaled centre offset to free-standing colliders alone. Sizes for carried colliders must
  // therefore arrive already scaled.
  Vec3 s = d.body || c.character ? Vec3{1, 1, 1} : d.scale;
  // A sphere cannot be stretched unevenly, so it takes the largest absolute factor: radius 0.5 at
  // scale (1, -3, 2) becomes 1.5.
  float sMax = std::max({std::fabs(s.x), std::fabs(s.y), std::fabs(s.z)});
  // Capsules and cylinders take the larger of the two factors across their axis for the radius,
  // and the factor along it for the height. With axis y and scale (2, 3, 1), radius 0.5 grows to 1
  // and height 2 to 6.
  float radialScale = d.axis == 0   ? std::max(std::fabs(s.y), std::fabs(s.z))
                      : d.axis == 2 ? std::max(std::fabs(s.x), std::fabs(s.y))
                                    : std::max(std::fabs(s.x), std::fabs(s.z));
  float axialScale = std::fabs(d.axis == 0 ? s.x : d.axis == 2 ? s.z : s.y);
  switch (d.shape) {
    case ShapeType::Box: {
      // A mirrored scale still gives positive half extents: size (2, 1, 1) at scale (-3, 1, 1)
      // gives (3, 0.5, 0.5).
      Vec3 half = glm::abs(d.size * s) * 0.5f;
      c.shape = std::make_unique<btBoxShape>(toBt(half));
      break;
    }
    case ShapeType::Sphere:
      c.shape = std::make_unique<btSphereShape>(d.radius * sMax);
      break;
    case ShapeType::Capsule: {
      float r = d.radius * radialScale;
      // Bullet's capsule height is the distance between the cap centres, so both radii come off:
      // height 2 and radius 0.5 leave 1. A capsule shorter than its diameter becomes a sphere
      // instead of getting a negative length.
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
      // The arrays are handed to Bullet as raw bytes, which works only if Vec3 is three tightly
      // packed floats and Bullet is built in single precision.
      static_assert(sizeof(Vec3) == 3 * sizeof(float) && sizeof(btScalar) == sizeof(float));
      btIndexedMesh part;
      part.m_numTriangles = static_cast<int>(d.mesh->indices.size() / 3);
      part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(d.mesh->indices.data());
      part.m_triangleIndexStride = 3 * sizeof(std::uint32_t);
      part.m_numVertices = static_cast<int>(d.mesh->vertices.size());
      // Bullet reads the vertices and indices in place, so these arrays must neither move nor
      // change size while the shape is in use.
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

// World transform of a collider's own object.
btTransform PhysicsWorld::Impl::colliderWorld(const ColliderRec& c) const {
  if (const BodyRec* b = body(c.desc.body.id)) return b->frame() * localTransform(c);
  if (const CharacterRec* ch = character(c.character))
    return btTransform(btQuaternion::getIdentity(), toBt(ch->position + ch->desc.center));
  btTransform pose = makeTransform(c.desc.position, c.desc.rotation);
  // The centre offset is scaled with the shape, as a child of a scaled object would be.
  return pose * btTransform(toBt(c.desc.localRotation), toBt(c.desc.center * c.desc.scale));
}

// The collider's own switch comes first, then that of its carrier: an enabled trigger on an
// inactive body stays out, and so does the capsule of a disabled character.
bool PhysicsWorld::Impl::shouldBeInWorld(const ColliderRec& c) const {
  if (!c.desc.enabled) return false;
  if (const BodyRec* b = body(c.desc.body.id)) return b->active;
  if (const CharacterRec* ch = character(c.character)) return ch->enabled;
  return true;
}

// Puts a collider with its own object in or out of the world as its state asks.
void PhysicsWorld::Impl::syncColliderObject(ColliderRec& c) {
  // A solid on a body has no object of its own; rebuildBody handles it through the compound.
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
    // Objects carried by a body or a character must count as active to be re-bounded in a step,
    // because forced updates are turned off. Free-standing ones are put to sleep, so the step
    // skips them.
    if (c.character || c.desc.body) c.object->forceActivationState(DISABLE_DEACTIVATION);
    else c.object->forceActivationState(ISLAND_SLEEPING);
    c.inWorld = true;
  }
}

void PhysicsWorld::Impl::applyBodyMass(BodyRec& b) {
  btRigidBody& rb = *b.rb;
  int flags = rb.getCollisionFlags() & ~btCollisionObject::CF_KINEMATIC_OBJECT;
  // Zero mass keeps contacts and forces from moving a kinematic body. Velocities left from a
  // dynamic phase are cleared, and deactivation is switched off so that the body does not fall
  // asleep between moves.
  if (b.desc.kinematic) {
    rb.setCollisionFlags(flags | btCollisionObject::CF_KINEMATIC_OBJECT);
    rb.setMassProps(0, btVector3(0, 0, 0));
    rb.setLinearVelocity(btVector3(0, 0, 0));
    rb.setAngularVelocity(btVector3(0, 0, 0));
    rb.forceActivationState(DISABLE_DEACTIVATION);
  } else {
    rb.setCollisionFlags(flags);
    // The floor keeps the mass above zero, which Bullet would read as static: a mass of 0 becomes
    // 0.0001.
    float m = std::max(b.desc.mass, 1e-4f);
    btVector3 inertia(0, 0, 0);
    // A lone shape at the origin computes its own inertia, while the compound estimates one from
    // its bounding box. Without children the inertia stays zero, and Bullet then lets no torque
    // turn the body.
    if (b.compound.getNumChildShapes() == 1 && b.compound.getChildTransform(0) == btTransform::getIdentity())
      b.compound.getChildShape(0)->calculateLocalInertia(m, inertia);
    else if (b.compound.getNumChildShapes() > 0) b.compound.calculateLocalInertia(m, inertia);
    rb.setMassProps(m, inertia);
    rb.updateInertiaTensor();
    // On the way back from kinematic, setActivationState would not leave DISABLE_DEACTIVATION,
    // hence the forced change. After it the body can fall asleep again.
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
    // With bounds of 1 x 1 x 0.2 the smallest half extent is 0.1: sweeping starts when a step
    // moves the body more than 0.05, using a sphere of radius 0.08. A threshold of 0 turns
    // sweeping off.
    float minHalf = std::min({half.x(), half.y(), half.z()});
    rb.setCcdMotionThreshold(minHalf * 0.5f);
    rb.setCcdSweptSphereRadius(minHalf * 0.8f);
  } else {
    rb.setCcdMotionThreshold(0);
  }
}

// Rebuilds the compound from the enabled solid colliders and puts the body in or out.
void PhysicsWorld::Impl::rebuildBody(BodyRec& b) {
  // The body leaves the world before its shape changes, so that pairs and cached contacts built on
  // the old children go with it. Exits and entries here raise bodyMembership, which lets
  // PhysicsSystem notice them without asking body by body.
  if (b.inWorld) {
    world.removeRigidBody(b.rb.get());
    b.inWorld = false;
    ++bodyMembership;
  }
  while (b.compound.getNumChildShapes() > 0) b.compound.removeChildShapeByIndex(b.compound.getNumChildShapes() - 1);
  b.solids.clear();
  b.triggers.clear();
  // Walking the slots in order keeps the order of the children repeatable. childIndex remembers a
  // solid's place in the compound and stays -1 while it is disabled. Triggers are listed but not
  // added, since they have objects of their own.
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
  chooseBodyShape(b);
  applyBodyMass(b);
  // A body without an enabled solid stays out of the world and is not simulated, even when active.
  // Its triggers can still be in, since shouldBeInWorld looks at b->active and not at b->inWorld.
  if (b.active && !b.solids.empty()) {
    world.addRigidBody(b.rb.get(), btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
    applyBodyMass(b);  // addRigidBody resets gravity
    b.rb->activate(true);
    b.inWorld = true;
    ++bodyMembership;
  }
}

namespace {

struct ShapeChoice {
  btCollisionShape* shape = nullptr;
  bool folded = false;
  btTransform offset = btTransform::getIdentity();
};

// A body whose solids are one shape carries that shape itself: Bullet's compound layer costs a pass
// over the children, their bounds and a second contact refresh in every pair test. Bullet puts the
// centre of mass at the shape's origin, so the shape must sit at the body's origin, or the body must
// be dynamic with its rotation frozen on every axis (a bot's capsule above its feet): then nothing
// turns it and where the centre lies changes nothing.
ShapeChoice shapeChoiceFor(BodyRec& b) {
  ShapeChoice c;
  c.shape = &b.compound;
  if (b.compound.getNumChildShapes() != 1) return c;
  const btTransform& local = b.compound.getChildTransform(0);
  if (local == btTransform::getIdentity()) {
    c.shape = b.compound.getChildShape(0);
  } else if (!b.desc.kinematic && b.desc.freezeRotationX && b.desc.freezeRotationY && b.desc.freezeRotationZ) {
    c.shape = b.compound.getChildShape(0);
    c.folded = true;
    c.offset = local;
  }
  return c;
}

}  // namespace

// Gives the body its shape from its compound; the body is out of the world.
void PhysicsWorld::Impl::chooseBodyShape(BodyRec& b) {
  const ShapeChoice c = shapeChoiceFor(b);
  if (c.folded != b.offsetFolded || !(c.offset == b.shapeOffset)) {
    // frame() is read under the old offset and turned back into a Bullet transform under the new
    // one, so the body's own frame stays put while Bullet's centre moves.
    const btTransform frame = b.frame();
    b.offsetFolded = c.folded;
    b.shapeOffset = c.offset;
    const btTransform t = b.bulletTransform(frame);
    b.rb->setWorldTransform(t);
    b.rb->setInterpolationWorldTransform(t);
    b.motion.setWorldTransform(t);
  }
  if (b.rb->getCollisionShape() != c.shape) b.rb->setCollisionShape(c.shape);
}

// Makes the same comparison as chooseBodyShape without changing anything, so setFreezeRotation
// rebuilds just when the choice differs. For example, a dynamic body with one offset capsule
// switches from the compound to the capsule when its last free axis is frozen.
bool PhysicsWorld::Impl::bodyShapeStale(BodyRec& b) {
  const ShapeChoice c = shapeChoiceFor(b);
  return b.rb->getCollisionShape() != c.shape || c.folded != b.offsetFolded || !(c.offset == b.shapeOffset);
}

// Triggers on a body are separate objects that Bullet does not carry along. Moving them and
// refreshing their bounds by hand lets queries find them before the next step.
void PhysicsWorld::Impl::syncBodyTriggers(BodyRec& b) {
  for (std::uint32_t id : b.triggers) {
    ColliderRec* c = collider(id);
    if (!c || !c->inWorld) continue;
    c->object->setWorldTransform(colliderWorld(*c));
    world.updateSingleAabb(c->object.get());
  }
}

void PhysicsWorld::Impl::setBodyTransform(BodyRec& b, const btTransform& frame) {
  const btTransform t = b.bulletTransform(frame);
  // The three copies of the pose change together: Bullet writes the motion state from the
  // interpolation transform and reads a kinematic body's pose from the motion state, so a stale
  // copy could bring the old pose back.
  b.rb->setWorldTransform(t);
  b.rb->setInterpolationWorldTransform(t);
  b.motion.setWorldTransform(t);
  // A teleport cancels a waiting kinematic target, which would otherwise take the body away from
  // its new place.
  b.hasTarget = false;
  if (b.inWorld) {
    world.updateSingleAabb(b.rb.get());
    b.rb->activate(true);
  }
  syncBodyTriggers(b);
}

// --- PhysicsWorld --------------------------------------------------------------------------

PhysicsWorld::PhysicsWorld() : m_impl(std::make_unique<Impl>()) {}
PhysicsWorld::~PhysicsWorld() = default;

void PhysicsWorld::setGravity(const Vec3& g) {
  m_impl->world.setGravity(toBt(g));
  // Bullet passes a new gravity on just to the active bodies in its world; this loop also reaches
  // sleeping bodies and those that are out.
  for (auto& b : m_impl->bodies)
    if (b && b->desc.useGravity) b->rb->setGravity(toBt(g));
}
Vec3 PhysicsWorld::gravity() const { return toKa(m_impl->world.getGravity()); }

void PhysicsWorld::setLayerCollision(int a, int b, bool collide) {
  if (a < 0 || a > 31 || b < 0 || b > 31) return;
  // The matrix is kept symmetric: a call with 3, 5 and false clears bit 5 of row 3 and bit 3 of
  // row 5, so the order of the two layers does not matter.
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
    // Bullet's BVH triangle mesh is meant for objects that do not move, so a mesh on a body is
    // refused.
    if (!body || desc.shape == ShapeType::Mesh) return {};
  }
  auto rec = std::make_unique<ColliderRec>();
  rec->id = static_cast<std::uint32_t>(w.colliders.size());
  rec->desc = desc;
  if (!w.buildShape(*rec)) return {};
  // A solid on a body becomes a child of its compound; a free-standing collider or a trigger needs
  // an object of its own.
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
  // rebuildBody finds a body's colliders by walking the list, so the record has to be in place
  // first. The reference c survives the list growing, because the record itself lives on the heap.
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
  // The record leaves its slot but lives to the end of the function: rebuildBody no longer finds
  // it, yet the old compound can still drop a child shape that exists.
  std::unique_ptr<ColliderRec> keep = std::move(w.colliders[h.id]);
  if (b) w.rebuildBody(*b);
}

void PhysicsWorld::setColliderEnabled(ColliderHandle h, bool enabled) {
  Impl& w = *m_impl;
  ColliderRec* c = w.collider(h.id);
  if (!c || c->desc.enabled == enabled) return;
  c->desc.enabled = enabled;
  // Needed besides the call in syncColliderObject, because a solid on a body has no object whose
  // removal would end its pairs.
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
  // Scale is baked into the shape, so a change means a new shape, and the object leaves the world
  // while it is swapped. A plain move just updates the transform and bounds.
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

void PhysicsWorld::Impl::refilter(ColliderRec& c) {
  if (BodyRec* b = body(c.desc.body.id); b && !c.desc.trigger) {
    rebuildBody(*b);
  } else if (c.inWorld) {
    bool enabled = c.desc.enabled;
    // The filter is asked when a pair forms, so pairs formed under the old layer or group would
    // survive. Switching enabled off and back takes the object out and in again, and desc.enabled
    // ends as it was.
    c.desc.enabled = false;
    syncColliderObject(c);
    c.desc.enabled = enabled;
    syncColliderObject(c);
  }
}

void PhysicsWorld::setColliderLayer(ColliderHandle h, int layer) {
  ColliderRec* c = m_impl->collider(h.id);
  if (!c || layer < 0 || layer > 31 || c->desc.layer == layer) return;
  c->desc.layer = layer;
  m_impl->refilter(*c);
}

void PhysicsWorld::setColliderGroup(ColliderHandle h, std::uint64_t group) {
  ColliderRec* c = m_impl->collider(h.id);
  if (!c || c->desc.group == group) return;
  c->desc.group = group;
  m_impl->refilter(*c);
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
  // The compound is still empty, so the body is not added to the world here. rebuildBody does that
  // once an enabled solid is attached.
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
  btTransform pose = b->frame();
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
    // With desc.body empty, colliderWorld places the collider from desc.position, and
    // shouldBeInWorld no longer asks a body. The scale is set to 1 because shape and centre offset
    // were unscaled while it rode on the body.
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
    // Solids have no objects whose removal would end their pairs, so it is done here; for
    // triggers, syncColliderObject below does it.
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
  return b ? toKa(b->frame().getOrigin()) : Vec3{0};
}
Quat PhysicsWorld::bodyRotation(BodyHandle h) const {
  const BodyRec* b = m_impl->body(h.id);
  return b ? toKa(b->frame().getRotation()) : Quat{1, 0, 0, 0};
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
  // Keeps the rotation of a target that is still waiting, so a full move followed by a
  // position-only move does not turn the body back.
  if (const BodyRec* b = m_impl->body(h.id))
    moveKinematic(h, position, b->hasTarget ? toKa(b->target.getRotation()) : bodyRotation(h));
}
void PhysicsWorld::setKinematic(BodyHandle h, bool kinematic) {
  BodyRec* b = m_impl->body(h.id);
  if (!b || b->desc.kinematic == kinematic) return;
  b->desc.kinematic = kinematic;
  // Bullet takes a kinematic body's pose from its motion state, so the state has to start from
  // where the body is now.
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
    // Whether a lone solid off the body's origin can be carried directly depends on the freeze.
    if (m_impl->bodyShapeStale(*b)) m_impl->rebuildBody(*b);
    m_impl->applyBodyMass(*b);
    // Removes spin about axes just frozen: (1, 2, 3) with x and z frozen becomes (0, 2, 0).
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
  // The first two modes add up as forces until the step, so their effect depends on its length;
  // the other two change the velocity at once. With mass 2 and f = 10, Impulse adds 5 and
  // VelocityChange adds 10.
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
  const btTransform frame = b->frame();
  btVector3 mn, mx;
  b->compound.getAabb(frame, mn, mx);
  btVector3 c = toBt(center);
  // Closest point of the body's bounds to the centre.
  btVector3 closest(std::clamp(c.x(), mn.x(), mx.x()), std::clamp(c.y(), mn.y(), mx.y()),
                    std::clamp(c.z(), mn.z(), mx.z()));
  float dist = (closest - c).length();
  if (dist >= radius) return;
  // Lowering the origin of the push tilts it upwards: with upwardsModifier 1, a body level with
  // the centre is pushed as though the blast came from 1 unit below. The falloff still uses the
  // real centre.
  btVector3 from = c - btVector3(0, upwardsModifier, 0);
  btVector3 dir = closest - from;
  // When the two points coincide there is no direction to normalize, so the body's origin is tried
  // next, and straight up is the last resort.
  if (dir.length2() < 1e-10f) dir = frame.getOrigin() - from;
  if (dir.length2() < 1e-10f) dir = btVector3(0, 1, 0);
  // The push falls off linearly with distance: strength 100, radius 5 and distance 2 give 100 * (1
  // - 0.4) = 60.
  btVector3 impulse = dir.normalized() * (strength * (1.0f - dist / radius));
  // Applied away from the centre, so it can also make the body spin. The arm is measured from
  // Bullet's centre, which may differ from the origin of frame().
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
  // A capsule cannot be shorter than its two caps: height 0.6 with radius 0.5 is raised to 1,
  // which is a sphere.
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
  // Comes after both records are stored, because shouldBeInWorld and colliderWorld look the
  // character up by its id to get its enabled state and position.
  w.syncColliderObject(cap);
  return CharacterHandle{rec.id};
}

void PhysicsWorld::destroyCharacter(CharacterHandle h) {
  Impl& w = *m_impl;
  CharacterRec* ch = w.character(h.id);
  if (!ch) return;
  // Disabling first makes syncColliderObject take the capsule out of the world and end its pairs
  // before its record is freed.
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

void PhysicsWorld::setCharacterPosition(CharacterHandle h, const Vec3& position) {
  Impl& w = *m_impl;
  CharacterRec* ch = w.character(h.id);
  if (!ch) return;
  ch->position = position;
  // A direct placement sweeps nothing, so the contacts found by the last move no longer hold;
  // isGrounded answers false until the flags are set again.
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

}  // namespace ka::physics
