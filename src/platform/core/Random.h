// Seedable random numbers: one generator per game process, same sequence on every platform.
// xoshiro256** seeded through splitmix64; no standard distributions, whose output varies by library.
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/Math.h"

namespace ka {

/// Deterministic random generator. Not thread-safe; each peer owns its own.
class Random {
public:
  /// Starts the sequence of `seed`.
  explicit Random(std::uint64_t seed = 0x9E3779B97F4A7C15ull);

  /// Restarts the sequence of `seed`; the same seed always gives the same numbers.
  void seed(std::uint64_t seed);

  /// Uniform integer in [a, b), the upper bound excluded; `a` when b <= a.
  int range(int a, int b);

  /// Uniform float between a and b, both ends included (either order).
  float range(float a, float b);

  /// Uniform float in [0, 1], both ends included (24-bit resolution).
  float value();

  /// Colour from hue, saturation, value and alpha each drawn in its range (drawn in that order).
  Color colorHSV(float hueMin = 0, float hueMax = 1, float satMin = 0, float satMax = 1, float valMin = 0,
                 float valMax = 1, float alphaMin = 1, float alphaMax = 1);

  /// Next raw 64-bit output of the generator.
  std::uint64_t nextU64();

private:
  std::array<std::uint64_t, 4> m_state{};
};

}  // namespace ka
