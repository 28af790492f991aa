// A fixed-size histogram of durations with log-spaced buckets (32 per power of two, so a bucket is at
// most about 3 % wide): memory stays the same however long a run is, and percentiles come from the
// counts. Single-threaded; merge one per thread at the end.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace ka::bench {

class Histogram {
public:
  /// Records a duration in seconds (negative ones count as zero).
  void add(double seconds) {
    auto us = static_cast<std::uint64_t>(std::max(0.0, seconds) * 1e6 + 0.5);
    ++m_counts[index(us)];
    ++m_total;
    m_max = std::max(m_max, us);
  }
  void merge(const Histogram& other) {
    for (std::size_t i = 0; i < kBuckets; ++i) m_counts[i] += other.m_counts[i];
    m_total += other.m_total;
    m_max = std::max(m_max, other.m_max);
  }
  std::uint64_t count() const { return m_total; }
  /// The largest value, exact, in seconds.
  double max() const { return static_cast<double>(m_max) * 1e-6; }
  /// The value (seconds, the middle of its bucket) below which a fraction `p` of the samples lie.
  double percentile(double p) const {
    if (m_total == 0) return 0;
    auto rank = static_cast<std::uint64_t>(p * static_cast<double>(m_total));
    rank = std::min(rank, m_total - 1);
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < kBuckets; ++i) {
      seen += m_counts[i];
      if (seen > rank) return std::min(middle(i), static_cast<double>(m_max)) * 1e-6;
    }
    return max();
  }

private:
  static constexpr int kSubBits = 5;  // 32 buckets per power of two
  static constexpr std::uint64_t kSub = 1u << kSubBits;
  static constexpr std::size_t kBuckets = kSub + (64 - kSubBits) * kSub;

  static std::size_t index(std::uint64_t v) {
    if (v < kSub) return static_cast<std::size_t>(v);
    int e = 63 - std::countl_zero(v);  // v in [2^e, 2^(e+1))
    std::uint64_t sub = (v >> (e - kSubBits)) & (kSub - 1);
    return static_cast<std::size_t>(kSub + static_cast<std::uint64_t>(e - kSubBits) * kSub + sub);
  }
  static double middle(std::size_t i) {
    if (i < kSub) return static_cast<double>(i);
    std::size_t k = i - kSub;
    int e = static_cast<int>(k / kSub) + kSubBits;
    double low = static_cast<double>((kSub + k % kSub) << (e - kSubBits));
    double width = static_cast<double>(std::uint64_t{1} << (e - kSubBits));
    return low + width / 2;
  }

  std::array<std::uint64_t, kBuckets> m_counts{};
  std::uint64_t m_total = 0;
  std::uint64_t m_max = 0;
};

}  // namespace ka::bench
