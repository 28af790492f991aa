// The field visitor: a component declares its design-data fields once, in `fields(Fields&)`.
// The same declaration serves scene loading, references between objects and debug dumps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Math.h"
#include "platform/core/Ref.h"

namespace ka {

class GameObject;
class Component;
class Event;

/// Name of a template in assets/templates (the loader checks that it exists).
struct TemplateRef {
  std::string name;
  bool empty() const { return name.empty(); }
};

/// Name of a media asset (sound clip, sprite, mesh) resolved by the layer that plays or draws it.
struct AssetRef {
  std::string name;
  bool empty() const { return name.empty(); }
};

/// How a reference field is read and written, independent of the referenced type.
struct RefSlot {
  /// Assigns the object found at the path; false if it lacks the wanted component.
  std::function<bool(GameObject*)> assign;
  /// The object currently referred to (for dumps), or null.
  std::function<GameObject*()> current;
  /// Wanted component type for messages ("GameObject" for plain object refs).
  std::string typeName;
};

struct RefListSlot {
  std::function<void()> clear;
  std::function<bool(GameObject*)> append;  ///< null object appends an empty ref
  std::function<std::vector<GameObject*>()> current;
  std::string typeName;
};

GameObject* objectOf(Component* c);
std::string componentTypeName(const std::type_info& t);

/// Visitor over a component's fields. Implemented by the loader, the dumper and tests.
class Fields {
public:
  virtual ~Fields() = default;

  virtual void field(std::string_view name, bool& v) = 0;
  virtual void field(std::string_view name, std::int32_t& v) = 0;
  virtual void field(std::string_view name, std::uint8_t& v) = 0;
  virtual void field(std::string_view name, float& v) = 0;
  virtual void field(std::string_view name, std::string& v) = 0;
  virtual void field(std::string_view name, Vec3& v) = 0;
  virtual void field(std::string_view name, Color& v) = 0;
  virtual void field(std::string_view name, std::vector<std::int32_t>& v) = 0;
  virtual void field(std::string_view name, std::vector<float>& v) = 0;
  virtual void field(std::string_view name, std::vector<std::string>& v) = 0;
  virtual void field(std::string_view name, std::vector<Color>& v) = 0;
  virtual void field(std::string_view name, TemplateRef& v) = 0;
  virtual void field(std::string_view name, std::vector<TemplateRef>& v) = 0;
  virtual void field(std::string_view name, AssetRef& v) = 0;
  virtual void field(std::string_view name, std::vector<AssetRef>& v) = 0;
  virtual void field(std::string_view name, Event& v) = 0;
  virtual void refField(std::string_view name, const RefSlot& slot) = 0;
  virtual void refListField(std::string_view name, const RefListSlot& slot) = 0;

  template <class T>
  void operator()(std::string_view name, T& v) {
    field(name, v);
  }
  template <class T>
  void operator()(std::string_view name, Ref<T>& r);
  template <class T>
  void operator()(std::string_view name, std::vector<Ref<T>>& list);
};

namespace detail {

template <class T>
bool assignRef(Ref<T>& r, GameObject* obj);
template <class T>
GameObject* refObject(const Ref<T>& r);

}  // namespace detail

template <class T>
void Fields::operator()(std::string_view name, Ref<T>& r) {
  RefSlot slot;
  slot.assign = [&r](GameObject* obj) { return detail::assignRef(r, obj); };
  slot.current = [&r]() { return detail::refObject(r); };
  slot.typeName = std::is_same_v<T, GameObject> ? "GameObject" : componentTypeName(typeid(T));
  refField(name, slot);
}

template <class T>
void Fields::operator()(std::string_view name, std::vector<Ref<T>>& list) {
  RefListSlot slot;
  slot.clear = [&list]() { list.clear(); };
  slot.append = [&list](GameObject* obj) {
    Ref<T> r;
    if (obj && !detail::assignRef(r, obj)) return false;
    list.push_back(r);
    return true;
  };
  slot.current = [&list]() {
    std::vector<GameObject*> out;
    for (auto& r : list) out.push_back(detail::refObject(r));
    return out;
  };
  slot.typeName = std::is_same_v<T, GameObject> ? "GameObject" : componentTypeName(typeid(T));
  refListField(name, slot);
}

}  // namespace ka
