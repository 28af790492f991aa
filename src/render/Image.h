// Pictures on the CPU: PNG (and other stb_image formats) read into RGBA, and PNG written from RGBA.
// Used for material textures, UI sprites and screenshots.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/core/Result.h"

namespace ka::render {

/// RGBA8 pixels, row 0 at the top.
struct ImageData {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

/// Reads and decodes a picture; the error names the file and the decoder's reason.
Result<ImageData> readImage(const std::filesystem::path& file);
/// Writes a PNG; an error when the image is empty or the file cannot be written.
Result<void> writePng(const std::filesystem::path& file, const ImageData& image);

}  // namespace ka::render
