/*
 * Dresses a node with many small props drawn as one mesh. `dress` makes the node and starts a
 * chain of steps: `merge` copies placed pieces into parts within a time budget and requeues itself
 * until the items run out, `commit` joins the parts, and `upload` builds the mesh under the node.
 * The steps run on the work train when there is one and at once otherwise. Pieces come from a prop
 * library, from a model file or from code, and are cached with the shared material in one State.
 */
#include "world/kit/prop_kit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "engine/core/process_stats.h"
#include "engine/assets/resource_cache.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/render/mesh.h"
#include "engine/render/texture.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/train.h"
#include "world/look/outline.h"

namespace vt {

// The key is the part of a piece name before its colon; model_path turns it into the folder.
const std::array<PropKit::Dir, 4> PropKit::DIRS = {
    {{"tools", "res://art/tools/"}, {"rpg", "res://art/workshop/"}, {"weapons", "res://art/weapons/"}, {"wmore", "res://art/weapons_more/"}}};

// Names with a colon are model files found through DIRS; names without one are built by
// `procedural`, which must have a branch for each.
const std::array<const char*, 37> PropKit::PIECES = {
    "rpg:anvil",        "rpg:grindstone",   "rpg:bucket_metal", "rpg:tongs",         "rpg:hammer",         "rpg:saw",
    "rpg:handplane",    "rpg:chisel",       "rpg:mallet",       "rpg:blueprint",     "rpg:map",            "rpg:map_rolled",
    "rpg:compass_base", "rpg:journal_open", "rpg:lantern",      "rpg:magnifying_glass", "rpg:rope_bundle_B", "rpg:shovel",
    "rpg:file",         "wmore:shield_A",   "wmore:shield_B",   "wmore:shield_C",    "wmore:hammer_B",     "wmore:hammer_C",
    "wmore:axe_C",      "wmore:halberd",    "weapons:sword_B",  "weapons:sword_C",   "weapons:spear_A",    "weapons:axe_A",
    "tools:pickaxe",    "tools:rope_bundle_A", "crate",         "barrel",            "plank",              "bar",
    "post"};

namespace {

struct ClassTex {
  const char* name;
  const char* path;
};
// The class textures of the gear models' shared texture set.
constexpr ClassTex CLASS_TEX[] = {{"wood", "res://assets/textures/Wood_11-128x128.png"},
                                  {"metal", "res://assets/textures/Metal_01-128x128.png"},
                                  {"stone", "res://assets/textures/Stone_12-128x128.png"}};

// Everything the kit shares between calls. There is no lock around it, so it must be used from one
// thread at a time.
struct State {
  std::map<std::string, std::shared_ptr<const MeshArrays>> units;  // a failure is kept as null
  std::map<std::string, std::shared_ptr<const Image>> images;
  std::shared_ptr<ShaderMaterial> material;
  std::set<std::string> textured;
  std::map<std::string, Vec3> factors;  // from the library's "tex_k"
  // Moves from 0 to 1 when dress requests the library, and to 2 when the load ends either way, the
  // request is refused or no library was requested. merge does no work on items before 2.
  int lib = 0;                          // 0 not asked, 1 loading, 2 settled
  double longest_us = 0.0;
  double longest_cpu_us = 0.0;  // the same job's own CPU time
  double us_per_vert = PropKit::US_PER_VERT;  // the prediction, raised to what merging really costs here
};
State& state() {
  static State s;
  return s;
}

// Six outward quads of two triangles, face normals, one colour and class.
void box(MeshArrays& a, const Vec3& lo, const Vec3& hi, const Color& c, float cls) {
  // Corners 0 to 3 lie on the lo.z side and 4 to 7 on the hi.z side. The face table lists each
  // quad counter-clockwise as seen from outside, so its winding agrees with the normal in the same
  // row of n.
  const Vec3 p[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                     {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
  const int f[6][4] = {{4, 5, 6, 7}, {1, 0, 3, 2}, {5, 1, 2, 6}, {0, 4, 7, 3}, {3, 7, 6, 2}, {0, 1, 5, 4}};
  const Vec3 n[6] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  for (int k = 0; k < 6; ++k)
    for (int v : {0, 1, 2, 0, 2, 3}) {
      a.positions.push_back(p[f[k][v]]);
      a.normals.push_back(n[k]);
      // The alpha channel carries the surface class, not opacity.
      a.colors.push_back(Color(c.r, c.g, c.b, cls));
    }
}
void box_at(MeshArrays& a, const Vec3& centre, const Vec3& size, const Color& c) { box(a, centre - size * 0.5f, centre + size * 0.5f, c, PropKit::WOOD); }

void quad(MeshArrays& a, const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, const Vec3& n, const Color& c) {
  for (const Vec3* p : {&p0, &p1, &p2, &p0, &p2, &p3}) {
    a.positions.push_back(*p);
    a.normals.push_back(n);
    a.colors.push_back(c);
  }
}

// Builds a piece standing on y = 0, for example a plank 0.045 high centred at 0.0225. An unknown
// key gives empty arrays, which `unit` reports and caches as a failure.
MeshArrays procedural(const std::string& key) {
  MeshArrays a;
  const Color plank = PropKit::PLANK, dark = PropKit::PLANK_DARK;
  if (key == "plank") box_at(a, Vec3(0, 0.0225f, 0), Vec3(1.0f, 0.045f, 0.16f), plank);
  else if (key == "bar") box_at(a, Vec3(0, 0.025f, 0), Vec3(1.0f, 0.05f, 0.06f), dark);
  else if (key == "post") box_at(a, Vec3(0, 0.5f, 0), Vec3(0.08f, 1.0f, 0.08f), dark);
  else if (key == "crate") {
    // The body is 0.94 wide and so ends at 0.47, while the posts and rails are centred at 0.44 and
    // reach 0.5. The frame therefore stands 0.03 proud of the panels.
    box_at(a, Vec3(0, 0.5f, 0), Vec3(0.94f), plank);
    for (float x : {-0.44f, 0.44f})
      for (float z : {-0.44f, 0.44f}) box_at(a, Vec3(x, 0.5f, z), Vec3(0.12f, 1.0f, 0.12f), dark);
    for (float y : {0.06f, 0.94f})
      for (float s : {-0.44f, 0.44f}) {
        box_at(a, Vec3(0, y, s), Vec3(1.0f, 0.12f, 0.12f), dark);
        box_at(a, Vec3(s, y, 0), Vec3(0.12f, 0.12f, 1.0f), dark);
      }
  } else if (key == "barrel") {
    // Heights and radii of the barrel's seven rings; each of the six bands joins ring b to ring b
    // + 1. Bands 1 and 4 are the hoops, pushed out by 0.02.
    const float hs[] = {0, 0.08f, 0.14f, 0.5f, 0.86f, 0.92f, 1.0f}, rs[] = {0.4f, 0.43f, 0.45f, 0.5f, 0.45f, 0.43f, 0.4f};
    const Color hoop(0.36f, 0.34f, 0.33f, PropKit::METAL);
    for (int b = 0; b < 6; ++b) {
      bool is_hoop = b == 1 || b == 4;
      float r0 = rs[b] + (is_hoop ? 0.02f : 0.0f), r1 = rs[b + 1] + (is_hoop ? 0.02f : 0.0f);
      Color c = is_hoop ? hoop : Color(plank.r, plank.g, plank.b, PropKit::WOOD);
      for (int i = 0; i < 10; ++i) {
        float a0 = float(i) * 2 * PI / 10, a1 = float(i + 1) * 2 * PI / 10, am = (a0 + a1) / 2;
        // The y part tilts the normal with the slope of the wall. In the lowest band the radius
        // grows from 0.40 to 0.43 over 0.08, which gives -0.375, so the normal leans downwards.
        Vec3 n = glm::normalize(Vec3(std::cos(am), (r0 - r1) / std::max(hs[b + 1] - hs[b], 1e-4f), std::sin(am)));
        Vec3 q0(std::cos(a0) * r0, hs[b], std::sin(a0) * r0), q1(std::cos(a1) * r0, hs[b], std::sin(a1) * r0);
        Vec3 q2(std::cos(a1) * r1, hs[b + 1], std::sin(a1) * r1), q3(std::cos(a0) * r1, hs[b + 1], std::sin(a0) * r1);
        quad(a, q0, q3, q2, q1, n, c);
      }
    }
    for (int i = 0; i < 10; ++i) {
      float a0 = float(i) * 2 * PI / 10, a1 = float(i + 1) * 2 * PI / 10;
      // The lid is a fan of ten triangles, 0.01 below the rim. The a1 corner comes before a0 so
      // that the winding faces up.
      for (const Vec3& p : {Vec3(0, 0.99f, 0), Vec3(std::cos(a1) * 0.4f, 0.99f, std::sin(a1) * 0.4f), Vec3(std::cos(a0) * 0.4f, 0.99f, std::sin(a0) * 0.4f)}) {
        a.positions.push_back(p);
        a.normals.push_back(Vec3(0, 1, 0));
        a.colors.push_back(Color(dark.r, dark.g, dark.b, PropKit::WOOD));
      }
    }
  }
  return a;
}

std::shared_ptr<const Image> image_of(const std::string& path) {
  auto& cache = state().images;
  auto it = cache.find(path);
  if (it != cache.end()) return it->second;
  auto img = ResourceCache::get().image(path);
  // A null image is cached too, so a path that failed is not asked for again.
  return cache[path] = img;
}

// Class by colour: greys are metal, saturated reds and browns wood, the rest stone.
float classify(const Color& c) {
  float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  float sat = mx > 0 ? (mx - mn) / mx : 0.0f;
  // This also catches black, and it guards the divisions by d below, since equal channels have
  // zero saturation.
  if (sat < 0.2f) return PropKit::METAL;
  float d = mx - mn, h = 0;
  if (mx == c.r) h = std::fmod((c.g - c.b) / d, 6.0f);
  else if (mx == c.g) h = (c.b - c.r) / d + 2;
  else h = (c.r - c.g) / d + 4;
  h /= 6.0f;
  if (h < 0) h += 1.0f;
  // Hue runs from 0 to 1 with red at both ends. Brown (0.6, 0.4, 0.2) has saturation 0.67 and hue
  // 0.083, so it is wood; green (0.2, 0.6, 0.2) has hue 0.33 and becomes stone.
  return (h < 0.12f || h > 0.96f) && sat > 0.3f ? PropKit::WOOD : PropKit::STONE;
}

// Flattens a model into one unindexed triangle list and bakes its material colour and texture into
// the vertex colours, so that pieces from different models can share one material. A missing model
// gives a warning and empty arrays.
MeshArrays keyed(const std::string& key) {
  MeshArrays out;
  std::string path = PropKit::model_path(key);
  auto scene = path.empty() ? nullptr : ResourceCache::get().scene(path);
  if (!scene || scene->roots.empty()) {
    log_warn("PropKit: missing " + key);
    return out;
  }
  // Undoes the first root's own transform, so a model's placement in its scene does not shift or
  // turn the piece.
  Transform3D to_root = scene->global_transform(scene->roots[0]).affine_inverse();
  for (const SceneMeshInstance& mi : scene->flat_meshes()) {
    if (!mi.mesh) continue;
    Transform3D xf = to_root * mi.transform;
    Basis nb = xf.basis.inverse().transposed();
    for (int s = 0; s < mi.mesh->surface_count(); ++s) {
      const MeshArrays& a = mi.mesh->surfaces[size_t(s)];
      const MaterialDesc* md = mi.mesh->surface_material(s);
      Color base = md ? md->albedo : Color(1, 1, 1, 1);
      std::shared_ptr<const Image> img = md && md->albedo_image ? md->albedo_image : nullptr;
      if (!img && md && !md->albedo_texture.empty()) img = image_of(md->albedo_texture);
      bool sample = img && !img->empty() && a.uvs.size() == a.positions.size();
      size_t n = a.draw_count();
      for (size_t i = 0; i + 2 < n; i += 3)
        for (size_t k = 0; k < 3; ++k) {
          size_t v = a.indices.empty() ? i + k : a.indices[i + k];
          if (v >= a.positions.size()) continue;
          Color c = base;
          if (sample) {
            // Keeps the fraction of the uv, so coordinates outside 0 to 1 repeat: -0.25 reads at
            // 0.75. The clamp below holds the pixel inside the image if rounding reaches its edge.
            Vec2 uv = a.uvs[v] - glm::floor(a.uvs[v]);
            int px = std::clamp(int(uv.x * float(img->width())), 0, img->width() - 1);
            int py = std::clamp(int(uv.y * float(img->height())), 0, img->height() - 1);
            Color t = img->get_pixel(px, py);
            c = Color(c.r * t.r, c.g * t.g, c.b * t.b, 1.0f);
          }
          out.positions.push_back(xf.xform(a.positions[v]));
          out.normals.push_back(safe_normalize(nb.xform(v < a.normals.size() ? a.normals[v] : Vec3(0, 1, 0))));
          out.colors.push_back(Color(c.r * 0.9f, c.g * 0.9f, c.b * 0.9f, classify(c)));
        }
    }
  }
  // The positions of a triangle whose corner was out of range are dropped whole.
  size_t keep = out.positions.size() / 3 * 3;
  out.positions.resize(keep), out.normals.resize(keep), out.colors.resize(keep);
  return out;
}

// Brings a piece to unit form: longest side 1, centred on x and z, bottom at y = 0. A model 2
// wide, 4 high and 1 deep becomes 0.5 by 1 by 0.25. The arrays must not be empty, and must be an
// unindexed triangle list with a normal for each position. Scaling comes first because the uvs and
// the rounding below work in unit size.
void finish(MeshArrays& a) {
  AABB b(a.positions[0], Vec3(0));
  for (const Vec3& p : a.positions) b = b.expand(p);
  float k = 1.0f / std::max(b.longest_axis_size(), 0.0001f);
  Vec3 shift(b.position.x + b.size.x / 2, b.position.y, b.position.z + b.size.z / 2);
  for (Vec3& p : a.positions) p = (p - shift) * k;
  a.uvs.resize(a.positions.size());
  for (size_t i = 0; i + 2 < a.positions.size(); i += 3) {
    // The face normal picks the projection plane: the uvs drop the axis on which the triangle
    // faces most, with x winning ties, then y. Deciding per triangle keeps its three corners on
    // one plane.
    Vec3 n = glm::cross(a.positions[i + 1] - a.positions[i], a.positions[i + 2] - a.positions[i]);
    for (size_t j = i; j < i + 3; ++j) {
      Vec3 p = a.positions[j] * PropKit::TILES;
      if (std::fabs(n.x) >= std::fabs(n.y) && std::fabs(n.x) >= std::fabs(n.z)) a.uvs[j] = Vec2(p.z, p.y);
      else if (std::fabs(n.y) >= std::fabs(n.z)) a.uvs[j] = Vec2(p.x, p.z);
      else a.uvs[j] = Vec2(p.x, p.y);
    }
  }
  // Normals are summed over corners that share a position, rounded to steps of 1/2000, because an
  // unindexed list repeats each shared corner.
  std::map<std::tuple<long, long, long>, Vec3> sums;
  auto key = [](const Vec3& p) { return std::make_tuple(std::lround(p.x * 2000), std::lround(p.y * 2000), std::lround(p.z * 2000)); };
  for (size_t i = 0; i < a.positions.size(); ++i) sums[key(a.positions[i])] += a.normals[i];
  a.tangents.resize(a.positions.size());
  for (size_t i = 0; i < a.positions.size(); ++i) {
    Vec3 s = sums[key(a.positions[i])];
    // Opposite normals can cancel, as on a thin sheet, leaving no direction to normalise; such a
    // corner keeps its own normal. Normals (1, 0, 0) and (0, 1, 0) at one point give (0.707,
    // 0.707, 0).
    Vec3 n = glm::length(s) > 0.5f ? glm::normalize(s) : a.normals[i];
    // The tangent slot holds this smoothed normal rather than a surface tangent, and merge turns
    // it the way it turns normals.
    a.tangents[i] = Vec4(n, 1.0f);
  }
}

// Per-channel gain over a texture's average colour (every second pixel, averaged in linear light).
Vec3 gain_of(const Image* img) {
  Color avg(0.5f, 0.5f, 0.5f, 1.0f);
  if (img && !img->empty()) {
    double r = 0, g = 0, b = 0;
    long n = 0;
    for (int y = 0; y < img->height(); y += 2)
      for (int x = 0; x < img->width(); x += 2) {
        Color l = img->get_pixel(x, y).srgb_to_linear();
        r += l.r, g += l.g, b += l.b, ++n;
      }
    avg = Color(float(r / double(n)), float(g / double(n)), float(b / double(n)), 1.0f).linear_to_srgb();
  }
  // Lifts the average towards 0.95: an average of 0.5 gives a gain of 1.9, while 0.2 would give
  // 4.75 and is capped at 2.5. Without an image the average counts as 0.5.
  auto one = [](float a) { return std::min(0.95f / std::max(a, 0.05f), 2.5f); };
  return Vec3(one(avg.r), one(avg.g), one(avg.b));
}

void set_class_texture(ShaderMaterial& m, const ClassTex& t) {
  State& s = state();
  if (s.textured.count(t.name)) return;
  // Marked before the load, so a texture that fails is not tried again until reset.
  s.textured.insert(t.name);
  if (auto tex = Texture::load(t.path)) m.set_texture(std::string(t.name) + "_tex", tex);
  auto f = s.factors.find(t.name);
  // The library's own factor wins; only without one is the image read and averaged.
  Vec3 k = f != s.factors.end() ? f->second : gain_of(image_of(t.path).get());
  m.set_param(std::string(t.name) + "_k", k);
}

// The state of one dress call, shared by its queued steps. The node is held by reference only, so
// each step asks for it again and ends the chain when it is gone.
struct Job {
  ObjectRef<Node3D> node;
  std::vector<PropItem> items;
  // Index of the first item not yet merged; this is how a requeued merge resumes.
  size_t next = 0;
  std::optional<Vec3> at;
  struct Part {
    MeshArrays a;
    float cls;
  };
  // One entry per merge slice, each of a single size class, in item order. commit replaces them
  // with one joined entry for upload.
  std::vector<Part> parts;
  bool done = false;
};

using Step = void (*)(const std::shared_ptr<Job>&);

// Without a work train the chain runs at once, one step after another in a loop (never one step
// calling the next, which would deepen the stack with every step of a large place).
struct AtOnce {
  bool running = false;
  std::vector<std::pair<std::shared_ptr<Job>, Step>> next;
};
AtOnce& at_once() {
  static AtOnce a;
  return a;
}

void queue(const std::shared_ptr<Job>& job, const char* name, double prio, std::optional<Vec3> at, Step step) {
  if (Train::main) {
    Train::main->add([job, step] { step(job); }, at, prio, name);
    return;
  }
  AtOnce& a = at_once();
  a.next.emplace_back(job, step);
  // A step that queues another while the loop runs only appends to the list, and the loop below
  // picks it up because it reads the size afresh each round.
  if (a.running) return;
  a.running = true;
  for (size_t i = 0; i < a.next.size(); ++i) {
    // Copied, not referenced: the step may append to the list and move its storage.
    auto [j, s] = a.next[i];
    s(j);
  }
  a.next.clear();
  a.running = false;
}

void material_job(const char* cls) {
  if (!Train::main) return;  // the material sets its textures when it is handed out
  Train::main->add(
      [cls] {
        for (const ClassTex& t : CLASS_TEX)
          if (std::string(t.name) == cls) set_class_texture(*PropKit::material(), t);
      },
      std::nullopt, 0.05, "props_material");
}

// True once the library has settled; polls a background load.
bool library_ready() {
  State& s = state();
  if (s.lib == 2) return true;
  if (s.lib == 0) {
    s.lib = 2;
    return true;
  }
  // Without a work train nothing would come back to poll: wait for the load here.
  ResourceCache::Status st = Train::main ? ResourceCache::get().status(PropKit::LIB) : ResourceCache::get().wait(PropKit::LIB);
  if (st == ResourceCache::Status::LOADING) return false;
  if (st == ResourceCache::Status::LOADED) {
    auto scene = ResourceCache::get().scene(PropKit::LIB);
    if (scene && !scene->roots.empty()) {
      const Json& ex = scene->nodes[size_t(scene->roots[0])].extras;
      if (ex.is_object() && ex.contains("tex_k") && ex["tex_k"].is_object())
        for (auto it = ex["tex_k"].begin(); it != ex["tex_k"].end(); ++it)
          if (auto v = jto_vec3(it.value())) s.factors[it.key()] = *v;
      // Library pieces enter the cache under their node names and bypass `finish`. merge copies
      // vertices in order without indices and reads a normal and a colour for each, so the
      // library's first surfaces must be unindexed triangle lists with both.
      for (const SceneMeshInstance& mi : scene->flat_meshes())
        if (mi.mesh && !mi.mesh->surfaces.empty()) s.units[mi.name] = std::make_shared<MeshArrays>(mi.mesh->surfaces[0]);
    }
  } else {
    log_warn(std::string("PropKit: the prop library ") + PropKit::LIB + " did not load; props are made at run time");
  }
  for (const char* c : {"wood", "metal", "stone"}) material_job(c);
  s.lib = 2;
  return true;
}

void upload(const std::shared_ptr<Job>& job);
void commit(const std::shared_ptr<Job>& job);

// Merges as many pieces as the budget allows, then queues itself for the rest or commit when none
// are left. The clock starts after the library check, so polling is not counted.
void merge(const std::shared_ptr<Job>& job) {
  Node3D* node = job->node.get();
  if (!node) return;
  if (!library_ready()) {
    queue(job, "props_merge", 0.1, job->at, merge);
    return;
  }
  auto t0 = std::chrono::steady_clock::now();
  const uint64_t cpu0 = thread_cpu_usec();
  auto used = [&] { return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count(); };
  // No size class is -1, so the first item sets the part's class.
  Job::Part part{MeshArrays(), -1.0f};
  {
    // Room for a whole job's vertices up front: growing the arrays mid-job would copy them.
    const size_t room = size_t(PropKit::BUDGET_US / PropKit::US_PER_VERT) + 4096;
    MeshArrays& a = part.a;
    a.positions.reserve(room), a.normals.reserve(room), a.tangents.reserve(room), a.colors.reserve(room), a.uvs.reserve(room);
  }
  bool holds = false;
  while (job->next < job->items.size()) {
    const PropItem& it = job->items[job->next];
    float cls = PropKit::size_class(it.size);
    if (cls != part.cls) {
      // A part holds one size class. The items were sorted by class, so breaking here leaves the
      // next class to the following slice.
      if (holds) break;
      part.cls = cls;
    }
    auto unit = PropKit::unit(it.file);
    if (!unit || unit->positions.empty()) {
      // Must advance past a piece that could not be made, or the loop would never end.
      ++job->next;
      continue;
    }
    State& st = state();
    // Read after `unit`, so building a piece counts against the budget but not in the cost per
    // vertex.
    const double before = used();
    // Stops before a piece that is predicted to overrun: 300 us used plus 1000 vertices at 0.2 us
    // makes 500 us. The `holds` test lets the first piece through whatever its size, so each slice
    // makes progress.
    if (holds && before + double(unit->positions.size()) * st.us_per_vert > PropKit::BUDGET_US) break;
    Transform3D xf = PropKit::placed(it, unit->aabb());
    Basis nb = xf.basis.inverse().transposed();
    MeshArrays& a = part.a;
    for (size_t v = 0; v < unit->positions.size(); ++v) {
      a.positions.push_back(xf.xform(unit->positions[v]));
      a.normals.push_back(safe_normalize(nb.xform(unit->normals[v])));
      Vec4 t = v < unit->tangents.size() ? unit->tangents[v] : Vec4(unit->normals[v], 1.0f);
      a.tangents.push_back(Vec4(safe_normalize(nb.xform(Vec3(t))), 1.0f));
      a.colors.push_back(unit->colors[v]);
      a.uvs.push_back(v < unit->uvs.size() ? unit->uvs[v] : Vec2(0));
    }
    // A loaded machine merges slower than the nominal rate; predict with the slower of the two.
    const double per = (used() - before) / double(std::max<size_t>(unit->positions.size(), 1));
    // A running average with a fifth of the weight on the newest piece, raised by 15 percent as a
    // margin. From 0.20 with 0.40 measured it moves to 0.16 + 0.092 = 0.252, and it never falls
    // below the nominal rate.
    st.us_per_vert = std::max(PropKit::US_PER_VERT, st.us_per_vert * 0.8 + per * 1.15 * 0.2);
    holds = true;
    ++job->next;
  }
  if (holds) job->parts.push_back(std::move(part));
  State& s = state();
  // Peaks over all jobs since the last reset. The wall time also includes time the thread spent
  // waiting, which the CPU time leaves out.
  s.longest_us = std::max(s.longest_us, used());
  s.longest_cpu_us = std::max(s.longest_cpu_us, double(thread_cpu_usec() - cpu0));
  if (job->next < job->items.size()) queue(job, "props_merge", 0.1, job->at, merge);
  else queue(job, "props_commit", 0.1, job->at, commit);
}

// Joins the parts into one list in order. With no parts, because the items were empty or none
// could be made, the chain ends here and the node stays without a mesh.
void commit(const std::shared_ptr<Job>& job) {
  if (!job->node.get() || job->done || job->parts.empty()) return;
  job->done = true;
  MeshArrays all = std::move(job->parts[0].a);
  // One size class per vertex, extended in step with the positions: 3 vertices of class 0 and 6 of
  // class 0.5 give nine values.
  std::vector<float> sizes(all.positions.size(), job->parts[0].cls);
  bool any = job->parts[0].cls > 0;
  for (size_t i = 1; i < job->parts.size(); ++i) {
    MeshArrays& p = job->parts[i].a;
    sizes.insert(sizes.end(), p.positions.size(), job->parts[i].cls);
    any = any || job->parts[i].cls > 0;
    all.positions.insert(all.positions.end(), p.positions.begin(), p.positions.end());
    all.normals.insert(all.normals.end(), p.normals.begin(), p.normals.end());
    all.tangents.insert(all.tangents.end(), p.tangents.begin(), p.tangents.end());
    all.colors.insert(all.colors.end(), p.colors.begin(), p.colors.end());
    all.uvs.insert(all.uvs.end(), p.uvs.begin(), p.uvs.end());
  }
  job->parts.clear();
  // The extra channel is attached only when some piece is small or tiny; with class 0 throughout
  // it would be all zeros.
  if (any) all.custom = std::move(sizes);
  // upload reads only the arrays of this entry, so its class value has no meaning.
  job->parts.push_back({std::move(all), 0.0f});
  Node3D* node = job->node.get();
  // The upload is placed at the node's present position, while the merge steps used the point
  // given to dress.
  queue(job, "props_upload", 0.1, node->is_inside_tree() ? std::optional<Vec3>(node->global_position()) : std::nullopt, upload);
}

void upload(const std::shared_ptr<Job>& job) {
  Node3D* node = job->node.get();
  if (!node || job->parts.empty()) return;
  MeshData md;
  md.name = "Props";
  MeshArrays a = std::move(job->parts[0].a);
  job->parts.clear();
  a.name = "Props";
  md.add_surface(std::move(a));
  // Has to be set before Mesh::create, which takes md over.
  md.metas["outline_smooth"] = true;
  auto mesh = Mesh::create(std::move(md));
  if (!mesh || mesh->surface_count() == 0) return;
  mesh->set_surface_material(0, PropKit::material());
  auto* mi = node->add_child(std::make_unique<MeshInstance3D>("Props"));
  mi->set_mesh(mesh);
  mi->set_cast_shadow(ShadowCasting::OFF);
  mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  mi->set_visibility_range(0.0f, PropKit::VIEW);
  Outline::prop(mi);
}

}  // namespace

// The initialiser puts fit before size, unlike the order of the arguments.
PropItem PropKit::item(const std::string& file, float size, const Transform3D& xf, const std::string& fit) { return {file, fit, size, xf}; }

std::string PropKit::model_path(const std::string& key) {
  size_t colon = key.find(':');
  if (colon == std::string::npos || key.find(':', colon + 1) != std::string::npos) return "";
  std::string dir = key.substr(0, colon), name = key.substr(colon + 1);
  for (const Dir& d : DIRS)
    if (dir == d.key && !name.empty()) return std::string(d.folder) + name + ".gltf";
  return "";
}

// A higher class means a smaller piece, so sorting by rising class puts the largest pieces first.
float PropKit::size_class(float size) { return size < TINY ? 1.0f : size < SMALL ? 0.5f : 0.0f; }

// Fits the height for "h", the longer ground side for "len" and otherwise the longest side. A box
// 0.5 by 1 by 0.25 with size 2 scales by 2 for "h" and by 4 for "len". The floor on ext avoids
// dividing by zero on a flat piece.
float PropKit::scale_of(const PropItem& it, const AABB& b) {
  float ext = it.fit == "h" ? b.size.y : it.fit == "len" ? std::max(b.size.x, b.size.z) : b.longest_axis_size();
  return it.size / std::max(ext, 0.0001f);
}

Transform3D PropKit::placed(const PropItem& it, const AABB& b) {
  // Orthonormalising drops any scale in the item's transform, so size alone decides how big the
  // piece is.
  Basis rot = it.xf.basis.orthonormalized() * Basis::from_scale(Vec3(scale_of(it, b)));
  AABB turned = b.transformed(Transform3D(rot, Vec3(0)));
  // The item's origin marks the middle of the underside after turning. A post 1 high and 0.08
  // thick, laid on its side at size 1, reaches down to -0.04 and is raised by 0.04 to rest on that
  // point.
  Vec3 origin = it.xf.origin - Vec3(turned.position.x + turned.size.x / 2, turned.position.y, turned.position.z + turned.size.z / 2);
  return Transform3D(rot, origin);
}

// Returns the cached piece or makes it on first use. Library pieces already in the cache win over
// model files and code. The result is null for a piece that could not be made, and callers must
// check for that.
std::shared_ptr<const MeshArrays> PropKit::unit(const std::string& key) {
  State& s = state();
  auto it = s.units.find(key);
  if (it != s.units.end()) return it->second;
  MeshArrays a = key.find(':') == std::string::npos && !key.empty() ? procedural(key) : keyed(key);
  if (key.find(':') == std::string::npos && a.positions.empty()) log_warn("PropKit: missing " + key);
  std::shared_ptr<const MeshArrays> out;
  if (!a.positions.empty()) {
    finish(a);
    a.name = key;
    out = std::make_shared<MeshArrays>(std::move(a));
  }
  return s.units[key] = out;
}

// All prop meshes share this one material. The first call may load the class textures; later calls
// only find them already marked.
std::shared_ptr<ShaderMaterial> PropKit::material() {
  State& s = state();
  if (!s.material) s.material = ShaderMaterial::create(Shader::load(SHADER_PATH));
  for (const ClassTex& t : CLASS_TEX) set_class_texture(*s.material, t);
  return s.material;
}

// Returns the new node at once. With a work train the mesh is added later, so a caller must not
// expect the child yet. Item transforms are in the node's space.
Node3D* PropKit::dress(Node* parent, const std::string& name, std::vector<PropItem> items, std::optional<Vec3> at) {
  auto owned = std::make_unique<Node3D>(name);
  Node3D* node = parent ? parent->add_child(std::move(owned)) : nullptr;
  if (!node) {
    log_error("PropKit: dress needs a parent node");
    return nullptr;
  }
  State& s = state();
  // Only the first dress after a reset requests the library. If the file does not exist, lib stays
  // 0 and library_ready settles it at the first merge.
  if (s.lib == 0 && Paths::exists(LIB)) {
    s.lib = 1;
    if (!ResourceCache::get().request(LIB)) s.lib = 2;
  }
  auto job = std::make_shared<Job>();
  job->node = ObjectRef<Node3D>(node);
  job->at = at;
  // Size classes in rising order, each run in the given order.
  std::stable_sort(items.begin(), items.end(), [](const PropItem& a, const PropItem& b) { return size_class(a.size) < size_class(b.size); });
  job->items = std::move(items);
  queue(job, "props_merge", 0.1, at, merge);
  return node;
}

double PropKit::longest_merge_us() { return state().longest_us; }

double PropKit::longest_merge_cpu_us() { return state().longest_cpu_us; }

// Clears the caches, timings and library state, so the next dress asks for the library again.
// Meshes already built keep their material through their own shared pointer, and queued jobs keep
// their items.
void PropKit::reset() { state() = State(); }

}  // namespace vt
