/*
 * Runs one choppable palm from first blow to regrowth. Each physics step tests the tool's points
 * against the trunk; a blow goes from _detect through swing to hit, which adds up work until it
 * reaches WORK. Then _break swaps the standing palm for a cut rig, _step_fall tips it over and
 * lets it lie, _to_logs turns it into logs, and _restore brings back a small palm that _step_grow
 * scales up. The palms share one effects node, one nut mesh and one set of ground samples.
 * ChopSleep turns the physics step of the listed island palms on and off by distance and by
 * busy(), so a new timed state has to be counted there too.
 */
#include "world/trees/chop_tree.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/audio/audio_sample.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/multimesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"
#include "game/avatar/synth_sfx.h"
#include "game/core/perf_ab.h"
#include "game/rules/gear_stats.h"
#include "game/rules/island_quests.h"
#include "game/rules/item_table.h"
#include "world/trees/chop_fx.h"

namespace vt {

namespace {

constexpr float HALF_PI = 1.5707963f;

// Loads a sound once per path. The generated fallback is cached like a loaded file, so a missing
// sample is looked up and warned about a single time, not once per palm.
std::shared_ptr<AudioStream> sample(const char* path, SynthSfx::Stream (*fallback)()) {
  static std::map<std::string, std::shared_ptr<AudioStream>> cache;
  auto it = cache.find(path);
  if (it != cache.end()) return it->second;
  std::shared_ptr<AudioStream> s;
  const std::string file = Paths::globalize(path);
  if (Paths::exists(file)) s = AudioSample::load(file);
  if (!s) {
    log_warn(strf("ChopTree: %s is missing or unreadable; palms sound with the generated stand-in", path));
    s = fallback();
  }
  cache[path] = s;
  return s;
}

SynthSfx::Stream fall_stand_in() { return SynthSfx::creak(); }

// The procedural palm's materials by the cut model's names: surface s is "Material_<s>".
const std::map<std::string, std::shared_ptr<Material>>& palm_materials() {
  static std::map<std::string, std::shared_ptr<Material>> table;
  if (!table.empty()) return table;
  // If generation gives no mesh the table stays empty, and the next call tries again. Callers have
  // to cope with an empty table.
  TreeRecord rec = TreeGen::generate("palm", 1, 1.0f);
  if (rec.mesh)
    for (int s = 0; s < rec.mesh->surface_count(); ++s) table["Material_" + std::to_string(s)] = rec.mesh->surface_material(s);
  return table;
}

// Points of the fallen top, in the frame of the node that stretches it, shared by every palm.
std::vector<Vec3>& ground_samples() {
  // Empty until the first palm with a usable top fills it in _build_cut_rig. While it is empty,
  // _under_ground reports every angle as clear.
  static std::vector<Vec3> pts;
  return pts;
}

void each_mesh(Node* n, const std::function<void(MeshInstance3D*)>& f) {
  if (auto* mi = dynamic_cast<MeshInstance3D*>(n)) f(mi);
  for (const auto& c : n->children()) each_mesh(c.get(), f);
}

Node3D* find_named(Node* n, const std::string& name) {
  // Depth first. A node with the right name that is no Node3D does not end the search; its
  // children are still looked through.
  if (n->name() == name)
    if (auto* n3 = dynamic_cast<Node3D*>(n)) return n3;
  for (const auto& c : n->children())
    if (Node3D* f = find_named(c.get(), name)) return f;
  return nullptr;
}

// The transform of n in the frame of an ancestor.
Transform3D relative_to(const Node3D* n, const Node* ancestor) {
  // Each parent is multiplied on the left while walking up. The ancestor's own transform is left
  // out, and plain nodes on the way add nothing.
  Transform3D xf;
  for (const Node* p = n; p && p != ancestor; p = p->parent())
    if (auto* p3 = dynamic_cast<const Node3D*>(p)) xf = p3->transform() * xf;
  return xf;
}

// The cut model, or a plain stand-in (a stump and a top of bark cylinders) when it is missing.
std::unique_ptr<Node3D> cut_model() {
  static bool missing = false;
  if (!missing) {
    if (Paths::exists(Paths::globalize(ChopTree::CUT_MODEL)))
      if (auto m = ModelScene::load(ChopTree::CUT_MODEL)) return m;
    log_warn(strf("ChopTree: %s is missing; felled palms show a plain stand-in", ChopTree::CUT_MODEL));
    missing = true;
  }
  auto root = std::make_unique<Node3D>("PalmCut");
  auto bark = palm_materials().count("Material_0") ? palm_materials().at("Material_0") : nullptr;
  auto cyl = [&](const char* name, float h, float y) {
    MeshData d;
    d.name = name;
    d.add_surface(PrimitiveMeshes::cylinder(0.2f, 0.26f, h, 8, 1));
    auto mesh = Mesh::create(std::move(d));
    if (bark) mesh->set_surface_material(0, bark);
    auto mi = std::make_unique<MeshInstance3D>(name);
    mi->set_mesh(mesh);
    mi->set_position(Vec3(0.0f, y, 0.0f));
    return mi;
  };
  // The cylinders meet at the cut: the stump spans 0 to CUT_Y and the top CUT_Y to CUT_Y + 5. The
  // name "PalmTree" matters, because _build_cut_rig finds the falling part by it.
  root->add_child(cyl("Stump", ChopTree::CUT_Y, ChopTree::CUT_Y * 0.5f));
  root->add_child(cyl("PalmTree", 5.0f, ChopTree::CUT_Y + 2.5f));
  return root;
}

float ease_out_quad(float t) { return 1.0f - (1.0f - t) * (1.0f - t); }
// Overshoots before settling: 0 gives 0, 0.5 gives about 1.09 and 1 gives 1. A regrowing palm
// therefore swells a little past its full size.
float ease_out_back(float t) {
  const float c1 = 1.70158f, c3 = c1 + 1.0f;
  const float u = t - 1.0f;
  return 1.0f + c3 * u * u * u + c1 * u * u;
}

}  // namespace

std::vector<ObjectRef<ChopTree>>& ChopTree::island_palms() {
  // The constructor adds palms that have a net_key. The entries are weak references and can
  // outlive their palm, so readers must test each one.
  static std::vector<ObjectRef<ChopTree>> list;
  return list;
}

// The transform is stripped of scale, so size enters through scale_by alone. The key has been
// moved into net_key by the time the body runs, hence the checks on net_key and not on key.
ChopTree::ChopTree(const Transform3D& at, float scale_by, int64_t palm_seed, std::string key)
    : PalmTree(at.orthonormalized(), scale_by, palm_seed), net_key(std::move(key)), _size(scale_by),
      _rng(uint64_t(palm_seed) * 2654435761u + 17u) {
  set_name(net_key.empty() ? "Palm" : "Palm_" + net_key);
  // The standing palm moves under its own node, which the shake and the regrowth turn and scale.
  auto standing = std::make_unique<Node3D>("_standing");
  _standing = standing.get();
  Node* body_node = get_node("Body");
  // remove_child hands over ownership, so the body lives in this local until it is added under
  // _standing. From then on its collision shapes follow the shake and the regrowth.
  std::unique_ptr<Node> body = body_node ? remove_child(body_node) : nullptr;
  add_child(std::move(standing));
  if (body) {
    standing_body = dynamic_cast<StaticBody3D*>(body.get());
    _standing->add_child(std::move(body));
  }
  if (standing_body)
    for (const auto& c : standing_body->children())
      if (auto* cs = dynamic_cast<CollisionShape3D*>(c.get())) _stand_shapes.push_back(cs);
  if (stand_mesh) {
    stand_mesh->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    if (!net_key.empty()) {
      stand_mesh->set_layer_mask(TreeGen::DYNAMIC_LAYER);
      stand_mesh->set_cast_shadow(ShadowCasting::OFF);
      stand_mesh->distance_cull = GeometryInstance3D::DistanceCull::KEEP;
    }
    // Remembered because _rejoin sets the mask to 0 when the batch draws the palm. _lift and
    // _restore need this value to show the palm's own mesh again.
    _own_layers = stand_mesh->layer_mask();
    if (auto lod = PalmGen::palm_info(stand_mesh->mesh().get())) {
      _crown = lod->spine[2];
      _green = lod->green;
    } else {
      _crown = Vec3(0.0f, 8.0f * _size, 0.0f);
    }
  }
  for (const auto& c : children())
    if (auto* g = dynamic_cast<GroundShadow*>(c.get())) _shadow = g;
  if (!net_key.empty()) island_palms().push_back(ObjectRef<ChopTree>(this));
  // An estimate that serves until _cut_notch measures the bark with a ray.
  _notch_r = TRUNK_R * 0.8f * _size;
  for (const TreeBall& b : tree.coconuts) nuts.push_back({b.centre, b.radius, true, 0.0});
  // Needs _stand_shapes and _size, which are set above: the stump's radius is taken from the
  // standing capsule.
  _build_cut_rig();
  auto* hs = create_child<AudioPlayer3D>("HitSound");
  hs->set_position(Vec3(0.0f, 1.2f, 0.0f));
  hs->set_unit_size(6.0f);
  hs->set_stream(sample(HIT_SOUND, &SynthSfx::wood_thunk));
  _hit_sound = hs;
  auto* fs = create_child<AudioPlayer3D>("FallSound");
  fs->set_position(Vec3(0.0f, 1.2f, 0.0f));
  fs->set_unit_size(6.0f);
  fs->set_stream(sample(FALL_SOUND, &fall_stand_in));
  _fall_sound = fs;
  set_physics_process(true);
}

// ---- the cut rig ----

void ChopTree::_build_cut_rig() {
  auto cut = std::make_unique<Node3D>("_cut");
  _cut = add_child(std::move(cut));
  _cut->set_scale(Vec3(_size));
  _cut->set_visible(false);
  std::unique_ptr<Node3D> model = cut_model();
  Node3D* top = model ? find_named(model.get(), "PalmTree") : nullptr;
  const auto& mats = palm_materials();
  if (model)
    each_mesh(model.get(), [&](MeshInstance3D* mi) {
      if (!mi->mesh()) return;
      for (int s = 0; s < mi->mesh()->surface_count(); ++s) {
        auto m = mi->mesh()->surface_material(s);
        if (!m) continue;
        // Cuts the name at the first dot, so "Material_0.001" finds "Material_0"; a name without a
        // dot is used whole. Overrides go on the instance and leave the loaded mesh as it was.
        std::string n = m->name.substr(0, m->name.find('.'));
        auto it = mats.find(n);
        if (it != mats.end()) mi->set_surface_override_material(s, it->second);
      }
    });
  // Has to be taken before the top is detached, since the walk up to the model root needs the
  // parent chain.
  Transform3D top_xf = top ? relative_to(top, model.get()) : Transform3D();
  std::unique_ptr<Node> top_node = top && top->parent() ? top->parent()->remove_child(top) : nullptr;
  _stump_model = _cut->add_child(std::move(model));
  // Three nested nodes split the fall. _pivot sits at the cut and yaws toward the fall direction,
  // _hinge tilts around its z axis, and _unyaw turns the yaw back and stretches the top, so the
  // crown does not spin when a direction is chosen.
  _pivot = _cut->create_child<Node3D>("_pivot");
  _pivot->set_position(Vec3(0.0f, CUT_Y, 0.0f));
  _hinge = _pivot->create_child<Node3D>("_hinge");
  _unyaw = _hinge->create_child<Node3D>("_unyaw");
  if (top_node) {
    _top = static_cast<Node3D*>(_unyaw->add_child_node(std::move(top_node)));
    // The pivot already stands at CUT_Y, so that height is taken off the top to leave it where the
    // model had it.
    top_xf.origin.y -= CUT_Y;
    _top->set_transform(top_xf);
    // Ground samples, once for all palms: every step-th corner of the top's first surface.
    if (ground_samples().empty()) {
      MeshInstance3D* first = nullptr;
      each_mesh(_top, [&](MeshInstance3D* mi) {
        if (!first && mi->mesh() && mi->mesh()->surface_count() > 0) first = mi;
      });
      if (first) {
        const Transform3D to_unyaw = relative_to(first, _unyaw);
        const MeshArrays a = first->mesh()->surface_arrays(0);
        // Keeps roughly 16 points: 400 corners give a step of 25 and 16 samples. With fewer than
        // 32 corners the step is 1 and all are kept. Each sample costs a ray in _under_ground.
        const size_t step = std::max<size_t>(1, a.positions.size() / 16);
        for (size_t i = 0; i < a.positions.size(); i += step) ground_samples().push_back(to_unyaw.xform(a.positions[i]));
      }
    }
    AABB box;
    bool any = false;
    each_mesh(_top, [&](MeshInstance3D* mi) {
      if (!mi->mesh()) return;
      const Transform3D to_unyaw = relative_to(mi, _unyaw);
      const AABB b = mi->mesh()->aabb().transformed(to_unyaw);
      box = any ? box.merge(b) : b;
      any = true;
    });
    if (any) {
      // Height of the top above the cut, in unscaled rig units. _top_h is held at 1 or more
      // because _break divides by it.
      const float t = box.position.y + box.size.y;
      _top_len = 0.82f * t;
      _top_h = std::max(t, 1.0f);
    }
  }
  each_mesh(_cut, [](MeshInstance3D* mi) {
    mi->set_cast_shadow(ShadowCasting::DOUBLE_SIDED);
    mi->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
  });
  auto body = std::make_unique<StaticBody3D>("StumpBody");
  body->set_collision_layer(1);
  body->set_meta("surface", std::string("wood"));
  _stump_body = _cut->add_child(std::move(body));
  _stump_r = TRUNK_R;
  for (CollisionShape3D* cs : _stand_shapes)
    if (cs->shape() && cs->shape()->kind() == Shape3D::Kind::Capsule) {
      // The shape's radius is divided by _size because the stump body hangs under _cut, which
      // scales it up again.
      _stump_r = std::min(TRUNK_R, cs->shape()->radius() / std::max(_size, 0.01f));
      break;
    }
  // Height CUT_Y + 1.2 centred at (CUT_Y - 1.2) / 2 puts the capsule's top at the cut and its foot
  // 1.2 below the ground, so the lower rounding stays buried. _break and _restore keep the same
  // relation when they change the height.
  _stump_capsule = Shape3D::capsule(_stump_r, CUT_Y + 1.2f);
  _stump_shape = _stump_body->add_child(std::make_unique<CollisionShape3D>("StumpCapsule", _stump_capsule));
  _stump_shape->set_position(Vec3(0.0f, (CUT_Y - 1.2f) * 0.5f, 0.0f));
  _stump_shape->set_disabled(true);
}

float ChopTree::_target_top() const {
  // The cut model has one height; palms grow 5 to 14.5 m, so the fallen top reaches the height of
  // the palm that stood here, not the model's.
  const float own = tree.height > 0.0f ? tree.height / std::max(_size, 0.01f) : _top_h + CUT_Y;
  return std::max(own, CUT_Y + 1.0f);
}

void ChopTree::_set_tilt(float angle) {
  // The minus sign makes a growing angle lean the top toward the pivot's +x: 0 is upright and
  // HALF_PI lies level.
  if (_hinge) _hinge->set_basis(Basis::from_axis_angle(Vec3(0, 0, 1), -angle));
}

// ---- lookups ----

Vec3 ChopTree::_up() const { return safe_normalize(global_transform().basis.y(), Vec3(0, 1, 0)); }

int ChopTree::nuts_on() const {
  int n = 0;
  for (const Nut& c : nuts) n += c.on ? 1 : 0;
  return n;
}

// Lists the states that need physics steps to finish. ChopSleep keeps such a palm awake at any
// distance; asleep, its timers, fall or nut countdowns would stand still.
bool ChopTree::busy() const {
  if (_fall >= 0 || work > 0 || broken || _flash_t > 0.0 || _stump_wait || _grow_t >= 0.0) return true;
  for (const Nut& c : nuts)
    if (!c.on) return true;
  return false;
}

Vec3 ChopTree::_nut_world(int c) const {
  if (c < 0 || size_t(c) >= nuts.size()) return global_position();
  return global_transform().xform(nuts[size_t(c)].at);
}

// Power above the kind's tier takes off one hit per point, down to min_hits. With tier 1, 5 hits
// and a minimum of 2, power 1 needs 5, power 3 needs 3 and power 9 needs 2. An unknown name uses
// the first kind.
int ChopTree::hits_at_power(int64_t power, const std::string& k) {
  const Kind* kind = &KINDS[0];
  for (const Kind& r : KINDS)
    if (k == r.name) kind = &r;
  const int64_t over = std::max<int64_t>(0, power - std::max(1, kind->tier));
  return int(std::clamp<int64_t>(kind->hits - over, kind->min_hits, kind->hits));
}

int ChopTree::hits_needed(const std::string& k) { return hits_at_power(GearStats::chop_power(), k); }

// Integer division rounds down, so WORK should be a multiple of each hit count that can occur.
// With a WORK of 100 and 3 hits, a blow would be worth 33 and three blows would leave the palm at
// 99, still standing.
int ChopTree::work_at_power(int64_t power, const std::string& k) { return WORK / hits_at_power(power, k); }

std::vector<int> ChopTree::tiers() {
  std::vector<int> out;
  for (const Kind& k : KINDS)
    if (std::find(out.begin(), out.end(), k.tier) == out.end()) out.push_back(k.tier);
  return out;
}

std::string ChopTree::axe_for(int tier) {
  // Picks the weakest sufficient tool: for tier 2 and chop values 1, 2 and 3 it takes 2. Equal
  // chop values go to the lower score, and an empty string means no tool reaches the tier.
  const double least = std::max(1, tier);
  std::string best;
  double best_chop = 0.0, best_score = 0.0;
  for (const auto& [id, bonus] : ItemTable::BONUS()) {
    if (!bonus.has("chop") || ItemTable::category_of(id) != "tool") continue;
    const double chop = bonus.get("chop");
    if (chop < least) continue;
    const double score = ItemTable::info(id).score;
    if (best.empty() || chop < best_chop || (chop == best_chop && score < best_score)) {
      best = id;
      best_chop = chop;
      best_score = score;
    }
  }
  return best;
}

void ChopTree::_buzz(float amp, float secs) const {
  if (!seams.buzz || !seams.tool) return;
  auto t = seams.tool();
  if (t && t->holder >= 0) seams.buzz(t->holder, amp, secs);
}

// ---- hits ----

Vec3 ChopTree::_outward(const std::optional<Vec3>& p, const Vec3& v) const {
  // Direction from the trunk's axis to the strike, with the part along the trunk removed. A strike
  // within 5 cm of the axis has no usable direction, so the level reverse of the swing is used,
  // and +x when the swing is vertical too.
  const Vec3 up = _up(), base = global_position();
  if (p) {
    Vec3 d = *p - base;
    d -= up * glm::dot(d, up);
    if (glm::length(d) >= 0.05f) return glm::normalize(d);
  }
  Vec3 back(-v.x, 0.0f, -v.z);
  if (glm::length(back) >= 0.01f) return glm::normalize(back);
  return Vec3(1, 0, 0);
}

Vec3 ChopTree::_bark_point(const std::optional<Vec3>& p, const Vec3& v, Vec3* out) const {
  const Vec3 up = _up(), base = global_position();
  const Vec3 o = _outward(p, v);
  float h = _notch_h;
  // The first blow sets the height and later ones reuse _notch_h, so repeated blows deepen one
  // notch. The inner max keeps the upper limit from dropping below NOTCH_LOW on a small palm,
  // which std::clamp does not allow.
  if (work == 0) {
    h = p ? glm::dot(*p - base, up) : 1.0f * _size;
    h = std::clamp(h, NOTCH_LOW, std::max(NOTCH_LOW, CUT_Y * _size - 0.15f));
  }
  const Vec3 bark = base + up * h + o * _notch_r;
  if (out) *out = _outward(bark, v);
  return bark;
}

// Returns true when the blow was passed on to hit. Too weak an axe gives the thunk and a short
// buzz but adds no work.
bool ChopTree::swing(const Vec3& at, const Vec3& v) {
  if (broken) return false;
  const int tier = KINDS[0].tier;
  if (GearStats::axe_tier() < tier) {
    Vec3 out;
    const Vec3 bark = _bark_point(at, v, &out);
    if (ChopFx* fx = shared.get()) fx->thunk(bark, out, axe_for(tier));
    _buzz(0.22f, 0.035f);
    return false;
  }
  // Holds the strike point just for the call to hit. It is cleared afterwards so that a later
  // direct call, such as a remote one, does not reuse an old point.
  _strike_at = at;
  hit(v);
  _strike_at.reset();
  return true;
}

void ChopTree::hit(const Vec3& swing_v, bool remote, int units) {
  if (broken) return;
  // A blow from elsewhere can reach a sleeping palm, and its flash, shake and healing need the
  // physics step.
  set_physics_process(true);
  // Explicit units win, a remote blow without units counts as one of HITS equal parts, and a local
  // one follows the player's chop power. The clamp makes each blow progress and lets none exceed a
  // whole palm.
  int w = units > 0 ? units : remote ? WORK / HITS : work_at_power(GearStats::chop_power(), kind);
  w = std::clamp(w, 1, WORK);
  if (!remote) {
    // Set before the signal so that listeners can read what this blow is worth.
    last_work = w;
    chopped.emit(swing_v);
    if (broken) return;  // a listener may not fell it, but never count twice
  }
  Vec3 out;
  // Must come before work is raised, because _bark_point takes work == 0 as the sign of a first
  // blow and chooses the height then.
  const Vec3 bark = _bark_point(_strike_at, swing_v, &out);
  if (work == 0) _notch_h = glm::dot(bark - global_position(), _up());
  hits += 1;
  work += w;
  _last_hit_t = _clock;
  const bool fells = work >= WORK;
  _lift();
  if (_hit_sound) {
    _hit_sound->set_pitch_scale(_rng.randf_range(0.9f, 1.1f) + 0.03f * float(hits));
    _hit_sound->set_volume_db(fells ? 2.0f : 0.0f);
    _hit_sound->play();
  }
  const float k = std::min(1.0f, float(work) / float(WORK));
  if (ChopFx* fx = shared.get())
    fx->chunk(bark, out, global_position().y, k, fells, global_transform().xform(_crown), _green);
  if (!remote) _buzz(fells ? 0.9f : 0.55f, fells ? 0.12f : 0.06f);
  if (fells) {
    const Kind& kd = KINDS[0];
    // The base roll is made for remote fellings too, while the wood bonus, the signal and the
    // quest note belong to the local chopper alone.
    _logs = int(_rng.randi_range(kd.wood_lo, kd.wood_hi));
    if (!remote) _logs += int(GearStats::wood_bonus());
    const int on = nuts_on();
    _break(swing_v, remote);
    if (!remote) {
      felled_by_me.emit(_logs, on);
      IslandQuests::note("chop");
    }
    return;
  }
  _cut_notch(bark, out, k);
  _flash_t = FLASH;
  _set_flash(1.0f);
  _shake(out);
}

void ChopTree::_cut_notch(const Vec3& at, const Vec3& out, float k) {
  ChopFx* fx = shared.get();
  if (!fx) return;
  const Vec3 up = _up(), base = global_position();
  // The first blow that gets a slot fixes the notch's place; later ones change its size alone.
  // When no slot is free the palm is chopped without a notch and asks again at the next blow.
  if (_notch < 0) {
    const int slot = fx->notch_for(this);
    if (slot < 0) return;
    _notch = slot;
    _notch_h = glm::dot(at - base, up);
    const Vec3 c = base + up * _notch_h;
    float r = TRUNK_R * 0.8f * _size;
    PhysicsServer* ps = PhysicsServer::get();
    if (ps && is_inside_tree() && standing_body && !_stand_shapes.empty()) {
      RayQuery q;
      // Shoots from outside toward the axis to find where the bark really is. The result counts
      // only if it hit this palm's own body, and it is clamped so that an odd hit cannot give a
      // far too thin or thick trunk.
      q.from = c + out * 1.5f * _size;
      q.to = c;
      q.mask = 1;
      RayResult res;
      if (ps->ray(q, res) && res.hit && res.collider == standing_body)
        r = std::clamp(glm::length(res.point - c), 0.15f * _size, TRUNK_R * 1.4f * _size);
    }
    _notch_r = r;
    const Vec3 z = out;  // -z points into the trunk
    const Vec3 x = safe_normalize(glm::cross(up, z), Vec3(1, 0, 0));
    _notch_xf = Transform3D(Basis(x, glm::cross(z, x), z), c + out * (_notch_r - 0.005f));
  }
  const float r = _notch_r;
  // The notch grows with progress k in proportion to the radius: at k = 0.5 it is 0.545 r up, 0.21
  // r down and 0.42 r deep. A blow that fells does not come here, since hit returns first.
  fx->set_notch(_notch, _notch_xf, 1.25f * r, r * (0.42f + 0.25f * k), r * (0.16f + 0.1f * k), r * (0.12f + 0.6f * k), r);
  fx->flash_notch(_notch, 1.0f);
}

void ChopTree::_set_flash(float f) {
  if (stand_mesh) stand_mesh->set_instance_shader_parameter("flash", f);
  if (_notch >= 0)
    if (ChopFx* fx = shared.get()) fx->flash_notch(_notch, f);
}

// Takes the palm out of its batch before it starts to move. cut_in is set first, so it already
// holds during the rebuild.
void ChopTree::_lift() {
  if (cut_in) return;
  cut_in = true;
  if (stand_mesh) stand_mesh->set_layer_mask(_own_layers);
  if (batch) batch->rebuild(batch_key);
}

void ChopTree::_rejoin() {
  if (!cut_in) return;
  cut_in = false;
  // Without a batch the mesh keeps its layers; setting them to 0 would make the palm vanish with
  // nothing else to draw it.
  if (!batch) return;
  if (stand_mesh) stand_mesh->set_layer_mask(0);
  batch->rebuild(batch_key);
}

void ChopTree::_heal() {
  work = 0;
  hits = 0;
  if (_notch >= 0)
    if (ChopFx* fx = shared.get()) fx->free_notch(_notch);
  _notch = -1;
  _rejoin();
}

void ChopTree::_shake(const Vec3& out) {
  // Brings the kick into the palm's own frame, where _standing is turned, and makes a level axis
  // square to it. The five small random twists are rolled once here so that they stay the same
  // across frames.
  const Vec3 kick = global_transform().basis.xform_inv(-out);
  _shake_tilt = Vec3(-kick.z, 0.0f, kick.x) * 0.035f;
  for (int j = 0; j < 5; ++j) {
    const float a = 0.026f * (1.0f - float(j) / 5.0f);
    _shake_twist[size_t(j)] = _rng.randf_range(-a, a) * 0.3f;
  }
  _shake_t = 0.0;
}

void ChopTree::_step_shake(double dt) {
  if (_shake_t < 0.0 || !_standing) return;
  _shake_t += dt;
  const float t = float(_shake_t);
  const Vec3 dir = glm::length(_shake_tilt) > 1e-6f ? glm::normalize(_shake_tilt) : Vec3(1, 0, 0);
  auto key = [&](int j) {  // the target of swing j
    const float a = 0.026f * (1.0f - float(j) / 5.0f);
    Vec3 r = dir * (j % 2 == 0 ? -a : a);
    r.z += _shake_twist[size_t(j)];
    return r;
  };
  Vec3 rot(0.0f);
  // The shake runs 0.04 s into the tilt, then five alternating swings of 0.045 s up to 0.265 s,
  // then 0.06 s back to rest. Swing sizes fall from 0.026 to 0.0052 rad. At t = 0.1 it is a third
  // of the way through swing 1, going from key(0) to key(1).
  if (t < 0.04f) {
    rot = _shake_tilt * ease_out_quad(t / 0.04f);
  } else if (t < 0.04f + 5 * 0.045f) {
    const int j = int((t - 0.04f) / 0.045f);
    const float u = (t - 0.04f - float(j) * 0.045f) / 0.045f;
    const Vec3 from = j == 0 ? _shake_tilt : key(j - 1);
    rot = from + (key(j) - from) * u;
  } else if (t < 0.325f) {
    const float u = (t - 0.265f) / 0.06f;
    rot = key(4) * (1.0f - u);
  } else {
    _shake_t = -1.0;
  }
  // The regrowth scale is worked in here because _step_grow leaves the basis alone during a shake.
  // Without it a blow on a half-grown palm would make it jump to full size.
  const float s = _grow_t >= 0.0 ? std::max(0.05f, ease_out_back(std::min(1.0f, float(_grow_t / GROW_TIME)))) : 1.0f;
  _standing->set_basis(Basis::from_euler_yxz(Vec3(rot.x, rot.y, rot.z)) * Basis::from_scale(Vec3(s)));
}

// ---- coconuts ----

bool ChopTree::pluck(int c, bool remote) {
  // Refuses a bad index, a missing nut or a felled palm, so plucking twice does not restart the
  // countdown or emit again.
  if (broken || c < 0 || size_t(c) >= nuts.size() || !nuts[size_t(c)].on) return false;
  nuts[size_t(c)].on = false;
  nuts[size_t(c)].countdown = NUT_RESPAWN;
  set_physics_process(true);
  _draw_nuts();
  if (!remote) plucked.emit(c);
  return true;
}

void ChopTree::_draw_nuts() {
  if (!_nut_node || !is_inside_tree()) return;
  auto mm = _nut_node->multimesh();
  if (!mm) return;
  const float sx = std::max(global_transform().basis.get_scale().x, 0.001f);
  for (size_t c = 0; c < nuts.size(); ++c) {
    // A missing nut gets scale 0 and not a smaller instance count, so instance c stays nut c. The
    // factor 2 turns the radius into a diameter, and dividing by sx cancels the node's own scale.
    const float s = nuts[c].on && !broken ? std::max(2.0f * nuts[c].radius / sx, 0.001f) : 0.0f;
    mm->set_instance_transform(int(c), Transform3D(Basis::from_scale(Vec3(s)), nuts[c].at));
  }
}

void ChopTree::_step_nuts(double dt) {
  if (!broken) {
    bool back = false;
    for (Nut& c : nuts)
      if (!c.on) {
        c.countdown -= dt;
        if (c.countdown <= 0.0) {
          c.on = true;
          c.countdown = 0.0;
          back = true;
        }
      }
    if (back) _draw_nuts();
  }
  if (broken || !seams.player || nuts.empty()) return;
  auto me = seams.player();
  if (!me) return;
  if (distance_xz(*me, global_position()) > 6.0f * _size) {
    _grip_was = {false, false};
    return;
  }
  std::optional<ChopTool> tool = seams.tool ? seams.tool() : std::nullopt;
  for (int i = 0; i < 2; ++i) {
    const bool g = seams.grip && seams.grip(i);
    // Plucking answers to the grip closing, so one squeeze takes at most one nut. The state is
    // stored before the checks below; a grip that began while the hand was busy thus does not
    // count as new once it is free.
    const bool press = g && !_grip_was[size_t(i)];
    _grip_was[size_t(i)] = g;
    if (!press) continue;
    if (tool && tool->holder == i) continue;
    if (seams.hand_busy && seams.hand_busy(i)) continue;
    auto hand = seams.hand ? seams.hand(i) : std::nullopt;
    if (!hand) continue;
    for (size_t c = 0; c < nuts.size(); ++c) {
      if (!nuts[c].on) continue;
      if (glm::length(*hand - _nut_world(int(c))) < NUT_REACH + nuts[c].radius) {
        // Set just while pluck runs, so that listeners of plucked can tell which hand took the
        // nut. Outside it the value is -1.
        pluck_hand = i;
        pluck(int(c));
        pluck_hand = -1;
        break;
      }
    }
  }
}

// ---- the step ----

void ChopTree::enter_tree() {
  PalmTree::enter_tree();
  if (!net_key.empty()) {
    if (!PerfAB::off("chopsleep")) {
      // Island palms start asleep, and ChopSleep wakes those near the player. With the switch off
      // they keep stepping and no sleeper is made.
      set_physics_process(false);
      if (!ChopSleep::one.valid()) {
        auto sleeper = std::make_unique<ChopSleep>();
        // Registered at once though the node is added later, so the other palms entering in the
        // meantime do not make a second one. The shared_ptr around the unique_ptr keeps the
        // deferred lambda copyable.
        ChopSleep::one = ObjectRef<ChopSleep>(sleeper.get());
        auto held = std::make_shared<std::unique_ptr<ChopSleep>>(std::move(sleeper));
        SceneTree* t = Node::tree();
        t->call_deferred([t, held] {
          if (*held) t->root()->add_child(std::move(*held));
        });
      }
    }
    if (seams.hook_island) seams.hook_island(*this);
  }
  if (!shared.valid() && parent()) {
    auto fx = std::make_unique<ChopFx>();
    shared = ObjectRef<ChopFx>(fx.get());
    auto held = std::make_shared<std::unique_ptr<ChopFx>>(std::move(fx));
    // The parent may be gone before the deferred call runs. Then the node is not added and is
    // freed together with the lambda.
    ObjectRef<Node> where(parent());
    Node::tree()->call_deferred([where, held] {
      if (Node* p = where.get(); p && *held) p->add_child(std::move(*held));
    });
  }
  if (!nuts.empty() && !_nut_node) {
    static std::shared_ptr<Mesh> nut_mesh;
    if (!nut_mesh) {
      if (seams.item_mesh) nut_mesh = seams.item_mesh("coconut");
      if (!nut_mesh) {
        MeshData d;
        d.name = "coconut_stand_in";
        MeshArrays s = PrimitiveMeshes::sphere(0.5f, 1.0f, 8, 5);
        s.colors.assign(s.positions.size(), Color(0.36f, 0.22f, 0.12f, 1.0f));
        d.add_surface(std::move(s));
        nut_mesh = Mesh::create(std::move(d));
        auto m = std::make_shared<StandardMaterial3D>();
        m->vertex_color_use_as_albedo = true;
        nut_mesh->set_surface_material(0, m);
      }
    }
    auto node = std::make_unique<MultiMeshInstance3D>("Coconuts");
    auto mm = MultiMesh::create();
    mm->set_mesh(nut_mesh);
    mm->set_instance_count(int(nuts.size()));
    node->set_multimesh(mm);
    node->set_cast_shadow(ShadowCasting::OFF);
    node->set_gi_mode(GeometryInstance3D::GIMode::DISABLED);
    node->set_visibility_range(0.0f, NUT_VIEW, 0.0f, 4.0f, VisibilityFade::SELF);
    _nut_node = add_child(std::move(node));
    ObjectRef<ChopTree> me(this);
    call_deferred([me] {
      if (ChopTree* t = me.get()) t->_draw_nuts();
    });
  }
}

void ChopTree::physics_process(double dt) {
  // Advanced first, because healing and the gap between hits are measured on this clock. _detect
  // runs last and so sees a palm whose fall, healing and regrowth are settled for this step.
  _clock += dt;
  _step_nuts(dt);
  if (_flash_t > 0.0) {
    _flash_t -= dt;
    if (_flash_t <= 0.0) {
      _flash_t = 0.0;
      _set_flash(0.0f);
    }
  }
  // The stump stays passable while a hand is inside it and turns solid on the first step after the
  // hand has left.
  if (_stump_wait && !_hand_in_stump()) {
    _stump_wait = false;
    if (_stump_shape) _stump_shape->set_disabled(false);
  }
  if (_fall >= 0) _step_fall(dt);
  else if (work > 0 && _clock - _last_hit_t > HEAL) _heal();
  _step_shake(dt);
  _step_grow(dt);
  _detect(dt);
}

void ChopTree::_detect(double dt) {
  std::optional<ChopTool> tool = seams.tool ? seams.tool() : std::nullopt;
  const Vec3 base = global_position();
  if (broken || !tool || tool->holder < 0 || !tool->shown || length_sq(tool->xf.origin - base) > 9.0f * _size * _size) {
    // Forgetting the old positions matters: a tool that comes back would otherwise be compared
    // with where it was long ago, and the jump would read as a fast blow.
    _prev_points.clear();
    return;
  }
  bool struck = false;
  Vec3 fastest(0.0f);
  for (size_t j = 0; j < tool->points.size(); ++j) {
    const Vec3 p = tool->points[j];
    auto it = _prev_points.find(int(j));
    const std::optional<Vec3> prev = it == _prev_points.end() ? std::nullopt : std::optional<Vec3>(it->second);
    _prev_points[int(j)] = p;
    if (!prev) continue;
    // Speed comes from the movement since the point was last recorded: 5 cm in 0.0125 s is 4 m/s.
    // A point seen for the first time is just stored, and the floor on dt avoids a division by
    // zero.
    const Vec3 v = (p - *prev) / float(std::max(dt, 0.0001));
    if (glm::length(v) > glm::length(fastest)) fastest = v;
    if (glm::length(v) < HIT_SPEED) continue;
    if (distance_xz(p, base) >= TRUNK_R * _size) continue;
    const float h = p.y - base.y;
    if (!(h > -0.2f && h < HIT_TOP * _size)) continue;
    if (_clock - _last_hit <= HIT_GAP) continue;
    // Set before swing, so a blow with too weak a tool also starts the gap and does not thunk on
    // each step. The break allows one strike per step however many points are inside the trunk.
    _last_hit = _clock;
    swing(p, v);
    struck = true;
    break;
  }
  if (_prev_points.size() > tool->points.size()) _prev_points.clear();
  // At the desk the stroking hand keeps to one sweep before the body and stops at the bark, so the
  // edge never enters the trunk it sweeps at: a fast stroke that struck nothing strikes the trunk
  // the view's middle meets within reach, where the player sees the tool go.
  if (struck || broken || glm::length(fastest) < HIT_SPEED || _clock - _last_hit <= HIT_GAP) return;
  if (!seams.stroking || !seams.stroking() || !seams.head) return;
  const auto eye = seams.head();
  SceneTree* t = Node::tree();
  if (!eye || !t) return;
  const auto at = desk_hit(*eye);
  // Several palms may lie along the view, and each runs this test. Only the one desk_aim names as
  // nearest takes the stroke.
  if (!at || desk_aim(*t, *eye) != this) return;
  _last_hit = _clock;
  swing(*at, fastest);
}

std::optional<Vec3> ChopTree::desk_hit(const Transform3D& eye) const {
  if (broken) return std::nullopt;
  const Vec3 look = -eye.basis.z();
  if (!(glm::length(look) > 1e-4f)) return std::nullopt;
  const Vec3 d = glm::normalize(look);
  const Vec3 base = global_position();
  // The struck part is the upright cylinder the tool's points are tested against.
  const float r = TRUNK_R * _size;
  // Solves the view ray against the cylinder seen from above. As d has length 1, the result is a
  // distance along the view: 2 m from the axis, looking level at it with radius 0.3, a = 1, b =
  // -2, c = 3.91, the root is 0.3 and the hit lies at 1.7.
  const Vec2 o(eye.origin.x - base.x, eye.origin.z - base.z), dx(d.x, d.z);
  const float a = glm::dot(dx, dx), b = glm::dot(o, dx), c = glm::dot(o, o) - r * r;
  float hit = 0.0f;
  // When the eye is already within the radius, hit stays 0 and the struck point is the eye itself,
  // still subject to the height test.
  if (c > 0.0f) {
    if (a < 1e-8f) return std::nullopt;  // straight up or down outside the trunk
    const float disc = b * b - a * c;
    if (disc < 0.0f) return std::nullopt;
    hit = (-b - std::sqrt(disc)) / a;
    if (hit < 0.0f) return std::nullopt;  // behind the eye
  }
  if (hit > DESK_REACH) return std::nullopt;
  const Vec3 p = eye.origin + d * hit;
  const float h = p.y - base.y;
  if (!(h > -0.2f && h < HIT_TOP * _size)) return std::nullopt;
  return p;
}

ChopTree* ChopTree::desk_aim(SceneTree& tree, const Transform3D& eye) {
  ChopTree* best = nullptr;
  float best_d = 0.0f;
  for (Node* n : tree.nodes_in_group("chop_trees")) {
    auto* palm = dynamic_cast<ChopTree*>(n);
    if (!palm || palm->broken || !palm->is_inside_tree()) continue;
    const auto at = palm->desk_hit(eye);
    if (!at) continue;
    const float d = glm::length(*at - eye.origin);
    if (!best || d < best_d) {
      best = palm;
      best_d = d;
    }
  }
  return best;
}

// ---- felling ----

void ChopTree::_swap(bool felled) {
  if (_standing) _standing->set_visible(!felled);
  if (_cut) _cut->set_visible(felled);
  if (_shadow) _shadow->set_visible(!felled);
  // Visibility changes at once, but the shapes wait for the deferred call, which keeps them
  // unchanged during the running physics step. Weak references cover a palm or shape freed before
  // then, and _stump_wait is read when the call runs.
  std::vector<ObjectRef<CollisionShape3D>> shapes;
  for (CollisionShape3D* cs : _stand_shapes) shapes.emplace_back(cs);
  ObjectRef<ChopTree> me(this);
  auto apply = [me, shapes, felled] {
    ChopTree* t = me.get();
    if (!t) return;
    for (const auto& s : shapes)
      if (CollisionShape3D* cs = s.get()) cs->set_disabled(felled);
    if (t->_stump_shape) t->_stump_shape->set_disabled(!felled || t->_stump_wait);
  };
  if (SceneTree* t = Node::tree()) t->call_deferred(apply);
  else apply();
}

void ChopTree::_break(const Vec3& swing_v, bool remote) {
  // Set first, because _draw_nuts hides the nuts on the strength of it.
  broken = true;
  _remote_fell = remote;
  _draw_nuts();
  _shake_t = -1.0;
  _grow_t = -1.0;
  _flash_t = 0.0;
  _set_flash(0.0f);
  if (_standing) _standing->set_basis(Basis());
  // _notch_h is a world length and the rig is scaled by _size, so it is divided: 0.9 on a palm of
  // size 1.5 cuts at 0.6.
  const float cut = std::clamp(_notch_h / _size, NOTCH_LOW / _size, CUT_Y);
  if (_stump_model) {
    // The stump model is everything of the cut model but the top: squash it to the cut.
    _stump_model->set_scale(Vec3(1.0f, cut / CUT_Y, 1.0f));
  }
  _pivot->set_transform(Transform3D(Vec3(0.0f, cut, 0.0f)));
  // Stretches the top to fill the space between the cut and the old palm's height: a target of 10,
  // a cut at 1 and a model top of 6 give 1.5.
  _stretch = (_target_top() - cut) / _top_h;
  _unyaw->set_transform(Transform3D());
  _stump_capsule->set_height(cut + 1.2f);
  _stump_shape->set_position(Vec3(0.0f, (cut - 1.2f) * 0.5f, 0.0f));
  if (_notch >= 0)
    if (ChopFx* fx = shared.get()) fx->free_notch(_notch);
  _notch = -1;
  // Comes after the capsule is resized, because the test reads its height, and before _swap, whose
  // deferred call decides by this flag whether the stump becomes solid.
  _stump_wait = _hand_in_stump();
  _swap(true);
  if (_fall_sound) {
    _fall_sound->set_pitch_scale(_rng.randf_range(0.88f, 1.08f));
    _fall_sound->set_volume_db(-4.0f);
    _fall_sound->play();
  }
  if (ChopFx* fx = shared.get()) fx->creak(_pivot->global_position());
  // Away from a local chopper, else along the swing.
  Vec3 dir = swing_v;
  if (!remote && seams.player)
    if (auto me = seams.player()) {
      Vec3 away = global_position() - *me;
      away.y = 0.0f;
      if (glm::length(away) >= 0.2f) dir = away;
    }
  Vec3 local = global_transform().basis.xform_inv(dir);
  local.y = 0.0f;
  // A vertical swing has no level part, so a random direction is rolled, with +x as the last
  // resort should that come out near zero as well.
  if (glm::length(local) < 0.01f) local = Vec3(_rng.randf_range(-1.0f, 1.0f), 0.0f, _rng.randf_range(-1.0f, 1.0f));
  if (glm::length(local) < 1e-4f) local = Vec3(1, 0, 0);
  local = glm::normalize(local);
  // A turn by a around y takes +x to (cos a, 0, -sin a), hence the minus: falling toward local -z
  // gives a = 90 degrees.
  const float a = std::atan2(-local.z, local.x);
  _pivot->set_basis(Basis::from_axis_angle(Vec3(0, 1, 0), a));
  _unyaw->set_basis(Basis::from_axis_angle(Vec3(0, 1, 0), -a) * Basis::from_scale(Vec3(1.0f, _stretch, 1.0f)));
  Vec3 world_dir = global_transform().basis.xform(local);
  _rest_ang = _rest_angle(world_dir);
  _clear_left = 24;
  // Starts slightly tilted and already turning. Gravity's pull goes with sin of the tilt, so an
  // upright palm at rest would stay balanced.
  _ang = 0.05f;
  _vel = 0.22f;
  _bounces = 0;
  _down_t = 0.0;
  _landed = false;
  _logs_out = false;
  _fall = 1;
  _set_tilt(_ang);
}

float ChopTree::_rest_angle(const Vec3& fall_dir) {
  PhysicsServer* ps = PhysicsServer::get();
  if (!is_inside_tree() || !ps) return HALF_PI - 0.08f;
  const Vec3 cut = _pivot->global_position();
  Vec3 flat(fall_dir.x, 0.0f, fall_dir.z);
  flat = safe_normalize(flat, Vec3(1, 0, 0));
  const float l = std::max(_top_len * _size * _stretch, 0.5f);
  float beta = 0.0f;
  std::vector<BodyId> ex;
  if (_stump_body) ex.push_back(_stump_body->body_id());
  if (standing_body) ex.push_back(standing_body->body_id());
  // The first pass probes the ground as if the trunk lay level, the second where the first angle
  // puts the tip. With l = 5 and a drop of 1.15, beta is asin(0.23) = 0.232 and the trunk rests at
  // about 1.80 rad. Ground higher than the cut makes beta negative and stops the fall earlier.
  for (int i = 0; i < 2; ++i) {
    const Vec3 x = cut + flat * l * std::cos(beta);
    RayQuery q;
    q.from = x + Vec3(0, 6, 0);
    q.to = x - Vec3(0, 30, 0);
    q.exclude = ex;
    RayResult r;
    if (!ps->ray(q, r) || !r.hit) return HALF_PI - 0.08f;
    const float drop = cut.y - r.point.y - 0.35f * _size;
    beta = std::asin(std::clamp(drop / l, -0.9f, 0.9f));
  }
  return HALF_PI + std::clamp(beta, -0.9f, 0.6f);
}

bool ChopTree::_under_ground(float angle) {
  PhysicsServer* ps = PhysicsServer::get();
  if (!is_inside_tree() || !ps || ground_samples().empty()) return false;
  // Tilts the hinge just long enough to read the transform, then puts it back, so the palm's pose
  // is unchanged for the caller.
  const Basis keep = _hinge->basis();
  _set_tilt(angle);
  const Transform3D xf = _unyaw->global_transform();
  _hinge->set_basis(keep);
  std::vector<BodyId> ex;
  if (_stump_body) ex.push_back(_stump_body->body_id());
  for (const Vec3& s : ground_samples()) {
    const Vec3 p = xf.xform(s);
    RayQuery q;
    q.from = p + Vec3(0, 4, 0);
    q.to = p - Vec3(0, 0.5f, 0);
    q.mask = 1;
    q.exclude = ex;
    RayResult r;
    // A sample counts as buried when the ground is more than 5 cm above it. The ray starts 4
    // above, so higher slopes would not be noticed.
    if (ps->ray(q, r) && r.hit && r.point.y > p.y + 0.05f) return true;
  }
  return false;
}

void ChopTree::_step_fall(double dt) {
  if (_fall == 1) {
    // Raises the rest angle in steps of 0.04 rad until the crown clears the ground, at most 24
    // times, or 0.96 rad. While the trunk is over 0.3 rad away one check per step is enough, which
    // spreads the rays; closer than that the remaining checks run at once, before it lands.
    while (_clear_left > 0) {
      --_clear_left;
      if (!_under_ground(_rest_ang)) {
        _clear_left = 0;
        break;
      }
      _rest_ang -= 0.04f;
      if (_rest_ang - _ang > 0.3f) break;
    }
    const float l = std::max(_top_len * _size * _stretch, 2.0f);
    // The angular acceleration of a rod hinged at its end, 1.5 g / l * sin(angle), times
    // FALL_GAIN. For l = 5 at 0.05 rad that is about 0.147 rad/s² before the gain. Long palms
    // therefore fall more slowly.
    _vel += 1.5f * 9.8f / l * FALL_GAIN * std::sin(_ang) * float(dt);
    _ang += _vel * float(dt);
    if (_ang >= _rest_ang) {
      _ang = _rest_ang;
      if (!_landed) {
        _landed = true;
        _land();
      }
      _bounces += 1;
      // Each contact reverses and damps the speed, and gravity brings the trunk down again. The
      // fall ends at the third contact or when the rebound is below 0.12 rad/s, while _landed
      // keeps the dust and thud to the first contact.
      _vel = -_vel * FALL_BOUNCE;
      if (_bounces >= 3 || std::fabs(_vel) < 0.12f) {
        _vel = 0.0f;
        _fall = 2;
        _down_t = 0.0;
      }
    }
    _set_tilt(_ang);
    return;
  }
  if (_fall == 2) {
    const double before = _down_t;
    _down_t += dt;
    // Comparing the time before and after the step makes the logs pop exactly once, whatever the
    // step length.
    if (before < LOG_DELAY && _down_t >= LOG_DELAY) _to_logs();
    if (_down_t >= LOG_DELAY + RESPAWN) _restore();
  }
}

std::pair<Vec3, Vec3> ChopTree::_trunk_line() const {
  const Vec3 from = _pivot->global_position();
  Vec3 flat = _pivot->global_transform().basis.x();
  flat.y = 0.0f;
  flat = glm::length(flat) < 0.01f ? Vec3(0, 0, -1) : glm::normalize(flat);
  const float l = _top_len * _size * _stretch;
  // Angle of the resting trunk below level, negative when it lies uphill. The line ends at
  // _top_len, short of the tip of the crown.
  const float b = _rest_ang - HALF_PI;
  return {from, from + flat * l * std::cos(b) + Vec3(0, -1, 0) * l * std::sin(b)};
}

void ChopTree::_land() {
  if (_hit_sound) {
    _hit_sound->set_pitch_scale(_rng.randf_range(0.42f, 0.5f));
    _hit_sound->set_volume_db(3.0f);
    _hit_sound->play();
  }
  auto [from, to] = _trunk_line();
  if (ChopFx* fx = shared.get()) fx->land(from, to, _green);
  // The landing is felt only after a local felling and with the player within 8 m times _size.
  if (!_remote_fell && seams.player)
    if (auto me = seams.player(); me && glm::length(*me - global_position()) < 8.0f * _size) _buzz(0.35f, 0.08f);
}

void ChopTree::_to_logs() {
  if (_pivot) _pivot->set_visible(false);
  _logs_out = true;
  ChopFx* fx = shared.get();
  if (!fx) return;
  auto [from, to] = _trunk_line();
  const Vec3 dir = safe_normalize(to - from, Vec3(1, 0, 0));
  const Vec3 side = safe_normalize(glm::cross(dir, Vec3(0, 1, 0)), Vec3(1, 0, 0));
  // At least one log and at most 8 pop out, whatever the roll and bonus gave, which stays within
  // the 12 pooled drops of the effects node.
  const int n = std::clamp(_logs, 1, 8);
  std::vector<std::string> ids;
  std::vector<Vec3> spots, lands;
  PhysicsServer* ps = PhysicsServer::get();
  std::vector<BodyId> ex;
  if (_stump_body) ex.push_back(_stump_body->body_id());
  for (int i = 0; i < n; ++i) {
    // Spreads the logs along the trunk and keeps them off both ends: for 4 logs u runs from about
    // 0.156 to 0.794.
    const float u = (float(i) + 0.5f) / float(n) * 0.85f + 0.05f;
    const Vec3 p = from + (to - from) * u;
    Vec3 land = p + side * _rng.randf_range(-0.35f, 0.35f) - Vec3(0, 0.2f, 0);
    if (ps && is_inside_tree()) {
      RayQuery q;
      q.from = land + Vec3(0, 3, 0);
      q.to = land - Vec3(0, 6, 0);
      q.mask = 1;
      q.exclude = ex;
      RayResult r;
      // If the ray finds no ground, the guess just below the trunk is kept as the landing spot.
      if (ps->ray(q, r) && r.hit) land = r.point;
    }
    land.y += 0.112f;
    ids.emplace_back("wood");
    spots.push_back(p + Vec3(0, 0.25f, 0));
    lands.push_back(land);
  }
  fx->pop_drops(ids, spots, lands, dir, !_remote_fell, _green);
}

bool ChopTree::_hand_in_stump() const {
  if (!seams.hand || !is_inside_tree()) return false;
  // The hand is tested in the palm's unscaled frame, so the rig's radius and height are multiplied
  // by _size. The extra centimetre keeps the stump from turning solid while a hand still touches
  // it.
  const float r = (_stump_r + HAND_RADIUS + 0.01f) * _size;
  const float top = (_stump_shape->position().y + _stump_capsule->height() * 0.5f) * _size;
  const Transform3D inv = global_transform().affine_inverse();
  for (int i = 0; i < 2; ++i) {
    auto h = seams.hand(i);
    if (!h) continue;
    const Vec3 p = inv.xform(*h);
    if (std::sqrt(p.x * p.x + p.z * p.z) < r && p.y < top + HAND_RADIUS) return true;
  }
  return false;
}

void ChopTree::_restore() {
  _shake_t = -1.0;
  // Cleared before _draw_nuts, which would otherwise keep the returned nuts hidden.
  broken = false;
  hits = work = 0;
  _fall = -1;
  _clear_left = 0;
  _ang = _vel = 0.0f;
  _logs = 0;
  if (_notch >= 0)
    if (ChopFx* fx = shared.get()) fx->free_notch(_notch);
  _notch = -1;
  for (Nut& c : nuts) {
    c.on = true;
    c.countdown = 0.0;
  }
  _draw_nuts();
  _pivot->set_transform(Transform3D(Vec3(0.0f, CUT_Y, 0.0f)));
  _pivot->set_visible(true);
  _hinge->set_transform(Transform3D());
  _unyaw->set_transform(Transform3D());
  _stretch = 1.0f;
  if (_stump_model) _stump_model->set_scale(Vec3(1.0f));
  _stump_capsule->set_height(CUT_Y + 1.2f);
  _stump_shape->set_position(Vec3(0.0f, (CUT_Y - 1.2f) * 0.5f, 0.0f));
  // Cleared before _swap, and the physics step does not set the stump solid again afterwards, as
  // that branch needs this flag.
  _stump_wait = false;
  _swap(false);
  // The small palm must be drawn by its own mesh while it grows. It goes back to the batch at the
  // end of _step_grow.
  cut_in = true;
  if (stand_mesh) stand_mesh->set_layer_mask(_own_layers);
  _grow_t = 0.0;
  // Starts at 5 percent and not at 0, because a basis of zero scale has no inverse.
  if (_standing) _standing->set_basis(Basis::from_scale(Vec3(0.05f)));
}

void ChopTree::_step_grow(double dt) {
  if (_grow_t < 0.0 || !_standing) return;
  _grow_t += dt;
  const float u = std::min(1.0f, float(_grow_t / GROW_TIME));
  if (_shake_t < 0.0) _standing->set_basis(Basis::from_scale(Vec3(std::max(0.05f, ease_out_back(u)))));
  if (u >= 1.0f) {
    _grow_t = -1.0;
    if (_shake_t < 0.0) _standing->set_basis(Basis());
    // A palm struck while regrowing stays out of the batch, since it still shows a notch or may be
    // shaking. _heal returns it later, or a felling starts the cycle anew.
    if (work == 0) _rejoin();
  }
}

// ---- the sleeper ----

void ChopSleep::physics_process(double) {
  auto& list = ChopTree::island_palms();
  if (list.empty() || !ChopTree::seams.player) return;
  auto me = ChopTree::seams.player();
  if (!me) return;
  // Visits at most 8 palms per step and goes on from the cursor next time, so the cost does not
  // grow with the island: 40 palms take 5 steps for a full round, and waking may lag by that much.
  const size_t visits = std::min<size_t>(8, list.size());
  for (size_t k = 0; k < visits; ++k) {
    cursor = (cursor + 1) % list.size();
    ChopTree* t = list[cursor].get();
    if (!t || !t->is_inside_tree()) continue;
    const bool awake = t->busy() || glm::length(t->global_position() - *me) < ChopTree::WAKE_R;
    if (awake != t->is_physics_processing()) t->set_physics_process(awake);
  }
}

}  // namespace vt
