/*
 * Models the sea's height, flow and dips, and draws the sea from the same numbers. load reads the
 * area, scales and map; set_map keeps the map's colour channels, which wave_mask turns into
 * factors that damp the plain swell. build loads first, then fills the material and makes the
 * surface, whirlpool, floor and horizon meshes. After that process sends the clock, while
 * raft_update and set_trench send their changes through `_material`. The model also answers
 * without a map or meshes, with the swell undamped.
 */
#include "world/sea/sea.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "engine/assets/image.h"
#include "engine/assets/mesh_arrays.h"
#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "engine/render/mesh.h"
#include "engine/render/rendering_server.h"
#include "engine/render/shader_material.h"
#include "engine/render/texture.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {
namespace {

// Eases from 0 at e0 to 1 at e1, flat at both ends: smooth(4, 14, 6.5) has t = 0.25 and gives
// about 0.16. The two edges must differ.
float smooth(float e0, float e1, float x) {
  float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The shader takes the trail as (x, z, strength) triplets: it has no room for four reals a point.
constexpr int WAKE_FLOATS = Sea::WAKE_N * 3;
// Where the sea is drawn when the data file gives no area: round the hub, past the far islands.
constexpr float DRAW_FALLBACK = 2600.0f;

// Triangles are kept facing up, whatever order the grid or ring gives them in.
void up_tri(MeshArrays& a, uint32_t i, uint32_t j, uint32_t k) {
  const Vec3 n = glm::cross(a.positions[j] - a.positions[i], a.positions[k] - a.positions[i]);
  if (n.y >= 0.0f) a.indices.insert(a.indices.end(), {i, j, k});
  else a.indices.insert(a.indices.end(), {i, k, j});
}

uint32_t vertex(MeshArrays& a, const Vec3& p) {
  a.positions.push_back(p);
  a.normals.push_back(Vec3(0, 1, 0));
  return uint32_t(a.positions.size() - 1);
}

// A warped (cells + 1)^2 grid over the area at the height the function gives.
MeshArrays grid(const Vec4& area, int cells, const std::function<float(float u, float v)>& height) {
  MeshArrays a;
  for (int j = 0; j <= cells; ++j)
    for (int i = 0; i <= cells; ++i) {
      // height receives the warped fractions, so a map lookup lands on the spot where the vertex
      // really stands.
      const float u = Sea::warp(float(i) / float(cells)), v = Sea::warp(float(j) / float(cells));
      vertex(a, Vec3(area.x + u * area.z, height(u, v), area.y + v * area.w));
    }
  const uint32_t row = uint32_t(cells + 1);
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i) {
      const uint32_t p00 = uint32_t(j) * row + uint32_t(i), p10 = p00 + 1, p01 = p00 + row, p11 = p01 + 1;
      up_tri(a, p00, p01, p11);
      up_tri(a, p00, p11, p10);
    }
  return a;
}

// The edge of the area at the warped fractions, in order round it, each joined to a copy pushed out
// to the horizon.
MeshArrays skirt(const Vec4& area, int cells, float y) {
  MeshArrays a;
  std::vector<Vec2> edge;
  // Warped just like grid, so with the same cell count the skirt's inner points meet the grid's
  // border vertices and no gap opens.
  auto at = [&](float u, float v) { return Vec2(area.x + Sea::warp(u) * area.z, area.y + Sea::warp(v) * area.w); };
  // Each of the four runs leaves out its last corner, which the next run starts with, so the ring
  // has 4 * cells points and no duplicates.
  for (int i = 0; i < cells; ++i) edge.push_back(at(float(i) / float(cells), 0.0f));
  for (int i = 0; i < cells; ++i) edge.push_back(at(1.0f, float(i) / float(cells)));
  for (int i = 0; i < cells; ++i) edge.push_back(at(1.0f - float(i) / float(cells), 1.0f));
  for (int i = 0; i < cells; ++i) edge.push_back(at(0.0f, 1.0f - float(i) / float(cells)));
  const Vec2 c(area.x + area.z * 0.5f, area.y + area.w * 0.5f);
  // Scaling about the centre moves the longer half side out by exactly HORIZON and the shorter one
  // in proportion.
  const float h = std::max(area.z, area.w) * 0.5f, push = (h + Sea::HORIZON) / h;
  for (const Vec2& e : edge) {
    vertex(a, Vec3(e.x, y, e.y));
    const Vec2 o = c + (e - c) * push;
    vertex(a, Vec3(o.x, y, o.y));
  }
  const uint32_t n = uint32_t(edge.size());
  for (uint32_t k = 0; k < n; ++k) {
    // Inner points have even indices and their outer copies the odd ones after them; the modulo
    // joins the last pair back to the first.
    const uint32_t i0 = 2 * k, o0 = i0 + 1, i1 = 2 * ((k + 1) % n), o1 = i1 + 1;
    up_tri(a, i0, o0, o1);
    up_tri(a, i0, o1, i1);
  }
  return a;
}

// The whirlpool's disc: a centre and rings of equal area, the outermost just past the rim.
MeshArrays vortex_disc(float y) {
  MeshArrays a;
  constexpr int RINGS = 28, SPOKES = 64;
  const Vec3 c = Sea::VORTEX_CENTRE;
  vertex(a, Vec3(c.x, y, c.z));
  for (int r = 0; r < RINGS; ++r) {
    // The square root gives the rings equal area: ring 7 of 28 covers a quarter of the disc and so
    // lies at half its radius.
    const float rad = Sea::VORTEX_RADIUS * 1.01f * std::sqrt(float(r + 1) / float(RINGS));
    for (int k = 0; k < SPOKES; ++k) {
      const float t = float(k) / float(SPOKES) * 6.28318531f;
      vertex(a, Vec3(c.x + std::cos(t) * rad, y, c.z + std::sin(t) * rad));
    }
  }
  // Vertex 0 is the centre, hence the 1. The modulo brings k = SPOKES back to the first spoke to
  // close the circle.
  auto ring = [](int r, int k) { return uint32_t(1 + r * SPOKES + (k % SPOKES)); };
  for (int k = 0; k < SPOKES; ++k) up_tri(a, 0, ring(0, k), ring(0, k + 1));
  for (int r = 0; r + 1 < RINGS; ++r)
    for (int k = 0; k < SPOKES; ++k) {
      up_tri(a, ring(r, k), ring(r + 1, k), ring(r + 1, k + 1));
      up_tri(a, ring(r, k), ring(r + 1, k + 1), ring(r, k + 1));
    }
  return a;
}

MeshInstance3D* add_mesh(Node3D* parent, const char* name, MeshArrays arrays, const std::shared_ptr<Material>& m) {
  MeshData d;
  d.name = name;
  d.add_surface(std::move(arrays));
  auto* mi = parent->add_child(std::make_unique<MeshInstance3D>(name));
  mi->set_mesh(Mesh::create(std::move(d)));
  if (m) mi->set_surface_override_material(0, m);
  mi->set_cast_shadow(ShadowCasting::OFF);
  mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  return mi;
}

// Refuses a missing key, a value that isn't a number, and infinity or NaN.
bool finite_num(const Json& o, const char* key) { return jis_number(jget(o, key)) && std::isfinite(jnum(o, key)); }

}  // namespace

Sea::~Sea() {
  // Let go only when it is the material this node made; one that has since taken its place stays.
  if (_material && _material == _mat) _material.reset();
}

float Sea::warp(float s) {
  // A signed square about the middle: 0, 0.5 and 1 stay put while 0.25 moves to 0.375. Cells are
  // therefore small near the area's centre and grow towards its edges.
  const float q = 2.0f * s - 1.0f;
  return ((q < 0.0f ? -q * q : q * q) + 1.0f) * 0.5f;
}

// ---------------------------------------------------------------------------------------------- model

double Sea::sea_time() {
  // Game time, so the swell moves with the world's steps (and a test's), not with the wall clock.
  const SceneTree* tree = SceneTree::get();
  const double t = tree ? tree->physics_time() : double(Time::ticks_usec()) / 1e6;
  // Wrapped so that the value stays small and keeps its fine steps when it is narrowed to a float.
  return std::fmod(t, WAVE_PERIOD);
}

float Sea::wave_swell(float x, float z, double t) {
  const float tt = float(std::fmod(t, WAVE_PERIOD));
  // The two parts add up to 0.6 at most, up or down.
  float sw = 0.3f * std::sin(0.11f * x + 0.7f * tt) * std::sin(0.09f * z - 0.5f * tt) +
             0.3f * std::sin(0.04f * (x + z) + 0.35f * tt);
  if (_trench[3] > 0.0f) {
    const float d = std::hypot(x - _trench[0], z - _trench[1]);
    // Flat inside the trench's hole and back to full swell 8 m outside it; 4 m out it is at half.
    sw *= smooth(_trench[2], _trench[2] + 8.0f, d);
  }
  return sw;
}

int Sea::_pixel(float x, float z) {
  const float u = std::clamp((x - _area.x) / _area.z, 0.0f, 1.0f);
  const float v = std::clamp((z - _area.y) / _area.w, 0.0f, 1.0f);
  // Points off the map take its border pixel. The min is needed at the far edge, where a fraction
  // of 1 gives column _w, one past the last.
  const int col = std::min(int(u * float(_w)), _w - 1), row = std::min(int(v * float(_h)), _h - 1);
  return row * _w + col;
}

std::optional<Sea::Mask> Sea::wave_mask(float x, float z) {
  if (_red.empty()) return std::nullopt;
  const int i = _pixel(x, z);
  const float d = _green[size_t(i)] * _shore_scale;
  // No swell up to 4 m from the shore, full at 14 m, then falling to a fifth from 60 m on. At 37 m
  // the second smooth is 0.5, so the factor is 0.6.
  const float shore = smooth(4.0f, 14.0f, d) * (1.0f - 0.8f * smooth(14.0f, 60.0f, d));
  // Shallow water damps the swell too: nothing at 0.6 m or less, half at 2.3 m, full from 4 m.
  const float depth = smooth(0.6f, 4.0f, _red[size_t(i)] * _depth_scale);
  return Mask{shore, depth, _blue[size_t(i)]};
}

float Sea::wave(float x, float z, double t) {
  const float sw = wave_swell(x, z, t);
  // The factors multiply, so any one at zero stills the water: a swell of 0.4 with 0.6, 0.5 and 1
  // leaves 0.12.
  if (auto m = wave_mask(x, z)) return sw * (*m)[0] * (*m)[1] * (*m)[2];
  return sw;
}

float Sea::vortex_k(const Vec3& p) {
  const float d = std::hypot(p.x - VORTEX_CENTRE.x, p.z - VORTEX_CENTRE.z);
  // 1 at the whirlpool's centre, 0 at the rim and everywhere beyond it.
  return std::clamp(1.0f - d / VORTEX_RADIUS, 0.0f, 1.0f);
}

float Sea::vortex_dip(const Vec3& p) {
  const float k = vortex_k(p);
  // The square makes a bowl that is steepest at the centre: halfway in, k = 0.5 gives a quarter of
  // the depth. The trench's dip is already included, so adding trench_dip to this would count it
  // twice.
  return -VORTEX_DEPTH * k * k + trench_dip(p);
}

Vec3 Sea::vortex_flow(const Vec3& p) {
  const float k = vortex_k(p);
  const Vec2 d(p.x - VORTEX_CENTRE.x, p.z - VORTEX_CENTRE.z);
  const float len = glm::length(d);
  // No flow outside the rim, nor at the exact centre, where there is no outward direction to
  // divide out.
  if (k <= 0.0f || !(len > 0.0f)) return Vec3(0.0f);
  const Vec3 o(d.x / len, 0.0f, d.y / len), side(-o.z, 0.0f, o.x);
  // The pull inwards grows with the square of k and the swirl in step with k: at k = 0.5 they are
  // 1.375 and 1.25.
  return -o * (0.5f + 3.5f * k * k) + side * (2.5f * k);
}

void Sea::set_trench(const Vec3& at, float hole_radius, float depth, float flat_radius) {
  if (!std::isfinite(depth)) depth = 0.0f;
  // hole_radius bounds the calm in the swell, while flat_radius bounds the dip. A negative or
  // non-finite depth becomes 0, which means no trench.
  _trench = {at.x, at.z, hole_radius, std::max(depth, 0.0f)};
  _floor_r = flat_radius;
  if (_material)
    _material->set_param("trench", depth > 0.02f ? Vec4(_trench[0], _trench[1], _trench[2], _trench[3]) : Vec4(0.0f));
}

float Sea::trench_dip(const Vec3& p) {
  if (!(_trench[3] > 0.0f)) return 0.0f;
  // A step and not a slope: the full depth inside the flat radius, nothing outside it.
  return std::hypot(p.x - _trench[0], p.z - _trench[1]) < _floor_r ? -_trench[3] : 0.0f;
}

void Sea::set_raft(const Vec3& pos, float radius, float speed) {
  const Vec4 v(pos.x, speed, pos.z, radius);
  // The global parameter is sent again only when a value has changed; the flag lets the very first
  // one through.
  if (_calm_any && v == _calm_sent) return;
  _calm_any = true;
  _calm_sent = v;
  RenderingServer::get().global_shader_param_set("raft_calm", v);
}

void Sea::_send_wake() {
  if (!_material) return;
  // The array has its full length on every send; places without a point stay at strength 0.
  std::vector<float> f(size_t(WAKE_FLOATS), 0.0f);
  for (size_t i = 0; i < _wake.size() && int(i) < WAKE_N; ++i) {
    const Vec4& w = _wake[i];
    const float fade = std::clamp(1.0f - w.z / WAKE_LIFE, 0.0f, 1.0f);
    f[i * 3] = w.x;
    f[i * 3 + 1] = w.y;
    // Strength falls with age and rises with speed up to 7.5: a point laid at 3.75 and now half
    // way through its life gives 0.5 * 0.5 = 0.25.
    f[i * 3 + 2] = fade * std::clamp(w.w / 7.5f, 0.0f, 1.0f);
  }
  _material->set_param("wake", std::move(f));
  ++_wake_sends;
}

void Sea::raft_update(const Vec3& pos, float speed, float dt) {
  // One NaN here would stay in the trail for as long as its point does, so a bad position or speed
  // drops the whole update. A bad dt merely counts as no time.
  if (!is_finite(pos) || !std::isfinite(speed)) return;
  if (!(dt >= 0.0f) || !std::isfinite(dt)) dt = 0.0f;
  set_raft(pos, RAFT_RADIUS, speed);
  // The first call fills the trail with points under the raft at speed 0, which have no strength
  // and so don't show. Each entry is x, z, age, speed.
  if (int(_wake.size()) != WAKE_N) _wake.assign(size_t(WAKE_N), Vec4(pos.x, pos.z, 999.0f, 0.0f));
  const bool moving = speed > WAKE_MOVING;
  // The newest point is the youngest, so once it has faded the whole trail has. If this very
  // material has already been sent that faded trail, there is nothing left to age or send.
  if (!moving && _wake[0].z >= WAKE_LIFE && _material && _settled_in == _material.get()) {
    _since_newest += dt;
    return;
  }
  for (Vec4& w : _wake) w.z += dt;
  _since_newest += dt;
  // At most one point a call, however long dt is.
  if (moving && _since_newest >= WAKE_STEP) {
    _since_newest = 0.0f;
    // Shifts the trail back by one, so A B C becomes C A B, and the oldest, now in front, is
    // overwritten by the new point.
    std::rotate(_wake.rbegin(), _wake.rbegin() + 1, _wake.rend());
    _wake[0] = Vec4(pos.x, pos.z, 0.0f, speed);
  }
  if (_material) {
    _send_wake();
    // Remembers which material has the faded trail, so a different one is still sent it once.
    _settled_in = _wake[0].z >= WAKE_LIFE ? _material.get() : nullptr;
  }
}

// ------------------------------------------------------------------------------------------ the map

void Sea::set_map(const Image* map, const Data& d) {
  // Emptied before anything else, so a null or empty map leaves the swell unmasked while the area
  // and scales are still taken over.
  _red.clear(), _green.clear(), _blue.clear();
  _w = _h = 0;
  _area = Vec4(d.x, d.z, d.size_x, d.size_z);
  _depth_scale = d.max_depth;
  _shore_scale = d.max_shore;
  if (!map || map->empty()) return;
  _w = map->width(), _h = map->height();
  const size_t n = size_t(_w) * size_t(_h);
  _red.resize(n), _green.resize(n), _blue.resize(n);
  for (int y = 0; y < _h; ++y)
    for (int x = 0; x < _w; ++x) {
      const Color c = map->get_pixel(x, y);
      const size_t i = size_t(y) * size_t(_w) + size_t(x);
      _red[i] = c.r, _green[i] = c.g, _blue[i] = c.b;
    }
}

float Sea::floor_red(float u, float v) {
  if (_red.empty()) return 1.0f;  // without a map the floor lies at the deepest
  // Scaled by _w - 1, so a fraction of 1 lands on the last column without a further clamp; with 5
  // columns, 0.5 gives column 2.
  const int col = int(std::clamp(u, 0.0f, 1.0f) * float(_w - 1)), row = int(std::clamp(v, 0.0f, 1.0f) * float(_h - 1));
  return _red[size_t(row) * size_t(_w) + size_t(col)];
}

void Sea::reset() {
  _trench = {0.0f, 0.0f, 0.0f, 0.0f};
  _floor_r = 0.0f;
  _material.reset();
  _wake.clear();
  _since_newest = 0.0f;
  _settled_in = nullptr;
  _calm_sent = Vec4(1e30f);
  _calm_any = false;
  _wake_sends = 0;
  set_map(nullptr, Data{});
}

Sea::Data Sea::load(const std::string& data_path, const std::string& map_path) {
  Data d;
  const std::string file = Paths::globalize(data_path);
  std::optional<std::string> text = Paths::read_text(file);
  std::optional<Json> j = text ? json_try_parse(*text) : std::nullopt;
  const char* keys[] = {"x", "z", "size_x", "size_z", "level", "max_depth", "max_shore"};
  bool sound = j && j->is_object();
  // The && stops at the first failure, so j is not read when the file is missing or isn't an
  // object.
  for (const char* k : keys) sound = sound && finite_num(*j, k);
  if (sound) {
    Data r;
    r.x = float(jnum(*j, "x")), r.z = float(jnum(*j, "z"));
    r.size_x = float(jnum(*j, "size_x")), r.size_z = float(jnum(*j, "size_z"));
    r.level = float(jnum(*j, "level"));
    r.max_depth = float(jnum(*j, "max_depth")), r.max_shore = float(jnum(*j, "max_shore"));
    // The sizes are divisors in _pixel, so zero or less counts as damage.
    sound = r.size_x > 0.0f && r.size_z > 0.0f && r.max_depth > 0.0f && r.max_shore > 0.0f;
    if (sound) {
      if (r.level != 0.0f) log_warn("Sea: " + file + " puts the still sea at " + std::to_string(r.level) + "; it lies at 0");
      r.level = 0.0f;
      r.ok = true;
      // Copied just when everything held, so a half-read file leaves the defaults in place.
      d = r;
    }
  }
  if (!d.ok) {
    log_warn("Sea: " + file + (text ? " is damaged" : " is missing") +
             "; the swell runs unmasked over a map area of (0, 0, 1, 1), depth scale 30 m, shore scale 60 m");
    set_map(nullptr, d);
    return d;
  }
  Image map;
  const std::string image = Paths::globalize(map_path);
  // Read here, so the one line that names a bad map is this one.
  std::vector<uint8_t> bytes;
  if (std::ifstream f(image, std::ios::binary); f) bytes.assign(std::istreambuf_iterator<char>(f), {});
  if (bytes.empty() || !map.load_from_memory(bytes.data(), bytes.size(), "the sea map") || map.empty()) {
    log_warn("Sea: " + image + " is missing or damaged; the swell runs unmasked");
    // The data file was good, so its area and scales stay in use and ok remains true; just the
    // mask is gone.
    set_map(nullptr, d);
    return d;
  }
  set_map(&map, d);
  return d;
}

// ----------------------------------------------------------------------------------------- the node

void Sea::build(const std::shared_ptr<Material>& floor, const std::string& data_path, const std::string& map_path) {
  // The surface's presence marks a finished build, so a second call changes nothing.
  if (find_child("SeaSurface", false)) return;
  // Comes first: has_map and floor_red below read the map that this loads.
  _data = load(data_path, map_path);
  // The area the meshes cover: the map's, or round the hub when the file gave none.
  const Vec4 area = _data.ok ? Vec4(_data.x, _data.z, _data.size_x, _data.size_z)
                             : Vec4(-DRAW_FALLBACK, -DRAW_FALLBACK, 2.0f * DRAW_FALLBACK, 2.0f * DRAW_FALLBACK);
  const float level = _data.level;

  static std::shared_ptr<Shader> shader = Shader::load(SHADER_PATH);
  _mat = ShaderMaterial::create(shader);
  _mat->name = "sea";
  _mat->transparency = Transparency::ALPHA;
  _mat->cull_mode = CullMode::DISABLED;  // a swimmer under the surface sees it too
  _mat->render_priority = 0;             // the world's labels are ordered against the sea at 0
  if (has_map()) {
    // Painted from the model's own arrays, so the shader gets the same map as wave_mask.
    Image img(_w, _h, Image::Format::RGBA8);
    for (int y = 0; y < _h; ++y)
      for (int x = 0; x < _w; ++x) {
        const size_t i = size_t(y) * size_t(_w) + size_t(x);
        img.set_pixel(x, y, Color(_red[i], _green[i], _blue[i], 1.0f));
      }
    _mat->set_texture("sea_map", Texture::from_image(img, false));
    _mat->set_param("has_map", 1.0f);
  }
  _mat->set_param("area", _data.ok ? Vec4(_data.x, _data.z, _data.size_x, _data.size_z) : Vec4(0, 0, 1, 1));
  _mat->set_param("max_depth", _data.max_depth);
  _mat->set_param("max_shore", _data.max_shore);
  _mat->set_param("vortex", Vec4(VORTEX_CENTRE.x, 0.0f, VORTEX_CENTRE.z, VORTEX_RADIUS));
  _mat->set_param("vortex_depth", VORTEX_DEPTH);
  std::vector<float> still(size_t(WAKE_FLOATS), 0.0f);
  _mat->set_param("wake", still);
  // From here on raft_update and set_trench reach this material.
  _material = _mat;
  // A trench set before the build had no material to go to, so it is sent now.
  if (_trench[3] > 0.02f) _mat->set_param("trench", Vec4(_trench[0], _trench[1], _trench[2], _trench[3]));
  // Makes the next raft_update send the trail to the new material even when the raft is at rest.
  _settled_in = nullptr;
  set_process(true);

  auto* surface = add_mesh(this, "SeaSurface", grid(area, SURFACE_CELLS, [&](float, float) { return level; }), _mat);
  // The vertices all lie flat at level, so the bounds are widened by 2 m up and down, more than
  // the swell's 0.6.
  surface->set_custom_aabb(AABB(Vec3(area.x, level - 2.0f, area.y), Vec3(area.z, 4.0f, area.w)));
  auto* horizon = add_mesh(this, "SeaHorizon", skirt(area, SURFACE_CELLS, level), _mat);
  horizon->set_extra_cull_margin(HORIZON);
  auto* disc = add_mesh(this, "SeaVortex", vortex_disc(level), _mat);
  disc->set_instance_shader_parameter("vortex_mesh", 1.0f);
  disc->set_sort_priority(-1);  // beneath other water at the same depth
  disc->set_custom_aabb(AABB(Vec3(VORTEX_CENTRE.x - VORTEX_RADIUS, level - 9.0f, VORTEX_CENTRE.z - VORTEX_RADIUS),
                             Vec3(2.0f * VORTEX_RADIUS, 11.0f, 2.0f * VORTEX_RADIUS)));
  const float depth = _data.max_depth;
  // Red is the share of the greatest depth: 0.5 with a depth of 30 puts the floor 15 m down, plus
  // FLOOR_GAP.
  add_mesh(this, "SeaFloor", grid(area, FLOOR_CELLS, [&](float u, float v) { return level - floor_red(u, v) * depth - FLOOR_GAP; }), floor);
  // Beyond the map the floor runs on at the full depth, using the floor grid's cell count so their
  // borders line up.
  auto* deep = add_mesh(this, "SeaDeep", skirt(area, FLOOR_CELLS, level - depth - FLOOR_GAP), floor);
  deep->set_extra_cull_margin(HORIZON);
}

void Sea::process(double) {
  // The same clock the ramps are posed by, so what is drawn and what floats on it share one time.
  if (_mat) _mat->set_param("sea_clock", float(sea_time()));
}

}  // namespace vt
