/*
 * Grades environments and flattens standard materials to a matte look, remembering the previous
 * values so that the style can be switched off again. apply does this in one pass over a tree,
 * while restyle_sliced spreads the mesh part over queued steps and collects meshes added
 * meanwhile, which apply_pending then treats. Both routes end in restyle_mesh, which passes over
 * anchors and materials already recorded. All of them share one process-wide State and the _on
 * flag, so apply has to turn the style on before a sliced walk does anything. ground_tint stands
 * apart and depends on the command-line switch alone.
 */
#include "world/look/art_style.h"

#include <cctype>
#include <memory>
#include <unordered_map>

#include "engine/core/args.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/render/environment.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "engine/scene3d/world_environment.h"
#include "game/core/settings.h"
#include "game/core/train.h"

namespace vt {

const std::vector<std::pair<std::string, Vec3>> ArtStyle::GROUND_TINT = {
    {"sand", Vec3(1.0f, 0.96f, 0.88f)},
    {"grass", Vec3(0.86f, 0.97f, 0.72f)},
    {"rock", Vec3(1.0f, 0.96f, 0.9f)},
    {"path", Vec3(1.0f, 0.95f, 0.86f)},
};

// Entries must be lower case: is_anchor lowers the text it searches, not these words.
const std::array<const char*, 17> ArtStyle::ANCHORS = {
    "palm",   "art/islands", "port_plantain", "kit_prefabs", "weapon",   "sword",   "axe",     "bow",        "raft",
    "water_monke", "watermonke", "giant",   "tutorial",   "stump",   "chest",   "lantern", "pirate_ship",
};

bool ArtStyle::_on = false;

namespace {

// The environment settings the style grades, taken from one environment and put onto another.
struct Grade {
  bool adjust;
  float brightness, contrast, saturation;
  bool fog;
  Color fog_color;
  float fog_density, fog_sky, fog_aerial, fog_height, fog_height_density;

  static Grade of(const Environment& e) {
    return {e.adjustments_enabled, e.brightness,     e.contrast,       e.saturation,
            e.fog_enabled,         e.fog_light_color, e.fog_density,   e.fog_sky_affect,
            e.fog_aerial_perspective, e.fog_height,   e.fog_height_density};
  }
  void put(Environment& e) const {
    e.adjustments_enabled = adjust;
    e.brightness = brightness;
    e.contrast = contrast;
    e.saturation = saturation;
    e.fog_enabled = fog;
    e.fog_light_color = fog_color;
    e.fog_density = fog_density;
    e.fog_sky_affect = fog_sky;
    e.fog_aerial_perspective = fog_aerial;
    e.fog_height = fog_height;
    e.fog_height_density = fog_height_density;
  }
};

struct EnvSaved {
  std::weak_ptr<Environment> env;
  Grade grade;
};

// What restyle_mesh overwrites in one material. The weak pointer keeps the record from prolonging
// the material's life.
struct MatSaved {
  std::weak_ptr<Material> mat;
  bool unshaded_only = false;  // only noted as treated
  float metallic = 0, metallic_specular = 0, roughness = 0;
  bool normal_map = false, clearcoat = false, specular_disabled = false;
};

// Both maps are keyed by raw address, which a new object may reuse after the old one dies, so an
// entry counts only while its weak pointer is alive.
struct State {
  std::unordered_map<const Environment*, EnvSaved> envs;
  std::unordered_map<const Material*, MatSaved> mats;
  // The sliced walk.
  bool walking = false;
  // Nodes still to visit, held as references because the tree may change between two steps.
  std::vector<ObjectRef<Node>> stack;
  std::function<void()> done;
  bool walk_finished = false;
  // Mesh instances added while the walk runs.
  std::vector<ObjectRef<MeshInstance3D>> pending;
  SceneTree* listen_tree = nullptr;
  ObjectRef<Node> listen_root;  // the tree's root viewport: tells whether the tree still exists
  ConnectionId listener = 0;
};
State& st() {
  static State s;
  return s;
}

// An expired record does not count, so a new material at a dead one's address is still restyled.
bool treated(const Material* m) {
  auto it = st().mats.find(m);
  return it != st().mats.end() && !it->second.mat.expired();
}

template <class F>
void each_environment(Node* root, F fn) {
  root->walk([&](Node* n) {
    if (auto* we = dynamic_cast<WorldEnvironment*>(n))
      if (we->environment()) fn(we->environment());
  });
}

void restore_materials() {
  for (auto& [ptr, s] : st().mats) {
    auto m = s.mat.lock();
    if (!m || s.unshaded_only) continue;
    // The cast holds because restyle_mesh records materials of kind STANDARD and no others.
    auto* sm = static_cast<StandardMaterial3D*>(m.get());
    sm->metallic = s.metallic;
    sm->metallic_specular = s.metallic_specular;
    sm->roughness = s.roughness;
    sm->normal_map_enabled = s.normal_map;
    sm->clearcoat_enabled = s.clearcoat;
    sm->specular_disabled = s.specular_disabled;
  }
  st().mats.clear();
}

void stop_listening() {
  State& s = st();
  // The root reference is tested before listen_tree is used: that raw pointer would dangle once
  // the tree is gone.
  if (s.listener && s.listen_root.valid() && s.listen_tree) s.listen_tree->node_added.disconnect(s.listener);
  s.listener = 0;
  s.listen_tree = nullptr;
  s.listen_root.reset();
}

}  // namespace

bool ArtStyle::enabled() { return !Args::has_user("--artstyle-off"); }

bool ArtStyle::wanted() {
  if (!enabled()) return false;
  Settings* s = Settings::get();
  return !(s && s->art_off);
}

// Environments are touched only when the state changes, but while the style is on every call walks
// the meshes again. Repeating it is harmless, since recorded materials are skipped.
void ArtStyle::apply(Node* root, bool want) {
  if (!root) return;
  State& s = st();
  if (want != _on) {
    _on = want;
    each_environment(root, [&](const std::shared_ptr<Environment>& e) {
      if (_on) {
        // Two nodes may share one environment. Saving it a second time would store the graded
        // values as the originals, contrast 1.03 for instance, and switching off would then
        // restore those.
        if (s.envs.count(e.get()) && !s.envs[e.get()].env.expired()) return;  // graded already
        s.envs[e.get()] = {e, Grade::of(*e)};
        Grade{.adjust = true, .brightness = 1.0f, .contrast = 1.03f, .saturation = 1.1f, .fog = true, .fog_color = FOG,
              .fog_density = 0.0002f, .fog_sky = 0.0f, .fog_aerial = 0.08f, .fog_height = -2.0f, .fog_height_density = 0.0f}
            .put(*e);
      } else {
        auto it = s.envs.find(e.get());
        // Comparing the locked pointer with e rejects a record left by an earlier environment at
        // the same address.
        if (it == s.envs.end() || it->second.env.lock() != e) return;
        it->second.grade.put(*e);
        s.envs.erase(it);
      }
    });
    if (!_on) restore_materials();
  }
  if (_on)
    root->walk([](Node* n) {
      if (auto* mi = dynamic_cast<MeshInstance3D*>(n)) restyle_mesh(mi);
    });
}

// Joins the mesh path with the scene file and name of the node and its ancestors, then looks for
// an anchor word. The climb stops at the root or once the text reaches 400 characters, so a match
// may come from a parent as well as from the mesh itself.
bool ArtStyle::is_anchor(MeshInstance3D* mi) {
  if (!mi) return false;
  std::string text = mi->mesh() ? mi->mesh()->data().path : "";
  for (Node* n = mi; n && text.size() < 400; n = n->parent()) {
    auto* model = dynamic_cast<const ModelRoot*>(n);
    text += "|" + (model ? model->scene_file : std::string()) + "|" + n->name();
  }
  const std::string low = text_lower(text);
  // A plain substring: a name that merely contains an anchor word ("Aircraft" holds "raft") keeps
  // its finish too; a few spared materials cost less than a hand-made asset gone dull.
  for (const char* a : ANCHORS)
    if (low.find(a) != std::string::npos) return true;
  return false;
}

void ArtStyle::restyle_mesh(MeshInstance3D* mi) {
  if (!mi || !mi->mesh()) return;
  std::vector<std::shared_ptr<Material>> cand;
  auto consider = [&](const std::shared_ptr<Material>& m) {
    if (!m || m->kind() != Material::Kind::STANDARD || treated(m.get())) return;
    // A material used by two surfaces must be listed once: a second pass would record the
    // flattened values, such as roughness 1, over the real ones.
    for (auto& c : cand)
      if (c == m) return;
    cand.push_back(m);
  };
  consider(mi->material_override());
  for (int i = 0; i < mi->mesh()->surface_count(); ++i) consider(mi->active_material(i));
  // The anchor test comes last because it builds strings up the whole parent chain, which is
  // wasted when nothing is left to treat.
  if (cand.empty() || is_anchor(mi)) return;
  for (auto& m : cand) {
    auto* sm = static_cast<StandardMaterial3D*>(m.get());
    MatSaved rec;
    rec.mat = m;
    if (sm->unshaded) {
      // Unshaded materials keep their values. The record just makes treated() skip them next time,
      // and restore_materials passes over it.
      rec.unshaded_only = true;
    } else {
      rec.metallic = sm->metallic;
      rec.metallic_specular = sm->metallic_specular;
      rec.roughness = sm->roughness;
      rec.normal_map = sm->normal_map_enabled;
      rec.clearcoat = sm->clearcoat_enabled;
      rec.specular_disabled = sm->specular_disabled;
      sm->metallic = 0.0f;
      sm->metallic_specular = 0.0f;
      sm->roughness = 1.0f;
      sm->normal_map_enabled = false;
      sm->clearcoat_enabled = false;
      sm->specular_disabled = true;
    }
    st().mats[m.get()] = rec;
  }
}

// With the style off, no train or no root, done runs at once and nothing is queued. Otherwise the
// listener is connected before the first step, so meshes added during the walk land in pending.
void ArtStyle::restyle_sliced(Node* root, std::function<void()> done) {
  State& s = st();
  if (!_on || !Train::main || !root) {
    if (done) done();
    return;
  }
  SceneTree* tree = root->tree();
  if (tree && !s.listener) {
    s.listen_tree = tree;
    s.listen_root.reset(tree->root());
    s.listener = tree->node_added.connect([](Node* n) {
      if (auto* mi = dynamic_cast<MeshInstance3D*>(n)) st().pending.emplace_back(mi);
    });
  }
  s.walking = true;
  s.stack.clear();
  s.stack.emplace_back(root);
  s.done = std::move(done);
  Train::main->add([] { _walk_step(); }, std::nullopt, -2.0, "art style");
}

void ArtStyle::_walk_step() {
  State& s = st();
  // A step still queued after reset() ends here.
  if (!s.walking) return;
  // Visits at most WALK_SLICE nodes per step, depth first. Freed nodes use up a turn too.
  for (int k = 0; k < WALK_SLICE && !s.stack.empty(); ++k) {
    ObjectRef<Node> ref = s.stack.back();
    s.stack.pop_back();
    Node* n = ref.get();
    if (!n) continue;
    for (const auto& c : n->children()) s.stack.emplace_back(c.get());
    if (auto* mi = dynamic_cast<MeshInstance3D*>(n)) restyle_mesh(mi);
  }
  if (!s.stack.empty() && Train::main) {
    Train::main->add([] { _walk_step(); }, std::nullopt, -2.0, "art style");
    return;
  }
  s.stack.clear();
  s.walking = false;
  s.walk_finished = true;
  // Moved out and cleared before the call, so that done may itself start another walk without its
  // new callback being lost.
  auto done = std::move(s.done);
  s.done = nullptr;
  if (done) done();
}

bool ArtStyle::apply_pending(Node* root) {
  (void)root;
  State& s = st();
  // Listening ends whatever the outcome; the list is then either restyled or dropped.
  stop_listening();
  if (!s.walk_finished || !_on || wanted() != _on) {
    s.pending.clear();
    return false;
  }
  auto list = std::move(s.pending);
  s.pending.clear();
  // Meshes freed or taken out of the tree since they were added are skipped.
  for (auto& r : list)
    if (MeshInstance3D* mi = r.get(); mi && mi->is_inside_tree()) restyle_mesh(mi);
  return true;
}

// Multiplies per component: "grass" turns (1, 1, 1) into (0.86, 0.97, 0.72). An unknown slot
// returns tv unchanged. It asks enabled(), not wanted(), so the art_off setting has no effect
// here.
Vec3 ArtStyle::ground_tint(const std::string& slot, const Vec3& tv) {
  if (!enabled()) return tv;
  for (const auto& [k, t] : GROUND_TINT)
    if (k == slot) return tv * t;
  return tv;
}

// Forgets the saved values without putting them back: materials and environments already changed
// stay as they are.
void ArtStyle::reset() {
  stop_listening();
  State& s = st();
  s.envs.clear();
  s.mats.clear();
  s.walking = false;
  s.stack.clear();
  s.done = nullptr;
  s.walk_finished = false;
  s.pending.clear();
  _on = false;
}

}  // namespace vt
