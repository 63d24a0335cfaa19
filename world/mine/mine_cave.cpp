/*
 * Runs an enterable mine: a gate under a hill on the ground, and a spiral tunnel at `origin` above
 * it with ore to strike. `install` picks spots and `build_gate` sets up the gate, then queues the
 * hill and tunnel as small jobs, run at once when there is no Train. `process` compares the
 * player's position with the doorway and the tunnel's start to call `enter` or `leave`, and
 * `physics_process` turns tool motion into `hit_ore`. Tunnel geometry derives from a distance s
 * along the path, so walls, props, rooms and veins agree. `ores` holds the veins and `broken`
 * their break times, under the same keys.
 */
#include "world/mine/mine_cave.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "engine/assets/image.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/assets/surface_tool.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/rng.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/render/mesh.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "game/avatar/synth_sfx.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/omni_light_3d.h"
#include "game/core/train.h"
#include "game/progress/quest_state.h"
#include "game/rules/gear_stats.h"
#include "game/rules/inventory.h"
#include "game/rules/island_quests.h"
#include "game/rules/item_table.h"
#include "player/monke_player.h"
#include "player/stuck_rescue.h"
#include "sword/monke_sword.h"
#include "ui/item_models.h"
#include "ui/menu/monke_ui.h"
#include "world/islands/island_build.h"
#include "world/islands/layout.h"
#include "world/lights/hub_torches.h"
#include "world/lights/lanterns.h"
#include "world/look/prewarm.h"
#include "world/sky/day_night.h"
#include "world/town/npc.h"

namespace vt {

namespace {


float smooth(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
// Using floor keeps the result in 0..1 for negative input too: fract(-0.25) is 0.75.
float fract(float x) { return x - std::floor(x); }
float lerp(float a, float b, float t) { return a + (b - a) * t; }

// Coordinates are rounded to whole centimetres first, so tiny float differences in a position
// still give the same seed: 1.234 and 1.2341 both become 123. The step through int32_t gives
// negative coordinates a defined unsigned value.
uint32_t hash_vec(const Vec3& p) {
  uint32_t h = hash_mix(0x51ed27u, uint32_t(int32_t(std::lround(p.x * 100.0f))));
  h = hash_mix(h, uint32_t(int32_t(std::lround(p.y * 100.0f))));
  return hash_mix(h, uint32_t(int32_t(std::lround(p.z * 100.0f))));
}

std::shared_ptr<Mesh> one_mesh(MeshArrays a, const std::string& name) {
  MeshData d;
  d.name = name;
  a.name = name;
  d.add_surface(std::move(a));
  return Mesh::create(std::move(d));
}

// The shared meshes: a low-poly rock blob, a stalactite cone, the crystal, a unit box.
const std::shared_ptr<Mesh>& blob_mesh() {
  static std::shared_ptr<Mesh> m = one_mesh(PrimitiveMeshes::sphere(0.5f, 1.0f, 7, 4), "Blob");
  return m;
}
// The wide end, radius 0.4, is at +y and the point at -y. The collision hull in `_build_level`
// repeats the 0.4 and the six corners by hand, so the two must change together.
const MeshArrays& cone_arrays() {
  static MeshArrays a = PrimitiveMeshes::cylinder(0.4f, 0.0f, 1.0f, 6, 1, true, false);
  return a;
}
// The six-sided shaft fills y 0 to 0.2 and the tip y 0.2 to 0.32. The foot sits at the mesh's
// origin, so stretching a crystal along y makes it grow out of the wall and leaves its foot in
// place.
const std::shared_ptr<Mesh>& crystal_mesh() {
  static std::shared_ptr<Mesh> m = [] {
    SurfaceTool st;
    st.begin();
    st.append_from(PrimitiveMeshes::cylinder(0.085f, 0.085f, 0.2f, 6, 1, false, true), Transform3D(Basis(), Vec3(0, 0.1f, 0)));
    st.append_from(PrimitiveMeshes::cylinder(0.0f, 0.085f, 0.12f, 6, 1, false, false), Transform3D(Basis(), Vec3(0, 0.26f, 0)));
    return one_mesh(st.commit("Crystal"), "Crystal");
  }();
  return m;
}
// Shapes are shared by size in whole millimetres: 0.2801 and 0.2804 both give key 280 and get the
// shape made first. The returned reference stays good as more sizes are added, because a std::map
// does not move its entries.
const std::shared_ptr<Shape3D>& box_shape(const Vec3& size) {
  static std::map<std::tuple<int, int, int>, std::shared_ptr<Shape3D>> shapes;
  auto key = std::make_tuple(int(std::lround(size.x * 1000)), int(std::lround(size.y * 1000)), int(std::lround(size.z * 1000)));
  auto& s = shapes[key];
  if (!s) s = Shape3D::box(size);
  return s;
}

// A null `mat` leaves the mesh's own materials in place; otherwise one material covers the
// surfaces. The node belongs to `parent`, and the returned pointer is borrowed.
MeshInstance3D* drawn(Node* parent, const std::string& name, const std::shared_ptr<Mesh>& mesh,
                      const std::shared_ptr<Material>& mat, const Transform3D& xf) {
  auto* mi = parent->create_child<MeshInstance3D>(name);
  mi->set_mesh(mesh);
  if (mat)
    for (int i = 0; i < mesh->surface_count(); ++i) mi->set_surface_override_material(i, mat);
  mi->set_cast_shadow(ShadowCasting::OFF);
  mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  mi->distance_cull = GeometryInstance3D::DistanceCull::KEEP;
  mi->set_transform(xf);
  return mi;
}

// A box collider of the transform's scale, turned and placed as it is.
void box_collider(StaticBody3D* body, const Transform3D& xf, float scale = 1.0f) {
  // The drawn boxes are unit cubes, so the transform's scale is the box's size in metres.
  const Vec3 size = xf.basis.get_scale() * scale;
  auto* cs = body->create_child<CollisionShape3D>("Box", box_shape(size));
  // The scale already went into the shape's size. Leaving it in the basis as well would apply it
  // twice.
  cs->set_transform(Transform3D(xf.basis.orthonormalized(), xf.origin));
}

// A 128-pixel tiling texture from seeded noise: dirt (warm mottles and grit) or metal (brushed).
std::shared_ptr<Texture> cave_texture(const std::string& kind) {
  // `t` refers to the map's slot, so the assignment at the end fills the cache. A kind other than
  // "metal" gets the dirt recipe under its own key.
  static std::map<std::string, std::shared_ptr<Texture>> made;
  auto& t = made[kind];
  if (t) return t;
  constexpr int N = 128;
  Image img(N, N, Image::Format::RGBA8);
  const bool metal = kind == "metal";
  GradientNoise big(metal ? 71 : 13, 4.0f / N, 3), fine(metal ? 72 : 14, 32.0f / N, 2);
  Rng grit(metal ? 73 : 15);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      // Sampled on a torus so the texture tiles.
      const float a = float(x) / N * float(TAU), b = float(y) / N * float(TAU);
      // A circle of this radius, about 20.4, is 128 units round, so one pixel moves the sample by
      // about one noise unit, as on a flat plane, while the last pixel still meets the first.
      const float r = N / float(TAU);
      float v;
      if (metal) {
        // One pixel down moves this sample by about 0.2 units and one pixel across by 0.02, so the
        // streaks run about ten times longer along x than along y.
        const float streak = fine.get_2d(std::cos(b) * r * 0.2f, std::sin(b) * r * 0.2f + float(x) * 0.02f);
        v = 0.62f + 0.18f * big.get_3d(std::cos(a) * r, std::sin(a) * r, std::cos(b) * r) + 0.08f * streak;
      } else {
        v = 0.55f + 0.28f * big.get_3d(std::cos(a) * r, std::sin(a) * r, std::cos(b) * r + std::sin(b) * r) +
            0.12f * fine.get_3d(std::cos(a) * r, std::sin(a) * r, std::sin(b) * r);
        v += (grit.randf() - 0.5f) * 0.12f;
      }
      v = std::clamp(v, 0.0f, 1.0f);
      const Color c = metal ? Color(v * 0.95f, v * 0.96f, v, 1) : Color(v, v * 0.9f, v * 0.78f, 1);
      img.set_pixel(x, y, c);
    }
  t = Texture::from_image(img, true);
  return t;
}

Color mean_of(const std::string& kind) { return kind == "metal" ? Color(0.6f, 0.61f, 0.63f, 1) : Color(0.55f, 0.5f, 0.43f, 1); }

// Divides the texture's mean out of the tint, so the textured surface averages near the wanted
// colour. For dirt's red, 0.95 / 0.55 is 1.73, and a tint of 0.56 becomes 0.97. The gain stops at
// 3, which is reached for means under about 0.32.
Vec3 albedo_for(const Color& mean, const Vec3& tint) {
  auto ch = [](float m) { return std::min(0.95f / std::max(m, 0.05f), 3.0f); };
  return Vec3(ch(mean.r) * tint.x, ch(mean.g) * tint.y, ch(mean.b) * tint.z);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tables

const std::vector<OreRow>& MineCave::ORES() {
  // A row gives the kind, the item, the hits and fewest hits, the yield range, the pick tier, the
  // regrow time, a second item with its range, then the rock and fleck colours. Gold ore thus
  // takes 5 hits, at best 3, yields 1 to 2 and needs tier 2. The kind also names the materials
  // "rock:<kind>" and "fleck:<kind>".
  static const std::vector<OreRow> rows = {
      {"coal", "coal", 5, 3, 2, 3, 1, REGROW, "", 0, 0, Color(0.06f, 0.06f, 0.07f), Color(0.3f, 0.32f, 0.36f)},
      {"iron_ore", "iron_ore", 5, 3, 2, 3, 1, REGROW, "", 0, 0, Color(0.55f, 0.3f, 0.12f), Color(0.95f, 0.9f, 0.8f)},
      {"gold_ore", "gold_ore", 5, 3, 1, 2, 2, REGROW, "", 0, 0, Color(0.4f, 0.3f, 0.12f), Color(1.0f, 0.82f, 0.25f)},
      {"diamond", "diamond", 5, 3, 1, 2, 4, REGROW, "", 0, 0, Color(0.16f, 0.18f, 0.24f), Color(0.55f, 0.95f, 1.0f)},
      {"geode", "amethyst", 8, 5, 3, 5, 5, GEODE_WINDOW, "diamond", 1, 3, Color(0.36f, 0.32f, 0.38f), Color(0.78f, 0.45f, 1.0f)},
  };
  return rows;
}

// Gives null for an unknown kind. The pointer is into the static table and stays good for the
// process.
const OreRow* MineCave::ore(const std::string& kind) {
  for (const OreRow& r : ORES())
    if (kind == r.kind) return &r;
  return nullptr;
}

// Indexed by absolute depth, not by a cave's own room number. A row lists the veins by kind and
// count, the number of foes, and whether a geode may grow there. The kinds must exist in ORES,
// because `_add_vein` uses the looked-up row without a null test.
const std::array<LevelRow, 5>& MineCave::LEVELS() {
  static const std::array<LevelRow, 5> rows = {{
      {{{"iron_ore", 3}, {"coal", 1}}, 2, false},
      {{{"iron_ore", 3}, {"coal", 1}}, 2, false},
      {{{"gold_ore", 3}, {"iron_ore", 1}}, 3, false},
      {{{"gold_ore", 2}, {"diamond", 1}}, 3, true},
      {{{"diamond", 2}, {"gold_ore", 1}}, 4, true},
  }};
  return rows;
}

// `install` picks rows by position, 0 for the hub and 1 for the fort, so their order matters. The
// id seeds the cave's noise and geodes, so changing it reshapes the cave. The last value is
// replaced by the start level `install` works out.
const std::array<MineCaveSpec, 2>& MineCave::CAVES() {
  static const std::array<MineCaveSpec, 2> rows = {{{"hub", "BANANA MINE", 0}, {"fort", "DEEP MINE", 0}}};
  return rows;
}

// The cap is the table's size less two, so with five levels the deepest start is 3 and a cave has
// at least two rooms.
int MineCave::start_level(float distance) {
  return std::clamp(int(distance / START_PER_M), 0, int(LEVELS().size()) - 2);
}

MineCave::MineCave(std::string name) : Node3D(std::move(name)) {}
MineCave::~MineCave() = default;

// ---------------------------------------------------------------------------------------------
// Placing

MineCave::Spot MineCave::hub_spot(const Vec3& spawn, const GroundProbe& ground, const std::function<bool(const Spot&, bool)>& clear,
                                  const std::function<bool(const Vec3&)>& wet) {
  // Each ring is tried with the strict clearance first, then with the loose one.
  auto g = [&](float x, float z) { return ground ? ground(Vec3(x, spawn.y, z)) : NAN; };
  // Dry ground above the sea; the hub's lake shore is no place for a gate either.
  auto above = [&](float x, float z) {
    const float h = g(x, z);
    // Missing ground arrives as NAN and is turned down here, before its height reaches the water
    // test.
    return std::isfinite(h) && h > 0.4f && !(wet && wet(Vec3(x, h, z)));
  };
  auto settled = [&](float x, float z) { return level_round(g, above, x, z); };
  // The gate's fixed offset from the spawn wins as soon as its ground is dry and level. The rings
  // below are searched when it is not.
  const float gx = spawn.x + HUB_GATE.x, gz = spawn.z + HUB_GATE.z;
  if (settled(gx, gz)) return {Vec3(gx, g(gx, gz), gz), HUB_FACE};
  // Rings of spots round a centre, each facing the spawn; the first settled and clear one.
  auto ring = [&](float cx, float cz, const std::vector<float>& radii, int angles, bool strict) -> std::optional<Spot> {
    for (float r : radii)
      for (int k = 0; k < angles; ++k) {
        // The half step and the extra 0.6 rad turn the ring off the world's axes. With 8 angles
        // the first is 0.39 + 0.6 = 0.99 rad, and the rest follow 0.79 apart.
        const float a = float(TAU) * (float(k) + 0.5f) / float(angles) + 0.6f;
        const float x = cx + std::cos(a) * r, z = cz + std::sin(a) * r;
        if (!settled(x, z)) continue;
        Vec3 face(spawn.x - x, 0.0f, spawn.z - z);
        // A spot practically on the spawn has no direction to it, and normalizing that zero vector
        // would give NAN, so the default facing steps in.
        face = glm::length(face) < 1e-3f ? HUB_FACE : glm::normalize(face);
        Spot s{Vec3(x, g(x, z), z), face};
        if (clear && !clear(s, strict)) continue;
        return s;
      }
    return std::nullopt;
  };
  // Near the gate's own spot first, so the mine keeps its walk from the spawn where the hill there
  // is too steep; then round the spawn.
  std::vector<float> near_gate;
  // The 0.01 of slack keeps the outermost radius in the list when repeated float adding lands a
  // hair above NEAR_REACH.
  for (float r = NEAR_STEP; r <= NEAR_REACH + 0.01f; r += NEAR_STEP) near_gate.push_back(r);
  if (auto s = ring(gx, gz, near_gate, NEAR_ANGLES, true)) return *s;
  if (auto s = ring(spawn.x, spawn.z, {20.0f, 26.0f, 32.0f, 14.0f, 38.0f}, 8, true)) return *s;
  // A hub thick with palms: a spot whose mound and doorway swallow none.
  if (auto s = ring(gx, gz, near_gate, NEAR_ANGLES, false)) return *s;
  // Last resort when no ring had a place: about 8.5 m from the spawn, facing back to it, with no
  // test of slope or clearance. With no ground found, the spawn's own height is used.
  const float x = spawn.x - 6.0f, z = spawn.z - 6.0f;
  const float h = g(x, z);
  return {Vec3(x, std::isfinite(h) ? h : spawn.y, z), glm::normalize(Vec3(1, 0, 1))};
}

bool MineCave::level_round(const std::function<float(float, float)>& g, const std::function<bool(float, float)>& dry,
                           float x, float z) {
  // Dry and near level 7 m round: a gate on a steep slope or at a cliff's edge cannot be walked into.
  if (!dry(x, z)) return false;
  // `dry` has already turned down spots whose ground is NAN, and it runs before the height test
  // for the outer points too. That order matters: a comparison with NAN is false, so a missing
  // height would pass as level.
  const float h = g(x, z);
  for (const Vec2 o : {Vec2(7, 0), Vec2(-7, 0), Vec2(0, 7), Vec2(0, -7)})
    if (!dry(x + o.x, z + o.y) || std::abs(g(x + o.x, z + o.y) - h) > LEVEL_WITHIN) return false;
  return true;
}

MineCave::Spot MineCave::fort_spot(const KingdomIsland& fort, const std::function<bool(const Spot&, bool)>& clear) {
  const Vec3 centre = fort.global_position();
  auto spot_at = [&](Vec2 off, bool search = true) {
    // `f` is in the island's frame and may have been moved by `flat_spot`. It is returned beside
    // the world spot because `is_free` and the level test below work in island coordinates.
    const Xz f = search ? fort.flat_spot(off.x, off.y) : Xz{off.x, off.y};
    const Vec3 at = fort.to_world(f.x, fort.layout ? fort.layout->ground_at(f.x, f.z) : fort.ground_at(f.x, f.z), f.z);
    Vec3 face(centre.x - at.x, 0.0f, centre.z - at.z);
    face = glm::length(face) < 1e-3f ? HUB_FACE : glm::normalize(face);
    return std::pair{Spot{at, face}, f};
  };
  // As at the hub, a spot must be level enough round it to walk up to its door: a flat spot at a
  // plateau's foot would face the gate into its wall.
  auto g = [&fort](float x, float z) { return float(fort.layout ? fort.layout->ground_at(x, z) : fort.ground_at(x, z)); };
  auto dry = [&g](float x, float z) { return g(x, z) > 0.4f; };
  auto fits = [&](Vec2 off, bool search) -> std::optional<Spot> {
    const auto [s, f] = spot_at(off, search);
    // The clearance test asks the physics server, so it comes last and runs for spots that already
    // passed the ground tests. A missing `clear` counts as clear.
    if (fort.is_free(f.x, f.z, 8.0) && level_round(g, dry, float(f.x), float(f.z)) && (!clear || clear(s, true))) return s;
    return std::nullopt;
  };
  for (const Vec2& off : FORT_SPOTS)
    if (auto s = fits(off, true)) return *s;
  // None of them: points on rings round each, out to FORT_REACH, the nearest ring first, taken as
  // they are (level round them, not searched for a flat spot).
  for (const Vec2& off : FORT_SPOTS)
    for (float r = NEAR_STEP / 2; r <= FORT_REACH + 0.01f; r += NEAR_STEP / 2)
      for (int k = 0; k < NEAR_ANGLES / 2; ++k) {
        // These rings use half as many angles as the hub's, but their radii grow by half a step,
        // so the search is finer outward and coarser round.
        const float a = float(TAU) * (float(k) + 0.5f) / float(NEAR_ANGLES / 2);
        if (auto s = fits(off + Vec2(std::cos(a), std::sin(a)) * r, false)) return *s;
      }
  // With nothing fitting, the first listed spot is used after the flat-spot search alone, so the
  // fort still gets its cave.
  return spot_at(FORT_SPOTS[0]).first;
}

std::vector<MineCave*> MineCave::install(const MineSite& site, const std::string& part) {
  std::vector<MineCave*> out;
  // Without a parent there is nowhere to put a cave, and the list comes back empty.
  if (!site.parent) return out;
  // "hub" makes the first cave, "kingdoms" the fort's, and "all" both. The fort's also needs
  // `site.fort`.
  if (part != "hub" && part != "all" && part != "kingdoms") {
    log_warn("MineCave: unknown part \"" + part + "\"; no cave made");
    return out;
  }
  auto clear = [&site](const Spot& s, bool strict) {
    const Vec3 right = glm::cross(Vec3(0, 1, 0), s.face);
    for (const Vec3& t : site.trees) {
      if (strict) {
        // The strict rule is a plain circle, so one tree within 7.5 m on the flat refuses the
        // spot, whichever side it stands on.
        if (glm::length(Vec2(t.x - s.at.x, t.z - s.at.z)) < 7.5f) return false;
        continue;
      }
      // Loosely: no tree where the mound, the doorway or the walk up to it would stand.
      const Vec3 d = t - s.at;
      const float lx = glm::dot(d, right), lz = glm::dot(d, s.face);
      // The mound's footprint as an ellipse one metre wider than the hill. A sum under 1 puts the
      // tree inside it. The second test is a lane 6 m wide, from 1 m behind the door to 7 m in
      // front.
      const float ex = lx / (MOUND_RX + 1.0f), ez = (lz - MOUND_Z0) / (MOUND_RZ + 1.0f);
      if (ex * ex + ez * ez < 1.0f || (std::abs(lx) < 3.0f && lz > -1.0f && lz < 7.0f)) return false;
    }
    PhysicsServer* ps = PhysicsServer::get();
    if (!ps) return true;
    // Strictly nothing in the box the mound fills; loosely nothing on the walk up to the door.
    static std::shared_ptr<Shape3D> mound_box = Shape3D::box(Vec3(15.0f, 2.0f, 16.0f));
    static std::shared_ptr<Shape3D> walk_box = Shape3D::box(Vec3(3.0f, 1.6f, 6.0f));
    ShapeQuery q;
    // The strict box spans 0.9 to 2.9 m above the spot and the loose one 0.8 to 2.4 m, so gently
    // uneven ground does not count as an obstacle. The loose box covers the stretch from 1 to 7 m
    // in front of the door.
    q.shape = strict ? mound_box.get() : walk_box.get();
    const Vec3 at = strict ? s.at - s.face * 3.5f + Vec3(0, 1.9f, 0) : s.at + s.face * 4.0f + Vec3(0, 1.6f, 0);
    q.transform = Transform3D(Basis(right, Vec3(0, 1, 0), s.face), at);
    // One slot is enough, because a single hit already refuses the spot.
    ShapeResult r[1];
    return ps->intersect_shape(q, r, 1) == 0;
  };
  auto make = [&](const Spot& spot, int index, const char* name, const MineSite& own) {
    auto made = std::make_unique<MineCave>(name);
    MineCave* c = made.get();
    // The site and spec must be in place before `build_gate`, which reads the id for its seeds,
    // the start level for its room count and the site for ground and player.
    c->site = own;
    c->spec = CAVES()[size_t(index)];
    // The farther the gate is from the spawn, measured on the flat, the deeper the cave starts.
    c->spec.start = start_level(glm::length(Vec2(spot.at.x - site.spawn.x, spot.at.z - site.spawn.z)));
    // Ownership passes to the parent here. `c` stays usable because the node itself does not move.
    site.parent->add_child(std::move(made));
    c->build_gate(spot.at, spot.face);
    c->add_to_group(GROUP);
    out.push_back(c);
  };
  if (part != "kingdoms") make(hub_spot(site.spawn, site.ground, clear, site.wet), 0, "MineCaveHub", site);
  if (part != "hub" && site.fort) {
    // The fort's ground is its island's: a world point into the island's frame and back.
    MineSite own = site;
    // The ground function is kept by the cave and can outlive the island. The reference is asked
    // on each call, and a missing island answers NAN, which the callers treat as no ground.
    ObjectRef<KingdomIsland> island(site.fort);
    own.ground = [island](const Vec3& p) -> float {
      const KingdomIsland* k = island.get();
      if (!k) return NAN;
      // The island may be turned or moved, so the world point goes into its frame, the height is
      // read there, and the result goes back to a world height.
      const Vec3 l = k->global_transform().affine_inverse().xform(p);
      const double y = k->layout ? k->layout->ground_at(l.x, l.z) : k->ground_at(l.x, l.z);
      return k->to_world(l.x, y, l.z).y;
    };
    own.wet = {};
    make(fort_spot(*site.fort, clear), 1, "MineCaveFort", own);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The path

Vec3 MineCave::path_local(float s) {
  // A straight entrance of length ENT along -z, then a helix to the right round the vertical axis
  // x = R, z = -ENT, dropping PITCH per turn. A quarter turn in, the floor is at (R, -PITCH/4,
  // -ENT - R). s counts the horizontal length, not the slope. The result is relative to `origin`.
  if (s <= ENT) return Vec3(0.0f, 0.0f, -s);
  const float th = (s - ENT) / R;
  return Vec3(R - R * std::cos(th), -th * PITCH / float(TAU), -ENT - R * std::sin(th));
}

// The heading is kept level and leaves out the slope, so frames and posts stand upright. At the
// helix's start it is (0, 0, -1), the same as in the entrance, so there is no kink.
Vec3 MineCave::path_fwd(float s) {
  if (s <= ENT) return Vec3(0, 0, -1);
  const float th = (s - ENT) / R;
  return Vec3(std::sin(th), 0.0f, -std::cos(th));
}

Vec3 MineCave::path_right(float s) {
  const Vec3 f = path_fwd(s);
  return Vec3(-f.z, 0.0f, f.x);
}

// A world point on the path: x metres to the right of the middle and y above the floor.
Vec3 MineCave::point(float s, float x, float y) const {
  return origin + path_local(s) + path_right(s) * x + Vec3(0, y, 0);
}

// The reverse of `path_local`: the angle round the axis says where on a turn the point is, and its
// height says which turn.
float MineCave::path_s(const Vec3& world) const {
  const Vec3 l = world - origin;
  double th0 = std::atan2(double(-ENT - l.z), double(R - l.x));
  th0 = std::fmod(th0, TAU);
  if (th0 < 0) th0 += TAU;
  // The angle at which the floor would lie 1 m below the point. A body about a metre off the floor
  // thus matches its turn best, with half a PITCH to spare up and down before the next turn would
  // be chosen.
  const double t = -(double(l.y) - 1.0) * TAU / PITCH;
  const double n = std::round((t - th0) / TAU);
  const double th = th0 + TAU * n;
  // In the entrance the angle comes out slightly negative and wraps to just under a full turn; the
  // height then picks n = -1, which makes th negative. So th at or below 0 means the straight
  // part, where s is read from z.
  if (th <= 0.0) return std::clamp(-l.z, 0.0f, ENT);
  return std::min(float(ENT + R * th), total_len());
}

// A room index counted from this cave's first room. The entrance, where the value is negative,
// belongs to room 0, and points past the end belong to the last room.
int MineCave::level_at(float s) const { return std::clamp(int(std::floor((s - ENT) / LVL_ARC)), 0, _rooms - 1); }

float MineCave::chamber(float s) const {
  if (s < ENT) return 0.0f;
  const float u = fract((s - ENT) / LVL_ARC);
  return smooth(0.2f, 0.42f, u) * (1.0f - smooth(0.78f, 0.96f, u));
}

Vec2 MineCave::dims(float s) const {
  // Over the last 5 m the passage narrows to a half-width of 1.6 and a height of 2.4, whatever the
  // chamber would ask for. x of the result is the half-width, not the full width.
  const float e = std::clamp((total_len() - s) / 5.0f, 0.0f, 1.0f);
  const float c = chamber(s);
  return Vec2(lerp(1.6f, lerp(TUN_W, CAV_W, c), e), lerp(2.4f, lerp(TUN_H, CAV_H, c), e));
}

// phi runs from the right floor edge at 0, over the crown at half of PI, to the left edge at PI.
// The point starts on a half ellipse and noise then pushes it out, away from a centre 0.3 of the
// height up.
Vec3 MineCave::wall_local(float s, float phi) const {
  const Vec2 d = dims(s);
  const float w = d.x, h = d.y;
  const Vec3 right = path_right(s), up(0, 1, 0);
  const Vec3 base = path_local(s) + right * (w * std::cos(phi)) + up * (h * std::sin(phi));
  Vec2 o(w * std::cos(phi), h * std::sin(phi) - 0.3f * h);
  o = glm::length(o) > 1e-6f ? glm::normalize(o) : Vec2(0, 1);
  const Vec3 out = right * o.x + up * o.y;
  const Vec3 wp = origin + base;
  // The push fades to zero at both floor edges, so the wall meets the flat floor without a gap.
  // The noise is read at world positions, so neighbouring sections agree on shared points. The
  // factor stays positive while the noise is above about -1.2, which keeps the rock out of the
  // passage.
  const float depth = lerp(0.8f, 1.7f, chamber(s)) * smooth(0.0f, 0.45f, std::sin(phi)) *
                      (0.55f + 0.45f * _wall_noise.get_3d(wp.x, wp.y, wp.z));
  return base + out * depth;
}

// The four places lie at 0.5 to 0.7 of the room's arc, inside the stretch where the chamber has
// its full width, and on both sides of the rails.
std::vector<Vec3> MineCave::foe_spots(int i) const {
  std::vector<Vec3> out;
  for (const Vec2 ax : {Vec2(0.5f, 1.6f), Vec2(0.62f, -2.2f), Vec2(0.7f, 2.4f), Vec2(0.56f, -0.8f)})
    out.push_back(point(ENT + LVL_ARC * (float(i) + ax.x), ax.y));
  return out;
}

float MineCave::floor_at(const Vec3& at, int i) const {
  const float s = path_s(at);
  // NAN means no floor for that room here: either the point belongs to another room or, below, it
  // is within 0.6 m of the wall's foot. The callers must test for it.
  if (level_at(s) != i) return NAN;
  const Vec3 c = point(s);
  const float side = std::abs(glm::dot(at - c, path_right(s)));
  if (side > dims(s).x - 0.6f) return NAN;
  return c.y;
}

// Takes an absolute depth into LEVELS, and a depth outside the table has no foes.
int MineCave::foes_at(int depth) const {
  if (depth < 0 || depth >= int(LEVELS().size())) return 0;
  return LEVELS()[size_t(depth)].foes;
}

Vec3 MineCave::door_world() const { return gate ? gate->global_position() : global_position(); }

Vec3 MineCave::exit_point() const {
  if (!gate) return global_position();
  const Transform3D g = gate->global_transform();
  const Vec3 f = g.basis.z(), r = g.basis.x();
  // Tries spots ever farther from the door, and at each distance the middle first, then 1.2 m to
  // either side. The first that `land` accepts wins. Without a rescue helper, the first spot is
  // used, raised 0.1 m.
  StuckRescue* rescue = site.player ? site.player->stuck : nullptr;
  for (float d : {2.6f, 3.4f, 4.4f, 5.6f, 7.0f, 9.0f})
    for (float x : {0.0f, 1.2f, -1.2f}) {
      const Vec3 p = g.origin + f * d + r * x;
      if (!rescue) return p + Vec3(0, 0.1f, 0);
      if (auto at = rescue->land(p)) return *at;
    }
  const Vec3 p = g.origin + f * 2.6f;
  return rescue ? rescue->safe_spot(p) : p;
}

// ---------------------------------------------------------------------------------------------
// Materials

std::shared_ptr<Material> MineCave::mat(const std::string& kind) {
  static std::map<std::string, std::shared_ptr<Material>> cache;  // one per kind for the process
  // The material is shared by the caves and veins that ask for its kind. A look that belongs to
  // one vein, such as a flash or a crack, must therefore go through an overlay or an instance
  // parameter, not through a change to the material.
  if (auto it = cache.find(kind); it != cache.end()) return it->second;
  std::shared_ptr<Material> out;
  auto rock_shader = []() -> std::shared_ptr<ShaderMaterial> {
    auto sh = Shader::load(ROCK_SHADER);
    if (!sh) {
      log_error(std::string("MineCave: the cave-rock shader ") + ROCK_SHADER + " is missing; the cave is drawn plain");
      return nullptr;
    }
    return ShaderMaterial::create(sh);
  };
  // The common recipe for stone: dirt texture, tint corrected for the texture's mean, and bands
  // that are off on floors. Gate rock stands outdoors, so `in_cave` is false for it. Returns null
  // when the shader is missing, and the caller's kind then falls to the plain material at the end.
  auto rock_like = [&](const Vec3& tint, bool floor, bool gate_rock) {
    auto m = rock_shader();
    if (!m) return std::shared_ptr<ShaderMaterial>();
    const Color mean = mean_of("dirt");
    m->set_texture("tex", cave_texture("dirt"));
    m->set_param("tex_mean", Vec3(mean.r, mean.g, mean.b));
    m->set_param("albedo", albedo_for(mean, tint));
    m->set_param("strata", floor ? 0.0f : (gate_rock ? 0.4f : 1.0f));
    m->set_param("patches", floor ? 0.6f : 0.45f);
    m->set_param("contrast", floor ? 1.3f : 1.0f);
    m->set_param("in_cave", !gate_rock);
    return m;
  };
  if (kind == "rock" || kind == "gate") {
    out = rock_like(Vec3(0.56f, 0.48f, 0.4f), false, kind == "gate");
  } else if (kind == "floor") {
    out = rock_like(Vec3(0.48f, 0.41f, 0.34f), true, false);
  } else if (kind == "stal") {
    auto m = rock_like(Vec3(0.56f, 0.48f, 0.4f) * 1.3f, false, false);
    if (m) m->set_param("strata", 0.5f);
    out = m;
  } else if (kind == "wood" || kind == "rail") {
    auto m = rock_shader();
    if (m) {
      const bool wood = kind == "wood";
      auto tex = wood ? Texture::load(HubTorches::WOOD_TEX, true) : cave_texture("metal");
      // A missing wood picture falls back to the dirt texture, so the shader still has something
      // to sample.
      if (!tex) tex = cave_texture("dirt");
      m->set_texture("tex", tex);
      const Color mean = wood ? Color(0.5f, 0.36f, 0.24f, 1) : mean_of("metal");
      m->set_param("tex_mean", Vec3(mean.r, mean.g, mean.b));
      m->set_param("albedo", wood ? Vec3(1.05f, 0.84f, 0.64f) : Vec3(0.5f, 0.5f, 0.54f));
      m->set_param("tex_scale", wood ? 1.0f : 2.0f);
      m->set_param("contrast", wood ? 0.9f : 1.0f);
      m->set_param("strata", 0.0f);
      m->set_param("patches", wood ? 0.35f : 0.2f);
      m->set_param("vibrance", wood ? -0.05f : 0.0f);
      m->set_param("use_uv", true);
      m->set_param("in_cave", true);
    }
    out = m;
  } else if (kind == "gate_wood") {
    auto m = std::make_shared<StandardMaterial3D>();
    m->albedo_color = Color(0.78f, 0.58f, 0.36f, 1);
    m->albedo_texture = Texture::load(HubTorches::WOOD_TEX, true);
    m->texture_filter = TextureFilter::NEAREST_MIPMAP;
    out = m;
  } else if (kind.rfind("rock:", 0) == 0) {
    // The number is the length of the "rock:" prefix; what follows it is the ore's kind. "fleck:"
    // below is one longer.
    const OreRow* o = ore(kind.substr(5));
    auto m = rock_like(Vec3(0.56f, 0.48f, 0.4f), false, false);
    if (m && o) {
      const Color mean = mean_of("dirt");
      // Slightly lighter than the table's colour, with a small floor so near-black rock still
      // shows: coal's red of 0.06 becomes 0.096.
      const Vec3 want(o->rock.r * 1.1f + 0.03f, o->rock.g * 1.1f + 0.03f, o->rock.b * 1.1f + 0.03f);
      m->set_param("albedo", albedo_for(mean, want));
      m->set_param("strata", 0.0f);
    }
    out = m;
  } else if (kind.rfind("fleck:", 0) == 0) {
    const OreRow* o = ore(kind.substr(6));
    if (auto sh = Shader::load("res://ui/ore_item.glsl")) {
      auto m = ShaderMaterial::create(sh);
      m->set_param("use_tex", false);
      m->set_param("lift", 0.0f);
      if (o) m->set_param("tint", o->fleck);
      out = m;
    }
  } else if (kind == "geode" || kind == "crystal") {
    // ORES has a "geode" row, and the lines below use it without a null test, so that row must
    // stay.
    const OreRow* o = ore("geode");
    if (auto sh = Shader::load(kind == "geode" ? GEODE_SHADER : CRYSTAL_SHADER)) {
      auto m = ShaderMaterial::create(sh);
      if (kind == "geode") m->set_param("rock", o->rock);
      m->set_param("glow", o->fleck);
      out = m;
    } else {
      log_error("MineCave: the " + kind + " shader is missing; it is drawn plain");
    }
  } else if (kind == "mouth") {
    if (auto sh = Shader::load(MOUTH_SHADER)) {
      auto m = ShaderMaterial::create(sh);
      m->transparency = Transparency::ALPHA;
      m->depth_write_disabled = true;
      m->cull_mode = CullMode::DISABLED;
      out = m;
    }
  } else if (kind == "flash") {
    // Laid over a struck vein's rock for a blink: it lightens what it covers without hiding it.
    auto m = StandardMaterial3D::create();
    m->albedo_color = Color(1.0f, 1.0f, 0.95f, 0.6f);
    m->unshaded = true;
    m->transparency = Transparency::ADDITIVE;
    m->depth_write_disabled = true;
    Prewarm::register_material(m);
    out = m;
  } else if (kind == "chip") {
    auto m = StandardMaterial3D::create();
    m->vertex_color_use_as_albedo = true;
    m->unshaded = true;
    out = m;
  } else if (kind == "dark") {
    auto m = std::make_shared<StandardMaterial3D>();
    m->albedo_color = Color(0.02f, 0.02f, 0.025f, 1);
    m->unshaded = true;
    out = m;
  }
  if (!out) {
    auto m = std::make_shared<StandardMaterial3D>();
    m->albedo_color = Color(0.45f, 0.4f, 0.36f, 1);
    out = m;
  }
  cache[kind] = out;
  return out;
}

// ---------------------------------------------------------------------------------------------
// The gate, the miner and the mound

void MineCave::build_gate(const Vec3& at, const Vec3& face_in) {
  // The facing is flattened so the gate stands upright on a slope. A facing that was purely
  // vertical becomes +z, since it could not be normalized.
  Vec3 face(face_in.x, 0.0f, face_in.z);
  face = glm::length(face) < 1e-4f ? Vec3(0, 0, 1) : glm::normalize(face);
  const Vec3 right = glm::cross(Vec3(0, 1, 0), face);  // +x to the right seen from the mound
  // The seeds come from the cave's id, so hill and tunnel have the same shape in every run. The
  // noise must exist before the jobs are queued, as the wall and mound heights read it.
  _wall_noise = GradientNoise(hash_text(spec.id), 0.16f, 3);
  _mound_noise = GradientNoise(uint64_t(hash_text(spec.id)) + 7, 0.28f, 2);
  // With five levels, a start of 3 leaves two rooms. The room count decides how many jobs, chunks
  // and metres of tunnel there are.
  _rooms = int(LEVELS().size()) - spec.start;

  auto g = std::make_unique<Node3D>("Gate");
  gate = add_child(std::move(g));
  // Set apart from the parent's transform, so the world position given next holds wherever the
  // cave node itself sits.
  gate->set_top_level(true);
  gate->set_global_transform(Transform3D(Basis(right, Vec3(0, 1, 0), face), at));
  _gate_body = gate->create_child<StaticBody3D>("GateBody");
  _gate_body->set_collision_layer(1);
  _gate_body->set_meta("surface", std::string("rock"));

  Rng rng(hash_text(spec.id));
  const auto box = one_mesh(PrimitiveMeshes::box(Vec3(1)), "Box");
  const auto rock = mat("gate");
  // The back wall and the dark opening.
  box_collider(_gate_body, Transform3D(Basis::from_scale(Vec3(6, 3, 0.8f)), Vec3(0, 1.5f, -3.6f)));
  drawn(gate, "Opening", box, mat("dark"), Transform3D(Basis::from_scale(Vec3(5, 3.2f, 0.2f)), Vec3(0, 1.6f, -3.3f)));
  // Ground height under a gate-local point, relative to the gate's own height. Unknown ground
  // counts as level with the gate.
  auto ground_local = [&](const Vec3& local) {
    const Vec3 w = gate->global_transform().xform(local);
    const float h = site.ground ? site.ground(w) : NAN;
    return std::isfinite(h) ? h - at.y : 0.0f;
  };
  auto blob = [&](Vec3 c, Vec3 size, bool grounded) {
    if (grounded) {
      // A grounded blob keeps its top and is stretched down until it reaches 0.25 m below the
      // ground, so none hangs in the air on a falling slope. Ground higher than the gate is
      // ignored.
      const float gg = std::min(ground_local(c), 0.0f);
      const float top = c.y + 0.55f * size.y, bottom = std::min(c.y - 0.5f * size.y, gg - 0.25f);
      c.y = 0.5f * (top + bottom);
      // The division undoes the 1.1 used when drawing. On level ground a blob at height 1.6 with
      // size 3.4 runs from -0.25 to 3.47, so its size becomes 3.72 / 1.1 = 3.38.
      size.y = (top - bottom) / 1.1f;
    }
    const Basis turn = Basis::from_euler_yxz(Vec3(rng.randf_range(-0.3f, 0.3f), rng.randf_range(0.0f, float(TAU)),
                                                  rng.randf_range(-0.3f, 0.3f)));
    drawn(gate, "Blob", blob_mesh(), rock, Transform3D(turn * Basis::from_scale(size * 1.1f), c));
    // The collider is a smaller box with the same turn, which roughly fills the round lump. A
    // full-size box would put solid corners where no rock is seen.
    auto* cs = _gate_body->create_child<CollisionShape3D>("BlobCol", box_shape(size * 0.72f));
    cs->set_transform(Transform3D(turn, c));
  };
  for (float sx : {-1.0f, 1.0f}) {
    blob(Vec3(sx * 2.3f, 1.6f, -1.2f), Vec3(2.4f, 3.4f, 2.6f), true);
    blob(Vec3(sx * 2.4f, 1.5f, -3.2f), Vec3(2.6f, 3.2f, 2.4f), true);
  }
  blob(Vec3(0, 3.7f, -1.9f), Vec3(5.6f, 1.8f, 4.6f), false);
  const auto wood = mat("gate_wood");
  drawn(gate, "Floor", box, rock, Transform3D(Basis::from_scale(Vec3(3.4f, 0.5f, 4.0f)), Vec3(0, -0.15f, -1.6f)));
  for (float sx : {-1.45f, 1.45f})
    drawn(gate, "Post", box, wood, Transform3D(Basis::from_scale(Vec3(0.28f, 2.8f, 0.28f)), Vec3(sx, 1.4f, 0.15f)));
  drawn(gate, "Lintel", box, wood, Transform3D(Basis::from_scale(Vec3(3.2f, 0.3f, 0.3f)), Vec3(0, 2.85f, 0.15f)));
  // The post stands just behind the board, so its top never shows through the lettering.
  drawn(gate, "SignPost", box, wood, Transform3D(Basis::from_scale(Vec3(0.2f, 2.2f, 0.2f)), Vec3(3.6f, 1.1f, 1.44f)));
  drawn(gate, "Board", box, wood, Transform3D(Basis::from_scale(Vec3(2.4f, 0.9f, 0.12f)), Vec3(3.6f, 2.1f, 1.6f)));
  auto* sign = gate->create_child<Label3D>("Sign");
  // People read depths from 1, the table from 0: a start of 0 shows as "Depth 1 - 5".
  sign->text = spec.title + "\nDepth " + std::to_string(spec.start + 1) + " - " + std::to_string(int(LEVELS().size()));
  sign->font_size = 64;
  sign->pixel_size = 0.0045f;
  sign->modulate_color = Color(0.98f, 0.9f, 0.7f, 1);
  sign->outline_modulate = Color(0.15f, 0.08f, 0.03f, 1);
  sign->outline_size = 10;
  sign->shaded = false;
  sign->double_sided = false;
  // The board's front is at z = 1.66, so the letters float 2 cm before it and do not flicker
  // against the wood.
  sign->set_position(Vec3(3.6f, 2.1f, 1.68f));

  // The miner, on the side away from the sign.
  if (site.player) {
    auto made = std::make_unique<QuestNpc>("Miner");
    made->player = site.player;
    made->avatar_of_player = site.avatar;
    QuestNpc* n = add_child(std::move(made));
    n->set_top_level(true);
    // cross(face, up) is the opposite of the gate's +x, and the sign stands at +3.6 on x, so this
    // is the free side of the door.
    const Vec3 spot = at + face * 2.4f + glm::cross(face, Vec3(0, 1, 0)) * 2.2f;
    // The ground function is copied, so the miner's own callback does not reach back into the
    // cave.
    GroundProbe gp = site.ground;
    n->setup(spot, face, [gp](const Vec3& p) {
      const float h = gp ? gp(p) : NAN;
      return std::isfinite(h) ? h : p.y;
    }, 1.0f, 0.8f, Color(0.4f, 0.34f, 0.3f, 1));
    npc = n;
    // The signal may fire after the cave is gone, so the handler goes through a checked reference,
    // not through `this`.
    ObjectRef<MineCave> self(this);
    n->approached.connect(this, [self] {
      if (MineCave* c = self.get()) c->_miner_talk();
    });
  }

  // The tunnel's materials are made now, with the gate, so that no build job pays for a shader,
  // a texture file or a generated texture.
  for (const char* k : {"rock", "floor", "stal", "wood", "rail", "geode", "crystal", "mouth"}) mat(k);
  for (const OreRow& o : ORES()) {
    mat(std::string("rock:") + o.kind);
    mat(std::string("fleck:") + o.kind);
  }
  (void)crystal_mesh();
  (void)cone_arrays();
  _make_fx();

  // The tunnel keeps world axes and does not turn with the gate. Its frame is `origin` plus a
  // plain offset, which is why the code here converts by adding or subtracting `origin`.
  origin = at + Vec3(0, SKY_Y, 0);
  auto root = std::make_unique<Node3D>("Cavern");
  cave = add_child(std::move(root));
  cave->set_top_level(true);
  cave->set_global_transform(Transform3D(Basis(), origin));
  // Hidden until `enter` shows it; the jobs can still add to it meanwhile.
  cave->hide();
  body = cave->create_child<StaticBody3D>("CaveBody");
  body->set_collision_layer(1);
  body->set_meta("surface", std::string("rock"));
  // Without a Train the jobs run inside these two calls, so the gate, its body, the cave node,
  // `origin`, the noise and the room count must all be set by now.
  _queue_mound();
  _queue_build();
  set_process(true);
  set_physics_process(true);
}

float MineCave::_mound_height(float x, float z) const {
  // The slot in front of the door lies 0.6 m under the ground line, so the hill leaves the way in
  // open. Outside the ellipse the surface is sunk by MOUND_SINK.
  if (std::abs(x) < SLOT_X && z > SLOT_Z) return -0.6f;
  const float r2 = (x / MOUND_RX) * (x / MOUND_RX) + ((z - MOUND_Z0) / MOUND_RZ) * ((z - MOUND_Z0) / MOUND_RZ);
  if (r2 >= 1.0f) return -MOUND_SINK;
  const float k = 1.0f - r2;
  // k is 1 at the hill's middle and 0 at its rim. The bumps fade with its square root, and the
  // last term pulls the rim down: it is 0.02 m where k is 0.5 but the full 1.2 m at the edge, so
  // the hill dives into the ground there.
  return MOUND_H * k + _mound_noise.get_2d(x, z) * 1.8f * std::sqrt(k) - 1.2f * std::pow(1.0f - k, 6.0f);
}

void MineCave::_queue_mound() {
  _mx.clear();
  _mz.clear();
  for (float x = -9.6f; x <= 9.61f; x += MOUND_STEP) _mx.push_back(x);
  // Extra columns 0.2 m apart in mirrored pairs for the doorway slot. A change of height between
  // two of them is almost a wall, not a slope as wide as a whole grid step.
  for (float x : {-2.0f, -1.8f, 1.8f, 2.0f}) _mx.push_back(x);
  for (float z = -15.1f; z <= 2.11f; z += MOUND_STEP) _mz.push_back(z);
  // The slot's floor runs to just behind the dark opening before the hill rises, so the rise never
  // stands in front of the opening.
  for (float z : {-3.5f, -3.6f, -3.8f}) _mz.push_back(z);
  // The mesh joins each line to the next in the list, so the added lines have to be sorted into
  // place first.
  std::sort(_mx.begin(), _mx.end());
  std::sort(_mz.begin(), _mz.end());
  _mound_rows.assign(_mz.size(), {});
  _mound_out.assign(_mz.size(), {});
  // One job per row of points, and a last one that joins the rows into the mesh.
  const int n = int(_mz.size()) + 1;
  _mound_done.assign(size_t(n), false);
  _mound_jobs.clear();
  ObjectRef<MineCave> self(this);
  for (int j = 0; j < n; ++j) {
    auto run = [self, j] {
      MineCave* c = self.get();
      // A job may be called twice, once by `ensure_mound` and later by the Train. The second call
      // finds its flag set and does nothing.
      if (!c || c->_mound_done[size_t(j)]) return;
      // Runs earlier rows that are still waiting, so the mesh job finds its rows filled whatever
      // order the jobs arrive in.
      for (int k = 0; k < j; ++k)
        if (!c->_mound_done[size_t(k)]) c->_mound_jobs[size_t(k)]();
      const auto t0 = std::chrono::steady_clock::now();
      c->_mound_done[size_t(j)] = true;
      if (j < int(c->_mz.size()))
        c->_mound_row(j);
      else
        c->_mound_mesh();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      // Holds the longest single job in milliseconds, not the sum.
      c->stats["mound_ms"] = std::max(c->stats["mound_ms"], ms);
    };
    _mound_jobs.push_back(run);
    // The order values start at -1 and rise by 0.0001, below the tunnel jobs, which count from 0.
    if (Train* t = Train::main)
      t->add(this, run, gate->global_position(), -1.0 + j * 0.0001, "mine cave hill", "build");
    else
      run();
  }
}

void MineCave::_mound_row(int row) {
  const Transform3D g = gate->global_transform();
  const float gy = g.origin.y;
  const float z = _mz[size_t(row)];
  auto& pts = _mound_rows[size_t(row)];
  auto& out = _mound_out[size_t(row)];
  pts.clear();
  out.clear();
  for (float x : _mx) {
    const float h = _mound_height(x, z);
    const Vec3 w = g.xform(Vec3(x, 0, z));
    float gr = site.ground ? site.ground(w) : NAN;
    if (!std::isfinite(gr)) gr = gy;
    // Ground more than 2.5 m above the gate counts as 2.5 m, so a cliff behind does not carry the
    // hill up with it.
    gr = std::min(gr, gy + 2.5f);
    // Inside the slot, ground higher than the gate is cut to the gate's height, or a rising slope
    // would fill the doorway. With ground 1 m up, the point lands at -0.6, not at 0.4.
    if (h < 0.0f && std::abs(x) < SLOT_X && z > SLOT_Z) gr = std::min(gr, gy);
    pts.push_back(Vec3(x, gr - gy + h, z));
    // Marks points outside the ellipse. The small margin absorbs rounding in the comparison of
    // heights.
    out.push_back(h <= -MOUND_SINK + 0.001f);
  }
}

void MineCave::_mound_mesh() {
  SurfaceTool st;
  st.begin();
  std::vector<Vec3> faces;
  const size_t nx = _mx.size();
  for (size_t r = 0; r + 1 < _mz.size(); ++r)
    for (size_t c = 0; c + 1 < nx; ++c) {
      // A cell is dropped when all four corners are outside. Cells across the rim stay, and carry
      // the surface down to its sunken edge.
      if (_mound_out[r][c] && _mound_out[r][c + 1] && _mound_out[r + 1][c] && _mound_out[r + 1][c + 1]) continue;
      const Vec3 a = _mound_rows[r][c], b = _mound_rows[r][c + 1], cc = _mound_rows[r + 1][c], d = _mound_rows[r + 1][c + 1];
      // Rows run toward +z and columns toward +x: (a, d, b) faces up.
      for (const Vec3& v : {a, d, b, a, cc, d}) {
        st.set_uv(Vec2(v.x * 0.2f, v.z * 0.2f));
        st.add_vertex(v);
        faces.push_back(v);
      }
    }
  st.index();
  st.generate_normals();
  auto mesh = one_mesh(st.commit("Mound"), "Mound");
  mound = drawn(gate, "Mound", mesh, mat("gate"), Transform3D());
  // The points are in the gate's frame, which fits because the body is a child of the gate with no
  // offset of its own.
  _gate_body->create_child<CollisionShape3D>("MoundCol", Shape3D::triangle_mesh(faces));
}

void MineCave::ensure_mound() {
  // Finishes the waiting jobs now, in order. Finished ones are skipped.
  for (size_t j = 0; j < _mound_jobs.size(); ++j)
    if (!_mound_done[j]) _mound_jobs[j]();
}

bool MineCave::mound_built() const {
  // An empty list means the hill has not been queued yet, and that must not count as built.
  return !_mound_done.empty() && std::all_of(_mound_done.begin(), _mound_done.end(), [](bool b) { return b; });
}

// ---------------------------------------------------------------------------------------------
// The tunnel's staged build

struct MineCave::Prop {
  // The distance along the path, which decides the chunk this prop is merged into.
  float s;
  std::string material;
  // Relative to the cavern node, with the size in the scale.
  Transform3D xf;
  // True draws the shared cone, false the unit box.
  bool cone;
};

// Carries one stretch of tunnel between its three jobs: rock first, then props, then the mesh,
// which releases it. `faces` holds the triangles of the collider, walls and floor together.
struct MineCave::ChunkParts {
  std::vector<Vec3> wall_pos, wall_nrm, floor_pos, floor_nrm;
  std::vector<uint32_t> wall_idx, floor_idx;
  std::vector<Vec3> faces;
  std::map<std::string, MeshArrays> props;
};

// Lays out the tunnel's work as five parts per room, three per chunk and one final dressing. Rooms
// come first because they fill the list of props and lanterns that the chunks and the dressing
// read.
void MineCave::_queue_build() {
  _jobs.clear();
  for (int i = 0; i < _rooms; ++i)
    for (int part = 0; part < 5; ++part) _jobs.push_back({"room", i, part, -1, false});
  const int ns = int(std::ceil(total_len() / DS));
  // Division rounded up, so a shorter last chunk covers what is left: 10 sections in chunks of 4
  // make 3.
  const int chunks = (ns + CHUNK - 1) / CHUNK;
  _chunks.assign(size_t(chunks), nullptr);
  for (int c = 0; c < chunks; ++c)
    for (int part = 0; part < 3; ++part) _jobs.push_back({"chunk", -1, part, c, false});
  _jobs.push_back({"dress", -1, 0, -1, false});
  ObjectRef<MineCave> self(this);
  for (int j = 0; j < int(_jobs.size()); ++j) {
    auto run = [self, j] {
      if (MineCave* c = self.get()) c->run_job(j);
    };
    if (Train* t = Train::main)
      t->add(this, run, gate->global_position(), j * 0.0001, "mine cave", "build");
    else
      run();
  }
}

void MineCave::run_job(int j) {
  // Makes a job run at most once, so the Train and `ensure_built` may both ask for it.
  if (j < 0 || j >= int(_jobs.size()) || _jobs[size_t(j)].done) return;
  // A room can place props in any chunk. A chunk that ran before the rooms were done would be
  // merged without them, and nothing adds them later.
  if (_jobs[size_t(j)].kind != "room")
    for (int k = 0; k < int(_jobs.size()); ++k)
      if (_jobs[size_t(k)].kind == "room" && !_jobs[size_t(k)].done) run_job(k);
  // Also runs the jobs before it in the list, which keeps a chunk's three parts and a room's vein
  // plan in order.
  if (j > 0) run_job(j - 1);
  if (_jobs[size_t(j)].done) return;
  _jobs[size_t(j)].done = true;
  const size_t before = size_t(cave->child_count());
  const auto t0 = std::chrono::steady_clock::now();
  _run(_jobs[size_t(j)]);
  // A job's colliders join the tunnel in one body of their own: adding shapes one by one to a body
  // in the world rebuilds it each time, which grows with every room.
  if (_pending_body) {
    // A job without colliders leaves its body empty, and that body is thrown away. The reset then
    // leaves the slot free for the next job.
    if (_pending_body->child_count() > 0) cave->add_child(std::move(_pending_body));
    _pending_body.reset();
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  // Covers just the nodes this job added, counted from the number of children before it ran.
  for (size_t k = before; k < size_t(cave->child_count()); ++k) _keep(cave->get_child(int(k)));
  stats["built"] += 1;
  if (ms > stats["build_ms"]) {
    stats["build_ms"] = ms;
    stats["worst_job"] = j;
  }
}

StaticBody3D* MineCave::_job_body() {
  // Made at the first collider of a job. The pointer is good until that job ends, when `run_job`
  // hands the body to the cave or drops it, so it must be asked for again and not stored.
  if (!_pending_body) {
    _pending_body = std::make_unique<StaticBody3D>("CaveBody" + std::to_string(++_bodies));
    _pending_body->set_collision_layer(1);
    _pending_body->set_meta("surface", std::string("rock"));
  }
  return _pending_body.get();
}

// Walks the whole subtree, because a vein's node holds its drawn meshes as children. The distance
// culling mode is set on the drawn ones.
void MineCave::_keep(Node* n) {
  if (!n) return;
  if (auto* gi = dynamic_cast<GeometryInstance3D*>(n)) gi->distance_cull = GeometryInstance3D::DistanceCull::KEEP;
  for (size_t i = 0; i < n->child_count(); ++i) _keep(n->get_child(i));
}

bool MineCave::is_built() const {
  return mound_built() && std::all_of(_jobs.begin(), _jobs.end(), [](const Job& j) { return j.done; });
}

// Finishes hill and tunnel on the spot. On a cave whose jobs have barely begun this can be a long
// wait.
void MineCave::ensure_built() {
  ensure_mound();
  for (int j = 0; j < int(_jobs.size()); ++j) run_job(j);
}

void MineCave::_run(const Job& job) {
  if (job.kind == "room") {
    _build_level(job.room, job.part);
  } else if (job.kind == "chunk") {
    if (job.part == 0) _chunk_rock(job.chunk);
    if (job.part == 1) _chunk_props(job.chunk);
    if (job.part == 2) _chunk_mesh(job.chunk);
  } else {
    _dress();
  }
}

// A world transform on the wall at about the given height. On the ellipse the height is h *
// sin(phi), so a height of half h gives phi = PI/6; the left side mirrors it to PI - phi. Callers
// that parent to the cavern subtract `origin`.
Transform3D MineCave::_wall_spot(float s, int side, float height) const {
  const float h = dims(s).y;
  float phi = std::asin(std::clamp(height / h, 0.0f, 1.0f));
  if (side < 0) phi = PI - phi;
  const Vec3 wall = wall_local(s, phi);
  const Vec3 right = path_right(s) * float(side);
  // Local x into the wall on its side, y up, z along the path.
  const Vec3 x = right, y(0, 1, 0), z = glm::cross(x, y);
  // Set 0.1 m into the rock, so what is mounted here shows no gap behind it.
  return Transform3D(Basis(x, y, z), origin + wall + right * 0.1f);
}

// Splits a room into five short jobs: 0 for timber, lamps, rails and cart, 1 for stalactites and
// the plan of the veins, 2 and 3 for half the veins each, 4 for the geode. `i` counts rooms of
// this cave, while the table row goes by absolute depth.
void MineCave::_build_level(int i, int part) {
  const int level = level_of(i);
  const LevelRow& row = LEVELS()[size_t(level)];
  // Room 0 also covers the entrance, from 2.5 m in.
  const float s0 = i == 0 ? 2.5f : ENT + LVL_ARC * float(i), s1 = ENT + LVL_ARC * float(i + 1);
  const float total = total_len();
  auto local_xf = [&](float s, const Vec3& at_local, const Vec3& size, float yaw_extra = 0.0f) {
    const Vec3 f = path_fwd(s), r = path_right(s);
    const Basis b = Basis(r, Vec3(0, 1, 0), -f) * Basis::from_axis_angle(Vec3(0, 1, 0), yaw_extra);
    // at_local means metres to the right, up from the floor, and forward along the path.
    return Transform3D(b * Basis::from_scale(size), path_local(s) + r * at_local.x + Vec3(0, at_local.y, 0) + f * at_local.z);
  };
  auto prop = [&](float s, const std::string& m, const Transform3D& xf, bool collide, bool cone = false) {
    // Nothing is drawn here: the prop waits in the list until its chunk merges it. Its collider,
    // though, is added in this job.
    _props.push_back({s, m, xf, cone});
    if (collide) box_collider(_job_body(), xf);
  };
  auto lantern = [&](float s, const Vec3& mount_local, float range, float energy) {
    // The mount is remembered for `_dress`, which hangs the lantern models after the rooms are
    // done. The light and the collider are made now, 0.35 m below the mount.
    lanterns.push_back(Transform3D(Basis(), mount_local));
    auto* l = cave->create_child<OmniLight3D>("Lamp");
    l->range = range;
    l->energy = energy;
    l->color = Color(1.0f, 0.68f, 0.38f, 1);
    l->attenuation = 1.25f;
    l->specular = 0.0f;
    l->shadow_enabled = false;
    l->set_position(mount_local - Vec3(0, 0.35f, 0));
    box_collider(_job_body(), Transform3D(Basis::from_scale(Vec3(0.24f, 0.5f, 0.24f)), mount_local - Vec3(0, 0.35f, 0)));
    (void)s;
  };
  if (part == 0) {
    // Timber frames in the tunnel stretches, every other one with a lantern.
    int frame = 0;
    for (float s = s0 + 2.5f; s < std::min(s1, total - 3.0f); s += 5.0f) {
      // No frame where the passage widens, since its posts would stand free of the walls.
      if (chamber(s) >= 0.03f) continue;
      const Vec2 d = dims(s);
      // At 0.78 of the half-width the arch is sqrt(1 - 0.78 * 0.78) = 0.63 of its full height, and
      // the post ends 0.1 m under that. With a height of 3 m the post is 1.78 m tall.
      const float xp = 0.78f * d.x, top = d.y * std::sqrt(1.0f - 0.78f * 0.78f) - 0.1f;
      for (float sd : {-1.0f, 1.0f}) {
        prop(s, "wood", local_xf(s, Vec3(sd * xp, top / 2, 0), Vec3(0.32f, top, 0.32f)), true);
        prop(s, "wood", local_xf(s, Vec3(sd * (xp - 0.3f), top - 0.11f, 0), Vec3(0.6f, 0.22f, 0.26f)), true);
      }
      prop(s, "wood", local_xf(s, Vec3(0, top + 0.17f, 0), Vec3(2 * xp + 0.6f, 0.34f, 0.34f)), true);
      if (frame % 2 == 0) {
        // The lit frames change sides: frame 0 on the right, 2 on the left, 4 on the right again.
        // The count leaves out skipped places.
        const float side = (frame % 4 == 0) ? 1.0f : -1.0f;
        lantern(s, path_local(s) + path_right(s) * (side * (xp - 0.75f)) + Vec3(0, top, 0), 8.5f, 2.2f);
      }
      ++frame;
    }
    // Wall lanterns on posts with an arm.
    for (int k = 0; k < 4; ++k) {
      // The posts stand at 0.36, 0.5, 0.64 and 0.78 of the room's arc, on alternate sides.
      const float s = ENT + LVL_ARC * (float(i) + 0.36f + 0.14f * float(k));
      const float side = (k % 2 == 0) ? 1.0f : -1.0f;
      const Vec3 r = path_right(s);
      auto sideways = [&](float height) {
        const float h = dims(s).y;
        float phi = std::asin(std::clamp(height / h, 0.0f, 1.0f));
        if (side < 0) phi = PI - phi;
        return std::abs(glm::dot(wall_local(s, phi) - path_local(s), r));
      };
      // The wall leans in toward the crown, so the narrower of its widths near the post's foot and
      // near its top decides. Then 0.05 m of gap and 0.13 m, half the post's thickness, come off.
      const float x = std::min(sideways(2.9f), sideways(0.4f)) - 0.05f - 0.13f;
      prop(s, "wood", local_xf(s, Vec3(side * x, 1.55f, 0), Vec3(0.26f, 3.1f, 0.26f)), true);
      prop(s, "wood", local_xf(s, Vec3(side * (x - 0.45f), 2.95f, 0), Vec3(1.3f, 0.18f, 0.18f)), true);
      lantern(s, path_local(s) + r * (side * (x - 0.95f)) + Vec3(0, 2.95f - 0.09f, 0), 10.0f, 2.4f);
    }
    // Rails and sleepers.
    const float r0 = i == 0 ? 1.2f : s0, r1 = std::min(s1, total - 4.0f);
    for (float s = r0; s < r1; s += RAIL_SEG) {
      const float e = std::min(s + RAIL_SEG, r1);
      const Vec3 a = path_local(s), b = path_local(e);
      const Vec3 along = b - a;
      const float len = glm::length(along);
      // A leftover stub would have an unreliable direction, and one of no length would divide by
      // zero.
      if (len < 0.05f) continue;
      const Vec3 f = along / len;
      const Vec3 r = glm::normalize(glm::cross(f, Vec3(0, 1, 0)));
      const Vec3 up = glm::cross(r, f);
      for (float sd : {-0.45f, 0.45f}) {
        // Each piece is a straight chord of the curve, tilted with the slope. The 0.03 m of extra
        // length below covers the gaps where pieces meet at an angle. Rails get no collider, so
        // feet go by the floor.
        const Vec3 mid = (a + b) * 0.5f + r * sd + up * 0.095f;
        prop(s, "rail", Transform3D(Basis(r, up, -f) * Basis::from_scale(Vec3(0.07f, 0.07f, len + 0.03f)), mid), false);
      }
    }
    // A sine of the position turns the sleepers by up to 0.06 rad, about 3.4 degrees, so they look
    // hand-laid yet come out the same in every build. They have no colliders either.
    for (float s = r0 + 0.3f; s < r1; s += SLEEPER)
      prop(s, "wood", local_xf(s, Vec3(0, 0.03f, 0), Vec3(1.4f, SLEEPER_H, 0.2f), 0.06f * std::sin(12.9898f * s)), false);
    // A mine cart at mid-room with a heap of ore on it.
    const float sc = ENT + LVL_ARC * (float(i) + 0.5f);
    const float base = 0.29f;
    prop(sc, "wood", local_xf(sc, Vec3(0, base + 0.12f, 0), Vec3(0.9f, 0.08f, 1.3f)), true);
    for (float sd : {-0.45f, 0.45f}) prop(sc, "wood", local_xf(sc, Vec3(sd, base + 0.42f, 0), Vec3(0.08f, 0.6f, 1.3f)), true);
    for (float sd : {-0.65f, 0.65f}) {
      prop(sc, "wood", local_xf(sc, Vec3(0, base + 0.42f, sd), Vec3(0.98f, 0.6f, 0.08f)), true);
      prop(sc, "wood", local_xf(sc, Vec3(0, base + 0.74f, sd), Vec3(1.04f, 0.1f, 0.1f)), true);
    }
    for (float sx : {-0.45f, 0.45f})
      for (float sz : {-0.42f, 0.42f}) {
        Transform3D w = local_xf(sc, Vec3(sx, base - 0.06f, sz), Vec3(1));
        // The wheel is a flat box turned by 45 degrees, so it stands on a corner.
        w.basis = w.basis * Basis::from_axis_angle(Vec3(1, 0, 0), PI / 4) * Basis::from_scale(Vec3(0.06f, 0.3f, 0.3f));
        prop(sc, "rail", w, false);
      }
    Rng heap(uint64_t(int(100 * sc)));
    for (int k = 0; k < 5; ++k) {
      const float size = heap.randf_range(0.3f, 0.45f);
      Transform3D c = local_xf(sc, Vec3(heap.randf_range(-0.22f, 0.22f), base + 0.62f + 0.2f * size, heap.randf_range(-0.4f, 0.4f)),
                               Vec3(1), heap.randf_range(0.0f, float(TAU)));
      // Half a turn puts the cone's wide end down and its point up, which makes it a lump of the
      // heap.
      c.basis = c.basis * Basis::from_axis_angle(Vec3(1, 0, 0), PI) * Basis::from_scale(Vec3(1.2f, 0.9f, 1.2f) * size);
      prop(sc, "stal", c, false, true);
    }
  } else if (part == 1) {
    // Stalactites hang from the crown of the chamber.
    Rng rng(uint64_t(hash_text(spec.id)) + uint64_t(level) * 977);
    for (int k = 0; k < 9; ++k) {
      const float s = ENT + LVL_ARC * (float(i) + rng.randf_range(0.36f, 0.84f));
      const float phi = rng.randf_range(1.15f, 2.0f);
      const float h = rng.randf_range(1.2f, 2.4f), w1 = rng.randf_range(1.0f, 1.6f), w2 = rng.randf_range(1.0f, 1.6f);
      // Raised 0.35 m above the wall point, so the wide end sits inside the rock and its flat top
      // stays out of sight.
      const Vec3 top = wall_local(s, phi) + Vec3(0, 0.35f, 0);
      const Vec3 f = path_fwd(s), r = path_right(s);
      // The cone's wide end (its top) at the rock, pointing down.
      const Transform3D xf(Basis(r, Vec3(0, 1, 0), -f) * Basis::from_scale(Vec3(w1, h, w2)), top - Vec3(0, h * 0.5f, 0));
      prop(s, "stal", xf, false, true);
      std::vector<Vec3> hull;
      // The cone's outline as seven points with the size already worked in. The collider's
      // transform below therefore carries the turn and place but no scale.
      for (int a = 0; a < 6; ++a) {
        const float ang = float(TAU) * float(a) / 6.0f;
        hull.push_back(Vec3(std::cos(ang) * 0.4f * w1, h * 0.5f, std::sin(ang) * 0.4f * w2));
      }
      hull.push_back(Vec3(0, -h * 0.5f, 0));
      auto* cs = _job_body()->create_child<CollisionShape3D>("Stal", Shape3D::convex_hull(hull));
      cs->set_transform(Transform3D(Basis(r, Vec3(0, 1, 0), -f), xf.origin));
    }
    // The veins continue the same generator.
    std::vector<std::array<float, 4>> plan;
    // Counts the veins across the kinds of the room. Vein n stands at 0.32 + 0.11 * n of the arc,
    // on alternate sides: four veins reach 0.32, 0.43, 0.54 and 0.65, well short of the geode at
    // 0.86.
    int n = 0;
    for (const auto& [kind, count] : row.veins)
      for (int k = 0; k < count; ++k, ++n)
        plan.push_back({float(n), 0.32f + 0.11f * float(n), (n % 2 == 0) ? 1.0f : -1.0f, rng.randf_range(1.0f, 1.9f)});
    // Kept for parts 2 and 3, which run as later jobs and must use the heights drawn here.
    _vein_plan[i] = plan;
  } else if (part == 2 || part == 3) {
    const auto& plan = _vein_plan[i];
    int n = 0;
    const int count = int(plan.size());
    for (const auto& [kind, c] : row.veins)
      for (int k = 0; k < c; ++k, ++n) {
        // Shares the veins between the two jobs: of four, 0 and 1 go to part 2 and the rest to
        // part 3; of three, only 0 goes to part 2. n has to count in the same order as the plan.
        const bool first = n < count / 2;
        if ((part == 2) != first) continue;
        const auto& p = plan[size_t(n)];
        _add_vein(kind, level, i, n, p[1], int(p[2]), p[3]);
      }
  } else if (part == 4) {
    if (row.geode) _add_geode(level, i);
  }
}

void MineCave::_add_vein(const std::string& kind, int level, int room, int n, float frac, int side, float height) {
  const float s = ENT + LVL_ARC * (float(room) + frac);
  const Transform3D spot = _wall_spot(s, side, height);
  auto* node = cave->create_child<Node3D>("Ore_" + kind);
  node->set_transform(Transform3D(spot.basis, spot.origin - origin));
  // Seeded from the vein's place, so its lumps and flecks look the same each time the cave is
  // built.
  Rng u(hash_vec(spot.origin));
  OreVein v;
  v.kind = kind;
  v.node = node;
  const auto rock = mat("rock:" + kind);
  for (int k = 0; k < 4; ++k) {
    // Local x points into the wall, so the negative values bring the rock out into the passage.
    const Vec3 at(-u.randf_range(-0.05f, 0.15f), u.randf_range(-0.35f, 0.35f), u.randf_range(-0.4f, 0.4f));
    const Vec3 size(u.randf_range(0.35f, 0.6f), u.randf_range(0.4f, 0.7f), u.randf_range(0.4f, 0.7f));
    v.lumps.push_back(drawn(node, "Lump", blob_mesh(), rock, Transform3D(Basis::from_scale(size), at)));
  }
  SurfaceTool st;
  st.begin();
  const MeshArrays cube = PrimitiveMeshes::box(Vec3(1.0f, 1.2f, 1.0f));
  // The 24 flecks are merged into one mesh, so they cost one draw. They sit 0.28 to 0.42 m out
  // from the mount, at the face of the lumps.
  for (int k = 0; k < 24; ++k) {
    const float sc = u.randf_range(0.04f, 0.085f);
    const Vec3 turn(u.randf_range(0, 1.5f), u.randf_range(0, 1.5f), u.randf_range(0, 1.5f));
    const Vec3 at(-u.randf_range(0.28f, 0.42f), u.randf_range(-0.4f, 0.4f), u.randf_range(-0.45f, 0.45f));
    st.append_from(cube, Transform3D(Basis::from_euler_yxz(turn) * Basis::from_scale(Vec3(sc)), at));
  }
  // The flecks join the list of lumps so that a hit's flash covers them too.
  v.lumps.push_back(drawn(node, "Flecks", one_mesh(st.commit("Flecks"), "Flecks"), mat("fleck:" + kind), Transform3D()));
  // Absolute depth and number, such as "2:0". The same key finds the break time in `broken`, the
  // flash and the pop.
  v.key = std::to_string(level) + ":" + std::to_string(n);
  v.room = room;
  v.level = level;
  v.local = spot.origin - origin;
  v.pos = spot.origin;
  // The floor's height in the middle of the path, where loosened ore comes to rest.
  v.floor = point(s).y;
  // A vein broken less than its regrow time ago starts out hidden, so building the cave does not
  // refill it.
  if (auto it = broken.find(v.key); it != broken.end() && now() - it->second < ore(kind)->regrow) {
    v.broken = true;
    node->hide();
  }
  ores[v.key] = std::move(v);
}

void MineCave::_add_geode(int level, int room) {
  const float s = ENT + LVL_ARC * (float(room) + 0.86f);
  const Transform3D spot = _wall_spot(s, -1, 1.4f);
  auto* node = cave->create_child<Node3D>("Geode");
  node->set_transform(Transform3D(spot.basis, spot.origin - origin));
  OreVein v;
  v.kind = "geode";
  v.node = node;
  // The disc's axis out of the wall (local -x).
  const Basis axis_x = Basis::from_axis_angle(Vec3(0, 0, 1), PI / 2);
  v.rock = drawn(node, "Rock", one_mesh(PrimitiveMeshes::cylinder(0.34f, 0.34f, 0.04f, 7), "GeodeDisc"), mat("geode"),
                 Transform3D(axis_x, Vec3(-0.01f, 0, 0)));
  Rng u(uint64_t(hash_text(spec.id)) + 31);
  for (int k = 0; k < GEODE_SHARDS; ++k) {
    // The angles go round in sevenths of a turn with a little jitter. Crystal 0 is the tall one in
    // the middle: it has no lean and no offset, so its angle does not show.
    const float a = float(TAU) * (float(k) + u.randf_range(-0.3f, 0.3f)) / 7.0f;
    const float lean = k == 0 ? 0.0f : u.randf_range(0.25f, 0.8f);
    const float off = k == 0 ? 0.0f : u.randf_range(0.08f, 0.22f);
    const float wide = k == 0 ? 1.6f : u.randf_range(0.9f, 1.4f);
    const float lng = k == 0 ? 3.0f : u.randf_range(1.2f, 2.5f);
    // The direction in the plane of the wall, as local y and z, toward which this crystal leans
    // and is moved off centre.
    const Vec3 radial(0, std::cos(a), std::sin(a));
    // Crystal up (+y of the mesh) is out of the wall (-x), leaning toward its radial direction.
    const Vec3 up = glm::normalize(Vec3(-1, 0, 0) * std::cos(lean) + radial * std::sin(lean));
    const Vec3 side = glm::normalize(glm::cross(up, radial + Vec3(0.001f, 0, 0)));
    const Vec3 fwd = glm::cross(side, up);
    const Basis b = Basis(side, up, fwd) * Basis::from_scale(Vec3(wide, lng, wide));
    v.crystals.push_back(drawn(node, "Crystal", crystal_mesh(), mat("crystal"), Transform3D(b, radial * off + Vec3(0.04f, 0, 0))));
  }
  // There is at most one geode per depth, so its key needs no number.
  v.key = std::to_string(level) + ":geode";
  v.room = room;
  v.level = level;
  v.local = spot.origin - origin;
  v.pos = spot.origin;
  v.floor = point(s).y;
  if (auto it = broken.find(v.key); it != broken.end() && now() - it->second < GEODE_WINDOW) {
    v.broken = true;
    node->hide();
  }
  ores[v.key] = std::move(v);
}

void MineCave::_chunk_rock(int c) {
  auto parts = std::make_shared<ChunkParts>();
  _chunks[size_t(c)] = parts;
  const float total = total_len();
  const int ns = int(std::ceil(total / DS));
  const int a = CHUNK * c, b = std::min(CHUNK * c + CHUNK, ns);
  // One extra ring on either side, where there is one. Its triangles count toward the normals at
  // the seam, so two neighbouring chunks get the same normals there and no line shows.
  const int ra = std::max(a - 1, 0), rb = std::min(b + 1, ns);
  std::vector<std::array<Vec3, RING>> rings;
  std::vector<Vec3> centres;
  for (int r = ra; r <= rb; ++r) {
    // Rings are spread evenly over the whole length, so the last falls exactly on the end and the
    // spacing is at most DS.
    const float s = total * float(r) / float(ns);
    std::array<Vec3, RING> ring;
    // The arch goes from the right floor edge to the left. The floor points below go back from
    // left to right without the two edges, which the arch already has, so the ring closes on its
    // first point.
    for (int k = 0; k <= ARCH; ++k) ring[size_t(k)] = wall_local(s, PI * float(k) / float(ARCH));
    const float w = dims(s).x;
    for (int j = 1; j < FLOOR_N; ++j)
      ring[size_t(ARCH + j)] = path_local(s) + path_right(s) * (-w + 2.0f * w * float(j) / float(FLOOR_N));
    rings.push_back(ring);
    // A point inside the passage, 0.4 of its height up, used to tell which way is inward.
    centres.push_back(path_local(s) + Vec3(0, 0.4f * dims(s).y, 0));
  }
  const int nr = int(rings.size());
  std::vector<Vec3> normals(size_t(nr * RING), Vec3(0.0f));
  struct Tri {
    int ring, seg;
    std::array<int, 3> v;
  };
  std::vector<Tri> tris;
  // The wrap joins a ring's last point to its first.
  auto id = [](int r, int k) { return r * RING + (k % RING); };
  auto pos = [&](int v) { return rings[size_t(v / RING)][size_t(v % RING)]; };
  for (int r = 0; r + 1 < nr; ++r)
    for (int k = 0; k < RING; ++k) {
      const int i00 = id(r, k), i10 = id(r + 1, k), i11 = id(r + 1, k + 1), i01 = id(r, k + 1);
      for (std::array<int, 3> t : {std::array<int, 3>{i00, i10, i11}, std::array<int, 3>{i00, i11, i01}}) {
        Vec3 n = glm::cross(pos(t[1]) - pos(t[0]), pos(t[2]) - pos(t[0]));
        // Faces look into the tunnel.
        const Vec3 mid = (pos(t[0]) + pos(t[1]) + pos(t[2])) / 3.0f;
        // The winding is found by test and not assumed: a triangle facing away from the passage's
        // middle has two corners swapped and its normal turned.
        if (glm::dot(n, centres[size_t(r)] - mid) < 0.0f) {
          std::swap(t[1], t[2]);
          n = -n;
        }
        // The unnormalized cross product is as long as twice the triangle's area, so large
        // triangles weigh more in the shared normal.
        for (int v : t) normals[size_t(v)] += n;
        tris.push_back({r, k, t});
      }
    }
  const int first = a - ra;  // the ring index of section a
  for (const Tri& t : tris) {
    // The extra rings have done their part in the normals. Their triangles belong to the
    // neighbours and would be drawn twice.
    if (t.ring < first || t.ring >= first + (b - a)) continue;
    // Segments below ARCH are wall and the rest floor. They become two surfaces with different
    // materials but share the normals at the edge.
    const bool wall = t.seg < ARCH;
    auto& P = wall ? parts->wall_pos : parts->floor_pos;
    auto& N = wall ? parts->wall_nrm : parts->floor_nrm;
    for (int v : t.v) {
      P.push_back(pos(v));
      N.push_back(glm::normalize(normals[size_t(v)]));
      parts->faces.push_back(pos(v));
    }
  }
  // Caps at the tunnel's two ends.
  auto cap = [&](int r, const Vec3& into) {
    // Closes an end with a fan from the ring's centre. `into` points along the path into the
    // tunnel and gives both the winding and one flat normal.
    const Vec3 c0 = centres[size_t(r)];
    for (int k = 0; k < RING; ++k) {
      std::array<Vec3, 3> t{c0, rings[size_t(r)][size_t(k)], rings[size_t(r)][size_t((k + 1) % RING)]};
      Vec3 n = glm::cross(t[1] - t[0], t[2] - t[0]);
      if (glm::dot(n, into) < 0.0f) std::swap(t[1], t[2]);
      for (const Vec3& p : t) {
        parts->wall_pos.push_back(p);
        parts->wall_nrm.push_back(glm::normalize(into));
        parts->faces.push_back(p);
      }
    }
  };
  if (a == 0) cap(first, path_fwd(0.0f));
  if (b == ns) cap(first + (b - a), -path_fwd(total));
}

void MineCave::_chunk_props(int c) {
  auto& parts = _chunks[size_t(c)];
  // Without the rock job's parts there is nothing to add to, and after the mesh job they are gone
  // again.
  if (!parts) return;
  const float total = total_len();
  const int ns = int(std::ceil(total / DS));
  const float lo = total * float(CHUNK * c) / float(ns);
  const int b = std::min(CHUNK * c + CHUNK, ns);
  const float hi = total * float(b) / float(ns);
  const bool last = b == ns;
  std::map<std::string, SurfaceTool> tools;
  const MeshArrays box = PrimitiveMeshes::box(Vec3(1));
  for (const Prop& p : _props) {
    // A prop belongs to the chunk whose stretch has its start: with a stretch of 10 to 20, s = 10
    // is in and s = 20 goes to the next. The last chunk also takes what lies at or past its end,
    // so no prop is lost to rounding.
    if (p.s < lo || (p.s >= hi && !(last && p.s >= hi))) continue;
    auto [it, fresh] = tools.try_emplace(p.material);
    if (fresh) it->second.begin();
    if (p.cone) {
      it->second.append_from(cone_arrays(), p.xf);
    } else {
      // A copy, since the texture coordinates are rewritten for each prop.
      MeshArrays a = box;
      // Shifts the texture by an amount taken from the position, so equal beams in a row do not
      // show the same grain.
      const Vec2 shift(fract(0.37f * p.s), fract(0.71f * p.s));
      const Vec3 sc = p.xf.basis.get_scale();
      for (size_t k = 0; k < a.uvs.size(); ++k) {
        const Vec3 n = a.normals.empty() ? Vec3(0, 1, 0) : a.normals[k];
        const Vec3 q = a.positions[k];
        // Two axes of the face, scaled by the box's lengths, the longest along v.
        Vec2 uv = std::abs(n.x) > 0.5f ? Vec2(q.z * sc.z, q.y * sc.y) : std::abs(n.y) > 0.5f ? Vec2(q.x * sc.x, q.z * sc.z) : Vec2(q.x * sc.x, q.y * sc.y);
        // Puts the longer side along v, so the grain runs the length of a beam whichever way the
        // beam lies.
        if (std::abs(uv.x) > std::abs(uv.y)) std::swap(uv.x, uv.y);
        a.uvs[k] = uv + shift;
      }
      it->second.append_from(a, p.xf);
    }
  }
  for (auto& [m, st] : tools) parts->props[m] = st.commit(m);
}

void MineCave::_chunk_mesh(int c) {
  auto parts = _chunks[size_t(c)];
  if (!parts) return;
  MeshData d;
  d.name = "Rock" + std::to_string(c);
  std::vector<std::string> mats;
  // Moves the arrays into a surface and notes its material. Empty arrays add neither, which keeps
  // the two lists in step.
  auto surface = [&](std::vector<Vec3>& P, std::vector<Vec3>& N, const std::string& m) {
    if (P.empty()) return;
    MeshArrays a;
    a.name = m;
    a.positions = std::move(P);
    a.normals = std::move(N);
    d.add_surface(std::move(a));
    mats.push_back(m);
  };
  surface(parts->wall_pos, parts->wall_nrm, "rock");
  surface(parts->floor_pos, parts->floor_nrm, "floor");
  for (auto& [m, a] : parts->props) {
    if (a.positions.empty()) continue;
    d.add_surface(std::move(a));
    mats.push_back(m);
  }
  if (mats.empty()) return;
  auto mesh = Mesh::create(std::move(d));
  // Surface k takes the material noted k-th, so a surface must not be added above without its
  // name.
  for (size_t k = 0; k < mats.size(); ++k) mesh->set_surface_material(int(k), mat(mats[k]));
  auto* mi = cave->create_child<MeshInstance3D>("Rock" + std::to_string(c));
  mi->set_mesh(mesh);
  mi->set_cast_shadow(ShadowCasting::OFF);
  mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  // The collider is the bare rock. Props got their own boxes when the rooms were built.
  _job_body()->create_child<CollisionShape3D>("RockCol" + std::to_string(c), Shape3D::triangle_mesh(parts->faces, true));
  // Frees the chunk's arrays, which are in the mesh and the shape now.
  _chunks[size_t(c)] = nullptr;
}

void MineCave::_dress() {
  auto made = std::make_unique<Lanterns>("CaveLanterns");
  made->pool = 0;
  made->solid = false;
  Lanterns* l = cave->add_child(std::move(made));
  for (const Transform3D& m : lanterns) {
    // The turn comes from the lantern's place, so lanterns differ from one another but not from
    // run to run. fmod keeps the sign of its input, hence the correction below.
    float yaw = std::fmod(1.7f * m.origin.x + m.origin.z, float(TAU));
    if (yaw < 0) yaw += float(TAU);
    l->add_hanging(m.origin, yaw);
  }
  l->build();
  // One update by hand at full night, then no more processing, so the lanterns do not follow the
  // time of day outside.
  l->night_level = 1.0f;
  l->_update(0.0, Vec3(0.0f));
  l->set_process(false);
  // The cave mouth: the daylight seen back through the tunnel's start, and its light.
  auto quad = one_mesh(PrimitiveMeshes::quad(Vec2(3.4f, 3.6f)), "Mouth");
  const Vec3 f = path_fwd(0.15f);
  drawn(cave, "CaveMouth", quad, mat("mouth"), Transform3D(Basis::looking_at(-f), path_local(0.15f) + Vec3(0, 1.65f, 0)));
  // Stands 3 m in, ahead of the bright quad, so the daylight falls on the rock near the way out.
  auto* light = cave->create_child<OmniLight3D>("MouthLight");
  light->color = Color(1.0f, 0.95f, 0.8f, 1);
  light->range = 12.0f;
  light->attenuation = 0.35f;
  light->energy = 0.75f;
  light->set_position(path_local(3.0f) + Vec3(0, 2.8f, 0));
}

// ---------------------------------------------------------------------------------------------
// Visits

double MineCave::now() const {
  // A set clock replaces the system's and must also count in seconds. The system's clock goes on
  // while the game is closed, so times are comparable between runs.
  if (clock) return clock();
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void MineCave::enter() {
  if (room_i >= 0) return;
  // Must come before the teleport, or the player could arrive where no floor is yet. `roll_geodes`
  // below also needs the veins to exist.
  ensure_built();
  give_pick();
  room_i = 0;
  cave->show();
  roll_geodes();
  // Uses the arrival point, because the player has not been moved yet.
  sync_rooms(point(4.0f));
  if (site.day_night) site.day_night->set_dungeon(true);
  if (site.player) {
    // The arrival at s = 4 has to stay beyond the 1.8 m at which `process` sends the player out,
    // or the visit would end at once.
    site.player->teleport_inside(point(4.0f, 0.0f, 0.15f));
    _face(path_fwd(4.0f));
  }
  stats["entered"] += 1;
}

// Ends a visit without moving the player. `leave` adds the teleport; `process` uses this alone
// when something else has already taken the player away.
void MineCave::_close() {
  // Loops over a copy, so a callback that changes `awake` cannot upset the loop.
  for (int r : std::set<int>(awake))
    if (site.foes) site.foes->rest(this, r);
  awake.clear();
  room_i = -1;
  cave->hide();
  if (site.day_night) site.day_night->set_dungeon(false);
  // The next visit's first step then has no old positions and just records new ones. Otherwise the
  // jump of a teleport would be read as a very fast swing.
  _tool_prev.clear();
  // Keeps the doorway from taking the player straight back in.
  _cool = COOL_DOWN;
  stats["left"] += 1;
}

void MineCave::leave() {
  if (room_i < 0) return;
  _close();
  if (site.player) {
    site.player->teleport_safe(exit_point());
    if (gate) _face(gate->global_transform().basis.z());
  }
}

// The view turns to look along a horizontal direction: down the tunnel on entry, away from the
// mound on the way out.
void MineCave::_face(const Vec3& dir) {
  // Yaw 0 looks along -z, and a direction of +x gives minus a quarter turn. A vertical direction
  // has no yaw and is ignored.
  if (site.player && glm::length(Vec2(dir.x, dir.z)) > 1e-4f) site.player->look_yaw = std::atan2(-dir.x, -dir.z);
}

void MineCave::sync_rooms(const Vec3& p) {
  const float s = path_s(p);
  room_i = level_at(s);
  const float u = (s - ENT) / LVL_ARC - float(room_i);
  // The player's room is awake, and with it the next from the second half on, or the one before in
  // the first fifth. At 0.6 of room 1, rooms 1 and 2 are awake; at 0.3, room 1 alone.
  std::set<int> want{room_i};
  if (u > 0.5f && room_i + 1 < _rooms)
    want.insert(room_i + 1);
  else if (u < 0.2f && room_i > 0)
    want.insert(room_i - 1);
  // A copy is needed here, because the loop erases from `awake`.
  for (int r : std::set<int>(awake))
    if (!want.count(r)) {
      awake.erase(r);
      if (site.foes) site.foes->rest(this, r);
    }
  for (int r : want)
    if (!awake.count(r)) {
      awake.insert(r);
      if (site.foes) site.foes->wake(this, r);
    }
}

void MineCave::roll_geodes() {
  // Whole hours, so 7300 s falls in hour 2. Cave, depth and hour make the seed, so going out and
  // in again within the hour gives the same answer. The roll is made on entry and does not change
  // during a visit.
  const int64_t hour = int64_t(std::floor(now() / 3600.0));
  for (auto& [key, v] : ores) {
    if (v.kind != "geode") continue;
    Rng rng(hash_mix(hash_mix(hash_text(spec.id), uint32_t(v.level)), uint32_t(hour)));
    // Kept apart from `broken`: an absent geode cannot be struck or aimed at, and it stays hidden
    // even when its regrow time is up.
    v.absent = !(rng.randf() < GEODE_CHANCE);
    v.node->set_visible(!v.absent && !v.broken);
  }
}

void MineCave::_launch(const OreVein& v, const Vec3& out, const std::string& item, int n, Rng& rng) {
  // The landing direction is kept level, so a blow from above still throws the pieces along the
  // floor.
  Vec3 flat(out.x, 0.0f, out.z);
  flat = glm::length(flat) < 1e-3f ? Vec3(0, 0, 1) : glm::normalize(flat);
  const Vec3 side = glm::cross(Vec3(0, 1, 0), flat);
  int k = 0;
  for (Chunk& c : _chunk_pool) {
    if (k >= n) break;
    // Busy pieces are passed over. When the pool runs out fewer pieces fly, but the ore itself was
    // already given in full.
    if (c.live) continue;
    c.live = true;
    // A negative start time holds a piece back: the third waits 0.1 s. `_fly` skips it until its
    // time passes 0.
    c.t = -0.05 * double(k);
    c.from = v.pos + out * 0.15f;
    // Spreads the pieces evenly about the middle: three land at -0.28, 0 and 0.28 m to the side,
    // plus a little jitter.
    const float fan = (float(k) - float(n - 1) / 2.0f) * 0.28f + rng.randf_range(-0.08f, 0.08f);
    c.land = v.pos + flat * rng.randf_range(0.55f, 0.95f) + side * fan;
    c.land.y = v.floor + 0.064f;
    c.spin = Vec3(rng.randf_range(-9, 9), rng.randf_range(-9, 9), rng.randf_range(-9, 9));
    c.node->set_mesh(ItemModels::mesh(item));
    c.node->hide();
    ++k;
  }
}

void MineCave::_fly(double dt) {
  // Read again on each call, so flying pieces follow a player who moves.
  const Vec3 body = site.player ? site.player->global_position() + Vec3(0, 0.9f, 0) : Vec3(0.0f);
  for (Chunk& c : _chunk_pool) {
    if (!c.live) continue;
    c.t += dt;
    if (c.t < 0.0) continue;
    const double t = c.t;
    Vec3 at;
    float size = CHUNK_SIZE;
    if (t < CHUNK_POP) {
      const float u = float(t / CHUNK_POP);
      // 4u(1 - u) is 0 at both ends and 1 halfway, so the piece rises 0.45 m above the straight
      // line and comes down on its landing point.
      at = glm::mix(c.from, c.land, u) + Vec3(0, 0.45f * 4.0f * u * (1.0f - u), 0);
      size *= 0.4f + 0.6f * u;
    } else if (t < CHUNK_POP + CHUNK_REST) {
      const float u = float((t - CHUNK_POP) / CHUNK_REST);
      // The absolute sine over two half waves makes two small hops, and the last factor lets them
      // die out.
      at = c.land + Vec3(0, 0.06f * std::abs(std::sin(u * 2.0f * PI)) * (1.0f - u), 0);
    } else if (t < CHUNK_POP + CHUNK_REST + CHUNK_FLY && site.player) {
      const float u = float((t - CHUNK_POP - CHUNK_REST) / CHUNK_FLY);
      // Squaring starts the flight slowly and ends it fast. Without a player this stage is skipped
      // and the piece vanishes after its rest.
      const float e = u * u;
      at = glm::mix(c.land, body, e) + Vec3(0, 0.35f * 4.0f * e * (1.0f - e), 0);
      size *= 1.0f - 0.6f * u;
    } else {
      c.live = false;
      c.node->hide();
      continue;
    }
    // The turning time stops with the throw, so a landed piece lies still.
    const Basis spin = Basis::from_euler_yxz(c.spin * float(std::min(t, double(CHUNK_POP))));
    c.node->set_global_transform(Transform3D(spin * Basis::from_scale(Vec3(size)), at));
    c.node->show();
  }
}

void MineCave::_show_ghost(const OreVein& v, const Vec3& out, const std::string& pick) {
  if (!_ghost) return;
  // Shows the pick this vein asks for. A further refused blow starts the same ghost again at the
  // new place.
  _ghost->set_mesh(ItemModels::mesh(pick));
  _ghost_pose = ItemModels::pose(pick);
  _ghost_at = v.pos + out * 0.6f + Vec3(0, 0.3f, 0);
  _ghost_t = 0.0;
  _ghost->show();
}

void MineCave::_ghost_step(double dt) {
  if (!_ghost || !_ghost->visible()) return;
  _ghost_t += dt;
  if (_ghost_t >= GHOST_LIFE) {
    _ghost->hide();
    return;
  }
  const float life = float(_ghost_t / GHOST_LIFE);
  const float pop = float(std::min(_ghost_t / 0.12, 1.0));
  // Half a sine over the first 0.12 s swells the ghost from 0.5 to 0.625 and back.
  const float size = 0.5f * (1.0f + 0.25f * std::sin(PI * pop));
  const Vec3 at = _ghost_at + Vec3(0, 0.15f * life, 0);
  Vec3 to = site.player ? site.player->global_position() + Vec3(0, 0.6f, 0) - at : Vec3(0, 0, 1);
  // Turns toward the player on the level. Right above or below there is no such direction, and the
  // ghost keeps the plain basis.
  to.y = 0.0f;
  const Basis face = glm::length(to) > 1e-3f ? Basis::looking_at(-to) : Basis();
  const float shake = 0.45f * std::sin(28.0f * float(_ghost_t)) * (1.0f - life);
  const Basis b = face * Basis::from_axis_angle(Vec3(0, 0, 1), shake) * _ghost_pose * Basis::from_scale(Vec3(size));
  _ghost->set_global_transform(Transform3D(b, at));
  // Solid for three quarters of its life, then fading out: at 0.875 it is half gone.
  _ghost->set_transparency(life > 0.75f ? (life - 0.75f) / 0.25f : 0.0f);
}

void MineCave::_shard(const OreVein& v, const Vec3& out, const Transform3D& from, Rng& rng) {
  for (Shard& sh : _shards) {
    // Takes the first idle shard. With all of them flying, this crystal just disappears without
    // one.
    if (sh.live) continue;
    // Out of the wall plus the crystal's offset from the vein's middle, so the shards spread apart
    // and do not fly as one bundle.
    Vec3 dir = out + (from.origin - v.pos);
    dir = glm::length(dir) < 1e-4f ? out : glm::normalize(dir);
    sh.live = true;
    sh.t = 0.0;
    sh.at = from.origin;
    sh.basis = from.basis;
    sh.vel = dir * rng.randf_range(2.0f, 3.2f) + Vec3(0, 1.6f, 0);
    sh.node->show();
    return;
  }
}

void MineCave::_shards_step(double dt) {
  for (Shard& sh : _shards) {
    if (!sh.live) continue;
    sh.t += dt;
    if (sh.t >= SHARD_LIFE) {
      sh.live = false;
      sh.node->hide();
      continue;
    }
    sh.vel.y -= 9.0f * float(dt);
    sh.at += sh.vel * float(dt);
    const float k = 1.0f - float(sh.t / SHARD_LIFE);
    const Basis roll = Basis::from_axis_angle(Vec3(1, 0, 0), 11.0f * float(sh.t));
    // Shrinks over its life, but stops just above zero because a basis of zero scale cannot be
    // inverted.
    sh.node->set_global_transform(Transform3D(sh.basis * roll * Basis::from_scale(Vec3(std::max(k, 0.001f))), sh.at));
  }
}

void MineCave::_bit(const OreVein& v, const Vec3& out, Rng& rng) {
  if (_bits.empty()) return;
  // Goes round the pool and takes the next bit even if it is still flying, unlike `_shard`, so a
  // new blow shows its chips at the cost of the oldest.
  Bit& b = _bits[_next_bit++ % _bits.size()];
  const auto m = mat(v.kind == "geode" ? "crystal" : "rock:" + v.kind);
  for (int i = 0; i < b.node->mesh()->surface_count(); ++i) b.node->set_surface_override_material(i, m);
  const Vec3 jitter(rng.randf_range(-0.12f, 0.12f), rng.randf_range(-0.1f, 0.15f), rng.randf_range(-0.12f, 0.12f));
  b.live = true;
  b.t = 0.0;
  b.at = v.pos + out * 0.2f + jitter;
  const Vec3 kick(rng.randf_range(-1.0f, 1.0f), rng.randf_range(0.2f, 1.0f), rng.randf_range(-1.0f, 1.0f));
  b.vel = out * rng.randf_range(1.6f, 2.8f) + kick * 1.1f;
  b.size = rng.randf_range(0.045f, 0.085f);
  // The height at which the bit's middle rests, a little under half its size above the floor.
  b.floor = v.floor + 0.4f * b.size;
  b.node->set_global_transform(Transform3D(Basis::from_scale(Vec3(b.size)), b.at));
  b.node->show();
}

void MineCave::_bits_step(double dt) {
  for (Bit& b : _bits) {
    if (!b.live) continue;
    b.t += dt;
    if (b.t >= BIT_LIFE) {
      b.live = false;
      b.node->hide();
      continue;
    }
    b.vel.y -= 11.0f * float(dt);
    b.at += b.vel * float(dt);
    // Bounces only while falling, so a bit already on its way up is not caught again. It keeps 0.3
    // of its upward and 0.45 of its sideways speed.
    if (b.at.y <= b.floor && b.vel.y < 0.0f) {
      b.at.y = b.floor;
      b.vel = Vec3(b.vel.x * 0.45f, b.vel.y * -0.3f, b.vel.z * 0.45f);
    }
    const float t = float(b.t);
    // Full size for 0.48 s, then down to nothing at the end of its life.
    const float shrink = 1.0f - std::clamp((t - 0.48f) / (float(BIT_LIFE) - 0.48f), 0.0f, 1.0f);
    const Basis spin = Basis::from_axis_angle(Vec3(1, 0, 0), 13.0f * t) * Basis::from_axis_angle(Vec3(0, 1, 0), 7.0f * t);
    b.node->set_global_transform(Transform3D(spin * Basis::from_scale(Vec3(std::max(b.size * shrink, 0.0001f))), b.at));
  }
}

void MineCave::_set_flash(OreVein& v, bool on) {
  // The geode's rock shows the flash through its shader, and ore lumps through an overlay. A null
  // overlay takes it off again.
  if (v.rock) v.rock->set_instance_shader_parameter("flash", on ? 1.0f : 0.0f);
  const auto overlay = on ? mat("flash") : nullptr;
  for (MeshInstance3D* l : v.lumps) l->set_material_overlay(overlay);
}

// Runs on every `process` call, in the cave or not, so effects begun before leaving still end.
void MineCave::_ease(double dt) {
  _fly(dt);
  _shards_step(dt);
  _bits_step(dt);
  _ghost_step(dt);
  for (auto it = _pops.begin(); it != _pops.end();) {
    it->second.first += dt;
    const float k = float(std::min(it->second.first / POP_TIME, 1.0));
    constexpr float C1 = 1.70158f, C3 = C1 + 1.0f;
    // An ease with overshoot. At k = 0 it is 1 - 2.70158 + 1.70158 = 0, which gives 0.84 of the
    // target, the very scale `hit_ore` sets, so the motion starts without a jump. At k = 1 it is
    // 1. The peak is about 1.1, a scale of 1.016 times the target.
    const float back = 1.0f + C3 * std::pow(k - 1.0f, 3.0f) + C1 * std::pow(k - 1.0f, 2.0f);
    auto v = ores.find(it->first);
    if (v != ores.end() && v->second.node) v->second.node->set_scale(Vec3(it->second.second * (0.84f + 0.16f * back)));
    it = k >= 1.0f ? _pops.erase(it) : std::next(it);
  }
  for (auto it = _flash.begin(); it != _flash.end();) {
    it->second -= dt;
    if (it->second > 0.0) {
      ++it;
      continue;
    }
    if (auto v = ores.find(it->first); v != ores.end()) _set_flash(v->second, false);
    it = _flash.erase(it);
  }
}

void MineCave::process(double dt) {
  _ease(dt);
  if (!site.player || !gate) return;
  _cool = std::max(0.0, _cool - dt);
  const Vec3 p = site.player->global_position();
  if (room_i < 0) {
    if (_cool > 0.0) return;
    // The player in the gate's frame: a box in the doorway, from 2.2 m behind the gate's line to
    // 0.3 m before it.
    const Vec3 l = gate->global_transform().xform_inv(p);
    if (std::abs(l.x) < ENTER_X && l.z > -2.2f && l.z < 0.3f && std::abs(l.y) < 3.0f) enter();
    return;
  }
  const Vec3 l = p - origin;
  const float last_floor = path_local(total_len()).y;
  // Far below the last floor, above the cave or well outside the spiral, the player was moved by
  // something else. The visit is closed without a teleport, which would drag the player back.
  if (l.y < last_floor - 20.0f || l.y > 40.0f || glm::length(Vec2(l.x - R, l.z + ENT)) > R + 30.0f) {
    _close();
    return;
  }
  // Back at the start of the entrance. Points behind the start read as s = 0 and count as well.
  if (path_s(p) < 1.8f) {
    leave();
    return;
  }
  sync_rooms(p);
  regrow_due();
}

void MineCave::physics_process(double dt) {
  // Runs outside the cave too, so the gap since the last hit is true time.
  _phys_time += dt;
  if (room_i < 0 || ores.empty()) return;
  MonkeSword* sw = site.sword;
  std::vector<Vec3> pts;
  if (sw && sw->held() && sw->is_visible_in_tree()) {
    // An axe is watched at three points of its edge, other tools at the tip.
    if (sw->tool == "axe")
      for (int j = 0; j < 3; ++j) pts.push_back(sw->axe_edge(j));
    else
      pts.push_back(sw->tip());
  }
  // A tool just drawn, put away or swapped for one with another number of points has nothing to
  // compare with. The points are recorded and no blow is read from them.
  if (pts.empty() || pts.size() != _tool_prev.size()) {
    _tool_prev = pts;
    return;
  }
  for (size_t k = 0; k < pts.size(); ++k) {
    const Vec3 vel = (pts[k] - _tool_prev[k]) / float(std::max(dt, 0.0001));
    // The gap is shared by the points, so an axe whose three points pass through one vein in a
    // step strikes it once.
    if (glm::length(vel) >= HIT_SPEED && _phys_time - _last_hit > HIT_GAP) {
      OreVein* v = ore_at(pts[k]);
      // At the desk the swinging hand stays below the veins high on the wall: the stroke strikes
      // the vein the view points at within arm's reach.
      if (!v && site.player && !site.player->vr && site.player->flat_cam) v = desk_aim(site.player->flat_cam->global_transform());
      if (v) {
        hit_ore(v, vel);
        // Set for a refused blow as well, so a pick that is too weak does not clink on every step.
        _last_hit = _phys_time;
      }
    }
  }
  _tool_prev = pts;
}

// ---------------------------------------------------------------------------------------------
// Mining

int MineCave::hits_needed(const std::string& kind) const {
  // Mining power above the ore's tier saves one hit per point, down to the row's minimum. Iron
  // ore, with 5 hits, minimum 3 and tier 1, takes 5 at power 1, 4 at power 2 and 3 from power 3
  // on. An unknown kind gives 0.
  const OreRow* o = ore(kind);
  if (!o) return 0;
  const int64_t power = GearStats::mine_power();
  const int64_t surplus = std::max<int64_t>(0, power - std::max(1, o->tier));
  return int(std::clamp<int64_t>(int64_t(o->hits) - surplus, o->min_hits, o->hits));
}

std::string MineCave::pick_for(int tier) {
  const double want = double(std::max(1, tier));
  const ItemRow* best = nullptr;
  double best_bonus = 0.0;
  for (const ItemRow& r : ItemTable::ITEMS()) {
    if (r.category != "tool") continue;
    const double b = ItemTable::bonus_of(r.id, "mine");
    if (b < want) continue;
    // Looks for the weakest tool that is still good enough, and between equals the one with the
    // lower score. If no tool reaches the tier, the starter pick is named.
    if (!best || b < best_bonus || (b == best_bonus && r.score < best->score)) {
      best = &r;
      best_bonus = b;
    }
  }
  return best ? best->id : std::string(STARTER_PICK);
}

OreVein* MineCave::ore_at(const Vec3& world, float reach) {
  OreVein* best = nullptr;
  // The limit shrinks to the nearest vein so far, so the closest one wins. Broken and absent veins
  // do not count. The pointer is into `ores`.
  float bd = reach;
  for (auto& [key, v] : ores) {
    if (v.broken || v.absent) continue;
    const float d = glm::length(v.pos - world);
    if (d <= bd) {
      bd = d;
      best = &v;
    }
  }
  return best;
}

OreVein* MineCave::desk_aim(const Transform3D& eye) {
  const Vec3 look = -eye.basis.z();
  if (glm::length(look) < 1e-4f) return nullptr;
  const Vec3 dir = glm::normalize(look);
  OreVein* best = nullptr;
  // DESK_CONE is a cosine, so a larger value means nearer to the middle of the view. The vein
  // closest to the line of sight wins, not the one closest in metres.
  float best_cos = DESK_CONE;
  for (auto& [key, v] : ores) {
    if (v.broken || v.absent) continue;
    const Vec3 d = v.pos - eye.origin;
    const float len = glm::length(d);
    if (len > DESK_REACH || len < 1e-3f) continue;
    const float c = glm::dot(d / len, dir);
    if (c > best_cos) {
      best_cos = c;
      best = &v;
    }
  }
  return best;
}

void MineCave::_make_fx() {
  auto* fx = add_child(std::make_unique<Node3D>("MineFx"));
  // The effects live in world coordinates and do not move with the cave node.
  fx->set_top_level(true);
  MeshData d;
  d.name = "Chip";
  MeshArrays a = PrimitiveMeshes::box(Vec3(0.032f));
  // The chip material takes its colour from the vertices, so they need one. White leaves the tint
  // to the emitter's own colour.
  a.colors.assign(a.positions.size(), Color(1, 1, 1, 1));
  d.add_surface(std::move(a));
  auto mesh = Mesh::create(std::move(d));
  mesh->set_surface_material(0, mat("chip"));
  for (int k = 0; k < CHIPS; ++k) {
    auto* p = fx->create_child<CPUParticles3D>("Chips" + std::to_string(k));
    p->emitting = false;
    p->one_shot = true;
    p->explosiveness = 1.0f;
    p->local_coords = false;
    p->direction = Vec3(0, 0, -1);
    p->spread = 50.0f;
    p->initial_velocity_min = 1.4f;
    p->initial_velocity_max = 3.2f;
    p->gravity = Vec3(0.0f, -9.0f, 0.0f);
    p->scale_amount_min = 0.5f;
    p->scale_amount_max = 1.4f;
    p->angular_velocity_min = -400.0f;
    p->angular_velocity_max = 400.0f;
    p->lifetime = 0.55f;
    p->set_amount(14);
    p->set_mesh(mesh);
    p->set_cast_shadow(ShadowCasting::OFF);
    p->no_outline = true;
    _chips.push_back(p);
  }
  auto sfx = [fx](const char* name, SynthSfx::Stream st) {
    auto* p = fx->create_child<AudioPlayer3D>(name);
    p->set_stream(std::move(st));
    p->set_unit_size(4.0f);
    p->set_max_distance(25.0f);
    return p;
  };
  // The pools are filled once, here, and the nodes are then shown and hidden, so a hit creates no
  // nodes.
  for (int k = 0; k < CHUNKS; ++k) {
    auto* c = fx->create_child<MeshInstance3D>("Chunk" + std::to_string(k));
    c->set_cast_shadow(ShadowCasting::OFF);
    c->hide();
    _chunk_pool.push_back({c});
  }
  for (int k = 0; k < SHARDS; ++k) {
    auto* sh = drawn(fx, "Shard" + std::to_string(k), crystal_mesh(), mat("crystal"), Transform3D());
    sh->hide();
    _shards.push_back({sh});
  }
  for (int k = 0; k < BITS; ++k) {
    auto* b = drawn(fx, "Bit" + std::to_string(k), one_mesh(ItemModels::lump(17 + k, 6), "Bit"), nullptr, Transform3D());
    b->hide();
    _bits.push_back({b});
  }
  (void)mat("flash");
  _ghost = fx->create_child<MeshInstance3D>("NeedsPick");
  _ghost->set_cast_shadow(ShadowCasting::OFF);
  _ghost->hide();
  // The ore items' models and the picks the ghost shows are built now, so no hit waits for a model.
  for (const OreRow& o : ORES()) (void)ItemModels::mesh(pick_for(o.tier));
  for (const OreRow& o : ORES()) {
    (void)ItemModels::mesh(o.item);
    if (o.extra[0]) (void)ItemModels::mesh(o.extra);
  }
  _crunch = sfx("Crunch", SynthSfx::rock_crunch());
  // The breaking crack: the shattering crunch of the sound bank.
  _crack = sfx("Crack", SynthSfx::crunch());
  _clink = sfx("Clink", SynthSfx::clink());
}

std::vector<std::pair<Vec3, float>> MineCave::grass_clearings() const {
  std::vector<std::pair<Vec3, float>> out;
  if (!gate) return out;
  const Transform3D g = gate->global_transform();
  // Overlapping circles along the way in, from 1.5 m behind the gate's line to 4.5 m before it,
  // and one round the miner. Before the gate stands there are none.
  for (float z : {-1.5f, 0.5f, 2.5f, 4.5f}) out.push_back({g.xform(Vec3(0.0f, 0.0f, z)), SLOT_X});
  if (npc) out.push_back({npc->global_position(), 1.0f});
  return out;
}

void MineCave::_chip(const OreVein& v, const Vec3& out, const Color& colour, float strength) {
  if (_chips.empty()) return;
  // Emitters are used in turn, so a quick second blow does not cut off the chips of the first
  // until the pool has gone round.
  CPUParticles3D* p = _chips[size_t(_next_chip++ % _chips.size())];
  // The up vector must not be parallel to the view direction, so an almost vertical burst takes x
  // as its up.
  const Vec3 up = std::fabs(out.y) >= 0.95f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
  p->set_global_transform(Transform3D(Basis::looking_at(out, up), v.pos + out * 0.25f));
  p->color = darkened(colour, 0.35f);
  p->speed_scale = 0.6f + 0.4f * strength;
  p->restart();
  p->emitting = true;
}

void MineCave::_sound(AudioPlayer3D* p, const Vec3& at, float pitch, float db) {
  if (!p) return;
  p->set_global_position(at);
  p->set_pitch_scale(pitch);
  p->set_volume_db(db);
  p->play();
}

void MineCave::_show_vein(OreVein& v, bool on) {
  if (v.node) v.node->set_visible(on);
}

bool MineCave::hit_ore(OreVein* v, const Vec3& swing) {
  // True is returned only when this blow breaks the vein and something was given. A refused blow
  // and a hit that leaves it standing both return false.
  if (!v || !v->valid() || v->broken) return false;
  const OreRow* o = ore(v->kind);
  if (!o) return false;
  // Out of the rock: against the swing, else off the wall.
  Vec3 out = glm::dot(swing, swing) > 0.01f ? -glm::normalize(swing) : Vec3(0.0f);
  // A swing too slow to have a direction leaves `out` at zero, which its length shows. The wall's
  // own outward direction, tilted up a little, is used instead.
  if (glm::dot(out, out) < 0.5f) out = v->node->global_transform().basis.xform(glm::normalize(Vec3(-1, 0.3f, 0)));
  out = glm::normalize(out);
  // The vein's hits and the running totals go into the seed, so blow after blow looks and sounds a
  // little different.
  Rng fx(hash_mix(hash_text(v->key), uint32_t(stats["blocked"] + stats["mined"] + double(v->hits) * 7.0)));
  // A pick below the ore's tier does no damage: it clinks and shows the pick that is needed. A
  // tier 1 pick on gold ore, tier 2, ends here.
  if (GearStats::pick_tier() < o->tier) {
    stats["blocked"] += 1;
    if (GearStats::pick_tier() == 0) stats["needs_pick"] += 1;
    _chip(*v, out, Color(1.0f, 0.86f, 0.5f, 1), 0.35f);
    _sound(_clink, v->pos, fx.randf_range(0.8f, 0.95f), -3.0f);
    _show_ghost(*v, out, pick_for(o->tier));
    return false;
  }
  v->hits += 1;
  const Color rock_mix((o->rock.r + 0.55f) * 0.5f, (o->rock.g + 0.45f) * 0.5f, (o->rock.b + 0.35f) * 0.5f, 1.0f);
  _chip(*v, out, rock_mix, 1.0f);
  // The pitch climbs by 0.05 per hit, so one can hear the vein giving way.
  _sound(_crunch, v->pos, fx.randf_range(0.85f, 1.05f) + 0.05f * float(v->hits), 0.0f);
  const int need = hits_needed(v->kind);
  const bool done = v->hits >= need;
  const float f = std::min(1.0f, float(v->hits) / float(need));
  _set_flash(*v, true);
  _flash[v->key] = FLASH;
  for (int k = 0, n = done ? 6 : int(fx.randi_range(2, 3)); k < n; ++k) _bit(*v, out, fx);
  if (v->kind != "geode") {
    // Knocked in, then back to its smaller size with a slight overshoot.
    const float target = 1.0f - 0.14f * f;
    v->node->set_scale(Vec3(target * 0.84f));
    _pops[v->key] = {0.0, target};
  } else {
    if (v->rock) v->rock->set_instance_shader_parameter("crack", f);
    int shown = 0;
    for (auto* c : v->crystals) shown += c->visible() ? 1 : 0;
    // The crystals left for this progress: with eight hits needed the first leaves 7, with five it
    // leaves 6, and the last leaves 0.
    const int keep = int(std::lround(8.0f * (1.0f - f)));
    for (auto* c : v->crystals) {
      if (shown <= keep) break;
      if (c->visible()) {
        c->hide();
        --shown;
        _shard(*v, out, c->global_transform(), fx);
      }
    }
  }
  if (!done) return false;
  v->broken = true;
  v->hits = 0;
  _show_vein(*v, false);
  // The pop has to go before the scale is reset. Left in the list, it would pull the hidden vein
  // back to its small size, and the vein would regrow shrunken.
  _pops.erase(v->key);
  v->node->set_scale(Vec3(1.0f));
  // `regrow_due` counts from this moment.
  broken[v->key] = now();
  _chip(*v, out, o->rock, 1.6f);
  if (v->kind == "geode")
    _sound(_crack, v->pos, 0.8f, 2.0f);
  else
    _sound(_crack, v->pos, fx.randf_range(0.7f, 0.8f), -2.0f);
  // A generator of its own for the yield, seeded before `drop` raises the count, so the number of
  // effect draws has no bearing on the loot.
  Rng rng(hash_mix(hash_text(v->key), uint32_t(stats["mined"])));
  int64_t given = 0;
  auto drop = [&](const std::string& item, int lo, int hi) {
    const int64_t n = rng.randi_range(lo, hi) + GearStats::ore_bonus();
    if (n <= 0) return;
    // What the bag cannot take waits in the tray, as every loot source's does.
    Inventory* b = site.bag ? site.bag() : nullptr;
    // `gather` answers how many the bag took. The rest goes to the tray, and with neither there is
    // a warning. The totals and the signal count the full amount either way.
    const int64_t put = b ? b->gather(item, n) : 0;
    if (put < n) {
      if (MonkeUi* ui = site.ui ? site.ui() : nullptr)
        ui->give(item, n - put);
      else
        log_warn(strf("MineCave: no bag room and no tray for %lld '%s'", (long long)(n - put), item.c_str()));
    }
    stats["mined"] += double(n);
    IslandQuests::note("mine", item, n);
    _launch(*v, out, item, int(n), rng);
    given += n;
    // Sent once per item given, so a geode that also yields diamonds sends it twice.
    mined.emit(item, n);
  };
  drop(o->item, o->yield_lo, o->yield_hi);
  if (o->extra[0]) drop(o->extra, o->extra_lo, o->extra_hi);
  if (v->kind == "geode") stats["geodes"] += 1;
  return given > 0;
}

void MineCave::regrow_due() {
  const double t = now();
  for (auto& [key, v] : ores) {
    if (!v.broken) continue;
    const auto it = broken.find(key);
    // A broken vein without a recorded time counts as long overdue and comes back at once, so it
    // cannot stay broken for good.
    const double since = it == broken.end() ? 1e18 : t - it->second;
    if (since < ore(v.kind)->regrow) continue;
    v.broken = false;
    v.hits = 0;
    // The flag and the recorded time go together. A time left behind would make a rebuilt cave
    // hide this vein.
    broken.erase(key);
    if (v.kind == "geode") {
      // `hit_ore` left the crack open and the crystals hidden, and both must be put back for a
      // whole geode.
      if (v.rock) v.rock->set_instance_shader_parameter("crack", 0.0f);
      for (auto* c : v.crystals) c->show();
    }
    // A geode that is absent this hour is mended but not shown.
    _show_vein(v, !v.absent);
    stats["regrown"] += 1;
  }
}

bool MineCave::give_pick() {
  Inventory* bag = site.bag ? site.bag() : nullptr;
  // Without a bag nothing is marked, so the gift can still be made later.
  if (!bag) return false;
  if (json_truthy(QuestState::flag("miner", "pick"))) return false;
  // Marked before the look into the bag, so a player who already has a mining tool uses up the
  // gift as well. The miner's talk and `enter` both come through here, and the flag makes it one
  // pick in all.
  QuestState::set_flag("miner", "pick", true);
  for (const auto& [id, n] : bag->listing())
    if (n > 0 && ItemTable::bonus_of(id, "mine") > 0.0) return false;
  if (MonkeUi* ui = site.ui ? site.ui() : nullptr)
    ui->give(STARTER_PICK);
  else
    bag->add(STARTER_PICK, 1);
  // The new pick is chosen as the held item, unless the held one is already a tool that is really
  // in the bag.
  if (!(ItemTable::category_of(GearStats::held) == "tool" && bag->count(GearStats::held) > 0)) bag->pick(STARTER_PICK);
  stats["picks_given"] += 1;
  return true;
}

void MineCave::_miner_talk() {
  // No talk during a visit, when the player is in the tunnel and not at the gate.
  if (!npc || room_i >= 0) return;
  if (give_pick())
    npc->say({"Here, take my spare pick. A miner never goes in empty-handed.",
              "Swing it hard at the shiny rock and the ore comes loose.",
              "Mind you, gold ore wants an iron pick or better."});
  else
    npc->say({"Careful down there, it gets dark fast.", "The deeper rooms hold the richer ore.",
              "And gold ore wants an iron pick or better."});
}

}  // namespace vt
