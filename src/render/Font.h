// Text for the UI and the world: one TrueType font (DejaVu Sans) baked into a glyph atlas with
// stb_truetype, and the layout of a UTF-8 line into textured quads. No GL here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/core/Math.h"
#include "platform/core/Result.h"

namespace ka::render {

class Font {
public:
  /// Glyph quad; positions in pixels from the pen origin on the baseline, y up.
  struct Quad {
    Vec2 p0, p1;    ///< bottom-left, top-right
    Vec2 uv0, uv1;  ///< matching atlas coordinates (v grows downwards in the atlas)
  };

  /// Bakes code points 32..255 of the font file. An error when the file is unreadable or not a font.
  Result<void> load(const std::filesystem::path& file);
  bool loaded() const { return !m_atlas.empty(); }

  /// Quads of one line at `pixelHeight` (the font's em height in pixels). Unknown characters show as '?'.
  std::vector<Quad> layout(std::string_view utf8, float pixelHeight) const;
  float width(std::string_view utf8, float pixelHeight) const;
  /// Distance from the baseline to the top / bottom of the line at `pixelHeight` (descent negative).
  float ascent(float pixelHeight) const { return m_ascent * pixelHeight; }
  float descent(float pixelHeight) const { return m_descent * pixelHeight; }

  /// One byte of coverage per texel, row 0 at the top.
  const std::vector<std::uint8_t>& atlas() const { return m_atlas; }
  int atlasWidth() const { return kAtlas; }
  int atlasHeight() const { return kAtlas; }

  /// The font the game ships, else the system's DejaVu Sans; empty path when neither exists.
  static std::filesystem::path find(const std::filesystem::path& assetsDir);

private:
  static constexpr int kAtlas = 1024;
  static constexpr float kBake = 56;  ///< pixel height the glyphs are baked at
  static constexpr int kFirst = 32;
  static constexpr int kCount = 224;
  struct Glyph {
    float x0, y0, x1, y1;  ///< atlas box, texels
    float xoff, yoff, advance;
  };
  std::vector<std::uint8_t> m_atlas;
  std::vector<Glyph> m_glyphs;
  float m_ascent = 0.8f, m_descent = -0.2f;
};

}  // namespace ka::render
