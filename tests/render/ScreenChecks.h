// Picture checks shared by the screenshot tests: is a picture blank, and how many pixels two
// pictures differ in beyond antialiasing noise.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "render/Image.h"

namespace ka::render::test {

/// Pixels whose colour differs by more than antialiasing noise in some channel.
inline int changedPixels(const ImageData& a, const ImageData& b) {
  if (a.rgba.size() != b.rgba.size()) return static_cast<int>(a.rgba.size() / 4);
  int n = 0;
  for (std::size_t p = 0; p + 3 < a.rgba.size(); p += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(int(a.rgba[p + c]) - int(b.rgba[p + c])) > 24) {
        ++n;
        break;
      }
    }
  }
  return n;
}

/// Blank: one colour nearly everywhere. Counts distinct coarse colours and the luminance spread.
inline bool looksBlank(const ImageData& img) {
  std::vector<bool> seen(4096);
  int distinct = 0;
  double sum = 0, sq = 0;
  const std::size_t n = img.rgba.size() / 4;
  for (std::size_t p = 0; p < n; ++p) {
    const auto* px = &img.rgba[p * 4];
    const int key = (px[0] >> 4) << 8 | (px[1] >> 4) << 4 | (px[2] >> 4);
    if (!seen[static_cast<std::size_t>(key)]) {
      seen[static_cast<std::size_t>(key)] = true;
      ++distinct;
    }
    const double l = 0.3 * px[0] + 0.59 * px[1] + 0.11 * px[2];
    sum += l;
    sq += l * l;
  }
  const double mean = sum / static_cast<double>(n);
  const double spread = std::sqrt(std::max(0.0, sq / static_cast<double>(n) - mean * mean));
  return distinct < 24 || spread < 8;
}

}  // namespace ka::render::test
