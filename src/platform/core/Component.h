// Base of every game and platform component: the engine's hooks, enable state, routines and
// delayed calls. A component belongs to one GameObject and lives and dies with it.
#pragma once

#include <span>
#include <string>
#include <string_view>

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
  bool m_enabledCalled = false;  ///< OnEnable ran more recently than OnDisable
  unsigned m_hooks = kHookAll;
  std::uint64_t m_order = 0;  ///< creation order
};

}  // namespace ka
