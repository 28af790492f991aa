/*
 * Bakes a font into a one-channel atlas and turns text into quads that sample it. `load` fills the
 * atlas and the glyph table; `layout` and `width` then walk the decoded text in the same way,
 * scaling from the bake size to the requested height. Before a successful load they return no
 * quads and zero.
 */
#include "render/Font.h"

#include <fstream>
#include <iterator>

#include <stb/stb_truetype.h>

#include "platform/core/Utf8.h"

#ifndef KA_SYSTEM_FONT
#define KA_SYSTEM_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#endif

namespace ka::render {

std::filesystem::path Font::find(const std::filesystem::path& assetsDir) {
  // With an error code passed in, a path that cannot be examined counts as not found instead of
  // throwing.
  std::error_code ec;
  const auto shipped = assetsDir / "fonts" / "DejaVuSans.ttf";
  if (std::filesystem::is_regular_file(shipped, ec)) return shipped;
  const std::filesystem::path system = KA_SYSTEM_FONT;
  if (std::filesystem::is_regular_file(system, ec)) return system;
  return {};
}

Result<void> Font::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read the font " + file.string());
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  stbtt_fontinfo info;
  // Not a font: the offset is -1, and stb_truetype would read before the buffer with it.
  const int offset = data.size() < 12 ? -1 : stbtt_GetFontOffsetForIndex(data.data(), 0);
  if (offset < 0 || !stbtt_InitFont(&info, data.data(), offset)) {
    return fail(file.string() + " is not a TrueType font");
  }
  int asc = 0, desc = 0, gap = 0;
  stbtt_GetFontVMetrics(&info, &asc, &desc, &gap);
  const float em = stbtt_ScaleForMappingEmToPixels(&info, 1.0f);
  // Stored as a fraction of the em: 1800 units in a font of 2000 per em become 0.9, or 18 pixels
  // at height 20.
  m_ascent = static_cast<float>(asc) * em;
  m_descent = static_cast<float>(desc) * em;

  std::vector<std::uint8_t> atlas(static_cast<std::size_t>(kAtlas) * kAtlas);
  std::vector<stbtt_bakedchar> baked(kCount);
  // Bake by em height so that `pixelHeight` means the same as a font size in points-as-pixels.
  const float bakePx = kBake * stbtt_ScaleForMappingEmToPixels(&info, 1.0f) / stbtt_ScaleForPixelHeight(&info, 1.0f);
  // stb_truetype measures `bakePx` from ascent to descent: if that span is 2400 units and the em
  // 2000, it is 56 * 1.2 = 67.2.
  if (stbtt_BakeFontBitmap(data.data(), 0, bakePx, atlas.data(), kAtlas, kAtlas, kFirst, kCount, baked.data()) == 0) {
    return fail(file.string() + ": the glyphs do not fit the atlas");
  }
  // Replaced only at this point, so a load that failed above keeps the previous glyphs and atlas.
  m_glyphs.clear();
  for (const auto& b : baked) {
    m_glyphs.push_back({static_cast<float>(b.x0), static_cast<float>(b.y0), static_cast<float>(b.x1),
                        static_cast<float>(b.y1), b.xoff, b.yoff, b.xadvance});
  }
  m_atlas = std::move(atlas);
  return {};
}

std::vector<Font::Quad> Font::layout(std::string_view utf8, float pixelHeight) const {
  std::vector<Quad> out;
  if (!loaded()) return out;
  const float k = pixelHeight / kBake;
  float pen = 0;
  for (std::uint32_t cp : utf8::decode(utf8)) {
    if (cp < static_cast<std::uint32_t>(kFirst) || cp >= static_cast<std::uint32_t>(kFirst + kCount)) cp = '?';
    const Glyph& g = m_glyphs[cp - kFirst];
    // A glyph with an empty box, such as the space, yields no quad but still moves the pen.
    if (g.x1 > g.x0) {
      Quad q;
      // `yoff` runs downwards from the baseline to the box top, hence the sign change: at scale 1,
      // yoff -40 and box height 42 put the bottom at -2 and the top at 40.
      q.p0 = {pen + g.xoff * k, -(g.yoff + (g.y1 - g.y0)) * k};
      q.p1 = {pen + (g.xoff + (g.x1 - g.x0)) * k, -g.yoff * k};
      q.uv0 = {g.x0 / kAtlas, g.y1 / kAtlas};
      q.uv1 = {g.x1 / kAtlas, g.y0 / kAtlas};
      out.push_back(q);
    }
    pen += g.advance * k;
  }
  return out;
}

float Font::width(std::string_view utf8, float pixelHeight) const {
  if (!loaded()) return 0;
  const float k = pixelHeight / kBake;
  float pen = 0;
  for (std::uint32_t cp : utf8::decode(utf8)) {
    // Must match the substitution in `layout`, or the measured width would differ from the drawn
    // line.
    if (cp < static_cast<std::uint32_t>(kFirst) || cp >= static_cast<std::uint32_t>(kFirst + kCount)) cp = '?';
    pen += m_glyphs[cp - kFirst].advance * k;
  }
  return pen;
}

}  // namespace ka::render
