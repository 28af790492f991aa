/*
 * Builds triangle meshes in memory, either from a shape name or by reading OBJ text line by line.
 * The shape helpers append to a MeshData they are handed and number their indices from its current
 * vertex count, so one mesh can be put together from several parts: a cylinder is a lathed side
 * plus two discs. Round shapes are described as a profile of rings, which is then swept around the
 * y axis. Parts keep their own vertices even where they touch, because a vertex holds a single
 * normal and a shared one would smooth the edge away.
 */
#include "render/Meshes.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace ka::render {

namespace {

constexpr float kTau = 2.0f * math::kPi;

// Appends a parallelogram with corners origin, origin + u, origin + u + v and origin + v. The
// winding follows u then v, so cross(u, v) must point the same way as `n`; swapping u and v would
// turn the face inside out while its normal still looked right.
void quad(MeshData& m, Vec3 origin, Vec3 u, Vec3 v, Vec3 n) {
  const auto base = static_cast<std::uint32_t>(m.vertices.size());
  m.vertices.push_back({origin, n, {0, 0}});
  m.vertices.push_back({origin + u, n, {1, 0}});
  m.vertices.push_back({origin + u + v, n, {1, 1}});
  m.vertices.push_back({origin + v, n, {0, 1}});
  m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

// Each face brings its own four corners, 24 vertices and 36 indices in all, so every face keeps a
// flat normal and the full 0 to 1 texture range.
MeshData box() {
  MeshData m;
  const float h = 0.5f;
  quad(m, {-h, -h, h}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  quad(m, {h, -h, -h}, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1});
  quad(m, {h, -h, h}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0});
  quad(m, {-h, -h, -h}, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0});
  quad(m, {-h, h, h}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0});
  quad(m, {-h, -h, -h}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0});
  return m;
}

// A surface of revolution around y: `profile` gives (radius, y, normal radial part, normal y) per ring.
struct Ring {
  float radius, y, nr, ny, v;
};

// Sweeps the profile around y, starting at +z and turning towards +x. The profile normal need not
// be unit length, since it is normalised here, but nr and ny must not both be zero.
void lathe(MeshData& m, const std::vector<Ring>& rings, int segments) {
  const auto base = static_cast<std::uint32_t>(m.vertices.size());
  for (const Ring& r : rings) {
    // The loop includes s == segments, so the last vertex of a ring lies on the first but has u =
    // 1 instead of 0. Without this duplicate the final segment would squeeze the whole texture
    // backwards into one strip.
    for (int s = 0; s <= segments; ++s) {
      const float a = kTau * static_cast<float>(s) / static_cast<float>(segments);
      const float cx = std::sin(a), cz = std::cos(a);
      Vec3 n = glm::normalize(Vec3(cx * r.nr, r.ny, cz * r.nr));
      m.vertices.push_back(
          {{cx * r.radius, r.y, cz * r.radius}, n, {static_cast<float>(s) / static_cast<float>(segments), r.v}});
    }
  }
  // Vertices per ring, counting the seam duplicate: 24 segments give a stride of 25, so ring 2
  // starts at base + 50.
  const auto stride = static_cast<std::uint32_t>(segments + 1);
  // Writing the bound as i + 1 < size keeps an empty profile from wrapping the unsigned size
  // around; fewer than two rings give no triangles.
  for (std::uint32_t i = 0; i + 1 < rings.size(); ++i) {
    for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(segments); ++s) {
      const std::uint32_t a = base + i * stride + s, b = a + stride;
      // Rings go from bottom to top, so (a, a+1, b+1) faces outwards.
      m.indices.insert(m.indices.end(), {a, a + 1, b + 1, a, b + 1, b});
    }
  }
}

// A flat cap as a fan around a centre vertex. `up` picks both the normal and the winding, which
// have to change together for the cap to be seen from its outer side.
void disc(MeshData& m, float y, float radius, bool up, int segments) {
  const auto centre = static_cast<std::uint32_t>(m.vertices.size());
  const Vec3 n(0, up ? 1.0f : -1.0f, 0);
  m.vertices.push_back({{0, y, 0}, n, {0.5f, 0.5f}});
  for (int s = 0; s <= segments; ++s) {
    const float a = kTau * static_cast<float>(s) / static_cast<float>(segments);
    m.vertices.push_back(
        {{std::sin(a) * radius, y, std::cos(a) * radius}, n, {0.5f + 0.5f * std::sin(a), 0.5f + 0.5f * std::cos(a)}});
  }
  for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(segments); ++s) {
    const std::uint32_t a = centre + 1 + s;
    if (up) m.indices.insert(m.indices.end(), {centre, a, a + 1});
    else m.indices.insert(m.indices.end(), {centre, a + 1, a});
  }
}

// Sphere or capsule: two hemispheres of radius r, centres `half` above and below 0.
MeshData roundBody(float r, float half, int segments, int stacks) {
  std::vector<Ring> rings;
  const float total = 2 * half + math::kPi * r;
  for (int i = 0; i <= stacks; ++i) {  // bottom cap
    const float t = -math::kPi / 2 + math::kPi / 2 * static_cast<float>(i) / static_cast<float>(stacks);
    const float y = -half + r * std::sin(t);
    rings.push_back({r * std::cos(t), y, std::cos(t), std::sin(t), (y + half + r) / total});
  }
  for (int i = 0; i <= stacks; ++i) {  // top cap
    const float t = math::kPi / 2 * static_cast<float>(i) / static_cast<float>(stacks);
    const float y = half + r * std::sin(t);
    rings.push_back({r * std::cos(t), y, std::cos(t), std::sin(t), (y + half + r) / total});
  }
  MeshData m;
  lathe(m, rings, segments);
  return m;
}

}  // namespace

// Names are matched exactly, case included. Each call builds a fresh mesh that the caller owns.
std::optional<MeshData> primitive(std::string_view shape) {
  if (shape == "box") return box();
  if (shape == "sphere") return roundBody(0.5f, 0, 24, 8);
  if (shape == "capsule") return roundBody(0.5f, 0.5f, 24, 8);
  if (shape == "cylinder") {
    MeshData m;
    // Two rings are enough for a straight side; the normals are horizontal (nr = 1, ny = 0), and
    // the discs below bring vertical ones for the caps.
    lathe(m, {{0.5f, -1, 1, 0, 0}, {0.5f, 1, 1, 0, 1}}, 24);
    disc(m, 1, 0.5f, true, 24);
    disc(m, -1, 0.5f, false, 24);
    return m;
  }
  if (shape == "cone") {
    MeshData m;
    // The side's normal leans up by the slope: radius 0.5 over height 1.
    lathe(m, {{0.5f, 0, 1, 0.5f, 0}, {0.0001f, 1, 1, 0.5f, 1}}, 24);
    disc(m, 0, 0.5f, false, 24);
    return m;
  }
  if (shape == "torus") {
    // A ring lying flat: tube radius 0.1 around a circle of radius 0.4, so 1 across like the others.
    std::vector<Ring> rings;
    const int steps = 16;
    // The profile is a closed circle: it starts at the inner edge (radius 0.3), passes under the
    // tube, reaches the outer edge (0.5) at t = 0 and returns over the top. This direction keeps
    // the faces outward all the way round. The last ring repeats the first with v = 1, the same
    // seam trick lathe() uses for u.
    for (int i = 0; i <= steps; ++i) {
      const float t = -math::kPi + kTau * static_cast<float>(i) / static_cast<float>(steps);
      rings.push_back({0.4f + 0.1f * std::cos(t), 0.1f * std::sin(t), std::cos(t), std::sin(t),
                       static_cast<float>(i) / static_cast<float>(steps)});
    }
    MeshData m;
    lathe(m, rings, 32);
    return m;
  }
  if (shape == "dome") {
    // Half a sphere 1 across standing on its flat side at y = 0 (caps, helmets, bowls).
    std::vector<Ring> rings;
    const int stacks = 8;
    for (int i = 0; i <= stacks; ++i) {
      const float t = math::kPi / 2 * static_cast<float>(i) / static_cast<float>(stacks);
      rings.push_back({0.5f * std::cos(t), 0.5f * std::sin(t), std::cos(t), std::sin(t),
                       static_cast<float>(i) / static_cast<float>(stacks)});
    }
    MeshData m;
    lathe(m, rings, 24);
    // The lathed half sphere is open below, so a downward disc closes it.
    disc(m, 0, 0.5f, false, 24);
    return m;
  }
  if (shape == "plane") {
    MeshData m;
    quad(m, {-5, 0, 5}, {10, 0, 0}, {0, 0, -10}, {0, 1, 0});
    return m;
  }
  return std::nullopt;
}

// Positions, normals and texture coordinates are gathered as they come, and faces look them up at
// once, so a face can only use data listed above it. Lines with other tags are skipped.
Result<MeshData> loadObj(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return fail("cannot read " + file.string());
  std::vector<Vec3> pos, nrm;
  std::vector<Vec2> uv;
  MeshData m;
  std::string line;
  int lineNumber = 0;
  auto where = [&] { return file.string() + ":" + std::to_string(lineNumber) + ": "; };
  while (std::getline(in, line)) {
    ++lineNumber;
    std::istringstream ls(line);
    std::string tag;
    ls >> tag;
    if (tag == "v") {
      Vec3 p;
      ls >> p.x >> p.y >> p.z;
      pos.push_back(p);
    } else if (tag == "vn") {
      Vec3 n;
      ls >> n.x >> n.y >> n.z;
      nrm.push_back(glm::normalize(n));
    } else if (tag == "vt") {
      Vec2 t;
      ls >> t.x >> t.y;
      uv.push_back(t);
    } else if (tag == "f") {
      std::vector<std::uint32_t> face;
      std::string ref;
      while (ls >> ref) {
        // Position, texture and normal index; 0 means left out, as OBJ counts from 1. "5//2" gives
        // {5, 0, 2}.
        int idx[3] = {0, 0, 0};
        std::size_t at = 0;
        for (int k = 0; k < 3 && at <= ref.size(); ++k) {
          const auto slash = ref.find('/', at);
          const std::string part = ref.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
          if (!part.empty()) {
            // An index that is not a number would otherwise throw out of the renderer.
            const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), idx[k]);
            // The whole part must be consumed, so "3x" is refused, as is a number too large for an
            // int.
            if (ec != std::errc() || end != part.data() + part.size()) {
              return fail(where() + "face index '" + part + "' is not a number");
            }
          }
          if (slash == std::string::npos) break;
          at = slash + 1;
        }
        // Turns an OBJ index into a zero-based one. Positive ones count from 1 and negative ones
        // back from the latest entry: with 8 positions, 1 becomes 0 and -1 becomes 7. A 0 becomes
        // -1, which the range check rejects.
        auto pick = [](int i, std::size_t n) -> int { return i < 0 ? static_cast<int>(n) + i : i - 1; };
        const int pi = pick(idx[0], pos.size());
        if (pi < 0 || pi >= static_cast<int>(pos.size())) return fail(where() + "face refers to a missing vertex");
        Vertex v{pos[static_cast<std::size_t>(pi)], {0, 1, 0}, {0, 0}};
        // A bad position fails the load, but a missing or out-of-range texture or normal index
        // just leaves the defaults, (0, 0) and straight up.
        const int ti = idx[1] ? pick(idx[1], uv.size()) : -1;
        if (ti >= 0 && ti < static_cast<int>(uv.size())) v.uv = uv[static_cast<std::size_t>(ti)];
        const int ni = idx[2] ? pick(idx[2], nrm.size()) : -1;
        if (ni >= 0 && ni < static_cast<int>(nrm.size())) v.normal = nrm[static_cast<std::size_t>(ni)];
        // Every face corner becomes a new vertex, even when another face uses the same triple, so
        // the indices here are not the file's.
        face.push_back(static_cast<std::uint32_t>(m.vertices.size()));
        m.vertices.push_back(v);
      }
      // A quad 0 1 2 3 becomes (0, 1, 2) and (0, 2, 3), keeping the file's winding. The fan suits
      // convex polygons; a face with fewer than three corners adds no triangle.
      for (std::size_t i = 2; i < face.size(); ++i) m.indices.insert(m.indices.end(), {face[0], face[i - 1], face[i]});
    }
  }
  if (m.indices.empty()) return fail(file.string() + " has no triangles");
  return m;
}

}  // namespace ka::render
