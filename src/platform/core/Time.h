// Frame timing and the clocks that drive it: real time in the app, a stepped clock in tests.
#pragma once

#include <cstdint>

namespace ka {

/// What game code reads about time. Inside a fixed step, deltaTime is the fixed step.
struct Time {
  double time = 0;               ///< game time at the start of this frame, seconds
  float deltaTime = 0;           ///< frame time (the fixed step inside FixedUpdate)
  float unscaledDeltaTime = 0;   ///< frame time before the time scale
  float fixedDeltaTime = 0.02f;  ///< physics step
  double fixedTime = 0;          ///< game time of the current or last fixed step
  std::uint64_t frameCount = 0;  ///< frames started so far
  bool inFixedStep = false;
};

/// Source of seconds for the frame loop and the network transports.
class Clock {
public:
  virtual ~Clock() = default;
  /// Seconds since an arbitrary start; never decreases.
  virtual double now() const = 0;
};

/// Wall-clock time (steady clock).
class RealClock final : public Clock {
public:
  RealClock();
  double now() const override;

private:
  double m_origin;
};

/// A clock that moves only when told to: deterministic tests and as-fast-as-possible runs.
class VirtualClock final : public Clock {
public:
  double now() const override { return m_now; }
  void advance(double seconds) { m_now += seconds; }
  void set(double seconds) { m_now = seconds; }

private:
  double m_now = 0;
};

}  // namespace ka
