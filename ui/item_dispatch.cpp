// The item models' front: the dispatch from id to recipe, the passes every mesh takes (unit box,
// self-lit, outline), display poses, the warm-up on the work train and the fur recolour.
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "engine/assets/primitive_meshes.h"
#include "engine/assets/resource_cache.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "game/avatar/armour_look.h"
#include "game/avatar/cosmetics.h"
#include "game/core/train.h"
#include "game/rules/item_table.h"
#include "game/rules/potions.h"
#include "ui/item_models.h"
#include "world/look/outline.h"

namespace vt {
namespace {

constexpr float PI_F = 3.14159265358979f;

// With a start position of 0, rfind can match at the front and nowhere else, so the rest of the
// string is not searched.
bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
bool ends(const std::string& s, const char* p) {
  size_t n = std::char_traits<char>::length(p);
  // The length test must come first: for a string shorter than p, s.size() - n would wrap round to
  // a huge offset.
  return s.size() >= n && s.compare(s.size() - n, n, p) == 0;
}

struct PotionKind {
  Color liquid, glow;
};
// The bottles' liquid and glow colours per potion item.
const std::map<std::string, PotionKind>& potion_kinds() {
  static const std::map<std::string, PotionKind> k = {
      {"potion_giant", {{0.25f, 0.9f, 0.3f}, {0.35f, 1.0f, 0.4f}}},
      {"potion_small", {{0.25f, 0.5f, 1.0f}, {0.4f, 0.65f, 1.0f}}},
      {"potion_speed", {{1.0f, 0.85f, 0.2f}, {1.0f, 0.9f, 0.35f}}},
      {"potion_lowgrav", {{0.6f, 0.4f, 0.95f}, {0.7f, 0.5f, 1.0f}}},
      {"bottle_empty", {{0.8f, 0.9f, 1.0f}, {0.8f, 0.9f, 1.0f}}},
  };
  return k;
}

std::shared_ptr<Material> standard(const MaterialDesc& d) { return StandardMaterial3D::from_desc(d); }

// Smooth normals over shared positions, for surfaces whose shape was stretched.
void smooth_normals(MeshArrays& a) {
  size_t n = a.positions.size();
  std::map<std::tuple<long, long, long>, Vec3> sums;
  // Vertices are matched on a grid of 1/2000 of a unit, so copies of one corner that differ by
  // float noise share a sum: 0.5 and 0.5001 both give 1000.
  auto key = [&](const Vec3& p) {
    return std::make_tuple(std::lround(p.x * 2000.0f), std::lround(p.y * 2000.0f), std::lround(p.z * 2000.0f));
  };
  std::vector<Vec3> face(n, Vec3(0));
  size_t count = a.draw_count();
  // Walks whole triangles, through the indices if there are any and in plain vertex order if not;
  // one or two vertices left over at the end are ignored.
  for (size_t t = 0; t + 2 < count; t += 3) {
    uint32_t i0 = a.indices.empty() ? uint32_t(t) : a.indices[t];
    uint32_t i1 = a.indices.empty() ? uint32_t(t + 1) : a.indices[t + 1];
    uint32_t i2 = a.indices.empty() ? uint32_t(t + 2) : a.indices[t + 2];
    // The cross product is left unnormalised on purpose: its length is twice the triangle's area,
    // so large faces weigh more in the shared normal than slivers do.
    Vec3 fn = glm::cross(a.positions[i1] - a.positions[i0], a.positions[i2] - a.positions[i0]);
    for (uint32_t i : {i0, i1, i2}) sums[key(a.positions[i])] += fn;
  }
  a.normals.resize(n);
  for (size_t i = 0; i < n; ++i) a.normals[i] = safe_normalize(sums[key(a.positions[i])]);
  // The old tangents were made for the old normals and would no longer be perpendicular to these.
  a.tangents.clear();
}

// s and v of a colour raised as the self-lit pass wants it.
Color vivid(const Color& c) {
  // Converts to hue, saturation and value, lifts the last two and converts back. For (0.5, 0.25,
  // 0.25) the hue is 0, s goes from 0.5 to 0.675 and v from 0.5 to 0.675, which gives about
  // (0.675, 0.219, 0.219).
  float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  float v = mx, s = mx > 0.0f ? (mx - mn) / mx : 0.0f;
  float h = 0.0f;
  if (mx > mn) {
    float d = mx - mn;
    // (g - b) / d runs from -1 to 1; adding 6 before the fmod keeps the hue in 0 to 6 for reds
    // that lean towards blue, so the sector index below cannot be negative.
    if (mx == c.r) h = std::fmod((c.g - c.b) / d + 6.0f, 6.0f);
    else if (mx == c.g) h = (c.b - c.r) / d + 2.0f;
    else h = (c.r - c.g) / d + 4.0f;
  }
  s = std::min(1.0f, 1.25f * s + 0.05f);
  // The floor of 0.5 means that even black comes out as a mid tone, which can then show by its own
  // emission.
  v = std::clamp(1.15f * v + 0.1f, 0.5f, 1.0f);
  float ch = v * s, x = ch * (1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f)), m = v - ch;
  Color o;
  int sector = int(h) % 6;
  const float rgb[6][3] = {{ch, x, 0}, {x, ch, 0}, {0, ch, x}, {0, x, ch}, {x, 0, ch}, {ch, 0, x}};
  o.r = rgb[sector][0] + m;
  o.g = rgb[sector][1] + m;
  o.b = rgb[sector][2] + m;
  // Alpha is passed through, so see-through materials such as the bottle glass stay see-through
  // after the self-lit pass.
  o.a = c.a;
  return o;
}

std::string last_component(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

void ItemMesh::add(MeshArrays arrays, std::shared_ptr<Material> material) {
  // The index pointed into the material list of the mesh the arrays came from. Here materials run
  // parallel to surfaces, entry i belonging to surface i, so the two vectors must grow together.
  arrays.material = -1;
  surfaces.push_back(std::move(arrays));
  materials.push_back(std::move(material));
}

AABB ItemMesh::aabb() const {
  AABB box;
  bool first = true;
  for (const MeshArrays& s : surfaces) {
    // An empty surface has no place in space; merging its box could stretch the result towards a
    // point where there is no geometry.
    if (s.positions.empty()) continue;
    AABB b = s.aabb();
    // The first real box replaces the default one instead of merging with it, so the origin is not
    // pulled in. With no geometry at all the default box is returned.
    box = first ? b : box.merge(b);
    first = false;
  }
  return box;
}

// Rotations in radians about x, y and z, combined by pose(); 1.57 is a quarter turn about up. An
// id without a row gets the fallback tilt in pose().
const std::map<std::string, Vec3> ItemModels::POSE = [] {
  std::map<std::string, Vec3> p;
  auto rows = [&](Vec3 e, std::initializer_list<const char*> ids) {
    for (const char* id : ids) p[id] = e;
  };
  rows({0, 0, -0.75f}, {"sword", "bone_sword", "cbone_sword", "serpent_sword", "lunge_sword", "timber_sword",
                        "iron_sword", "gilded_sword", "leviathan_fang", "ruby_blade", "emerald_blade",
                        "sapphire_cutlass", "amethyst_fang", "sunstone_blade"});
  rows({0, 0, -0.5f}, {"axe"});
  rows({0, 1.57f, -0.7f}, {"bow", "bone_bow", "skeleton_bow", "serpent_bow", "triple_bow", "krakens_eye",
                           "timber_bow", "iron_bow", "gilded_bow"});
  rows({0, 1.57f, -0.5f}, {"cbone_axe", "cbone_pickaxe", "timber_axe", "iron_axe", "bone_axe", "gilded_axe",
                           "serpent_axe", "timber_pickaxe", "iron_pickaxe", "bone_pickaxe", "gilded_pickaxe",
                           "serpent_pickaxe", "diamond_pickaxe", "excavator"});
  rows({0, 1.57f, -0.4f}, {"whip", "spiked_whip"});
  rows({0, 0, 1.1f}, {"wood"});
  rows({1.25f, 0, 0}, {"gold"});
  rows({0.6f, 0, 0}, {"raft"});
  return p;
}();

const std::vector<std::string> ItemModels::VIAL = {"kraken_ink",   "slime_extract", "bone_meal",   "banana_syrup",
                                                   "firefly_dust", "ink_reagent",   "scale_powder"};
const std::map<std::string, std::string> ItemModels::ENCHANTED_BASE = {
    {"enchanted_broken_sword", "goblin_sword_broken"}};

Basis ItemModels::pose(const std::string& id) {
  // The product turns about z first, then x, then y. For a bow, {0, 1.57, -0.7}, the roll happens
  // in the model's own frame before the quarter turn about up; another order would give a
  // different picture for rows with more than one angle.
  auto it = POSE.find(id);
  Vec3 e = it == POSE.end() ? Vec3(0.25f, 0, 0) : it->second;
  return Basis::from_axis_angle(Vec3(0, 1, 0), e.y) * Basis::from_axis_angle(Vec3(1, 0, 0), e.x) *
         Basis::from_axis_angle(Vec3(0, 0, 1), e.z);
}

std::vector<std::string> ItemModels::skill_icons() {
  return {"axe", "bow", "monke_hand", "raft", "orange", "sword", "climb_rock", "fish_snapper"};
}

Color ItemModels::item_colour(const std::string& id) {
  if (ItemTable::has(id)) {
    // The table's alpha is overridden, so recipes that take this colour start out opaque.
    Color c = ItemTable::info(id).color;
    c.a = 1.0f;
    return c;
  }
  return Color(0.8f, 0.8f, 0.8f, 1.0f);
}

// --- Mesh operations -----------------------------------------------------------------------------

ItemMesh ItemModels::_normalised(ItemMesh mesh, const Basis& turn) {
  AABB box = mesh.aabb();
  float longest = std::max({box.size.x, box.size.y, box.size.z});
  // Written as a negated test so that NaN is caught as well as zero and negative sizes. Such a
  // mesh comes back unscaled and also unturned, since dividing by its size would spoil the
  // positions.
  if (!(longest > 0.0f) || !std::isfinite(longest)) return mesh;
  Vec3 centre = box.position + box.size * 0.5f;
  ItemMesh out = std::move(mesh);
  for (MeshArrays& s : out.surfaces) {
    // Centres and scales first, then turns about the new origin. A 2 x 1 x 0.5 box becomes 1 x 0.5
    // x 0.25. The box is measured before the turn, so quarter and half turns keep the longest side
    // at 1, while a slanted turn may alter the extents.
    for (Vec3& p : s.positions) p = turn.xform((p - centre) / longest);
    for (Vec3& n : s.normals) n = safe_normalize(turn.xform(n));
    // w holds the handedness of the tangent frame, which a rotation does not change.
    for (Vec4& t : s.tangents) t = Vec4(turn.xform(Vec3(t)), t.w);
  }
  return out;
}

ItemMesh ItemModels::_scaled(ItemMesh mesh, const Vec3& k) {
  ItemMesh out = std::move(mesh);
  for (MeshArrays& s : out.surfaces) {
    for (Vec3& p : s.positions) p *= k;
    // Unequal factors tilt the surfaces, so the old normals no longer fit and are rebuilt from the
    // stretched triangles. This also rounds off hard edges, as corners at one position end up with
    // one normal.
    smooth_normals(s);
  }
  return out;
}

ItemMesh ItemModels::_thick(const ItemMesh& mesh) {
  Vec3 size = mesh.aabb().size;
  int order[3] = {0, 1, 2};
  // Ranks the axes by extent, so the result does not depend on which way the model lies. The
  // thinnest is tripled, the middle one grows by 1.6 and the longest is kept: 1 x 0.3 x 0.05
  // becomes 1 x 0.48 x 0.15.
  std::sort(order, order + 3, [&](int a, int b) { return size[a] < size[b]; });
  Vec3 k(1.0f);
  k[order[0]] = 3.0f;
  k[order[1]] = 1.6f;
  // Normalising comes before inflating so that 0.022 is a share of the unit box, whatever the
  // model's own scale. Inflating then pushes the mesh slightly past that box, which is why callers
  // normalise the result again.
  return _inflate(_normalised(_scaled(mesh, k)), 0.022f);
}

ItemMesh ItemModels::_inflate(ItemMesh mesh, float d) {
  // One surface that is empty or lacks a normal per vertex leaves the whole mesh as it was, so
  // surfaces that meet are not pulled apart by inflating some of them.
  for (const MeshArrays& s : mesh.surfaces)
    if (s.normals.size() != s.positions.size() || s.positions.empty()) return mesh;
  ItemMesh out = std::move(mesh);
  for (MeshArrays& s : out.surfaces) {
    std::map<std::tuple<long, long, long>, Vec3> sums;
    auto key = [](const Vec3& p) {
      return std::make_tuple(std::lround(p.x * 2000.0f), std::lround(p.y * 2000.0f), std::lround(p.z * 2000.0f));
    };
    // Vertices at one position move along their summed normal, not their own, or hard edges would
    // split open. A box corner with normals along x, y and z moves d along the diagonal, about
    // 0.58 d on each axis.
    for (size_t i = 0; i < s.positions.size(); ++i) sums[key(s.positions[i])] += s.normals[i];
    for (size_t i = 0; i < s.positions.size(); ++i) {
      Vec3 sum = sums[key(s.positions[i])];
      // Normals that cancel, as on a two-sided sheet, give a sum near zero that cannot be
      // normalised; those vertices follow their own normals, and the two sides part.
      Vec3 dir = glm::length(sum) < 0.01f ? s.normals[i] : glm::normalize(sum);
      s.positions[i] += dir * d;
    }
    s.tangents.clear();
  }
  return out;
}

ItemMesh ItemModels::_from_data(MeshData data) {
  ItemMesh out;
  out.name = data.name;
  for (size_t i = 0; i < data.surfaces.size(); ++i) {
    const MaterialDesc* d = data.surface_material(int(i));
    std::shared_ptr<Material> m;
    if (d) {
      // A description that the item shader recognises gets that shader's material for its key;
      // others become standard materials. A surface with no description keeps a null material, so
      // the two lists stay in step.
      if (auto params = shader_params(*d)) m = shader_material(params->key);
      else m = standard(*d);
    }
    out.add(std::move(data.surfaces[i]), m);
  }
  return out;
}

ItemMesh ItemModels::_from_mesh(const std::shared_ptr<Mesh>& mesh) {
  ItemMesh out;
  if (!mesh) return out;
  out.name = mesh->name();
  // The materials are shared with the source mesh, not copied. Code that alters one for the icon
  // has to duplicate it first, as _bright does.
  for (int i = 0; i < mesh->surface_count(); ++i) out.add(mesh->surface_arrays(i), mesh->surface_material(i));
  return out;
}

std::shared_ptr<Mesh> ItemModels::_to_mesh(ItemMesh mesh) {
  MeshData data;
  data.name = mesh.name;
  if (mesh.placeholder) data.metas["placeholder"] = true;
  std::vector<std::shared_ptr<Material>> mats;
  for (size_t i = 0; i < mesh.surfaces.size(); ++i) {
    // Dropping a surface shifts the numbers of those after it, so mats is filled in the same pass:
    // if surface 0 is empty, mats[0] is the material of the old surface 1.
    if (!mesh.surfaces[i].is_valid() || mesh.surfaces[i].positions.empty()) continue;
    data.add_surface(std::move(mesh.surfaces[i]));
    mats.push_back(mesh.materials[i]);
  }
  auto out = Mesh::create(std::move(data));
  for (int i = 0; i < out->surface_count() && i < int(mats.size()); ++i) out->set_surface_material(i, mats[size_t(i)]);
  return out;
}

// --- Placeholders and the self-lit pass ----------------------------------------------------------

ItemMesh ItemModels::_placeholder(const std::string& id, const Color& c) {
  ItemMesh m;
  m.name = id;
  // Must be tested before the plain enchanted_ prefix, which would also match these ids and turn
  // the blocks into gems.
  if (starts(id, "enchanted_") && ends(id, "_block")) {
    m.add(PrimitiveMeshes::box(Vec3(0.8f)), standard(_glow(c, 0.6f)));
    return _normalised(std::move(m));
  }
  if (starts(id, "enchanted_")) {
    m.add(PrimitiveMeshes::sphere(0.5f, 1.0f, 6, 2), standard(_glow(c, 0.35f)));
    return _normalised(_scaled(std::move(m), Vec3(0.8f, 1.2f, 0.8f)));
  }
  if (ItemTable::has(id) && ItemTable::category_of(id) == "accessory") {
    m.add(PrimitiveMeshes::torus(0.3f, 0.5f, 12, 6), standard(_glow(c, 0.25f)));
    return _normalised(std::move(m));
  }
  m.add(PrimitiveMeshes::box(Vec3(0.8f)), standard(_mat(c, 0.6f, 0.0f)));
  return _normalised(std::move(m));
}

// Replaces entries in the mesh's material list and leaves the old materials untouched, because
// they may also be in use on the worn or held model. A gem icon material takes precedence over the
// other rules.
void ItemModels::_bright(ItemMesh& mesh) {
  for (std::shared_ptr<Material>& mat : mesh.materials) {
    if (mat && gear.gem_icon_material)
      if (auto icon = gear.gem_icon_material(mat.get())) {
        mat = icon;
        continue;
      }
    if (!mat || mat->kind() != Material::Kind::STANDARD || is_item_shader(mat.get())) continue;
    auto* sm = static_cast<StandardMaterial3D*>(mat.get());
    // Emission already switched on means the recipe has chosen its own glow; the coin, the golden
    // fish and the potion liquid pass through here unchanged.
    if (sm->emission_enabled) continue;
    auto copy = std::static_pointer_cast<StandardMaterial3D>(sm->duplicate());
    // The marks must reach the copy: set_fur finds the surfaces to recolour by their fur mark.
    copy->marks = sm->marks;
    if (copy->vertex_color_use_as_albedo) {
      // With vertex colours there is no one colour to emit, so lighting is switched off and the
      // painted colours show as they are.
      copy->unshaded = true;
    } else if (copy->albedo_texture) {
      copy->emission_enabled = true;
      copy->emission = Color(copy->albedo_color.r, copy->albedo_color.g, copy->albedo_color.b, 1.0f);
      // A textured surface glows evenly in its tint, so the energy is kept lower than for plain
      // colours to let the texture show through.
      copy->emission_energy = 0.4f;
    } else {
      Color v = vivid(copy->albedo_color);
      copy->albedo_color = v;
      copy->emission_enabled = true;
      copy->emission = Color(v.r, v.g, v.b, 1.0f);
      copy->emission_energy = 0.6f;
    }
    mat = copy;
  }
}

// --- The dispatch -------------------------------------------------------------------------------

ItemMesh ItemModels::_build(const std::string& id) {
  auto named = [&](ItemMesh m) {
    m.name = id;
    return m;
  };
  // 1: cosmetics, while that feature is on.
  if (Cosmetics::enabled && Cosmetics::has(id)) return named(_normalised(_from_mesh(Cosmetics::icon_mesh(id))));
  // 2 and 3: gear, bows thickened.
  if (gear.has && gear.mesh && gear.has(id)) {
    ItemMesh g = _from_mesh(gear.mesh(id));
    // Bows are thickened so that their thin limbs and string still read at icon size.
    if (gear.kind && gear.kind(id) == "bow") return named(_normalised(_thick(std::move(g))));
    return named(_normalised(std::move(g)));
  }
  // 4: cut from model files.
  // The raft's model lies bow along +x (its own frame); the icon shows it end on, stern towards the
  // viewer, as its pose expects: a quarter turn about up.
  if (id == "raft")
    return named(_from_scenes({{RAFT, Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), PI_F * 0.5f), Vec3(0)), {}}}));
  if (id == "orange" || id == "green") return named(_fruit(id));
  if (id == "banana") return named(_banana());
  if (id == "golden_banana") return named(_golden(_banana()));
  if (id == "enchanted_banana_block") return named(_enchanted(_banana_hand(), item_colour(id)));
  // 5: the bow icon is the player's bow look.
  if (id == "bow" && gear.mesh && gear.bow_look) return named(_normalised(_thick(_from_mesh(gear.mesh(gear.bow_look())))));
  // 6.
  if (id == "gold") return named(_coin());
  if (id == "wood") return named(_log());
  if (id == "coconut") return named(_coconut());
  // 7.
  if (id == "hand_stilts" && gear.stilts_icon)
    if (auto icon = gear.stilts_icon()) return named(_normalised(_from_mesh(icon)));
  // 8.
  if (id == "monke_hand") return named(_hand_icon());
  if (id == "climb_rock") return named(_climb_rock());
  // 9.
  if (id == "fish_sardine" || id == "fish_snapper" || id == "fish_golden") {
    // Without a table row the fish is white, not the grey that item_colour falls back to.
    Color c = ItemTable::has(id) ? item_colour(id) : Color(1, 1, 1, 1);
    return named(_fish(c, id == "fish_golden"));
  }
  // 10.
  if (std::optional<MeshData> m = mineral(id)) return named(_normalised(_from_data(std::move(*m))));
  Color c = item_colour(id);
  // 11: armour, turned to show its front.
  if (ArmourLook::has(id)) {
    // Gloves need a quarter turn where the other armour slots need a half turn.
    float turn = ArmourLook::slot_of(id) == "gloves" ? PI_F * 0.5f : PI_F;
    // The armour's own mesh data, without the worn (skinned) copy the gloves would build too: the
    // icon never wears it, and building both would overrun a frame's share of the work train.
    return named(_normalised(_from_data(ArmourLook::_build(id, false)), Basis::from_axis_angle(Vec3(0, 1, 0), turn)));
  }
  // 12 and 13: bottles and vials.
  auto kind = potion_kinds().find(id);
  if (kind != potion_kinds().end()) {
    std::optional<Color> liquid;
    // The empty bottle passes no liquid; _bottle then leaves out the liquid surface and does not
    // use the glow.
    if (id != Potions::BOTTLE) liquid = kind->second.liquid;
    return named(_normalised(_bottle(liquid, kind->second.glow)));
  }
  // Vials reuse the potion bottle at three quarters of its height, with the item's colour as both
  // liquid and glow.
  if (std::find(VIAL.begin(), VIAL.end(), id) != VIAL.end()) return named(_normalised(_bottle(c, c, 0.75f)));
  // 14.
  if (std::optional<MeshData> m = _shaped(id, c)) return named(_normalised(_from_data(std::move(*m))));
  // 15.
  if (std::optional<MeshData> m = _block(id, c)) {
    if (starts(id, "enchanted_")) return named(_enchanted(_from_data(std::move(*m)), c));
    return named(_normalised(_from_data(std::move(*m))));
  }
  // 16: an enchanted material is its base, glowing.
  if (starts(id, "enchanted_") && !ends(id, "_block")) {
    auto e = ENCHANTED_BASE.find(id);
    // "enchanted_" is 10 characters long, so "enchanted_iron" looks for "iron". Names that do not
    // follow this pattern go through ENCHANTED_BASE: "enchanted_broken_sword" uses
    // "goblin_sword_broken".
    std::string base = e != ENCHANTED_BASE.end() ? e->second : id.substr(10);
    if (base != id && ItemTable::has(base)) return named(_enchanted(_build(base), c));
  }
  // 17.
  ItemMesh stand_in = _placeholder(id, c);
  stand_in.placeholder = true;
  return stand_in;
}

std::shared_ptr<Mesh> ItemModels::_built(const std::string& id) {
  ItemMesh built = _build(id);
  built.name = id;
  _bright(built);
  return _to_mesh(std::move(built));
}

// Returns the cached model or finishes it now. If the warm-up's first job has run, its half-done
// mesh is taken over and needs just the outline smoothing; otherwise the whole build happens in
// this call.
std::shared_ptr<Mesh> ItemModels::mesh(const std::string& id) {
  auto it = _cache.find(id);
  if (it != _cache.end()) return it->second;
  std::shared_ptr<Mesh> out;
  if (auto half = _unsmoothed.find(id); half != _unsmoothed.end()) {
    out = half->second;
    _unsmoothed.erase(half);
  } else {
    out = _built(id);
  }
  // When smoothing yields nothing, the unsmoothed mesh is kept and cached.
  if (auto smooth = Outline::smoothed(out)) out = smooth;
  _cache[id] = out;
  // Must follow the cache write, because set_fur looks its two models up in the cache. It brings a
  // model built late to the fur colour last set.
  if (id == "monke_hand" || id == "climb_rock") set_fur(_fur);
  return out;
}

// --- Warm-up and fur -----------------------------------------------------------------------------

std::vector<std::string> ItemModels::warm_files() {
  std::vector<std::string> files = {RAFT, FRUIT, BANANA_WHOLE, MONKE};
  if (gear.ids && gear.source_path)
    for (const std::string& id : gear.ids()) files.push_back(gear.source_path(id));
  std::vector<std::string> out;
  // Several gear items may share a source file; it is listed once, at its first place, and empty
  // paths are dropped.
  for (const std::string& f : files)
    if (!f.empty() && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  return out;
}

void ItemModels::warm() {
  Train* train = Train::main;
  if (!train) {
    log_warn("item models: no work train; items are built when first shown");
    return;
  }
  for (const std::string& path : warm_files()) {
    // _loading keeps a second call from queuing a file whose job is still waiting.
    if (_held.count(path) || _failed.count(path) || _loading.count(path)) continue;
    if (!Paths::exists(path)) continue;
    _loading.insert(path);
    // The request goes out now and the job waits for it later, so loading can proceed while
    // earlier jobs run.
    ResourceCache::get().request(path);
    train->add(
        [path] {
          _loading.erase(path);
          // An item shown in the meantime may have made _model load the file already.
          if (_held.count(path)) return;
          ResourceCache& rc = ResourceCache::get();
          if (rc.wait(path) == ResourceCache::Status::LOADED) {
            if (auto scene = rc.scene(path)) {
              _held[path] = scene;
              return;
            }
          }
          // insert reports whether the path is new, so the warning appears once even if _model has
          // already recorded the failure.
          if (_failed.insert(path).second) log_warn("item models: the model file " + path + " did not load; its items stay empty");
        },
        std::nullopt, 0.0, "item file " + last_component(path));
  }
  // The shader and the two textures the recipes use load here too, so no build reads a file.
  if (!_textures_queued) {
    // reset() leaves this flag set, so a later warm() does not queue these three jobs again.
    _textures_queued = true;
    for (const char* path : {STONE_TEXTURE, BARK}) ResourceCache::get().request(path);
    train->add([] { item_shader(); }, std::nullopt, 0.0, "item file " + last_component(ITEM_SHADER_PATH));
    train->add([] { stone_texture(); }, std::nullopt, 0.0, "item file " + last_component(STONE_TEXTURE));
    train->add([] { bark_texture(); }, std::nullopt, 0.0, "item file " + last_component(BARK));
  }
  // An id may come from both the table and the skill icons. The doubled jobs do no harm: the build
  // job tests both maps first and mesh() returns the cached model.
  std::vector<std::string> ids;
  for (const ItemRow& row : ItemTable::ITEMS()) ids.push_back(row.id);
  for (const std::string& s : skill_icons()) ids.push_back(s);
  // Each model in two jobs, so that no one job holds a frame for long: the build, then its outline
  // smoothing (about as costly again for the biggest recipes); a gear model's own mesh, which the
  // build copies, is made in a job before them.
  for (const std::string& id : ids) {
    if (_cache.count(id)) continue;
    if (gear.has && gear.mesh && gear.has(id)) train->add([id] { gear.mesh(id); }, std::nullopt, 0.5, "item gear " + id);
    train->add(
        [id] {
          if (!_cache.count(id) && !_unsmoothed.count(id)) _unsmoothed[id] = _built(id);
        },
        std::nullopt, 0.5, "item model " + id);
    train->add([id] { mesh(id); }, std::nullopt, 0.5, "item outline " + id);
  }
}

// Looks among the held files, then the known failures, and only then loads in the calling thread.
// Failures are remembered until reset(), so a missing file costs one warning and not one per item.
std::shared_ptr<const SceneDesc> ItemModels::_model(const std::string& path) {
  auto it = _held.find(path);
  if (it != _held.end()) return it->second;
  if (_failed.count(path)) return nullptr;
  if (!Paths::exists(path)) {
    _failed.insert(path);
    log_warn("item models: the model file " + path + " is missing; its items stay empty");
    return nullptr;
  }
  // Counts the loads that the warm-up had not done in time.
  ++_main_thread_loads;
  std::shared_ptr<const SceneDesc> scene = ResourceCache::get().scene(path);
  if (!scene || scene->empty()) {
    _failed.insert(path);
    log_warn("item models: the model file " + path + " did not load; its items stay empty");
    return nullptr;
  }
  _held[path] = scene;
  return scene;
}

// Drops models, files and remembered failures, so the next request tries everything afresh. The
// fur colour survives and is applied to the rebuilt models. Meshes already handed out live on with
// their holders.
void ItemModels::reset() {
  _cache.clear();
  _unsmoothed.clear();
  _held.clear();
  _failed.clear();
  _loading.clear();
  _hand_built = false;
  _hand = ItemMesh();
  _main_thread_loads = 0;
}

void ItemModels::set_fur(const Color& colour) {
  // Stored even when neither model is built yet; mesh() applies it once they are.
  _fur = colour;
  for (const char* id : {"monke_hand", "climb_rock"}) {
    auto it = _cache.find(id);
    if (it == _cache.end()) continue;
    for (int i = 0; i < it->second->surface_count(); ++i) {
      std::shared_ptr<Material> m = it->second->surface_material(i);
      // The mark singles out the fur, so other surfaces of the two models, whatever their colour,
      // are left alone.
      if (!m || m->kind() != Material::Kind::STANDARD || !m->marks.count("fur")) continue;
      auto* sm = static_cast<StandardMaterial3D*>(m.get());
      sm->albedo_color = Color(colour.r, colour.g, colour.b, sm->albedo_color.a);
      // The self-lit pass has written the old colour into the emission too; changing the albedo
      // alone would leave the icon glowing in the old fur colour.
      if (sm->emission_enabled) sm->emission = Color(colour.r, colour.g, colour.b, 1.0f);
    }
  }
}

}  // namespace vt
