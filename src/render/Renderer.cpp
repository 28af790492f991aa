/*
 * Draws one frame with OpenGL: it gathers camera, light and meshes into a Frame, then runs passes
 * that share it. The shadow map is drawn first, then meshes, sky, particles, tags and faded bodies
 * go into an offscreen target, which is scaled to the window before the interface is painted over
 * it in window pixels. Text, billboards and interface shapes collect in one vertex batch that
 * flush sends with the projection of its pass. GL state such as the depth mask, culling and
 * blending carries over from pass to pass, so their order matters. Meshes and textures load on
 * first use and stay cached by name; tag and body opacities persist between frames to ease.
 */
#include "render/Renderer.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include <epoxy/gl.h>
#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "platform/camera/Camera.h"
#include "platform/core/GameObject.h"
#include "platform/core/Log.h"
#include "platform/graphics/Graphics.h"
#include "platform/input/Input.h"
#include "platform/services/Services.h"
#include "platform/ui/Widgets.h"
#include "render/Meshes.h"
#include "render/NameTagLayout.h"
#include "render/UiPointer.h"

namespace ka::render {

using glm::mat4;

// ---------------------------------------------------------------- poses

namespace {

// Multiplies the local scales up the parent chain, component by component: a child scaled 2 under
// a parent scaled 3 gives 6. Rotations between the levels are not taken into account, so a skew
// from a turned, unevenly scaled parent is not represented.
Vec3 lossyScale(const GameObject& obj) {
  Vec3 s(1);
  for (const GameObject* o = &obj; o; o = o->parent()) s *= o->localScale();
  return s;
}

// The topmost ancestor, or the object itself when it has no parent. bodyAlpha is keyed by it, so
// the meshes of one character fade together wherever they hang in the hierarchy.
const GameObject& rootOf(const GameObject& obj) {
  const GameObject* o = &obj;
  while (o->parent()) o = o->parent();
  return *o;
}

float easeTowards(float from, float to, float step) {
  return from < to ? std::min(to, from + step) : std::max(to, from - step);
}

}  // namespace

void PoseHistory::record(const Engine& engine) {
  // Builds a fresh map, so objects that died, were switched off or lost their drawable component
  // drop out, and start anew if they return.
  std::map<std::uint64_t, Pose> next;
  for (const auto& o : engine.objects()) {
    if (!o->activeInHierarchy() || !o->isAlive()) continue;
    if (!o->getComponent<graphics::MeshRenderer>() && !o->getComponent<ui::WorldText>()) continue;
    const Vec3 p = o->position();
    const Quat q = o->rotation();
    auto it = m_poses.find(o->instanceId());
    // A newly seen object gets the same pose for both ends, so it appears in place instead of
    // sliding in. On later steps the last current pose becomes the previous one.
    if (it == m_poses.end()) next[o->instanceId()] = Pose{p, p, q, q, o->poseStamp()};
    else next[o->instanceId()] = Pose{it->second.curPos, p, it->second.curRot, q, o->poseStamp()};
  }
  m_poses = std::move(next);
}

Vec3 PoseHistory::position(const GameObject& obj, float alpha) const {
  auto it = m_poses.find(obj.instanceId());
  // An object that was not recorded, or whose stamp changed since record, is answered from its
  // live position without blending. Otherwise alpha picks the point between the last two steps:
  // from x = 0 to x = 4 with alpha 0.25 gives 1.
  if (it == m_poses.end() || it->second.stamp != obj.poseStamp()) return obj.position();
  return glm::mix(it->second.prevPos, it->second.curPos, math::clamp01(alpha));
}

mat4 PoseHistory::matrix(const GameObject& obj, float alpha) const {
  // Starts from the live pose and replaces it under the same stamp rule as position. Only place
  // and rotation are blended; the scale is always the live one. The product applies scale first,
  // then rotation, then translation.
  Vec3 p = obj.position();
  Quat q = obj.rotation();
  auto it = m_poses.find(obj.instanceId());
  if (it != m_poses.end() && it->second.stamp == obj.poseStamp()) {
    const float a = math::clamp01(alpha);
    p = glm::mix(it->second.prevPos, it->second.curPos, a);
    q = glm::slerp(it->second.prevRot, it->second.curRot, a);
  }
  return glm::translate(mat4(1), p) * glm::mat4_cast(q) * glm::scale(mat4(1), lossyScale(obj));
}

RenderSettings settingsForQuality(int level) {
  graphics::QualitySettings q;
  q.setLevel(level);
  RenderSettings s;
  s.shadows = q.shadows();
  // Uses the level read back from q and not the argument, so the size agrees with the other
  // values, which also come from q.
  s.shadowMapSize = q.level() >= 3 ? 2048 : 1024;
  s.msaaSamples = q.msaaSamples();
  s.resolutionScale = q.resolutionScale();
  return s;
}

// ---------------------------------------------------------------- GL helpers

namespace {

const char* kMeshVs = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv;
uniform mat4 uModel;
uniform mat4 uViewProj;
uniform mat4 uLightViewProj;
uniform mat3 uNormalMat;
uniform vec2 uUvOffset;
uniform vec2 uUvScale;
out vec3 vNormal;
out vec2 vUv;
out vec4 vLightPos;
out vec3 vWorld;
void main() {
  vec4 w = uModel * vec4(aPos, 1.0);
  vWorld = w.xyz;
  vNormal = uNormalMat * aNormal;
  vUv = aUv * uUvScale + uUvOffset;
  vLightPos = uLightViewProj * w;
  gl_Position = uViewProj * w;
})";

// Unlit surfaces return early and so get neither light nor fog. lit() averages nine depth
// comparisons around the point, so six lit samples of nine give 0.67; points outside the shadow
// box count as lit. The 0.0015 taken off the depth keeps a surface from shadowing itself. Fog
// starts at distance 60, reaches 0.5 at 180 and stops at 0.6 from 204 on, so distant things stay
// visible.
const char* kMeshFs = R"(#version 330 core
in vec3 vNormal;
in vec2 vUv;
in vec4 vLightPos;
in vec3 vWorld;
uniform vec4 uColor;
uniform sampler2D uTex;
uniform sampler2DShadow uShadow;
uniform int uHasTex;
uniform int uUnlit;
uniform int uShadows;
uniform vec3 uLightDir;
uniform vec3 uLightColor;
uniform vec3 uCamPos;
uniform vec3 uFog;
out vec4 frag;
float lit() {
  vec3 p = vLightPos.xyz / vLightPos.w * 0.5 + 0.5;
  if (p.z > 1.0 || p.x < 0.0 || p.y < 0.0 || p.x > 1.0 || p.y > 1.0) return 1.0;
  vec2 texel = 1.0 / vec2(textureSize(uShadow, 0));
  float s = 0.0;
  for (int x = -1; x <= 1; ++x)
    for (int y = -1; y <= 1; ++y) s += texture(uShadow, vec3(p.xy + vec2(x, y) * texel, p.z - 0.0015));
  return s / 9.0;
}
void main() {
  vec4 base = uColor;
  if (uHasTex != 0) base *= texture(uTex, vUv);
  if (uUnlit != 0) { frag = base; return; }
  vec3 n = normalize(vNormal);
  float diffuse = max(dot(n, -uLightDir), 0.0);
  float shade = (uShadows != 0 && diffuse > 0.0) ? lit() : 1.0;
  vec3 ambient = mix(vec3(0.32, 0.30, 0.28), vec3(0.45, 0.52, 0.62), n.y * 0.5 + 0.5);
  vec3 c = base.rgb * (ambient + uLightColor * diffuse * shade * 0.85);
  float d = length(vWorld - uCamPos);
  c = mix(c, uFog, clamp((d - 60.0) / 240.0, 0.0, 0.6));
  frag = vec4(c, base.a);
})";

// Needs only the position, so the same vertex arrays serve here as in the mesh program.
const char* kDepthVs = R"(#version 330 core
layout(location = 0) in vec3 aPos;
uniform mat4 uModel;
uniform mat4 uLightViewProj;
void main() { gl_Position = uLightViewProj * uModel * vec4(aPos, 1.0); })";

// Writes no colour: the shadow framebuffer has only a depth attachment, which the depth test fills
// by itself.
const char* kDepthFs = R"(#version 330 core
void main() {})";

// Makes one triangle from the vertex number alone: (-1,-1), (3,-1) and (-1,3) cover the whole
// screen without a vertex buffer. Its depth of 0.9999 lies just before the cleared 1.0, so it
// passes where nothing nearer was drawn.
const char* kSkyVs = R"(#version 330 core
out vec2 vNdc;
void main() {
  vec2 p = vec2((gl_VertexID == 1) ? 3.0 : -1.0, (gl_VertexID == 2) ? 3.0 : -1.0);
  vNdc = p;
  gl_Position = vec4(p, 0.9999, 1.0);
})";

// Unprojects the pixel at the near and far plane (z -1 and 1) and takes the line between them as
// the viewing direction. The horizon colour equals the fog and clear colours, so fogged meshes
// blend into it. Below the horizon the ground colour is reached in full at h = -0.25.
const char* kSkyFs = R"(#version 330 core
in vec2 vNdc;
uniform mat4 uInvViewProj;
uniform vec3 uSunDir;
out vec4 frag;
void main() {
  vec4 a = uInvViewProj * vec4(vNdc, -1.0, 1.0);
  vec4 b = uInvViewProj * vec4(vNdc, 1.0, 1.0);
  vec3 dir = normalize(b.xyz / b.w - a.xyz / a.w);
  float h = dir.y;
  vec3 zenith = vec3(0.22, 0.45, 0.85);
  vec3 horizon = vec3(0.72, 0.84, 0.96);
  vec3 ground = vec3(0.55, 0.58, 0.62);
  vec3 c = h > 0.0 ? mix(horizon, zenith, pow(h, 0.6)) : mix(horizon, ground, clamp(-h * 4.0, 0.0, 1.0));
  float sun = pow(max(dot(dir, -uSunDir), 0.0), 400.0);
  frag = vec4(c + vec3(1.0, 0.95, 0.8) * sun, 1.0);
})";

// Modes: 0 solid, 1 font coverage, 2 image, 3 soft disc, 4 ring, 5 hue×saturation square (value in red).
const char* kBatchVs = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec2 aUv;
layout(location = 2) in vec4 aColor;
layout(location = 3) in float aMode;
uniform mat4 uProj;
out vec2 vUv;
out vec4 vColor;
flat out int vMode;
void main() {
  vUv = aUv;
  vColor = aColor;
  vMode = int(aMode + 0.5);
  gl_Position = uProj * vec4(aPos, 1.0);
})";

// For disc and ring, r is the distance from the quad's centre with 1 at the middle of an edge; the
// corners lie at 1.41 and come out clear. The ring also cuts its inside away below about 0.70. For
// hue 0 the hsv helper gives (1,0,0) at full saturation and value, which is red.
const char* kBatchFs = R"(#version 330 core
in vec2 vUv;
in vec4 vColor;
flat in int vMode;
uniform sampler2D uFont;
uniform sampler2D uImage;
out vec4 frag;
vec3 hsv(float h, float s, float v) {
  vec3 k = clamp(abs(mod(h * 6.0 + vec3(0.0, 4.0, 2.0), 6.0) - 3.0) - 1.0, 0.0, 1.0);
  return v * mix(vec3(1.0), k, s);
}
void main() {
  if (vMode == 1) {
    frag = vec4(vColor.rgb, vColor.a * texture(uFont, vUv).r);
  } else if (vMode == 2) {
    frag = vColor * texture(uImage, vUv);
  } else if (vMode == 3 || vMode == 4) {
    float r = length(vUv * 2.0 - 1.0);
    float a = 1.0 - smoothstep(0.92, 1.0, r);
    if (vMode == 4) a *= smoothstep(0.70, 0.78, r);
    frag = vec4(vColor.rgb, vColor.a * a);
  } else if (vMode == 5) {
    frag = vec4(hsv(vUv.x, vUv.y, vColor.r), 1.0);
  } else {
    frag = vColor;
  }
  if (frag.a <= 0.002) discard;
})";

// A failed compile is only logged and the shader is still returned. Linking with it then fails, so
// program is the one place that reports failure to its caller.
GLuint compile(GLenum type, const char* src) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char msg[2048];
    glGetShaderInfoLog(s, sizeof msg, nullptr, msg);
    log::error(std::string("render: shader does not compile: ") + msg);
  }
  return s;
}

// Returns 0 when linking fails, which init tests.
GLuint program(const char* vs, const char* fs) {
  GLuint p = glCreateProgram();
  GLuint v = compile(GL_VERTEX_SHADER, vs), f = compile(GL_FRAGMENT_SHADER, fs);
  glAttachShader(p, v);
  glAttachShader(p, f);
  glLinkProgram(p);
  // Deleting an attached shader only marks it; GL frees it together with the program.
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char msg[2048];
    glGetProgramInfoLog(p, sizeof msg, nullptr, msg);
    log::error(std::string("render: shaders do not link: ") + msg);
    glDeleteProgram(p);
    return 0;
  }
  return p;
}

struct GpuMesh {
  GLuint vao = 0, vbo = 0, ibo = 0;
  GLsizei count = 0;
};

// Copies the mesh into GPU buffers, after which the MeshData is no longer needed. The vertex array
// remembers the attribute layout and the index buffer, so drawing needs just a bind of vao and a
// glDrawElements with count.
GpuMesh upload(const MeshData& m) {
  GpuMesh g;
  glGenVertexArrays(1, &g.vao);
  glBindVertexArray(g.vao);
  glGenBuffers(1, &g.vbo);
  glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.vertices.size() * sizeof(Vertex)), m.vertices.data(),
               GL_STATIC_DRAW);
  glGenBuffers(1, &g.ibo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.indices.size() * sizeof(std::uint32_t)),
               m.indices.data(), GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, position)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, normal)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, uv)));
  // Unbound before anything else touches buffers: an index buffer bound while this array is
  // current would replace its own.
  glBindVertexArray(0);
  g.count = static_cast<GLsizei>(m.indices.size());
  return g;
}

// One corner in the batch. The mode travels with each vertex, so solid shapes, letters and discs
// can share one draw call. Positions are world units for billboards and window pixels for the
// interface; the matrix given to flush must fit them.
struct BatchVertex {
  Vec3 pos;
  Vec2 uv;
  glm::vec4 color;
  float mode;
};

// The values must equal the vMode numbers tested in kBatchFs, as they reach the shader as plain
// numbers.
enum Mode : int { kSolid = 0, kGlyph = 1, kPicture = 2, kDisc = 3, kRing = 4, kHueSquare = 5 };

glm::vec4 rgba(const Color& c) { return {c.r, c.g, c.b, c.a}; }

// An offscreen framebuffer with the size and sample count it was built for, which ensureTarget
// compares; samples = 0 means one that is not multisampled.
struct Target {
  GLuint fbo = 0, color = 0, depth = 0;
  int w = 0, h = 0, samples = 0;
};

}  // namespace

// ---------------------------------------------------------------- the renderer

struct Renderer::Impl {
  std::filesystem::path assets;
  GLuint meshProg = 0, depthProg = 0, skyProg = 0, batchProg = 0;
  GLuint batchVao = 0, batchVbo = 0, skyVao = 0;
  GLuint fontTex = 0, whiteTex = 0;
  Font font;
  // Shapes are keyed by their name and files by "mesh:" plus theirs, so a file named box does not
  // collide with the shape box. Map nodes do not move on insertion, so pointers handed out earlier
  // in a frame stay valid while more meshes load.
  std::map<std::string, GpuMesh, std::less<>> meshes;
  // Names of files and shapes already warned about, so the log gets one line for each and a
  // missing file is not opened again every frame.
  std::set<std::string, std::less<>> missingMeshes;
  std::map<std::string, GLuint, std::less<>> textures;  ///< 0: missing
  GLuint shadowFbo = 0, shadowTex = 0;
  int shadowSize = 0;
  Target scene, resolved;
  std::vector<BatchVertex> batch;
  // The one picture the pending batch can use, or 0 for none. It may change only after a flush,
  // otherwise quads already collected would show the new picture.
  GLuint batchImage = 0;

  // One mesh to draw in this frame. It points at a live component and a cached mesh and is not
  // kept beyond the frame; depth is the distance of its origin along the view direction.
  struct Draw {
    graphics::MeshRenderer* mr;
    mat4 model;
    const GpuMesh* mesh;
    float depth;
    float alpha = 1;  ///< see-through bodies between the camera and the local avatar
  };

  // Eased from frame to frame, so tags and bodies fade rather than pop; by instance id.
  struct TagState {
    float alpha = 0;
    // Stays 0 until the tag is first placed visibly; worldTexts draws nothing while it is 0, since
    // there is no size or place to use yet.
    float pixels = 0;
    Vec2 offset{0};  ///< where it was last placed, from its anchor (pixels): a fading tag stays there
  };
  std::map<std::uint64_t, TagState> tagStates;
  // Keyed by the root object's id. A body without an entry is drawn at full opacity.
  std::map<std::uint64_t, float> bodyAlpha;
  float easeStep = 0;  ///< how far an opacity may move this frame

  // What the passes of one frame share: sizes, the camera and the light, the meshes to draw, and
  // the interface's pixel frame.
  struct Frame {
    // Points at the caller's input, so a Frame must not outlive the draw call that made it.
    const FrameInput* in = nullptr;
    const PoseHistory* poses = nullptr;
    RenderSettings settings;
    int dw = 1, dh = 1;  // window pixels
    int sw = 1, sh = 1;  // scene pixels, after the resolution scale
    Vec3 camPos{0}, camFwd{0}, camUp{0};
    Vec3 right{0}, up{0};  // billboard axes, facing the camera
    mat4 viewProj{1};
    Vec3 lightDir{0}, lightColor{0};
    bool shadows = false;
    mat4 lightViewProj{1};
    std::vector<Draw> opaque, transparent, ghosts;
    TagView tagView;
    const GameObject* localAvatar = nullptr;  ///< the body the main camera belongs to, if any
    std::optional<Rect> avatarRect;
    mat4 ortho{1};
    Canvas canvas;
    // Set by the first attempt in a frame, whether or not a banner was shown, so popups stacked on
    // each other do not draw it again.
    bool bannerDrawn = false;

    Rect px(const Rect& r) const { return Rect{canvas.toPixels(r.min), canvas.toPixels(r.max)}; }
  };

  // Uniform locations of the mesh program, looked up once a frame.
  struct MeshUniforms {
    // meshUniforms fills these by position, so the order here and there must change together.
    GLint model, normal, color, hasTex, unlit, uvOffset, uvScale;
  };

  // The passes in the order draw runs them, each followed by its helpers.
  Frame beginFrame(Engine& engine, const FrameInput& in, const RenderSettings& settings);
  void shadowPass(Frame& f);
  void scenePass(const Frame& f);
  void drawMeshes(const std::vector<Draw>& list, const MeshUniforms& u);
  void fadeBodies(Frame& f, Engine& engine);
  void billboardPass(const Frame& f, Engine& engine);
  void particles(const Frame& f, Engine& engine);
  void worldTexts(const Frame& f, Engine& engine);
  void sign(const Frame& f, const ui::WorldText& wt, Vec3 at, float em);
  void nameTag(const Frame& f, const std::string& text, Vec3 anchor, Vec2 anchorPx, Vec2 baseline, float px,
               const Color& color, float alpha);
  void ghostPass(const Frame& f);
  MeshUniforms meshUniforms() const;
  void toWindow(const Frame& f);
  void interfacePass(Frame& f, Engine& engine);
  void widget(const Frame& f, const UiItem& it);
  void colorPicker(const Frame& f, const UiItem& it, ui::ColorPicker& picker);
  void banner(Frame& f);
  void onScreenControls(const Frame& f, Engine& engine);

  const GpuMesh* meshFor(const graphics::MeshRenderer& mr) {
    // Tries the cache, then the file, then the shape. A file that failed once is in missingMeshes
    // and leads straight to the shape. The result is a pointer into the cache, not owned by the
    // caller.
    if (!mr.mesh.empty()) {
      if (auto it = meshes.find("mesh:" + mr.mesh); it != meshes.end()) return &it->second;
      if (!missingMeshes.count(mr.mesh)) {
        if (auto data = loadObj(assets / "meshes" / (mr.mesh + ".obj"))) {
          return &meshes.emplace("mesh:" + mr.mesh, upload(*data)).first->second;
        }
        log::warning("render: mesh '" + mr.mesh + "' has no readable assets/meshes/" + mr.mesh +
                     ".obj; drawing its shape instead");
        missingMeshes.insert(mr.mesh);
      }
    }
    return shapeMesh(mr.shape);
  }

  const GpuMesh* shapeMesh(const std::string& shape) {
    if (auto it = meshes.find(shape); it != meshes.end()) return &it->second;
    auto data = primitive(shape);
    if (!data) {
      if (!missingMeshes.count(shape)) {
        log::warning("render: unknown shape '" + shape + "'; drawing a box");
        missingMeshes.insert(shape);
      }
      // Falls back by calling itself, which relies on primitive knowing "box". The unknown name
      // gets no cache entry, so it is asked for again each time but logged once.
      return shapeMesh("box");
    }
    return &meshes.emplace(shape, upload(*data)).first->second;
  }

  // Returns 0 for an empty name or an unreadable image, which callers take as colour only. A first
  // load binds the new texture to the active unit, so callers must do their own binding after this
  // call.
  GLuint texture(std::string_view name) {
    if (name.empty()) return 0;
    if (auto it = textures.find(name); it != textures.end()) return it->second;
    GLuint tex = 0;
    auto img = readImage(assets / "images" / (std::string(name) + ".png"));
    if (img) {
      glGenTextures(1, &tex);
      glBindTexture(GL_TEXTURE_2D, tex);
      // Rows arrive top first; flip so that v = 0 is the bottom like the meshes' uvs.
      std::vector<std::uint8_t> flipped(img->rgba.size());
      // Bytes in a row of four-channel pixels. With a height of 3, output row 0 copies input row
      // 2, row 1 stays and row 2 copies row 0.
      const std::size_t row = static_cast<std::size_t>(img->width) * 4;
      for (int y = 0; y < img->height; ++y)
        std::copy_n(&img->rgba[static_cast<std::size_t>(img->height - 1 - y) * row], row,
                    &flipped[static_cast<std::size_t>(y) * row]);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img->width, img->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
      glGenerateMipmap(GL_TEXTURE_2D);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    } else {
      log::warning("render: image '" + std::string(name) + "' has no readable assets/images/" + std::string(name) +
                   ".png; drawing its colour only");
    }
    // Failures are stored as 0 too, so a missing image costs one disk read and one warning, not
    // one per frame.
    textures.emplace(std::string(name), tex);
    return tex;
  }

  void ensureTarget(Target& t, int w, int h, int samples) {
    // Rebuilds only on a change of size or sample count, such as a resized window or a new quality
    // level. After an early return nothing has been bound, so callers bind the framebuffer
    // themselves.
    if (t.fbo && t.w == w && t.h == h && t.samples == samples) return;
    if (t.fbo) {
      glDeleteFramebuffers(1, &t.fbo);
      glDeleteRenderbuffers(1, &t.color);
      glDeleteRenderbuffers(1, &t.depth);
    }
    t.w = w;
    t.h = h;
    t.samples = samples;
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    // Renderbuffers are enough because no shader samples this target; toWindow copies it by
    // blitting.
    glGenRenderbuffers(1, &t.color);
    glBindRenderbuffer(GL_RENDERBUFFER, t.color);
    if (samples > 0) glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, w, h);
    else glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.color);
    glGenRenderbuffers(1, &t.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
    if (samples > 0) glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, w, h);
    else glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
      log::error("render: the offscreen framebuffer is incomplete");
  }

  // Keeps the depth texture until the quality level asks for another size. The contents are
  // redrawn each frame that has shadows, so nothing needs copying over.
  void ensureShadowMap(int size) {
    if (shadowFbo && shadowSize == size) return;
    if (shadowFbo) {
      glDeleteFramebuffers(1, &shadowFbo);
      glDeleteTextures(1, &shadowTex);
    }
    shadowSize = size;
    glGenTextures(1, &shadowTex);
    glBindTexture(GL_TEXTURE_2D, shadowTex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size, size, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Makes a texture read return the result of comparing depths, as sampler2DShadow in the mesh
    // shader requires. A point is lit when its depth is at most the stored one.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glGenFramebuffers(1, &shadowFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowTex, 0);
    // The framebuffer has no colour attachment, so colour output and reading are switched off;
    // OpenGL 3.3 would otherwise call it incomplete.
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
  }

  // ---- batch (UI, text, particles, billboards) ----

  void flush(const mat4& proj) {
    // Sends the collected triangles with one draw call and empties the list. Depth, blend and cull
    // state are left as the calling pass set them. An empty batch returns before touching any
    // binding.
    if (batch.empty()) return;
    glUseProgram(batchProg);
    glUniformMatrix4fv(glGetUniformLocation(batchProg, "uProj"), 1, GL_FALSE, glm::value_ptr(proj));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, fontTex);
    glActiveTexture(GL_TEXTURE1);
    // The sampler for pictures needs a complete texture bound even when no quad reads it; the
    // white texel serves then.
    glBindTexture(GL_TEXTURE_2D, batchImage ? batchImage : whiteTex);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(batchVao);
    glBindBuffer(GL_ARRAY_BUFFER, batchVbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(batch.size() * sizeof(BatchVertex)), batch.data(),
                 GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(batch.size()));
    glBindVertexArray(0);
    batch.clear();
  }

  // A quad from four corners (counter-clockwise from bottom-left) with uvs and per-corner colours.
  void quad(const Vec3 (&p)[4], Vec2 uv0, Vec2 uv1, const glm::vec4 (&c)[4], int mode) {
    // Corner 1 takes uv1.x with uv0.y and corner 3 the reverse, matching the corner order. The two
    // triangles are counter-clockwise while draw declares clockwise as front, so quads need face
    // culling off when they are flushed.
    const Vec2 uv[4] = {uv0, {uv1.x, uv0.y}, uv1, {uv0.x, uv1.y}};
    const int order[6] = {0, 1, 2, 0, 2, 3};
    for (int i : order) batch.push_back({p[i], uv[i], c[i], static_cast<float>(mode)});
  }
  void rect(const Rect& r, const glm::vec4& c, int mode = kSolid, Vec2 uv0 = {0, 0}, Vec2 uv1 = {1, 1}) {
    const Vec3 p[4] = {{r.min, 0}, {r.max.x, r.min.y, 0}, {r.max, 0}, {r.min.x, r.max.y, 0}};
    const glm::vec4 cs[4] = {c, c, c, c};
    quad(p, uv0, uv1, cs, mode);
  }
  void picture(const Rect& r, GLuint tex, const glm::vec4& c, const mat4& proj, Vec2 uv1) {
    // Quads waiting in the batch belong to the old picture and are drawn first, which also keeps
    // the painting order. Consecutive pictures with the same texture share a batch.
    if (tex != batchImage) {
      flush(proj);
      batchImage = tex;
    }
    rect(r, c, kPicture, {0, 0}, uv1);
  }

  /// Text with its pen origin at `origin` (pixels, baseline).
  void text(std::string_view s, Vec2 origin, float px, const glm::vec4& c) {
    for (const auto& q : font.layout(s, px)) {
      rect(Rect{origin + q.p0, origin + q.p1}, c, kGlyph, q.uv0, q.uv1);
    }
  }

  /// Text placed in `r` by a Text alignment name; lines split at '\n'.
  void alignedText(const std::string& s, const Rect& r, float px, std::string_view align, const glm::vec4& c) {
    // Splits before placing, since the height of the whole block is needed first. An empty string
    // gives one empty line, and "a\n\nb" gives three with the middle one blank.
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (true) {
      auto nl = s.find('\n', at);
      lines.push_back(s.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    const float lineH = px * 1.2f;
    // At 20 pixels a line takes 24, so two lines make a block of 48; centred on y = 100, their
    // tops lie at 124 and 100. A name with neither Upper nor Lower is centred vertically, and one
    // with neither Left nor Right horizontally.
    const float blockH = lineH * static_cast<float>(lines.size());
    const bool upper = align.starts_with("Upper"), lower = align.starts_with("Lower");
    const bool left = align.ends_with("Left"), right = align.ends_with("Right");
    float top = upper ? r.max.y : lower ? r.min.y + blockH : r.center().y + blockH / 2;
    for (const auto& line : lines) {
      const float w = font.width(line, px);
      const float x = left ? r.min.x + 4 : right ? r.max.x - 4 - w : r.center().x - w / 2;
      // Half of the extra line spacing goes above the letters, then the ascent leads down to the
      // baseline, because text expects its origin there and not at the top.
      const float baseline = top - (lineH - px) / 2 - font.ascent(px);
      text(line, {x, baseline}, px, c);
      top -= lineH;
    }
  }

  // A square of side 2 * radius; the shader rounds it off by the mode.
  void disc(Vec2 c, float radius, const glm::vec4& col, int mode = kDisc) {
    rect(Rect{c - Vec2(radius), c + Vec2(radius)}, col, mode);
  }
};

Renderer::Renderer(std::filesystem::path assetsDir) : m_impl(std::make_unique<Impl>()) {
  m_impl->assets = std::move(assetsDir);
}

// Defined here, where Impl is a complete type, as the unique_ptr needs to delete it.
Renderer::~Renderer() = default;

bool Renderer::init() {
  // Needs a current GL context. A program that does not link or a pending GL error makes this
  // return false; a missing font does not, and then only the text is absent.
  Impl& d = *m_impl;
  d.meshProg = program(kMeshVs, kMeshFs);
  d.depthProg = program(kDepthVs, kDepthFs);
  d.skyProg = program(kSkyVs, kSkyFs);
  d.batchProg = program(kBatchVs, kBatchFs);
  if (!d.meshProg || !d.depthProg || !d.skyProg || !d.batchProg) return false;
  glUseProgram(d.batchProg);
  // Sampler uniforms hold texture unit numbers and stay with their program, so setting them once
  // is enough. flush and scenePass must bind to these same units: letters or mesh texture on 0,
  // picture or shadow map on 1.
  glUniform1i(glGetUniformLocation(d.batchProg, "uFont"), 0);
  glUniform1i(glGetUniformLocation(d.batchProg, "uImage"), 1);
  glUseProgram(d.meshProg);
  glUniform1i(glGetUniformLocation(d.meshProg, "uTex"), 0);
  glUniform1i(glGetUniformLocation(d.meshProg, "uShadow"), 1);

  // Has no attributes, but the core profile refuses to draw without a bound vertex array.
  glGenVertexArrays(1, &d.skyVao);
  glGenVertexArrays(1, &d.batchVao);
  // The array records batchVbo as the source of each attribute. flush later gives that same buffer
  // new contents, so the layout set here remains valid.
  glBindVertexArray(d.batchVao);
  glGenBuffers(1, &d.batchVbo);
  glBindBuffer(GL_ARRAY_BUFFER, d.batchVbo);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(BatchVertex),
                        reinterpret_cast<void*>(offsetof(BatchVertex, pos)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(BatchVertex),
                        reinterpret_cast<void*>(offsetof(BatchVertex, uv)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(BatchVertex),
                        reinterpret_cast<void*>(offsetof(BatchVertex, color)));
  glEnableVertexAttribArray(3);
  glVertexAttribPointer(3, 1, GL_FLOAT, GL_FALSE, sizeof(BatchVertex),
                        reinterpret_cast<void*>(offsetof(BatchVertex, mode)));
  glBindVertexArray(0);

  const std::uint32_t white = 0xffffffffu;
  glGenTextures(1, &d.whiteTex);
  glBindTexture(GL_TEXTURE_2D, d.whiteTex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &white);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

  const auto fontFile = Font::find(d.assets);
  if (fontFile.empty() || !d.font.load(fontFile)) {
    log::warning("render: no readable DejaVuSans.ttf (assets/fonts or fonts-dejavu-core); text is not drawn");
  }
  glGenTextures(1, &d.fontTex);
  glBindTexture(GL_TEXTURE_2D, d.fontTex);
  // The atlas has one byte per pixel, so its rows need not be a multiple of four long. With the
  // default alignment of 4, GL would skip bytes at row ends and slant the letters.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (d.font.loaded()) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, d.font.atlasWidth(), d.font.atlasHeight(), 0, GL_RED, GL_UNSIGNED_BYTE,
                 d.font.atlas().data());
  } else {
    // One texel of zero coverage keeps the font sampler complete when no font was loaded.
    const std::uint8_t none = 0;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 1, 1, 0, GL_RED, GL_UNSIGNED_BYTE, &none);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return glGetError() == GL_NO_ERROR;
}

namespace {

// A stable pseudo-random number in [0, 1) for particle `i` of a burst.
float hash01(std::uint64_t a, std::uint64_t b, std::uint64_t i) {
  // Depends only on its three arguments, so particles can recompute the same path each frame
  // without storing any state for it.
  std::uint64_t x =
      a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull ^ i * 0x94D049BB133111EBull;
  x ^= x >> 31;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  // Keeps 24 bits, which a float holds exactly, so the largest result is 0xFFFFFF / 0x1000000 and
  // stays below 1 instead of rounding up to it.
  return static_cast<float>(x & 0xFFFFFF) / static_cast<float>(0x1000000);
}

}  // namespace

void Renderer::draw(Engine& engine, const FrameInput& in) {
  Impl& d = *m_impl;
  const auto& quality = graphics::quality();
  // Worked out anew each frame, so a changed quality level takes effect at the next draw; the
  // targets notice their new size themselves.
  m_settings = settingsForQuality(quality.level());
  Impl::Frame f = d.beginFrame(engine, in, m_settings);

  glEnable(GL_DEPTH_TEST);
  // Accepting equal depth matters to ghostPass, whose second pass redraws surfaces at the very
  // depth its first pass stored.
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_CULL_FACE);
  // Left-handed view: the meshes' outward faces wind clockwise on screen.
  glFrontFace(GL_CW);
  glDisable(GL_BLEND);

  // scenePass binds the offscreen target, and billboards and ghosts draw into it without binding
  // it again. Ghosts follow the billboards because they write depth and would otherwise cut away
  // name tags behind a see-through body. toWindow then makes the window the target for the
  // interface.
  d.shadowPass(f);
  d.scenePass(f);
  d.billboardPass(f, engine);
  d.ghostPass(f);
  d.toWindow(f);
  d.interfacePass(f, engine);
  d.onScreenControls(f, engine);
}

// ---- camera, light and what to draw ----
Renderer::Impl::Frame Renderer::Impl::beginFrame(Engine& engine, const FrameInput& in, const RenderSettings& settings) {
  // An empty history makes each lookup fall back to the live pose, so the passes need no null
  // check.
  static const PoseHistory kNoHistory;
  Frame f;
  f.in = &in;
  f.poses = in.poses ? in.poses : &kNoHistory;
  f.settings = settings;
  // At least one pixel each way: a window without area would otherwise give a zero height to the
  // aspect ratio and empty targets.
  f.dw = std::max(1, static_cast<int>(in.drawable.x));
  f.dh = std::max(1, static_cast<int>(in.drawable.y));
  f.sw = std::max(1, static_cast<int>(static_cast<float>(f.dw) * settings.resolutionScale));
  f.sh = std::max(1, static_cast<int>(static_cast<float>(f.dh) * settings.resolutionScale));
  const float alpha = in.alpha;
  const PoseHistory& poses = *f.poses;

  // The view used when the scene has no main camera: above and behind the origin, looking slightly
  // down.
  Vec3 camPos(0, 8, -14), camFwd = glm::normalize(Vec3(0, -0.4f, 1)), camUp(0, 1, 0);
  float fov = 60, nearZ = 0.3f, farZ = 1000;
  if (auto* cam = camera::Camera::main()) {
    const GameObject& co = cam->gameObject();
    camPos = poses.position(co, alpha);
    const Quat q = co.rotation();
    camFwd = q * math::kForward;
    camUp = q * math::kUp;
    fov = cam->fieldOfView;
    nearZ = cam->nearClipPlane;
    farZ = cam->farClipPlane;
  }
  const mat4 view = glm::lookAtLH(camPos, camPos + camFwd, camUp);
  // Maps depth to -1..1, the range that the sky shader's unprojection and GL's default depth range
  // expect.
  const mat4 proj =
      glm::perspectiveLH_NO(glm::radians(fov), static_cast<float>(f.sw) / static_cast<float>(f.sh), nearZ, farZ);
  f.viewProj = proj * view;
  f.camPos = camPos;
  f.camFwd = camFwd;
  f.camUp = camUp;
  // In this left-handed view up × forward points right. The billboard up is then rebuilt from the
  // other two, so the three axes are perpendicular even if the camera's own up is not.
  f.right = glm::normalize(glm::cross(camUp, camFwd));
  f.up = glm::cross(camFwd, f.right);
  // Uses window pixels, not the scaled scene pixels, so tag sizes and rims do not depend on the
  // resolution scale.
  f.tagView = TagView{f.viewProj, Vec2(f.dw, f.dh), camPos, camFwd, fov};
  // Ease by game time, so that a screenshot after N frames is the same on every machine.
  easeStep = engine.time().deltaTime * 6.0f;
  // Must come after tagView and easeStep, which it reads, and before the meshes are sorted into
  // lists below, which look at bodyAlpha. It also sets the local avatar that worldTexts needs.
  fadeBodies(f, engine);

  // Stands in when the scene has no enabled light. Otherwise the first enabled one replaces
  // direction, colour and shadow choice, and further lights are ignored.
  f.lightDir = glm::normalize(Vec3(-0.35f, -1.0f, 0.45f));
  f.lightColor = Vec3(1, 0.97f, 0.9f);
  bool lightShadows = true;
  for (auto* l : engine.findObjectsOfType<graphics::Light>()) {
    if (!l->enabled()) continue;
    f.lightDir = glm::normalize(l->gameObject().forward());
    f.lightColor = Vec3(l->color.r, l->color.g, l->color.b) * l->intensity;
    lightShadows = l->shadows;
    break;
  }
  f.shadows = settings.shadows && lightShadows;

  for (auto* mr : engine.findObjectsOfType<graphics::MeshRenderer>()) {
    if (!mr->enabled() || (mr->mesh.empty() && mr->shape == "none")) continue;
    const mat4 model = poses.matrix(mr->gameObject(), alpha);
    const GpuMesh* mesh = meshFor(*mr);
    // The fourth column of the model matrix is the object's origin. Sorting uses that one point,
    // so large overlapping transparent meshes are ordered by their origins and not by their
    // nearest faces.
    const float depth = glm::dot(Vec3(model[3]) - camPos, camFwd);
    if (!bodyAlpha.empty()) {
      auto it = bodyAlpha.find(rootOf(mr->gameObject()).instanceId());
      // A fading body goes to the ghosts whatever its material. From 0.999 on it counts as opaque
      // again and returns to the cheaper lists.
      if (it != bodyAlpha.end() && it->second < 0.999f) {
        f.ghosts.push_back({mr, model, mesh, depth, it->second});
        continue;
      }
    }
    (mr->drawnMaterial().color.a < 0.999f ? f.transparent : f.opaque).push_back({mr, model, mesh, depth});
  }
  // Blending needs the farthest first, since each mesh mixes with what is already behind it. The
  // other lists rely on the depth test and stay in the order found.
  std::sort(f.transparent.begin(), f.transparent.end(), [](const auto& a, const auto& b) { return a.depth > b.depth; });
  return f;
}

// ---- shadow map ----
void Renderer::Impl::shadowPass(Frame& f) {
  if (!f.shadows) return;
  const int size = f.settings.shadowMapSize;
  ensureShadowMap(size);
  // The shadow box is 56 units wide and centred 14 units ahead of the camera, so its detail goes
  // where the player looks. Beyond it the mesh shader treats points as lit.
  const Vec3 focus = f.camPos + f.camFwd * 14.0f;
  const float extent = 28;
  // The view matrix degenerates when its up vector is parallel to the viewing direction, so a
  // nearly vertical light takes the z axis instead.
  const Vec3 up = std::abs(f.lightDir.y) > 0.99f ? Vec3(0, 0, 1) : Vec3(0, 1, 0);
  // The light's eye stands 60 units back from the focus. With planes at 1 and 140, casters up to
  // 59 units towards the light and receivers up to 80 units beyond the focus are covered.
  const mat4 lview = glm::lookAtLH(focus - f.lightDir * 60.0f, focus, up);
  // Snap the box to whole shadow texels so that shadows do not shimmer as the camera moves.
  mat4 lproj = glm::orthoLH_NO(-extent, extent, -extent, extent, 1.0f, 140.0f);
  f.lightViewProj = lproj * lview;
  glm::vec4 origin = f.lightViewProj * glm::vec4(0, 0, 0, 1);
  // The map spans -1 to 1, so a unit holds half its texels. At 2048, a world origin at x = 0.30005
  // lies at texel 307.25, is rounded to 307 and moves the box by about -0.00024. The box then
  // shifts only in whole texels.
  const float texels = static_cast<float>(size) / 2.0f;
  const Vec2 snapped = glm::round(Vec2(origin) * texels) / texels;
  lproj = glm::translate(mat4(1), Vec3(snapped - Vec2(origin), 0)) * lproj;
  f.lightViewProj = lproj * lview;

  glBindFramebuffer(GL_FRAMEBUFFER, shadowFbo);
  glViewport(0, 0, size, size);
  glClear(GL_DEPTH_BUFFER_BIT);
  glUseProgram(depthProg);
  glUniformMatrix4fv(glGetUniformLocation(depthProg, "uLightViewProj"), 1, GL_FALSE, glm::value_ptr(f.lightViewProj));
  glDisable(GL_CULL_FACE);  // thin planes and open shapes still cast
  // Pushes the stored depth a little away from the light, more on steep faces, which together with
  // the shader's own offset keeps surfaces from speckling themselves.
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(2.0f, 4.0f);
  const GLint uModel = glGetUniformLocation(depthProg, "uModel");
  // Transparent and fading meshes cast as well, so a body's shadow does not vanish while the body
  // turns see-through.
  for (const auto* list : {&f.opaque, &f.transparent, &f.ghosts}) {
    for (const auto& dr : *list) {
      if (!dr.mr->castShadows) continue;
      glUniformMatrix4fv(uModel, 1, GL_FALSE, glm::value_ptr(dr.model));
      glBindVertexArray(dr.mesh->vao);
      glDrawElements(GL_TRIANGLES, dr.mesh->count, GL_UNSIGNED_INT, nullptr);
    }
  }
  // The offset and the culling are put back, because scenePass draws its opaque meshes without
  // setting them.
  glDisable(GL_POLYGON_OFFSET_FILL);
  glEnable(GL_CULL_FACE);
}

// ---- scene: opaque meshes, sky, then transparent meshes far to near ----
void Renderer::Impl::scenePass(const Frame& f) {
  // May rebuild the target and bind it, or do neither, hence the explicit bind that follows.
  ensureTarget(scene, f.sw, f.sh, f.settings.msaaSamples);
  glBindFramebuffer(GL_FRAMEBUFFER, scene.fbo);
  glViewport(0, 0, f.sw, f.sh);
  glClearColor(0.72f, 0.84f, 0.96f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  glUseProgram(meshProg);
  auto loc = [&](const char* n) { return glGetUniformLocation(meshProg, n); };
  glUniformMatrix4fv(loc("uViewProj"), 1, GL_FALSE, glm::value_ptr(f.viewProj));
  glUniformMatrix4fv(loc("uLightViewProj"), 1, GL_FALSE, glm::value_ptr(f.lightViewProj));
  glUniform3fv(loc("uLightDir"), 1, glm::value_ptr(f.lightDir));
  glUniform3fv(loc("uLightColor"), 1, glm::value_ptr(f.lightColor));
  glUniform3fv(loc("uCamPos"), 1, glm::value_ptr(f.camPos));
  const Vec3 fog(0.72f, 0.84f, 0.96f);
  glUniform3fv(loc("uFog"), 1, glm::value_ptr(fog));
  glUniform1i(loc("uShadows"), f.shadows ? 1 : 0);
  glActiveTexture(GL_TEXTURE1);
  // The shadow map sits on unit 1 for the whole pass. Unit 0 is then made active again, as texture
  // and drawMeshes bind to whichever unit is active.
  glBindTexture(GL_TEXTURE_2D, f.shadows ? shadowTex : 0);
  glActiveTexture(GL_TEXTURE0);
  const MeshUniforms u = meshUniforms();
  drawMeshes(f.opaque, u);

  // Sky after the opaque meshes: it only fills what they left at the far plane.
  glUseProgram(skyProg);
  const mat4 inv = glm::inverse(f.viewProj);
  glUniformMatrix4fv(glGetUniformLocation(skyProg, "uInvViewProj"), 1, GL_FALSE, glm::value_ptr(inv));
  glUniform3fv(glGetUniformLocation(skyProg, "uSunDir"), 1, glm::value_ptr(f.lightDir));
  // Depth writing stays off from here until the end of billboardPass: the sky, transparent meshes,
  // particles and tags are tested against opaque depth but do not hide one another.
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glBindVertexArray(skyVao);
  glDrawArrays(GL_TRIANGLES, 0, 3);

  glEnable(GL_BLEND);
  // Colour mixes by source alpha, but alpha itself adds as a + old * (1 - a). Half-clear paint
  // over an opaque pixel keeps alpha 1; using the colour factors for both would leave 0.75.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  // A program keeps its uniforms while another is in use, so the camera, light and locations set
  // above still hold.
  glUseProgram(meshProg);
  glEnable(GL_CULL_FACE);
  drawMeshes(f.transparent, u);
  // Left off for the billboards that follow, whose counter-clockwise quads would be culled as back
  // faces.
  glDisable(GL_CULL_FACE);
}

Renderer::Impl::MeshUniforms Renderer::Impl::meshUniforms() const {
  // The calls below follow the field order of MeshUniforms.
  auto loc = [&](const char* n) { return glGetUniformLocation(meshProg, n); };
  return MeshUniforms{loc("uModel"), loc("uNormalMat"), loc("uColor"),  loc("uHasTex"),
                      loc("uUnlit"), loc("uUvOffset"),  loc("uUvScale")};
}

// Needs meshProg in use, with its frame uniforms set, and texture unit 0 active. Depth, blend and
// colour mask come from the caller, which lets ghostPass run the same list twice with different
// masks.
void Renderer::Impl::drawMeshes(const std::vector<Draw>& list, const MeshUniforms& u) {
  for (const auto& dr : list) {
    const auto& m = dr.mr->drawnMaterial();
    // The inverse transpose keeps normals perpendicular under uneven scale. With a scale of
    // (2,1,1) the normal (1,1,0) becomes (0.5,1,0), where the model matrix would tilt it the wrong
    // way; the shader restores its length.
    const glm::mat3 nm = glm::inverseTranspose(glm::mat3(dr.model));
    glUniformMatrix4fv(u.model, 1, GL_FALSE, glm::value_ptr(dr.model));
    glUniformMatrix3fv(u.normal, 1, GL_FALSE, glm::value_ptr(nm));
    // The draw's own alpha is 1 except for fading bodies, so the material keeps its transparency
    // and the fade multiplies it.
    glUniform4f(u.color, m.color.r, m.color.g, m.color.b, m.color.a * dr.alpha);
    const GLuint tex = texture(m.texture);
    glUniform1i(u.hasTex, tex ? 1 : 0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glUniform1i(u.unlit, m.unlit ? 1 : 0);
    glUniform2f(u.uvOffset, m.textureOffset.x, m.textureOffset.y);
    glUniform2f(u.uvScale, m.textureScale.x, m.textureScale.y);
    glBindVertexArray(dr.mesh->vao);
    glDrawElements(GL_TRIANGLES, dr.mesh->count, GL_UNSIGNED_INT, nullptr);
  }
}

// ---- billboards: particle bursts and world text, depth-tested, one batch ----
void Renderer::Impl::billboardPass(const Frame& f, Engine& engine) {
  // Both helpers only add quads in world space; the flush with viewProj draws them together. No
  // quad here uses a picture, so the batch image is cleared first.
  particles(f, engine);
  worldTexts(f, engine);
  batchImage = 0;
  flush(f.viewProj);
  // The mask also governs glClear, so leaving it off would stop the next frame's shadow and scene
  // depth from being cleared.
  glDepthMask(GL_TRUE);
}

void Renderer::Impl::particles(const Frame& f, Engine& engine) {
  for (auto* ps : engine.findObjectsOfType<graphics::ParticleSystem>()) {
    // A lifetime of zero or less is skipped before age is divided by it.
    if (!ps->enabled() || !ps->isPlaying() || ps->lifetime <= 0) continue;
    const Vec3 origin = ps->gameObject().position();
    const float age = ps->age();
    const float life = math::clamp01(age / ps->lifetime);
    // Object and play count seed the random numbers: a burst keeps its pattern from frame to
    // frame, and the next play of the same system gets another.
    const auto id = ps->gameObject().instanceId();
    const auto burst = static_cast<std::uint64_t>(ps->plays());
    for (int i = 0; i < ps->count; ++i) {
      const auto k = static_cast<std::uint64_t>(i);
      // Each particle takes three numbers, at k * 3 and the two after it: angle, steepness and
      // speed. Particle 2 uses 6, 7 and 8, so no two share one.
      const float theta = hash01(id, burst, k * 3) * 2 * math::kPi;
      const float yDir = 0.2f + 0.8f * hash01(id, burst, k * 3 + 1);
      // Completes a unit vector: a vertical part of 0.6 leaves 0.8 for the horizontal circle. The
      // vertical part starts at 0.2, so particles set out upwards.
      const float spread = std::sqrt(1 - yDir * yDir);
      const Vec3 dir(std::cos(theta) * spread, yDir, std::sin(theta) * spread);
      const float v = ps->speed * (0.5f + 0.5f * hash01(id, burst, k * 3 + 2));
      // The position follows directly from the age as start, velocity times time and half gravity
      // times time squared, so it does not depend on the frame rate.
      const Vec3 p = origin + dir * v * age + Vec3(0, 0.5f * ps->gravity * age * age, 0);
      // The size shrinks to half and the opacity to zero over the life; halfway they stand at 0.75
      // and 0.5. The quad reaches s to each side of its centre, so it is 2s wide.
      const float s = ps->size * (1.0f - 0.5f * life);
      const glm::vec4 c(ps->color.r, ps->color.g, ps->color.b, ps->color.a * (1.0f - life));
      const Vec3 corners[4] = {p - f.right * s - f.up * s, p + f.right * s - f.up * s, p + f.right * s + f.up * s,
                               p - f.right * s + f.up * s};
      const glm::vec4 cs[4] = {c, c, c, c};
      quad(corners, {0, 0}, {1, 1}, cs, kDisc);
    }
  }
}

// A sign is world text at its designed size, facing the camera at its object.
void Renderer::Impl::sign(const Frame& f, const ui::WorldText& wt, Vec3 at, float em) {
  auto line = [&](const std::string& text, Vec3 where, float size, const Color& c) {
    // Laid out at size 1 and multiplied by the world size afterwards. Taking half the width off
    // both corners centres the line on its place.
    const float w = font.width(text, 1.0f);
    const glm::vec4 col = rgba(c);
    const glm::vec4 cs[4] = {col, col, col, col};
    for (const auto& q : font.layout(text, 1.0f)) {
      const Vec2 a = (q.p0 - Vec2(w / 2, 0)) * size, b = (q.p1 - Vec2(w / 2, 0)) * size;
      const Vec3 corners[4] = {where + f.right * a.x + f.up * a.y, where + f.right * b.x + f.up * a.y,
                               where + f.right * b.x + f.up * b.y, where + f.right * a.x + f.up * b.y};
      quad(corners, q.uv0, q.uv1, cs, kGlyph);
    }
  };
  if (!wt.text.empty()) line(wt.text, at, em, wt.color);
  // Labels held by the world text are part of it, sized like it (their font size against the default
  // 24); the very words of the world text at its place are drawn once.
  const GameObject& o = wt.gameObject();
  for (auto* label : o.getComponentsInChildren<ui::Text>()) {
    if (!label->enabled() || label->text.empty()) continue;
    const GameObject& lo = label->gameObject();
    const Vec3 lat = &lo == &o ? at : f.poses->position(lo, f.in->alpha);
    if (label->text == wt.text && glm::length(lat - at) < 1e-3f) continue;
    // A label with font size 36 in a sign of size 1 is drawn 36 / 24 = 1.5 units high.
    line(label->text, lat, em * static_cast<float>(label->fontSize) / 24.0f, label->color);
  }
}

// World texts: signs at their designed size; name plates placed on screen by the tag rules (sized by
// distance within limits, whole inside the window, out of each other's way, faint over the local
// avatar), outlined so that they read on sky and floor alike, and depth-tested at their anchor so
// that walls still hide them.
void Renderer::Impl::worldTexts(const Frame& f, Engine& engine) {
  // Entries and inputs are filled together by `add`, so index i means the same tag in both and in
  // the placements read below.
  struct Entry {
    std::uint64_t id;
    std::string text;
    Color color;
  };
  std::vector<Entry> entries;
  std::vector<TagInput> inputs;
  auto add = [&](std::uint64_t id, const std::string& text, const Color& color, Vec3 at, float em, bool local) {
    entries.push_back({id, text, color});
    inputs.push_back({at, em, font.width(text, 1.0f), local});
  };
  for (auto* wt : engine.findObjectsOfType<ui::WorldText>()) {
    if (!wt->enabled()) continue;
    const GameObject& o = wt->gameObject();
    const Vec3 at = f.poses->position(o, f.in->alpha);
    const float em = wt->size * lossyScale(o).y;
    if (!wt->nameplate) {
      sign(f, *wt, at, em);
      continue;
    }
    // Name plates hang below their body in the hierarchy, so the comparison is made on the root
    // object.
    const bool local = f.localAvatar == &rootOf(o);
    Color color = wt->color;
    // Labels held by the world text are part of it, sized like it (their font size against the
    // default 24). A label repeating the world text at its place is the same tag, in the label's
    // colour (the team's).
    for (auto* label : o.getComponentsInChildren<ui::Text>()) {
      if (!label->enabled() || label->text.empty()) continue;
      const GameObject& lo = label->gameObject();
      const Vec3 lat = &lo == &o ? at : f.poses->position(lo, f.in->alpha);
      if (label->text == wt->text && glm::length(lat - at) < 1e-3f) {
        color = label->color;
        continue;
      }
      // Even ids belong to world texts and odd ones to labels, so an object with id 7 that holds
      // both uses 14 and 15 and each tag fades by itself.
      add(lo.instanceId() * 2 + 1, label->text, label->color, lat, em * static_cast<float>(label->fontSize) / 24.0f,
          local);
    }
    // Added after the labels, because one of them may have changed the colour.
    if (!wt->text.empty()) add(o.instanceId() * 2, wt->text, color, at, em, local);
  }

  TagRules rules;
  if (font.loaded()) {
    rules.ascent = font.ascent(1.0f);
    rules.descent = font.descent(1.0f);
  }
  // Needs the tags together, as they make way for each other, so nothing is drawn while the list
  // is still being gathered.
  const auto placed = placeTags(f.tagView, inputs, f.avatarRect, rules);
  std::map<std::uint64_t, TagState> next;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TagPlacement& p = placed[i];
    const auto anchorPx = f.tagView.project(inputs[i].anchor);
    // An anchor with no place on screen drops its state too, so the tag fades in from zero when it
    // comes back.
    if (!anchorPx) continue;
    TagState st = tagStates.count(entries[i].id) ? tagStates[entries[i].id] : TagState{};
    // A tag that is no longer visible keeps its last size and offset and fades out there, still
    // following its anchor.
    if (p.visible) {
      st.pixels = p.pixels;
      st.offset = p.baseline - *anchorPx;
    }
    st.alpha = easeTowards(st.alpha, p.visible ? p.alpha : 0.0f, easeStep);
    // A tag that has faded out, or was never placed, is not carried over to the next frame.
    if (st.alpha <= 0.01f || st.pixels <= 0) continue;
    next[entries[i].id] = st;
    nameTag(f, entries[i].text, inputs[i].anchor, *anchorPx, *anchorPx + st.offset, st.pixels, entries[i].color,
            st.alpha);
  }
  // Replacing the map also forgets the tags whose objects are gone.
  tagStates = std::move(next);
}

// One tag, laid out in window pixels around `baseline` and lifted into the plane through its anchor
// that faces the camera: there a pixel is depth / focal length wide.
void Renderer::Impl::nameTag(const Frame& f, const std::string& text, Vec3 anchor, Vec2 anchorPx, Vec2 baseline,
                             float px, const Color& color, float alpha) {
  // World units per pixel at the anchor's depth. With depth 10 and a focal length of 500 pixels it
  // is 0.02, so a corner 50 pixels to the right of the anchor lies one unit along f.right.
  const float perPixel = f.tagView.depth(anchor) / f.tagView.focalPixels();
  auto world = [&](Vec2 pixel) {
    const Vec2 d = (pixel - anchorPx) * perPixel;
    return anchor + f.right * d.x + f.up * d.y;
  };
  // Laid out once and reused for the nine copies drawn below.
  const auto quads = font.layout(text, px);
  const Vec2 pen(baseline.x - font.width(text, px) / 2, baseline.y);
  auto glyphs = [&](Vec2 shift, const glm::vec4& c) {
    const glm::vec4 cs[4] = {c, c, c, c};
    for (const auto& q : quads) {
      const Vec2 a = pen + shift + q.p0, b = pen + shift + q.p1;
      const Vec3 corners[4] = {world(a), world({b.x, a.y}), world(b), world({a.x, b.y})};
      quad(corners, q.uv0, q.uv1, cs, kGlyph);
    }
  };
  // A dark rim drawn in eight directions, then the letters.
  const float rim = std::max(1.0f, 1.6f * static_cast<float>(f.dh) / 720.0f);
  const glm::vec4 dark(0.04f, 0.05f, 0.10f, 0.85f * alpha * color.a);
  // The copies lie in the same plane as the letters. Depth is not written in this pass, so
  // painting order decides and the letters, added last, stay on top.
  for (int i = 0; i < 8; ++i) {
    const float a = static_cast<float>(i) * math::kPi / 4;
    glyphs(Vec2(std::cos(a), std::sin(a)) * rim, dark);
  }
  const Color fill = readableTagColor(color);
  glyphs(Vec2(0), glm::vec4(fill.r, fill.g, fill.b, fill.a * alpha));
}

// ---- see-through bodies: a depth-only pass first, so a body shows only its front ----
void Renderer::Impl::ghostPass(const Frame& f) {
  // Both passes draw the same meshes with the same matrices. The first fills only depth with the
  // nearest surface; the second passes the test only there, so limbs behind the chest do not show
  // through it.
  if (f.ghosts.empty()) return;
  glUseProgram(meshProg);
  const MeshUniforms u = meshUniforms();
  glEnable(GL_CULL_FACE);
  glDepthMask(GL_TRUE);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  drawMeshes(f.ghosts, u);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Blending is set here for the colour pass, with the same factors as in scenePass.
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  drawMeshes(f.ghosts, u);
  // The interface quads wind counter-clockwise and would vanish with culling on.
  glDisable(GL_CULL_FACE);
}

// Bodies that carry a name plate and stand between the camera and the local avatar (or right at the
// lens) turn see-through, so the player never loses sight of their own character.
void Renderer::Impl::fadeBodies(Frame& f, Engine& engine) {
  constexpr float kSeeThrough = 0.3f;
  f.localAvatar = nullptr;
  f.avatarRect.reset();
  // The local avatar is what the main camera's orbit rig follows (its hips while it lies in a ragdoll).
  if (auto* cam = camera::Camera::main()) {
    // Climbs from the camera's object to the first rig whose target is alive and takes that
    // target's root, so following a bone still finds the whole character. Without such a rig there
    // is no local avatar and no body fades.
    for (const GameObject* o = &cam->gameObject(); o && !f.localAvatar; o = o->parent()) {
      auto* rig = o->getComponent<camera::FreeLookRig>();
      if (rig && rig->follow.alive()) f.localAvatar = &rootOf(*rig->follow);
    }
  }
  std::map<std::uint64_t, float> next;
  float avatarDepth = 0;
  if (f.localAvatar) {
    const Vec3 feet = f.poses->position(*f.localAvatar, f.in->alpha);
    f.avatarRect = bodyBounds(f.tagView, feet);
    // Depth is measured one unit above the feet for the avatar and for the others alike, so that
    // the two can be compared.
    avatarDepth = f.tagView.depth(feet + Vec3(0, 1, 0));
  }
  for (auto* wt : engine.findObjectsOfType<ui::WorldText>()) {
    if (!wt->nameplate) continue;
    const GameObject& body = rootOf(wt->gameObject());
    // The avatar itself does not fade here, and a body with several plates is eased once per
    // frame; easing it again would double its speed.
    if (&body == f.localAvatar || next.count(body.instanceId())) continue;
    const Vec3 feet = f.poses->position(body, f.in->alpha);
    // A body partly behind the lens has no screen box; only its nearness counts then.
    const Rect rect = bodyBounds(f.tagView, feet).value_or(Rect{});
    const bool hides =
        f.avatarRect && hidesAvatar(rect, f.tagView.depth(feet + Vec3(0, 1, 0)), *f.avatarRect, avatarDepth);
    auto it = bodyAlpha.find(body.instanceId());
    // A body seen for the first time starts opaque. At a step of 0.1 it takes seven frames to come
    // down from 1 to 0.3, and as many to return.
    const float was = it == bodyAlpha.end() ? 1.0f : it->second;
    next[body.instanceId()] = easeTowards(was, hides ? kSeeThrough : 1.0f, easeStep);
  }
  // Bodies that lost their plate or left the scene fall out here and count as opaque from now on.
  bodyAlpha = std::move(next);
}

// ---- to the window: resolve the samples, then scale the scene to the window ----
void Renderer::Impl::toWindow(const Frame& f) {
  const int sw = f.sw, sh = f.sh, dw = f.dw, dh = f.dh;
  GLuint source = scene.fbo;
  // A multisampled framebuffer cannot be scaled while it is resolved, so the samples are first
  // merged at equal size into a plain target, which is then stretched.
  if (f.settings.msaaSamples > 0) {
    ensureTarget(resolved, sw, sh, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, scene.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolved.fbo);
    glBlitFramebuffer(0, 0, sw, sh, 0, 0, sw, sh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    source = resolved.fbo;
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // Equal sizes copy pixel for pixel; otherwise linear filtering smooths the enlargement.
  glBlitFramebuffer(0, 0, sw, sh, 0, 0, dw, dh, GL_COLOR_BUFFER_BIT, (sw == dw && sh == dh) ? GL_NEAREST : GL_LINEAR);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// ---- interface, in window pixels: widgets in layout order, popups' veils, the banner ----
void Renderer::Impl::interfacePass(Frame& f, Engine& engine) {
  // The viewport still has the scene's size, which differs from the window's when the resolution
  // is scaled.
  glViewport(0, 0, f.dw, f.dh);
  // From here painting order alone decides what is on top, which is why the widgets must arrive in
  // layout order. draw switches the test on again next frame.
  glDisable(GL_DEPTH_TEST);
  // Puts the origin at the bottom left with y upwards, one unit per pixel.
  f.ortho = glm::ortho(0.0f, static_cast<float>(f.dw), 0.0f, static_cast<float>(f.dh));
  f.canvas = Canvas::fit(f.in->drawable);
  for (const auto& it : collectUi(engine, f.canvas)) {
    if (it.kind == UiItem::Kind::Dim) {
      // The banner goes in before the first veil, so the veil darkens it; without popups it is
      // drawn after the last widget. The batch stays open, and onScreenControls sends what
      // remains.
      banner(f);
      rect(f.px(it.rect), rgba(kPopupDim));
      continue;
    }
    widget(f, it);
  }
  banner(f);
}

// The advert SDK's house banner, while it is shown: over the scene's widgets, under the popups.
void Renderer::Impl::banner(Frame& f) {
  if (f.bannerDrawn) return;
  f.bannerDrawn = true;
  services::ServicesSystem* sys = services::current();
  services::LocalAdvertSdk* sdk = sys ? sys->localAdverts() : nullptr;
  if (!sdk || sdk->banner().state != services::BannerState::Shown) return;
  const auto& shown = sdk->banner();
  // Looks the picture up by its bare file name, without folder or extension, since texture adds
  // its own. Without a readable picture nothing is drawn.
  const GLuint tex = texture(shown.image.stem().string());
  if (!tex) return;
  picture(f.px(bannerRect(f.canvas, shown.position == services::BannerPosition::Top)), tex, glm::vec4(1), f.ortho,
          {1, 1});
}

// Turns one laid-out widget into quads. The casts are tried in order and the first match draws; a
// kind not listed draws nothing. Parts are painted from back to front, as there is no depth test.
void Renderer::Impl::widget(const Frame& f, const UiItem& it) {
  const glm::vec4 accent(0.16f, 0.55f, 0.95f, 1), track(0.2f, 0.22f, 0.28f, 0.85f), ink(0.1f, 0.1f, 0.12f, 1);
  // Pixels per unit of this widget, by which font sizes must be multiplied; r is already in
  // pixels.
  const float k = f.canvas.scale * it.unit;
  const Rect r = f.px(it.rect);
  ui::Widget* w = it.widget;
  if (auto* panel = dynamic_cast<ui::Panel*>(w)) {
    rect(r, rgba(panel->color));
  } else if (auto* img = dynamic_cast<ui::Image*>(w)) {
    Rect filled = r;
    // At a fill of 0.5 the quad is half as wide and the picture's u also ends at 0.5, so the image
    // is cut off rather than squeezed.
    filled.max.x = r.min.x + r.size().x * img->fillAmount();
    const GLuint tex = texture(img->sprite.name);
    if (tex) picture(filled, tex, rgba(img->color), f.ortho, {img->fillAmount(), 1});
    else rect(filled, rgba(img->color));
  } else if (auto* t = dynamic_cast<ui::Text*>(w)) {
    alignedText(t->text, r, static_cast<float>(t->fontSize) * k, t->alignment, rgba(t->color));
  } else if (auto* b = dynamic_cast<ui::Button*>(w)) {
    // A button drawn over its own picture only tints it; a bare button gets a body.
    const bool pictured = w->gameObject().getComponent<ui::Image>() || w->gameObject().getComponent<ui::Panel>();
    if (!pictured) {
      // Two pixels larger on each side and painted first, so only a border of it shows.
      rect(Rect{r.min - Vec2(2), r.max + Vec2(2)}, glm::vec4(0.05f, 0.25f, 0.55f, 1));
      rect(r, b->interactable ? accent : glm::vec4(0.55f, 0.58f, 0.62f, 1));
    }
    if (b->pressed) rect(r, glm::vec4(0, 0, 0, 0.28f));
    if (!b->interactable) rect(r, glm::vec4(0.6f, 0.6f, 0.6f, 0.45f));
  } else if (auto* s = dynamic_cast<ui::Slider*>(w)) {
    const float span = s->maxValue - s->minValue;
    // A slider from 0 to 10 at 2.5 gives 0.25. Equal limits would divide by zero, so the knob then
    // rests at the left.
    const float v = span != 0 ? math::clamp01((s->value() - s->minValue) / span) : 0.0f;
    const float cy = r.center().y, th = std::max(4.0f, r.size().y * 0.3f);
    rect(Rect{{r.min.x, cy - th / 2}, {r.max.x, cy + th / 2}}, track);
    rect(Rect{{r.min.x, cy - th / 2}, {r.min.x + r.size().x * v, cy + th / 2}}, s->interactable ? accent : track);
    // The knob keeps a radius of at least 8 pixels, so it stays visible on a very flat slider.
    disc({r.min.x + r.size().x * v, cy}, std::max(8.0f, r.size().y * 0.5f), glm::vec4(1, 1, 1, 1));
  } else if (auto* tg = dynamic_cast<ui::Toggle*>(w)) {
    // The box is a square as large as the widget allows, placed at its left edge and centred in
    // height.
    const float side = std::min(r.size().y, r.size().x);
    const Rect box{{r.min.x, r.center().y - side / 2}, {r.min.x + side, r.center().y + side / 2}};
    rect(box, glm::vec4(1, 1, 1, 1));
    rect(Rect{box.min + Vec2(2), box.max - Vec2(2)}, track);
    if (tg->isOn()) rect(Rect{box.min + Vec2(side * 0.22f), box.max - Vec2(side * 0.22f)}, accent);
    if (!tg->interactable) rect(box, glm::vec4(0.6f, 0.6f, 0.6f, 0.45f));
  } else if (auto* field = dynamic_cast<ui::InputField*>(w)) {
    const bool focused = field == f.in->focusedField;
    rect(r, focused ? accent : glm::vec4(0.35f, 0.38f, 0.45f, 1));
    rect(Rect{r.min + Vec2(2), r.max - Vec2(2)},
         field->interactable ? glm::vec4(1, 1, 1, 1) : glm::vec4(0.85f, 0.85f, 0.85f, 1));
    const float size = std::min(r.size().y * 0.6f, 28.0f * k);
    // Centres the span from descent to ascent. The descent lies below the baseline and is
    // negative: with 16 and -4 the baseline sits 6 pixels under the middle.
    const float baseline = r.center().y - (font.ascent(size) + font.descent(size)) / 2;
    text(field->text(), {r.min.x + 8, baseline}, size, ink);
    // The caret shows for 0.6 of every second and stands one pixel after the last letter. It runs
    // on the seconds supplied with the frame, not on game time, so it blinks while the game is
    // paused.
    if (focused && std::fmod(f.in->seconds, 1.0) < 0.6) {
      const float x = r.min.x + 8 + font.width(field->text(), size) + 1;
      rect(Rect{{x, baseline + font.descent(size)}, {x + std::max(1.5f, 2 * k), baseline + font.ascent(size)}}, ink);
    }
  } else if (auto* picker = dynamic_cast<ui::ColorPicker*>(w)) {
    colorPicker(f, it, *picker);
  }
}

void Renderer::Impl::colorPicker(const Frame& f, const UiItem& it, ui::ColorPicker& picker) {
  const float k = f.canvas.scale * it.unit;
  const PickerParts parts = pickerParts(it.rect);
  const Rect sq = f.px(parts.square), strip = f.px(parts.valueStrip);
  const Vec3 hsv = rgbToHsv(picker.color());
  // The shader computes hue from u and saturation from v; the current value goes in through red,
  // so the square darkens as the value falls.
  rect(sq, glm::vec4(hsv.z, 0, 0, 1), kHueSquare);
  const Color full = math::hsvToRgb(hsv.x, hsv.y, 1);
  const Vec3 sp[4] = {{strip.min, 0}, {strip.max.x, strip.min.y, 0}, {strip.max, 0}, {strip.min.x, strip.max.y, 0}};
  const glm::vec4 black(0, 0, 0, 1), top = rgba(full);
  // Follows the corner order of quad: the two bottom corners are black and the two top ones the
  // full colour, and interpolation makes the ramp between.
  const glm::vec4 sc[4] = {black, black, top, top};
  quad(sp, {0, 0}, {1, 1}, sc, kSolid);
  // Hue runs to the right and saturation upwards, as in the shader. In a square 200 pixels wide,
  // hue 0.25 and saturation 0.5 put the ring at (50, 100) from its lower left corner.
  const Vec2 mark = sq.min + Vec2(hsv.x, hsv.y) * sq.size();
  disc(mark, 9 * k + 2, glm::vec4(1, 1, 1, 1), kRing);
  const float vy = strip.min.y + hsv.z * strip.size().y;
  rect(Rect{{strip.min.x - 3, vy - 2}, {strip.max.x + 3, vy + 2}}, glm::vec4(1, 1, 1, 1));
}

// ---- on-screen controls, in the input layer's pixels; ends the frame's interface batch ----
void Renderer::Impl::onScreenControls(const Frame& f, Engine& engine) {
  // The canvas is set by interfacePass, so this has to run after it. The controls join the same
  // batch and therefore lie above the widgets and popups.
  const Vec2 screen = f.canvas.pixels;
  const float k = f.canvas.controlScale();
  for (auto* stick : engine.findObjectsOfType<input::OnScreenStick>()) {
    if (!stick->enabled()) continue;
    // Uses the input layer's own function for the centre, so the drawn control sits where the
    // touch is tested.
    const Vec2 c = input::controlCenter(stick->anchor, stick->center, screen, k);
    const float range = stick->movementRange * k;
    disc(c, range * 1.35f, glm::vec4(1, 1, 1, 0.22f));
    disc(c, range * 1.35f, glm::vec4(1, 1, 1, 0.55f), kRing);
    // The knob moves by the stick's raw value times its range, so a value of length 1 puts its
    // centre at the full range, inside the larger outer disc.
    disc(c + stick->rawValue() * range, range * 0.55f, glm::vec4(1, 1, 1, 0.7f));
  }
  for (auto* button : engine.findObjectsOfType<input::OnScreenButton>()) {
    if (!button->enabled()) continue;
    const Vec2 c = input::controlCenter(button->anchor, button->center, screen, k);
    // A radius of zero or less stands for the default of 60 units.
    const float radius = (button->radius > 0 ? button->radius : 60) * k;
    disc(c, radius, glm::vec4(1, 1, 1, button->pressed() ? 0.6f : 0.28f));
    disc(c, radius, glm::vec4(1, 1, 1, 0.7f), kRing);
    // Other key codes give an empty label, and the button is drawn without a word.
    const char* label = button->keyCode == input::kKeyJump    ? "Jump"
                        : button->keyCode == input::kKeyPunch ? "Punch"
                        : button->keyCode == input::kKeyBack  ? "Back"
                                                              : "";
    const float size = radius * 0.42f;
    const float w = font.width(label, size);
    text(label, {c.x - w / 2, c.y - size * 0.35f}, size, glm::vec4(0.05f, 0.05f, 0.08f, 0.9f));
  }
  // Sends whatever the interface left in the batch; without this it would be drawn in the next
  // frame's world projection.
  flush(f.ortho);
  batchImage = 0;
  glDisable(GL_BLEND);
}

ImageData Renderer::readPixels(Vec2 drawable) const {
  // Must run after draw and before the swap, as it reads the back buffer. The size follows the
  // same rounding and minimum as beginFrame, so it matches what was drawn.
  ImageData img;
  img.width = std::max(1, static_cast<int>(drawable.x));
  img.height = std::max(1, static_cast<int>(drawable.y));
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  // Rows are packed without gaps, matching the row length used for the flip below.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, img.width, img.height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  // GL rows start at the bottom; PNG rows at the top.
  img.rgba.resize(raw.size());
  const std::size_t row = static_cast<std::size_t>(img.width) * 4;
  for (int y = 0; y < img.height; ++y)
    std::copy_n(&raw[static_cast<std::size_t>(img.height - 1 - y) * row], row,
                &img.rgba[static_cast<std::size_t>(y) * row]);
  // Whatever alpha the window's buffer holds would make parts of the saved picture see-through, so
  // each fourth byte is made opaque.
  for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = 255;
  return img;
}

}  // namespace ka::render
