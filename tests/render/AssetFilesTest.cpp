// Render assets read from disk: OBJ meshes, pictures and fonts are read, or refused with a reason
// that names the file (and the line, for meshes). No display needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/Font.h"
#include "render/Image.h"
#include "render/Meshes.h"
#include "support/TempAssets.h"

namespace ka::render {
namespace {

TEST(RenderAssets, ObjFilesAreReadOrRefusedWithFileAndLine) {
  test::TempAssets assets;
  struct Case {
    const char* obj;
    const char* error;  ///< empty: loads
  };
  const std::vector<Case> cases = {
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nf 1/1 2/1 3/1 4/1\n", ""},
      {"v 0 0 0\nv 1 0 0\nf 1 2 x\n", "m.obj:3: face index 'x' is not a number"},
      {"v 0 0 0\nv 1 0 0\nf 1 2 -1/1x\n", "m.obj:3: face index '1x' is not a number"},
      {"v 0 0 0\n\nf 1 2 3\n", "m.obj:3: face refers to a missing vertex"},
      {"v 0 0 0\nv 1 0 0\n", "m.obj has no triangles"},
  };
  for (const Case& c : cases) {
    assets.write("m.obj", c.obj);
    Result<MeshData> mesh = loadObj(assets.dir() / "m.obj");
    if (*c.error == '\0') {
      ASSERT_TRUE(mesh) << mesh.error();
      EXPECT_EQ(mesh->vertices.size(), 4u);
      EXPECT_EQ(mesh->indices.size(), 6u);  // the quad fanned into two triangles
    } else {
      ASSERT_FALSE(mesh) << c.obj;
      EXPECT_NE(mesh.error().find(c.error), std::string::npos) << mesh.error();
    }
  }
  Result<MeshData> missing = loadObj(assets.dir() / "none.obj");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot read " + (assets.dir() / "none.obj").string()), std::string::npos);
}

TEST(RenderAssets, PicturesAndFontsNameTheFileTheyRefuse) {
  test::TempAssets assets;
  const auto junk = assets.dir() / "junk.bin";
  assets.write("junk.bin", "neither a picture nor a font");

  Result<ImageData> picture = readImage(junk);
  ASSERT_FALSE(picture);
  EXPECT_NE(picture.error().find(junk.string()), std::string::npos) << picture.error();

  Font font;
  Result<void> baked = font.load(junk);
  ASSERT_FALSE(baked);
  EXPECT_NE(baked.error().find(junk.string() + " is not a TrueType font"), std::string::npos) << baked.error();
  EXPECT_FALSE(font.loaded());
  EXPECT_FALSE(font.load(assets.dir() / "none.ttf"));
  if (const auto shipped = Font::find(KA_ASSETS_DIR); !shipped.empty()) {
    Result<void> real = font.load(shipped);
    EXPECT_TRUE(real) << real.error();
    EXPECT_TRUE(font.loaded());
  }

  Result<void> empty = writePng(assets.dir() / "empty.png", ImageData{});
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().find("the image is empty"), std::string::npos);
  EXPECT_FALSE(writePng(assets.dir() / "no-such-dir" / "x.png", ImageData{1, 1, {1, 2, 3, 4}}));

  const ImageData two{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  ASSERT_TRUE(writePng(assets.dir() / "two.png", two));
  Result<ImageData> back = readImage(assets.dir() / "two.png");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 2);
  EXPECT_EQ(back->rgba, two.rgba);
}

}  // namespace
}  // namespace ka::render
