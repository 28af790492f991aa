#include "platform/core/Random.h"

#include <algorithm>

namespace ka {

namespace {

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

std::uint64_t splitMix64(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

constexpr float kMax24 = 16777215.0f;  // 2^24 - 1, so the top draw maps to exactly 1

}  // namespace

Random::Random(std::uint64_t seed) { this->seed(seed); }

void Random::seed(std::uint64_t seed) {
  // splitmix64 spreads any seed (including 0) over the state; its output is a bijection of four
  // distinct counters, so the state is never all zero.
  std::uint64_t s = seed;
  for (auto& word : m_state) word = splitMix64(s);
}

std::uint64_t Random::nextU64() {
  const std::uint64_t result = rotl(m_state[1] * 5, 7) * 9;
  const std::uint64_t t = m_state[1] << 17;
  m_state[2] ^= m_state[0];
  m_state[3] ^= m_state[1];
  m_state[1] ^= m_state[2];
  m_state[0] ^= m_state[3];
  m_state[2] ^= t;
  m_state[3] = rotl(m_state[3], 45);
  return result;
}

int Random::range(int a, int b) {
  if (b <= a) return a;
  const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(b) - a);
  // Reject the few draws below 2^64 mod span so every value has the same share.
  const std::uint64_t threshold = (0 - span) % span;
  std::uint64_t x = nextU64();
  while (x < threshold) x = nextU64();
  return static_cast<int>(static_cast<std::int64_t>(a) + static_cast<std::int64_t>(x % span));
}

float Random::value() { return static_cast<float>(nextU64() >> 40) / kMax24; }

float Random::range(float a, float b) {
  const float t = value();
  // Weighted form so t = 0 gives exactly a and t = 1 exactly b; the clamp absorbs rounding.
  const float v = a * (1.0f - t) + b * t;
  return std::clamp(v, std::min(a, b), std::max(a, b));
}

Color Random::colorHSV(float hueMin, float hueMax, float satMin, float satMax, float valMin, float valMax,
                       float alphaMin, float alphaMax) {
  // Separate statements fix the draw order, which function arguments would not.
  const float h = range(hueMin, hueMax);
  const float s = range(satMin, satMax);
  const float v = range(valMin, valMax);
  const float alpha = range(alphaMin, alphaMax);
  Color c = math::hsvToRgb(h, s, v);
  c.a = alpha;
  return c;
}

}  // namespace ka
