// A designer-configured event: listeners bound in the data (object, component type, method, optional
// argument) plus listeners added at run time. Buttons, sliders, toggles and input fields use it too.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/Ref.h"
#include "platform/core/Value.h"

namespace ka {

class GameObject;

/// Component name that addresses the target object itself; its one handler is "SetActive".
inline constexpr const char* kGameObjectTarget = "GameObject";

struct EventBinding {
  Ref<GameObject> target;
  std::string component;  ///< component type name on the target
  std::string method;     ///< method name in that class's handler table
  Value argument;         ///< static argument; monostate means "pass the event's own value"
  bool hasArgument = false;
};

class Event {
public:
  /// Calls every listener, data-bound ones first, in order. `value` is the dynamic argument
  /// (a slider's value, a toggle's state, a field's text).
  void invoke(const Value& value = {}) const;
  void addListener(std::function<void(const Value&)> fn) { m_runtime.push_back(std::move(fn)); }
  void removeAllRuntimeListeners() { m_runtime.clear(); }

  std::vector<EventBinding> bindings;

private:
  std::vector<std::function<void(const Value&)>> m_runtime;
};

}  // namespace ka
