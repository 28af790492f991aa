// Scene objects: name, tag, layer, active flag, transform hierarchy and components.
// The engine owns every object; others hold Ref<GameObject>. Structural changes are game-thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Math.h"
#include "platform/core/Ref.h"

namespace ka {

class Engine;

class GameObject final : public Object {
public:
  GameObject(Engine& engine, std::string name);
  ~GameObject() override;

  Engine& engine() const { return *m_engine; }

  const std::string& name() const { return m_name; }
  void setName(std::string name) { m_name = std::move(name); }
  const std::string& tag() const { return m_tag; }
  void setTag(std::string tag);
  bool compareTag(std::string_view tag) const { return m_tag == tag; }
  int layer() const { return m_layer; }
  void setLayer(int layer);

  // Activation.
  bool activeSelf() const { return m_activeSelf; }
  bool activeInHierarchy() const { return m_activeInHierarchy; }
  void setActive(bool active);

  // Hierarchy.
  GameObject* parent() const { return m_parent; }
  /// Re-parents (null: root). With `keepWorld`, the world pose stays; otherwise the local pose does.
  void setParent(GameObject* parent, bool keepWorld = true);
  const std::vector<GameObject*>& children() const { return m_children; }
  std::size_t childCount() const { return m_children.size(); }
  GameObject* child(std::size_t i) const { return i < m_children.size() ? m_children[i] : nullptr; }
  int siblingIndex() const;
  void setSiblingIndex(int index);
  /// Descendant by '/'-separated names ("Canvas/Panel/Button"), or null.
  GameObject* findChild(std::string_view path) const;
  /// Path from the root, names joined by '/'.
  std::string path() const;
  bool isChildOf(const GameObject& ancestor) const;

  // Transform. Local values are relative to the parent; world values include all parents.
  const Vec3& localPosition() const { return m_localPosition; }
  void setLocalPosition(const Vec3& p);
  const Quat& localRotation() const { return m_localRotation; }
  void setLocalRotation(const Quat& q);
  const Vec3& localScale() const { return m_localScale; }
  void setLocalScale(const Vec3& s);
  Vec3 position() const;
  void setPosition(const Vec3& p);
  Quat rotation() const;
  void setRotation(const Quat& q);
  void setPositionAndRotation(const Vec3& p, const Quat& q);
  Vec3 eulerAngles() const;
  void setEulerAngles(const Vec3& deg);
  Vec3 localEulerAngles() const;
  void setLocalEulerAngles(const Vec3& deg);
  Vec3 forward() const;
  Vec3 right() const;
  Vec3 up() const;
  /// Turns so forward points along `dir` (flattening nothing), up as close to `up` as possible.
  void setForward(const Vec3& dir);
  /// Turns so forward points at `target`, with `up` as the up hint.
  void lookAt(const Vec3& target, const Vec3& up = math::kUp);
  /// Rotates about the object's own axes by Euler degrees (z, then x, then y).
  void rotate(const Vec3& eulerDeg);
  /// Point from this object's local space to world space (scale included).
  Vec3 transformPoint(const Vec3& local) const;
  Vec3 inverseTransformPoint(const Vec3& world) const;
  /// Changes whenever the world pose of this object may have changed (own or ancestors').
  std::uint64_t poseStamp() const {
    notePoseSeen();
    return m_poseStamp;
  }
  /// Grows with every pose change of any object: unchanged means no poseStamp changed meanwhile.
  static std::uint64_t poseCounter();
  /// Grows with every setLayer of any object.
  static std::uint64_t layerCounter();

  // Components.
  template <class T, class... Args>
  T& addComponent(Args&&... args);
  Component& addComponent(std::shared_ptr<Component> c);
  template <class T>
  T* getComponent() const;
  template <class T>
  std::vector<T*> getComponents() const;
  /// First T on this object or any active descendant (inactive too with `includeInactive`).
  template <class T>
  T* getComponentInChildren(bool includeInactive = false) const;
  template <class T>
  std::vector<T*> getComponentsInChildren(bool includeInactive = false) const;
  template <class T>
  T* getComponentInParent() const;
  Component* getComponentByName(std::string_view typeName) const;
  const std::vector<std::shared_ptr<Component>>& components() const { return m_components; }

  // Engine bookkeeping.
  bool survivesLoads() const { return m_survivesLoads; }
  bool destroyPending() const { return m_destroyPending; }
  /// Loader use: keeps a child of a not-yet-registered hierarchy alive until the engine adopts it.
  void holdStagedChild(std::shared_ptr<GameObject> child) { m_stagedChildren.push_back(std::move(child)); }

private:
  friend class Engine;
  friend class Component;
  void markPoseChanged();
  void stampTree(std::uint64_t stamp);
  void refreshActiveInHierarchy(bool parentActive);
  template <class T>
  void collectInChildren(std::vector<T*>& out, bool includeInactive, bool firstOnly) const;

  Engine* m_engine;
  std::string m_name;
  std::string m_tag = "Untagged";
  int m_layer = 0;
  bool m_activeSelf = true;
  bool m_activeInHierarchy = true;
  bool m_survivesLoads = false;
  bool m_destroyPending = false;
  bool m_registered = false;  ///< known to the engine's lists (false while a scene file is staged)
  GameObject* m_parent = nullptr;
  std::vector<GameObject*> m_children;
  Vec3 m_localPosition{0, 0, 0};
  Quat m_localRotation{1, 0, 0, 0};
  Vec3 m_localScale{1, 1, 1};
  std::uint64_t m_poseStamp = 0;
  // Someone read this object's stamp or a world pose kept for it, or did so for a descendant,
  // since its stamp last changed. Always set on an object's parent too when set on the object.
  // A subtree nobody looked at keeps its stamps on a move: they are unseen, so differ from every
  // value a reader holds.
  mutable bool m_poseSeen = false;
  void notePoseSeen() const {
    for (const GameObject* o = this; o && !o->m_poseSeen; o = o->m_parent) o->m_poseSeen = true;
  }
  mutable std::uint64_t m_worldPositionStamp = 0;  ///< m_poseStamp m_worldPosition was computed at
  mutable std::uint64_t m_worldRotationStamp = 0;
  mutable Vec3 m_worldPosition{0, 0, 0};
  mutable Quat m_worldRotation{1, 0, 0, 0};
  std::vector<std::shared_ptr<Component>> m_components;
  std::vector<std::shared_ptr<GameObject>> m_stagedChildren;
};

// ---- templates ----

template <class T, class... Args>
T& GameObject::addComponent(Args&&... args) {
  auto c = std::make_shared<T>(std::forward<Args>(args)...);
  c->setPhysicsHooks(physicsHooksOf<T>());
  T& ref = *c;
  addComponent(std::static_pointer_cast<Component>(c));
  return ref;
}

template <class T>
T* GameObject::getComponent() const {
  for (auto& c : m_components) {
    if (auto* t = dynamic_cast<T*>(c.get())) return t;
  }
  return nullptr;
}

template <class T>
std::vector<T*> GameObject::getComponents() const {
  std::vector<T*> out;
  for (auto& c : m_components) {
    if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
  }
  return out;
}

template <class T>
void GameObject::collectInChildren(std::vector<T*>& out, bool includeInactive, bool firstOnly) const {
  if (!includeInactive && !m_activeInHierarchy) return;
  for (auto& c : m_components) {
    if (auto* t = dynamic_cast<T*>(c.get())) {
      out.push_back(t);
      if (firstOnly) return;
    }
  }
  for (GameObject* ch : m_children) {
    ch->collectInChildren(out, includeInactive, firstOnly);
    if (firstOnly && !out.empty()) return;
  }
}

template <class T>
T* GameObject::getComponentInChildren(bool includeInactive) const {
  std::vector<T*> out;
  collectInChildren(out, includeInactive, true);
  return out.empty() ? nullptr : out.front();
}

template <class T>
std::vector<T*> GameObject::getComponentsInChildren(bool includeInactive) const {
  std::vector<T*> out;
  collectInChildren(out, includeInactive, false);
  return out;
}

template <class T>
T* GameObject::getComponentInParent() const {
  for (const GameObject* o = this; o; o = o->m_parent) {
    if (auto* t = o->getComponent<T>()) return t;
  }
  return nullptr;
}

template <class T>
T* Component::getComponent() const {
  return m_object ? m_object->getComponent<T>() : nullptr;
}

namespace detail {

template <class T>
bool assignRef(Ref<T>& r, GameObject* obj) {
  if (!obj) {
    r.reset();
    return true;
  }
  if constexpr (std::is_same_v<T, GameObject>) {
    r = refTo(obj);
    return true;
  } else {
    T* c = obj->getComponent<T>();
    if (!c) return false;
    r = refTo(c);
    return true;
  }
}

template <class T>
GameObject* refObject(const Ref<T>& r) {
  if (r.empty()) return nullptr;
  if constexpr (std::is_same_v<T, GameObject>) {
    return r.get();
  } else {
    return &r->gameObject();
  }
}

}  // namespace detail

}  // namespace ka
