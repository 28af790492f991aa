/*
 * Moves pictures between files and RGBA8 memory through the stb image libraries.
 */
#include "render/Image.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace ka::render {

Result<ImageData> readImage(const std::filesystem::path& file) {
  int w = 0, h = 0, n = 0;
  // The 4 forces RGBA output whatever the file holds; `n` receives the file's own channel count
  // and is not needed.
  unsigned char* px = stbi_load(file.string().c_str(), &w, &h, &n, 4);
  if (!px) return fail("cannot read the picture " + file.string() + ": " + stbi_failure_reason());
  ImageData img;
  img.width = w;
  img.height = h;
  img.rgba.assign(px, px + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  stbi_image_free(px);
  return img;
}

Result<void> writePng(const std::filesystem::path& file, const ImageData& image) {
  if (image.width <= 0 || image.height <= 0) return fail("cannot write " + file.string() + ": the image is empty");
  // Rows are packed without padding, so `rgba` must hold width * height * 4 bytes.
  if (stbi_write_png(file.string().c_str(), image.width, image.height, 4, image.rgba.data(), image.width * 4) == 0) {
    return fail("cannot write the PNG " + file.string());
  }
  return {};
}

}  // namespace ka::render
