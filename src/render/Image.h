// Pictures on the CPU: PNG (and other stb_image formats) read into RGBA, and PNG written from RGBA.
// Used for material textures, UI sprites and screenshots.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace ka::render {

/// RGBA8 pixels, row 0 at the top.
struct ImageData {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

std::optional<ImageData> readImage(const std::filesystem::path& file);
/// Writes a PNG; false when the file cannot be written.
bool writePng(const std::filesystem::path& file, const ImageData& image);

}  // namespace ka::render
