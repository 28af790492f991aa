/*
 * Keeps the state of scene objects and lets their components run routines and methods by name.
 * Local pose values are the stored truth; world values are worked out through the parents and kept
 * until a new stamp, drawn from a counter shared by all objects, makes them stale. Pose setters
 * therefore end in markPoseChanged, which restamps the subtree. Changes of activation and
 * components are reported to the engine only once the object is registered, so a staged hierarchy
 * can be built first. Lookups by name rely on the class entry a component holds after
 * addComponent.
 */
#include "platform/core/GameObject.h"

#include <algorithm>
#include <atomic>

#include "platform/core/Engine.h"
#include "platform/core/TypeRegistry.h"

namespace ka {

namespace {
std::atomic<std::uint64_t> g_poseCounter{0};
std::atomic<std::uint64_t> g_layerCounter{0};
}  // namespace

GameObject::GameObject(Engine& engine, std::string name) : m_engine(&engine), m_name(std::move(name)) {
  // The first stamp is at least 1, while the kept world values start with stamp 0, so the first
  // read of a child's world pose computes it.
  m_poseStamp = ++g_poseCounter;
}

GameObject::~GameObject() = default;
// Relaxed order is enough: the value is only compared with earlier readings and guards no other
// data.
std::uint64_t GameObject::poseCounter() { return g_poseCounter.load(std::memory_order_relaxed); }
std::uint64_t GameObject::layerCounter() { return g_layerCounter.load(std::memory_order_relaxed); }

void GameObject::setLayer(int layer) {
  m_layer = layer;
  ++g_layerCounter;
}

void GameObject::setTag(std::string tag) {
  m_tag = std::move(tag);
  m_engine->structureChanged();
}

void GameObject::setActive(bool active) {
  if (m_activeSelf == active) return;
  m_activeSelf = active;
  // Under an inactive parent only m_activeSelf changes: the hierarchy flag stays false, so the
  // engine is not told, and the new value takes effect when the parent becomes active.
  bool parentActive = m_parent ? m_parent->m_activeInHierarchy : true;
  bool was = m_activeInHierarchy;
  refreshActiveInHierarchy(parentActive);
  if (was != m_activeInHierarchy && m_registered) m_engine->objectActivationChanged(*this, m_activeInHierarchy);
}

// Updates flags only. The callers compare the top object's flag before and after and send the
// engine one report, for that object.
void GameObject::refreshActiveInHierarchy(bool parentActive) {
  m_activeInHierarchy = parentActive && m_activeSelf;
  for (GameObject* c : m_children) c->refreshActiveInHierarchy(m_activeInHierarchy);
}

void GameObject::setParent(GameObject* parent, bool keepWorld) {
  if (parent == m_parent) return;
  // The walk starts at the new parent itself, so making an object its own parent is refused as
  // well.
  for (GameObject* p = parent; p; p = p->m_parent) {
    if (p == this) return;  // would make a cycle
  }
  // Read before the links change, because both values depend on the old parent.
  Vec3 wp = position();
  Quat wr = rotation();
  if (m_parent) {
    auto& sib = m_parent->m_children;
    sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
  }
  m_parent = parent;
  if (parent) parent->m_children.push_back(this);
  // Local scale is left alone, so the world size follows the new parent's scale. Either branch
  // restamps the subtree and clears its seen flags, which keeps the rule that a seen object has a
  // seen parent, even if the new parent was never looked at.
  if (keepWorld) {
    setPosition(wp);
    setRotation(wr);
  } else {
    markPoseChanged();
  }
  bool was = m_activeInHierarchy;
  refreshActiveInHierarchy(parent ? parent->m_activeInHierarchy : true);
  if (was != m_activeInHierarchy && m_registered) m_engine->objectActivationChanged(*this, m_activeInHierarchy);
}

int GameObject::siblingIndex() const {
  if (!m_parent) return 0;
  auto& sib = m_parent->m_children;
  return static_cast<int>(std::find(sib.begin(), sib.end(), this) - sib.begin());
}

void GameObject::setSiblingIndex(int index) {
  if (!m_parent) return;
  auto& sib = m_parent->m_children;
  sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
  // Clamped after the removal, so the size no longer counts this object: with three siblings,
  // index 5 becomes 2, the last place, and a negative index becomes 0.
  index = std::clamp(index, 0, static_cast<int>(sib.size()));
  sib.insert(sib.begin() + index, this);
}

GameObject* GameObject::findChild(std::string_view path) const {
  const GameObject* cur = this;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    // Empty parts and "." are skipped, so "/A//B" finds the same object as "A/B", and an empty
    // path gives this object. ".." gets no special treatment.
    if (part.empty() || part == ".") continue;
    const GameObject* next = nullptr;
    for (GameObject* c : cur->m_children) {
      // The first live child of that name is taken, active or not, with no way back: if two
      // children are called "A", the second one's children are not searched.
      if (c->m_name == part && !c->m_destroyPending) {
        next = c;
        break;
      }
    }
    if (!next) return nullptr;
    cur = next;
  }
  return const_cast<GameObject*>(cur);
}

std::string GameObject::path() const {
  std::string p = m_name;
  for (GameObject* o = m_parent; o; o = o->m_parent) p = o->m_name + "/" + p;
  return p;
}

bool GameObject::isChildOf(const GameObject& ancestor) const {
  for (GameObject* o = m_parent; o; o = o->m_parent) {
    if (o == &ancestor) return true;
  }
  return false;
}

// ---- transform ----

void GameObject::markPoseChanged() {
  // One fresh value for the whole subtree: a stamp only has to differ from the values readers hold.
  stampTree(++g_poseCounter);
}

void GameObject::stampTree(std::uint64_t stamp) {
  // After a read of a child, moving its root restamps both; a second move with no read in between
  // stops here at once.
  if (!m_poseSeen) return;  // nor any descendant (see m_poseSeen)
  m_poseSeen = false;
  m_poseStamp = stamp;
  for (GameObject* c : m_children) c->stampTree(stamp);
}

void GameObject::setLocalPosition(const Vec3& p) {
  m_localPosition = p;
  markPoseChanged();
}

void GameObject::setLocalRotation(const Quat& q) {
  // Normalised so that repeated products, as in rotate, do not drift away from unit length.
  m_localRotation = glm::normalize(q);
  markPoseChanged();
}

void GameObject::setLocalScale(const Vec3& s) {
  m_localScale = s;
  markPoseChanged();
}

Vec3 GameObject::transformPoint(const Vec3& local) const {
  // Scale, then rotation, then offset: with scale 2, no rotation and position (5, 0, 0), the point
  // (1, 0, 0) becomes (7, 0, 0) in the parent's space.
  Vec3 p = m_localPosition + m_localRotation * (m_localScale * local);
  return m_parent ? m_parent->transformPoint(p) : p;
}

Vec3 GameObject::inverseTransformPoint(const Vec3& world) const {
  // Undoes transformPoint in reverse, outermost parent first. An axis with zero scale yields 0
  // instead of a division by zero, so that coordinate cannot be recovered.
  Vec3 inParent = m_parent ? m_parent->inverseTransformPoint(world) : world;
  Vec3 d = glm::inverse(m_localRotation) * (inParent - m_localPosition);
  return {m_localScale.x != 0 ? d.x / m_localScale.x : 0, m_localScale.y != 0 ? d.y / m_localScale.y : 0,
          m_localScale.z != 0 ? d.z / m_localScale.z : 0};
}

// World pose values are kept per pose stamp: the stamp changes with every local change of this
// object or an ancestor, so a kept value is exactly what the walk up the parents would give.
Vec3 GameObject::position() const {
  if (!m_parent) return m_localPosition;
  notePoseSeen();
  if (m_worldPositionStamp != m_poseStamp) {
    m_worldPosition = m_parent->transformPoint(m_localPosition);
    m_worldPositionStamp = m_poseStamp;
  }
  return m_worldPosition;
}

void GameObject::setPosition(const Vec3& p) {
  m_localPosition = m_parent ? m_parent->inverseTransformPoint(p) : p;
  markPoseChanged();
}

Quat GameObject::rotation() const {
  if (!m_parent) return m_localRotation;
  notePoseSeen();
  if (m_worldRotationStamp != m_poseStamp) {
    // The recursion also fills the kept rotation of each ancestor that has a parent, so siblings
    // read later reuse it.
    m_worldRotation = m_parent->rotation() * m_localRotation;
    m_worldRotationStamp = m_poseStamp;
  }
  return m_worldRotation;
}

void GameObject::setRotation(const Quat& q) {
  Quat n = glm::normalize(q);
  // World rotation is parent times local, so the parent's inverse must stand on the left.
  m_localRotation = m_parent ? glm::normalize(glm::inverse(m_parent->rotation()) * n) : n;
  markPoseChanged();
}

void GameObject::setPositionAndRotation(const Vec3& p, const Quat& q) {
  // The same values as setPosition then setRotation (neither reads this object's own pose), with
  // one walk of the subtree.
  m_localPosition = m_parent ? m_parent->inverseTransformPoint(p) : p;
  Quat n = glm::normalize(q);
  m_localRotation = m_parent ? glm::normalize(glm::inverse(m_parent->rotation()) * n) : n;
  markPoseChanged();
}

Vec3 GameObject::eulerAngles() const { return math::eulerAngles(rotation()); }
void GameObject::setEulerAngles(const Vec3& deg) { setRotation(math::euler(deg)); }
Vec3 GameObject::localEulerAngles() const { return math::eulerAngles(m_localRotation); }
void GameObject::setLocalEulerAngles(const Vec3& deg) { setLocalRotation(math::euler(deg)); }
Vec3 GameObject::forward() const { return rotation() * math::kForward; }
Vec3 GameObject::right() const { return rotation() * math::kRight; }
Vec3 GameObject::up() const { return rotation() * math::kUp; }

void GameObject::setForward(const Vec3& dir) {
  // A direction this short has no usable heading; the rotation stays as it was.
  if (math::length(dir) < 1e-5f) return;
  setRotation(math::lookRotation(dir, math::kUp));
}

void GameObject::lookAt(const Vec3& target, const Vec3& upHint) {
  Vec3 d = target - position();
  if (math::length(d) < 1e-5f) return;
  setRotation(math::lookRotation(d, upHint));
}

// The new turn stands on the right, which makes it act about the object's own axes; on the left it
// would use the parent's.
void GameObject::rotate(const Vec3& eulerDeg) { setLocalRotation(m_localRotation * math::euler(eulerDeg)); }

// ---- components ----

Component& GameObject::addComponent(std::shared_ptr<Component> c) {
  Component& ref = *c;
  ref.m_object = this;
  ref.m_engine = m_engine;
  // typeid of the reference gives the dynamic class, so a component passed in as a base pointer
  // still finds its own entry. A class set beforehand is kept.
  if (!ref.m_class) ref.m_class = TypeRegistry::global().find(std::type_index(typeid(ref)));
  ref.m_order = m_engine->nextComponentOrder();
  m_components.push_back(std::move(c));
  if (m_registered) m_engine->componentAdded(*this, ref);
  return ref;
}

Component* GameObject::getComponentByName(std::string_view typeName) const {
  for (auto& c : m_components) {
    // Matches the exact class name, unlike getComponent<T>, which also accepts derived classes.
    if (c->m_class && c->m_class->name == typeName) return c.get();
  }
  return nullptr;
}

// ---- Component ----

std::string Component::typeName() const {
  if (m_class) return m_class->name;
  return componentTypeName(typeid(*this));
}

void Component::setEnabled(bool enabled) {
  if (m_enabled == enabled) return;
  m_enabled = enabled;
  if (m_object && m_object->m_registered) m_engine->componentEnabledChanged(*this);
}

bool Component::isActiveAndEnabled() const { return m_enabled && m_object && m_object->activeInHierarchy(); }

RoutineId Component::startRoutine(Routine routine) { return m_engine->startRoutine(*this, std::move(routine)); }

bool Component::startRoutine(std::string_view name) {
  if (!m_class) return false;
  const RoutineFn* fn = m_class->routine(name);
  if (!fn) return false;
  startRoutine((*fn)(*this));
  return true;
}

void Component::stopRoutine(RoutineId id) { m_engine->stopRoutine(id); }
void Component::stopAllRoutines() { m_engine->stopRoutines(*this); }

namespace {
// The name is taken by value because the coroutine outlives the call to invoke; a view could
// dangle by the time the wait ends. An unknown name is noticed only then, and the false from
// callMethod is dropped.
Routine delayedCall(Component* self, std::string name, float seconds) {
  co_await wait(seconds);
  self->callMethod(name);
}
}  // namespace

void Component::invoke(std::string_view name, float seconds) {
  startRoutine(delayedCall(this, std::string(name), seconds));
}

// The result tells whether a handler was found, not how it fared.
bool Component::callMethod(std::string_view name, std::span<const Value> args) {
  if (!m_class) return false;
  const MethodFn* fn = m_class->method(name);
  if (!fn) return false;
  (*fn)(*this, args);
  return true;
}

}  // namespace ka
