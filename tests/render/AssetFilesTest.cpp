// Render assets read from disk: OBJ meshes, pictures and fonts are read, or refused with a reason
// that names the file (and the line, for meshes). No display needed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/Font.h"
#include "render/Image.h"
#include "render/Meshes.h"
#include "support/TempAssets.h"

namespace ka::render {
namespace {

// Feeds small files written to a temporary folder to the mesh, picture and font loaders, and
// checks both the accepted result and the text of each refusal. The later tests need no temporary
// files: one checks the geometry of the built-in shapes, and the other walks the shipped JSON to
// see that each shape name it uses can be drawn.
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
    // Each row overwrites the same file, which is why all the expected messages start with m.obj.
    assets.write("m.obj", c.obj);
    Result<MeshData> mesh = loadObj(assets.dir() / "m.obj");
    if (*c.error == '\0') {
      ASSERT_TRUE(mesh) << mesh.error();
      // The two triangles share the corners on the quad's diagonal: four vertices serve six
      // indices.
      EXPECT_EQ(mesh->vertices.size(), 4u);
      EXPECT_EQ(mesh->indices.size(), 6u);  // the quad fanned into two triangles
    } else {
      ASSERT_FALSE(mesh) << c.obj;
      // Searches for the text instead of comparing all of it, so the message may carry the folder
      // in front of the file name.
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
  // The same Font object goes through two refusals and then a real load, so a failed load must not
  // leave it unusable.
  EXPECT_FALSE(font.load(assets.dir() / "none.ttf"));
  // When no font is found in the assets folder, this part is skipped without failing the test.
  if (const auto shipped = Font::find(KA_ASSETS_DIR); !shipped.empty()) {
    Result<void> real = font.load(shipped);
    EXPECT_TRUE(real) << real.error();
    EXPECT_TRUE(font.loaded());
  }

  Result<void> empty = writePng(assets.dir() / "empty.png", ImageData{});
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().find("the image is empty"), std::string::npos);
  // The picture itself is valid, one pixel with four bytes, so only the absent folder can cause
  // the refusal.
  EXPECT_FALSE(writePng(assets.dir() / "no-such-dir" / "x.png", ImageData{1, 1, {1, 2, 3, 4}}));

  // Two pixels of four bytes each. The second has alpha 128 with full blue, so dropping alpha or
  // multiplying the colour by it would change the bytes that come back.
  const ImageData two{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  ASSERT_TRUE(writePng(assets.dir() / "two.png", two));
  Result<ImageData> back = readImage(assets.dir() / "two.png");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 2);
  EXPECT_EQ(back->rgba, two.rgba);
}

// Back faces are culled: a triangle wound against its normals would leave a hole in the shape.
TEST(RenderAssets, PrimitivesAreWoundOutwardsWithUnitNormals) {
  for (const char* shape : {"box", "sphere", "capsule", "cylinder", "cone", "plane", "torus", "dome"}) {
    SCOPED_TRACE(shape);
    const auto mesh = primitive(shape);
    ASSERT_TRUE(mesh);
    ASSERT_FALSE(mesh->indices.empty());
    int against = 0;
    for (std::size_t i = 0; i + 2 < mesh->indices.size(); i += 3) {
      const Vertex& a = mesh->vertices[mesh->indices[i]];
      const Vertex& b = mesh->vertices[mesh->indices[i + 1]];
      const Vertex& c = mesh->vertices[mesh->indices[i + 2]];
      // The cross product points to the side from which the corners run counter-clockwise. Corners
      // (0,0,0), (1,0,0), (0,1,0) give (0,0,1), which must agree with normals facing +z.
      const Vec3 face = glm::cross(b.position - a.position, c.position - a.position);
      if (glm::length(face) < 1e-9f) continue;  // the poles' slivers
      // Adding the three corner normals gives the general outward direction on curved shapes,
      // where no single corner normal matches the face. Zero counts as wrong too.
      if (glm::dot(face, a.normal + b.normal + c.normal) <= 0) ++against;
    }
    EXPECT_EQ(against, 0);
    for (const Vertex& v : mesh->vertices) ASSERT_NEAR(glm::length(v.normal), 1.0f, 1e-4f);
  }
}

// A shape name the renderer does not know is drawn as a box: a typo in a template would put a box
// where a hat or a ramp should be.
TEST(RenderAssets, EveryShippedShapeIsOneThePrimitivesDraw) {
  std::vector<std::string> unknown;
  int shapes = 0;
  for (const char* folder : {"templates", "scenes"}) {
    for (const auto& file : std::filesystem::directory_iterator(std::filesystem::path(KA_ASSETS_DIR) / folder)) {
      std::ifstream in(file.path());
      // With exceptions turned off, bad JSON comes back as a discarded value, so the next check
      // can name the file.
      const auto doc = nlohmann::json::parse(in, nullptr, false);
      ASSERT_FALSE(doc.is_discarded()) << file.path();
      // A std::function because the lambda calls itself, which it could not do through an auto
      // variable.
      std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& j) {
        if (j.is_array()) {
          for (const auto& e : j) walk(e);
        } else if (j.is_object()) {
          if (j.value("type", "") == "MeshRenderer") {
            const auto fields = j.value("fields", nlohmann::json::object());
            const std::string shape = fields.value("shape", "box");
            ++shapes;
            // A component that names a mesh is not judged by its shape, and "none" is accepted
            // although it is not a primitive. Names are collected instead of asserted, so one run
            // lists every bad one.
            if (fields.value("mesh", "").empty() && shape != "none" && !primitive(shape))
              unknown.push_back(file.path().filename().string() + ": " + shape);
          }
          for (const auto& [key, value] : j.items()) walk(value);
        }
      };
      walk(doc);
    }
  }
  // Guards against an empty pass: if the JSON keys changed, the walk would find no renderers and
  // the list of unknown shapes would be empty too.
  EXPECT_GT(shapes, 1000);
  EXPECT_EQ(unknown, std::vector<std::string>{});
}

}  // namespace
}  // namespace ka::render
