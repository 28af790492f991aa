// Binding of the physics world to the engine: lazy world objects, pose sync, stepping, reports.
#include "platform/physics/PhysicsSystem.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <memory>

#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/core/TypeRegistry.h"

namespace ka::physics {

namespace {

// Orders by instance id rather than by address, so lists sorted with it do not depend on where the
// objects happen to lie in memory.
bool byCreation(const Object* a, const Object* b) { return a->instanceId() < b->instanceId(); }

// Counts the ancestors: a root gives 0, its child 1, its grandchild 2. buildPending stores the
// result in the body, and pullPoses sorts by it.
int depthOf(const GameObject& o) {
  int d = 0;
  for (const GameObject* p = o.parent(); p; p = p->parent()) ++d;
  return d;
}

}  // namespace

// ---- layer masks ----

int LayerMask::nameToLayer(std::string_view name) {
  Engine* e = Engine::current();
  if (!e || name.empty()) return -1;
  int l = e->settings().layer(name);
  // The masks below shift 1u by this result, so a number outside 0 to 31 becomes -1 here rather
  // than reaching a shift that would be undefined.
  return l >= 0 && l < 32 ? l : -1;
}

std::string LayerMask::layerToName(int layer) {
  Engine* e = Engine::current();
  if (!e || layer < 0 || layer >= static_cast<int>(e->settings().layers.size())) return {};
  return e->settings().layers[static_cast<std::size_t>(layer)];
}

// Sets one bit per known name: layers 3 and 5 give 8 | 32 = 40. A repeated name changes nothing,
// and a list without a known name gives 0, a mask with no layer in it.
std::uint32_t LayerMask::getMask(std::initializer_list<std::string_view> names) {
  std::uint32_t mask = 0;
  for (std::string_view n : names) {
    int l = nameToLayer(n);
    if (l < 0) {
      log::warning("LayerMask: unknown layer '" + std::string(n) + "' (add it to the layers in build.json)");
      continue;
    }
    mask |= 1u << l;
  }
  return mask;
}

std::uint32_t LayerMask::getMask(const std::vector<std::string>& names) {
  std::uint32_t mask = 0;
  for (const std::string& n : names) mask |= getMask({std::string_view(n)});
  return mask;
}

std::uint32_t LayerMask::defaultRaycastLayers() {
  int l = nameToLayer("Ignore Raycast");
  // If the project has that layer at number 2, bit 2 (value 4) is cleared from kAllLayers. With no
  // current engine or no such layer, nothing is excluded.
  return l < 0 ? kAllLayers : kAllLayers & ~(1u << l);
}

// ---- system ----

PhysicsSystem::PhysicsSystem(Engine& engine) : m_engine(engine) {}
PhysicsSystem::~PhysicsSystem() = default;

PhysicsSystem& PhysicsSystem::install(Engine& engine) {
  if (auto* s = engine.system<PhysicsSystem>()) return *s;
  return engine.addSystem(std::make_unique<PhysicsSystem>(engine));
}

// Registration just queues the collider and enters it in the key table; buildPending makes the
// world object later. The m_registered flag makes a repeated call harmless, and forgetting the
// synced counters makes the next sync look at poses and layers again.
void PhysicsSystem::addCollider(Collider& c) {
  if (c.m_registered) return;
  forgetSynced();
  c.m_registered = true;
  m_pendingColliders.push_back(&c);
  m_byKey[c.instanceId()] = Entry{refTo(&c), refTo(&c.gameObject())};
}

void PhysicsSystem::removeCollider(Collider& c) {
  if (!c.m_registered) return;
  forgetSynced();
  c.m_registered = false;
  std::erase(m_pendingColliders, &c);
  if (std::find(m_colliders.begin(), m_colliders.end(), &c) != m_colliders.end()) {
    c.unbuild(*this);
    std::erase(m_colliders, &c);
  }
  // The entry stays until the step that reports the exits has been delivered.
  m_retired.push_back(c.instanceId());
}

void PhysicsSystem::addBody(Rigidbody& b) {
  if (b.m_registered) return;
  forgetSynced();
  b.m_registered = true;
  // A body keeps its world handle while disabled, so one that returns goes straight back into
  // m_bodies instead of through the pending queue.
  if (b.m_handle) {
    // Back from a deactivation: same body, settings and velocity.
    m_world.setBodyActive(b.m_handle, true);
    m_bodies.push_back(&b);
    std::sort(m_bodies.begin(), m_bodies.end(), byCreation);
    // pullPoses rebuilds this list when its size differs from that of m_bodies. Removing one body
    // and adding another would leave the sizes equal with a stale pointer inside, so changes to
    // m_bodies clear it.
    m_pullOrder.clear();
    reattachColliders(b);
  } else {
    m_pendingBodies.push_back(&b);
  }
}

void PhysicsSystem::removeBody(Rigidbody& b) {
  if (!b.m_registered) return;
  forgetSynced();
  b.m_registered = false;
  std::erase(m_pendingBodies, &b);
  std::erase(m_bodies, &b);
  m_pullOrder.clear();
  if (b.m_handle) b.settleTarget(m_world);
  if (b.m_handle) m_world.setBodyActive(b.m_handle, false);
  // Colliders that rode on it become static (or move to an outer body).
  for (Collider* c : std::vector<Collider*>(m_colliders)) {
    if (c->m_attached && c->m_body.get() == &b) {
      c->unbuild(*this);
      c->build(*this);
    }
  }
}

void PhysicsSystem::reattachColliders(Rigidbody& b) {
  for (Collider* c : b.gameObject().getComponentsInChildren<Collider>()) {
    // A collider without a world object is left to buildPending, which builds colliders after
    // bodies, when this body is there to attach to.
    if (!c->m_handle || !c->m_registered) continue;
    bool onB = c->m_attached && c->m_body.get() == &b;
    if (!onB && c->attachedRigidbody() == &b) {
      c->unbuild(*this);
      c->build(*this);
    }
  }
}

void PhysicsSystem::buildPending() {
  if (m_pendingBodies.empty() && m_pendingColliders.empty()) return;
  // Bodies first so that colliders can attach; both in creation order for determinism.
  std::vector<Rigidbody*> bodies = std::move(m_pendingBodies);
  m_pendingBodies.clear();
  std::sort(bodies.begin(), bodies.end(), byCreation);
  for (Rigidbody* b : bodies) {
    GameObject& o = b->gameObject();
    BodyDesc d;
    d.mass = b->mass;
    d.kinematic = b->isKinematic;
    d.useGravity = b->useGravity;
    d.continuous = b->continuous;
    d.freezeRotationX = b->freezeRotationX;
    d.freezeRotationY = b->freezeRotationY;
    d.freezeRotationZ = b->freezeRotationZ;
    d.linearDamping = b->drag;
    d.angularDamping = b->angularDrag;
    d.position = o.position();
    d.rotation = o.rotation();
    d.userData = b->instanceId();
    b->m_handle = m_world.createBody(d);
    // A refused body has already left the queue, so later syncs do not retry it. It stays out of
    // m_bodies, and the tests for a null handle elsewhere pass over it.
    if (!b->m_handle) {
      log::error("Rigidbody on '" + o.path() + "' was refused by the physics world");
      continue;
    }
    b->m_applied = d;
    // Records the pose just handed over, so the next syncBodies does not take it for a move made
    // by game code.
    b->m_stamp = o.poseStamp();
    b->m_depth = depthOf(o);
    m_bodies.push_back(b);
    m_pullOrder.clear();
  }
  std::sort(m_bodies.begin(), m_bodies.end(), byCreation);
  for (Rigidbody* b : bodies)
    if (b->m_handle) reattachColliders(*b);

  std::vector<Collider*> cols = std::move(m_pendingColliders);
  m_pendingColliders.clear();
  std::sort(cols.begin(), cols.end(), byCreation);
  for (Collider* c : cols) {
    c->build(*this);
    m_colliders.push_back(c);  // kept even when refused, so that removal stays symmetric
  }
  std::sort(m_colliders.begin(), m_colliders.end(), byCreation);
}

void PhysicsSystem::sync() { syncAll(false); }

void PhysicsSystem::forgetSynced() {
  // All bits set stands for "no sync to compare with": the counters will not match it, so the next
  // sync visits the objects for their poses and layers.
  m_syncedPoses = ~std::uint64_t{0};
  m_syncedLayers = ~std::uint64_t{0};
}

void PhysicsSystem::syncAll(bool forStep) {
  buildPending();
  // Most queries follow one another with nothing moved: then no object needs to be visited for
  // its pose or layer, only for its settings.
  const std::uint64_t poses = GameObject::poseCounter();
  // Both counters are read before the work and stored at the end, so a pose changed while the sync
  // runs leaves the counter different from the stored value, and the next sync looks again.
  const std::uint64_t layers = GameObject::layerCounter();
  m_posesUnchanged = poses == m_syncedPoses;
  m_layersUnchanged = layers == m_syncedLayers;
  syncMembership();
  syncBodies(forStep);
  m_syncList.assign(m_colliders.begin(), m_colliders.end());
  for (Collider* c : m_syncList)
    if (c->m_registered) c->sync(*this);
  m_posesUnchanged = false;
  m_layersUnchanged = false;
  // Picks up whatever the collider syncs queued. Bodies may also have entered or left the world
  // meanwhile, which the second syncMembership catches. Both return early when nothing changed.
  buildPending();
  syncMembership();
  m_syncedPoses = poses;
  m_syncedLayers = layers;
}

void PhysicsSystem::syncMembership() {
  // Nothing meets a body outside the world (a ragdoll bone while animated, say), so the syncs
  // leave it alone; one that comes in is brought up to date and put where its object is now,
  // without sweeping there from where it left.
  const std::uint64_t membership = m_world.bodyMembership();
  if (membership == m_syncedMembership) return;
  m_syncedMembership = membership;
  for (Rigidbody* b : m_bodies) {
    if (!b->m_handle) continue;
    const bool in = m_world.bodyInWorld(b->m_handle);
    if (in && !b->m_inWorld) {
      b->apply(m_world);
      b->m_targetOwed = false;
      GameObject& o = b->gameObject();
      // With m_moveRequested set, the body's own pose is the one that counts, and pullPoses will
      // copy it to the object, so the object's pose must not overwrite it here.
      if (o.poseStamp() != b->m_stamp && !b->m_moveRequested) {
        m_world.setBodyPose(b->m_handle, o.position(), o.rotation());
        b->m_stamp = o.poseStamp();
      }
    }
    b->m_inWorld = in;
  }
}

void PhysicsSystem::syncBodies(bool forStep) {
  for (Rigidbody* b : m_bodies) {
    if (!b->m_handle || !b->m_inWorld) continue;
    b->apply(m_world);
    // A query sync stores the new stamp and merely notes that a target is owed. The step has to
    // settle it here, before the stamp test below, which would find nothing changed and skip the
    // body.
    if (forStep) b->settleTarget(m_world);
    if (m_posesUnchanged) continue;
    GameObject& o = b->gameObject();
    if (o.poseStamp() == b->m_stamp || b->m_moveRequested) continue;
    // Game code moved the object: kinematic bodies sweep there, dynamic ones teleport.
    if (b->isKinematic) {
      // Only the step reads a kinematic target, so queries between steps need not pay for it.
      if (forStep) m_world.moveKinematic(b->m_handle, o.position(), o.rotation());
      else b->m_targetOwed = true;
    } else {
      m_world.setBodyPose(b->m_handle, o.position(), o.rotation());
    }
    b->m_stamp = o.poseStamp();
  }
}

void PhysicsSystem::fixedStep(Engine&, float dt) {
  // Takes over the keys removed before this step. Keys that hooks remove during deliverEvents land
  // in m_retired and wait for the next step, so their entries are still there when that step
  // reports the exits.
  m_retiring.insert(m_retiring.end(), m_retired.begin(), m_retired.end());
  m_retired.clear();
  // The order matters: the world steps from the poses game code set, objects then take the
  // results, and hooks run last, with the objects already in their new places.
  syncAll(true);
  m_world.step(dt);
  pullPoses();
  deliverEvents();
  for (std::uint64_t key : m_retiring) {
    auto it = m_byKey.find(key);
    // A collider disabled and enabled again before the step has its key in this list but is
    // registered, so its entry has to stay.
    if (it != m_byKey.end() && !it->second.collider->m_registered) m_byKey.erase(it);
  }
  m_retiring.clear();
}

void PhysicsSystem::pullPoses() {
  if (m_pullOrder.size() != m_bodies.size()) {
    // Parents before children: writing a parent moves its children's world poses.
    m_pullOrder = m_bodies;
    std::stable_sort(m_pullOrder.begin(), m_pullOrder.end(),
                     [](const Rigidbody* a, const Rigidbody* b) { return a->m_depth < b->m_depth; });
  }
  for (Rigidbody* b : m_pullOrder) {
    if (!b->m_handle) continue;
    // A requested move is pulled even for a kinematic or sleeping body, whose object would
    // otherwise not receive it. The flag is cleared at once, so a request counts for one pull.
    bool moved = b->m_moveRequested;
    b->m_moveRequested = false;
    // A body outside the world did not move in the step: its object keeps what game code gave it.
    if (!moved && (!b->m_inWorld || b->isKinematic || m_world.isSleeping(b->m_handle))) continue;
    GameObject& o = b->gameObject();
    o.setPositionAndRotation(m_world.bodyPosition(b->m_handle), m_world.bodyRotation(b->m_handle));
    // Writing the pose changes the object's stamp. Storing the new one keeps the next sync from
    // sending the same pose back as a teleport, which would also wake the body.
    b->m_stamp = o.poseStamp();
  }
}

std::array<GameObject*, 2> PhysicsSystem::receiversOf(const Entry& self) {
  // The collider's own object, and the object of the body it rides on.
  GameObject* own = self.object.get();
  // Stays null when the collider sits on the body's own object, so that object's hooks do not run
  // twice for one report.
  GameObject* bodyObject = nullptr;
  const Collider* c = self.collider.get();
  if (c->m_attached && c->m_body.alive() && &c->m_body->gameObject() != own) bodyObject = &c->m_body->gameObject();
  std::array<GameObject*, 2> out{own, bodyObject};
  for (GameObject*& o : out)
    if (o && (!o->isAlive() || !o->activeInHierarchy())) o = nullptr;
  return out;
}

bool PhysicsSystem::anyReceiver(const Entry& self, unsigned hook) {
  for (GameObject* o : receiversOf(self)) {
    if (!o) continue;
    for (const auto& comp : o->components())
      if (comp->physicsHooks() & hook) return true;
  }
  return false;
}

template <class Fn>
void PhysicsSystem::forReceivers(const Entry& self, unsigned hook, Fn&& fn) {
  for (GameObject* o : receiversOf(self))
    if (o && o->isAlive() && o->activeInHierarchy()) forComponents(*o, hook, fn);
}

template <class Fn>
void PhysicsSystem::forComponents(GameObject& o, unsigned hook, Fn&& fn) {
  // The components there were when the report came, each held while its hook runs: a hook may add
  // components (they wait for the next report) or destroy the object (the list empties).
  const auto& list = o.components();
  const std::size_t n = list.size();
  for (std::size_t i = 0; i < n && i < list.size(); ++i) {
    if (!(list[i]->physicsHooks() & hook)) continue;
    std::shared_ptr<Component> comp = list[i];
    if (comp->isAlive()) fn(*comp);
  }
}

void PhysicsSystem::deliverContact(EventType type, const Entry& self, const Entry& other, const ContactEvent& e,
                                   bool selfIsA) {
  if (!anyReceiver(self, kHookContacts)) return;
  Collision col;
  col.gameObject = other.object.get();
  col.collider = other.collider.get();
  col.rigidbody = other.collider->m_attached && other.collider->m_body.alive() ? other.collider->m_body.get() : nullptr;
  col.thisCollider = self.collider.get();
  // The event is written from A's side. A normal of (0, 1, 0) reaches A unchanged and B as (0, -1,
  // 0); the relative velocity and the point normals turn round with it.
  float sign = selfIsA ? 1.0f : -1.0f;
  col.normal = e.normal * sign;
  col.relativeVelocity = e.relativeVelocity * sign;
  col.pointCount = e.pointCount;
  for (int i = 0; i < e.pointCount; ++i) {
    auto idx = static_cast<std::size_t>(i);
    col.points[idx] = e.points[idx];
    col.points[idx].normal *= sign;
  }
  forReceivers(self, kHookContacts, [&](Component& c) {
    if (type == EventType::ContactBegin) c.OnCollisionEnter(col);
    else if (type == EventType::ContactStay) c.OnCollisionStay(col);
    else c.OnCollisionExit(col);
  });
}

void PhysicsSystem::deliverTrigger(EventType type, const Entry& self, const Entry& other) {
  Collider& otherCollider = *other.collider;
  forReceivers(self, kHookTriggers, [&](Component& c) {
    if (type == EventType::TriggerEnter) c.OnTriggerEnter(otherCollider);
    else if (type == EventType::TriggerStay) c.OnTriggerStay(otherCollider);
    else c.OnTriggerExit(otherCollider);
  });
}

void PhysicsSystem::deliverEvents() {
  const std::vector<ContactEvent>& events = m_world.events();
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Copied, because a hook may act on the world while the list is being walked; the loop also
    // works by index and reads size() again on each pass.
    const ContactEvent e = events[i];
    auto ia = m_byKey.find(e.userDataA);
    auto ib = m_byKey.find(e.userDataB);
    if (ia == m_byKey.end() || ib == m_byKey.end()) continue;
    // Copies: hooks may register colliders and rehash the table.
    const Entry a = ia->second;
    const Entry b = ib->second;
    switch (e.type) {
      case EventType::ContactBegin:
      case EventType::ContactStay:
      case EventType::ContactEnd:
        deliverContact(e.type, a, b, e, true);
        deliverContact(e.type, b, a, e, false);
        break;
      case EventType::TriggerEnter:
      case EventType::TriggerStay:
      case EventType::TriggerExit:
        deliverTrigger(e.type, a, b);
        deliverTrigger(e.type, b, a);
        break;
    }
  }
}

void PhysicsSystem::deliverHits(CharacterController& mover, const std::vector<CharacterHit>& hits) {
  for (const CharacterHit& h : hits) {
    auto it = m_byKey.find(h.userData);
    if (it == m_byKey.end()) continue;
    const Entry touched = it->second;
    ControllerColliderHit hit;
    hit.gameObject = touched.object.get();
    hit.collider = touched.collider.get();
    hit.rigidbody =
        touched.collider->m_attached && touched.collider->m_body.alive() ? touched.collider->m_body.get() : nullptr;
    hit.point = h.point;
    hit.normal = h.normal;
    hit.moveDirection = h.moveDirection;
    hit.moveLength = h.moveLength;
    GameObject& own = mover.gameObject();
    // Tested for each hit, because an earlier hook may have destroyed or deactivated the mover;
    // the remaining hits are then dropped.
    if (!own.isAlive() || !own.activeInHierarchy()) return;
    forComponents(own, kHookControllerHit, [&hit](Component& comp) { comp.OnControllerColliderHit(hit); });
  }
}

// ---- queries ----

Collider* PhysicsSystem::colliderFor(std::uint64_t userData) const {
  auto it = m_byKey.find(userData);
  return it == m_byKey.end() ? nullptr : it->second.collider.get();
}

GameObject* PhysicsSystem::objectFor(std::uint64_t userData) const {
  auto it = m_byKey.find(userData);
  return it == m_byKey.end() ? nullptr : it->second.object.get();
}

std::optional<RaycastHit> PhysicsSystem::raycast(const Vec3& origin, const Vec3& direction, float maxDistance,
                                                 std::optional<std::uint32_t> layerMask, bool includeTriggers) {
  // Normalizing makes maxDistance a length in world units whatever the length of the caller's
  // direction: (0, 0, 5) with a maxDistance of 10 reaches 10 units, not 50.
  Vec3 dir = math::normalized(direction);
  // Written as !(maxDistance > 0) so that NaN is refused along with zero and negative values.
  if (dir == Vec3{0} || !(maxDistance > 0)) return std::nullopt;
  // Lets the ray meet colliders registered and dynamic bodies teleported since the last step. A
  // kinematic body moved through its object is still met at its old pose, because its target waits
  // for the step.
  sync();
  auto hit =
      m_world.raycast(origin, dir, maxDistance, layerMask.value_or(LayerMask::defaultRaycastLayers()), includeTriggers);
  if (!hit) return std::nullopt;
  auto it = m_byKey.find(hit->userData);
  if (it == m_byKey.end()) return std::nullopt;
  RaycastHit out;
  out.point = hit->point;
  out.normal = hit->normal;
  out.distance = hit->distance;
  out.collider = it->second.collider.get();
  out.gameObject = it->second.object.get();
  Collider* c = out.collider;
  out.rigidbody = c->m_attached && c->m_body.alive() ? c->m_body.get() : nullptr;
  return out;
}

std::vector<Collider*> PhysicsSystem::overlapSphere(const Vec3& center, float radius,
                                                    std::optional<std::uint32_t> layerMask, bool includeTriggers) {
  sync();
  std::vector<Collider*> out;
  for (const OverlapHit& h :
       m_world.overlapSphere(center, radius, layerMask.value_or(LayerMask::defaultRaycastLayers()), includeTriggers)) {
    Collider* c = colliderFor(h.userData);
    // Keeps the first occurrence, so a collider reported more than once appears once and the
    // world's order is preserved. The search is linear in the number of results.
    if (c && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  }
  return out;
}

PhysicsSystem* physicsOrNull() {
  Engine* e = Engine::current();
  return e ? e->system<PhysicsSystem>() : nullptr;
}

PhysicsSystem& physics() {
  PhysicsSystem* p = physicsOrNull();
  assert(p && "no physics system in the current engine");
  return *p;
}

std::optional<RaycastHit> raycast(const Vec3& origin, const Vec3& direction, float maxDistance,
                                  std::optional<std::uint32_t> layerMask, bool includeTriggers) {
  PhysicsSystem* p = physicsOrNull();
  if (!p) return std::nullopt;
  return p->raycast(origin, direction, maxDistance, layerMask, includeTriggers);
}

std::vector<Collider*> overlapSphere(const Vec3& center, float radius, std::optional<std::uint32_t> layerMask,
                                     bool includeTriggers) {
  PhysicsSystem* p = physicsOrNull();
  if (!p) return {};
  return p->overlapSphere(center, radius, layerMask, includeTriggers);
}

void registerTypes() {
  auto& r = TypeRegistry::global();
  r.add<BoxCollider>("BoxCollider");
  r.add<SphereCollider>("SphereCollider");
  r.add<CapsuleCollider>("CapsuleCollider");
  r.add<CylinderCollider>("CylinderCollider");
  r.add<MeshCollider>("MeshCollider");
  r.add<Rigidbody>("Rigidbody");
  r.add<CharacterController>("CharacterController");
}

}  // namespace ka::physics
