// The town's nodes, made on the main thread from the rows the layout computed on the worker: the
// custom pieces, the merged kit pieces, the kit trees, the docks' and rib cages' boxes, the A-frame
// tents' canvas, the dock signs, the lamp posts and gate lanterns, and the walkways. One kind of node between yields.
#include <cmath>

#include "engine/core/json.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/core/slice.h"
#include "world/islands/island_build.h"
#include "world/islands/layout.h"
#include "world/kit/hex_kit.h"
#include "world/kit/custom_kit.h"
#include "world/kit/kit_merge.h"
#include "world/kit/tree_pack.h"
#include "world/lights/lanterns.h"

namespace vt {

namespace {

constexpr Color DOCK_WOOD{0.3f, 0.2f, 0.14f};
constexpr Color BONE_TINT{1.0f, 0.95f, 0.8f};
constexpr const char* SIGN_FONT = "res://data/fonts/signs_pixel.ttf";
constexpr uint32_t LAYERS = 1u | 16u;  // the world's and the hands' layers

Color biome_tint(const Json& biome, const char* kind) {
  const Json& c = jget(jget(biome, "kit"), kind);
  if (c.is_array() && c.size() >= 3 && c[0].is_number() && c[1].is_number() && c[2].is_number())
    return Color(c[0].get<float>(), c[1].get<float>(), c[2].get<float>());
  return Color(1, 1, 1, 1);
}

Color times(const Color& a, const Color& b) { return Color(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a); }

std::unique_ptr<MeshInstance3D> mesh_node(const std::string& name, MeshArrays arrays, std::shared_ptr<Material> mat) {
  MeshData md;
  md.name = name;
  arrays.name = name;
  md.add_surface(std::move(arrays));
  auto mesh = Mesh::create(std::move(md));
  mesh->set_surface_material(0, std::move(mat));
  auto node = std::make_unique<MeshInstance3D>(name);
  node->set_mesh(mesh);
  node->set_layer_mask(LAYERS);
  return node;
}

// A sign's words in the game's sign font, one-sided and unshaded, drawn within view metres.
std::unique_ptr<Label3D> sign_label(const char* name, const IslandLayout::Sign& s, float pixel, int outline, float view) {
  auto label = std::make_unique<Label3D>(name, s.title);
  label->font_path = SIGN_FONT;
  label->font_size = 96;
  label->pixel_size = pixel;
  label->modulate_color = Color(0.98f, 0.9f, 0.7f);
  label->outline_modulate = Color(0.15f, 0.08f, 0.03f);
  label->outline_size = outline;
  label->double_sided = false;
  label->shaded = false;
  label->set_transform(s.text);
  label->set_visibility_range(0.0f, view, 0.0f, 0.0f);
  return label;
}

}  // namespace

KingdomIsland::KingdomIsland(std::string name) : Node3D(std::move(name)) {}
KingdomIsland::~KingdomIsland() = default;

void IslandLayout::merge(float frost) {
  std::vector<KitMerge::Row> rows;
  const bool wilds = jget(spec, "wilds").is_object();
  for (size_t i = 0; i < pl.placed.size(); ++i) {
    const PlacedPiece& p = pl.placed[i];
    KitMerge::Row r;
    r.piece = p.piece;
    r.xf = p.xf;
    r.prop = p.prop;
    r.cell = IslandPlacement::chunk(p.xf.origin);
    if (wilds && IslandTerrain::in_wilds(g, p.xf.origin.x, p.xf.origin.z)) r.cell = {KitMerge::WILDS_CELL, KitMerge::WILDS_CELL};
    if (auto t = pl.tints.find(i); t != pl.tints.end())
      for (const auto& [kind, rule] : t->second) r.tint[kind] = {rule.first, rule.second};
    rows.push_back(std::move(r));
  }
  merged = KitMerge::groups(rows, frost);
  if (!walkways.empty()) {
    WalkGrid grid;
    grid.x0 = float(hf.x0);
    grid.z0 = float(hf.z0);
    grid.cell = float(hf.cell);
    grid.nx = hf.nx;
    grid.nz = hf.nz;
    grid.hs = hf.hs;
    WalkwayOptions opt;
    opt.grid = &grid;
    opt.tint = walk_tint(jget(spec, "biome"));
    opt.eps = float(WALK_EPS);
    opt.view = float(WALK_VIEW);
    walk_build = CustomPaths::build(walkways, {}, opt);
  }
}

void KingdomIsland::turn_spinners(double dt) {
  spin_time += dt;
  for (const Spinner& s : spinners)
    if (s.node)
      s.node->set_transform(Transform3D(s.rest.basis * Basis::from_axis_angle(s.axis, float(spin_time * s.speed)), s.rest.origin));
}

Task KingdomIsland::_build_town(Slice* sl) {
  IslandLayout* lay = layout.get();
  if (!lay || !_town || !_full) co_return;
  const Json biome = jget(spec, "biome");
  const float frost = float(jnum(biome, "frost", 0.0));
  std::map<std::string, Color> kit_tint;
  for (const char* k : {"wood", "plain", "roof", "stone", "metal", "glass"})
    if (jget(jget(biome, "kit"), k).is_array()) kit_tint[k] = biome_tint(biome, k);
  // The custom pieces, each a node of its own with its colliders.
  for (const CustomPlacement& c : lay->pl.customs) {
    set_stage(sl, "kit customs");
    co_await slice_yield(sl);
    if (!_full) co_return;
    if (auto node = CustomKit::unattached(c.piece, c.xf, true)) _add(_full, std::move(node));
  }
  // The kit pieces, a group at a time.
  while (!lay->merged.empty()) {
    set_stage(sl, "kit groups");
    co_await slice_yield(sl);
    if (!_town) co_return;
    KitMerge::Groups one;
    one.insert(lay->merged.extract(lay->merged.begin()));
    for (auto& node : KitMerge::nodes(std::move(one), frost, LAYERS, kit_tint)) _add(_town, std::move(node));
  }
  // The kit's turning parts, each a node of its own.
  for (const PlacedPiece& pc : lay->pl.placed) {
    const auto& rows = HexKit::spinners(pc.piece);
    if (rows.empty()) continue;
    set_stage(sl, "kit spinners");
    co_await slice_yield(sl);
    if (!_town) co_return;
    for (const HexKit::SpinnerRow& r : rows) {
      if (!r.mesh) continue;
      auto node = std::make_unique<MeshInstance3D>("Spinner");
      node->set_mesh(r.mesh);
      const float local = pc.xf.basis.get_scale().y;
      for (int k = 0; k < r.mesh->surface_count() && k < int(r.kinds.size()); ++k) {
        const std::string& kind = r.kinds[size_t(k)];
        node->set_surface_override_material(k, HexKit::material(kind, kit_tint.count(kind) ? kit_tint[kind] : Color(1, 1, 1, 1), frost, local));
      }
      Spinner sp;
      sp.rest = pc.xf * r.transform;
      node->set_transform(sp.rest);
      node->set_cast_shadow(ShadowCasting::OFF);
      node->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
      const Vec3 size = r.mesh->aabb().size;
      sp.axis = size.x < size.y && size.x < size.z ? Vec3(1, 0, 0) : (size.y < size.z ? Vec3(0, 1, 0) : Vec3(0, 0, 1));
      sp.speed = sp.axis.z > 0.5f ? 0.5f : 0.9f;
      sp.node = node.get();
      spinners.push_back(sp);
      _add(_town, std::move(node));
    }
  }
  // The kit trees, merged by the tree pack (its mesh assembled on a worker).
  if (!lay->pl.trees.empty()) {
    set_stage(sl, "kit trees");
    co_await slice_yield(sl);
    std::vector<TreePack::Row> rows;
    for (const PackTreeRow& t : lay->pl.trees) rows.push_back({t.model, t.xf, int64_t(t.seed)});
    std::vector<std::unique_ptr<MeshInstance3D>> made;
    Task trees = TreePack::build(std::move(rows), jstr(biome, "trees", "temperate"), sl, &made);
    co_await trees;
    if (!_town) co_return;
    for (auto& n : made) _add(_town, std::move(n));
  }
  // The docks, rib cages and tent frames.
  set_stage(sl, "docks");
  co_await slice_yield(sl);
  if (!_town) co_return;
  auto plain = [](std::unique_ptr<MeshInstance3D> n, uint32_t layers) {
    n->set_layer_mask(layers);
    n->set_cast_shadow(ShadowCasting::OFF);
    n->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    return n;
  };
  if (!lay->wood.positions.empty())
    _add(_town, plain(mesh_node("Docks", std::move(lay->wood), HexKit::material("wood", times(DOCK_WOOD, biome_tint(biome, "wood")))),
                      LAYERS));
  if (!lay->canvas.positions.empty())
    _add(_town, plain(mesh_node("Canvas", std::move(lay->canvas), HexKit::material("plain", Color(1, 1, 1, 1), frost * 0.8f)),
                      LAYERS));
  if (!lay->logs.positions.empty())
    _add(_town, plain(mesh_node("Stakes", std::move(lay->logs), HexKit::material("wood", biome_tint(biome, "wood"), frost)),
                      LAYERS));
  if (lay->bone_used && !lay->bone.positions.empty())
    _add(_town, plain(mesh_node("Bones", std::move(lay->bone), HexKit::material("stone", BONE_TINT)), 1u));
  // The dock signs: the board's face and the island's title.
  set_stage(sl, "signs");
  co_await slice_yield(sl);
  if (!_town) co_return;
  for (const IslandLayout::Sign& s : lay->signs) {
    auto face = mesh_node("SignFace", IslandLayout::unit_box(), HexKit::material("wood", IslandLayout::SIGN_FACE));
    face->set_transform(s.board);
    face->set_cast_shadow(ShadowCasting::OFF);
    _add(_town, std::move(face));
    auto label = sign_label("Sign", s, 0.0034f, 14, 60.0f);
    label->autowrap = true;
    label->width = 820.0f;
    _add(_town, std::move(label));
  }
  // The words on the signposts' arms, a label a face.
  for (const IslandLayout::Sign& s : lay->post_words) {
    set_stage(sl, "signs");
    co_await slice_yield(sl);
    if (!_town) co_return;
    _add(_town, sign_label("PostWord", s, 0.0012f, 12, 30.0f));
  }
  // The lamp posts and the gates' lanterns, as one lantern set.
  set_stage(sl, "lamps");
  co_await slice_yield(sl);
  if (!_town) co_return;
  if (!lay->lamps.empty() || !lay->fire_pools.empty()) {
    auto lan = std::make_unique<Lanterns>();
    lan->set_name("Lanterns");
    lan->day_night = day_night;
    // The pools lie on what a walker stands on: the decks, else the drawn ground.
    lan->pool_ground = [lay](float x, float z, float) { return float(lay->pl.support_y(x, z, lay->mesh_y(x, z))); };
    if (json_truthy(jget(biome, "snow"))) {
      lan->pool_strength = 0.5f;
      lan->pool_hue = Color(0.82f, 1.0f, 1.0f);
    }
    for (const IslandLayout::FirePool& f : lay->fire_pools) lan->extra_pools.push_back({f.centre, float(f.radius), float(f.strength)});
    for (const IslandLayout::Lamp& l : lay->lamps) {
      if (l.hanging) lan->add_hanging(l.at, float(l.yaw));
      else lan->add_post(l.at, float(l.yaw));
    }
    Lanterns* made = lan.get();
    _add(_town, std::move(lan));
    made->build();
  }
  // The walkways, built on the worker, made whole here.
  set_stage(sl, "walkways");
  co_await slice_yield(sl);
  if (!_full) co_return;
  if (!lay->walk_build.v.empty()) {
    WalkwayOptions opt;
    opt.tint = IslandLayout::walk_tint(biome);
    opt.eps = float(IslandLayout::WALK_EPS);
    opt.view = float(IslandLayout::WALK_VIEW);
    _add(_full, CustomPaths::make(lay->walk_build, "Walkways", opt));
    lay->walk_build = WalkwayBuild();
  }
}

}  // namespace vt
