/*
 * Draws the rendering server's views with OpenGL and puts the finished pictures on windows.
 * draw_view renders the shadow map, sends the view's lists through _draw_item into the target's
 * scene framebuffer, and _finish turns that into the output texture with glow and adjustments, at
 * once or later through finish_views. Meshes, textures and skeletons are uploaded at first use,
 * cached by RID and renewed when their record's version changes. On a software rasteriser a target
 * may go to a second instance on its own thread, so whoever reads such a picture waits for that
 * thread first. GL calls need this instance's context current.
 */
#include "engine/render/gl_render_backend.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <regex>
#include <unordered_set>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/core/log.h"
#include "engine/core/time.h"
#include "engine/core/worker_pool.h"
#include "engine/render/gl_context.h"
#include "engine/render/gl_shader_sources.h"
#include "engine/render/material.h"
#include "engine/render/rendering_server.h"
#include "engine/render/shader.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/vertex_weld.h"
#include "engine/window/window.h"

namespace vt {

namespace {
// The bits are combined into one number that becomes part of a program's cache key: an instanced
// mesh skinned with four bones is 1 | 4 = 5, so a standard material gets "standard/5". A new bit
// also needs its #define in _program; without it two keys would compile to the same text.
enum Variant : uint32_t {
  V_SKINNED = 1,
  V_SKIN8 = 2,
  V_INSTANCED = 4,
  V_NO_FOG = 8,
  V_ALPHA_CUT = 16,
  // What the view and the draw bring: each part of the lighting is compiled in only where it can
  // act. A software rasteriser runs both sides of a branch for every pixel, so a switched-off part
  // left in the program costs as much as a used one.
  V_SHADOW = 32,
  V_LOCALS = 64,
  V_DECALS = 128,
  V_DEPTH_ONLY = 256,
  V_CHEAP = 512,
  // A standard material's own choices: its texture lookups (one, or three across the axes) and
  // whether it is lit at all.
  V_TEXTURED = 1024,
  V_TRIPLANAR = 2048,
  V_UNSHADED = 4096,
  // The vertex stage's rarer turns: facing the camera, and a size kept at every distance.
  V_BILLBOARD = 8192,
  V_FIXED_SIZE = 16384,
  // Some of the local lights are spots (their cone is reckoned for every light otherwise).
  V_SPOTS = 32768,
};

// The program variant a material itself asks for. Only cut-out materials get the discard: a shader
// that may discard loses the early depth test, which costs dearly on overdrawn scenes.
uint32_t material_variant(const Material* m) {
  uint32_t v = 0;
  if (m->kind() == Material::Kind::STANDARD) {
    auto* sm = static_cast<const StandardMaterial3D*>(m);
    if (sm->fog_disabled) v |= V_NO_FOG;
    if (sm->transparency == Transparency::ALPHA_SCISSOR) v |= V_ALPHA_CUT;
    // The triplanar bit is set only together with a texture, so an untextured triplanar material
    // shares the plain program instead of compiling one more.
    if (sm->albedo_texture) v |= sm->triplanar ? uint32_t(V_TEXTURED | V_TRIPLANAR) : uint32_t(V_TEXTURED);
    if (sm->unshaded) v |= V_UNSHADED;
    if (sm->billboard != BillboardMode::DISABLED) v |= V_BILLBOARD;
    if (sm->fixed_size) v |= V_FIXED_SIZE;
  } else if (static_cast<const ShaderMaterial*>(m)->fog_disabled) {
    v |= V_NO_FOG;
  }
  return v;
}

// Units: 0-7 material textures, 8-11 decal albedo, 12-15 decal emission, 16 bones.
constexpr int UNIT_DECAL_ALBEDO = 8;
constexpr int UNIT_DECAL_EMISSION = 12;
constexpr int UNIT_BONES = 16;
constexpr int UNIT_SHADOW = 17;
constexpr int SHADOW_SIZE = 2048;  // four 1024-pixel splits
// Decal textures start at unit 8, so a material may fill units 0 to 7 and no more. _shader_params
// leaves out any texture past the eighth.
constexpr int MAX_MATERIAL_TEXTURES = 8;

// These numbers are the vertex attribute locations. No glBindAttribLocation is called before
// linking, so the shader text must declare the same ones. There are sixteen, 0 to 15, which is as
// many as OpenGL 3.3 guarantees: a further channel would have to share a slot.
enum Attr { A_POS = 0, A_NORMAL, A_COLOR, A_UV, A_UV2, A_TANGENT, A_BONES, A_WEIGHTS, A_BONES2, A_WEIGHTS2, A_CUSTOM,
            A_I_ROW0, A_I_ROW1, A_I_ROW2, A_I_COLOR, A_I_CUSTOM };

// Removes the definition of `void name(...) { ... }` from GLSL text.
std::string strip_function(std::string code, const std::string& name) {
  // Both stages are compiled from one user text, so each build cuts out the function that belongs
  // to the other stage. Braces are counted from the first one after the name: in "{ if (a) { } }"
  // the depth goes 1, 2, 1, 0, and the text is erased up to the brace that reached 0. If the name
  // is not found or the body does not close, the text comes back unchanged.
  std::regex re("void\\s+" + name + "\\s*\\(");
  std::smatch m;
  if (!std::regex_search(code, m, re)) return code;
  size_t start = size_t(m.position());
  size_t brace = code.find('{', start);
  if (brace == std::string::npos) return code;
  int depth = 0;
  for (size_t i = brace; i < code.size(); ++i) {
    if (code[i] == '{') ++depth;
    else if (code[i] == '}' && --depth == 0) {
      code.erase(start, i + 1 - start);
      return code;
    }
  }
  return code;
}

std::string strip_version(const std::string& code) {
  // GLSL wants the version directive before anything else, and the engine writes its own at the
  // top, so one in the user's text has to go. The newline stays, which keeps the line count. The
  // expression is built once and is constant afterwards, so both renderers' threads can use it.
  static const std::regex re(R"(#\s*version[^\n]*)");
  return std::regex_replace(code, re, "");
}

// What the compiler or the linker said about a shader or a program.
std::string info_log(GLuint object, PFNGLGETSHADERINFOLOGPROC get) {
  // The shader and program getters have the same signature, so one function serves both. A message
  // longer than the buffer is cut off; n is the length without the closing zero.
  char buf[4096];
  GLsizei n = 0;
  get(object, sizeof(buf), &n, buf);
  return std::string(buf, size_t(n));
}

// Gives 0 on failure, with the compiler's message in log and the shader object already deleted, so
// the caller has nothing to release for it.
GLuint compile(GLenum type, const std::string& src, std::string& log) {
  GLuint s = glCreateShader(type);
  const char* p = src.c_str();
  glShaderSource(s, 1, &p, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    log = info_log(s, glGetShaderInfoLog);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// Multiplied in front of a projection it negates clip-space y, so a point at 0.5 lands at -0.5 and
// the picture's top row is written first. This mirrors the winding as well, which is why draw_view
// takes clockwise as front. _draw_sky has to invert the same flipped matrix, or its directions
// would be upside down against the scene.
glm::mat4 flip_y() {
  glm::mat4 f(1.0f);
  f[1][1] = -1.0f;
  return f;
}
}  // namespace

// The engine's own uniforms of a scene program, found once when it is linked: a draw sets them by
// number instead of building and hashing their names. An array's entry is its first element's, and
// its elements are set in one call.
enum SceneUniform : int {
  U_VIEW, U_PROJ, U_VIEW_PROJ, U_CAMERA_POS, U_TIME, U_AMBIENT, U_TONEMAP,
  U_FOG_ON, U_FOG_COLOR, U_FOG_DENSITY, U_FOG_HEIGHT, U_FOG_HEIGHT_DENSITY,
  U_DIR_DIR, U_DIR_COLOR, U_DIR_SPEC, U_DIR_COUNT, U_SHADOW_DIR, U_SHADOW_MAT, U_SHADOW_FAR, U_CAMERA_FWD,
  U_LIGHT_POS, U_LIGHT_COLOR, U_LIGHT_RANGE, U_LIGHT_ATTEN, U_LIGHT_DIR, U_LIGHT_COS, U_LIGHT_SPOT_ATT,
  U_LIGHT_SPEC, U_LIGHT_COUNT,
  U_DECAL_COUNT, U_DECAL_INV, U_DECAL_MODULATE, U_DECAL_FADES, U_DECAL_UP, U_DECAL_MIX, U_DECAL_HAS,
  U_MODEL, U_NORMAL_MAT, U_BILLBOARD, U_ALPHA_MULT, U_ALPHA_SCISSOR,
  U_ALBEDO, U_VERTEX_COLOR, U_ROUGHNESS, U_METALLIC, U_SPECULAR, U_EMISSION, U_TRIPLANAR, U_TRIPLANAR_SHARPNESS,
  U_UV_SCALE, U_UV_OFFSET,
  U_COUNT
};
// Has to stay in the order of SceneUniform, since _build_program looks up name k and stores it at
// u[k]. A name too many does not compile, but a swapped pair would, and would then feed each value
// to the wrong uniform; a missing name leaves a null pointer at the end.
constexpr const char* SCENE_UNIFORMS[U_COUNT] = {
  "vt_view", "vt_proj", "vt_view_proj", "vt_camera_pos", "vt_time", "vt_ambient", "vt_tonemap",
  "vt_fog_on", "vt_fog_color", "vt_fog_density", "vt_fog_height", "vt_fog_height_density",
  "vt_dir_dir", "vt_dir_color", "vt_dir_spec", "vt_dir_count", "vt_shadow_dir", "vt_shadow_mat", "vt_shadow_far", "vt_camera_fwd",
  "vt_light_pos", "vt_light_color", "vt_light_range", "vt_light_atten", "vt_light_dir", "vt_light_cos", "vt_light_spot_att",
  "vt_light_spec", "vt_light_count",
  "vt_decal_count", "vt_decal_inv", "vt_decal_modulate", "vt_decal_fades", "vt_decal_up", "vt_decal_mix", "vt_decal_has",
  "vt_model", "vt_normal_mat", "vt_billboard", "vt_alpha_mult", "vt_alpha_scissor",
  "u_albedo", "u_vertex_color", "u_roughness", "u_metallic", "u_specular", "u_emission", "u_triplanar", "u_triplanar_sharpness",
  "u_uv_scale", "u_uv_offset",
};

// A linked program with what is known about its uniforms. GL keeps uniform values inside the
// program object between draws, and that is what makes the view_serial shortcut in _draw_item
// possible. The setters act on the program in use, so glUseProgram must come before them. There is
// no destructor: the renderer deletes the id itself while its context is current.
struct GLRenderBackend::Program {
  GLuint id = 0;
  GLint u[U_COUNT];
  // A shader material's parameters, in the shader's order (found at its first draw).
  std::vector<GLint> params;
  bool params_found = false;
  // The view whose uniforms it holds, with the directional lights chosen for them (a draw of the
  // same view and lights sets only its own).
  uint64_t view_serial = 0, view_lights = 0;
  std::unordered_map<std::string, GLint> locs;
  GLint loc(const std::string& n) {
    auto it = locs.find(n);
    if (it != locs.end()) return it->second;
    // A name the program does not have gives -1, and that is stored too, so GL is asked once for
    // each name. The setters skip negative locations, which lets callers set a uniform without
    // knowing whether this variant uses it.
    GLint l = glGetUniformLocation(id, n.c_str());
    locs[n] = l;
    return l;
  }
  void i(const char* n, int v) { if (GLint l = loc(n); l >= 0) glUniform1i(l, v); }
  void f(const char* n, float v) { if (GLint l = loc(n); l >= 0) glUniform1f(l, v); }
  void v2(const char* n, Vec2 v) { if (GLint l = loc(n); l >= 0) glUniform2f(l, v.x, v.y); }
  void v3(const char* n, Vec3 v) { if (GLint l = loc(n); l >= 0) glUniform3f(l, v.x, v.y, v.z); }
  void v4(const char* n, Vec4 v) { if (GLint l = loc(n); l >= 0) glUniform4f(l, v.x, v.y, v.z, v.w); }
  void m4(const char* n, const glm::mat4& m) { if (GLint l = loc(n); l >= 0) glUniformMatrix4fv(l, 1, GL_FALSE, &m[0][0]); }
  void m3(const char* n, const glm::mat3& m) { if (GLint l = loc(n); l >= 0) glUniformMatrix3fv(l, 1, GL_FALSE, &m[0][0]); }
  void i(SceneUniform k, int v) { if (u[k] >= 0) glUniform1i(u[k], v); }
  void f(SceneUniform k, float v) { if (u[k] >= 0) glUniform1f(u[k], v); }
  void v3(SceneUniform k, Vec3 v) { if (u[k] >= 0) glUniform3f(u[k], v.x, v.y, v.z); }
  void v4(SceneUniform k, Vec4 v) { if (u[k] >= 0) glUniform4f(u[k], v.x, v.y, v.z, v.w); }
  void m4(SceneUniform k, const glm::mat4& m) { if (u[k] >= 0) glUniformMatrix4fv(u[k], 1, GL_FALSE, &m[0][0]); }
  void m3(SceneUniform k, const glm::mat3& m) { if (u[k] >= 0) glUniformMatrix3fv(u[k], 1, GL_FALSE, &m[0][0]); }
  // Arrays of n elements.
  void fv(SceneUniform k, int n, const float* v) { if (u[k] >= 0 && n > 0) glUniform1fv(u[k], n, v); }
  void v2v(SceneUniform k, int n, const Vec2* v) { if (u[k] >= 0 && n > 0) glUniform2fv(u[k], n, &v[0].x); }
  void v3v(SceneUniform k, int n, const Vec3* v) { if (u[k] >= 0 && n > 0) glUniform3fv(u[k], n, &v[0].x); }
  void v4v(SceneUniform k, int n, const Vec4* v) { if (u[k] >= 0 && n > 0) glUniform4fv(u[k], n, &v[0].x); }
  void m4v(SceneUniform k, int n, const glm::mat4* m) { if (u[k] >= 0 && n > 0) glUniformMatrix4fv(u[k], n, GL_FALSE, &m[0][0][0]); }
};

// One surface as interleaved floats in a single buffer, with an optional 32-bit index buffer.
// AttrDesc sizes count floats, while offsets and the stride are in bytes. It owns its GL names
// without releasing them itself: MeshGPU's destructor does, so the struct can be moved about
// freely, and clearing the surfaces vector drops the names without a GL call.
struct GLRenderBackend::SurfaceGPU {
  GLuint vao = 0, vbo = 0, ibo = 0;
  GLsizei count = 0;
  bool indexed = false;
  GLenum mode = GL_TRIANGLES;
  uint32_t format = 0;
  bool skin8 = false;
  struct AttrDesc {
    int loc, size, offset;
  };
  std::vector<AttrDesc> attrs;
  int stride = 0;
  // The attribute pointers and the index buffer binding are recorded in whichever vertex array is
  // bound, so one must be bound before the call. _mesh uses it for the surface's own array and
  // _vao_for for a second one over the same buffers.
  void bind_attribs() const {
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    for (auto& a : attrs) {
      glEnableVertexAttribArray(GLuint(a.loc));
      glVertexAttribPointer(GLuint(a.loc), a.size, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(intptr_t(a.offset)));
    }
    if (ibo) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
  }
};

struct GLRenderBackend::MeshGPU {
  uint64_t version = 0;
  std::vector<SurfaceGPU> surfaces;
  ~MeshGPU() {
    for (auto& s : surfaces) {
      glDeleteVertexArrays(1, &s.vao);
      glDeleteBuffers(1, &s.vbo);
      if (s.ibo) glDeleteBuffers(1, &s.ibo);
    }
  }
};

// Instance data for one multimesh plus a vertex array for each surface of its mesh. Those arrays
// refer to the mesh's buffers, so the mesh and its version are kept beside them to notice when the
// buffers have been replaced.
struct GLRenderBackend::MultiMeshGPU {
  uint64_t version = 0;
  GLuint vbo = 0;
  RID mesh = 0;
  uint64_t mesh_version = 0;
  std::vector<GLuint> vaos;  // per surface of the mesh
  ~MultiMeshGPU() {
    if (!vaos.empty()) glDeleteVertexArrays(GLsizei(vaos.size()), vaos.data());
    if (vbo) glDeleteBuffers(1, &vbo);
  }
};

struct GLRenderBackend::TextureGPU {
  GLuint id = 0;
  uint64_t version = 0;
  bool mipmaps = false;
  ~TextureGPU() {
    if (id) glDeleteTextures(1, &id);
  }
};

struct GLRenderBackend::TargetGPU {
  Vec2i size{0, 0};        // the finished picture
  Vec2i scene_size{0, 0};  // what the 3D scene is drawn at: the picture times the render scale
  float scale = 1.0f;
  float glow_scale = 0.5f;  // the glow pictures' size as a fraction of the scene's
  GLuint scene_fbo = 0, scene_color = 0, depth = 0;
  GLuint out_fbo = 0, out_tex = 0;
  // Glow: two ping-pong pictures for blurring and one that sums the chosen levels.
  GLuint glow_fbo[3] = {0, 0, 0}, glow_tex[3] = {0, 0, 0};
  Vec2i glow_size{0, 0};
  // Two timer queries used in turn, so reading one never waits for the frame being drawn.
  GLuint msaa_fbo = 0, msaa_color = 0, msaa_depth = 0;
  int samples = 0;
  GLuint timer[2] = {0, 0};
  bool timer_pending[2] = {false, false};
  int timer_next = 0;
  double gpu_ms = 0.0;
  // Pass timing: per frame in flight, a clock reading where each pass ends (GPU timestamps), or the
  // CPU's times with each pass finished where the driver has no clock to read.
  static constexpr int MARKS = 12;
  // One frame's readings: q[k] is the time at which pass[k] ended, and reading 0 is the start of
  // the view. A pass lasted from the reading before it to its own. The queries are made at the
  // first mark and reused afterwards.
  struct Marks {
    GLuint q[MARKS] = {};
    int pass[MARKS] = {};
    int count = 0;
    bool pending = false;
  };
  Marks marks[2];
  uint64_t cpu_from = 0;
  double pass_ms[RENDER_PASSES] = {};
  bool pass_gpu = false;
  int shadow_draws = 0, glow_levels = 0;  // of the latest view
  // The bright pass found nothing over the threshold the last time it was counted: the blur levels
  // are left out (the glow stays black) until it finds something again.
  GLuint bright_query = 0;
  bool bright_pending = false, bright_empty = false;
  // While passes are timed: the triangles the clipper took in and passed on and the fragments
  // shaded, read a frame later.
  GLuint clip_query[3] = {0, 0, 0};
  bool clip_pending = false;
  float in_view_share = -1.0f;
  int64_t fragments = -1;
  // Frees all GL objects and ends in forget(), so it can be called again, as the destructor does
  // after a rebuild. A target that holds nothing leaves before the first GL call, so after
  // forget() it can be destroyed without a context.
  void release() {
    if (!scene_fbo && !out_fbo && !msaa_fbo && !timer[0] && !clip_query[0]) return forget();
    for (auto& m : marks)
      if (m.q[0]) glDeleteQueries(MARKS, m.q);
    if (bright_query) glDeleteQueries(1, &bright_query);
    if (clip_query[0]) glDeleteQueries(3, clip_query);
    glDeleteFramebuffers(1, &scene_fbo);
    glDeleteFramebuffers(1, &out_fbo);
    glDeleteFramebuffers(3, glow_fbo);
    glDeleteTextures(1, &scene_color);
    glDeleteTextures(1, &out_tex);
    glDeleteTextures(3, glow_tex);
    glDeleteRenderbuffers(1, &depth);
    if (timer[0]) glDeleteQueries(2, timer);
    if (msaa_fbo) glDeleteFramebuffers(1, &msaa_fbo);
    if (msaa_color) glDeleteRenderbuffers(1, &msaa_color);
    if (msaa_depth) glDeleteRenderbuffers(1, &msaa_depth);
    forget();
  }
  // The context died with its window: the names are gone already, so drop them unreleased.
  void forget() {
    // Besides the names this clears the pending flags, since a pending query without a name would
    // be read later, and the sizes, so that the next _target call builds everything again. The
    // last times in gpu_ms and pass_ms stay, so a resized target goes on reporting them until new
    // ones arrive.
    msaa_fbo = msaa_color = msaa_depth = 0;
    samples = 0;
    timer[0] = timer[1] = 0;
    timer_pending[0] = timer_pending[1] = false;
    for (auto& m : marks) m = Marks{};
    bright_query = 0;
    bright_pending = bright_empty = false;
    clip_query[0] = clip_query[1] = clip_query[2] = 0;
    clip_pending = false;
    in_view_share = -1.0f;
    fragments = -1;
    scene_fbo = scene_color = depth = out_fbo = out_tex = 0;
    glow_fbo[0] = glow_fbo[1] = glow_fbo[2] = glow_tex[0] = glow_tex[1] = glow_tex[2] = 0;
    size = scene_size = glow_size = Vec2i(0, 0);
    scale = 1.0f;
    glow_scale = 0.5f;
  }
  ~TargetGPU() { release(); }
};

struct GLRenderBackend::SkeletonGPU {
  GLuint tex = 0;
  uint64_t version = 0;
  ~SkeletonGPU() {
    if (tex) glDeleteTextures(1, &tex);
  }
};

namespace {
// Allocates storage without filling it and without mipmaps, so the filter passed in must be one
// that needs none. The new texture stays bound to the active unit. Its filter and clamping count
// only while no sampler object is bound to the unit that reads it.
GLuint make_tex(GLenum internal, Vec2i size, GLenum format, GLenum type, GLenum filter) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), size.x, size.y, 0, format, type, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(filter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(filter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return t;
}

// A depth of 0 makes a framebuffer with colour alone. The new one stays bound, and an incomplete
// one is logged but still returned.
GLuint make_fbo(GLuint color, GLuint depth) {
  GLuint f = 0;
  glGenFramebuffers(1, &f);
  glBindFramebuffer(GL_FRAMEBUFFER, f);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
  if (depth) glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) log_warn("Render: incomplete framebuffer");
  return f;
}
}  // namespace

// The second renderer, on a display of its own, and its one thread, where its context is current:
// jobs run there in order. Nothing is shared between the two renderers: a picture it draws is
// read back on its thread and handed to this one's texture for the target.
struct GLRenderBackend::Helper {
  std::unique_ptr<GLRenderBackend> backend;
  // A single thread: jobs run in the order they were posted, and the context made current by the
  // first one is still current for the rest.
  WorkerPool thread{1};
  std::vector<WorkerPool::TaskId> pending;
  // The targets it drew last; used on the caller's thread only.
  std::unordered_set<RID> drew;
  // Shared between the two threads without a lock. A job writes image and fresh, and the caller
  // reads them after wait() has seen that job finish. tex and tex_size belong to the caller's
  // context and are touched on its side alone.
  struct Picture {
    Image image;        // written by its job, read once the job is waited for
    bool fresh = false;  // newer than the texture
    GLuint tex = 0;      // the picture on the caller's context
    Vec2i tex_size{0, 0};
  };
  // Jobs hold a pointer to their entry. Elements of an unordered_map keep their address when
  // others are added, so the caller may insert while a job runs; erasing an entry needs a wait()
  // first, as free_rid does.
  std::unordered_map<RID, Picture> pictures;  // entries made before a job that fills them is posted
  struct Stats {
    double gpu_ms = 0.0;
    RenderStats stats;
  };
  std::mutex m;
  // Unlike pictures, this map gets its entries from the jobs themselves and is read without
  // waiting for them, hence the mutex.
  std::unordered_map<RID, Stats> stats;  // of each target's latest draw; guarded by m

  void post(std::function<void()> job) { pending.push_back(thread.add_task(std::move(job), "second renderer")); }
  // Once this returns no job is under way, so the caller may read the pictures and touch the
  // second renderer's bookkeeping.
  void wait() {
    for (WorkerPool::TaskId id : pending) thread.wait(id);
    pending.clear();
  }
  ~Helper() {
    post([this] { backend.reset(); });  // its GL objects go while its context is current
    wait();
  }
};

GLRenderBackend::GLRenderBackend() = default;

GLRenderBackend::~GLRenderBackend() {
  // The helper's pictures were uploaded to this renderer's context, so their names are collected
  // before the helper goes and deleted further down, once this context is known to be current.
  std::vector<GLuint> pictures;
  if (_helper)
    for (auto& [rid, p] : _helper->pictures)
      if (p.tex) pictures.push_back(p.tex);
  _helper.reset();
  if (!_ctx) return;
  bool current = _ctx->make_current(_window.get());
  // Without the context no name may be passed to GL, and the names could by now belong to
  // something else. Each record is emptied first, so that the destructors run by the clears below
  // find nothing to delete.
  if (!current) {
    // The window is gone (closed before the renderer): its GL objects went with the context.
    for (auto& [k, v] : _meshes) v->surfaces.clear();
    _meshes.clear();
    for (auto& [k, v] : _multimeshes) {
      v->vaos.clear();
      v->vbo = 0;
    }
    for (auto& [k, v] : _textures) v->id = 0;
    for (auto& [k, v] : _skeletons) v->tex = 0;
    for (auto& [k, v] : _targets) v->forget();
    _multimeshes.clear();
    _textures.clear();
    _skeletons.clear();
    _targets.clear();
    _programs.clear();
    _program_ids.clear();
    _ctx.reset();
    return;
  }
  // The destructors behind these clears call glDelete functions, so they run while the context is
  // current; the context itself goes last.
  _meshes.clear();
  _multimeshes.clear();
  _textures.clear();
  _targets.clear();
  _skeletons.clear();
  if (!pictures.empty()) glDeleteTextures(GLsizei(pictures.size()), pictures.data());
  for (auto& [k, p] : _programs) glDeleteProgram(p->id);
  _programs.clear();
  _program_ids.clear();
  glDeleteTextures(1, &_white);
  glDeleteTextures(1, &_bones_identity);
  if (_shadow_tex) glDeleteTextures(1, &_shadow_tex);
  if (_shadow_fbo) glDeleteFramebuffers(1, &_shadow_fbo);
  glDeleteVertexArrays(1, &_empty_vao);
  glDeleteSamplers(4 * FILTERS, _samplers);
  _ctx.reset();
}

bool GLRenderBackend::init(Window* window) {
  // Kept as a reference that turns null when the window closes; make_current then fails and the
  // destructor knows that the context is lost.
  _window.reset(window);
  _ctx = window ? GLContext::create_for_window(window) : GLContext::create_offscreen();
  if (!_ctx) return false;
  if (!_ctx->make_current(window)) return false;
  return _init_gl();
}

bool GLRenderBackend::init_apart() {
  // Marks this instance as the helper, so that its own draw_view draws the target itself and does
  // not start yet another renderer.
  _beside = true;
  _ctx = GLContext::create_apart();
  return _ctx && _ctx->make_current() && _init_gl();
}

bool GLRenderBackend::_init_gl() {
  // epoxy gives the version as ten times the major number plus the minor: 3.3 is 33, and a driver
  // that offers 32 is reported as 3.2.
  if (epoxy_gl_version() < 33) {
    log_warn(strf("Render: OpenGL 3.3 is needed, found %d.%d", epoxy_gl_version() / 10, epoxy_gl_version() % 10));
    _ctx.reset();
    return false;
  }
  // One white pixel, bound wherever a texture is absent: multiplying by it changes nothing, so a
  // shader needs no separate path for a missing picture.
  const uint8_t white[4] = {255, 255, 255, 255};
  glGenTextures(1, &_white);
  glBindTexture(GL_TEXTURE_2D, _white);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // One bone as the three rows of a 3x4 identity matrix, in the layout _bones writes. A skeleton
  // without a record or without bones gets this texture, which leaves a vertex on bone 0 where it
  // is.
  const float ident[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  glGenTextures(1, &_bones_identity);
  glBindTexture(GL_TEXTURE_2D, _bones_identity);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 3, 1, 0, GL_RGBA, GL_FLOAT, ident);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // A core profile draws nothing without a vertex array bound, even when the vertex stage reads no
  // arrays. _fullscreen binds this one.
  glGenVertexArrays(1, &_empty_vao);
  glGenSamplers(4 * FILTERS, _samplers);
  // The index holds three choices: the filter in k % FILTERS, repetition in the next step, and the
  // cheap set in the upper half. Sampler 3 * FILTERS + f, for example, is filter f, repeating and
  // cheap. Whatever picks a sampler must count the same way.
  for (int k = 0; k < 4 * FILTERS; ++k) {
    TextureFilter f = TextureFilter(k % FILTERS);
    bool repeat = (k / FILTERS) % 2 == 1;
    bool cheap = k >= 2 * FILTERS;
    GLint mag = (f == TextureFilter::LINEAR || f == TextureFilter::LINEAR_MIPMAP || f == TextureFilter::SHARP_MIPMAP)
                    ? GL_LINEAR
                    : GL_NEAREST;
    // The cheap set reads one mipmap level where the other blends two. NEAREST and LINEAR use no
    // mipmaps and so are the same in both sets. PIXEL_MIPMAP reaches the last two arms: it is
    // blocky when magnified, as mag is nearest for it, and smooth when minified.
    GLint min = f == TextureFilter::NEAREST ? GL_NEAREST
                : f == TextureFilter::LINEAR ? GL_LINEAR
                : f == TextureFilter::NEAREST_MIPMAP ? (cheap ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_LINEAR)
                : cheap                              ? GL_LINEAR_MIPMAP_NEAREST
                                                     : GL_LINEAR_MIPMAP_LINEAR;
    glSamplerParameteri(_samplers[k], GL_TEXTURE_MIN_FILTER, min);
    // Small print: half a mipmap level sharper, so minified letters keep their contrast.
    if (f == TextureFilter::SHARP_MIPMAP || f == TextureFilter::PIXEL_MIPMAP)
      glSamplerParameterf(_samplers[k], GL_TEXTURE_LOD_BIAS, -0.5f);
    glSamplerParameteri(_samplers[k], GL_TEXTURE_MAG_FILTER, mag);
    glSamplerParameteri(_samplers[k], GL_TEXTURE_WRAP_S, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glSamplerParameteri(_samplers[k], GL_TEXTURE_WRAP_T, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
  }
  // Channels a surface lacks read these constant values.
  glVertexAttrib3f(A_NORMAL, 0, 1, 0);
  // These constants belong to the context and not to a vertex array, so setting them once serves
  // the surfaces of every mesh. White leaves colours as they are, and the three instance rows
  // below form the identity, so a draw without instances stays in place.
  glVertexAttrib4f(A_COLOR, 1, 1, 1, 1);
  glVertexAttrib4f(A_TANGENT, 1, 0, 0, 1);
  glVertexAttrib4f(A_WEIGHTS, 0, 0, 0, 0);
  glVertexAttrib4f(A_WEIGHTS2, 0, 0, 0, 0);
  glVertexAttrib1f(A_CUSTOM, 0);
  glVertexAttrib4f(A_I_ROW0, 1, 0, 0, 0);
  glVertexAttrib4f(A_I_ROW1, 0, 1, 0, 0);
  glVertexAttrib4f(A_I_ROW2, 0, 0, 1, 0);
  glVertexAttrib4f(A_I_COLOR, 1, 1, 1, 1);
  glVertexAttrib4f(A_I_CUSTOM, 0, 0, 0, 0);

  std::string hdr = "#version 330 core\n";
  // The gradient sky is built here with the other fixed programs, so _draw_sky has something to
  // fall back on when a sky material gives no program. If any one of the six is missing, start-up
  // fails.
  _sky = _build_program("sky", hdr + glsl::FULLSCREEN_VERTEX,
                        hdr + glsl::SKY_SHADER_HEADER + glsl::SKY_GRADIENT + glsl::SKY_SHADER_MAIN);
  _bright = _build_program("bright", hdr + glsl::FULLSCREEN_VERTEX, hdr + glsl::BRIGHT_FRAGMENT);
  _blur = _build_program("blur", hdr + glsl::FULLSCREEN_VERTEX, hdr + glsl::BLUR_FRAGMENT);
  _composite = _build_program("composite", hdr + glsl::FULLSCREEN_VERTEX, hdr + glsl::COMPOSITE_FRAGMENT);
  _blit = _build_program("blit", hdr + glsl::FULLSCREEN_VERTEX, hdr + glsl::BLIT_FRAGMENT);
  _gain = _build_program("gain", hdr + glsl::FULLSCREEN_VERTEX, hdr + glsl::GAIN_FRAGMENT);
  if (!_sky || !_bright || !_blur || !_composite || !_blit || !_gain) {
    log_error("Render: the renderer's own programs did not build");
    return false;
  }
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  _device = renderer ? renderer : "";
  _software = software_name(_device);
  // A driver may accept timestamp queries and still have no clock behind them, which it reports as
  // zero counter bits. _mark then measures on the CPU.
  GLint bits = 0;
  glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
  // A software rasteriser bins a whole framebuffer's drawing before it shades any of it, so its
  // clock readings cannot tell the passes on one framebuffer apart: the CPU times them there.
  _timestamps = bits > 0 && !_software;
  _clip_stats = epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_ARB_pipeline_statistics_query");
  print(strf("[render] %s, %s%s", renderer ? renderer : "?", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
             _software ? " (software)" : ""));
  return true;
}

bool GLRenderBackend::software_name(const std::string& renderer) {
  std::string lower = renderer;
  // The cast matters: tolower is undefined for negative values, which plain chars above 127 may
  // be. The names are looked for anywhere in the text, because drivers add details around them.
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

GLRenderBackend::Program* GLRenderBackend::_build_program(const std::string& key, const std::string& vs,
                                                          const std::string& fs) {
  // Programs are built once for each key, and a failed key is remembered, so a broken shader is
  // reported once instead of being compiled again at every draw. The key must therefore cover
  // everything that shapes the text. _programs owns the result through a pointer, so the address
  // handed out stays valid while the map grows.
  if (auto it = _programs.find(key); it != _programs.end()) return it->second.get();
  if (_failed_programs.count(key)) return nullptr;
  std::string log;
  GLuint v = compile(GL_VERTEX_SHADER, vs, log);
  if (!v) {
    log_error(strf("Render: vertex shader \"%s\" failed: %s", key.c_str(), log.c_str()));
    _failed_programs[key] = true;
    return nullptr;
  }
  GLuint f = compile(GL_FRAGMENT_SHADER, fs, log);
  if (!f) {
    log_error(strf("Render: fragment shader \"%s\" failed: %s", key.c_str(), log.c_str()));
    glDeleteShader(v);
    _failed_programs[key] = true;
    return nullptr;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  glLinkProgram(p);
  // Detached, the shader objects go at once: a driver keeps each one's compiled form for as long as
  // a program holds it, and the linked program needs neither.
  glDetachShader(p, v);
  glDetachShader(p, f);
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    log_error(strf("Render: program \"%s\" did not link: %s", key.c_str(), info_log(p, glGetProgramInfoLog).c_str()));
    glDeleteProgram(p);
    _failed_programs[key] = true;
    return nullptr;
  }
  auto prog = std::make_unique<Program>();
  prog->id = p;
  // A uniform this variant does not use, or that the compiler removed, gives -1 here, and its
  // setter then does nothing.
  for (int k = 0; k < U_COUNT; ++k) prog->u[k] = glGetUniformLocation(p, SCENE_UNIFORMS[k]);
  Program* raw = prog.get();
  _programs[key] = std::move(prog);
  // Fixed sampler units.
  glUseProgram(p);
  for (int k = 0; k < 4; ++k) {
    raw->i(strf("vt_decal_albedo%d", k).c_str(), UNIT_DECAL_ALBEDO + k);
    raw->i(strf("vt_decal_emission%d", k).c_str(), UNIT_DECAL_EMISSION + k);
  }
  raw->i("vt_bones", UNIT_BONES);
  raw->i("vt_shadow_map", UNIT_SHADOW);
  raw->i("u_src", 0);
  raw->i("u_scene", 0);
  raw->i("u_glow", 1);
  raw->i("u_albedo_tex", 0);
  return raw;
}

GLRenderBackend::Program* GLRenderBackend::_program(RenderingServer& rs, const Material* m, uint32_t variant) {
  const Shader* sh = nullptr;
  if (m && m->kind() == Material::Kind::SHADER) {
    sh = static_cast<const ShaderMaterial*>(m)->shader.get();
    if (!sh) return nullptr;
  }
  // A first cache keyed by two numbers, so that a draw whose program is known builds no string.
  // The standard material has no shader and goes under RID 0. The text key below is made when this
  // lookup misses.
  const std::pair<RID, uint32_t> id(sh ? sh->rid() : 0, variant);
  if (auto it = _program_ids.find(id); it != _program_ids.end()) return it->second;
  std::string key = (sh ? strf("shader:%llu", (unsigned long long)sh->rid()) : std::string("standard")) +
                    strf("/%u", variant);
  if (auto it = _programs.find(key); it != _programs.end()) return _program_ids[id] = it->second.get();
  if (_failed_programs.count(key)) return nullptr;
  std::string defs = "#version 330 core\n";
  if (variant & V_SKINNED) defs += "#define VT_SKINNED\n";
  if (variant & V_SKIN8) defs += "#define VT_SKIN8\n";
  if (variant & V_INSTANCED) defs += "#define VT_INSTANCED\n";
  if (variant & V_NO_FOG) defs += "#define VT_NO_FOG\n";
  if (variant & V_ALPHA_CUT) defs += "#define VT_ALPHA_CUT\n";
  if (variant & V_SHADOW) defs += "#define VT_SHADOW\n";
  if (variant & V_LOCALS) defs += "#define VT_LOCALS\n";
  if (variant & V_SPOTS) defs += "#define VT_SPOTS\n";
  if (variant & V_DECALS) defs += "#define VT_DECALS\n";
  if (variant & V_DEPTH_ONLY) defs += "#define VT_DEPTH_ONLY\n";
  if (variant & V_CHEAP) defs += "#define VT_CHEAP\n";
  if (variant & V_TEXTURED) defs += "#define VT_TEXTURED\n";
  if (variant & V_TRIPLANAR) defs += "#define VT_TRIPLANAR\n";
  if (variant & V_UNSHADED) defs += "#define VT_UNSHADED\n";
  if (variant & V_BILLBOARD) defs += "#define VT_BILLBOARD\n";
  if (variant & V_FIXED_SIZE) defs += "#define VT_FIXED_SIZE\n";
  std::string vs, fs;
  if (sh) {
    std::string code = strip_version(sh->code());
    std::string d = defs;
    // The stage code is told through these defines whether the user wrote the function at all, so
    // a shader may supply just one of the two.
    if (sh->has_deform()) d += "#define VT_DEFORM\n";
    if (sh->has_surface()) d += "#define VT_SURFACE\n";
    vs = d + glsl::COMMON + "#line 1 1\n" + strip_function(code, "surface") + glsl::SCENE_VERTEX;
    // Helpers that only a fragment stage can compile (derivatives, discard) test VT_FRAGMENT.
    fs = d + "#define VT_FRAGMENT\n" + glsl::COMMON + "#line 1 1\n" + strip_function(code, "deform") + glsl::SCENE_FRAGMENT;
  } else {
    vs = defs + glsl::COMMON + glsl::SCENE_VERTEX;
    fs = defs + "#define VT_SURFACE\n" + glsl::COMMON + glsl::STANDARD_SURFACE + glsl::SCENE_FRAGMENT;
  }
  Program* built = _build_program(key, vs, fs);
  // Only a success is kept in the fast cache. A failure is found again in _failed_programs, and
  // _draw_item then leaves the item out.
  if (built) _program_ids[id] = built;
  return built;
}

GLRenderBackend::MeshGPU* GLRenderBackend::_mesh(RenderingServer&, RID rid, const MeshRecord& rec) {
  auto& slot = _meshes[rid];
  // The record's version tells whether the upload is still right. Otherwise a whole new MeshGPU is
  // made, and assigning it to the slot deletes the old buffers.
  if (slot && slot->version == rec.version) return slot.get();
  // A mesh that changes after it was first drawn may change every frame: it is not welded again.
  const bool first = !slot;
  slot = std::make_unique<MeshGPU>();
  slot->version = rec.version;
  for (const MeshArrays& a : rec.data().surfaces) {
    SurfaceGPU s;
    s.format = a.format();
    size_t n = a.positions.size();
    // A vertex has either four or eight influences; any count other than 8 is read as four.
    int bpv = a.bones_per_vertex == 8 ? 8 : 4;
    bool bones = !a.bones.empty() && !a.weights.empty();
    s.skin8 = bones && bpv == 8;
    // Counts floats while the layout is collected, times four for bytes. Positions, normals and
    // one set of texture coordinates make 3 + 3 + 2 = 8 floats: the stride is 32 bytes and the
    // coordinates start at byte 24. An absent channel takes no room and reads the constant set in
    // _init_gl.
    int off = 0;
    auto add = [&](int loc, int size) {
      s.attrs.push_back({loc, size, off * 4});
      off += size;
    };
    add(A_POS, 3);
    if (!a.normals.empty()) add(A_NORMAL, 3);
    if (!a.colors.empty()) add(A_COLOR, 4);
    if (!a.uvs.empty()) add(A_UV, 2);
    if (!a.uv2s.empty()) add(A_UV2, 2);
    if (!a.tangents.empty()) add(A_TANGENT, 4);
    if (bones) {
      add(A_BONES, 4);
      add(A_WEIGHTS, 4);
      if (s.skin8) {
        add(A_BONES2, 4);
        add(A_WEIGHTS2, 4);
      }
    }
    if (!a.custom.empty()) add(A_CUSTOM, 1);
    s.stride = off * 4;
    std::vector<float> buf(size_t(off) * n);
    for (size_t v = 0; v < n; ++v) {
      float* o = &buf[v * size_t(off)];
      // Copies k floats and moves on. The puts must come in the same order as the add calls above,
      // under the same conditions, or the channels after the first difference would be read from
      // the wrong place.
      auto put = [&](const float* p, int k) {
        std::memcpy(o, p, size_t(k) * 4);
        o += k;
      };
      put(&a.positions[v].x, 3);
      if (!a.normals.empty()) put(&a.normals[v].x, 3);
      if (!a.colors.empty()) put(&a.colors[v].r, 4);
      if (!a.uvs.empty()) put(&a.uvs[v].x, 2);
      if (!a.uv2s.empty()) put(&a.uv2s[v].x, 2);
      if (!a.tangents.empty()) put(&a.tangents[v].x, 4);
      if (bones) {
        for (int half = 0; half < (s.skin8 ? 2 : 1); ++half) {
          float b[4], w[4];
          for (int k = 0; k < 4; ++k) {
            // The source keeps a vertex's influences side by side, while the buffer wants them in
            // fours. For vertex 2 with eight bones, the second half starts at 2 * 8 + 4 = 20.
            // Entries past the end of a short array count as bone 0 with weight 0.
            size_t idx = v * size_t(bpv) + size_t(half * 4 + k);
            b[k] = idx < a.bones.size() ? float(a.bones[idx]) : 0.0f;
            w[k] = idx < a.weights.size() ? a.weights[idx] : 0.0f;
          }
          // Interleave as bones, weights (first half) then bones2, weights2.
          put(b, 4);
          put(w, 4);
        }
      }
      if (!a.custom.empty()) put(&a.custom[v], 1);
    }
    std::vector<uint32_t> welded;
    // Welding is for plain triangle lists without indices of their own. An empty result means that
    // the mesh is drawn as it came.
    if (first && a.indices.empty() && a.primitive == PrimitiveKind::TRIANGLES) welded = weld_vertices(buf, size_t(off));
    const std::vector<uint32_t>& indices = welded.empty() ? a.indices : welded;
    glGenVertexArrays(1, &s.vao);
    // Bound before the buffers, because the index buffer binding is stored in the current vertex
    // array; it is unbound at the end so that later binds do not change it.
    glBindVertexArray(s.vao);
    glGenBuffers(1, &s.vbo);
    glBindBuffer(GL_ARRAY_BUFFER, s.vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(buf.size() * 4), buf.data(), GL_STATIC_DRAW);
    if (!indices.empty()) {
      glGenBuffers(1, &s.ibo);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.ibo);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 4), indices.data(), GL_STATIC_DRAW);
      s.indexed = true;
    }
    // Taken from the source arrays also when the surface was welded, so the welded list must hold
    // one index for each original vertex.
    s.count = GLsizei(a.draw_count());
    s.mode = a.primitive == PrimitiveKind::LINES ? GL_LINES : GL_TRIANGLES;
    s.bind_attribs();
    glBindVertexArray(0);
    slot->surfaces.push_back(std::move(s));
  }
  return slot.get();
}

unsigned GLRenderBackend::_vao_for(RenderingServer&, const DrawItem& d, SurfaceGPU& s) {
  // Without instances the surface's own vertex array will do. Otherwise the result is a vertex
  // array of the multimesh, which joins the mesh's buffers with the instance buffer.
  if (!d.multimesh) return s.vao;
  auto& mm = _multimeshes[d.multimesh_rid];
  if (!mm) mm = std::make_unique<MultiMeshGPU>();
  const MultiMeshRecord& rec = *d.multimesh;
  if (!mm->vbo) glGenBuffers(1, &mm->vbo);
  if (mm->version != rec.version) {
    // Twenty floats for each instance: twelve for three matrix rows, four for the colour and four
    // for the custom value, which makes the 80-byte stride used below.
    std::vector<float> buf(size_t(rec.count()) * 20);
    for (int k = 0; k < rec.count(); ++k) {
      float* o = &buf[size_t(k) * 20];
      const Transform3D& t = rec.transforms[size_t(k)];
      // The basis is stored by columns, so m[0][r], m[1][r] and m[2][r] are gathered into row r,
      // with the origin as its fourth number. An unrotated instance at x = 5 has the first row 1,
      // 0, 0, 5.
      for (int r = 0; r < 3; ++r) {
        o[r * 4 + 0] = t.basis.m[0][r];
        o[r * 4 + 1] = t.basis.m[1][r];
        o[r * 4 + 2] = t.basis.m[2][r];
        o[r * 4 + 3] = t.origin[r];
      }
      const Color& c = rec.colors[size_t(k)];
      o[12] = c.r;
      o[13] = c.g;
      o[14] = c.b;
      o[15] = c.a;
      const Vec4& u = rec.customs[size_t(k)];
      o[16] = u.x;
      o[17] = u.y;
      o[18] = u.z;
      o[19] = u.w;
    }
    glBindBuffer(GL_ARRAY_BUFFER, mm->vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(buf.size() * 4), buf.data(), GL_DYNAMIC_DRAW);
    mm->version = rec.version;
  }
  uint64_t mv = d.mesh->version;
  // A mesh that was uploaded again has new buffers and the old ones are deleted, so vertex arrays
  // made over them are useless. They are dropped here and made again one by one as their surfaces
  // are drawn. New instance data alone does not need this, since the instance buffer keeps its
  // name.
  if (mm->mesh != d.mesh_rid || mm->mesh_version != mv || mm->vaos.size() != d.mesh->data().surfaces.size()) {
    if (!mm->vaos.empty()) glDeleteVertexArrays(GLsizei(mm->vaos.size()), mm->vaos.data());
    mm->vaos.assign(d.mesh->data().surfaces.size(), 0);
    mm->mesh = d.mesh_rid;
    mm->mesh_version = mv;
  }
  GLuint& vao = mm->vaos[size_t(d.surface)];
  if (!vao) {
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    s.bind_attribs();
    glBindBuffer(GL_ARRAY_BUFFER, mm->vbo);
    const int locs[5] = {A_I_ROW0, A_I_ROW1, A_I_ROW2, A_I_COLOR, A_I_CUSTOM};
    // Five attributes of four floats, 16 bytes apart. The divisor of 1 moves them on once for each
    // instance instead of once for each vertex.
    for (int k = 0; k < 5; ++k) {
      glEnableVertexAttribArray(GLuint(locs[k]));
      glVertexAttribPointer(GLuint(locs[k]), 4, GL_FLOAT, GL_FALSE, 80, reinterpret_cast<void*>(intptr_t(k * 16)));
      glVertexAttribDivisor(GLuint(locs[k]), 1);
    }
    glBindVertexArray(0);
  }
  return vao;
}

GLRenderBackend::Helper* GLRenderBackend::_start_helper() {
  // Started at the first request and tried once: after a failure each later call gives null
  // straight away, and the caller draws the target itself.
  if (_helper || _helper_failed) return _helper.get();
  auto h = std::make_unique<Helper>();
  bool ok = false;
  // The renderer is created inside the job, so that its context becomes current on the thread that
  // will use it. Capturing ok by reference is sound because the wait below ends before ok goes out
  // of scope.
  h->post([p = h.get(), &ok] {
    p->backend = std::make_unique<GLRenderBackend>();
    ok = p->backend->init_apart();
    if (!ok) p->backend.reset();
  });
  h->wait();
  if (!ok) {
    _helper_failed = true;
    log_info("Render: no second renderer; targets that may be drawn alongside are drawn in turn");
    return nullptr;
  }
  _helper = std::move(h);
  return _helper.get();
}

GLuint GLRenderBackend::_helper_picture(RID target) {
  // Asked before waiting, so that reading a target this renderer drew itself does not hold up the
  // caller. A result of 0 tells gl_texture to look at its own targets.
  if (!_helper || !_helper->drew.count(target)) return 0;
  _helper->wait();
  auto it = _helper->pictures.find(target);
  if (it == _helper->pictures.end() || it->second.image.empty()) return 0;
  Helper::Picture& p = it->second;
  // Uploaded once for each new picture, however many materials or windows read it. Storage is
  // allocated again when the size changes; otherwise the pixels are written over in place.
  if (p.fresh) {
    const Vec2i size(p.image.width(), p.image.height());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (!p.tex || p.tex_size != size) {
      if (p.tex) glDeleteTextures(1, &p.tex);
      p.tex = make_tex(GL_RGBA8, size, GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR);
      p.tex_size = size;
    }
    glBindTexture(GL_TEXTURE_2D, p.tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, p.image.data().data());
    p.fresh = false;
  }
  return p.tex;
}

unsigned GLRenderBackend::gl_texture(RenderingServer& rs, RID rid) {
  const TextureRecord* rec = rs.texture_get(rid);
  if (!rec) return 0;
  if (rec->render_target) {
    // A render target's picture is either the copy that came from the second renderer or this
    // renderer's own output texture. A target that has not been drawn yet gets its buffers here,
    // so its texture exists.
    if (GLuint h = _helper_picture(rec->render_target)) return h;
    RenderTargetRecord* rt = rs.render_target_get(rec->render_target);
    if (!rt) return 0;
    TargetGPU* t = _target(rec->render_target, rt->size, -1);
    return t->out_tex;
  }
  auto& slot = _textures[rid];
  if (slot && slot->version == rec->version) return slot->id;
  // An empty picture has nothing to upload and gives 0, for which the callers bind the white
  // pixel.
  if (rec->image.empty()) return 0;
  if (!slot) slot = std::make_unique<TextureGPU>();
  if (!slot->id) glGenTextures(1, &slot->id);
  glBindTexture(GL_TEXTURE_2D, slot->id);
  const Image& img = rec->image;
  GLenum fmt = img.format() == Image::Format::RGB8 ? GL_RGB : img.format() == Image::Format::LA8 ? GL_RG : GL_RGBA;
  GLenum internal = img.format() == Image::Format::RGB8 ? GL_RGB8 : img.format() == Image::Format::LA8 ? GL_RG8 : GL_RGBA8;
  // Rows are packed without padding. An RGB8 picture 5 pixels wide has 15 bytes to a row; at GL's
  // default alignment of 4 it would be read as 16, and each row would slip by one more byte.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  auto upload = [&](int level, const Image& im) {
    glTexImage2D(GL_TEXTURE_2D, level, GLint(internal), im.width(), im.height(), 0, fmt, GL_UNSIGNED_BYTE, im.data().data());
  };
  upload(0, img);
  slot->mipmaps = rec->mipmaps;
  if (rec->mipmaps) {
    // A picture that brings its own smaller levels has just those uploaded, and the maximum level
    // is set to match: a chain that stops early is otherwise incomplete to GL and reads as black
    // under a mipmap filter.
    if (img.has_mipmaps()) {
      for (int l = 1; l <= img.mipmap_count(); ++l) upload(l, img.mipmap(l));
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, img.mipmap_count());
    } else {
      glGenerateMipmap(GL_TEXTURE_2D);
    }
  } else {
    // With a single level allowed the texture is complete under every filter, the mipmap ones
    // included.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  }
  if (img.format() == Image::Format::LA8) {
    // Grey and alpha are stored in red and green, as core profiles have no luminance formats. The
    // swizzle gives them back to the shader as (L, L, L, A).
    const GLint sw[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, sw);
  }
  slot->version = rec->version;
  return slot->id;
}

GLRenderBackend::TargetGPU* GLRenderBackend::_target(RID rid, Vec2i size, int samples, float scale, float glow_scale) {
  auto& slot = _targets[rid];
  if (!slot) slot = std::make_unique<TargetGPU>();
  TargetGPU& t = *slot;
  if (samples < 0) samples = t.scene_fbo ? t.samples : 0;  // readers keep what drawing chose
  // Brought down to a supported count: 8 and 4 give 4, 3 and 2 give 2, and anything lower means no
  // multisampling.
  samples = samples >= 4 ? 4 : samples >= 2 ? 2 : 0;
  if (scale < 0.0f) scale = t.scene_fbo ? t.scale : 1.0f;
  scale = std::isfinite(scale) ? std::clamp(scale, 0.25f, 2.0f) : 1.0f;
  if (glow_scale < 0.0f) glow_scale = t.scene_fbo ? t.glow_scale : 0.5f;
  glow_scale = std::isfinite(glow_scale) ? std::clamp(glow_scale, 0.125f, 1.0f) : 0.5f;
  // Comparing floats for equality works here because the stored values went through the same
  // clamping. Any difference builds all of the target's buffers anew, so two callers that keep
  // asking for different settings would do that at each turn.
  if (t.size == size && t.scene_fbo && t.samples == samples && t.scale == scale && t.glow_scale == glow_scale) return &t;
  // A draw may meet a target's picture for the first time in the middle of a view (the shader
  // warm-up shows every look): the view goes on drawing into its own buffers afterwards.
  GLint drawing = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &drawing);
  t.release();
  t.size = size;
  t.scale = scale;
  t.glow_scale = glow_scale;
  // At a scale of 0.75 a 1920 by 1080 picture has its scene drawn at 1440 by 810. The lower bound
  // of 1 keeps tiny targets from getting empty buffers.
  t.scene_size = {std::max(1, int(std::lround(float(size.x) * scale))), std::max(1, int(std::lround(float(size.y) * scale)))};
  t.samples = samples;
  const Vec2i full = size;
  size = t.scene_size;  // every scene buffer below is drawn at the scaled size
  if (samples > 1) {
    // Multisampled buffers cannot be read like an ordinary texture, so they are renderbuffers, and
    // draw_view resolves their colour into scene_color before post-processing.
    glGenRenderbuffers(1, &t.msaa_color);
    glBindRenderbuffer(GL_RENDERBUFFER, t.msaa_color);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA16F, size.x, size.y);
    glGenRenderbuffers(1, &t.msaa_depth);
    glBindRenderbuffer(GL_RENDERBUFFER, t.msaa_depth);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH24_STENCIL8, size.x, size.y);
    glGenFramebuffers(1, &t.msaa_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.msaa_fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.msaa_color);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.msaa_depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) log_warn("Render: incomplete multisample framebuffer");
  }
  // Half floats keep colours brighter than 1, which the bright pass compares with its threshold.
  // An 8-bit picture would clip them first.
  t.scene_color = make_tex(GL_RGBA16F, size, GL_RGBA, GL_FLOAT, GL_LINEAR);
  glGenRenderbuffers(1, &t.depth);
  glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, size.x, size.y);
  t.scene_fbo = make_fbo(t.scene_color, t.depth);
  // The output is at the full size whatever the render scale; the composite pass stretches the
  // scene onto it. It needs no depth buffer, as nothing but a full-screen triangle is drawn there.
  t.out_tex = make_tex(GL_RGBA8, full, GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR);
  t.out_fbo = make_fbo(t.out_tex, 0);
  t.glow_size = glow_scale == 0.5f ? Vec2i(std::max(1, size.x / 2), std::max(1, size.y / 2))
                                   : Vec2i(std::max(1, int(float(size.x) * glow_scale)), std::max(1, int(float(size.y) * glow_scale)));
  // Picture 0 holds the bright pass and the blur so far, picture 1 is the half-way step of each
  // blur, and picture 2 collects the weighted levels.
  for (int k = 0; k < 3; ++k) {
    t.glow_tex[k] = make_tex(GL_RGBA16F, t.glow_size, GL_RGBA, GL_FLOAT, GL_LINEAR);
    t.glow_fbo[k] = make_fbo(t.glow_tex[k], 0);
  }
  // release() may have deleted the framebuffer that was bound on entry, and a core profile refuses
  // a name that does not exist, so the name is checked before it is bound again.
  glBindFramebuffer(GL_FRAMEBUFFER, drawing && glIsFramebuffer(GLuint(drawing)) ? GLuint(drawing) : 0);
  return &t;
}

unsigned GLRenderBackend::_bones(RenderingServer& rs, RID skeleton) {
  const SkeletonRecord* rec = rs.skeleton_get(skeleton);
  if (!rec || rec->bones.empty()) return _bones_identity;
  auto& slot = _skeletons[skeleton];
  if (!slot) slot = std::make_unique<SkeletonGPU>();
  if (slot->tex && slot->version == rec->version) return slot->tex;
  // Each bone becomes one texture row of three texels, which are the first three rows of its
  // matrix; the fourth is 0, 0, 0, 1 and is left out. glm indexes by column first, hence m[c][r].
  std::vector<float> rows(rec->bones.size() * 12);
  for (size_t b = 0; b < rec->bones.size(); ++b) {
    const glm::mat4& m = rec->bones[b];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) rows[b * 12 + size_t(r * 4 + c)] = m[c][r];
  }
  if (!slot->tex) glGenTextures(1, &slot->tex);
  glBindTexture(GL_TEXTURE_2D, slot->tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 3, GLsizei(rec->bones.size()), 0, GL_RGBA, GL_FLOAT, rows.data());
  // Neighbouring texels are unrelated numbers, so they must not be blended. _draw_item binds
  // sampler 0 on this unit to let this setting count.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  slot->version = rec->version;
  return slot->tex;
}

void GLRenderBackend::begin_frame(RenderingServer&) {
  if (_ctx) _ctx->make_current(_window.get());
}

void GLRenderBackend::_fullscreen(Program* p) {
  glUseProgram(p->id);
  glBindVertexArray(_empty_vao);
  // Three vertices with no arrays behind them: the vertex stage works out one triangle that covers
  // the viewport from the vertex number. Textures, uniforms, viewport and framebuffer are the
  // caller's to set beforehand.
  glDrawArrays(GL_TRIANGLES, 0, 3);
}

namespace {
void set_value(GLint l, const ShaderParam& param, const ShaderValue& v, int unit,
               const std::function<unsigned(RID)>& tex, unsigned white, unsigned sampler) {
  if (l < 0) return;
  // A value need not have the type the shader declares. An int or a bool is turned into a float,
  // and anything that is not a number gives the fallback d.
  auto fnum = [&](float d) -> float {
    if (auto* f = std::get_if<float>(&v)) return *f;
    if (auto* i = std::get_if<int>(&v)) return float(*i);
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1.0f : 0.0f;
    return d;
  };
  // Widens a value to four components: Vec3 (1, 2, 3) becomes (1, 2, 3, 1), so a colour without
  // alpha is opaque, while Vec2 is filled up with zeros. A single number is spread over all four.
  auto v4 = [&]() -> Vec4 {
    if (auto* c = std::get_if<Color>(&v)) return Vec4(c->r, c->g, c->b, c->a);
    if (auto* q = std::get_if<Vec4>(&v)) return *q;
    if (auto* q = std::get_if<Vec3>(&v)) return Vec4(*q, 1.0f);
    if (auto* q = std::get_if<Vec2>(&v)) return Vec4(*q, 0.0f, 0.0f);
    return Vec4(fnum(0.0f));
  };
  switch (param.type) {
    case ShaderParamType::BOOL:
    case ShaderParamType::INT: glUniform1i(l, int(fnum(0.0f))); break;
    case ShaderParamType::FLOAT: glUniform1f(l, fnum(0.0f)); break;
    case ShaderParamType::VEC2: { Vec4 q = v4(); glUniform2f(l, q.x, q.y); break; }
    case ShaderParamType::VEC3: { Vec4 q = v4(); glUniform3f(l, q.x, q.y, q.z); break; }
    case ShaderParamType::VEC4:
    case ShaderParamType::COLOR: { Vec4 q = v4(); glUniform4f(l, q.x, q.y, q.z, q.w); break; }
    case ShaderParamType::TEXTURE: {
      // Stays 0 when the value is not a texture or the texture has no picture, and white is bound
      // then.
      unsigned id = 0;
      if (auto* t = std::get_if<TextureRef>(&v)) id = tex(t->rid);
      glActiveTexture(GLenum(GL_TEXTURE0 + unit));
      glBindTexture(GL_TEXTURE_2D, id ? id : white);
      glBindSampler(GLuint(unit), sampler);
      glUniform1i(l, unit);
      break;
    }
    case ShaderParamType::FLOAT_ARRAY: {
      if (auto* arr = std::get_if<std::vector<float>>(&v)) {
        // The smaller of the two lengths, so that a long list does not run past the array the
        // shader declares.
        int n = std::min(int(arr->size()), param.array_size);
        if (n > 0) glUniform1fv(l, n, arr->data());
      }
      break;
    }
  }
}
}  // namespace

void GLRenderBackend::_draw_item(RenderingServer& rs, const FrameView& v, const DrawItem& d) {
  MeshGPU* mg = _mesh(rs, d.mesh_rid, *d.mesh);
  if (!mg || d.surface >= int(mg->surfaces.size())) return;
  SurfaceGPU& s = mg->surfaces[size_t(d.surface)];
  const Material* m = d.material;
  // One of sm and shm is set from here on. The code below tests sm and takes the other as given
  // when it is null.
  const StandardMaterial3D* sm = m->kind() == Material::Kind::STANDARD ? static_cast<const StandardMaterial3D*>(m) : nullptr;
  const ShaderMaterial* shm = m->kind() == Material::Kind::SHADER ? static_cast<const ShaderMaterial*>(m) : nullptr;
  uint32_t variant = material_variant(m);
  // Both a skeleton and bone channels are needed. A mesh without them is drawn rigidly even when
  // its instance has a skeleton.
  bool skinned = d.inst->skeleton && (s.format & MESH_FORMAT_BONES);
  if (skinned) variant |= V_SKINNED | (s.skin8 ? uint32_t(V_SKIN8) : 0u);
  if (d.multimesh) variant |= V_INSTANCED;
  if (d.inst->billboard) variant |= V_BILLBOARD;
  // A target with its effects switched off is drawn as if it had no environment, so it gets
  // neither fog nor tone mapping. The ambient light below still comes from v.env.
  const Environment* env = v.rt && !v.rt->effects ? nullptr : v.env;
  const bool fog = env && env->fog_enabled;
  // The directional lights that reach it: the first four whose mask meets its layers.
  int dirs[4];
  int nd = 0;
  uint64_t dir_key = 0;
  for (size_t k = 0; k < v.directional.size() && nd < 4; ++k) {
    if (!(v.directional[k]->cull_mask & d.inst->layers)) continue;
    dirs[nd++] = int(k);
    // Packs the chosen lights into one number, 16 bits each. One is added to every index so that
    // light 0 differs from no light: lights 0 and 2 give 1 << 16 | 3 = 65539. Four entries fill
    // the 64 bits.
    dir_key = dir_key << 16 | uint64_t(k + 1);
  }
  // A position in the list chosen for this item, not in the view's list. It stays -1 when there is
  // no shadow map, in the shadow pass itself, or when the item's layers leave the shadow-casting
  // light out.
  int shadow_dir = -1;
  if (_shadow_ready && !_in_shadow_pass)
    for (int k = 0; k < nd; ++k)
      if (v.directional[size_t(dirs[k])] == v.shadow_light) shadow_dir = k;
  if (_in_shadow_pass) {
    // Sized by the distance to the camera; the light's view would scale shadows by its own distance.
    variant = (variant | V_DEPTH_ONLY | V_NO_FOG) & ~uint32_t(V_FIXED_SIZE);
  } else {
    // Kept in a member so that warm_up can build programs for the view conditions that were drawn
    // last.
    _view_variant = (fog ? 0u : uint32_t(V_NO_FOG)) | (shadow_dir >= 0 ? uint32_t(V_SHADOW) : 0u) |
                    (v.rt && v.rt->cheap_shading ? uint32_t(V_CHEAP) : 0u);
    variant |= _view_variant;
    if (d.light_count > 0) variant |= V_LOCALS;
    for (int k = 0; k < std::min(d.light_count, 8); ++k)
      if (v.locals[size_t(d.lights[k])]->type == LightType::SPOT) variant |= V_SPOTS;
    if (d.decal_count > 0) variant |= V_DECALS;
  }
  Program* p = _program(rs, m, variant);
  if (!p) return;
  glUseProgram(p->id);

  // View, environment and directional lights: the same for every draw of this view with this
  // program and these lights, so set once.
  if (p->view_serial != _view_serial || p->view_lights != dir_key) {
    // draw_view raises the serial for each view and _shadow_pass for each split, so a program last
    // used with another camera is filled again. Everything set in this block must depend on the
    // view and the chosen lights alone; a value that varies by item belongs below it.
    p->view_serial = _view_serial;
    p->view_lights = dir_key;
    // The shadow map is drawn upright, so the flip applies to the view's own pictures only.
    glm::mat4 proj = _in_shadow_pass ? v.camera.projection : flip_y() * v.camera.projection;
    p->m4(U_VIEW, v.view);
    p->m4(U_PROJ, proj);
    p->m4(U_VIEW_PROJ, proj * v.view);
    p->v3(U_CAMERA_POS, v.camera.transform.origin);
    p->f(U_TIME, float(Time::ticks_sec()));
    Vec3 ambient(0.15f);
    if (v.env) {
      Color a = v.env->ambient_from_sky ? v.env->sky_horizon : v.env->ambient_color;
      ambient = Vec3(a.r, a.g, a.b) * v.env->ambient_energy;
    }
    p->v3(U_AMBIENT, ambient);
    // The first number switches the curve: 1 for SOFT and 0 for LINEAR, where the exposure is
    // still passed on. The knee is kept below 1, which leaves some range for the roll-off.
    if (env && env->tonemap == Environment::Tonemap::SOFT)
      p->v3(U_TONEMAP, Vec3(1.0f, env->exposure, std::clamp(env->tonemap_knee, 0.0f, 0.99f)));
    else
      p->v3(U_TONEMAP, Vec3(0.0f, env ? env->exposure : 1.0f, 1.0f));
    p->i(U_FOG_ON, fog);
    if (fog) {
      Color fc = env->fog_light_color;
      Vec3 fcol = Vec3(fc.r, fc.g, fc.b) * env->fog_light_energy;
      // Moves the fog colour toward the sky's horizon: at 0.5 it is half of each.
      if (env->fog_aerial_perspective > 0)
        fcol = glm::mix(fcol, Vec3(env->sky_horizon.r, env->sky_horizon.g, env->sky_horizon.b), env->fog_aerial_perspective);
      p->v3(U_FOG_COLOR, fcol);
      p->f(U_FOG_DENSITY, env->fog_density);
      p->f(U_FOG_HEIGHT, env->fog_height);
      p->f(U_FOG_HEIGHT_DENSITY, env->fog_height_density);
    }
    Vec3 dir[4], color[4];
    float spec[4];
    for (int k = 0; k < nd; ++k) {
      const LightRecord* l = v.directional[size_t(dirs[k])];
      dir[k] = glm::normalize(l->transform.basis.z());  // lights shine along -z
      color[k] = Vec3(l->color.r, l->color.g, l->color.b) * l->energy;
      spec[k] = l->specular;
    }
    p->v3v(U_DIR_DIR, nd, dir);
    p->v3v(U_DIR_COLOR, nd, color);
    p->fv(U_DIR_SPEC, nd, spec);
    p->i(U_DIR_COUNT, nd);
    p->i(U_SHADOW_DIR, shadow_dir);
    if (shadow_dir >= 0) {
      p->m4v(U_SHADOW_MAT, 4, _shadow_mats);
      p->v4(U_SHADOW_FAR, Vec4(_shadow_far[0], _shadow_far[1], _shadow_far[2], _shadow_far[3]));
      p->v3(U_CAMERA_FWD, -glm::normalize(v.camera.transform.basis.z()));
    }
  }
  // Sampler 0 leaves the texture's own settings in force. They hold the depth comparison, which a
  // sampler object would override with its own.
  if (shadow_dir >= 0) {
    glActiveTexture(GLenum(GL_TEXTURE0 + UNIT_SHADOW));
    glBindTexture(GL_TEXTURE_2D, _shadow_tex);
    glBindSampler(GLuint(UNIT_SHADOW), 0);
  }
  // Local lights.
  if (d.light_count > 0) {
    Vec3 pos[8], color[8], dir[8];
    float range[8], atten[8], cone[8], spot_att[8], spec[8];
    const int n = std::min(d.light_count, 8);
    for (int k = 0; k < n; ++k) {
      const LightRecord* l = v.locals[size_t(d.lights[k])];
      float fade = v.local_fade[size_t(d.lights[k])];
      pos[k] = l->transform.origin;
      color[k] = Vec3(l->color.r, l->color.g, l->color.b) * l->energy * fade;
      range[k] = std::max(l->range, 1e-3f);
      atten[k] = l->attenuation;
      // Negated, so it points the way the lamp shines, while the directional lights above are sent
      // as the direction toward the light.
      dir[k] = -glm::normalize(l->transform.basis.z());
      // Cosines are compared instead of angles: 30 degrees gives about 0.87. A lamp that is not a
      // spot gets -2, which lies below every cosine, so no point falls outside its cone.
      cone[k] = l->type == LightType::SPOT ? std::cos(deg_to_rad(l->spot_angle)) : -2.0f;
      spot_att[k] = l->spot_attenuation;
      spec[k] = l->specular;
    }
    p->v3v(U_LIGHT_POS, n, pos);
    p->v3v(U_LIGHT_COLOR, n, color);
    p->fv(U_LIGHT_RANGE, n, range);
    p->fv(U_LIGHT_ATTEN, n, atten);
    p->v3v(U_LIGHT_DIR, n, dir);
    p->fv(U_LIGHT_COS, n, cone);
    p->fv(U_LIGHT_SPOT_ATT, n, spot_att);
    p->fv(U_LIGHT_SPEC, n, spec);
  }
  p->i(U_LIGHT_COUNT, d.light_count);
  // Decals.
  p->i(U_DECAL_COUNT, d.decal_count);
  if (d.decal_count > 0) {
    glm::mat4 inv[4];
    Vec4 modulate[4], fades[4];
    Vec3 up[4];
    Vec2 mix[4];
    GLint has[8];
    const int n = std::min(d.decal_count, 4);
    for (int k = 0; k < n; ++k) {
      const DecalRecord* dc = v.decals[size_t(d.decals[k])];
      // The box scaled to the decal's size, whose inverse takes a world position into unit space:
      // with a size of 4, a point 1 metre to the side lands at 0.25. The small lower bound keeps a
      // flat or zero size invertible.
      Transform3D unit = dc->transform * Transform3D(Basis::from_scale(glm::max(dc->size, Vec3(1e-4f))), Vec3(0));
      inv[k] = unit.affine_inverse().to_mat4();
      modulate[k] = Vec4(dc->modulate.r, dc->modulate.g, dc->modulate.b, dc->modulate.a);
      fades[k] = Vec4(dc->upper_fade, dc->lower_fade, dc->normal_fade, dc->emission_energy);
      up[k] = safe_normalize(dc->transform.basis.y());
      mix[k] = Vec2(dc->albedo_mix, v.decal_fade[size_t(d.decals[k])]);
      unsigned at = dc->albedo ? gl_texture(rs, dc->albedo) : 0;
      unsigned et = dc->emission ? gl_texture(rs, dc->emission) : 0;
      // Pairs of flags, albedo then emission, sent as two integers for each decal. White is bound
      // where a texture is missing, so the flag is what tells the shader that there is none.
      has[2 * k] = at ? 1 : 0;
      has[2 * k + 1] = et ? 1 : 0;
      glActiveTexture(GLenum(GL_TEXTURE0 + UNIT_DECAL_ALBEDO + k));
      glBindTexture(GL_TEXTURE_2D, at ? at : _white);
      glBindSampler(GLuint(UNIT_DECAL_ALBEDO + k), _sampler(1, false));
      glActiveTexture(GLenum(GL_TEXTURE0 + UNIT_DECAL_EMISSION + k));
      glBindTexture(GL_TEXTURE_2D, et ? et : _white);
      glBindSampler(GLuint(UNIT_DECAL_EMISSION + k), _sampler(1, false));
    }
    p->m4v(U_DECAL_INV, n, inv);
    p->v4v(U_DECAL_MODULATE, n, modulate);
    p->v4v(U_DECAL_FADES, n, fades);
    p->v3v(U_DECAL_UP, n, up);
    p->v2v(U_DECAL_MIX, n, mix);
    if (p->u[U_DECAL_HAS] >= 0) glUniform2iv(p->u[U_DECAL_HAS], n, has);
  }
  // Object.
  p->m4(U_MODEL, d.model);
  // The inverse transpose keeps normals upright on their surface under uneven scaling: stretched
  // by 2 along x, a slope's normal needs its x halved, not doubled.
  p->m3(U_NORMAL_MAT, glm::transpose(glm::inverse(glm::mat3(d.model))));
  int billboard = d.inst->billboard ? 1 : 0;
  // A material's own billboard mode takes precedence over the instance's flag: 1 for ENABLED and 2
  // for the remaining mode.
  if (sm && sm->billboard != BillboardMode::DISABLED) billboard = sm->billboard == BillboardMode::ENABLED ? 1 : 2;
  p->i(U_BILLBOARD, billboard);
  p->f(U_ALPHA_MULT, d.alpha);
  if (skinned) {
    glActiveTexture(GLenum(GL_TEXTURE0 + UNIT_BONES));
    glBindTexture(GL_TEXTURE_2D, _bones(rs, d.inst->skeleton));
    glBindSampler(GLuint(UNIT_BONES), 0);
  }
  // Material.
  Transparency tr = sm ? sm->transparency : shm->transparency;
  CullMode cull = sm ? sm->cull_mode : shm->cull_mode;
  bool no_depth = sm ? sm->no_depth_test : shm->no_depth_test;
  bool no_write = sm ? sm->depth_write_disabled : shm->depth_write_disabled;
  float scissor = -1.0f;
  if (sm) {
    // Any other transparency keeps -1, which no alpha lies below, so nothing is cut out.
    if (sm->transparency == Transparency::ALPHA_SCISSOR) scissor = sm->alpha_scissor_threshold;
    p->v4(U_ALBEDO, Vec4(sm->albedo_color.r, sm->albedo_color.g, sm->albedo_color.b, sm->albedo_color.a));
    unsigned at = sm->albedo_texture ? gl_texture(rs, sm->albedo_texture->rid()) : 0;
    bool target_tex = false;
    // A render target's picture and a texture without mipmaps have just one level. The filter is
    // then replaced by its plain relative: a linear or sharp mipmap filter becomes 1, the others
    // become 0.
    if (sm->albedo_texture) {
      const TextureRecord* tr2 = rs.texture_get(sm->albedo_texture->rid());
      target_tex = tr2 && (tr2->render_target || !tr2->mipmaps);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, at ? at : _white);
    int filt = int(sm->texture_filter);
    if (target_tex && filt >= 2)  // no mipmaps to sample
      filt = filt == int(TextureFilter::LINEAR_MIPMAP) || filt == int(TextureFilter::SHARP_MIPMAP) ? 1 : 0;
    glBindSampler(0, _sampler(filt, sm->texture_repeat, variant & V_CHEAP));
    p->i(U_VERTEX_COLOR, sm->vertex_color_use_as_albedo);
    p->f(U_ROUGHNESS, sm->roughness);
    p->f(U_METALLIC, sm->metallic);
    p->f(U_SPECULAR, sm->specular_disabled ? 0.0f : sm->metallic_specular);
    Vec3 em = sm->emission_enabled ? Vec3(sm->emission.r, sm->emission.g, sm->emission.b) * sm->emission_energy : Vec3(0);
    p->v3(U_EMISSION, em);
    p->i(U_TRIPLANAR, sm->triplanar ? (sm->triplanar_world ? 2 : 1) : 0);
    p->f(U_TRIPLANAR_SHARPNESS, sm->triplanar_sharpness);
    p->v3(U_UV_SCALE, sm->uv_scale);
    p->v3(U_UV_OFFSET, sm->uv_offset);
  } else if (shm->shader) {
    _shader_params(rs, p, *shm, &d.inst->shader_params, variant & V_CHEAP);
  }
  p->f(U_ALPHA_SCISSOR, scissor);

  // State.
  if (_in_shadow_pass) {
    // Whatever casts is drawn solid, tested and written to the map, whatever its material says
    // about blending or depth; the cut-out variant still removes its holes.
    tr = Transparency::OPAQUE;
    no_depth = false;
    no_write = false;
    cull = d.inst->cast_shadow == ShadowCasting::DOUBLE_SIDED ? CullMode::DISABLED : cull;
  }
  // An item that is fading, with an alpha below 0.999, is blended even if its material is opaque.
  bool blend = !_in_shadow_pass && (tr == Transparency::ALPHA || tr == Transparency::ADDITIVE || d.alpha < 0.999f);
  if (blend) {
    glEnable(GL_BLEND);
    // Additive light adds to the colour and leaves the stored alpha alone. Ordinary blending
    // builds the alpha up as coverage: half over nothing gives 0.5, and half again gives 0.75,
    // which a target with a transparent background needs.
    if (tr == Transparency::ADDITIVE) glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
    else glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    glDisable(GL_BLEND);
  }
  if (no_depth) glDisable(GL_DEPTH_TEST);
  else glEnable(GL_DEPTH_TEST);
  // Blended items from the transparent lists do not hide what is drawn after them. A fading item
  // still in an opaque list goes on writing its depth.
  glDepthMask(no_write || (blend && d.transparent) ? GL_FALSE : GL_TRUE);
  // Pictures of the view are drawn upside down with the winding flipped (clockwise is front); the
  // light's view is not. A mirrored transform turns its triangles' winding over once more.
  bool ccw_front = _in_shadow_pass;
  // A negative determinant means that the model transform mirrors the mesh, as a scale of -1 on
  // one axis does. Without the switch, culling would remove the sides meant to be seen.
  if (glm::determinant(glm::mat3(d.model)) < 0.0f) ccw_front = !ccw_front;
  glFrontFace(ccw_front ? GL_CCW : GL_CW);
  if (cull == CullMode::DISABLED || billboard) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(cull == CullMode::BACK ? GL_BACK : GL_FRONT);
  }
  switch (_in_shadow_pass ? StencilMode::OFF : m->stencil_mode) {
    case StencilMode::OFF: glDisable(GL_STENCIL_TEST); break;
    case StencilMode::MARK:
      glEnable(GL_STENCIL_TEST);
      glStencilFunc(GL_ALWAYS, m->stencil_reference, 0xFF);
      // The mark is written even where the depth test fails, so hidden parts of the object are
      // marked too.
      glStencilOp(GL_REPLACE, GL_REPLACE, GL_REPLACE);
      glStencilMask(0xFF);
      break;
    case StencilMode::READ_EQUAL:
    case StencilMode::READ_NOT_EQUAL:
      glEnable(GL_STENCIL_TEST);
      glStencilFunc(m->stencil_mode == StencilMode::READ_EQUAL ? GL_EQUAL : GL_NOTEQUAL, m->stencil_reference, 0xFF);
      glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
      glStencilMask(0x00);
      break;
  }

  glBindVertexArray(_vao_for(rs, d, s));
  int n = d.multimesh ? d.multimesh->drawn() : 1;
  if (d.multimesh) {
    if (s.indexed) glDrawElementsInstanced(s.mode, s.count, GL_UNSIGNED_INT, nullptr, n);
    else glDrawArraysInstanced(s.mode, 0, s.count, n);
  } else {
    if (s.indexed) glDrawElements(s.mode, s.count, GL_UNSIGNED_INT, nullptr);
    else glDrawArrays(s.mode, 0, s.count);
  }
  // glClear obeys the stencil mask, so the zero mask left by a reading material would keep the
  // next clear from reaching the stencil buffer.
  glStencilMask(0xFF);
}

void GLRenderBackend::_shader_params(RenderingServer& rs, Program* p, const ShaderMaterial& shm,
                                     const std::map<std::string, ShaderValue>* instance, bool cheap) {
  int unit = 0;
  const auto& globals = rs.global_shader_params();
  const std::vector<ShaderParam>& params = shm.shader->params();
  // The locations are looked up at the program's first draw and kept in the order of the shader's
  // parameters, so the loop below can pair them by index.
  if (!p->params_found) {
    p->params.clear();
    for (const ShaderParam& param : params) p->params.push_back(glGetUniformLocation(p->id, param.name.c_str()));
    p->params_found = true;
  }
  for (size_t i = 0; i < params.size(); ++i) {
    const ShaderParam& param = params[i];
    const GLint l = i < p->params.size() ? p->params[i] : -1;
    // A texture this variant does not use still takes up its unit, so the textures after it have
    // the same unit in every variant.
    if (l < 0) {
      if (param.type == ShaderParamType::TEXTURE && unit < MAX_MATERIAL_TEXTURES) ++unit;
      continue;
    }
    // The first place that knows the name wins: the instance, then the material, then the global
    // parameters, then the shader's default. _draw_sky passes no instance, so there the search
    // starts at the material.
    const ShaderValue* val = nullptr;
    if (instance)
      if (auto it = instance->find(param.name); it != instance->end()) val = &it->second;
    if (!val)
      if (auto it = shm.params().find(param.name); it != shm.params().end()) val = &it->second;
    if (!val)
      if (auto it = globals.find(param.name); it != globals.end()) val = &it->second;
    if (!val) val = &param.def;
    int u = 0;
    if (param.type == ShaderParamType::TEXTURE) {
      if (unit >= MAX_MATERIAL_TEXTURES) continue;
      u = unit++;
    }
    unsigned sampler = _sampler(int(TextureFilter::LINEAR_MIPMAP), true, cheap);
    if (param.type == ShaderParamType::TEXTURE) {
      if (auto* t = std::get_if<TextureRef>(val)) {
        // A texture without mipmaps may not be read through a mipmap filter: GL would treat it as
        // incomplete and give black.
        const TextureRecord* tr2 = rs.texture_get(t->rid);
        if (tr2 && (tr2->render_target || !tr2->mipmaps)) sampler = _sampler(int(TextureFilter::LINEAR), true);
      }
    }
    set_value(l, param, *val, u, [&](RID r) { return gl_texture(rs, r); }, _white, sampler);
  }
}

GLRenderBackend::Program* GLRenderBackend::_sky_program(const Material* m) {
  // Null whenever the material cannot draw a sky or did not compile, and _draw_sky then uses the
  // gradient. The key has its own prefix, since the same shader may also serve as a surface
  // program in _program.
  if (!m || m->kind() != Material::Kind::SHADER) return nullptr;
  const Shader* sh = static_cast<const ShaderMaterial*>(m)->shader.get();
  if (!sh || !sh->has_sky()) return nullptr;
  std::string key = strf("sky:%llu", (unsigned long long)sh->rid());
  if (auto it = _programs.find(key); it != _programs.end()) return it->second.get();
  if (_failed_programs.count(key)) return nullptr;
  std::string hdr = "#version 330 core\n";
  // Both scene functions are cut out, as neither has a part in a full-screen sky.
  std::string code = strip_function(strip_function(strip_version(sh->code()), "deform"), "surface");
  return _build_program(key, hdr + glsl::FULLSCREEN_VERTEX,
                        hdr + "#define VT_FRAGMENT\n" + glsl::COMMON + glsl::SKY_SHADER_HEADER + "#line 1 1\n" + code +
                            glsl::SKY_SHADER_MAIN);
}

void GLRenderBackend::_draw_sky(RenderingServer& rs, const FrameView& v, bool effects, bool behind) {
  const Environment* env = v.env;
  if (behind) {
    // At the far depth, where the depth buffer is still clear: only the pixels nothing covers.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_FALSE);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glDisable(GL_STENCIL_TEST);
  // Turns a point on the screen back into a world position, from which the sky shader takes its
  // direction. It has to undo the very projection the scene was drawn with, flip included.
  glm::mat4 inv = glm::inverse(flip_y() * v.camera.projection * v.view);
  float fog_amount = 0.0f;
  // The fog the sky would have at the far plane: a density of 0.01 and a far distance of 100 give
  // 1 - exp(-1), about 0.63, which is then scaled by fog_sky_affect.
  if (effects && env->fog_enabled) fog_amount = clampf(env->fog_sky_affect * (1.0f - std::exp(-env->fog_density * v.camera.far)), 0, 1);
  Vec3 fog_color = Vec3(env->fog_light_color.r, env->fog_light_color.g, env->fog_light_color.b) * env->fog_light_energy;
  Program* p = env->background == Environment::Background::SKY ? _sky_program(env->sky_material.get()) : nullptr;
  if (p) {
    glUseProgram(p->id);
    _shader_params(rs, p, *static_cast<const ShaderMaterial*>(env->sky_material.get()), nullptr,
                   v.rt && v.rt->cheap_shading);
  } else {
    p = _sky;
    glUseProgram(p->id);
    float e = env->sky_energy;
    p->v3("u_top", Vec3(env->sky_top.r, env->sky_top.g, env->sky_top.b) * e);
    p->v3("u_horizon", Vec3(env->sky_horizon.r, env->sky_horizon.g, env->sky_horizon.b) * e);
    p->v3("u_bottom", Vec3(env->sky_bottom.r, env->sky_bottom.g, env->sky_bottom.b) * e);
    p->f("u_curve", env->sky_curve);
  }
  p->m4("u_inv_view_proj", inv);
  p->v3("u_fog_color", fog_color);
  p->f("u_fog_amount", fog_amount);
  _fullscreen(p);
  // Written on again at once: the transparent items and the depth clear that follow rely on the
  // mask.
  glDepthMask(GL_TRUE);
}

namespace {
// Whether a material draws with the depth test and writes its depth (what lets the sky be drawn
// after the opaque world, only where nothing stands).
bool tests_and_writes_depth(const Material* m) {
  if (m->kind() == Material::Kind::STANDARD) {
    auto* sm = static_cast<const StandardMaterial3D*>(m);
    // Both settings count, because GL does not write depth either when the depth test is disabled.
    return !sm->no_depth_test && !sm->depth_write_disabled;
  }
  auto* shm = static_cast<const ShaderMaterial*>(m);
  return !shm->no_depth_test && !shm->depth_write_disabled;
}
}  // namespace

void GLRenderBackend::_mark(TargetGPU* t, RenderPass ended) {
  // Costs nothing unless timing was asked for. With timestamps it only queues a clock reading,
  // which is collected two views later; otherwise it stalls until the pass is done.
  if (!_pass_timing) return;
  TargetGPU::Marks& m = t->marks[t->timer_next];
  if (_timestamps) {
    // Marks beyond the array are dropped, and their time is then missing from the sums.
    if (m.count >= TargetGPU::MARKS) return;
    if (!m.q[0]) glGenQueries(TargetGPU::MARKS, m.q);
    glQueryCounter(m.q[m.count], GL_TIMESTAMP);
    m.pass[m.count++] = int(ended);
    return;
  }
  // No clock on the GPU: the CPU waits for each pass to finish (only while timing is asked for).
  glFinish();
  const uint64_t now = Time::ticks_usec();
  // RenderPass::COUNT marks the start of a view and is no pass, so it must not be used as an
  // index.
  if (int(ended) < RENDER_PASSES) t->pass_ms[int(ended)] += double(now - t->cpu_from) / 1000.0;
  t->cpu_from = now;
}

void GLRenderBackend::view_stats(RID target, RenderStats& out) {
  if (_helper && _helper->drew.count(target)) {
    // Its latest finished draw (this frame's may still be under way).
    std::lock_guard<std::mutex> g(_helper->m);
    auto h = _helper->stats.find(target);
    if (h != _helper->stats.end()) {
      // Only these two numbers are known for such a target. Pass times do not arise there, since
      // views go to the helper only while pass timing is off.
      out.shadow_draws = h->second.stats.shadow_draws;
      out.glow_levels = h->second.stats.glow_levels;
    }
    return;
  }
  auto it = _targets.find(target);
  if (it == _targets.end()) return;
  out.shadow_draws = it->second->shadow_draws;
  out.glow_levels = it->second->glow_levels;
  if (!_pass_timing) return;
  for (int k = 0; k < RENDER_PASSES; ++k) out.pass_ms[k] = it->second->pass_ms[k];
  out.pass_gpu = it->second->pass_gpu;
  out.in_view_share = it->second->in_view_share;
  out.fragments = it->second->fragments;
}

void GLRenderBackend::draw_view(RenderingServer& rs, const FrameView& v) {
  if (!_ctx) return;
  // Handed over only when the target allows it and this renderer is a software one that is not
  // timing passes. The _beside test keeps the helper from passing the view on again. If no helper
  // can be started, the view is drawn here like any other.
  if (v.rt && v.rt->draw_alongside && _software && !_pass_timing && !_beside) {
    if (Helper* h = _start_helper()) {
      h->drew.insert(v.target);
      Helper::Picture* picture = &h->pictures[v.target];
      // The view's lists point at records that stay put until the frame's views are finished.
      h->post([h, &rs, view = v, picture] {
        GLRenderBackend& b = *h->backend;
        b.draw_view(rs, view);
        // Inside the helper a view marked finish_later would otherwise stay without its picture,
        // so it is finished before it is read back.
        b.finish_views(rs);
        if (!b._read_target(view.target, picture->image)) picture->image = Image();
        picture->fresh = true;
        Helper::Stats st;
        st.gpu_ms = b.gpu_time_ms(view.target);
        b.view_stats(view.target, st.stats);
        std::lock_guard<std::mutex> g(h->m);
        h->stats[view.target] = st;
      });
      return;
    }
  }
  // This target is drawn here from now on, so its readers must take the picture from _targets and
  // not an older one from the helper.
  if (_helper) _helper->drew.erase(v.target);
  TargetGPU* t = _target(v.target, v.size, v.rt ? v.rt->msaa : 0, v.rt ? v.rt->render_scale : 1.0f,
                         v.rt ? v.rt->glow_scale : 0.5f);
  if (_pass_timing) {
    // The frame drawn two views ago has its clock readings by now (or they are dropped unread).
    TargetGPU::Marks& m = t->marks[t->timer_next];
    if (_timestamps && m.pending && m.count > 1) {
      // The last reading is the newest, so once it is available the earlier ones are too. The
      // passes are then the differences: readings of 2,000,000 and 5,000,000 nanoseconds give 3
      // ms.
      GLint ready = 0;
      glGetQueryObjectiv(m.q[m.count - 1], GL_QUERY_RESULT_AVAILABLE, &ready);
      if (ready) {
        double ms[RENDER_PASSES] = {};
        GLuint64 prev = 0;
        glGetQueryObjectui64v(m.q[0], GL_QUERY_RESULT, &prev);
        for (int k = 1; k < m.count; ++k) {
          GLuint64 at = 0;
          glGetQueryObjectui64v(m.q[k], GL_QUERY_RESULT, &at);
          if (at > prev) ms[m.pass[k]] += double(at - prev) / 1e6;
          prev = std::max(prev, at);
        }
        std::copy(ms, ms + RENDER_PASSES, t->pass_ms);
        t->pass_gpu = true;
      }
    }
    m.count = 0;
    m.pending = false;
    if (!_timestamps) {
      std::fill(t->pass_ms, t->pass_ms + RENDER_PASSES, 0.0);
      t->pass_gpu = false;
      glFinish();
      t->cpu_from = Time::ticks_usec();
    } else {
      _mark(t, RenderPass::COUNT);  // the start; a start's pass is never summed
      m.count = 1;
      m.pass[0] = 0;
    }
  }
  _shadow_draws = 0;
  // Comes before the scene's framebuffer is bound, because it binds its own and changes the
  // viewport and the masks.
  _shadow_pass(rs, v);
  // The shadow pass has filled some programs with the light's camera. A new serial makes
  // _draw_item set the view's uniforms again.
  ++_view_serial;
  t->shadow_draws = _shadow_draws;
  t->glow_levels = 0;
  _mark(t, RenderPass::SHADOW);
  const Vec2i ss = t->scene_size;
  if (!t->timer[0]) glGenQueries(2, t->timer);
  int q = t->timer_next;
  if (t->timer_pending[q]) {
    GLint ready = 0;
    glGetQueryObjectiv(t->timer[q], GL_QUERY_RESULT_AVAILABLE, &ready);
    if (ready) {
      GLuint64 ns = 0;
      glGetQueryObjectui64v(t->timer[q], GL_QUERY_RESULT, &ns);
      t->gpu_ms = double(ns) / 1e6;
    }
    t->timer_pending[q] = false;  // an unread result is dropped rather than waited for
  }
  // Begun after the shadow pass, so gpu_ms does not include it. GL allows one such query at a
  // time, so each way out of this function has to end it.
  glBeginQuery(GL_TIME_ELAPSED, t->timer[q]);
  // How much of what the view sends lies in it: the clipper's count of triangles in and out.
  const bool clip_count = _pass_timing && _clip_stats;
  if (clip_count && t->clip_pending) {
    GLint ready = 0;
    // The last of the three queries to be ended is asked, and when it is ready the other two are
    // read with it. A thousand triangles in and 400 out give a share of 0.4.
    glGetQueryObjectiv(t->clip_query[2], GL_QUERY_RESULT_AVAILABLE, &ready);
    if (ready) {
      GLuint64 in = 0, out = 0, frags = 0;
      glGetQueryObjectui64v(t->clip_query[0], GL_QUERY_RESULT, &in);
      glGetQueryObjectui64v(t->clip_query[1], GL_QUERY_RESULT, &out);
      glGetQueryObjectui64v(t->clip_query[2], GL_QUERY_RESULT, &frags);
      t->in_view_share = in > 0 ? float(double(out) / double(in)) : -1.0f;
      t->fragments = int64_t(frags);
    }
    t->clip_pending = false;  // an unread count is dropped rather than waited for
  }
  if (clip_count) {
    if (!t->clip_query[0]) glGenQueries(3, t->clip_query);
    glBeginQuery(GL_CLIPPING_INPUT_PRIMITIVES_ARB, t->clip_query[0]);
    glBeginQuery(GL_CLIPPING_OUTPUT_PRIMITIVES_ARB, t->clip_query[1]);
    glBeginQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB, t->clip_query[2]);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, t->msaa_fbo ? t->msaa_fbo : t->scene_fbo);
  glViewport(0, 0, ss.x, ss.y);
  // Pictures are stored top row first, like images: draw upside down and flip the winding.
  glFrontFace(GL_CW);
  // Equal depth passes, so next passes and overlays land on their own surface.
  glDepthFunc(GL_LEQUAL);
  // Clearing obeys the write masks and the scissor, so these are set right before it. Otherwise a
  // state left over by an earlier draw could keep old depth or stencil values.
  glDepthMask(GL_TRUE);
  glStencilMask(0xFF);
  glDisable(GL_SCISSOR_TEST);
  const Environment* env = v.env;
  bool transparent = v.rt && v.rt->transparent_bg;
  bool sky = env && (env->background == Environment::Background::SKY_GRADIENT || env->background == Environment::Background::SKY) &&
             !transparent && v.has_camera;
  if (v.clear) {
    Color bg = env ? env->background_color : Color(0, 0, 0, 1);
    if (transparent) glClearColor(0, 0, 0, 0);
    else glClearColor(bg.r, bg.g, bg.b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  } else {
    // Without clear the view is drawn over the colour the target already holds, with fresh depth.
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }
  bool effects = !v.rt || v.rt->effects;
  // The sky goes behind the opaque world: drawn after it at the far depth, it is shaded only where
  // nothing stands. Something opaque that does not write its depth would be covered by it, so
  // then it is drawn first.
  bool sky_last = sky && v.clear;
  for (const DrawItem& d : v.opaque)
    if (sky_last && !tests_and_writes_depth(d.material)) sky_last = false;
  if (sky && v.clear && !sky_last) {
    _draw_sky(rs, v, effects, false);
    _mark(t, RenderPass::SKY);
  }
  int sent = 0;
  auto draw = [&](const DrawItem& d) {
    _draw_item(rs, v, d);
    // On a software rasteriser the queue is handed over every FLUSH_DRAWS items, so it can work
    // while the rest is still being sent.
    if (_software && ++sent % FLUSH_DRAWS == 0) glFlush();
  };
  for (const DrawItem& d : v.opaque) draw(d);
  _mark(t, RenderPass::OPAQUE);
  if (sky_last) {
    _draw_sky(rs, v, effects, true);
    _mark(t, RenderPass::SKY);
  }
  for (const DrawItem& d : v.transparent) draw(d);
  _mark(t, RenderPass::TRANSPARENT);
  if (!v.over_opaque.empty() || !v.over_transparent.empty() || !v.top_opaque.empty() || !v.top_transparent.empty()) {
    // The interface over the world: the world's depth is forgotten, so nothing of it cuts a card,
    // while the cards still hide one another by depth. What reads over the hands goes before the
    // hands' depth.
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    for (const DrawItem& d : v.top_opaque) _draw_item(rs, v, d);
    for (const DrawItem& d : v.top_transparent) _draw_item(rs, v, d);
    if (!v.over_occluders.empty()) {
      // The occluders leave depth and no colour: what follows is hidden behind them, while the
      // picture already there shows through unchanged.
      glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      for (const DrawItem& d : v.over_occluders) _draw_item(rs, v, d);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    for (const DrawItem& d : v.over_opaque) _draw_item(rs, v, d);
    for (const DrawItem& d : v.over_transparent) _draw_item(rs, v, d);
  }
  if (t->msaa_fbo) {
    // Resolve the samples into the colour that post-processing reads.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t->msaa_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t->scene_fbo);
    // Source and destination must be the same size to resolve samples. Depth is not copied, as the
    // passes that follow read only colour.
    glBlitFramebuffer(0, 0, ss.x, ss.y, 0, 0, ss.x, ss.y, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  if (clip_count) {
    glEndQuery(GL_CLIPPING_INPUT_PRIMITIVES_ARB);
    glEndQuery(GL_CLIPPING_OUTPUT_PRIMITIVES_ARB);
    glEndQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB);
    t->clip_pending = true;
  }
  _mark(t, RenderPass::OVERLAY);
  if (v.finish_later && !_pass_timing) {
    // Its scene is sent; the picture is made once the next view's scene is sent too, so that a
    // renderer that draws in turn works on this one meanwhile. Its GPU time counts its scene.
    glEndQuery(GL_TIME_ELAPSED);
    t->timer_pending[q] = true;
    t->timer_next = 1 - q;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (_software) glFlush();
    // Only pointers and the size are kept, so the environment must live until finish_views runs.
    _later.push_back({v.target, env, v.size});
    return;
  }
  // Views that were put off are finished now that this view's scene is sent. This view's timer is
  // still running, so their work counts in its time.
  finish_views(rs);
  _finish(t, env, v.rt, v.size);
  glEndQuery(GL_TIME_ELAPSED);
  t->timer_pending[q] = true;
  // Set before timer_next moves on: marks and timers share that index, and _mark has been writing
  // to this entry throughout.
  if (_pass_timing) t->marks[q].pending = true;
  t->timer_next = 1 - q;
}

void GLRenderBackend::finish_views(RenderingServer& rs) {
  // The helper may still be drawing: it is waited for once the windows have their pictures.
  std::vector<Later> later;
  // Taken out of the member first, so the list is empty again whatever happens to the single
  // entries.
  later.swap(_later);
  for (const Later& l : later) {
    auto it = _targets.find(l.target);
    const RenderTargetRecord* rt = rs.render_target_get(l.target);
    // A target freed since its scene was drawn has no picture to finish.
    if (it == _targets.end() || !rt) continue;
    _finish(it->second.get(), l.env, rt, l.size);
  }
}

void GLRenderBackend::_finish(TargetGPU* t, const Environment* env, const RenderTargetRecord* rt, Vec2i size) {
  const Vec2i ss = t->scene_size;
  const bool effects = !rt || rt->effects;
  // The scene's items leave blending, culling, depth and stencil in any state, and a full-screen
  // triangle must not be affected by them.
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glFrontFace(GL_CCW);
  glDepthMask(GL_TRUE);

  // Post: glow and adjustments into the target's texture.
  bool glow = effects && env && env->glow_enabled && env->glow_intensity > 0;
  // Levels: level k is the bright picture blurred out to about 2^k texels of the half-size picture;
  // the glow is the levels' weighted mean, so the weights shape the spread and not the strength.
  // The target's cost allows the first glow_levels_max levels; the chosen ones past it are left out.
  const int levels_max = std::clamp(rt ? rt->glow_levels_max : 7, 0, 7);
  float level_sum = 0.0f;
  int last_level = -1;
  if (glow) {
    // The default weights 0, 1, 1, 0, 1, 0, 0 give a sum of 3 and a last level of 4. If the target
    // allows three levels, the sum is 2 and the last level is 2, so the remaining levels share the
    // full strength.
    for (int k = 0; k < levels_max; ++k) {
      float w = env->glow_levels[k];
      if (!(w > 0.0f)) continue;
      level_sum += w;
      last_level = k;
    }
    glow = last_level >= 0;
  }
  // Sampler objects left by materials would override the textures' own settings. The passes below
  // rely on linear filtering and clamped edges.
  for (int k = 0; k < 3; ++k) glBindSampler(GLuint(k), 0);
  if (glow) {
    glViewport(0, 0, t->glow_size.x, t->glow_size.y);
    // The sum starts out black, so when the blur is skipped the composite pass adds nothing.
    glBindFramebuffer(GL_FRAMEBUFFER, t->glow_fbo[2]);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Whether the last counted bright pass found anything; the count is read a frame later, never
    // waited for.
    if (t->bright_pending) {
      GLint ready = 0;
      glGetQueryObjectiv(t->bright_query, GL_QUERY_RESULT_AVAILABLE, &ready);
      if (ready) {
        GLuint any = 1;
        glGetQueryObjectuiv(t->bright_query, GL_QUERY_RESULT, &any);
        t->bright_empty = any == 0;
        t->bright_pending = false;
      }
    }
    if (!t->bright_query) glGenQueries(1, &t->bright_query);
    // The bright picture: black where nothing passes the threshold (those pixels are discarded).
    glBindFramebuffer(GL_FRAMEBUFFER, t->glow_fbo[0]);
    glClear(GL_COLOR_BUFFER_BIT);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t->scene_color);
    glUseProgram(_bright->id);
    _bright->f("u_threshold", env->glow_hdr_threshold);
    _bright->f("u_bloom", env->glow_bloom);
    // An unread count is left to arrive rather than being started over. The bright pass itself is
    // drawn every time, even while the levels are left out; that is how it notices when something
    // bright comes back.
    const bool count = !t->bright_pending;
    if (count) glBeginQuery(GL_ANY_SAMPLES_PASSED, t->bright_query);
    _fullscreen(_bright);
    if (count) {
      glEndQuery(GL_ANY_SAMPLES_PASSED);
      t->bright_pending = true;
    }
    // Blur steps are in texels of the half-size picture whatever the glow's size, so a smaller
    // glow picture spreads as far.
    const Vec2 texel(1.0f / std::max(1.0f, float(ss.x) * 0.5f), 1.0f / std::max(1.0f, float(ss.y) * 0.5f));
    // Each level blurs the result of the one before, with a step twice as wide: level 3 steps 8
    // texels. Levels without weight are therefore still blurred when a later one is wanted, and
    // the loop ends at the last that has a weight.
    for (int k = 0; k <= last_level && !t->bright_empty; ++k) {
      float spread = float(1 << k);
      ++t->glow_levels;
      glUseProgram(_blur->id);
      // A picture cannot be read and written at once, so the horizontal blur goes from picture 0
      // to picture 1 and the vertical one back again.
      glBindFramebuffer(GL_FRAMEBUFFER, t->glow_fbo[1]);
      glBindTexture(GL_TEXTURE_2D, t->glow_tex[0]);
      _blur->v2("u_step", Vec2(spread * texel.x, 0.0f));
      _fullscreen(_blur);
      glBindFramebuffer(GL_FRAMEBUFFER, t->glow_fbo[0]);
      glBindTexture(GL_TEXTURE_2D, t->glow_tex[1]);
      _blur->v2("u_step", Vec2(0.0f, spread * texel.y));
      _fullscreen(_blur);
      float w = env->glow_levels[k];
      if (!(w > 0.0f)) continue;
      glBindFramebuffer(GL_FRAMEBUFFER, t->glow_fbo[2]);
      glBindTexture(GL_TEXTURE_2D, t->glow_tex[0]);
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE);
      glUseProgram(_gain->id);
      // Dividing by the sum makes the shares add up to 1: three levels of weight 1 add a third
      // each. Blending is on for this pass alone.
      _gain->f("u_gain", w / level_sum);
      _fullscreen(_gain);
      glDisable(GL_BLEND);
    }
  }
  _mark(t, RenderPass::GLOW);
  glViewport(0, 0, size.x, size.y);
  glBindFramebuffer(GL_FRAMEBUFFER, t->out_fbo);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, t->scene_color);
  glActiveTexture(GL_TEXTURE1);
  // Something valid is bound even without glow; u_glow_on tells the shader not to use it.
  glBindTexture(GL_TEXTURE_2D, glow ? t->glow_tex[2] : _white);
  glActiveTexture(GL_TEXTURE0);
  glUseProgram(_composite->id);
  _composite->i("u_glow_on", glow);
  if (glow) {
    _composite->f("u_glow_amount", env->glow_intensity * env->glow_strength);
    _composite->i("u_glow_blend", int(env->glow_blend));
  }
  bool adjust = effects && env && env->adjustments_enabled;
  _composite->i("u_adjust", adjust);
  if (adjust) _composite->v3("u_bcs", Vec3(env->brightness, env->contrast, env->saturation));
  _fullscreen(_composite);
  _mark(t, RenderPass::COMPOSITE);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GLRenderBackend::_shadow_pass(RenderingServer& rs, const FrameView& v) {
  // Cleared first, so that an early return leaves the view without shadows rather than with the
  // previous view's map.
  _shadow_ready = false;
  const LightRecord* l = v.shadow_light;
  // Nothing to cast: every pixel would read the cleared map and be lit, as without the pass.
  if (!l || !v.has_camera || v.casters.empty()) return;
  int size = v.rt ? v.rt->shadow_size : SHADOW_SIZE;
  size = std::clamp(size, 256, 8192);
  // One map serves all views. A view that asks for another size replaces it, so views that
  // alternate between sizes make it anew each time.
  if (_shadow_tex && _shadow_size != size) {
    glDeleteTextures(1, &_shadow_tex);
    glDeleteFramebuffers(1, &_shadow_fbo);
    _shadow_tex = _shadow_fbo = 0;
  }
  if (!_shadow_tex) {
    _shadow_size = size;
    glGenTextures(1, &_shadow_tex);
    glBindTexture(GL_TEXTURE_2D, _shadow_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size, size, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    // Hard shadows: one comparison per pixel, no filtering.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glGenFramebuffers(1, &_shadow_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, _shadow_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, _shadow_tex, 0);
    // The framebuffer has depth alone, so both colour buffers are switched off; otherwise it may
    // count as incomplete.
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) log_warn("Render: incomplete shadow framebuffer");
  }
  // Split distances: a blend of even and logarithmic steps up to the light's shadow distance.
  float n = std::max(v.camera.near, 0.05f);
  // At least one metre beyond the near distance, so the slices do not collapse when the shadow
  // distance is very short.
  float f = std::max(std::min(l->shadow_max_distance, v.camera.far), n + 1.0f);
  int splits = std::clamp(std::min(l->shadow_splits, v.rt ? v.rt->shadow_splits_max : 4), 1, 4);
  for (int k = 0; k < 4; ++k) {
    float t = float(k + 1) / float(splits);
    // With n = 0.1, f = 100 and four splits, the first ends at 0.75 * 0.56 + 0.25 * 25.08, about
    // 6.7, and the last at 100. Logarithmic steps alone would make the first slice half a metre
    // deep; even ones would waste detail close to the camera.
    float lg = n * std::pow(f / n, t), lin = n + (f - n) * t;
    _shadow_far[k] = k < splits ? 0.75f * lg + 0.25f * lin : 0.0f;
  }
  glm::mat4 inv = glm::inverse(v.camera.projection * v.view);
  Vec3 eye = v.camera.transform.origin;
  Vec3 fwd = -glm::normalize(v.camera.transform.basis.z());
  Vec3 near_c[4], far_c[4];
  const Vec2 ndc[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int c = 0; c < 4; ++c) {
    // The corners of the view in clip space, -1 for the near plane and 1 for the far one, taken
    // back to world space. The division by w undoes the perspective.
    glm::vec4 a = inv * glm::vec4(ndc[c], -1, 1), b = inv * glm::vec4(ndc[c], 1, 1);
    near_c[c] = Vec3(a) / a.w;
    far_c[c] = Vec3(b) / b.w;
  }
  Vec3 to_light = safe_normalize(l->transform.basis.z(), Vec3(0, 1, 0));
  // lookAt needs an up direction that is not parallel to the view, so a light that is nearly
  // overhead takes z instead.
  Vec3 up = std::fabs(to_light.y) > 0.99f ? Vec3(0, 0, 1) : Vec3(0, 1, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, _shadow_fbo);
  glViewport(0, 0, size, size);
  glDepthMask(GL_TRUE);
  // The whole map is cleared once, before the scissor narrows drawing to a quarter.
  glClear(GL_DEPTH_BUFFER_BIT);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glFrontFace(GL_CCW);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_SCISSOR_TEST);
  _in_shadow_pass = true;
  float prev = n;
  for (int k = 0; k < splits; ++k) {
    // The slice of the view between two distances, in a sphere so the split does not swim as the view turns.
    Vec3 pts[8];
    for (int c = 0; c < 4; ++c) {
      Vec3 dir = far_c[c] - near_c[c];
      float dn = glm::dot(near_c[c] - eye, fwd), df = glm::dot(far_c[c] - eye, fwd);
      float span = std::max(df - dn, 1e-4f);
      // Along each edge of the view the depth grows evenly, so a distance becomes a fraction of
      // the edge. Between 0.1 and 100, a depth of 10 lies at 9.9 / 99.9, about 0.1.
      pts[c] = near_c[c] + dir * ((prev - dn) / span);
      pts[c + 4] = near_c[c] + dir * ((_shadow_far[k] - dn) / span);
    }
    Vec3 centre(0.0f);
    for (auto& p : pts) centre += p / 8.0f;
    float radius = 0.0f;
    for (auto& p : pts) radius = std::max(radius, glm::distance(p, centre));
    radius = std::max(radius, 0.5f);
    float back = radius + 100.0f;  // casters behind the slice still shade it
    // The light's camera stands back from the centre on the light's side and looks through the
    // sphere. With a radius of 20 it is 120 away, and its box reaches 140 deep, to the far side of
    // the sphere.
    glm::mat4 lview = glm::lookAt(centre + to_light * back, centre, up);
    glm::mat4 lproj = glm::ortho(-radius, radius, -radius, radius, 0.0f, back + radius);
    _shadow_mats[k] = lproj * lview;
    // Each split has a quarter of the map: in one of 2048 pixels, split 1 starts at (1024, 0) and
    // split 2 at (0, 1024).
    int qx = (k % 2) * (size / 2), qy = (k / 2) * (size / 2);
    glViewport(qx, qy, size / 2, size / 2);
    glScissor(qx, qy, size / 2, size / 2);
    // A view with a camera and no lights or environment, so _draw_item does no lighting for the
    // casters. Each split gets its own serial, because its matrices differ.
    FrameView lv;
    ++_view_serial;
    lv.has_camera = true;
    lv.rt = v.rt;
    lv.view = lview;
    lv.camera.projection = lproj;
    lv.camera.transform = Transform3D::from_mat4(glm::inverse(lview));
    // A caster whose bounding sphere lies wholly outside the split's box would be clipped away:
    // it is not drawn into it. The sphere has room for swaying and turned billboards.
    const Vec3 lx(lview[0][0], lview[1][0], lview[2][0]), ly(lview[0][1], lview[1][1], lview[2][1]);
    const Vec3 lz(lview[0][2], lview[1][2], lview[2][2]);
    const Vec3 lo(lview[3]);
    for (const DrawItem& d : v.casters) {
      // A box of zero size means that the bounds are not known, and the caster is then drawn into
      // every split.
      if (d.box.size != Vec3(0.0f)) {
        const Vec3 c = d.box.center();
        // Half the diagonal, enlarged by a quarter and half a metre: a box of 2 by 2 by 1 has a
        // diagonal of 3, so r = 1.5 * 1.25 + 0.5 = 2.375. The view looks along -z, so z is negated
        // to give the distance in front of the light.
        const float r = glm::length(d.box.size) * 0.5f * 1.25f + 0.5f;
        const float x = glm::dot(lx, c) + lo.x, y = glm::dot(ly, c) + lo.y, z = -(glm::dot(lz, c) + lo.z);
        if (x + r < -radius || x - r > radius || y + r < -radius || y - r > radius || z + r < 0.0f ||
            z - r > back + radius)
          continue;
      }
      _draw_item(rs, lv, d);
      ++_shadow_draws;
    }
    prev = _shadow_far[k];
  }
  for (int k = splits; k < 4; ++k) _shadow_far[k] = 0.0f;
  // The flag and the masks must be back before the view is drawn, or its items would take the
  // depth-only path and leave no colour. The map is declared ready last.
  _in_shadow_pass = false;
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  _shadow_ready = true;
}

double GLRenderBackend::gpu_time_ms(RID target) {
  if (_helper && _helper->drew.count(target)) {
    // The lock is enough here: the time of the latest finished draw is given without waiting for
    // one still under way.
    std::lock_guard<std::mutex> g(_helper->m);
    auto h = _helper->stats.find(target);
    return h == _helper->stats.end() ? 0.0 : h->second.gpu_ms;
  }
  auto it = _targets.find(target);
  return it == _targets.end() ? 0.0 : it->second->gpu_ms;
}

void GLRenderBackend::present(RenderingServer& rs, const std::vector<Window*>& windows, RID root_texture) {
  _present(rs, windows, root_texture);
  // The frame's views are done when it ends: the records its lists point at may change after.
  if (_helper) _helper->wait();
}

void GLRenderBackend::_present(RenderingServer& rs, const std::vector<Window*>& windows, RID root_texture) {
  if (!_ctx || _ctx->is_offscreen()) return;
  for (Window* w : windows) {
    // The main window shows the root picture unless it was given one of its own. A window with no
    // texture is cleared to black.
    RID tex = w->is_main() && !w->shown_texture ? root_texture : w->shown_texture;
    if (!_ctx->make_current(w)) continue;
    // The swap interval belongs to the drawable on some platforms: set per window, and only when
    // the wish changes (a window starts synced), so whoever else sets it while the wish stands
    // (the headset presenter) is not overruled every frame.
    const int interval = rs.vsync() ? 1 : 0;
    auto known = _swap_interval.try_emplace(w->id(), 1).first;
    if (known->second != interval) {
      SDL_GL_SetSwapInterval(interval);
      known->second = interval;
    }
    int dw = 0, dh = 0;
    // The size in pixels, which can be larger than the window's own size on a high-density
    // display.
    SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(w->native_handle()), &dw, &dh);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, dw, dh);
    unsigned id = tex ? gl_texture(rs, tex) : 0;
    Vec4 rect(0, 0, 1, 1);
    Vec2i ts = id ? rs.texture_size(tex) : Vec2i(0);
    if (id && w->keep_aspect && ts.x > 0 && ts.y > 0 && dw > 0 && dh > 0) {
      // The picture is fitted in whole and centred. A 16:9 picture in a 4:3 window has wa / ta =
      // 0.75, so the rectangle is (0, 0.125, 1, 0.75), with an eighth of the height left black
      // above and below.
      float wa = float(dw) / float(dh), ta = float(ts.x) / float(ts.y);
      if (ta > wa) rect = Vec4(0, (1 - wa / ta) * 0.5f, 1, wa / ta);
      else rect = Vec4((1 - ta / wa) * 0.5f, 0, ta / wa, 1);
    }
    // Bars only where the picture leaves the window uncovered (a software rasteriser pays for
    // clearing pixels the picture then covers).
    if (!id || rect != Vec4(0, 0, 1, 1)) {
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    if (id && dw > 0 && dh > 0) {
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, id);
      glBindSampler(0, _sampler(1, false));
      glUseProgram(_blit->id);
      // Pictures are stored top row first; the window's origin is its bottom left.
      _blit->v4("u_rect", Vec4(rect.x, 1.0f - rect.y, rect.z, -rect.w));
      _fullscreen(_blit);
    }
    _ctx->swap(w);
  }
  // Presenting has bound the context to other windows, so it goes back to the renderer's own for
  // the work that follows.
  _ctx->make_current(_window.get());
}

bool GLRenderBackend::read_texture(RenderingServer& rs, RID texture, Image& out) {
  const TextureRecord* rec = rs.texture_get(texture);
  if (!rec) return false;
  if (!rec->render_target) {
    // An ordinary texture still has its picture in memory, so the GPU is not asked.
    out = rec->image;
    return !out.empty();
  }
  if (!_ctx) return false;
  _ctx->make_current(_window.get());
  RenderTargetRecord* rt = rs.render_target_get(rec->render_target);
  if (!rt) return false;
  if (_helper && _helper->drew.count(rec->render_target)) {
    _helper->wait();
    auto it = _helper->pictures.find(rec->render_target);
    if (it == _helper->pictures.end()) return false;
    out = it->second.image;  // drawn by the other renderer, already read back
    return !out.empty();
  }
  // Builds the buffers if the target has none yet, so the read below finds an output framebuffer.
  // The sample count of -1 keeps the one it was drawn with.
  _target(rec->render_target, rt->size, -1);
  return _read_target(rec->render_target, out);
}

bool GLRenderBackend::_read_target(RID target, Image& out) {
  auto it = _targets.find(target);
  if (it == _targets.end()) return false;
  const TargetGPU* t = it->second.get();
  // Every pixel is read over: a picture of the same size is reused.
  if (out.width() != t->size.x || out.height() != t->size.y || out.format() != Image::Format::RGBA8)
    out = Image(t->size.x, t->size.y, Image::Format::RGBA8);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, t->out_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // The CPU waits here until the drawing is done. Row 0 is already the picture's top, so the rows
  // need no turning over.
  glReadPixels(0, 0, t->size.x, t->size.y, GL_RGBA, GL_UNSIGNED_BYTE, out.data().data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return true;
}

void GLRenderBackend::free_rid(RID rid) {
  if (!_ctx) return;
  if (_helper) {
    GLRenderBackend* b = _helper->backend.get();
    // The helper's copies are deleted on its own thread, where its context is current. The wait
    // also makes sure that no job still writes to the picture erased below.
    _helper->post([b, rid] { b->free_rid(rid); });
    _helper->wait();
    _helper->drew.erase(rid);
    if (auto it = _helper->pictures.find(rid); it != _helper->pictures.end()) {
      if (it->second.tex) glDeleteTextures(1, &it->second.tex);
      _helper->pictures.erase(it);
    }
  }
  // The RID may stand for any kind of object; erasing it from a map that does not hold it does
  // nothing. The destructors delete the GL objects, so the context must be current.
  _meshes.erase(rid);
  _multimeshes.erase(rid);
  _textures.erase(rid);
  _targets.erase(rid);
  _skeletons.erase(rid);
}

void GLRenderBackend::warm_up(RenderingServer& rs, const Material* m, uint32_t format, bool multimesh) {
  if (!_ctx || !m) return;
  uint32_t variant = multimesh ? uint32_t(V_INSTANCED) : 0u;
  if (format & MESH_FORMAT_BONES) variant |= V_SKINNED | ((format & MESH_FORMAT_8_WEIGHTS) ? uint32_t(V_SKIN8) : 0u);
  // Each pass builds the variant it will be drawn with (its own fog and cut-out choice, the last
  // view's fog, shadow and shading), unlit and by a lamp.
  variant |= _view_variant;
  // Follows at most eight passes, so a chain that leads back to itself also comes to an end.
  int guard = 0;
  for (const Material* x = m; x && guard < 8; x = x->next_pass.get(), ++guard) {
    // The result is not used: what matters is that the program is now in the caches and its first
    // real draw need not compile it.
    _program(rs, x, variant | material_variant(x));
    _program(rs, x, variant | material_variant(x) | V_LOCALS);
  }
}

}  // namespace vt
