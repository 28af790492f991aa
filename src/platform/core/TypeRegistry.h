// Component types by name: factories for the loader, and per-class tables of methods (handlers,
// remote calls, delayed calls) and routines that data and peers name as text.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <type_traits>

#include "platform/core/Component.h"
#include "platform/core/Routine.h"
#include "platform/core/Value.h"

namespace ka {

// Lets text from data files and peers create components and call their members. Registration
// stores a factory and returns a builder, whose calls wrap member function pointers in type-erased
// lambdas kept under their names. A caller later finds the ClassInfo by name or type, looks up an
// entry and invokes it with a component, plus a span of values for a method. The lambdas downcast
// without a check, so the component passed must really be of the registered class.
class Component;

using MethodFn = std::function<void(Component&, std::span<const Value>)>;
using RoutineFn = std::function<Routine(Component&)>;

struct ClassInfo {
  std::string name;
  std::type_index type = typeid(void);
  // Stays empty for a type that is abstract or has no default constructor, so test it before
  // calling.
  std::function<std::shared_ptr<Component>()> create;
  std::map<std::string, MethodFn, std::less<>> methods;
  std::map<std::string, RoutineFn, std::less<>> routines;

  // The pointer refers into the map, so it stays valid when other methods are added; null means
  // the name is unknown.
  const MethodFn* method(std::string_view n) const {
    auto it = methods.find(n);
    return it == methods.end() ? nullptr : &it->second;
  }
  const RoutineFn* routine(std::string_view n) const {
    auto it = routines.find(n);
    return it == routines.end() ? nullptr : &it->second;
  }
};

namespace detail {

// Converts leniently: a kind that does not fit gives the type's default instead of an error. A
// float parameter given integer 3 gets 3.0, an int given 2.9 gets 2 because the cast truncates,
// and a bool given a float gets false.
template <class A>
std::decay_t<A> fromValue(const Value& v) {
  using T = std::decay_t<A>;
  if constexpr (std::is_same_v<T, bool>) {
    if (auto* b = std::get_if<bool>(&v)) return *b;
    if (auto* i = std::get_if<std::int32_t>(&v)) return *i != 0;
    return false;
  } else if constexpr (std::is_same_v<T, float>) {
    if (auto* f = std::get_if<float>(&v)) return *f;
    if (auto* i = std::get_if<std::int32_t>(&v)) return static_cast<float>(*i);
    return 0.0f;
  } else if constexpr (std::is_integral_v<T>) {
    if (auto* i = std::get_if<std::int32_t>(&v)) return static_cast<T>(*i);
    if (auto* f = std::get_if<float>(&v)) return static_cast<T>(*f);
    if (auto* b = std::get_if<bool>(&v)) return static_cast<T>(*b);
    return T{};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return {};
  } else if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else {
    if (auto* x = std::get_if<T>(&v)) return *x;
    return T{};
  }
}

template <class C, class... Args, std::size_t... I>
void callWith(C& obj, void (C::*fn)(Args...), std::span<const Value> args, std::index_sequence<I...>) {
  // Fills in for arguments the caller left out: a method of two parameters called with one gets a
  // default for the second. Surplus arguments are ignored.
  static const Value none;
  (obj.*fn)(fromValue<Args>(I < args.size() ? args[I] : none)...);
}

}  // namespace detail

/// Fluent registration of one class: `registry.add<Launcher>("Launcher").method("Connect", &Launcher::Connect)`.
template <class T>
class ClassBuilder {
public:
  explicit ClassBuilder(ClassInfo& info) : m_info(info) {}

  template <class C, class... Args>
  ClassBuilder& method(std::string_view name, void (C::*fn)(Args...)) {
    // C can be a base of T, because a pointer to an inherited method has the base's type; the cast
    // therefore goes to T.
    m_info.methods[std::string(name)] = [fn](Component& c, std::span<const Value> args) {
      detail::callWith(static_cast<T&>(c), fn, args, std::index_sequence_for<Args...>{});
    };
    return *this;
  }
  /// A method that takes the arguments as they came (a remote call that checks their count and kinds).
  template <class C>
  ClassBuilder& rawMethod(std::string_view name, void (C::*fn)(std::span<const Value>)) {
    m_info.methods[std::string(name)] = [fn](Component& c, std::span<const Value> args) {
      (static_cast<T&>(c).*fn)(args);
    };
    return *this;
  }
  template <class C>
  ClassBuilder& routine(std::string_view name, Routine (C::*fn)()) {
    m_info.routines[std::string(name)] = [fn](Component& c) { return (static_cast<T&>(c).*fn)(); };
    return *this;
  }

private:
  ClassInfo& m_info;
};

/// Process-wide: every peer knows the same types.
class TypeRegistry {
public:
  static TypeRegistry& global();

  template <class T>
  ClassBuilder<T> add(std::string name) {
    ClassInfo& info = insert(name, typeid(T));
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
      info.create = [] {
        auto c = std::make_shared<T>();
        c->setPhysicsHooks(physicsHooksOf<T>());
        return std::static_pointer_cast<Component>(c);
      };
    }
    return ClassBuilder<T>(info);
  }

  const ClassInfo* find(std::string_view name) const;
  const ClassInfo* find(std::type_index type) const;

private:
  ClassInfo& insert(const std::string& name, std::type_index type);
  std::map<std::string, std::unique_ptr<ClassInfo>, std::less<>> m_byName;
  // Non-owning: points at entries held by m_byName, whose unique_ptr keeps each ClassInfo at one
  // address. The reference inside ClassBuilder relies on that too.
  std::map<std::type_index, ClassInfo*> m_byType;
};

}  // namespace ka
