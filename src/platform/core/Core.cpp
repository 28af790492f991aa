// Small pieces of the core: object ids, class-wide values, clocks, the type registry, events,
// the routine awaiter.
#include <atomic>
#include <chrono>
#include <typeinfo>

#include "platform/core/ClassWide.h"
#include "platform/core/Component.h"
#include "platform/core/Engine.h"
#include "platform/core/Event.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/core/Ref.h"
#include "platform/core/Routine.h"
#include "platform/core/Time.h"
#include "platform/core/TypeRegistry.h"

#include <cxxabi.h>

namespace ka {

namespace {
std::atomic<std::uint64_t> g_nextInstanceId{0};
}

// The increment comes before the read, so the first Object gets id 1 and this constructor does not
// hand out 0. The atomic counter keeps ids distinct across threads.
Object::Object() : m_instanceId(++g_nextInstanceId) {}

// ---- class-wide values ----

ClassWideBase::ClassWideBase() { all().push_back(this); }

// A static inside the function is built on first use, so a class-wide value that registers during
// static initialization finds the list ready whatever the order of translation units.
std::vector<ClassWideBase*>& ClassWideBase::all() {
  static std::vector<ClassWideBase*> values;
  return values;
}

void ClassWideBank::saveLive() {
  auto& all = ClassWideBase::all();
  m_values.resize(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) m_values[i] = all[i]->save();
}

// Slots match all() by index, so registration order must stay the same between save and restore. A
// value without a filled slot is reset: with 3 saved slots and 5 registered values, indexes 3 and
// 4 go back to their initial values, and a bank that was never saved resets them all.
void ClassWideBank::restoreLive() const {
  auto& all = ClassWideBase::all();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i < m_values.size() && m_values[i].has_value()) {
      all[i]->restore(m_values[i]);
    } else {
      all[i]->reset();
    }
  }
}

// ---- clocks ----

namespace {
double steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

RealClock::RealClock() : m_origin(steadySeconds()) {}
double RealClock::now() const { return steadySeconds() - m_origin; }

// ---- type registry ----

TypeRegistry& TypeRegistry::global() {
  static TypeRegistry registry;
  return registry;
}

// A name already present returns its existing entry and the type argument goes unused. Each
// ClassInfo has its own allocation, so the raw pointer kept in m_byType survives growth of either
// map.
ClassInfo& TypeRegistry::insert(const std::string& name, std::type_index type) {
  auto it = m_byName.find(name);
  if (it != m_byName.end()) return *it->second;
  auto info = std::make_unique<ClassInfo>();
  info->name = name;
  info->type = type;
  ClassInfo& ref = *info;
  m_byName.emplace(name, std::move(info));
  m_byType[type] = &ref;
  return ref;
}

const ClassInfo* TypeRegistry::find(std::string_view name) const {
  auto it = m_byName.find(name);
  return it == m_byName.end() ? nullptr : it->second.get();
}

const ClassInfo* TypeRegistry::find(std::type_index type) const {
  auto it = m_byType.find(type);
  return it == m_byType.end() ? nullptr : it->second;
}

// A registered name wins. Otherwise the demangled name is cut after its last "::", so ka::Door
// gives Door, and a failed demangling falls back to the raw type name. The demangled buffer is
// malloc memory, hence std::free.
std::string componentTypeName(const std::type_info& t) {
  if (const ClassInfo* info = TypeRegistry::global().find(std::type_index(t))) return info->name;
  int status = 0;
  char* demangled = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && demangled ? demangled : t.name();
  std::free(demangled);
  auto pos = out.rfind("::");
  return pos == std::string::npos ? out : out.substr(pos + 2);
}

GameObject* objectOf(Component* c) { return c ? &c->gameObject() : nullptr; }

// ---- events ----

void Event::invoke(const Value& value) const {
  for (const EventBinding& b : bindings) {
    if (!b.target.alive()) continue;  // a missing object is skipped
    if (b.component == kGameObjectTarget) {
      // The one object-level handler designers need: showing and hiding panels from buttons.
      const Value& arg = b.hasArgument ? b.argument : value;
      if (b.method == "SetActive") b.target->setActive(detail::fromValue<bool>(arg));
      continue;
    }
    Component* c = b.target->getComponentByName(b.component);
    if (!c || !c->classInfo()) {
      log::warning("event target " + b.target->path() + " has no component " + b.component);
      continue;
    }
    const MethodFn* fn = c->classInfo()->method(b.method);
    if (!fn) {
      log::warning("component " + b.component + " has no handler " + b.method);
      continue;
    }
    // An argument stored in the binding wins over the value passed to invoke.
    const Value& arg = b.hasArgument ? b.argument : value;
    (*fn)(*c, std::span<const Value>(&arg, 1));
  }
  // Copy: a listener may add listeners.
  auto runtime = m_runtime;
  for (auto& fn : runtime) fn(value);
}

// ---- routines ----

void WaitSeconds::await_suspend(Routine::Handle h) const noexcept {
  Engine* e = Engine::current();
  auto& p = h.promise();
  if (e) {
    // Engine::runRoutines wants both the time reached and a frame later than waitFrame, so a wait
    // of 0 seconds still lasts until the next frame.
    p.resumeAt = e->time().time + static_cast<double>(seconds);
    p.waitFrame = e->time().frameCount;
  }
}

}  // namespace ka
