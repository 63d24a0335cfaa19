// Hand-made item recipes from the mesh kit: crafting materials, raft parts, fuel, crates and the
// accessories; the enchanted blocks and the glowing, sparkling form of enchanted items.
#include <cmath>

#include "engine/core/log.h"
#include "engine/math/basis.h"
#include "engine/math/rng.h"
#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "game/rules/item_table.h"
#include "ui/item_models.h"

namespace vt {
namespace {

// Builds small meshes for known item ids out of primitive shapes, and gives finished item meshes a
// glow with sparkles. _shaped holds the plain items and hands accessories to _talisman, while
// _block holds the packed forms. Their recipes append coloured primitives to one SurfaceTool,
// which commit turns into a mesh with a single surface. An id without a recipe yields nullopt, so
// a caller must be ready to get its mesh elsewhere. _enchanted works on a complete ItemMesh
// instead: it swaps in altered copies of the materials and then adds one more surface.
constexpr float PI_F = 3.14159265358979f;
constexpr float TAU_F = 2.0f * PI_F;
const Vec3 UP(0, 1, 0);
const Vec3 X_AXIS(1, 0, 0);
const Vec3 Z_AXIS(0, 0, 1);

// Forces alpha to 0 where mt forces it to 1, keeping the rgb. Whole bodies such as the slime ball
// use alpha 0, so alpha acts here as a marker on the colour, not as opacity.
Color fl(const Color& c) { return Color(c.r, c.g, c.b, 0.0f); }
Color mt(const Color& c) { return Color(c.r, c.g, c.b, 1.0f); }
// Mixes only the rgb and keeps the alpha of the first colour, so a marker set by fl or mt survives
// the mix.
Color blend(const Color& c, const Color& to, float t) {
  return Color(c.r + (to.r - c.r) * t, c.g + (to.g - c.g) * t, c.b + (to.b - c.b) * t, c.a);
}

// Scales first, then turns, then moves. The scale is therefore given in the primitive's own axes:
// (0.16, 0.5, 0.16) with SIDE is long along x, not along y.
Transform3D part(const Vec3& scale, const Vec3& at = Vec3(0), const Basis& turn = Basis()) {
  return Transform3D(turn * Basis::from_scale(scale), at);
}
Basis about(const Vec3& axis, float a) { return Basis::from_axis_angle(axis, a); }
const Basis SIDE = Basis::from_axis_angle(Z_AXIS, PI_F * 0.5f);    // a cylinder's axis along x
const Basis FACING = Basis::from_axis_angle(X_AXIS, PI_F * 0.5f);  // a cylinder's axis along z
Basis arc(const Vec3& to) { return Basis(shortest_arc(UP, safe_normalize(to))); }
// Gives the k-th of n evenly spaced values with both ends included: from -1.1 to 1.1 with n = 7, k
// = 3 lands on 0. n must be at least 2, because the divisor is n - 1.
float spread(float from, float to, int k, int n) { return from + (to - from) * float(k) / float(n - 1); }

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
bool ends(const std::string& s, const char* p) {
  size_t n = std::char_traits<char>::length(p);
  // The length test must come first: size() - n is unsigned and would wrap round for a text
  // shorter than the suffix.
  return s.size() >= n && s.compare(s.size() - n, n, p) == 0;
}

// Normals are generated before the surface is taken from the tool. Every recipe ends up with the
// same "ingot" material description, so items differ only in shape and in the colours laid down
// with it.
MeshData commit(SurfaceTool& st, const std::string& id) {
  st.generate_normals();
  MeshData mesh;
  mesh.name = id;
  MaterialDesc m = ItemModels::_ore_mat("ingot", false, 0.0f).desc;
  mesh.add_surface(st.commit(id), &m);
  return mesh;
}

const Color CORD = mt(Color(0.42f, 0.28f, 0.16f));
const Color GOLD = fl(Color(1.0f, 0.78f, 0.25f));
const Color IVORY = mt(Color(0.97f, 0.94f, 0.84f));

}  // namespace

// Tests run from the top and the first match wins, so a new recipe has to stand above any broader
// test that would also accept its id. Ids starting with "enchanted_" are turned away at once;
// _block handles the packed ones.
std::optional<MeshData> ItemModels::_shaped(const std::string& id, const Color& colour) {
  if (starts(id, "enchanted_")) return std::nullopt;
  const ItemRow& row = ItemTable::info(id);
  // An id missing from the table gets an empty category, so the material and accessory tests fail
  // for it, but the tests on exact ids can still match.
  std::string category = ItemTable::has(id) ? row.category : "";
  Color c = fl(colour), cm = mt(colour);
  SurfaceTool st;
  st.begin();
  using T = ItemModels;
  auto lumpy = [&](int seed, int seg, float rough, const Vec3& scale, const Vec3& at, const Color& col) {
    T::_lump_into(st, seed, seg, col, rough, part(scale, at));
  };

  // A material counts as a scale by its id or by a filled scale entry in its row. The shape is
  // three stacked layers, each smaller or narrower and lighter than the one below.
  if (category == "material" &&
      (ends(id, "_scale") || !row.scale.empty() || id.find("_scale_") != std::string::npos)) {
    _disc(st, part(Vec3(0.5f, 0.08f, 0.42f)), c, 6);
    _disc(st, part(Vec3(0.36f, 0.06f, 0.3f), Vec3(0.05f, 0.1f, 0)), fl(lightened(colour, 0.25f)), 6);
    _octa(st, part(Vec3(0.36f, 0.06f, 0.05f), Vec3(0.05f, 0.17f, 0)), fl(lightened(colour, 0.45f)));
  } else if (id == "bone_fragment" || id == "compacted_bone") {
    int n = id == "bone_fragment" ? 1 : 3;
    for (int k = 0; k < n; ++k) {
      // The height term centres the stack on zero: three bones sit at -0.16, 0 and 0.16, a single
      // one at 0. Each further bone is turned by one more radian so that they cross.
      Transform3D bone(about(UP, float(k)) * SIDE, Vec3(0, 0.16f * float(k) - 0.08f * float(n - 1), 0));
      _disc(st, bone * part(Vec3(0.09f, 0.42f, 0.09f)), IVORY, 6);
      // The knobs are placed in the bone's own space, where y is still the long axis, so they
      // follow the shaft through its turn. Two lumps side by side at each end make the forked tip.
      for (float y : {-0.42f, 0.42f}) {
        _lump_into(st, 50 + k, 6, IVORY, 0.08f, bone * part(Vec3(0.24f), Vec3(0.09f, y, 0)));
        _lump_into(st, 60 + k, 6, IVORY, 0.08f, bone * part(Vec3(0.24f), Vec3(-0.09f, y, 0)));
      }
    }
    if (n == 3) _disc(st, part(Vec3(0.24f, 0.06f, 0.3f)), CORD, 8);
  } else if (id == "crab_claw") {
    Color shell = mt(Color(0.25f, 0.08f, 0.05f));
    lumpy(71, 7, 0.08f, Vec3(0.55f, 0.42f, 0.4f), Vec3(-0.2f, 0, 0), cm);
    _cone(st, Vec3(0, 0.08f, 0), Vec3(1.0f, 0.5f, 0), 0.16f, 0.7f, cm, shell, 6);
    _cone(st, Vec3(0, -0.1f, 0), Vec3(1.0f, -0.25f, 0), 0.13f, 0.6f, cm, shell, 6);
  } else if (id == "shark_tooth") {
    _cone(st, Vec3(0, -0.4f, 0), Vec3(0.12f, 1.0f, 0), 0.32f, 0.95f, mt(Color(0.75f, 0.68f, 0.55f)),
          mt(Color(1, 1, 0.97f)), 4);
  } else if (id == "slime_ball") {
    lumpy(81, 9, 0.04f, Vec3(1.0f, 0.85f, 1.0f), Vec3(0), c);
    lumpy(82, 6, 0.05f, Vec3(0.22f), Vec3(-0.18f, 0.22f, 0.3f), fl(lightened(colour, 0.5f)));
  } else if (id == "sea_scroll") {
    _disc(st, part(Vec3(0.16f, 0.5f, 0.16f), Vec3(0), SIDE), mt(Color(0.95f, 0.88f, 0.66f)), 8);
    for (float x : {-0.56f, 0.56f})
      _disc(st, part(Vec3(0.07f, 0.06f, 0.07f), Vec3(x, 0, 0), SIDE), mt(Color(0.45f, 0.28f, 0.12f)), 6);
    _disc(st, part(Vec3(0.18f, 0.06f, 0.18f), Vec3(0), SIDE), mt(Color(0.85f, 0.12f, 0.1f)), 8);
  } else if (ends(id, "_fragment")) {
    // Taking the seed from the id gives the same lump on every build without a table of seeds.
    // Only 97 values exist (0 to 96), so two ids may share a shape. bone_fragment also has this
    // suffix and is caught earlier by its own test.
    int seed = int(hash_text(id) % 97u);
    lumpy(seed, 6, 0.3f, Vec3(1.0f, 0.25f, 0.75f), Vec3(0), c);
    _disc(st, part(Vec3(0.08f, 0.06f, 0.08f), Vec3(0.2f, 0.1f, 0.1f)), mt(Color(0.55f, 0.35f, 0.2f)), 6);
  } else if (id == "empty_jar" || id == "firefly_jar") {
    _disc(st, part(Vec3(0.36f, 0.42f, 0.36f)), mt(Color(0.78f, 0.92f, 0.88f)), 10);
    _disc(st, part(Vec3(0.39f, 0.08f, 0.39f), Vec3(0, 0.48f, 0)), fl(Color(0.62f, 0.64f, 0.7f)), 10);
    if (id == "firefly_jar")
      for (int k = 0; k < 5; ++k) {
        // The lights wind upward in steps of 1.3 radians, from y = -0.25 to 0.27. Their radius of
        // 0.38 exceeds the jar's 0.36, so they stand at its surface instead of being buried
        // inside.
        float a = 1.3f * float(k);
        _octa(st, part(Vec3(0.08f), Vec3(0.38f * std::cos(a), -0.25f + 0.13f * float(k), 0.38f * std::sin(a))),
              fl(Color(1.0f, 0.9f, 0.3f)));
      }
  } else if (id == "goblin_sword_broken") {
    Color steel = fl(Color(0.62f, 0.6f, 0.55f));
    _disc(st, part(Vec3(0.07f, 0.22f, 0.07f), Vec3(0, -0.42f, 0)), mt(Color(0.35f, 0.22f, 0.12f)), 6);
    _box(st, Transform3D(Basis(), Vec3(0, -0.18f, 0)), Vec3(0.5f, 0.08f, 0.14f), mt(Color(0.4f, 0.38f, 0.36f)));
    _box(st, Transform3D(about(Z_AXIS, 0.12f), Vec3(0, 0.05f, 0)), Vec3(0.18f, 0.42f, 0.05f), steel);
    _cone(st, Vec3(-0.04f, 0.24f, 0), Vec3(-0.3f, 1.0f, 0), 0.06f, 0.2f, steel, steel, 3);
  } else if (id == "raft_supercharger") {
    _disc(st, part(Vec3(0.4f, 0.1f, 0.4f), Vec3(0), FACING), GOLD, 10);
    for (int k = 0; k < 8; ++k) {
      float a = TAU_F * float(k) / 8.0f;
      // Turning each box by the same angle as its position keeps its x side pointing outward. For
      // k = 2 the angle is a quarter turn and the tooth sits at (0, 0.45).
      _box(st, Transform3D(about(Z_AXIS, a), 0.45f * Vec3(std::cos(a), std::sin(a), 0)), Vec3(0.14f, 0.12f, 0.2f), GOLD);
    }
    _disc(st, part(Vec3(0.14f), Vec3(0), FACING), mt(Color(0.85f, 0.15f, 0.1f)), 8);
  } else if (id == "raft_turbo") {
    _disc(st, part(Vec3(0.36f, 0.5f, 0.36f), Vec3(0), FACING), mt(Color(0.55f, 0.57f, 0.6f)), 10);
    for (int k = 0; k < 6; ++k) {
      float a = TAU_F * float(k) / 6.0f;
      // The extra 0.4 radians twist each blade away from the straight radial line, which makes the
      // wheel look swept.
      _box(st, Transform3D(about(Z_AXIS, a + 0.4f), 0.4f * Vec3(std::cos(a), std::sin(a), 0)), Vec3(0.22f, 0.06f, 0.3f),
           fl(Color(0.3f, 0.85f, 1.0f)));
    }
    _disc(st, part(Vec3(0.18f, 0.12f, 0.18f), Vec3(0, 0, 0.26f), FACING), mt(Color(0.1f, 0.2f, 0.45f)), 8);
  } else if (id == "coal_briquette" || id == "ember_fuel") {
    lumpy(91, 6, 0.12f, Vec3(1.0f, 0.7f, 0.8f), Vec3(0), mt(Color(0.18f, 0.16f, 0.16f)));
    Color stud = id == "ember_fuel" ? fl(Color(1.0f, 0.45f, 0.1f)) : fl(Color(0.45f, 0.45f, 0.5f));
    for (int k = 0; k < 5; ++k) {
      // Steps of 1.7 radians do not divide a full turn, so the fifth stud, at 6.8, lands about
      // half a radian past the first instead of on it. Heights alternate between 0.18 and 0.23.
      float a = 1.7f * float(k);
      _octa(st, part(Vec3(0.09f), Vec3(0.42f * std::cos(a), 0.18f + 0.05f * float(k % 2), 0.32f * std::sin(a))), stud);
    }
  } else if (id == "minion_crate" || id == "minion_vault") {
    bool vault = id == "minion_vault";
    _box(st, Transform3D(), Vec3(0.9f, 0.7f, 0.7f), vault ? mt(Color(0.45f, 0.45f, 0.52f)) : mt(Color(0.62f, 0.42f, 0.22f)));
    Color band = vault ? fl(Color(0.45f, 0.45f, 0.5f)) : mt(Color(0.38f, 0.24f, 0.12f));
    // The bands are slightly taller and deeper than the body (0.74 against 0.7), so their faces do
    // not coincide with the body's and flicker.
    for (float x : {-0.32f, 0.32f}) _box(st, Transform3D(Basis(), Vec3(x, 0, 0)), Vec3(0.12f, 0.74f, 0.74f), band);
    if (vault) _disc(st, part(Vec3(0.14f, 0.04f, 0.14f), Vec3(0, 0, 0.37f), FACING), GOLD, 8);
  } else if (id == "ember_ring") {
    _hoop(st, Transform3D(FACING, Vec3(0, -0.12f, 0)), GOLD, 0.38f, 0.09f, 12);
    _disc(st, part(Vec3(0.16f, 0.06f, 0.16f), Vec3(0, 0.3f, 0)), GOLD, 6);
    _octa(st, part(Vec3(0.17f, 0.2f, 0.17f), Vec3(0, 0.45f, 0)), c);
    _cone(st, Vec3(0, 0.56f, 0), UP, 0.08f, 0.26f, fl(Color(1.0f, 0.75f, 0.2f)), fl(Color(1.0f, 0.95f, 0.6f)), 4);
  } else if (category == "accessory") {
    // _talisman has a default shape, so an accessory that reaches this point always gets a mesh.
    // ember_ring is tested above and never comes here.
    _talisman(st, id, c, cm, CORD, GOLD, IVORY);
  } else {
    return std::nullopt;
  }
  return commit(st, id);
}

// Appends to the caller's open builder and leaves the commit to it. The first three ids draw a
// complete shape and return; the rest share a cord with a pendant hung at P.
void ItemModels::_talisman(SurfaceTool& st, const std::string& id, const Color& c, const Color& cm, const Color& cord,
                           const Color& gold, const Color& ivory) {
  if (id == "shell_ward") {
    for (int k = 0; k < 7; ++k) {
      // The angle is measured from straight up, hence sin for x and cos for y. The seven ribs fan
      // out about 63 degrees to either side, and k = 3 points exactly upward.
      float t = spread(-1.1f, 1.1f, k, 7);
      _cone(st, Vec3(0, -0.4f, 0), Vec3(std::sin(t), std::cos(t), 0), 0.16f, 0.85f, mt(lightened(cm, 0.35f)),
            mt(lightened(cm, 0.6f)), 4);
    }
    _disc(st, part(Vec3(0.2f, 0.08f, 0.12f), Vec3(0, -0.45f, 0)), cm, 6);
    return;
  }
  if (id == "fang_necklace") {
    _cord(st, cord, 0.42f);
    for (int k = 0; k < 5; ++k) {
      // The minus sign on cos puts the teeth on the lower half of the cord, with t = 0 at its
      // lowest point. That is k = 2, which gets the longer tooth.
      float t = spread(-0.9f, 0.9f, k, 5);
      _cone(st, Vec3(0.42f * std::sin(t), -0.42f * std::cos(t), 0), Vec3(0.3f * std::sin(t), -1, 0), 0.07f,
            k == 2 ? 0.42f : 0.3f, ivory, ivory, 4);
    }
    return;
  }
  if (id == "tidecaller_relic") {
    _disc(st, part(Vec3(0.05f, 0.45f, 0.05f), Vec3(0, -0.1f, 0)), mt(Color(0.55f, 0.4f, 0.2f)), 6);
    _box(st, Transform3D(Basis(), Vec3(0, 0.36f, 0)), Vec3(0.5f, 0.07f, 0.07f), c);
    for (float x : {-0.22f, 0.0f, 0.22f})
      _cone(st, Vec3(x, 0.38f, 0), UP, 0.06f, x == 0.0f ? 0.42f : 0.32f, c, fl(lightened(c, 0.5f)), 4);
    return;
  }
  _cord(st, cord, 0.4f);
  const Vec3 P(0, -0.42f, 0);
  const Color& gem = c;
  if (id == "inkheart_amulet") {
    _disc(st, part(Vec3(0.26f, 0.03f, 0.26f), P + Vec3(0, 0, -0.06f), FACING), gold, 8);
    // Two lumps side by side with a cone pointing down from between them form the heart.
    for (float x : {-0.09f, 0.09f}) _lump_into(st, 7, 6, gem, 0.02f, part(Vec3(0.22f), P + Vec3(x, 0.06f, 0)));
    _cone(st, P + Vec3(0, 0.02f, 0), -UP, 0.18f, 0.24f, gem, gem, 6);
  } else if (id == "gloop_charm") {
    _lump_into(st, 9, 7, gem, 0.03f, part(Vec3(0.26f, 0.24f, 0.24f), P));
    _cone(st, P + Vec3(0, 0.08f, 0), UP, 0.1f, 0.2f, gem, gem, 6);
  } else if (id == "glowbug_locket") {
    _disc(st, part(Vec3(0.18f, 0.06f, 0.24f), P, FACING), gold, 10);
    _octa(st, part(Vec3(0.08f), P + Vec3(0, 0, 0.07f)), gem);
  } else {
    for (int k = 0; k < 4; ++k) {
      // With four beads no angle is zero, so none hangs at the very bottom: the inner pair sits
      // about 0.045 below P and the outer pair about 0.056 above it.
      float t = spread(-1.4f, 1.4f, k, 4);
      _disc(st, part(Vec3(0.07f), P + Vec3(0.14f * std::sin(t), -0.14f * std::cos(t) + 0.08f, 0), about(Z_AXIS, t)), gem, 6);
    }
  }
}

std::optional<MeshData> ItemModels::_block(const std::string& id, const Color& colour) {
  // Besides the enchanted blocks only compacted_bone_block is let through. Passing this guard is
  // not enough: an id without a branch below still ends in nullopt.
  if (!ends(id, "_block") || !(starts(id, "enchanted_") || id == "compacted_bone_block")) return std::nullopt;
  Color c = fl(colour), cm = mt(colour);
  SurfaceTool st;
  st.begin();
  auto lumpy = [&](int seed, int seg, float rough, const Vec3& scale, const Vec3& at, const Color& col) {
    _lump_into(st, seed, seg, col, rough, part(scale, at));
  };
  if (id == "enchanted_wood_block") {
    Color bark = mt(Color(0.36f, 0.22f, 0.12f));
    _disc(st, part(Vec3(0.34f, 0.5f, 0.34f), Vec3(0), SIDE), bark, 8);
    // Each layer at the log's ends is centred farther out than the one beneath, 0.505 and then
    // 0.53 against the log's 0.5, so the cut face and its core stay visible.
    for (float x : {-0.505f, 0.505f})
      _disc(st, part(Vec3(0.3f, 0.02f, 0.3f), Vec3(x, 0, 0), SIDE), mt(Color(0.86f, 0.66f, 0.4f)), 8);
    for (float x : {-0.53f, 0.53f})
      _disc(st, part(Vec3(0.12f, 0.02f, 0.12f), Vec3(x, 0, 0), SIDE), fl(Color(1.0f, 0.6f, 0.15f)), 6);
    for (float x : {-0.3f, 0.0f, 0.3f}) _disc(st, part(Vec3(0.36f, 0.035f, 0.36f), Vec3(x, 0, 0), SIDE), darkened(bark, 0.25f), 8);
    lumpy(13, 5, 0.1f, Vec3(0.16f), Vec3(0.15f, 0.32f, 0.05f), bark);
    _cone(st, Vec3(-0.2f, 0.3f, 0), Vec3(-0.3f, 1, 0.2f), 0.08f, 0.3f, mt(Color(0.3f, 0.6f, 0.2f)), mt(Color(0.5f, 0.85f, 0.3f)), 4);
  } else if (id == "enchanted_iron_block" || id == "enchanted_gold_ore_block") {
    const IngotRow& bar = INGOT.at(id == "enchanted_iron_block" ? "iron" : "gold_ingot");
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3 - r; ++k) {
        // Stacks six bars as a pyramid of 3, 2 and 1, each row centred on x = 0. Row 0 lies at
        // -0.3, 0 and 0.3, row 1 at -0.15 and 0.15, row 2 at 0.
        Vec3 at((float(k) - float(2 - r) * 0.5f) * 0.3f, 0.155f * float(r), 0);
        _ingot_into(st, Transform3D(about(UP, PI_F * 0.5f) * Basis::from_scale(Vec3(0.6f)), at), fl(bar.body), fl(bar.top));
      }
  } else if (id == "enchanted_coal_block") {
    lumpy(17, 8, 0.18f, Vec3(1), Vec3(0), mt(Color(0.14f, 0.12f, 0.12f)));
    // The fixed seed makes the crystals fall in the same places on every build.
    Rng rng(19);
    for (int k = 0; k < 8; ++k) {
      Vec3 d;
      // The three draws are separate statements because C++ leaves the evaluation order of
      // function arguments open, which could swap the axes between compilers. The y range leans
      // upward, so fewer crystals end up on the underside.
      d.x = rng.randf_range(-1.0f, 1.0f);
      d.y = rng.randf_range(-0.5f, 1.0f);
      d.z = rng.randf_range(-1.0f, 1.0f);
      d = safe_normalize(d);
      // The unit direction is stretched per axis to follow the flattened lump, and arc turns the
      // crystal's long y axis outward along the same direction.
      _octa(st, part(Vec3(0.07f, 0.16f, 0.07f), d * Vec3(0.47f, 0.36f, 0.45f), arc(d)),
            fl(Color(1.0f, 0.42f + 0.3f * float(k % 2), 0.08f)));
    }
    _cone(st, Vec3(0, 0.3f, 0), UP, 0.13f, 0.32f, fl(Color(1.0f, 0.45f, 0.1f)), fl(Color(1.0f, 0.9f, 0.4f)), 5);
  } else if (id == "enchanted_coconut_block") {
    Color shell = mt(Color(0.4f, 0.26f, 0.14f));
    const std::pair<int, Vec3> shells[4] = {{30, {-0.3f, 0, 0.17f}}, {35, {0.3f, 0, 0.17f}}, {29, {0, 0, -0.33f}}, {31, {0, 0.38f, 0}}};
    for (const auto& [seed, at] : shells) lumpy(seed, 7, 0.06f, Vec3(0.5f), at, shell);
    _disc(st, part(Vec3(0.17f, 0.03f, 0.17f), Vec3(0, 0.55f, 0.14f), about(X_AXIS, 0.6f)), mt(Color(0.97f, 0.95f, 0.9f)), 8);
    // This darker disc is wider and lies slightly lower than the pale one, so it shows as a rim
    // around it. Both need the same tilt to stay parallel.
    _disc(st, part(Vec3(0.22f, 0.02f, 0.22f), Vec3(0, 0.53f, 0.12f), about(X_AXIS, 0.6f)), darkened(shell, 0.3f), 8);
  } else if (id == "enchanted_slime_ball_block") {
    lumpy(81, 9, 0.05f, Vec3(1.0f, 0.62f, 0.95f), Vec3(0, -0.15f, 0), c);
    lumpy(83, 8, 0.05f, Vec3(0.55f), Vec3(0.08f, 0.28f, 0), fl(lightened(colour, 0.15f)));
    for (int k = 0; k < 4; ++k) {
      float a = 1.6f * float(k);
      // The bubbles grow from 0.1 to 0.19, and each has its own seed, so they differ in form as
      // well as in size.
      lumpy(90 + k, 5, 0.04f, Vec3(0.1f + 0.03f * float(k)),
            Vec3(0.42f * std::cos(a), -0.05f + 0.12f * float(k % 2), 0.4f * std::sin(a)), fl(lightened(colour, 0.55f)));
    }
    for (float x : {-0.06f, 0.2f}) _octa(st, part(Vec3(0.06f), Vec3(x, 0.34f, 0.24f)), mt(Color(0.05f, 0.1f, 0.05f)));
  } else if (id == "compacted_bone_block") {
    Color ivory = IVORY;
    for (int L = 0; L < 3; ++L) {
      Basis layer = about(UP, PI_F * 0.5f * float(L));
      for (int k = 0; k < 3; ++k) {
        // The offset is turned together with the bone, so neighbours stay spaced across their
        // length. In layer 1 the bones lie along z, and the offset 0.2 for k = 2 moves from z to
        // x. Height is unaffected, as the turn is about the vertical.
        Transform3D bone(layer * SIDE, layer.xform(Vec3(0, 0.15f * float(L), 0.2f * float(k - 1))));
        _bone_into(st, bone, 0.38f, (k + L) % 2 == 0 ? ivory : darkened(ivory, 0.08f));
      }
    }
    _disc(st, part(Vec3(0.3f, 0.2f, 0.06f), Vec3(0, 0.15f, 0)), mt(Color(0.45f, 0.3f, 0.16f)), 6);
  } else if (id == "enchanted_broken_sword_block") {
    Color steel(0.62f, 0.6f, 0.66f);
    lumpy(63, 7, 0.28f, Vec3(1.0f, 0.4f, 0.85f), Vec3(0, -0.2f, 0), mt(Color(0.4f, 0.38f, 0.42f)));
    for (int k = 0; k < 5; ++k) {
      float a = TAU_F * float(k) / 5.0f + 0.3f;
      // The axis is the tangent of the circle at this angle, so the negative turn leans the top of
      // each blade outward. Odd blades lean 0.65 radians, even ones 0.55.
      Basis tilt = about(Vec3(-std::sin(a), 0, std::cos(a)), -0.55f - 0.1f * float(k % 2));
      _box(st, Transform3D(tilt, Vec3(0.22f * std::cos(a), 0.08f, 0.22f * std::sin(a))), Vec3(0.12f, 0.5f, 0.04f),
           fl(k % 2 == 0 ? steel : blend(colour, steel, 0.5f)));
    }
    _disc(st, part(Vec3(0.06f, 0.2f, 0.06f), Vec3(-0.03f, 0.42f, 0), about(Z_AXIS, 0.25f)), mt(Color(0.35f, 0.22f, 0.12f)), 6);
    _box(st, Transform3D(about(Z_AXIS, 0.25f), Vec3(0, 0.24f, 0)), Vec3(0.36f, 0.06f, 0.1f), mt(Color(0.4f, 0.38f, 0.36f)));
  } else if (id == "enchanted_shark_tooth_block") {
    Color base = mt(Color(0.8f, 0.74f, 0.6f)), side = fl(Color(1, 1, 0.97f));
    lumpy(71, 6, 0.15f, Vec3(0.8f, 0.3f, 0.8f), Vec3(0, -0.35f, 0), mt(Color(0.6f, 0.3f, 0.3f)));
    for (int k = 0; k < 6; ++k) {
      float a = TAU_F * float(k) / 6.0f;
      _cone(st, Vec3(0.22f * std::cos(a), -0.3f, 0.22f * std::sin(a)), Vec3(0.55f * std::cos(a), 1, 0.55f * std::sin(a)),
            0.13f, 0.62f, base, side, 4);
    }
    _cone(st, Vec3(0, -0.3f, 0), UP, 0.17f, 0.85f, base, side, 4);
  } else if (id == "enchanted_kraken_ink_block") {
    Color ink = fl(Color(0.18f, 0.2f, 0.26f));
    _disc(st, part(Vec3(0.42f, 0.24f, 0.42f), Vec3(0, -0.2f, 0)), ink, 8);
    _disc(st, part(Vec3(0.24f, 0.08f, 0.24f), Vec3(0, 0.1f, 0)), ink, 8);
    _disc(st, part(Vec3(0.2f, 0.02f, 0.2f), Vec3(0, 0.19f, 0)), c, 8);
    Vec3 q = glm::normalize(Vec3(0.45f, 1.0f, 0.1f));
    // q must have unit length here: 0.3 along it matches the shaft's own length scale. The point
    // is the centre of the shaft, and the feather starts from there.
    Vec3 foot = 0.3f * q + Vec3(0, 0.1f, 0);
    _disc(st, part(Vec3(0.02f, 0.3f, 0.02f), foot, arc(q)), mt(Color(0.85f, 0.8f, 0.7f)), 4);
    _cone(st, foot, q, 0.1f, 0.5f, mt(Color(0.95f, 0.95f, 0.98f)), mt(Color(0.75f, 0.5f, 0.9f)), 4);
  } else if (id == "enchanted_crab_claw_block") {
    Color shell = mt(Color(0.25f, 0.08f, 0.05f));
    lumpy(75, 8, 0.08f, Vec3(0.95f, 0.42f, 0.75f), Vec3(0, -0.25f, 0), cm);
    for (float x : {-0.32f, 0.32f}) lumpy(77, 6, 0.1f, Vec3(0.24f, 0.32f, 0.22f), Vec3(x, 0.1f, 0), darkened(cm, 0.08f));
    // s mirrors each claw across x = 0. This longer pair leans outward and the shorter pair below
    // leans inward, so each side reads as an open pincer.
    for (float s : {-1.0f, 1.0f}) _cone(st, Vec3(0.34f * s, 0.22f, 0.04f), Vec3(0.25f * s, 1, 0), 0.1f, 0.42f, cm, shell, 5);
    for (float s : {-1.0f, 1.0f}) _cone(st, Vec3(0.3f * s, 0.2f, -0.04f), Vec3(-0.2f * s, 1, 0), 0.08f, 0.32f, cm, shell, 5);
    for (float x : {-0.12f, 0.12f}) _octa(st, part(Vec3(0.05f), Vec3(x, -0.02f, 0.32f)), mt(Color(0.05f, 0.05f, 0.05f)));
  } else if (id == "enchanted_serpent_scale_block") {
    _disc(st, part(Vec3(0.5f, 0.05f, 0.5f), Vec3(0, 0, -0.05f), FACING), fl(darkened(colour, 0.35f)), 10);
    // The layers step forward in z, from -0.05 through 0.02 and 0.06 to 0.12, so the inner scales
    // overlap the outer ring and the boss lies on top.
    for (int k = 0; k < 8; ++k) {
      float a = TAU_F * float(k) / 8.0f;
      _disc(st, part(Vec3(0.13f, 0.04f, 0.16f), Vec3(0.34f * std::cos(a), 0.34f * std::sin(a), 0.02f), FACING), c, 6);
    }
    for (int k = 0; k < 5; ++k) {
      float a = TAU_F * float(k) / 5.0f + 0.3f;
      _disc(st, part(Vec3(0.13f, 0.04f, 0.16f), Vec3(0.17f * std::cos(a), 0.17f * std::sin(a), 0.06f), FACING),
            fl(lightened(colour, 0.15f)), 6);
    }
    _disc(st, part(Vec3(0.1f, 0.06f, 0.1f), Vec3(0, 0, 0.12f), FACING), fl(Color(1.0f, 0.78f, 0.25f)), 8);
  } else if (id == "enchanted_firefly_jar_block") {
    Color brass = fl(Color(0.8f, 0.6f, 0.25f));
    lumpy(5, 8, 0.03f, Vec3(0.5f), Vec3(0), c);
    // Three equal hoops in three perpendicular planes make a cage around the lump.
    _hoop(st, Transform3D(), brass, 0.42f, 0.04f, 12);
    _hoop(st, Transform3D(FACING, Vec3(0)), brass, 0.42f, 0.04f, 12);
    _hoop(st, Transform3D(about(Z_AXIS, PI_F * 0.5f), Vec3(0)), brass, 0.42f, 0.04f, 12);
    for (int k = 0; k < 4; ++k) {
      float a = 1.57f * float(k) + 0.7f;
      _octa(st, part(Vec3(0.06f), Vec3(0.55f * std::cos(a), 0.3f - 0.2f * float(k % 2), 0.55f * std::sin(a))),
            fl(Color(1.0f, 0.95f, 0.5f)));
    }
  } else {
    return std::nullopt;
  }
  return commit(st, id);
}

ItemMesh ItemModels::_enchanted(ItemMesh base, const Color& c) {
  // Normalising comes first because the sparkles below use fixed offsets, which suit only a mesh
  // of known size.
  ItemMesh out = _normalised(std::move(base));
  Color tint = blend(c, Color(1, 1, 1, 1), 0.4f);
  // blend carries over the alpha of c, which may be a marker, so it is set to 1 explicitly. The
  // mix goes 40 percent toward white: a channel of 0.5 becomes 0.7.
  tint.a = 1.0f;
  for (std::shared_ptr<Material>& m : out.materials) {
    if (!m) continue;
    if (is_item_shader(m.get())) {
      // Works on a duplicate, because the material may be shared with the plain item, which must
      // not start to glow. The marks are copied by hand, and that has to happen before m is
      // replaced by the copy.
      auto copy = m->duplicate();
      copy->marks = m->marks;
      if (auto* sm = dynamic_cast<ShaderMaterial*>(copy.get())) {
        sm->set_param("lift", 0.45f);
        sm->set_param("tint", tint);
      }
      m = copy;
    } else if (m->kind() == Material::Kind::STANDARD) {
      auto copy = std::static_pointer_cast<StandardMaterial3D>(m->duplicate());
      copy->marks = m->marks;
      copy->emission_enabled = true;
      copy->emission = Color(c.r, c.g, c.b, 1.0f);
      copy->emission_energy = 0.45f;
      m = copy;
    }
  }
  // The sparkles are added after the material loop, so they keep their own material and are not
  // tinted.
  SurfaceTool st;
  st.begin();
  for (int k = 0; k < 3; ++k) {
    float t = 2.1f * float(k) + 0.4f;
    _octa(st, part(Vec3(0.05f, 0.11f, 0.05f), Vec3(0.48f * std::cos(t), 0.3f - 0.22f * float(k), 0.3f * std::sin(t))),
          fl(Color(1, 1, 0.9f)));
  }
  st.generate_normals();
  // The result is unused, so the call matters only for its side effects; keep it ahead of the
  // lookup of "special".
  special_mat();
  out.add(st.commit("sparkles"), shader_material("special"));
  return out;
}

}  // namespace vt
