#include "platform/core/Random.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace ka {
namespace {

TEST(Random, SameSeedSameSequence) {
  Random a(1234);
  Random b(1234);
  Random other(1235);
  int differing = 0;
  for (int i = 0; i < 100; ++i) {
    const std::uint64_t x = a.nextU64();
    ASSERT_EQ(x, b.nextU64());
    differing += x != other.nextU64();
  }
  EXPECT_GT(differing, 95);

  // Reseeding restarts the sequence, through every kind of draw.
  Random r(77);
  std::vector<float> first;
  for (int i = 0; i < 20; ++i) first.push_back(r.range(0.0f, 10.0f) + static_cast<float>(r.range(0, 100)));
  r.seed(77);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(first[i], r.range(0.0f, 10.0f) + static_cast<float>(r.range(0, 100)));
  }
}

TEST(Random, SequenceIsFixedAcrossPlatforms) {
  // xoshiro256** seeded by splitmix64; values from an independent reference implementation.
  Random r(0);
  EXPECT_EQ(r.nextU64(), 0x99EC5F36CB75F2B4ull);
  EXPECT_EQ(r.nextU64(), 0xBF6E1F784956452Aull);
  EXPECT_EQ(r.nextU64(), 0x1A5F849D4933E6E0ull);
  EXPECT_EQ(Random().nextU64(), 0x422EA740D0977210ull);
}

TEST(Random, IntRangeExcludesUpperBoundAndCoversAll) {
  Random r(42);
  struct Case {
    int a, b;
  };
  const Case cases[] = {{0, 5}, {-3, 0}, {10, 11}, {-2, 3}};
  for (const Case& c : cases) {
    std::vector<int> seen(static_cast<std::size_t>(c.b - c.a), 0);
    for (int i = 0; i < 2000; ++i) {
      const int v = r.range(c.a, c.b);
      ASSERT_GE(v, c.a);
      ASSERT_LT(v, c.b);
      ++seen[static_cast<std::size_t>(v - c.a)];
    }
    for (std::size_t k = 0; k < seen.size(); ++k) EXPECT_GT(seen[k], 0) << "value " << c.a + static_cast<int>(k);
  }
  // Empty or reversed ranges give the first argument.
  EXPECT_EQ(r.range(5, 5), 5);
  EXPECT_EQ(r.range(7, 3), 7);
  // The widest range must not overflow.
  for (int i = 0; i < 1000; ++i) ASSERT_LT(r.range(INT_MIN, INT_MAX), INT_MAX);
}

TEST(Random, IntRangeOneToThreeIsFair) {
  Random r(9);
  std::array<int, 3> counts{};
  const int draws = 20000;
  for (int i = 0; i < draws; ++i) ++counts[static_cast<std::size_t>(r.range(1, 3))];
  EXPECT_EQ(counts[0], 0);
  // 50% each; five standard deviations is about 1.8%.
  EXPECT_NEAR(counts[1], draws / 2, draws * 0.02);
  EXPECT_NEAR(counts[2], draws / 2, draws * 0.02);
}

TEST(Random, FloatRangeStaysInsideBothEnds) {
  Random r(5);
  float lowest = 1e9f;
  float highest = -1e9f;
  for (int i = 0; i < 20000; ++i) {
    const float v = r.range(2.0f, 3.0f);
    ASSERT_GE(v, 2.0f);
    ASSERT_LE(v, 3.0f);
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
    const float rev = r.range(1.0f, -1.0f);
    ASSERT_GE(rev, -1.0f);
    ASSERT_LE(rev, 1.0f);
    const float u = r.value();
    ASSERT_GE(u, 0.0f);
    ASSERT_LE(u, 1.0f);
  }
  // Spread over the whole interval.
  EXPECT_LT(lowest, 2.001f);
  EXPECT_GT(highest, 2.999f);
  EXPECT_EQ(r.range(4.5f, 4.5f), 4.5f);
}

TEST(Random, FloatRangeReachesBothEndsExactly) {
  // These seeds start with the lowest and the highest 24-bit draw; the bounds must come out
  // exactly, even for ends that float arithmetic would round (0.1 + (0.3 - 0.1) != 0.3).
  constexpr std::uint64_t kSeedOfZero = 15115159;
  constexpr std::uint64_t kSeedOfOne = 8280086;
  EXPECT_EQ(Random(kSeedOfZero).value(), 0.0f);
  EXPECT_EQ(Random(kSeedOfOne).value(), 1.0f);
  EXPECT_EQ(Random(kSeedOfZero).range(0.1f, 0.3f), 0.1f);
  EXPECT_EQ(Random(kSeedOfOne).range(0.1f, 0.3f), 0.3f);
  EXPECT_EQ(Random(kSeedOfOne).range(-7.3f, 1e-3f), 1e-3f);
  EXPECT_EQ(Random(kSeedOfZero).range(-7.3f, 1e-3f), -7.3f);
}

TEST(Random, ColorHsvDrawsInsideRanges) {
  Random r(3);
  // Pinned ranges give exact colours; alpha defaults to opaque.
  EXPECT_EQ(r.colorHSV(0, 0, 1, 1, 1, 1), Color::red());
  const Color half = r.colorHSV(2.0f / 3, 2.0f / 3, 1, 1, 1, 1, 0.5f, 0.5f);
  EXPECT_NEAR(half.b, 1.0f, 1e-6f);
  EXPECT_EQ(half.a, 0.5f);
  for (int i = 0; i < 1000; ++i) {
    // Value fixed at 0.5 and saturation at 1: the brightest channel is 0.5, the darkest 0.
    const Color c = r.colorHSV(0, 1, 1, 1, 0.5f, 0.5f, 0.2f, 0.4f);
    ASSERT_NEAR(std::max({c.r, c.g, c.b}), 0.5f, 1e-6f);
    ASSERT_NEAR(std::min({c.r, c.g, c.b}), 0.0f, 1e-6f);
    ASSERT_GE(c.a, 0.2f);
    ASSERT_LE(c.a, 0.4f);
  }
}

}  // namespace
}  // namespace ka
