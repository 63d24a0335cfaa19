// The hub frame's reference: a plain SDL2 + OpenGL 3.3 program that draws a given number of draw
// calls and triangles into a window, as ground patches spread before an eye at standing height
// (they fill the lower part of the picture the way the hub's ground does), lit by one sun, with or
// without a shadow pass like the game's (a depth map split in four quadrants, every call drawn
// into each split). It prints the median milliseconds of a frame (clear, shadow, scene, swap).
//
//   bench_gl_reference --calls=N --triangles=N [--size=WxH] [--shadow] [--frames=N] [--eyes=N]
//                      [--in-view=F]
//
// With --in-view, that share of the triangles reaches the rasteriser, as the driver's clipper counts
// them: so many patches fill the view's ground row by row outward and the rest lie behind the eye,
// where the clipper drops them at little cost (a game's culled view keeps what it draws mostly in
// view; without the flag, rows outward from the feet, much of them outside the view).
//
// With --eyes it draws two square views of N pixels a side into pictures of their own, each with
// its own shadow pass, as a headset's frame is drawn, and shows the first in the window.
//
// Bench code: this program uses SDL and GL directly, which the game never does.
#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

namespace {

const char* const SCENE_VS = R"(#version 330 core
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_normal;
uniform mat4 u_view_proj;
uniform mat4 u_model;
out vec3 v_world;
out vec3 v_normal;
void main() {
  vec4 w = u_model * vec4(a_pos, 1.0);
  v_world = w.xyz;
  v_normal = mat3(u_model) * a_normal;
  gl_Position = u_view_proj * w;
}
)";

const char* const SCENE_FS = R"(#version 330 core
in vec3 v_world;
in vec3 v_normal;
out vec4 frag_color;
uniform vec3 u_sun;
uniform vec3 u_eye;
uniform vec3 u_eye_fwd;
uniform bool u_shadow;
uniform mat4 u_shadow_mat[4];
uniform vec4 u_shadow_far;
uniform sampler2DShadow u_shadow_map;
float shadow_at(vec3 p) {
  float d = dot(p - u_eye, u_eye_fwd);
  int k = d < u_shadow_far.x ? 0 : d < u_shadow_far.y ? 1 : d < u_shadow_far.z ? 2 : d < u_shadow_far.w ? 3 : 4;
  if (k > 3) return 1.0;
  vec4 c = u_shadow_mat[k] * vec4(p, 1.0);
  vec3 q = c.xyz / c.w * 0.5 + 0.5;
  if (any(lessThan(q.xy, vec2(0.0))) || any(greaterThan(q.xy, vec2(1.0)))) return 1.0;
  vec2 quad = vec2(float(k % 2), float(k / 2)) * 0.5;
  return texture(u_shadow_map, vec3(quad + q.xy * 0.5, q.z - 0.0015));
}
void main() {
  vec3 n = normalize(v_normal);
  float sh = u_shadow ? shadow_at(v_world) : 1.0;
  vec3 albedo = vec3(0.35, 0.55, 0.25);
  vec3 c = albedo * (0.3 + max(dot(n, u_sun), 0.0) * sh);
  frag_color = vec4(c, 1.0);
}
)";

const char* const DEPTH_VS = R"(#version 330 core
layout(location = 0) in vec3 a_pos;
uniform mat4 u_view_proj;
uniform mat4 u_model;
void main() { gl_Position = u_view_proj * u_model * vec4(a_pos, 1.0); }
)";

const char* const DEPTH_FS = R"(#version 330 core
void main() {}
)";

GLuint compile(GLenum type, const char* src) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetShaderInfoLog(s, sizeof(log), nullptr, log);
    std::fprintf(stderr, "shader: %s\n", log);
    std::exit(2);
  }
  return s;
}

GLuint program(const char* vs, const char* fs) {
  GLuint p = glCreateProgram();
  glAttachShader(p, compile(GL_VERTEX_SHADER, vs));
  glAttachShader(p, compile(GL_FRAGMENT_SHADER, fs));
  glLinkProgram(p);
  return p;
}

int arg_int(int argc, char** argv, const char* name, int def) {
  const size_t n = std::strlen(name);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return std::atoi(argv[i] + n + 1);
  return def;
}

bool arg_flag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

struct Patch {
  GLuint vao = 0, vbo = 0, ibo = 0;
  GLsizei count = 0;
  glm::mat4 model{1.0f};
};

// A grid of `tris` triangles over a square of `side` metres, a gentle mound.
Patch make_patch(int tris, float side, float seed) {
  int cells = std::max(1, int(std::sqrt(double(std::max(tris, 2)) / 2.0)));
  std::vector<float> v;
  std::vector<unsigned> idx;
  for (int z = 0; z <= cells; ++z)
    for (int x = 0; x <= cells; ++x) {
      float px = side * (float(x) / float(cells) - 0.5f), pz = side * (float(z) / float(cells) - 0.5f);
      // Level at the edges, so neighbouring patches meet without gaps.
      float h = 0.3f * std::sin(3.14159265f * float(x) / float(cells)) * std::sin(3.14159265f * float(z) / float(cells)) *
                std::cos(seed);
      v.insert(v.end(), {px, h, pz, 0.0f, 1.0f, 0.0f});
    }
  for (int z = 0; z < cells; ++z)
    for (int x = 0; x < cells; ++x) {
      unsigned a = unsigned(z * (cells + 1) + x), b = a + 1, c = a + unsigned(cells + 1), d = c + 1;
      idx.insert(idx.end(), {a, c, b, b, c, d});
    }
  // Whatever the grid leaves over of the count is drawn again as its first triangles.
  const int want = std::max(tris, 1) * 3;
  while (int(idx.size()) < want) idx.push_back(idx[idx.size() % size_t(cells * cells * 6)]);
  idx.resize(size_t(want));
  Patch p;
  glGenVertexArrays(1, &p.vao);
  glBindVertexArray(p.vao);
  glGenBuffers(1, &p.vbo);
  glBindBuffer(GL_ARRAY_BUFFER, p.vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * 4), v.data(), GL_STATIC_DRAW);
  glGenBuffers(1, &p.ibo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, p.ibo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * 4), idx.data(), GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(12));
  p.count = GLsizei(idx.size());
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = std::max(1, arg_int(argc, argv, "--calls", 300));
  const int triangles = std::max(calls, arg_int(argc, argv, "--triangles", 120000));
  const int frames = std::max(5, arg_int(argc, argv, "--frames", 40));
  const bool shadow = arg_flag(argc, argv, "--shadow");
  const int eye = std::max(0, arg_int(argc, argv, "--eyes", 0));
  double in_view = -1.0;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--in-view=", 10) == 0) in_view = std::atof(argv[i] + 10);
  int w = 1280, h = 720;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--size=", 7) == 0) std::sscanf(argv[i] + 7, "%dx%d", &w, &h);

  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
    return 1;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_Window* win = SDL_CreateWindow("reference", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, SDL_WINDOW_OPENGL);
  if (!win) {
    std::fprintf(stderr, "SDL window: %s\n", SDL_GetError());
    return 1;
  }
  SDL_GLContext ctx = SDL_GL_CreateContext(win);
  if (!ctx) {
    std::fprintf(stderr, "GL context: %s\n", SDL_GetError());
    return 1;
  }
  SDL_GL_SetSwapInterval(0);

  GLuint scene = program(SCENE_VS, SCENE_FS), depth = program(DEPTH_VS, DEPTH_FS);
  // The patches tile the ground before the eye: rows outward, the nearest under the feet.
  const int per_call = triangles / calls;
  std::vector<Patch> patches;
  const int across = std::max(1, int(std::ceil(std::sqrt(double(calls) / 2.0))));
  const float side = 6.0f;
  for (int k = 0; k < calls; ++k) {
    Patch p = make_patch(per_call + (k < triangles % calls ? 1 : 0), side, float(k));
    const int row = k / (2 * across), col = k % (2 * across);
    p.model = glm::translate(glm::mat4(1.0f), glm::vec3((float(col) - float(across) + 0.5f) * side, 0.0f,
                                                        -float(row) * side + side * 0.5f));
    patches.push_back(p);
  }
  const glm::vec3 eye_at(0.0f, 1.7f, 0.0f), fwd = glm::normalize(glm::vec3(0.0f, -0.25f, -1.0f));
  const glm::mat4 look = glm::lookAt(eye_at, eye_at + fwd, glm::vec3(0, 1, 0));
  const glm::mat4 proj = glm::perspective(glm::radians(70.0f), float(w) / float(h), 0.05f, 400.0f);
  const glm::vec3 sun = glm::normalize(glm::vec3(0.4f, 0.8f, 0.3f));

  constexpr int SHADOW_SIZE = 2048;
  GLuint shadow_tex = 0, shadow_fbo = 0;
  glm::mat4 shadow_mats[4];
  float shadow_far[4] = {0, 0, 0, 0};
  if (shadow) {
    glGenTextures(1, &shadow_tex);
    glBindTexture(GL_TEXTURE_2D, shadow_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, SHADOW_SIZE, SHADOW_SIZE, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glGenFramebuffers(1, &shadow_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, shadow_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadow_tex, 0);
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Four splits to 70 m, each a box round its slice of the view.
    const float n = 0.05f, f = 70.0f;
    float prev = n;
    for (int k = 0; k < 4; ++k) {
      float t = float(k + 1) / 4.0f;
      shadow_far[k] = 0.75f * n * std::pow(f / n, t) + 0.25f * (n + (f - n) * t);
      glm::vec3 centre = eye_at + fwd * (0.5f * (prev + shadow_far[k]));
      float radius = std::max(0.5f, 0.5f * (shadow_far[k] - prev) + std::tan(glm::radians(35.0f)) * shadow_far[k] * 1.8f);
      float back = radius + 100.0f;
      glm::mat4 lview = glm::lookAt(centre + sun * back, centre, glm::vec3(0, 1, 0));
      shadow_mats[k] = glm::ortho(-radius, radius, -radius, radius, 0.0f, back + radius) * lview;
      prev = shadow_far[k];
    }
  }

  GLuint eye_fbo[2] = {0, 0}, eye_tex[2] = {0, 0}, eye_depth[2] = {0, 0};
  for (int k = 0; k < (eye > 0 ? 2 : 0); ++k) {
    glGenTextures(1, &eye_tex[k]);
    glBindTexture(GL_TEXTURE_2D, eye_tex[k]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, eye, eye, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenRenderbuffers(1, &eye_depth[k]);
    glBindRenderbuffer(GL_RENDERBUFFER, eye_depth[k]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, eye, eye);
    glGenFramebuffers(1, &eye_fbo[k]);
    glBindFramebuffer(GL_FRAMEBUFFER, eye_fbo[k]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, eye_tex[k], 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, eye_depth[k]);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  const glm::mat4 eye_proj = glm::perspective(glm::radians(90.0f), 1.0f, 0.05f, 400.0f);
  // Every patch, each its own draw call.
  auto draw_patches = [&patches](GLuint prog) {
    for (const Patch& p : patches) {
      glUniformMatrix4fv(glGetUniformLocation(prog, "u_model"), 1, GL_FALSE, glm::value_ptr(p.model));
      glBindVertexArray(p.vao);
      glDrawElements(GL_TRIANGLES, p.count, GL_UNSIGNED_INT, nullptr);
    }
  };
  if (in_view >= 0.0) {
    // n patches in view: rows outward from the feet, each as wide as the view is there.
    const float half = eye > 0 ? glm::radians(45.0f) : std::atan(std::tan(glm::radians(35.0f)) * float(w) / float(h));
    auto place = [&](int n) {
      int k = 0;
      for (int row = 0; k < n; ++row) {
        const int cols = std::max(1, int(std::ceil(2.0f * float(row + 1) * std::tan(half))));
        for (int c = 0; c < cols && k < n; ++c, ++k)
          patches[size_t(k)].model = glm::translate(
              glm::mat4(1.0f), glm::vec3((float(c) - float(cols) * 0.5f + 0.5f) * side, 0.0f, -(float(row) + 0.5f) * side));
      }
      for (int j = 0; k < calls; ++k, ++j)
        patches[size_t(k)].model = glm::translate(
            glm::mat4(1.0f), glm::vec3((float(j % 24) - 12.0f) * side, 0.0f, (float(j / 24) + 1.5f) * side));
    };
    // The share the clipper passes on, where the driver counts it.
    const bool counted = epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_ARB_pipeline_statistics_query");
    auto share = [&]() {
      GLuint q[2];
      glGenQueries(2, q);
      glBindFramebuffer(GL_FRAMEBUFFER, eye > 0 ? eye_fbo[0] : 0);
      glViewport(0, 0, eye > 0 ? eye : w, eye > 0 ? eye : h);
      glEnable(GL_DEPTH_TEST);
      glEnable(GL_CULL_FACE);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      glUseProgram(scene);
      glUniformMatrix4fv(glGetUniformLocation(scene, "u_view_proj"), 1, GL_FALSE, glm::value_ptr((eye > 0 ? eye_proj : proj) * look));
      glUniform1i(glGetUniformLocation(scene, "u_shadow"), 0);
      glBeginQuery(GL_CLIPPING_INPUT_PRIMITIVES_ARB, q[0]);
      glBeginQuery(GL_CLIPPING_OUTPUT_PRIMITIVES_ARB, q[1]);
      draw_patches(scene);
      glEndQuery(GL_CLIPPING_INPUT_PRIMITIVES_ARB);
      glEndQuery(GL_CLIPPING_OUTPUT_PRIMITIVES_ARB);
      GLuint64 a = 0, b = 0;
      glGetQueryObjectui64v(q[0], GL_QUERY_RESULT, &a);
      glGetQueryObjectui64v(q[1], GL_QUERY_RESULT, &b);
      glDeleteQueries(2, q);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      return a > 0 ? double(b) / double(a) : 0.0;
    };
    // The share grows with the patches in view: the fewest that reach it.
    int lo = 0, hi = calls;
    if (counted) {
      while (lo < hi) {
        const int mid = (lo + hi) / 2;
        place(mid);
        if (share() < in_view) lo = mid + 1;
        else hi = mid;
      }
    } else {
      lo = int(std::lround(std::clamp(in_view, 0.0, 1.0) * calls));
    }
    place(lo);
    if (counted) std::printf("in_view=%.3f\n", share());
  }
  std::vector<double> ms;
  auto last = std::chrono::steady_clock::now();
  bool quit = false;
  for (int frame = 0; frame < frames + 5 && !quit; ++frame) {
    SDL_Event e;
    while (SDL_PollEvent(&e))
      if (e.type == SDL_QUIT) quit = true;
    // The window's one view, or the two eyes'.
    for (int view = eye > 0 ? 0 : -1; view < (eye > 0 ? 2 : 0); ++view) {
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_LEQUAL);
      glEnable(GL_CULL_FACE);
      if (shadow) {
        glBindFramebuffer(GL_FRAMEBUFFER, shadow_fbo);
        glViewport(0, 0, SHADOW_SIZE, SHADOW_SIZE);
        glClear(GL_DEPTH_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        glUseProgram(depth);
        for (int k = 0; k < 4; ++k) {
          int qx = (k % 2) * SHADOW_SIZE / 2, qy = (k / 2) * SHADOW_SIZE / 2;
          glViewport(qx, qy, SHADOW_SIZE / 2, SHADOW_SIZE / 2);
          glScissor(qx, qy, SHADOW_SIZE / 2, SHADOW_SIZE / 2);
          glUniformMatrix4fv(glGetUniformLocation(depth, "u_view_proj"), 1, GL_FALSE, glm::value_ptr(shadow_mats[k]));
          draw_patches(depth);
        }
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
      }
      glBindFramebuffer(GL_FRAMEBUFFER, view < 0 ? 0 : eye_fbo[view]);
      if (view < 0) glViewport(0, 0, w, h);
      else glViewport(0, 0, eye, eye);
      glClearColor(0.55f, 0.7f, 0.9f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      glUseProgram(scene);
      glUniformMatrix4fv(glGetUniformLocation(scene, "u_view_proj"), 1, GL_FALSE, glm::value_ptr((view < 0 ? proj : eye_proj) * look));
      glUniform3fv(glGetUniformLocation(scene, "u_sun"), 1, glm::value_ptr(sun));
      glUniform3fv(glGetUniformLocation(scene, "u_eye"), 1, glm::value_ptr(eye_at));
      glUniform3fv(glGetUniformLocation(scene, "u_eye_fwd"), 1, glm::value_ptr(fwd));
      glUniform1i(glGetUniformLocation(scene, "u_shadow"), shadow ? 1 : 0);
      if (shadow) {
        glUniformMatrix4fv(glGetUniformLocation(scene, "u_shadow_mat"), 4, GL_FALSE, glm::value_ptr(shadow_mats[0]));
        glUniform4fv(glGetUniformLocation(scene, "u_shadow_far"), 1, shadow_far);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, shadow_tex);
        glUniform1i(glGetUniformLocation(scene, "u_shadow_map"), 0);
      }
      draw_patches(scene);
    }
    if (eye > 0) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, eye_fbo[0]);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      glBlitFramebuffer(0, 0, eye, eye, 0, 0, std::min(w, eye), std::min(h, eye), GL_COLOR_BUFFER_BIT, GL_NEAREST);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    SDL_GL_SwapWindow(win);
    auto now = std::chrono::steady_clock::now();
    if (frame >= 5) ms.push_back(std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("ms=%.3f\n", ms.empty() ? 0.0 : ms[ms.size() / 2]);
  SDL_GL_DeleteContext(ctx);
  SDL_DestroyWindow(win);
  SDL_Quit();
  return 0;
}
