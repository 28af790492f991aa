// Triangle meshes on the CPU: the primitives every MeshRenderer shape names, generated in code, and
// mesh assets read from Wavefront OBJ files. The renderer uploads them once and keeps them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/core/Math.h"
#include "platform/core/Result.h"

namespace ka::render {

struct Vertex {
  Vec3 position;
  Vec3 normal;
  Vec2 uv;
};

/// Counter-clockwise triangles seen from outside, unit normals.
struct MeshData {
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;
};

/// The primitive named `shape` ("box", "sphere", "capsule", "cylinder", "plane", "cone", "torus",
/// "dome"), sized like the engine's unit primitives: box, sphere and cylinder 1 across, capsule 1
/// across and 2 tall, cylinder 2 tall, cone 1 across and 1 tall, plane 10×10 facing +y, torus 1
/// across with a tube 0.2 thick lying in the xz plane, dome half a sphere 1 across on its flat side
/// at y = 0. Null for an unknown name.
std::optional<MeshData> primitive(std::string_view shape);

/// A mesh from an OBJ file (v, vn, vt, f with polygons fanned); the error names the file and line.
Result<MeshData> loadObj(const std::filesystem::path& file);

}  // namespace ka::render
