// Class-wide (static) game state that belongs to one peer: each Engine keeps its own copy.
// Tests run several peers in one process; switching the current engine swaps these values.
#pragma once

#include <any>
#include <cstddef>
#include <utility>
#include <vector>

namespace ka {

class ClassWideBase {
public:
  ClassWideBase();
  virtual ~ClassWideBase() = default;
  ClassWideBase(const ClassWideBase&) = delete;
  ClassWideBase& operator=(const ClassWideBase&) = delete;

  virtual std::any save() const = 0;
  virtual void restore(const std::any& v) = 0;
  virtual void reset() = 0;

  /// Every class-wide value of the process, in registration order.
  static std::vector<ClassWideBase*>& all();
};

/// A static field of a game class. Reads and writes go to the current peer's value.
/// Starts at its initial value in every new engine ("at app start").
template <class T>
class ClassWide final : public ClassWideBase {
public:
  ClassWide() : m_initial(), m_value() {}
  explicit ClassWide(T initial) : m_initial(initial), m_value(std::move(initial)) {}

  T& get() { return m_value; }
  const T& get() const { return m_value; }
  operator T&() { return m_value; }
  operator const T&() const { return m_value; }
  T* operator->() { return &m_value; }
  ClassWide& operator=(T v) {
    m_value = std::move(v);
    return *this;
  }

  std::any save() const override { return m_value; }
  void restore(const std::any& v) override { m_value = std::any_cast<const T&>(v); }
  void reset() override { m_value = m_initial; }

private:
  T m_initial;
  T m_value;
};

/// One peer's copy of every class-wide value.
class ClassWideBank {
public:
  /// Stores the live values into this bank.
  void saveLive();
  /// Puts this bank's values live (initial values for those never saved).
  void restoreLive() const;

private:
  std::vector<std::any> m_values;
};

}  // namespace ka
