/*
 * Keeps one process-wide collection of show-off items, checks worn lists that arrive as JSON, and
 * builds the models that hang on a skeleton. The collection loads itself on first use; buy, grant
 * and toggle change it and then save. Worn lists pass through valid_worn before anything is shown
 * or dressed, so later steps meet known ids within the slot limits. build loads a model, swaps in
 * meshes with baked materials and fits it to its catalogue size, and both dress and icon_mesh
 * start from build. Baked meshes, fits and materials stay cached for the whole run.
 */
#include "game/avatar/cosmetics.h"

#include <algorithm>

#include "engine/core/atomic_file.h"
#include "engine/core/log.h"
#include "engine/core/object_file.h"
#include "engine/core/paths.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/bone_attachment_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "engine/scene3d/skeleton_3d.h"
#include "game/avatar/gear_look.h"

namespace vt {

namespace {

// Turns true before any file is read, so a missing or unreadable file leaves an empty collection
// and is not tried again on the next call.
struct State {
  bool loaded = false;
  std::vector<std::string> owned;
  WornCosmetics worn;
};
State& st() {
  static State s;
  return s;
}

// Scale and pivot that bring a raw model to its catalogue size: a model point p lands at k * (p -
// c).
struct Fit {
  float k = 1.0f;
  Vec3 c{0.0f};
};
// Filled by the first build of an id, so later builds skip the measuring. The key is the id
// because size and floor belong to the catalogue row, not to the model file.
std::map<std::string, Fit>& fits() {
  static std::map<std::string, Fit> m;
  return m;
}
std::map<std::string, std::shared_ptr<Mesh>>& baked() {
  static std::map<std::string, std::shared_ptr<Mesh>> m;
  return m;
}
// Texture keys contain '|' and the gold's key "#gold" does not, so the two kinds of entry cannot
// collide.
std::map<std::string, std::shared_ptr<Material>>& materials() {
  static std::map<std::string, std::shared_ptr<Material>> m;
  return m;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

std::shared_ptr<Material> textured(const CosmeticTexture& t) {
  // std::to_string writes six decimals, so the glasses' lens gets the key
  // "glasses_lens.png|0.200000|0.100000"; rows that agree in all three values share one material.
  std::string key = t.texture + "|" + std::to_string(t.metallic) + "|" + std::to_string(t.roughness);
  auto& c = materials();
  if (auto it = c.find(key); it != c.end()) return it->second;
  auto m = StandardMaterial3D::create();
  m->name = t.texture;
  m->albedo_texture = Texture::load(Paths::globalize(std::string(Cosmetics::TEX) + t.texture));
  // The material is cached even without its texture, so the warning comes once per key and not on
  // each build.
  if (!m->albedo_texture) log_warn("Cosmetics: texture " + t.texture + " is missing; plain surface used");
  m->metallic = t.metallic;
  m->roughness = t.roughness;
  m->texture_filter = TextureFilter::NEAREST_MIPMAP;
  c[key] = m;
  return m;
}

std::shared_ptr<Material> gold() {
  auto& c = materials();
  if (auto it = c.find("#gold"); it != c.end()) {
    // The cast holds because this function alone stores under "#gold". The texture is asked for
    // again here because the gear models may fill their slot after the first gold item was built;
    // meshes already holding the material then gain the grain too.
    auto* m = static_cast<StandardMaterial3D*>(it->second.get());
    if (!m->albedo_texture) m->albedo_texture = GearLook::texture_of("gold");
    return it->second;
  }
  auto m = StandardMaterial3D::create();
  m->name = "gold";
  // The grain of the gear models' metal, once they lend it.
  m->albedo_texture = GearLook::texture_of("gold");
  m->albedo_color = Color(1.0f, 0.78f, 0.25f);
  m->metallic = 1.0f;
  m->roughness = 0.35f;
  m->texture_filter = TextureFilter::NEAREST_MIPMAP;
  c["#gold"] = m;
  return m;
}

// Works on copies of the source's surface arrays, so the loaded model's own mesh stays as it was.
// The row id is part of the key because two rows could use the same model file with different
// materials.
std::shared_ptr<Mesh> bake(const CosmeticRow& row, const std::string& node_name, const std::shared_ptr<Mesh>& src) {
  std::string key = row.model + "|" + node_name + "|" + row.id;
  auto& c = baked();
  if (auto it = c.find(key); it != c.end()) return it->second;
  MeshData data;
  data.name = src->name();
  std::vector<std::shared_ptr<Material>> mats;
  for (int i = 0; i < src->surface_count(); ++i) {
    MeshArrays a = src->surface_arrays(i);
    a.material = -1;
    std::shared_ptr<Material> m = src->surface_material(i);
    if (row.gold) {
      m = gold();
      GearLook::bake_uv(a, Cosmetics::UV_SCALE);
    } else if (!row.materials.empty()) {
      auto it = row.materials.find(node_name);
      // A mesh node name wins over a surface material name. A surface that matches neither keeps
      // the model's own material and texture coordinates.
      if (it == row.materials.end() && m) it = row.materials.find(m->name);
      if (it != row.materials.end()) {
        m = textured(it->second);
        GearLook::bake_uv(a, Cosmetics::UV_SCALE);
      }
    }
    data.add_surface(std::move(a));
    mats.push_back(m);
  }
  auto mesh = Mesh::create(std::move(data));
  // mats runs parallel to the surfaces added above, so both must be pushed in the same order and
  // the same number of times.
  for (int i = 0; i < mesh->surface_count() && i < int(mats.size()); ++i)
    if (mats[size_t(i)]) mesh->set_surface_material(i, mats[size_t(i)]);
  c[key] = mesh;
  return mesh;
}

// The transform of n relative to the ancestor top (top's own transform left out).
Transform3D relative(const Node* n, const Node* top) {
  // Climbs from n towards top and puts each ancestor's transform on the left, which applies the
  // child's first. Nodes that are not Node3D add nothing; if top is no ancestor of n, the climb
  // ends at the root.
  Transform3D t;
  for (const Node* p = n; p && p != top; p = p->parent())
    if (auto* n3 = dynamic_cast<const Node3D*>(p)) t = n3->transform() * t;
  return t;
}

std::vector<MeshInstance3D*> mesh_nodes(Node* root) {
  std::vector<MeshInstance3D*> out;
  root->walk([&](Node* n) {
    if (auto* mi = dynamic_cast<MeshInstance3D*>(n); mi && mi->mesh()) out.push_back(mi);
  });
  return out;
}

}  // namespace

const std::map<std::string, std::vector<std::string>>& Cosmetics::ARMOUR_BLOCKS() {
  static const std::map<std::string, std::vector<std::string>> m = {
      {"head", {"helmet"}}, {"face", {"helmet"}}, {"arm", {"gloves"}}};
  return m;
}

const std::map<std::string, int>& Cosmetics::SLOT_LIMITS() {
  static const std::map<std::string, int> m = {{"head", 1}, {"face", 1}, {"arm", 1}};
  return m;
}

const std::vector<CosmeticRow>& Cosmetics::ITEMS() {
  static const std::vector<CosmeticRow> rows = {
      {"crown", "Gold Crown", 150, "head", "Head", "crown.glb", 1.0f, Vec3(0, 1.28f, 0.02f), Vec3(0), true, true, {}},
      {"pilgrim_hat",
       "Pilgrim Hat",
       100,
       "head",
       "Head",
       "pilgrim_hat.glb",
       1.9f,
       Vec3(0, 1.05f, 0.02f),
       Vec3(0, 90, 0),
       true,
       false,
       {}},
      {"cone",
       "Traffic Cone",
       40,
       "head",
       "Head",
       "cone.glb",
       1.3f,
       Vec3(0, 1.1f, 0.02f),
       Vec3(-8, 0, 0),
       true,
       false,
       {}},
      {"headphones",
       "Headphones",
       120,
       "head",
       "Head",
       "headphones.glb",
       1.8f,
       Vec3(0, 0.68f, 0.0f),
       Vec3(0, 90, 0),
       false,
       false,
       {{"Body", {"headphones_band.png", 0.0f, 0.5f}}, {"Earmuffs", {"headphones_muff.png", 0.0f, 0.9f}}}},
      {"glasses",
       "Sunglasses",
       80,
       "face",
       "Head",
       "glasses.glb",
       1.5f,
       Vec3(0, 0.85f, -0.12f),
       Vec3(0, 180, 0),
       false,
       false,
       {{"Frame", {"glasses_frame.png", 0.0f, 0.4f}}, {"GlassBit", {"glasses_lens.png", 0.2f, 0.1f}}}},
      {"pie", "Pie", 50, "arm", "Hand", "pie.glb", 0.75f, Vec3(0.28f, -0.12f, 0), Vec3(0, 0, -90), false, false, {}},
      {"turkey_leg",
       "Turkey Leg",
       60,
       "arm",
       "Hand",
       "turkey_leg.glb",
       0.9f,
       Vec3(0.25f, -0.1f, 0),
       Vec3(0),
       false,
       false,
       {}},
  };
  return rows;
}

bool Cosmetics::has(const std::string& id) { return info(id).valid(); }

const CosmeticRow& Cosmetics::info(const std::string& id) {
  // Unknown ids, the empty one included, get this blank row, whose empty id makes valid() false.
  // References to rows stay good for the whole run, since the table is static and const.
  static const CosmeticRow none;
  for (const CosmeticRow& r : ITEMS())
    if (r.id == id) return r;
  return none;
}

std::vector<std::string> Cosmetics::ids() {
  std::vector<std::string> out;
  for (const CosmeticRow& r : ITEMS()) out.push_back(r.id);
  return out;
}

// ---- the collection ----
void Cosmetics::_ensure() {
  if (!st().loaded) load_legacy();
}

bool Cosmetics::is_owned(const std::string& id) {
  _ensure();
  return contains(st().owned, id);
}
std::vector<std::string> Cosmetics::owned_ids() {
  _ensure();
  return st().owned;
}
WornCosmetics Cosmetics::worn_ids() {
  _ensure();
  return st().worn;
}

bool Cosmetics::buy(const CosmeticsPurse* purse, const std::string& id) {
  _ensure();
  // Buying needs the switch itself; being a bug hunter is not enough here, unlike in toggle.
  if (!enabled || !has(id) || is_owned(id)) return false;
  int64_t p = info(id).price;
  // take comes last, so no gold leaves the purse until every other check has passed. The grant
  // that follows cannot refuse, as its conditions were checked above.
  if (!purse || !purse->gold || !purse->take || purse->gold() < p || !purse->take(p)) return false;
  grant(id);
  return true;
}

// The collection itself is the record of what is owned; the bag gets nothing. A cosmetic is no item
// of the item table, so the bag would neither list it nor keep it in its save.
void Cosmetics::grant(const std::string& id) {
  _ensure();
  if (!enabled || !has(id)) return;
  if (!contains(st().owned, id)) st().owned.push_back(id);
  save();
}

WornCosmetics Cosmetics::toggle(const std::string& id) {
  _ensure();
  State& s = st();
  // A refused toggle returns the unchanged list, so the caller can show the result either way.
  if (!has(id) || !(contains(s.owned, id) || bug_hunter) || !allowed()) return s.worn;
  // A bug hunter's item joins the collection before it is worn, because read drops worn ids that
  // are not owned and the item would vanish on the next load.
  if (!contains(s.owned, id)) s.owned.push_back(id);
  if (contains(s.worn, id)) {
    std::erase(s.worn, id);
  } else {
    const std::string slot = info(id).slot;
    // The newcomer replaces what its slot held: with the crown on, toggling the cone leaves the
    // cone, while glasses stay because their slot is "face".
    std::erase_if(s.worn, [&](const std::string& w) { return info(w).slot == slot; });
    s.worn.push_back(id);
  }
  save();
  return s.worn;
}

Json Cosmetics::to_json() { return Json{{"owned", st().owned}, {"worn", st().worn}}; }

void Cosmetics::save() {
  _ensure();
  // The collection's own file is written only when no save game hook is set or the hook reports
  // failure.
  if (save_whole && save_whole()) return;
  if (!AtomicFile::write(Paths::globalize(path), json_text(to_json())))
    log_warn("Cosmetics: could not write " + path + "; the change is kept for the next save");
}

CosmeticsSave Cosmetics::read(const Json& v) {
  CosmeticsSave out;
  if (!v.is_object()) return out;
  const Json& owned = jget(v, "owned");
  if (owned.is_array())
    for (const Json& e : owned)
      if (e.is_string() && has(e.get<std::string>()) && !contains(out.owned, e.get<std::string>()))
        out.owned.push_back(e.get<std::string>());
  // Must follow the owned list, which it is checked against.
  for (const std::string& w : valid_worn(jget(v, "worn")))
    if (contains(out.owned, w)) out.worn.push_back(w);
  return out;
}

void Cosmetics::load_section(const Json& v) {
  CosmeticsSave s = read(v);
  // Marking the collection as loaded keeps _ensure from later reading the older file over this
  // section.
  st().loaded = true;
  st().owned = std::move(s.owned);
  st().worn = std::move(s.worn);
}

void Cosmetics::load_legacy() {
  // Starts from an empty collection, so nothing held before survives when the file is absent or
  // cannot be parsed.
  st() = State();
  st().loaded = true;
  std::string file = Paths::globalize(path);
  if (!Paths::exists(file)) return;
  if (auto j = read_object_file(file, "Cosmetics", "no cosmetics")) load_section(*j);
}

void Cosmetics::reset() {
  st() = State();
  enabled = ENABLED;
  bug_hunter = false;
  path = SAVE;
}

// ---- validation and armour ----
WornCosmetics Cosmetics::valid_worn(const Json& v) {
  WornCosmetics out;
  if (!v.is_array()) return out;
  std::map<std::string, int> per_slot;
  for (const Json& e : v) {
    if (out.size() >= MAX_WORN) break;
    if (!e.is_string()) continue;
    const std::string id = e.get<std::string>();
    if (!has(id) || contains(out, id)) continue;
    const std::string& slot = info(id).slot;
    auto lim = SLOT_LIMITS().find(slot);
    int limit = lim == SLOT_LIMITS().end() ? 1 : lim->second;
    // The first item of a slot wins, the opposite of toggle: ["crown", "cone", "glasses"] gives
    // crown and glasses. Refused entries do not count towards MAX_WORN.
    if (per_slot[slot] >= limit) continue;
    ++per_slot[slot];
    out.push_back(id);
  }
  return out;
}

WornCosmetics Cosmetics::shown(const Json& list, const WornArmour& armour) {
  WornCosmetics out;
  for (const std::string& id : valid_worn(list)) {
    bool hidden = false;
    auto b = ARMOUR_BLOCKS().find(info(id).slot);
    if (b != ARMOUR_BLOCKS().end())
      for (const std::string& slot : b->second) {
        auto it = armour.find(slot);
        // An empty armour id counts as nothing worn, like an absent key. A helmet thus hides hats
        // and glasses, and gloves hide what is held at the wrists.
        hidden = hidden || (it != armour.end() && !it->second.empty());
      }
    if (!hidden) out.push_back(id);
  }
  return out;
}

bool Cosmetics::blocked(const std::string& id, const WornArmour& armour) {
  // Runs a one-item list through shown so both share one rule; an unknown id is reported as not
  // blocked.
  return has(id) && shown(Json::array({id}), armour).empty();
}

// ---- models ----
std::unique_ptr<Node3D> Cosmetics::build(const std::string& id) {
  // The outer node carries the row's position and rotation, the model inside it the fit. It is
  // named after the id, which dress relies on to find items already in place.
  auto node = std::make_unique<Node3D>(id);
  const CosmeticRow& row = info(id);
  if (!row.valid()) return node;
  std::unique_ptr<Node3D> model = ModelScene::load(std::string(DIR) + row.model);
  if (!model) {
    log_warn("Cosmetics: model " + row.model + " is missing; " + id + " shows nothing");
    return node;
  }
  std::vector<MeshInstance3D*> meshes = mesh_nodes(model.get());
  for (MeshInstance3D* mi : meshes) {
    mi->set_mesh(bake(row, mi->name(), mi->mesh()));
    // An override would cover the baked surface materials.
    mi->set_material_override(nullptr);
    mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    mi->set_cast_shadow(ShadowCasting::OFF);
  }
  auto it = fits().find(id);
  if (it == fits().end()) {
    AABB box;
    bool first = true;
    for (MeshInstance3D* mi : meshes) {
      // Measured without the model root's own transform, because that transform is replaced by the
      // fit below.
      AABB b = mi->mesh()->aabb().transformed(relative(mi, model.get()));
      box = first ? b : box.merge(b);
      first = false;
    }
    Fit f;
    // A model whose longest side is 3.8 and whose row asks for 1.9 gets k = 0.5. The lower bound
    // keeps an empty or flat box from dividing by zero.
    f.k = row.size / std::max(box.longest_axis_size(), 0.001f);
    f.c = box.center();
    // With floor set, the pivot is the middle of the underside, so the row's position says where
    // the base rests and not where the centre sits.
    if (row.floor) f.c.y = box.position.y;
    it = fits().emplace(id, f).first;
  }
  model->set_transform(Transform3D(Basis::from_scale(Vec3(it->second.k)), -it->second.c * it->second.k));
  node->add_child(std::move(model));
  Vec3 r(deg_to_rad(row.rot.x), deg_to_rad(row.rot.y), deg_to_rad(row.rot.z));
  node->set_transform(Transform3D(Basis::from_euler_yxz(r), row.pos));
  return node;
}

std::shared_ptr<Mesh> Cosmetics::icon_mesh(const std::string& id) {
  MeshData out;
  out.name = id;
  if (has(id)) {
    std::unique_ptr<Node3D> node = build(id);
    std::vector<std::shared_ptr<Material>> mats;
    for (MeshInstance3D* mi : mesh_nodes(node.get())) {
      // Leaves out the outer node's transform, so the icon shows the fitted model without the
      // offset and tilt it has on the body.
      Transform3D t = relative(mi, node.get());
      // Normals need the inverse transpose to stay perpendicular to their surface under uneven
      // scaling.
      glm::mat3 nm = glm::transpose(glm::inverse(t.basis.m));
      const auto& mesh = mi->mesh();
      for (int i = 0; i < mesh->surface_count(); ++i) {
        MeshArrays a = mesh->surface_arrays(i);
        // Skipped before either list grows, so surfaces and materials keep matching indexes.
        if (a.primitive != PrimitiveKind::TRIANGLES) continue;
        a.material = -1;
        for (Vec3& p : a.positions) p = t.xform(p);
        for (Vec3& n : a.normals) n = safe_normalize(nm * n);
        a.tangents.clear();
        a.bones.clear();
        a.weights.clear();
        out.add_surface(std::move(a));
        mats.push_back(mesh->surface_material(i));
      }
    }
    auto m = Mesh::create(std::move(out));
    for (int i = 0; i < m->surface_count() && i < int(mats.size()); ++i)
      if (mats[size_t(i)]) m->set_surface_material(i, mats[size_t(i)]);
    return m;
  }
  return Mesh::create(std::move(out));
}

void Cosmetics::dress(Skeleton3D* skeleton, const Json& list) {
  if (!skeleton) return;
  // Armour plays no part here: a caller that wants covered items hidden passes the list that shown
  // returns.
  WornCosmetics worn = valid_worn(list);
  for (const char* bone : {"Head", "Hand.R", "Hand.L"}) {
    std::string b = bone, name = "Cos_" + b;
    name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
    std::vector<std::string> wanted;
    for (const std::string& id : worn)
      if ((info(id).bone == "Head") == (b == "Head")) wanted.push_back(id);
    auto* at = dynamic_cast<BoneAttachment3D*>(skeleton->find_child(name, false));
    // An existing attachment is still visited when nothing is wanted, so that items taken off are
    // removed from it.
    if (!at && wanted.empty()) continue;
    if (!at) at = skeleton->add_child(std::make_unique<BoneAttachment3D>(name, b));
    // Runs backwards so that a removal does not shift the children still to be visited.
    for (size_t i = at->child_count(); i-- > 0;) {
      Node* c = at->get_child(i);
      if (!contains(wanted, c->name())) at->remove_child(c);
    }
    for (const std::string& id : wanted) {
      // Items already in place are kept, so dressing again with the same list builds nothing.
      if (at->find_child(id, false)) continue;
      std::unique_ptr<Node3D> n = build(id);
      // The mirror is applied from the left, so it flips the placement as well as the shape: the
      // pie at x = 0.28 on the right hand sits at x = -0.28 on the left.
      if (b == "Hand.L") n->set_transform(Transform3D(Basis::from_scale(Vec3(-1, 1, 1)), Vec3(0)) * n->transform());
      at->add_child(std::move(n));
    }
  }
}

}  // namespace vt
