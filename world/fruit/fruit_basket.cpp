/*
 * Lays seeded heaps of fruit and splits each full or banana heap between instanced meshes that
 * only show it and real Fruit nodes on top. The bed and the loose fruit come from separate runs of
 * the same generator, so they fit together only while the settings stay the same between building
 * the bed and calling spawn. The batch works from the other end: when the shared stir counter has
 * moved, it goes through the list of all fruit, copies the resting ones into one multimesh per
 * kind and masks out their own meshes.
 */
#include "world/fruit/fruit_basket.h"

#include <algorithm>
#include <cmath>

#include "engine/core/json.h"
#include "engine/core/log.h"
#include "engine/math/rng.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "sword/monke_sword.h"
#include "world/fruit/fruit.h"

namespace vt {

namespace {

// Fruit are packed as spheres of this radius, so two that touch have their centres 2R apart.
constexpr float R = Fruit::SIZE * 0.5f;

// Tilts by up to 0.6 rad (about 34 degrees) about X, then turns by any yaw about Y. The draws sit
// in separate statements because C++ leaves the order of operands open, and swapped draws would
// give another pile from the same seed.
Basis turn_tilt(Rng& r) {
  const float yaw = r.randf() * float(M_PI) * 2.0f;
  const float tilt = r.randf_range(-0.6f, 0.6f);
  return Basis::from_axis_angle(Vec3(0, 1, 0), yaw) * Basis::from_axis_angle(Vec3(1, 0, 0), tilt);
}

std::string mix_kind(Rng& r) { return r.randf() < 0.55f ? "orange" : "green"; }

// The placed centres by grid cell of side 2r.
struct Grid {
  std::map<std::pair<int, int>, std::vector<Vec3>> cells;
  // Uses floor, not a plain cast: x = -0.5R must land in cell -1, while truncation would put it in
  // cell 0 with its positive neighbours.
  static std::pair<int, int> cell(float x, float z) { return {int(std::floor(x / (2 * R))), int(std::floor(z / (2 * R)))}; }
  // Finds the height at which a sphere lowered at x, z stops: R on the floor, or the highest
  // contact with a placed sphere. With touching centres 2R apart, a horizontal distance of R puts
  // the new centre sqrt(4RR - RR), about 1.73R, above the old one; straight on top it is 2R.
  float rest(float x, float z) const {
    float y = R;
    const auto [cx, cz] = cell(x, z);
    // Cells are 2R wide, so a centre nearer than 2R cannot lie beyond the eight neighbouring
    // cells.
    for (int dx = -1; dx <= 1; ++dx)
      for (int dz = -1; dz <= 1; ++dz) {
        auto it = cells.find({cx + dx, cz + dz});
        if (it == cells.end()) continue;
        for (const Vec3& q : it->second) {
          const float h = glm::length(Vec2(q.x - x, q.z - z));
          if (h < 2 * R) y = std::max(y, q.y + std::sqrt(4 * R * R - h * h));
        }
      }
    return y;
  }
};

void each_mesh(Node* n, const std::function<void(MeshInstance3D&)>& fn) {
  if (!n) return;
  n->walk([&](Node* c) {
    if (auto* m = dynamic_cast<MeshInstance3D*>(c)) fn(*m);
  });
}

// Multiplies the transforms from n upward and stops before the ancestor, whose own transform is
// left out. Nodes that are not Node3D add nothing.
Transform3D relative_to(const Node* n, const Node* ancestor) {
  Transform3D t;
  for (const Node* c = n; c && c != ancestor; c = c->parent())
    if (auto* c3 = dynamic_cast<const Node3D*>(c)) t = c3->transform() * t;
  return t;
}

}  // namespace

void FruitBasket::read_marker(const Node& marker) {
  fill = marker.get_meta_string("fill", fill);
  // A positive number makes a square floor: 1.5 gives 1.5 by 1.5. Otherwise an array of two
  // numbers gives the x and z sizes, and anything else leaves inner as it was.
  if (marker.has_meta("inner")) {
    const double v = marker.get_meta_number("inner", -1.0);
    if (v > 0.0) {
      inner = Vec2(float(v));
    } else if (auto j = marker.get_meta<Json>("inner"); j.is_array() && j.size() == 2 && j[0].is_number() && j[1].is_number()) {
      inner = Vec2(j[0].get<float>(), j[1].get<float>());
    }
  }
  bed_count = std::clamp(int(marker.get_meta_number("bed_count", bed_count)), 0, 2000);
  real_count = std::clamp(int(marker.get_meta_number("real_count", real_count)), 0, 500);
  mix_seed = int(marker.get_meta_number("mix_seed", mix_seed));
  if (fill != "full" && fill != "near_empty" && fill != "empty" && fill != "bananas") {
    log_warn(strf("FruitBasket: %s has an unknown fill \"%s\"; it stays empty", marker.name().c_str(), fill.c_str()));
    fill = "empty";
  }
}

// Places the fruit one after another, each at the lowest of 20 random places and then rolled
// downhill. The order matters: the first bed_count entries are the bed, the rest are the real
// fruit. All draws come from one sequence, so adding, removing or moving a draw changes the whole
// pile for a given seed.
std::vector<FruitBasket::Spot> FruitBasket::_pile() const {
  Rng r(uint64_t(int64_t(mix_seed) * 7919 + 13));
  // Centres stay R inside the walls. A basket narrower than one fruit gives 0, which lines the
  // centres up along the middle.
  const float hx = std::max(inner.x * 0.5f - R, 0.0f), hz = std::max(inner.y * 0.5f - R, 0.0f);
  Grid grid;
  std::vector<Spot> out;
  const int n = bed_count + real_count;
  for (int i = 0; i < n; ++i) {
    const bool top = i >= bed_count;
    Vec3 best(0.0f);
    float best_score = std::numeric_limits<float>::infinity();
    for (int c = 0; c < 20; ++c) {
      const float x = r.randf_range(-hx, hx);
      const float z = r.randf_range(-hz, hz);
      const float y = grid.rest(x, z);
      float score = y;
      // Real fruit pay for distance from the middle: 0.12 at the edge of one axis, 0.24 in a
      // corner. A corner place must therefore be more than 0.24 lower to beat the centre, which
      // heaps the top. The tests for zero avoid dividing by it in a narrow basket.
      if (top) score += 0.12f * ((hx > 0 ? x * x / (hx * hx) : 0.0f) + (hz > 0 ? z * z / (hz * hz) : 0.0f));
      if (score < best_score) {
        best_score = score;
        best = Vec3(x, y, z);
      }
    }
    // Tries steps of 0.35R in six directions 60 degrees apart, for at most six rounds. Adding k
    // radians gives each round new directions, and a step that goes lower is taken at once, so the
    // next direction starts from there.
    for (int k = 0; k < 6; ++k) {
      bool moved = false;
      for (int a = 0; a < 6; ++a) {
        const float ang = float(a) * 2.0f * float(M_PI) / 6.0f + float(k);
        const float tx = std::clamp(best.x + std::cos(ang) * 0.35f * R, -hx, hx);
        const float tz = std::clamp(best.z + std::sin(ang) * 0.35f * R, -hz, hz);
        const float ty = grid.rest(tx, tz);
        if (ty < best.y - 0.0001f) {
          best = Vec3(tx, ty, tz);
          moved = true;
        }
      }
      if (!moved) break;
    }
    // Stored only after the rolling, because later fruit must rest on the final place.
    grid.cells[Grid::cell(best.x, best.z)].push_back(best);
    const Basis b = turn_tilt(r);
    out.push_back({Transform3D(b, best), mix_kind(r)});
  }
  return out;
}

// The seed is fixed, so mix_seed has no effect here and baskets with equal inner sizes get equal
// heaps.
std::vector<FruitBasket::Spot> FruitBasket::_banana_heap() const {
  Rng r(77);
  std::vector<Spot> out;
  for (int i = 0; i < BANANA_BED + BANANA_REAL; ++i) {
    // The 60 bananas fall into layers of 22, 22 and 16, spread over 1, 0.75 and 0.5 of the floor
    // range. The bed takes the first 40, so the real ones are the last 4 of the middle layer and
    // the 16 on top.
    const int layer = i / 22;
    const float shrink = 1.0f - 0.25f * float(layer);
    const float x = r.randf_range(-0.42f, 0.42f) * inner.x * shrink;
    const float y = 0.03f + 0.045f * float(layer);
    const float z = r.randf_range(-0.42f, 0.42f) * inner.y * shrink;
    const float yaw = r.randf() * float(M_PI) * 2.0f;
    const float roll = float(M_PI) * 0.5f + r.randf_range(-0.25f, 0.25f);
    const float pitch = r.randf_range(-0.2f, 0.2f);
    const Basis b = Basis::from_axis_angle(Vec3(0, 1, 0), yaw) * Basis::from_axis_angle(Vec3(0, 0, -1), roll) *
                    Basis::from_axis_angle(Vec3(1, 0, 0), pitch);
    out.push_back({Transform3D(b, Vec3(x, y, z)), "banana"});
  }
  return out;
}

// Draws places on the floor and keeps one only when it is more than 1.5 fruit widths, gap
// included, from those already kept. A rejected place uses up two draws and no turn or kind.
std::vector<FruitBasket::Spot> FruitBasket::_near_empty() const {
  Rng r{uint64_t(int64_t(mix_seed))};
  const float d = Fruit::SIZE * GAP;
  std::vector<Spot> out;
  // Bounded: a basket too small for three fruit far enough apart lays fewer.
  for (int tries = 0; tries < NEAR_TRIES && int(out.size()) < NEAR_EMPTY; ++tries) {
    const float x = r.randf_range(-0.5f, 0.5f) * std::max(inner.x - d, 0.0f);
    const float z = r.randf_range(-0.5f, 0.5f) * std::max(inner.y - d, 0.0f);
    bool room = true;
    for (const Spot& s : out) room = room && glm::length(Vec2(s.at.origin.x - x, s.at.origin.z - z)) > 1.5f * d;
    if (!room) continue;
    const Basis b = turn_tilt(r);
    out.push_back({Transform3D(b, Vec3(x, R, z)), mix_kind(r)});
  }
  if (int(out.size()) < NEAR_EMPTY)
    log_info(strf("FruitBasket: %s has room for %d loose fruit, not %d", name().c_str(), int(out.size()), NEAR_EMPTY));
  return out;
}

// Returns just the fruit to be made real: the bed at the front of the heap is cut off. With the
// default counts that is the last 38 of 208.
std::vector<FruitBasket::Spot> FruitBasket::_generated() const {
  if (fill == "full") {
    auto p = _pile();
    return std::vector<Spot>(p.begin() + std::min<ptrdiff_t>(bed_count, ptrdiff_t(p.size())), p.end());
  }
  if (fill == "bananas") {
    auto h = _banana_heap();
    return std::vector<Spot>(h.begin() + BANANA_BED, h.end());
  }
  if (fill == "near_empty") return _near_empty();
  return {};
}

// A single FruitSpot among the direct children is enough to replace the whole generated set,
// whatever fill says.
std::vector<FruitBasket::Spot> FruitBasket::spots() const {
  std::vector<Spot> saved;
  for (const auto& c : children())
    if (auto* s = dynamic_cast<FruitSpot*>(c.get())) saved.push_back({s->transform(), s->kind});
  return saved.empty() ? _generated() : saved;
}

// The basket owns the fruit through add_child; the returned pointers do not. Each call adds
// another set of fruit, but the slab is made once.
std::vector<Fruit*> FruitBasket::spawn(MonkePlayer* player, MonkeSword* sword, MonkeAvatar* avatar) {
  std::vector<Fruit*> out;
  int i = 0;
  for (const Spot& s : spots()) {
    auto f = std::make_unique<Fruit>();
    f->set_name("Fruit" + std::to_string(i++));
    f->kind = s.kind;
    f->player = player;
    f->sword = sword;
    f->avatar = avatar;
    f->set_transform(s.at);
    out.push_back(add_child(std::move(f)));
  }
  if ((fill == "full" || fill == "bananas") && !_slab) {
    auto slab = std::make_unique<StaticBody3D>("FruitSlab");
    slab->set_meta("surface", std::string("wood"));
    slab->set_collision_layer(Fruit::LAYER);
    slab->set_collision_mask(0);
    // The slab stands on the basket floor and its top is at 0.7 of a fruit's size, since the box
    // is centred at half its height.
    const float h = Fruit::SIZE * 0.7f;
    slab->set_position(Vec3(0, h * 0.5f, 0));
    slab->create_child<CollisionShape3D>("Shape", Shape3D::box(Vec3(inner.x, h, inner.y)));
    _slab = add_child(std::move(slab));
  }
  return out;
}

void FruitBasket::enter_tree() {
  if (_bed_nodes.empty()) rebuild_bed();
}

// Detaches and destroys the old bed nodes at once, so pointers taken from bed() are invalid
// afterwards. Real fruit and the slab are left as they are.
void FruitBasket::rebuild_bed() {
  for (Node3D* n : _bed_nodes)
    if (n && n->parent()) n->parent()->remove_child(n).reset();
  _bed_nodes.clear();
  if (fill == "full") _bed_full();
  if (fill == "bananas") _bananas();
}

// Counts instances, not fruit: a full bed uses two halves for each fruit, so 170 fruit give 340,
// while a banana is one instance.
int FruitBasket::bed_instances() const {
  int n = 0;
  for (Node3D* b : _bed_nodes)
    if (auto* mm = dynamic_cast<MultiMeshInstance3D*>(b); mm && mm->multimesh()) n += mm->multimesh()->instance_count();
  return n;
}

void FruitBasket::_bed_full() {
  auto model = ModelScene::load(Fruit::MODEL);
  MeshInstance3D* first = nullptr;
  if (model) model->walk([&](Node* c) {
      if (!first) first = dynamic_cast<MeshInstance3D*>(c);
    });
  if (!first || !first->mesh()) return;
  const float s = Fruit::SIZE / 1.61f;
  const Transform3D inside = relative_to(first, model.get());
  const Transform3D half_a = Transform3D(Basis::from_scale(Vec3(s)), Vec3(0.0f)) * inside;
  // The model holds one half; the second is the same mesh given half a turn about Y.
  const Transform3D half_b = Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), float(M_PI)), Vec3(0.0f)) * half_a;
  // Runs the same seeded pile as _generated, which skips exactly the entries drawn here.
  auto pile = _pile();
  // The material override covers a whole node, so each colour needs a node of its own.
  for (const char* kind : {"orange", "green"}) {
    std::vector<Transform3D> xs;
    for (int i = 0; i < bed_count && i < int(pile.size()); ++i)
      if (pile[size_t(i)].kind == kind) {
        xs.push_back(pile[size_t(i)].at * half_a);
        xs.push_back(pile[size_t(i)].at * half_b);
      }
    if (xs.empty()) continue;
    auto mm = MultiMesh::create();
    mm->set_mesh(first->mesh());
    mm->set_instance_count(int(xs.size()));
    for (size_t i = 0; i < xs.size(); ++i) mm->set_instance_transform(int(i), xs[i]);
    auto* node = create_child<MultiMeshInstance3D>(std::string("Bed_") + kind);
    node->set_multimesh(mm);
    node->set_material_override(Fruit::materials(kind)[0]);
    node->set_layer_mask(FruitBatch::HALF_LAYER);
    node->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    node->set_cast_shadow(ShadowCasting::OFF);
    _bed_nodes.push_back(node);
  }
}

void FruitBasket::_bananas() {
  auto holder = std::make_unique<Node3D>("Holder");
  for (int i = 0; i < 2; ++i) holder->add_child(Fruit::half_scene("banana", i));
  {
    // Merged from the holder, so each half's own root transform is included.
    MeshData d;
    each_mesh(holder.get(), [&](MeshInstance3D& m) {
      if (!m.mesh() || m.mesh()->surface_count() < 1) return;
      MeshArrays a = m.mesh()->surface_arrays(0);
      const Transform3D t = relative_to(&m, holder.get());
      // Normals need the inverse transpose to stay at right angles to the surface under uneven
      // scale; positions use the transform itself.
      const Basis nb = t.basis.inverse().transposed();
      for (Vec3& p : a.positions) p = t.xform(p);
      for (Vec3& n : a.normals) n = safe_normalize(nb.xform(n), Vec3(0, 1, 0));
      a.tangents.clear();
      a.material = -1;
      d.add_surface(std::move(a));
    });
    if (d.surfaces.empty()) return;
    auto mesh = Mesh::create(std::move(d));
    auto mm = MultiMesh::create();
    mm->set_mesh(mesh);
    auto heap = _banana_heap();
    mm->set_instance_count(BANANA_BED);
    for (int i = 0; i < BANANA_BED; ++i) mm->set_instance_transform(i, heap[size_t(i)].at);
    auto* node = create_child<MultiMeshInstance3D>("Bed_banana");
    node->set_multimesh(mm);
    node->set_material_override(Fruit::materials("banana")[0]);
    node->set_layer_mask(FruitBatch::HALF_LAYER);
    node->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    node->set_cast_shadow(ShadowCasting::OFF);
    _bed_nodes.push_back(node);
  }
}

// ---------------------------------------------------------------- the batch

std::shared_ptr<Mesh> FruitBatch::_whole_mesh(const std::string& kind) {
  // Built once for each kind and shared by all batches; the halves are loaded only on the first
  // request.
  static std::map<std::string, std::shared_ptr<Mesh>> cache;
  if (auto it = cache.find(kind); it != cache.end()) return it->second;
  auto holder = std::make_unique<Node3D>("Holder");
  for (int i = 0; i < 2; ++i) holder->add_child(Fruit::half_scene(kind, i));
  MeshArrays out;
  // Appends surface 0 of every mesh found under the two halves to one set of arrays.
  each_mesh(holder.get(), [&](MeshInstance3D& m) {
    if (!m.mesh() || m.mesh()->surface_count() < 1) return;
    // Only the first mesh of each half counts.
    const MeshArrays& a = m.mesh()->surface_arrays(0);
    const Transform3D t = relative_to(&m, holder.get());
    const Basis rot = t.basis.orthonormalized();
    // Indices count from the start of their own mesh, so they are shifted by the vertices already
    // stored: after 100 vertices, index 0 becomes 100.
    const uint32_t base = uint32_t(out.positions.size());
    const size_t vc = a.positions.size();
    for (const Vec3& p : a.positions) out.positions.push_back(t.xform(p));
    if (a.normals.size() == vc)
      for (const Vec3& n : a.normals) out.normals.push_back(safe_normalize(rot.xform(n), Vec3(0, 1, 0)));
    if (a.colors.size() == vc) out.colors.insert(out.colors.end(), a.colors.begin(), a.colors.end());
    if (a.uvs.size() == vc) out.uvs.insert(out.uvs.end(), a.uvs.begin(), a.uvs.end());
    if (a.indices.empty()) {
      for (uint32_t i = 0; i < vc; ++i) out.indices.push_back(base + i);
    } else {
      for (uint32_t i : a.indices) out.indices.push_back(base + i);
    }
  });
  const size_t vc = out.positions.size();
  // An attribute that one mesh had and another lacked is too short and would sit on the wrong
  // vertices, so it is dropped: 100 UVs for 180 vertices are cleared.
  if (out.normals.size() != vc) out.normals.clear();
  if (out.colors.size() != vc) out.colors.clear();
  if (out.uvs.size() != vc) out.uvs.clear();
  MeshData d;
  d.add_surface(std::move(out));
  auto mesh = Mesh::create(std::move(d));
  mesh->set_surface_material(0, Fruit::materials(kind)[0]);
  cache[kind] = mesh;
  return mesh;
}

// The multimeshes are made on the first entry and kept for later ones. All slots are allocated up
// front, and redraw only changes how many are visible.
void FruitBatch::enter_tree() {
  if (_kinds.empty()) {
    for (const auto& [name, c] : Fruit::KINDS()) {
      Kind k;
      k.name = name;
      k.mm = MultiMesh::create();
      k.mm->set_mesh(_whole_mesh(name));
      k.mm->set_instance_count(PER_KIND);
      k.mm->set_visible_instance_count(0);
      k.last.assign(PER_KIND, Transform3D());
      k.node = create_child<MultiMeshInstance3D>("Batch_" + name);
      k.node->set_multimesh(k.mm);
      k.node->set_layer_mask(HALF_LAYER);
      k.node->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
      k.node->set_cast_shadow(ShadowCasting::OFF);
      // Instance transforms are written in world space, so the node must not inherit its parent's
      // transform.
      k.node->set_top_level(true);
      _kinds.push_back(std::move(k));
    }
  }
  set_process(true);
}

void FruitBatch::redraw() {
  // Whatever changes a fruit's rest, place or kind has to move Fruit::stirred, or the picture
  // stays old. _seen starts at the largest value so that the first call normally runs.
  if (Fruit::stirred == _seen) return;
  _seen = Fruit::stirred;
  ++redraws;
  std::vector<int> count(_kinds.size(), 0);
  for (Fruit* f : Fruit::all) {
    if (!f || f->is_queued_for_deletion()) continue;
    size_t k = 0;
    while (k < _kinds.size() && _kinds[k].name != f->kind) ++k;
    if (k == _kinds.size()) continue;
    // When a kind's 64 slots are full, further resting fruit keep drawing their own meshes.
    const bool batch = f->resting() && count[k] < PER_KIND;
    auto it = _was.find(f);
    // Layer masks are touched only when a fruit changes sides or is new to the map.
    if (it == _was.end() || it->second != batch) {
      _was[f] = batch;
      for (Node3D* h : f->halves)
        each_mesh(h, [&](MeshInstance3D& m) { m.set_layer_mask(batch ? 0u : HALF_LAYER); });
    }
    if (!batch) continue;
    const Transform3D t = f->_body->global_transform();
    Kind& kind = _kinds[k];
    // Slots are handed out afresh in list order, so a fruit may change slot when an earlier one is
    // picked up. Comparing with the last transform avoids writing slots that stay the same.
    const int i = count[k]++;
    if (!(kind.last[size_t(i)].origin == t.origin && kind.last[size_t(i)].basis == t.basis)) {
      kind.last[size_t(i)] = t;
      kind.mm->set_instance_transform(i, t);
    }
  }
  for (size_t k = 0; k < _kinds.size(); ++k)
    if (_kinds[k].visible != count[k]) {
      _kinds[k].visible = count[k];
      _kinds[k].mm->set_visible_instance_count(count[k]);
    }
  // Forget fruit that are gone from the list.
  for (auto it = _was.begin(); it != _was.end();)
    it = std::find(Fruit::all.begin(), Fruit::all.end(), it->first) == Fruit::all.end() ? _was.erase(it) : std::next(it);
}

// Gives the count from the latest redraw, and 0 for an unknown kind.
int FruitBatch::drawn(const std::string& kind) const {
  for (const Kind& k : _kinds)
    if (k.name == kind) return k.visible;
  return 0;
}

bool FruitBatch::batched(const Fruit* f) const {
  auto it = _was.find(f);
  return it != _was.end() && it->second;
}

}  // namespace vt
