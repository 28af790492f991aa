// Base of every game and platform component: the engine's hooks, enable state, routines and
// delayed calls. A component belongs to one GameObject and lives and dies with it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/core/Fields.h"
#include "platform/core/Ref.h"
#include "platform/core/Routine.h"
#include "platform/core/Value.h"

namespace ka {

class Engine;
class GameObject;
struct ClassInfo;
// Physics types; defined by the physics layer.
class Collider;
struct Collision;
struct ControllerColliderHit;

/// Bits for the per-frame hooks a component wants; skipping the rest keeps big scenes cheap.
enum HookBits : unsigned {
  kHookFixedUpdate = 1u << 0,
  kHookUpdate = 1u << 1,
  kHookLateUpdate = 1u << 2,
  kHookAll = 0xffu,
};

/// Bits for the physics reports a component handles; reports skip components without them.
enum PhysicsHookBits : unsigned {
  kHookContacts = 1u << 0,       ///< OnCollisionEnter / Stay / Exit
  kHookTriggers = 1u << 1,       ///< OnTriggerEnter / Stay / Exit
  kHookControllerHit = 1u << 2,  ///< OnControllerColliderHit
  kPhysicsHooksAll = 0x7u,
};

class Component : public Object {
public:
  Component() = default;
  ~Component() override = default;

  GameObject& gameObject() const { return *m_object; }
  Engine& engine() const { return *m_engine; }
  /// Registered class name, or the C++ type's name for unregistered test types.
  std::string typeName() const;
  const ClassInfo* classInfo() const { return m_class; }

  bool enabled() const { return m_enabled; }
  void setEnabled(bool enabled);
  /// Enabled and its object active in the hierarchy.
  bool isActiveAndEnabled() const;

  /// Design-data fields. Override and list every field once.
  virtual void fields(Fields&) {}

  // Hooks, called by the engine on the game thread. All optional.
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void FixedUpdate() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnCollisionEnter(const Collision&) {}
  virtual void OnCollisionStay(const Collision&) {}
  virtual void OnCollisionExit(const Collision&) {}
  virtual void OnTriggerEnter(Collider&) {}
  virtual void OnTriggerStay(Collider&) {}
  virtual void OnTriggerExit(Collider&) {}
  virtual void OnControllerColliderHit(const ControllerColliderHit&) {}
  virtual void OnApplicationPause(bool) {}
  virtual void OnApplicationQuit() {}

  /// Starts a routine owned by this component's object; it runs at once up to its first wait.
  RoutineId startRoutine(Routine routine);
  /// Starts the routine registered under `name` for this class; false if there is none.
  bool startRoutine(std::string_view name);
  void stopRoutine(RoutineId id);
  void stopAllRoutines();
  /// Calls the registered no-argument method `name` after `seconds` (same lifetime rules as routines).
  void invoke(std::string_view name, float seconds);
  /// Calls a registered method by name now; false if the class has no such method.
  bool callMethod(std::string_view name, std::span<const Value> args = {});

  /// Limits the per-frame hooks the engine calls (see HookBits). Call in the constructor.
  void setHooks(unsigned bits) { m_hooks = bits; }
  unsigned hooks() const { return m_hooks; }
  /// Which physics reports this component handles (all, unless made through addComponent<T> or
  /// the type registry, which read them from the class's overrides).
  unsigned physicsHooks() const { return m_physicsHooks; }
  void setPhysicsHooks(unsigned bits) { m_physicsHooks = bits; }

  template <class T>
  T* getComponent() const;

private:
  friend class Engine;
  friend class GameObject;
  friend class SceneLoader;
  GameObject* m_object = nullptr;
  Engine* m_engine = nullptr;
  const ClassInfo* m_class = nullptr;
  bool m_enabled = true;
  bool m_awoken = false;
  bool m_started = false;
  bool m_startQueued = false;    ///< waiting in the engine's list for its Start
  bool m_enabledCalled = false;  ///< OnEnable ran more recently than OnDisable
  unsigned m_hooks = kHookAll;
  unsigned m_physicsHooks = kPhysicsHooksAll;
  std::uint64_t m_order = 0;  ///< creation order
};

/// The physics reports class `T` handles: those of the hooks it (or a base below Component)
/// overrides. A hook it does not override is still Component's, so the member pointer's class
/// says which.
template <class T>
constexpr unsigned physicsHooksOf() {
  using C = Component;
  unsigned bits = 0;
  if constexpr (!std::is_same_v<decltype(&T::OnCollisionEnter), decltype(&C::OnCollisionEnter)> ||
                !std::is_same_v<decltype(&T::OnCollisionStay), decltype(&C::OnCollisionStay)> ||
                !std::is_same_v<decltype(&T::OnCollisionExit), decltype(&C::OnCollisionExit)>)
    bits |= kHookContacts;
  if constexpr (!std::is_same_v<decltype(&T::OnTriggerEnter), decltype(&C::OnTriggerEnter)> ||
                !std::is_same_v<decltype(&T::OnTriggerStay), decltype(&C::OnTriggerStay)> ||
                !std::is_same_v<decltype(&T::OnTriggerExit), decltype(&C::OnTriggerExit)>)
    bits |= kHookTriggers;
  if constexpr (!std::is_same_v<decltype(&T::OnControllerColliderHit), decltype(&C::OnControllerColliderHit)>)
    bits |= kHookControllerHit;
  return bits;
}

}  // namespace ka
