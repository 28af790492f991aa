// Liveness-checked references to engine objects (game objects and components).
// A Ref keeps the memory alive, so a destroyed object stays readable; alive() says whether it still exists.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace ka {

/// Base of everything the engine can destroy while others still hold it.
class Object : public std::enable_shared_from_this<Object> {
public:
  Object();
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  /// False once the engine has destroyed this object (end of the frame of the destroy call).
  bool isAlive() const { return m_alive; }
  /// Unique per process, increasing in creation order.
  std::uint64_t instanceId() const { return m_instanceId; }

protected:
  friend class Engine;
  friend class GameObject;
  bool m_alive = true;

private:
  std::uint64_t m_instanceId;
};

/// Shared ownership of the memory plus an alive test. Never dangles; may point at a destroyed object.
template <class T>
class Ref {
public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  explicit Ref(std::shared_ptr<T> p) : m_ptr(std::move(p)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& other) : m_ptr(other.shared()) {}

  /// Refers to something that has not been destroyed.
  bool alive() const { return m_ptr && m_ptr->isAlive(); }
  explicit operator bool() const { return alive(); }
  /// Refers to nothing at all (never assigned or reset).
  bool empty() const { return !m_ptr; }

  /// The object, destroyed or not; null only when empty.
  T* get() const { return m_ptr.get(); }
  T* operator->() const {
    assert(m_ptr && "dereferencing an empty Ref");
    return m_ptr.get();
  }
  T& operator*() const {
    assert(m_ptr && "dereferencing an empty Ref");
    return *m_ptr;
  }
  const std::shared_ptr<T>& shared() const { return m_ptr; }
  void reset() { m_ptr.reset(); }

  template <class U>
  bool operator==(const Ref<U>& o) const {
    return get() == o.get();
  }
  bool operator==(std::nullptr_t) const { return !m_ptr; }

private:
  std::shared_ptr<T> m_ptr;
};

/// A Ref to an object the engine owns. Returns an empty Ref for null.
template <class T>
Ref<T> refTo(T* obj) {
  if (!obj) return {};
  return Ref<T>(std::static_pointer_cast<T>(static_cast<Object*>(obj)->shared_from_this()));
}

/// Checked down-cast; empty when the object is not a U.
template <class U, class T>
Ref<U> refCast(const Ref<T>& r) {
  return Ref<U>(std::dynamic_pointer_cast<U>(r.shared()));
}

}  // namespace ka
