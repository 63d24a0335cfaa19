/*
 * The sandbars are placed, shaped and turned into nodes here. setup reads the sea depth and the
 * kingdom specs and fills _bars; entering the tree then builds the proxies and palm lists, hands
 * the full meshes to the worker pool and polls for them, after which _step takes each bar through
 * mound, palms and hand-over. One height function, sand_y, feeds meshes, collision and palm spots,
 * so the three agree. The workers hold plain pointers to entries that _bars owns, so the group has
 * to be finished before those entries can go.
 */
#include "world/islands/near/sandbars.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

#include "engine/assets/image.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/math/rng.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/perf_log.h"
#include "game/core/train.h"
#include "game/rules/kingdom_specs.h"
#include "player/spawn_guard.h"
#include "world/fruit/fruit.h"
#include "world/hub/hub_map.h"
#include "world/sea/sea.h"
#include "world/trees/chop_tree.h"

namespace vt {

namespace {

constexpr float FULL_TURN = 6.28318530717958647692f;

// The order of the tests matters: the key is looked up only once j is known to be an object that
// holds it.
bool finite_number(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_number() && std::isfinite(j[key].get<double>());
}

// Fewer than three elements, or a non-finite one among the first three, gives nothing; further
// elements are ignored.
std::optional<Vec3> vec3_of(const Json& j) {
  if (!j.is_array() || j.size() < 3) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (!j[size_t(i)].is_number() || !std::isfinite(j[size_t(i)].get<double>())) return std::nullopt;
  return Vec3(j[0].get<float>(), j[1].get<float>(), j[2].get<float>());
}

// Height is left out, so spacing and streaming distances do not change when a point lies higher or
// lower.
float hdist(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

}  // namespace

float SeaDepth::at(float px, float pz) const {
  const float u = (px - x) / size_x, v = (pz - z) / size_z;
  // A point outside the map reads as 999 deep, which passes the placement's depth tests as open
  // sea. Writing the range test as a negation also sends NaN coordinates down this path.
  if (!(u >= 0.0f && u < 1.0f && v >= 0.0f && v < 1.0f) || w <= 0 || h <= 0) return 999.0f;
  // u and v are below 1 here, so truncation keeps the cell inside the map: with w = 101, u = 0.5
  // reads column 50.
  const int col = int(u * float(w - 1)), row = int(v * float(h - 1));
  return red[size_t(row) * size_t(w) + size_t(col)] * max_depth;
}

IslandStreamer::IslandStreamer(std::string name) : Node3D(std::move(name)) {}

IslandStreamer::~IslandStreamer() {
  // A running task still writes into entries that _bars is about to free, so destruction waits for
  // the group.
  if (_group) WorkerPool::get().wait(_group);
}

// ------------------------------------------------------------------------------------- placement

std::optional<SeaDepth> IslandStreamer::read_sea(const std::string& data_path, const std::string& map_path) {
  const std::string file = Paths::globalize(data_path);
  std::optional<std::string> text = Paths::read_text(file);
  std::optional<Json> j = text ? json_try_parse(*text) : std::nullopt;
  bool sound = j && j->is_object();
  // The && stops at the first failure, so *j is not touched when the text was missing or did not
  // parse.
  for (const char* k : {"x", "z", "size_x", "size_z", "max_depth"}) sound = sound && finite_number(*j, k);
  SeaDepth s;
  if (sound) {
    s.x = float(jnum(*j, "x")), s.z = float(jnum(*j, "z"));
    s.size_x = float(jnum(*j, "size_x")), s.size_z = float(jnum(*j, "size_z"));
    s.max_depth = float(jnum(*j, "max_depth"));
    // at() divides by both sizes, so zero or negative extents are refused here.
    sound = s.size_x > 0.0f && s.size_z > 0.0f && s.max_depth > 0.0f;
  }
  if (!sound) {
    log_warn("IslandStreamer: " + file + (text ? " is damaged" : " is missing") + "; no sandbars");
    return std::nullopt;
  }
  const std::string image = Paths::globalize(map_path);
  std::vector<uint8_t> bytes;
  // A file that cannot be opened leaves bytes empty and shares the warning below with an image
  // that fails to decode.
  if (std::ifstream f(image, std::ios::binary); f) bytes.assign(std::istreambuf_iterator<char>(f), {});
  Image map;
  if (bytes.empty() || !map.load_from_memory(bytes.data(), bytes.size(), "the sea map") || map.empty()) {
    log_warn("IslandStreamer: " + image + " is missing or damaged; no sandbars");
    return std::nullopt;
  }
  s.w = map.width(), s.h = map.height();
  // Stored row by row, the layout at() indexes. The values are scaled only on reading: a red of
  // 0.5 with max_depth 30 means 15 deep.
  s.red.resize(size_t(s.w) * size_t(s.h));
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) s.red[size_t(y) * size_t(s.w) + size_t(x)] = map.get_pixel(x, y).r;
  return s;
}

std::vector<KeepOut> IslandStreamer::keep_outs(const Json& specs) {
  std::vector<KeepOut> out;
  if (!specs.is_array()) return out;
  for (const Json& s : specs) {
    std::optional<Vec3> pos = s.is_object() && s.contains("pos") ? vec3_of(s["pos"]) : std::nullopt;
    if (!pos) {
      log_warn("IslandStreamer: a kingdom spec without a sound \"pos\" keeps no sea clear of the sandbars");
      continue;
    }
    // Without a usable radius the land counts as a point, but place() still adds its fixed margin
    // around it.
    float r = finite_number(s, "radius") ? float(jnum(s, "radius")) : 0.0f;
    if (s.contains("wilds") && s["wilds"].is_object()) {
      const Json& w = s["wilds"];
      const float wx = finite_number(w, "x") ? float(jnum(w, "x")) : 0.0f;
      const float wz = finite_number(w, "z") ? float(jnum(w, "z")) : 0.0f;
      const float wr = finite_number(w, "r") ? float(jnum(w, "r")) : 0.0f;
      const float sx = finite_number(w, "sx") ? float(jnum(w, "sx")) : 1.0f;
      const float sz = finite_number(w, "sz") ? float(jnum(w, "sz")) : 1.0f;
      // The circle grows until it covers the wilds, taking their longer axis in every direction.
      // With radius 100 and wilds at x 60, z 80, r 50, sx 1.2, sz 1, it becomes 100 + 50 * 1.2 =
      // 160.
      r = std::max(r, std::hypot(wx, wz) + wr * std::max(sx, sz));
    }
    out.push_back({*pos, r});
  }
  return out;
}

// Walks outward from each wanted distance until a spot fits. The result depends on the seed, the
// order of the draws and the inputs, so a changed constant, draw or land can move bars and, with
// them, the palms other peers know by key.
std::vector<SandbarSpot> IslandStreamer::place(const SeaDepth& sea, const std::vector<KeepOut>& lands) {
  std::vector<SandbarSpot> bars;
  Rng rng(SEED);
  auto fits = [&](const Vec3& c, float r) {
    // Clearances are measured from the underwater skirt, not the nominal radius. Two bars of
    // radius 20 reach 34 each, so their centres must be at least 34 + 34 + 30 = 98 apart.
    const float reach = r * SKIRT;
    for (const KeepOut& l : lands)
      if (hdist(c, l.pos) < l.radius + reach + 80.0f) return false;
    if (hdist(c, Sea::VORTEX_CENTRE) < Sea::VORTEX_RADIUS + reach + 40.0f) return false;
    for (const SandbarSpot& b : bars)
      if (hdist(c, b.pos) < reach + b.radius * SKIRT + 30.0f) return false;
    if (sea.at(c.x, c.z) < 4.0f) return false;
    // The centre alone could sit in a deep hole, so two rings of eight points are sampled too. For
    // radius 20 they lie 24.5 and 49 out.
    for (int k = 0; k < 8; ++k) {
      const float a = float(k) * FULL_TURN / 8.0f;
      for (float f : {0.5f, 1.0f}) {
        const float d = (reach + 15.0f) * f;
        if (sea.at(c.x + std::cos(a) * d, c.z + std::sin(a) * d) < 4.0f) return false;
      }
    }
    return true;
  };
  for (int k = 0; k < 8; ++k) {
    const float want = DISTANCES[k];
    // All random draws for a bar happen before the search, so the number of tries one bar needs
    // does not shift the values of the next.
    const float radius = rng.randf_range(RADIUS_LO, RADIUS_HI);
    const float top = rng.randf_range(TOP_LO, TOP_HI);
    const uint32_t seed = rng.randi();
    // Successive bars start about 137.5 degrees apart, give or take the jitter, which spreads them
    // round the hub.
    float angle = float(k) * 2.39996f + rng.randf_range(-0.3f, 0.3f);
    float d = want;
    // Twenty distances are tried on one heading, then the heading turns and the distance starts
    // over. The first bar thus tries 170 to 360 on each of ten headings. A bar that fits nowhere
    // is left out and its number stays unused, so names can have gaps.
    for (int tries = 0; tries < 200; ++tries) {
      const Vec3 c(std::cos(angle) * d, 0.0f, std::sin(angle) * d);
      if (fits(c, radius)) {
        bars.push_back({strf("sandbar_%d", k), c, radius, top, seed});
        break;
      }
      d += 10.0f;
      if ((tries + 1) % 20 == 0) {
        angle += 0.4f;
        d = want;
      }
    }
  }
  return bars;
}

std::vector<SandbarSpot> IslandStreamer::sandbar_spots(const std::string& data_path, const std::string& map_path) {
  std::optional<SeaDepth> sea = read_sea(data_path, map_path);
  if (!sea) return {};
  return place(*sea, keep_outs(KingdomSpecs::specs()));
}

// ------------------------------------------------------------------------------------------ shape

float IslandStreamer::edge(const SandbarSpot& bar, float a) {
  // Two phases from 0 to 6.27 are cut from the one seed, so the outline needs no stored data and
  // comes out the same on each call.
  const float p1 = float(bar.seed % 628u) / 100.0f, p2 = float((bar.seed / 628u) % 628u) / 100.0f;
  // The waves add up to at most 0.38, so the edge stays between 0.62 and 1.38 times the radius and
  // cannot reach zero while the radius is positive.
  return bar.radius * (1.0f + 0.28f * std::sin(2.0f * a + p1) + 0.1f * std::sin(3.0f * a + p2));
}

float IslandStreamer::sand_y(const SandbarSpot& bar, float x, float z) {
  const float e = edge(bar, std::atan2(z, x));
  const float q = std::hypot(x, z) / e;
  // A dome: full height at the centre, 0 on the edge, negative beyond it. At the skirt, q = 1.7
  // gives 1 - 2.89 = -1.89, so a top of 0.9 ends at about -1.7 while a top of 1.8 is held at the
  // -3 floor.
  return std::max(bar.top * (1.0f - q * q), SEA_FLOOR);
}

// Palm order is part of the network key, so adding or reordering draws here changes which palm a
// key names. The seed is widened before adding 1, so the largest seed does not wrap to 0.
std::vector<IslandPalm> IslandStreamer::palm_spots(const SandbarSpot& bar) {
  Rng rng(uint64_t(bar.seed) + 1u);
  const int want = int(rng.randi_range(2, 4));
  std::vector<IslandPalm> out;
  // The try limit ends the loop on a crowded bar, which may then get fewer palms than wanted.
  for (int tries = 0; tries < 40 && int(out.size()) < want; ++tries) {
    const float a = rng.randf() * FULL_TURN;
    // The square root spreads palms evenly over the area instead of crowding the middle. Half the
    // edge keeps q at 0.5 or less, so a palm stands on at least three quarters of the bar's top
    // height.
    const float r = std::sqrt(rng.randf()) * edge(bar, a) * 0.5f;
    IslandPalm p;
    p.at = Vec3(std::cos(a) * r, 0.0f, std::sin(a) * r);
    bool near = false;
    for (const IslandPalm& o : out) near = near || hdist(o.at, p.at) < 4.0f;
    if (near) continue;
    // Sunk slightly, so the trunk's foot does not hover where the sand slopes.
    p.at.y = sand_y(bar, p.at.x, p.at.z) - 0.1f;
    p.yaw = rng.randf() * FULL_TURN;
    p.variant = int(rng.randi() % 5u);
    p.scale = rng.randf_range(0.7f, 1.2f);
    out.push_back(p);
  }
  return out;
}

// Builds an unindexed triangle list from the centre out to the skirt. Its size follows from the
// arguments: 14 rings of 40 segments give 40 + 13 * 40 * 2 = 1080 triangles, the proxy's 4 by 12
// only 84.
MeshArrays IslandStreamer::mound_arrays(const SandbarSpot& bar, int rings, int segs) {
  MeshArrays a;
  a.name = "sandbar";
  auto vert = [&](int i, int j) {
    const float ang = FULL_TURN * float(j) / float(segs);
    // A power below 1 makes the first ring the widest and packs the outer ones closer: with 14
    // rings, ring 1 lies at 12 percent of the reach instead of 7.
    const float r = SKIRT * std::pow(float(i) / float(rings), 0.8f) * edge(bar, ang);
    const float x = std::cos(ang) * r, z = std::sin(ang) * r;
    return Vec3(x, sand_y(bar, x, z), z);
  };
  auto tri = [&](const Vec3& p, const Vec3& q, const Vec3& s) {
    a.positions.push_back(p), a.positions.push_back(q), a.positions.push_back(s);
  };
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segs; ++j) {
      const Vec3 A = vert(i, j), B = vert(i + 1, j), C = vert(i + 1, j + 1), D = vert(i, j + 1);
      // Wound so the top faces up: B and C lie outward of A, C anticlockwise of B seen from above
      // is clockwise in x-z, so the order A, C, B faces +y.
      tri(A, C, B);
      // On the innermost ring A and D are both the centre, so this second triangle would have no
      // area.
      if (i > 0) tri(A, D, C);
    }
  // Smooth normals: averaged over every vertex at the same position.
  std::map<std::tuple<float, float, float>, Vec3> sum;
  // The match is exact, with no tolerance. It works because neighbouring triangles get a shared
  // corner from the same vert(i, j) call and so the same floats.
  auto key = [](const Vec3& p) { return std::make_tuple(p.x, p.y, p.z); };
  for (size_t t = 0; t + 2 < a.positions.size(); t += 3) {
    const Vec3 &p = a.positions[t], &q = a.positions[t + 1], &s = a.positions[t + 2];
    // Left unnormalised, so larger triangles weigh more in the average.
    const Vec3 n = glm::cross(q - p, s - p);
    for (size_t k = 0; k < 3; ++k) sum[key(a.positions[t + k])] += n;
  }
  a.normals.reserve(a.positions.size());
  for (const Vec3& p : a.positions) a.normals.push_back(safe_normalize(sum[key(p)], Vec3(0, 1, 0)));
  return a;
}

std::vector<Vec3> IslandStreamer::faces_of(const MeshArrays& a) {
  if (a.indices.empty()) return a.positions;
  std::vector<Vec3> out;
  out.reserve(a.indices.size());
  for (uint32_t i : a.indices)
    if (i < a.positions.size()) out.push_back(a.positions[i]);
  return out;
}

// Palm 0 of sandbar_3 gets "s:sandbar_3:0". The name comes from the shared placement, so peers
// agree on the key without exchanging it.
std::string IslandStreamer::palm_key(const std::string& bar, int n) { return strf("s:%s:%d", bar.c_str(), n); }

std::unique_ptr<ChopTree> IslandStreamer::_palm(const IslandPalm& spot, const std::string& key) {
  Transform3D xf;
  xf.basis = Basis::from_axis_angle(Vec3(0, 1, 0), spot.yaw);
  xf.origin = spot.at;
  auto palm = std::make_unique<ChopTree>(xf, spot.scale * PALM_SCALE, int64_t(spot.variant), key);
  // Only the node's name has its colons replaced; the tree keeps the key unchanged.
  std::string name = key;
  std::replace(name.begin(), name.end(), ':', '_');
  palm->set_name(name);
  return palm;
}

// ------------------------------------------------------------------------------------------- node

void IslandStreamer::setup(HubMap* map, Node3D* player, const std::string& data_path, const std::string& map_path) {
  target = ObjectRef<Node3D>(player);
  if (map)
    if (const SurfaceRow* row = HubMap::surface_row("sand")) sand_mat = map->_ground(*row);
  _bars.clear();
  for (SandbarSpot& s : sandbar_spots(data_path, map_path)) {
    auto e = std::make_unique<SandbarEntry>();
    // Moves just the placement part into the entry. Entries live behind unique_ptr, so the
    // pointers given out stay valid if the vector's storage moves.
    static_cast<SandbarSpot&>(*e) = std::move(s);
    _bars.push_back(std::move(e));
  }
  set_process(true);
}

std::vector<SandbarEntry*> IslandStreamer::sandbars() {
  std::vector<SandbarEntry*> out;
  for (auto& b : _bars) out.push_back(b.get());
  return out;
}

// True as well when there are no bars, so a caller waiting on this is not held up by missing sea
// files.
bool IslandStreamer::built() const {
  for (const auto& b : _bars)
    if (!b->complete) return false;
  return true;
}

bool IslandStreamer::update_state(SandbarEntry& bar, const Vec3& t) {
  const float d = hdist(t, bar.pos) - bar.radius * SKIRT;
  // The gap between the two limits stops a player on the border from flipping the state every
  // frame. A bar of radius 20 turns near within 234 of its centre and hidden beyond 314. It stays
  // "far" until first approached.
  if (bar.state != "near" && d < LOAD_AT) {
    bar.state = "near";
    if (PerfLog::on) {
      PerfLog::event("stream_in:" + bar.name);
      PerfLog::area = bar.name;
    }
    return true;
  }
  if (bar.state == "near" && d > UNLOAD_AT) {
    bar.state = "hidden";
    if (PerfLog::on) PerfLog::event("stream_out:" + bar.name);
    return true;
  }
  return false;
}

void IslandStreamer::process(double) {
  Node3D* t = target.get();
  if (!t || !t->is_inside_tree()) return;
  const Vec3 at = t->global_position();
  for (auto& b : _bars) update_state(*b, at);
}

void IslandStreamer::enter_tree() {
  // The nodes survive leaving the tree, so entering again must not build them a second time.
  if (_started) return;
  _started = true;
  // Proxies come first because this also fills each bar's palm list, which _step later counts; it
  // happens before any worker starts.
  for (auto& b : _bars) _build_lod(*b);
  _build_all();
}

void IslandStreamer::exit_tree() {
  if (_group) {
    WorkerPool::get().wait(_group);
    // Cleared so that neither the destructor nor a later poll waits on this group again.
    _group = 0;
  }
}

void IslandStreamer::_build_lod(SandbarEntry& bar) {
  bar.palms = palm_spots(bar);
  MeshArrays a = mound_arrays(bar, LOD_RINGS, LOD_SEGS);
  const SurfaceRow* row = HubMap::surface_row("sand");
  const Color sand = row ? row->tint : Color(1.0f, 0.85f, 0.52f, 1.0f);
  // The proxy has no texture; the sand's tint is carried by the vertices, which is why the
  // material below takes its albedo from them.
  a.colors.assign(a.positions.size(), sand);
  MeshData d;
  d.name = bar.name + "_lod";
  d.add_surface(std::move(a));
  auto mesh = Mesh::create(std::move(d));
  auto mat = std::make_shared<StandardMaterial3D>();
  mat->vertex_color_use_as_albedo = true;
  mesh->set_surface_material(0, mat);
  auto* lod = add_child(std::make_unique<MeshInstance3D>(bar.name + "_lod"));
  lod->set_mesh(mesh);
  lod->set_position(bar.pos);
  lod->set_cast_shadow(ShadowCasting::OFF);
  lod->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  // Until the bar is complete its proxy is drawn at every distance up to the far view.
  lod->set_visibility_range(0.0f, LOD_VIEW, 0.0f, LOD_FADE, VisibilityFade::SELF);
  lod->distance_cull = GeometryInstance3D::DistanceCull::KEEP;
  lod->add_to_group("island_proxy");
  bar.lod = lod;
}

void IslandStreamer::_build_all() {
  if (_bars.empty()) return;
  // The task captures its own copy of this pointer list, since the local one is gone when
  // _build_all returns.
  std::vector<SandbarEntry*> bars = sandbars();
  // Each element reads only its own bar's shape and writes only its own bar's data; the main thread
  // reads the data once the group is done.
  _group = WorkerPool::get().add_group_task(
      [bars](int i) {
        SandbarEntry& b = *bars[size_t(i)];
        auto data = std::make_unique<SandbarEntry::Data>();
        data->arrays = mound_arrays(b, FULL_RINGS, FULL_SEGS);
        data->faces = faces_of(data->arrays);
        b.data = std::move(data);
      },
      int(bars.size()), "sandbars");
  _poll_data();
}

// Queues a check of the group. While the workers are busy each check queues another and returns,
// so the main thread does not block on the meshes.
void IslandStreamer::_poll_data() {
  Train* train = Train::main;
  auto poll = [this] {
    if (_group && !WorkerPool::get().is_done(_group)) {
      _poll_data();
      return;
    }
    if (_group) WorkerPool::get().wait(_group);
    _group = 0;
    // The first step of all bars runs in this one call; only the steps after it are queued singly.
    for (size_t i = 0; i < _bars.size(); ++i) _step(i, 0);
  };
  if (train)
    train->add(this, poll, std::nullopt, -1.0, "sandbar data");
  else {
    // No work train (a bare scene): the group is waited for and every step runs now.
    WorkerPool::get().wait(_group);
    poll();
  }
}

// Step 0 makes the body and mound, steps 1 to n one palm each, and the step after that finishes: a
// bar with three palms takes steps 0 to 4. Each step queues its successor, so one bar's steps keep
// their order while different bars may interleave.
void IslandStreamer::_step(size_t i, size_t step) {
  SandbarEntry& bar = *_bars[i];
  auto next = [this, i, step, &bar] {
    // Captures the index instead of the entry, which is looked up again when the step runs.
    auto run = [this, i, step] { _step(i, step + 1); };
    if (Train* t = Train::main)
      t->add(this, run, bar.pos, 0.0, "sandbar");
    else
      run();
  };
  if (step == 0) {
    auto* root = add_child(std::make_unique<Node3D>(bar.name));
    root->set_position(bar.pos);
    bar.full = root;
    auto* body = root->add_child(std::make_unique<StaticBody3D>("Body"));
    body->set_collision_layer(1);
    body->set_collision_mask(1);
    body->set_meta("surface", std::string("sand"));
    body->add_to_group(SpawnGuard::GROUND);
    bar.body = body;
    MeshData d;
    d.name = bar.name;
    if (bar.data) {
      // The shape is made from the faces and the arrays are moved out before the data is dropped
      // below.
      body->add_child(std::make_unique<CollisionShape3D>("Shape", Shape3D::triangle_mesh(bar.data->faces, true)));
      d.add_surface(std::move(bar.data->arrays));
    }
    bar.data.reset();
    auto* mesh = root->add_child(std::make_unique<MeshInstance3D>("Mound"));
    // With no worker data the mound node still exists, but without a mesh or a collision shape.
    if (d.surface_count() > 0) {
      auto m = Mesh::create(std::move(d));
      if (sand_mat) m->set_surface_material(0, sand_mat);
      mesh->set_mesh(m);
    }
    mesh->set_layer_mask(1u | Fruit::WORLD_LAYER);
    mesh->set_cast_shadow(ShadowCasting::OFF);
    mesh->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    bar.mesh = mesh;
    ColliderBuffer::register_body(body, bar.radius * SKIRT * 1.3f);
    next();
    return;
  }
  if (step <= bar.palms.size()) {
    const int n = int(step - 1);
    auto palm = _palm(bar.palms[size_t(n)], palm_key(bar.name, n));
    ChopTree* p = bar.full->add_child(std::move(palm));
    bar.palm_nodes.push_back(p);
    // A palm may have no standing body, and then there is nothing to register.
    if (p->standing_body) ColliderBuffer::register_body(p->standing_body, 2.0f);
    next();
    return;
  }
  // The hand-over: the proxy now shows only beyond the hand-off, the mound and palms only nearer.
  if (bar.lod) {
    bar.lod->set_visibility_range(HANDOFF, LOD_VIEW, HANDOFF_MARGIN, LOD_FADE, VisibilityFade::SELF);
    // The whole subtree is walked because palms carry geometry on nested nodes. This has to be the
    // last step: geometry added under the bar afterwards would not be tied to the proxy.
    std::vector<Node*> stack{bar.full};
    while (!stack.empty()) {
      Node* n = stack.back();
      stack.pop_back();
      if (auto* g = dynamic_cast<GeometryInstance3D*>(n)) g->set_visibility_parent(bar.lod);
      for (const auto& c : n->children()) stack.push_back(c.get());
    }
  }
  bar.complete = true;
}

}  // namespace vt
