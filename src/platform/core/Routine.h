// Resumable routines as C++20 coroutines: `Routine camEnable() { co_await wait(9.8f); ... }`.
// The engine owns a started routine, resumes it in the frame loop and ends it with its object.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <utility>

namespace ka {

class Engine;

/// Return type of a routine. Does nothing until a component starts it.
class Routine {
public:
  struct promise_type {
    double resumeAt = 0;          ///< game time the current wait ends
    std::uint64_t waitFrame = 0;  ///< frame in which the wait began; resumes on a later frame
    bool started = false;

    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : m_handle(h) {}
  Routine(Routine&& o) noexcept : m_handle(std::exchange(o.m_handle, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      if (m_handle) m_handle.destroy();
      m_handle = std::exchange(o.m_handle, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() {
    if (m_handle) m_handle.destroy();
  }

  bool valid() const { return static_cast<bool>(m_handle); }
  /// Hands the coroutine frame over to the scheduler.
  Handle release() { return std::exchange(m_handle, {}); }

private:
  Handle m_handle;
};

/// `co_await wait(s)`: resumes on the first later frame whose game time has reached start + s.
struct WaitSeconds {
  float seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const noexcept;
  void await_resume() const noexcept {}
};

inline WaitSeconds wait(float seconds) { return WaitSeconds{seconds}; }
/// `co_await nextFrame()`: resumes in the next frame.
inline WaitSeconds nextFrame() { return WaitSeconds{0.0f}; }

/// Identifies a started routine so it can be stopped.
struct RoutineId {
  std::uint64_t value = 0;
  bool valid() const { return value != 0; }
};

}  // namespace ka
