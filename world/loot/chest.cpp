/*
 * Runs a treasure chest whose padlock can be yanked, punched or cut off, from building the model
 * to paying out and closing again. setup builds everything once; after that step does the work of
 * each frame, moving the lock, lid and coins and handling sleep while the player is far away.
 * Every way of breaking the lock ends in break_lock, which rolls the loot, hands it to _give and
 * starts the coins with _launch. remote_open and show_open display an opening without paying.
 * Timing rests on the chest's own _clock, which must include the time slept, so _wake comes before
 * any new deadline is set.
 */
#include "world/loot/chest.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/audio/audio_player_3d.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_sample.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/math/vec.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/rigid_body_3d.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/model_scene.h"
#include "game/avatar/synth_sfx.h"
#include "game/core/ticker.h"
#include "game/core/train.h"
#include "game/progress/boosts.h"
#include "game/rules/inventory.h"
#include "game/rules/item_table.h"
#include "game/rules/special_drops.h"
#include "game/rules/tutorial_quests.h"
#include "player/monke_player.h"
#include "sword/monke_sword.h"
#include "ui/rewards/loot_card.h"
#include "ui/rewards/reward_fx.h"
#include "ui/rewards/special_reveal.h"
#include "world/fruit/fruit.h"
#include "world/look/outline.h"

namespace vt {

// --- the pay-out -----------------------------------------------------------------------------------

int64_t ChestPay::gold(int64_t roll, int split, bool seeded) {
  // A split below 1 is raised to 1, which also rules out dividing by zero. With three sharers a
  // roll of 100 gives 33 each, and a roll of 0 still gives 1 before the boosts.
  const int s = std::clamp(split, 1, SPLIT_MOST);
  int64_t g = std::max<int64_t>(1, int64_t(std::llround(double(std::clamp<int64_t>(roll, 0, GOLD_MOST)) / double(s))));
  g = Boosts::scale(g, "gold");
  // The second boost multiplies the already boosted amount, and applies only to a chest with a
  // loot seed.
  if (seeded) g = Boosts::scale(g, "dungeon_loot");
  return g;
}

// This is the number of coins shown in the air, not a value: a big pay-out shows no more than
// COINS_MAX.
int ChestPay::coins(int64_t gold) { return int(std::clamp<int64_t>(gold, COINS_MIN, COINS_MAX)); }

// Makes hand-written ranges usable for a roll: (50, -10) is first clamped to (50, 0) and then
// swapped to (0, 50).
std::pair<int64_t, int64_t> ChestPay::range(std::pair<int64_t, int64_t> r) {
  int64_t a = std::clamp<int64_t>(r.first, 0, GOLD_MOST), b = std::clamp<int64_t>(r.second, 0, GOLD_MOST);
  if (a > b) std::swap(a, b);
  return {a, b};
}

namespace {

constexpr uint32_t WORLD_LAYER = 1;
constexpr float LOCK_MASS = 0.4f;
constexpr float COIN_R = 0.024f, COIN_T = 0.006f;

std::shared_ptr<AudioStream> chest_sound(const std::string& name) {
  // Loaded once and remembered, also when missing.
  static std::map<std::string, std::shared_ptr<AudioStream>> cache;
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  const std::string file = Paths::res(std::string(Chest::SFX_DIR) + name + ".wav");
  std::shared_ptr<AudioStream> s = Paths::exists(file) ? AudioSample::load(file) : nullptr;
  // A missing file is stored as null, so later chests do not look on the disk again.
  cache[name] = s;
  return s;
}

// One set shared by all chests. Changing a material here changes every chest, which is why the
// glow is switched by swapping materials and not by editing one.
struct ChestLook {
  std::shared_ptr<StandardMaterial3D> wood, brass, dark, coin;
  std::shared_ptr<Material> glow;
};

const ChestLook& look() {
  static ChestLook l;
  static bool made = false;
  if (made) return l;
  made = true;
  l.wood = StandardMaterial3D::create();
  const std::string tex = Paths::globalize("res://assets/textures/Wood_11-128x128.png");
  if (Paths::exists(tex)) l.wood->albedo_texture = Texture::load(tex);
  l.wood->albedo_color = Color(0.9f, 0.62f, 0.38f, 1.0f);  // warm light wood over the grain
  l.wood->roughness = 0.85f;
  l.wood->texture_filter = TextureFilter::NEAREST_MIPMAP;
  l.brass = StandardMaterial3D::create();
  l.brass->albedo_color = Color(0.886f, 0.702f, 0.235f, 1.0f);  // the palette's gold
  l.brass->metallic = 0.85f;
  l.brass->roughness = 0.35f;
  l.dark = StandardMaterial3D::create();
  l.dark->albedo_color = Color(0.18f, 0.15f, 0.13f, 1.0f);
  l.dark->roughness = 0.6f;
  l.coin = StandardMaterial3D::create();
  l.coin->albedo_color = Color(1.0f, 0.8f, 0.25f, 1.0f);
  l.coin->metallic = 0.7f;
  l.coin->roughness = 0.3f;
  l.coin->emission_enabled = true;
  l.coin->emission = Color(0.5f, 0.35f, 0.05f, 1.0f);
  l.coin->emission_energy = 0.6f;
  if (auto sh = Shader::load(Chest::GLOW_SHADER)) {
    auto m = ShaderMaterial::create(sh);
    m->set_param("brass", Color(0.886f, 0.702f, 0.235f, 1.0f));
    l.glow = m;
  } else {
    log_warn(strf("Chest: %s is missing; the padlock is plain brass", Chest::GLOW_SHADER));
    // With the plain brass in its place, set_glow still works but makes no visible difference.
    l.glow = l.brass;
  }
  return l;
}

// Expects a lowercase name. Wood is tested first, so a name holding both "wood" and "black" gets
// the wood; anything unknown, including an empty name, gets brass.
std::shared_ptr<Material> material_for(const std::string& name) {
  const ChestLook& l = look();
  if (name.find("wood") != std::string::npos) return l.wood;
  if (name.find("black") != std::string::npos) return l.dark;
  return l.brass;
}

// Transforms all eight corners, because under a rotation the two extreme corners alone would not
// bound the box. The result is axis-aligned in the frame and can be larger than the mesh itself.
AABB bounds_in(const Node3D& frame, MeshInstance3D& mi) {
  const Transform3D rel = frame.global_transform().affine_inverse() * mi.global_transform();
  const AABB local = mi.aabb();
  std::optional<AABB> box;
  for (int c = 0; c < 8; ++c) {
    // The three bits of c choose the corner: 5 is binary 101, so it takes the far side in x and z
    // but not in y.
    Vec3 corner = local.position + Vec3(c & 1 ? local.size.x : 0, c & 2 ? local.size.y : 0, c & 4 ? local.size.z : 0);
    AABB p{rel.xform(corner), Vec3(0.0f)};
    box = box ? box->merge(p) : p;
  }
  return box ? *box : AABB();
}

}  // namespace

Chest::Chest(std::string name) : Node3D(std::move(name)) {}
Chest::~Chest() = default;

Vec3 Chest::front() const { return safe_normalize(global_transform().basis.xform(Vec3(0, 0, 1)), Vec3(0, 0, 1)); }

// Follows the padlock wherever it is, also in a hand or on the ground; before the lock exists the
// chest's own position stands in.
Vec3 Chest::lock_centre() const { return lock ? lock->global_transform().xform(_centre_local) : global_position(); }
Vec3 Chest::grab_point() const { return lock ? lock->global_transform().xform(_grab_local) : global_position(); }

int Chest::coins_flying() const {
  int n = 0;
  // A coin still waiting for its delay has t at 0 and counts as flying.
  for (const Coin& c : _coins) n += c.t >= 0.0 ? 1 : 0;
  return n;
}

// An explicit tier wins; otherwise the upper end of the cleaned gold range decides it.
std::string Chest::special_tier() const {
  return tier.empty() ? SpecialDrops::chest_tier(ChestPay::range(gold_range).second) : tier;
}

// Safe to call again: a built chest returns true at once, and one whose model failed returns false
// without trying the load again. Both flags belong to this chest alone.
bool Chest::setup() {
  if (_built) return true;
  if (_missing) return false;
  const std::string file = Paths::res(MODEL);
  std::unique_ptr<ModelRoot> m = Paths::exists(file) ? ModelScene::load(std::string("res://") + MODEL) : nullptr;
  if (!m) {
    // Shared by all chests, so a missing model is reported once and not once per chest.
    static bool said = false;
    if (!said) log_warn(strf("Chest: the model %s is missing; no chest stands here", MODEL));
    said = true;
    _missing = true;
    return false;
  }
  m->set_name("Model");
  m->set_scale(Vec3(SCALE));
  model = add_child(std::move(m));
  auto* body_mi = dynamic_cast<MeshInstance3D*>(model->find_child("Body", true));
  auto* lid_node = dynamic_cast<Node3D*>(model->find_child("Lid", true));
  auto* lock_body = dynamic_cast<Node3D*>(model->find_child("LockBody", true));
  auto* lock_top = dynamic_cast<Node3D*>(model->find_child("LockTop", true));
  if (!body_mi || !lid_node || !lock_body || !lock_top) {
    log_warn(strf("Chest: %s lacks Body, Lid, LockBody or LockTop; no chest stands here", MODEL));
    model->queue_free();
    model = nullptr;
    _missing = true;
    return false;
  }
  // Materials by name, shadows, the outline.
  model->walk([&](Node* n) {
    auto* mi = dynamic_cast<MeshInstance3D*>(n);
    if (!mi || !mi->mesh()) return;
    for (int i = 0; i < mi->mesh()->surface_count(); ++i) {
      auto src = mi->mesh()->surface_material(i);
      std::string nm = src ? src->name : std::string();
      std::transform(nm.begin(), nm.end(), nm.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      mi->set_surface_override_material(i, material_for(nm));
    }
    mi->set_cast_shadow(ShadowCasting::ON);
  });
  // Comes before _build_lock, while the padlock's parts are still under the model.
  Outline::items(model);
  // The box of "Body" and "Lid"; the model lifted so its bottom is at 0.
  AABB b = bounds_in(*this, *body_mi);
  std::optional<AABB> lid_box;
  lid_node->walk([&](Node* n) {
    if (auto* mi = dynamic_cast<MeshInstance3D*>(n)) {
      AABB x = bounds_in(*this, *mi);
      lid_box = lid_box ? lid_box->merge(x) : x;
    }
  });
  if (lid_box) b = b.merge(*lid_box);
  // If the lowest point lies at -0.1, the model rises by 0.1. The box is then set to match,
  // without being measured again.
  model->set_position(model->position() - Vec3(0.0f, b.position.y, 0.0f));
  b.position.y = 0.0f;
  _box = b;
  lid = lid_node;
  // The lid's closed pose; each lid movement is a rotation applied on top of it, so errors do not
  // build up over time.
  _lid_rest = lid->transform();
  if (lid_box) {
    // The lid's own bounds in the lid's frame (the model's units).
    _lid_bounds = AABB();
    std::optional<AABB> own;
    lid->walk([&](Node* n) {
      if (auto* mi = dynamic_cast<MeshInstance3D*>(n)) {
        AABB x = bounds_in(*lid, *mi);
        own = own ? own->merge(x) : x;
      }
    });
    if (own) _lid_bounds = *own;
  }
  // The static body of the chest.
  auto sb = std::make_unique<StaticBody3D>("Body");
  sb->set_collision_layer(WORLD_LAYER);
  sb->set_meta("surface", std::string("wood"));
  auto cs = std::make_unique<CollisionShape3D>("Shape");
  // At least 2 cm per side, so a flat or empty box still makes a solid shape.
  cs->set_shape(Shape3D::box(glm::max(_box.size, Vec3(0.02f))));
  cs->set_position(_box.center());
  sb->add_child(std::move(cs));
  body = add_child(std::move(sb));
  // Has to follow the lift of the model, since it reads the parts' positions in the chest's frame,
  // and to precede _build_sounds, which places the players at _lock_home.
  _build_lock();
  _build_coins();
  _build_sounds();
  // Mixing in the object's address gives chests built together different sequences. This generator
  // also serves pitch and coin scatter.
  _rng = Rng(uint64_t(std::hash<const void*>{}(this)) ^ 0x9e3779b97f4a7c15ull);
  _built = true;
  // Needs _glow_meshes, which _build_lock has just filled.
  set_glow(!opened);
  return true;
}

// Moves the padlock's two parts out of the model and under a rigid body of their own, so that the
// lock can swing, be carried and fall while the chest stays put.
void Chest::_build_lock() {
  auto* lock_body = dynamic_cast<Node3D*>(model->find_child("LockBody", true));
  auto* lock_top = dynamic_cast<Node3D*>(model->find_child("LockTop", true));
  const Transform3D lb = global_transform().affine_inverse() * lock_body->global_transform();
  auto rb = std::make_unique<RigidBody3D>("Lock");
  rb->set_collision_layer(Fruit::LAYER);
  rb->set_collision_mask(WORLD_LAYER | Fruit::LAYER);
  rb->set_mass(LOCK_MASS);
  // Continuous collision keeps this small, fast body from passing through thin floors or walls
  // between two steps.
  rb->set_ccd(true);
  // Frozen until broken; until then _pose_lock places it each step.
  rb->set_freeze(true);
  // Takes only the position of "LockBody". With no rotation or scale in the home pose, the swing
  // axes match those of the chest.
  _lock_home = Transform3D(Basis(), lb.origin);
  rb->set_transform(_lock_home);
  lock = add_child(std::move(rb));
  // The padlock's parts move under the lock body, keeping their poses.
  std::optional<AABB> box;
  for (Node3D* part : {lock_body, lock_top}) {
    // Measured before the reparenting; the pose is then expressed relative to the lock, so the
    // part does not jump and keeps the model's scale.
    const Transform3D keep = global_transform().affine_inverse() * part->global_transform();
    part->reparent(lock);
    part->set_transform(_lock_home.affine_inverse() * keep);
    part->walk([&](Node* n) {
      auto* mi = dynamic_cast<MeshInstance3D*>(n);
      if (!mi) return;
      mi->set_cast_shadow(ShadowCasting::OFF);
      for (int i = 0; mi->mesh() && i < mi->mesh()->surface_count(); ++i) mi->set_surface_override_material(i, look().glow);
      _glow_meshes.push_back(mi);
      AABB x = bounds_in(*lock, *mi);
      box = box ? box->merge(x) : x;
    });
  }
  // A padlock without meshes still gets a 4 cm box to grab and hit.
  AABB b = box ? *box : AABB(Vec3(-0.02f), Vec3(0.04f));
  auto cs = std::make_unique<CollisionShape3D>("Shape");
  cs->set_shape(Shape3D::box(glm::max(b.size, Vec3(0.02f))));
  cs->set_position(b.center());
  lock->add_child(std::move(cs));
  _centre_local = b.center();
  // For a lock 10 cm tall the hand grabs 3 cm above the bottom, and the swing turns about a point
  // 9.2 cm up, near the top of the shackle.
  _grab_local = Vec3(b.center().x, b.position.y + b.size.y * 0.3f, b.center().z);
  _pivot_local = Vec3(b.center().x, b.position.y + b.size.y * 0.92f, b.center().z);
}

void Chest::_build_coins() {
  MeshData d;
  d.name = "chest_coin";
  MeshArrays a = PrimitiveMeshes::cylinder(COIN_R, COIN_R, COIN_T, 12);
  d.add_surface(std::move(a));
  static std::shared_ptr<Mesh> mesh;
  // All coins of all chests share this mesh.
  if (!mesh) mesh = Mesh::create(std::move(d));
  for (int i = 0; i < COINS; ++i) {
    auto mi = std::make_unique<MeshInstance3D>("Coin" + std::to_string(i));
    mi->set_mesh(mesh);
    mi->set_material_override(look().coin);
    // Coins are simulated in world space, so their transforms must not be combined with that of
    // the chest.
    mi->set_top_level(true);
    mi->set_cast_shadow(ShadowCasting::OFF);
    mi->hide();
    coins[size_t(i)] = add_child(std::move(mi));
  }
}

void Chest::_build_sounds() {
  auto make = [&](const char* name, std::shared_ptr<AudioStream> s, float db) {
    auto p = std::make_unique<AudioPlayer3D>(name);
    p->set_stream(std::move(s));
    p->set_volume_db(db);
    p->set_unit_size(4.0f);
    p->set_max_distance(30.0f);
    p->set_position(_lock_home.origin);
    return add_child(std::move(p));
  };
  std::shared_ptr<AudioStream> snap = chest_sound("pullsnap");
  // Without the file the bank's clank stands in.
  _snap = snap ? make("Snap", snap, 3.0f) : make("Snap", SynthSfx::clank(), 0.0f);
  _clasp = make("Clasp", chest_sound("clasp"), -5.0f);
  _open = make("Open", chest_sound("chest_open"), -3.0f);
}

void Chest::_play(AudioPlayer3D* p, float lo, float hi) {
  if (!p) return;
  // A slightly different pitch each time keeps repeated sounds from being identical.
  p->set_pitch_scale(_rng.randf_range(lo, hi));
  p->play();
}

void Chest::set_glow(bool on) {
  for (MeshInstance3D* mi : _glow_meshes)
    for (int i = 0; mi->mesh() && i < mi->mesh()->surface_count(); ++i)
      mi->set_surface_override_material(i, on ? look().glow : std::shared_ptr<Material>(look().brass));
}

void Chest::enter_tree() { add_to_group(GROUP); }

// Built once, when first in the tree.
void Chest::ready() {
  if (!setup()) return;
  // The lock's physics starts off and is switched on by _step_physics_switch when the player comes
  // near.
  if (lock) lock->set_physics_disabled(!live);
  set_process(true);
  // Near while awake; a napping chest is called in turn with the far ones, and says no more.
  Ticker::adopt(this, SEEN + 4.0f, false, [this] { return !napping(); });
}

void Chest::exit_tree() { remove_from_group(GROUP); }

void Chest::process(double dt) { step(dt); }

// With no player the point is placed immensely far away, so every reach test fails without a
// special case.
Vec3 Chest::_hand(int h) const { return player ? player->hand_transform(h).origin : Vec3(1e9f); }

Vec3 Chest::_head() const { return player ? player->head_transform().origin : Vec3(1e9f); }

// Measured from the nearest of head and hands, so reaching in wakes the lock even when the body
// stands back.
float Chest::_player_distance() const {
  const Vec3 c = lock_centre();
  return std::min({glm::length(_head() - c), glm::length(_hand(0) - c), glm::length(_hand(1) - c)});
}

// Bodies without an id are left out; the rest are ignored by the coin rays, which would otherwise
// land on the chest itself.
std::vector<BodyId> Chest::_skip() const {
  std::vector<BodyId> out;
  if (body && body->body_id()) out.push_back(body->body_id());
  if (lock && lock->body_id()) out.push_back(lock->body_id());
  return out;
}

// The time saved up while napping goes to the clock, so the respawn keeps its hour.
void Chest::_wake() {
  _nap_gap = 0.0f;
  _clock += _nap_saved;
  _nap_saved = 0.0;
}

// Sleeps only when nothing is under way: a lock in a hand or rolling, coins in the air, a sound
// due or a moving lid would all freeze half done.
void Chest::_maybe_nap() {
  if (live || _switch_pending || _carry >= 0 || _loose_t >= 0.0 || _open_due >= 0.0 || coins_flying() > 0 ||
      _remote_t > 0.0 || std::abs(_lid_v) >= 0.01f)
    return;
  const float d = _player_distance();
  if (d <= NAP_BEYOND) return;
  // The player must travel at least this far before coming within NAP_BEYOND again. At 5 m past
  // that limit, step needs only compare the distance moved with 5.
  _nap_gap = d - NAP_BEYOND;
  _nap_from = player->global_position();
}

// The order matters: the clock moves first, then respawn and timers, then the hands and the sword,
// and the lock is posed last from the angles they left. A chest that is not built or has no player
// does nothing.
void Chest::step(double dt) {
  if (!_built || !player || dt <= 0.0) return;
  if (napping()) {
    // An opened chest also wakes when its respawn time is reached, even if the player has not
    // moved.
    const bool due = opened && _clock + _nap_saved + dt >= _respawn_at;
    if (!due && glm::length(player->global_position() - _nap_from) < _nap_gap) {
      _nap_saved += dt;
      return;
    }
    _wake();
  }
  _clock += dt;
  const float d = _player_distance();
  // Time alone is not enough; the chest waits until the player is beyond SEEN, so it does not
  // close before their eyes.
  if (opened && _clock >= _respawn_at && d > SEEN) respawn();
  _step_physics_switch();
  if (_remote_t > 0.0) {
    _remote_t -= dt;
    // A real opening during the show leaves the lock alone; otherwise the hidden lock comes back
    // and glows again.
    if (_remote_t <= 0.0 && !opened) {
      _remote_t = 0.0;
      if (lock) lock->show();
      set_glow(true);
    }
  }
  if (_open_due >= 0.0 && _clock >= _open_due) {
    _open_due = -1.0;
    _play(_open, 0.95f, 1.05f);
  }
  // The lid's spring takes at most a short step: a long nap's time is the clock's, not the lid's.
  _step_lid(std::min(dt, 1.0 / 30.0));
  _step_coins(dt);
  if (d > HANDS_OFF && _carry < 0) {
    // Forgetting the last positions stops a returning hand from getting a huge speed out of a
    // stale sample. A lock being carried keeps the hands stepping at any distance.
    _last = {};
    _holder = -1;
    _grip_was = {false, false};
  } else {
    _step_hands(dt);
  }
  if (!opened && live) {
    _sword_test();
    // Tested again because the sword may just have broken the lock; a held lock follows the hand
    // and not the spring.
    if (_holder < 0 && !opened) _swing_spring(dt);
  }
  if (!opened) _pose_lock();
  if (_loose_t >= 0.0 && lock) {
    _loose_t += dt;
    // The lock is frozen when it comes to rest or when time runs out. The first half second is
    // excluded so that a body still marked as sleeping does not end the fall at once.
    if (_loose_t >= LOCK_SETTLE || (_loose_t > 0.5 && lock->sleeping())) {
      lock->set_freeze(true);
      _loose_t = -1.0;
    }
  }
  _maybe_nap();
}

void Chest::_step_physics_switch() {
  if (!lock) return;
  const float d = _player_distance();
  // The limit depends on the current state, so a player standing on one boundary does not toggle
  // the body every frame. A carried or falling lock needs its physics whatever the distance.
  const bool wanted = d < (live ? LOCK_FAR : LOCK_NEAR) || _carry >= 0 || _loose_t >= 0.0;
  if (wanted == live || _switch_pending) return;
  // Only one switch is queued at a time; live changes when the job runs, not here, so the two
  // always agree.
  _switch_pending = true;
  ObjectRef<Chest> self(this);
  auto job = [self, wanted] {
    Chest* c = self.get();
    if (!c) return;
    c->_switch_pending = false;
    c->live = wanted;
    if (c->lock) c->lock->set_physics_disabled(!wanted);
  };
  if (Train::main)
    Train::main->add(this, job, global_position(), 0.0, "chest_lock");
  else
    job();
}

void Chest::_step_hands(double dt) {
  for (int h = 0; h < 2; ++h) {
    const Vec3 p = _hand(h);
    // Smooths the speed with the previous value: a hand going from rest to a steady 2 m/s reads
    // 1.2, then 1.68. Without an earlier sample the old value stays.
    if (_last[size_t(h)]) _vel[size_t(h)] = (p - *_last[size_t(h)]) / float(dt) * 0.6f + _vel[size_t(h)] * 0.4f;
    _last[size_t(h)] = p;
    const bool grip = player->grip[size_t(h)];
    if (!opened && live) {
      _handle_lock(h, dt, grip, _grip_was[size_t(h)]);
      // The call above may have broken the lock, so the leftover swing is cleared before anything
      // poses it again.
      if (opened) {
        _fwd = _side = _fwd_v = _side_v = _stretch = _shiver = 0.0f;
      }
    } else if (_carry == h && lock) {
      if (grip) {
        // Solves for the origin that puts the grab point in the hand, while the lock keeps the
        // orientation it had when it came off.
        lock->set_global_transform(Transform3D(lock->global_transform().basis, p - lock->global_transform().basis.xform(_grab_local)));
      } else {
        _carry = -1;
        // Letting go returns the lock to physics with the hand's speed, a little increased, so it
        // can be thrown.
        lock->set_freeze(false);
        lock->set_linear_velocity(_vel[size_t(h)] * 1.1f);
        lock->set_angular_velocity(Vec3(_rng.randf_range(-6, 6), _rng.randf_range(-6, 6), _rng.randf_range(-6, 6)));
        _loose_t = 0.0;
      }
    }
    _grip_was[size_t(h)] = grip;
  }
}

// Handles one hand on a closed chest's lock: holding and yanking first, then a new grab, then
// nudges and punches. Each of the first two returns early, so a holding hand never punches.
void Chest::_handle_lock(int h, double dt, bool grip, bool grip_was) {
  const Vec3 hand = _hand(h);
  const bool fruit = Fruit::claimed[size_t(h)] != nullptr;
  const Transform3D g = global_transform();
  if (_holder == h) {
    if (!grip || fruit) {
      _holder = -1;
      // For a moment after release this hand cannot punch, or the motion of letting go would break
      // the lock.
      _grace[size_t(h)] = RELEASE_GRACE;
      return;
    }
    const Vec3 pull = hand - _grab_from;
    const float len = glm::length(pull);
    _grace[size_t(h)] = RELEASE_GRACE;
    // The pull must be long enough and point out from the chest's front; dragging sideways only
    // swings the lock. Testing the length first also keeps the division away from zero.
    if (len > YANK_DIST && glm::dot(pull / len, front()) > YANK_IN) {
      break_lock(h);
      return;
    }
    // A shorter pull swings the lock toward the hand.
    const Vec3 pivot = g.xform(_lock_home.xform(_pivot_local));
    const Vec3 local = g.basis.inverse().xform(hand - pivot) / std::max(g.basis.get_scale().x, 1e-4f);
    // Forward swing is nearly blocked the other way, at -0.04 rad, where the lock meets the chest.
    // The small floor keeps a hand above the pivot from flipping the angle round behind it.
    const float want_f = std::clamp(std::atan2(local.z, std::max(-local.y, 0.001f)), -0.04f, SWING_MAX);
    const float want_s = std::clamp(std::atan2(local.x, std::max(-local.y, 0.001f)), -SWING_MAX, SWING_MAX);
    // Covers 45 percent of the remaining angle per call: towards 0.4 the lock goes to 0.18 and
    // then 0.279. The step taken also becomes the swing speed, so a released lock keeps moving.
    const float nf = _fwd + (want_f - _fwd) * 0.45f, ns = _side + (want_s - _side) * 0.45f;
    _fwd_v = (nf - _fwd) * 60.0f;
    _side_v = (ns - _side) * 60.0f;
    _fwd = nf;
    _side = ns;
    const float k = std::min(len / YANK_DIST, 1.0f);
    _stretch = STRETCH * k;
    _shiver = std::sin(float(_clock) * 70.0f) * 0.03f * len / YANK_DIST;
    return;
  }
  // Needs the moment of closing within reach; a fist closed elsewhere and moved onto the lock does
  // not grab it. A hand holding fruit cannot grab either.
  if (grip && !grip_was && _holder < 0 && !fruit && glm::length(hand - grab_point()) < GRAB_RADIUS) {
    _holder = h;
    _grab_from = hand;
    _play(_clasp, 0.95f, 1.05f);
    return;
  }
  // An open or passing hand pushes the lock by adding half its speed, in the chest's frame, to the
  // swing.
  if (_holder < 0 && glm::length(hand - (grab_point() + Vec3(0, 0.01f, 0))) < NUDGE_REACH) {
    const Vec3 v = g.basis.inverse().xform(_vel[size_t(h)]);
    _fwd_v += v.z * 0.5f;
    _side_v += v.x * 0.5f;
  }
  if (_grace[size_t(h)] > 0.0) {
    _grace[size_t(h)] -= dt;
    return;
  }
  if (_holder != h && glm::length(hand - lock_centre()) < PUNCH_REACH) {
    const float speed = glm::length(_vel[size_t(h)]);
    // A closed hand and an open one have separate speed limits; a strong curl counts as a fist
    // even without the grip.
    const bool fist = grip || player->curl[size_t(h)].v[0] > 0.7f;
    if (speed > (fist ? PUNCH_FIST : PUNCH_OPEN)) break_lock(-1, _vel[size_t(h)]);
  }
}

void Chest::_sword_test() {
  MonkeSword* s = sword;
  if (!s || !s->held() || s->stashed || !s->visible()) {
    // Dropping the remembered blade prevents a newly drawn sword from sweeping across from where
    // it was last seen.
    _blade_last.reset();
    return;
  }
  const Transform3D t = s->global_transform();
  const Vec3 a = t.origin, b = t.xform(MonkeSword::TIP);
  const Vec3 c = lock_centre();
  // Distance from the lock to the nearest point of a segment; u is clamped so points beyond hilt
  // or tip do not count, and a segment of no length falls back to its start.
  auto near_seg = [&](const Vec3& p, const Vec3& q) {
    const Vec3 pq = q - p;
    const float l2 = glm::dot(pq, pq);
    const float u = l2 > 1e-9f ? std::clamp(glm::dot(c - p, pq) / l2, 0.0f, 1.0f) : 0.0f;
    return glm::length(p + pq * u - c) < PUNCH_REACH;
  };
  bool hit = near_seg(a, b);
  // A fast swing can jump over the lock between frames. With the blade 30 cm to one side before
  // and 30 cm to the other now, the halfway blade passes through the middle and hits.
  if (!hit && _blade_last) hit = near_seg((_blade_last->first + a) * 0.5f, (_blade_last->second + b) * 0.5f);
  _blade_last = std::make_pair(a, b);
  if (hit && s->speed > SWORD_SPEED) break_lock(-1, front() * s->speed);
}

// Swings the free lock as a damped pendulum in two directions. At rest it returns early, but a
// remaining stretch forces one more pass that clears it after a release.
void Chest::_swing_spring(double dt) {
  if (std::abs(_fwd) < 0.001f && std::abs(_side) < 0.001f && std::abs(_fwd_v) < 0.01f && std::abs(_side_v) < 0.01f &&
      _stretch == 0.0f)
    return;
  _stretch = 0.0f;
  _shiver = 0.0f;
  const float fdt = float(dt);
  // The speed is updated before the angle uses it, which keeps the swing from gaining energy as it
  // would the other way round.
  _fwd_v += (-SWING_STIFF * std::sin(_fwd) - SWING_DAMP * _fwd_v) * fdt;
  _side_v += (-SWING_STIFF * std::sin(_side) - SWING_DAMP * _side_v) * fdt;
  _fwd += _fwd_v * fdt;
  _side += _side_v * fdt;
  // The lock knocks against the chest and comes back with 35 percent of its speed.
  if (_fwd < -0.04f) {
    _fwd = -0.04f;
    _fwd_v = -_fwd_v * 0.35f;
  }
  _fwd = std::clamp(_fwd, -0.04f, SWING_MAX);
  _side = std::clamp(_side, -SWING_MAX, SWING_MAX);
  if (std::abs(_fwd) + std::abs(_side) < 0.004f && std::abs(_fwd_v) + std::abs(_side_v) < 0.05f) _fwd = _side = _fwd_v = _side_v = 0.0f;
}

void Chest::_pose_lock() {
  // While carried or loose, the lock belongs to the hand or to physics, and posing it here would
  // pull it back.
  if (!lock || _carry >= 0 || _loose_t >= 0.0) return;
  // The minus sign makes a positive forward angle move the hanging end towards +Z, away from the
  // chest.
  const Basis turn = Basis::from_axis_angle(Vec3(0, 0, 1), _side) * Basis::from_axis_angle(Vec3(1, 0, 0), _shiver - _fwd);
  // About the pivot, hanging lower by the stretch.
  const Vec3 pivot = _pivot_local;
  // Read from the right: move the pivot to the origin, turn, move back, then apply the home pose.
  Transform3D t = _lock_home * Transform3D(Basis(), pivot) * Transform3D(turn, Vec3(0.0f)) * Transform3D(Basis(), -pivot);
  t.origin.y -= _stretch;
  lock->set_transform(t);
}

// Opens the chest, pays out and returns the gold that reached the inventory. A hand of 0 or 1
// keeps the lock in that hand; anything else knocks it off with vel. On an opened or unbuilt chest
// it does nothing and returns 0.
int64_t Chest::break_lock(int hand, const Vec3& vel) {
  if (!_built || opened) return 0;
  _wake();
  // Set before the report and the signal, so a listener that calls back in here gets 0 and cannot
  // be paid twice.
  opened = true;
  set_glow(false);
  TutorialQuests::report("chest");
  broke.emit();
  _holder = -1;
  _respawn_at = _clock + std::max(0.0, respawn_time);
  _play(_snap, 0.9f, 1.1f);
  _open_due = _clock + OPEN_DELAY;
  if (hand == 0 || hand == 1) {
    // The lock stays frozen here; _step_hands moves it with the hand and frees it on release.
    _carry = hand;
  } else if (lock) {
    lock->set_freeze(false);
    lock->set_linear_velocity(vel * 0.6f + Vec3(0, 1.5f, 0));
    lock->set_angular_velocity(Vec3(_rng.randf_range(-8, 8), _rng.randf_range(-8, 8), _rng.randf_range(-8, 8)));
    _loose_t = 0.0;
  }
  // Opening is the negative direction, so this throws the lid up before the spring takes over.
  _lid_v = -9.0f;
  _remote_t = 0.0;
  // The roll: the chest's own generator, or one seeded for a crew.
  // A seed below 0 is clamped to 0: the chest's own roll.
  const int64_t seed = std::max<int64_t>(loot_seed, 0);
  Rng seeded{uint64_t(seed)};
  // A reference, so that the gold and special rolls advance the same generator.
  Rng& roll = seed != 0 ? seeded : _rng;
  const auto [lo, hi] = ChestPay::range(gold_range);
  // The gold is rolled before the special drop. For a given seed this order is part of the result:
  // swapping the two would change what comes out.
  const int64_t g = ChestPay::gold(roll.randi_range(lo, hi), split, seed != 0);
  // Without an inventory nothing is credited, though the coins still fly.
  _paid = inventory ? g : 0;
  if (inventory) inventory->add(Inventory::COIN, g);
  // TOP is a world height. Dividing by the scale cancels the scaling in xform, so a chest at scale
  // 2 uses half the local height.
  const Vec3 top = global_transform().xform(Vec3(0.0f, TOP / std::max(global_transform().basis.get_scale().y, 1e-4f), 0.0f));
  const std::string special = SpecialDrops::roll_chest(special_tier(), roll);
  std::vector<std::pair<std::string, int64_t>> loot{{Inventory::COIN, g}};
  if (!special.empty()) loot.emplace_back(special, 1);
  for (const auto& [id, n] : extra_loot) {
    if (n <= 0 || !ItemTable::has(id)) {
      log_warn(strf("Chest: an extra loot row (%s, %lld) is not an item and a count; skipped", text_cut(id, 40).c_str(),
                    (long long)n));
      continue;
    }
    // Capped at what a completely empty bag could hold, which also bounds the unit-by-unit loop in
    // _give.
    loot.emplace_back(id, std::min<int64_t>(n, Inventory::MAX_STACK * Inventory::SLOTS));
  }
  _give(loot, top);
  _launch(ChestPay::coins(g), _head(), true);
  if (net_send) net_send(global_position(), ChestPay::coins(g));
  return _paid;
}

// Tries the bag first, then the ground, then the tray, and counts as lost what none of them takes.
// Coins are skipped because break_lock has already added them.
void Chest::_give(const std::vector<std::pair<std::string, int64_t>>& loot, const Vec3& top) {
  last_loot = loot;
  int left = 0, waiting = 0, lost = 0;
  const Vec3 toward = _head();
  for (const auto& [id, n] : loot) {
    if (id == Inventory::COIN) continue;
    int64_t rest = inventory ? n - inventory->add(id, n) : n;
    // Places one unit at a time, but the tray takes the whole remainder. Of 5 units the bag may
    // take 2, the ground 1 and the tray the last 2, giving left = 1 and waiting = 2.
    for (; rest > 0; --rest) {
      SpecialReveal* ground = reward_fx ? reward_fx->special : nullptr;
      if (inventory && ground && ground->drop(id, top, inventory, toward, true)) {
        ++left;
      } else if (tray && tray(id, rest)) {
        waiting += int(rest);
        break;
      } else {
        ++lost;
      }
    }
  }
  if (lost > 0)
    log_warn(strf("Chest: %d unit%s of loot found no bag, ground or tray", lost, lost == 1 ? "" : "s"));
  // Units in the tray or lost outrank units left on the ground when the note is chosen.
  last_note = waiting > 0 || lost > 0 ? NOTE_TRAY : (left > 0 ? NOTE_LEFT : "");
  if (reward_fx && reward_fx->loot_card) {
    std::vector<ItemPair> pairs(loot.begin(), loot.end());
    reward_fx->loot_card->show_loot(pairs, top, last_note);
  }
}

// Starts n coins from the top of the chest towards a point fixed at launch. Every slot is written,
// so coins left from an earlier launch are hidden.
void Chest::_launch(int n, const Vec3& to, bool mine) {
  _coin_to = to;
  _coins_mine = mine;
  _flew_gold = false;
  const Vec3 top = global_transform().xform(Vec3(0.0f, TOP / std::max(global_transform().basis.get_scale().y, 1e-4f), 0.0f));
  Vec3 fwd = to - top;
  fwd.y = 0.0f;
  // With the target almost straight above, the flat direction is too short to normalise, so the
  // chest's front is used.
  fwd = glm::length(fwd) > 0.05f ? glm::normalize(fwd) : front();
  const Vec3 side = glm::normalize(glm::cross(Vec3(0, 1, 0), fwd));
  const float floor0 = global_position().y + 0.01f;
  n = std::clamp(n, 0, COINS);
  for (int i = 0; i < COINS; ++i) {
    Coin& c = _coins[size_t(i)];
    if (i >= n) {
      c.t = -1.0;
      coins[size_t(i)]->hide();
      continue;
    }
    const float a = _rng.randf_range(-0.9f, 0.9f);
    const Vec3 dir = safe_normalize(side * std::sin(a) + fwd * (std::cos(a) * 0.6f + 0.4f), fwd);
    c = Coin{};
    c.t = 0.0;
    // Coins leave one after another: number 5 starts after 0.2 s.
    c.delay = 0.04 * i;
    c.pos = top;
    c.vel = dir * _rng.randf_range(0.9f, 1.8f) + Vec3(0, _rng.randf_range(2.6f, 3.6f), 0);
    c.spin = _rng.randf_range(10.0f, 20.0f);
    c.floor = floor0;
    // Where the coin would come back to its launch height: the floor there, found in a later frame.
    const float up = c.vel.y;
    // Time to rise and fall back to the same height. A coin going up at 2.94 m/s takes 0.6 s, and
    // at 1.5 m/s sideways lands 0.9 m away.
    const float flight = 2.0f * up / 9.8f;
    const Vec3 land = top + Vec3(c.vel.x, 0.0f, c.vel.z) * flight;
    ObjectRef<Chest> self(this);
    auto ray = [self, i, land] {
      Chest* ch = self.get();
      PhysicsServer* space = PhysicsServer::get();
      if (!ch || !space) return;
      Coin& cc = ch->_coins[size_t(i)];
      // The job can run after the coin has finished or turned for home, when a floor no longer
      // matters.
      if (cc.t < 0.0 || cc.homing) return;
      std::vector<BodyId> skip = ch->_skip();
      RayQuery q;
      q.from = land + Vec3(0, 1.5f, 0);
      q.to = land - Vec3(0, 3.0f, 0);
      q.mask = WORLD_LAYER;
      q.exclude = skip;
      RayResult r;
      // If nothing is hit, the coin keeps the chest's own floor height as its guess.
      if (space->ray(q, r) && r.hit) cc.floor = r.point.y + 0.004f;
    };
    if (Train::main)
      Train::main->add(this, ray, global_position(), 0.0, "coin_ray");
    else
      ray();
  }
}

// Takes each coin through its delay, a bouncing fall until COIN_OUT, and a flight home of
// COIN_HOME seconds, after which t at -1 marks it idle.
void Chest::_step_coins(double dt) {
  const float fdt = float(dt);
  for (int i = 0; i < COINS; ++i) {
    Coin& c = _coins[size_t(i)];
    MeshInstance3D* mi = coins[size_t(i)];
    if (c.t < 0.0) continue;
    if (c.delay > 0.0) {
      c.delay -= dt;
      continue;
    }
    c.t += dt;
    if (c.t <= COIN_OUT) {
      c.vel.y -= 9.8f * fdt;
      c.pos += c.vel * fdt;
      if (c.pos.y < c.floor && c.vel.y < 0.0f) {
        c.pos.y = c.floor;
        // Each bounce keeps 55 percent of the sideways speed and 40 percent of the vertical; the
        // test above needs downward motion, so a rising coin is not caught again.
        c.vel = Vec3(c.vel.x * 0.55f, -c.vel.y * 0.4f, c.vel.z * 0.55f);
      }
    } else {
      if (!c.homing) {
        c.homing = true;
        c.home_from = c.pos;
        // The first coin to turn home starts the gold display, once per launch and only for a
        // chest opened here. The gold itself was added in break_lock.
        if (_coins_mine && !_flew_gold) {
          _flew_gold = true;
          if (reward_fx && _paid > 0) reward_fx->fly(Inventory::COIN, _paid, lock_centre() + Vec3(0, 0.2f, 0));
        }
      }
      const float u = std::min(float((c.t - COIN_OUT) / COIN_HOME), 1.0f);
      const Vec3 goal = _coin_to - Vec3(0, 0.4f, 0);
      // Squaring u makes the coin start slowly: halfway through the time it has covered a quarter
      // of the way, with the arc at its full 0.3 m.
      c.pos = c.home_from + (goal - c.home_from) * (u * u) + Vec3(0, 0.3f * std::sin(u * float(M_PI)), 0);
      if (u >= 1.0f) {
        c.t = -1.0;
        mi->hide();
        continue;
      }
    }
    c.angle += c.spin * fdt;
    c.yaw += 3.0f * fdt;
    mi->set_global_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), c.yaw) * Basis::from_axis_angle(Vec3(1, 0, 0), c.angle), c.pos));
    mi->show();
  }
}

// A damped spring pulls the lid towards open or shut. Angles run from 0, closed, down to the
// negative lid_open.
void Chest::_step_lid(double dt) {
  if (!lid) return;
  const float target = opened || _remote_t > 0.0 ? lid_open : 0.0f;
  if (target == 0.0f && _lid_a == 0.0f && _lid_v == 0.0f) return;
  const float fdt = float(dt);
  _lid_v += (140.0f * (target - _lid_a) - 7.0f * _lid_v) * fdt;
  _lid_a += _lid_v * fdt;
  // Overshoot is stopped 0.05 rad past the open angle, with a weak rebound.
  if (_lid_a < lid_open - 0.05f) {
    _lid_a = lid_open - 0.05f;
    _lid_v = -_lid_v * 0.3f;
  }
  // Ends the closing motion at exactly zero, so the early return above can skip a resting lid.
  if (target == 0.0f && std::abs(_lid_a) < 0.002f && std::abs(_lid_v) < 0.02f) _lid_a = _lid_v = 0.0f;
  if (_lid_a > 0.0f) _lid_a = 0.0f;
  lid->set_transform(_lid_rest * Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), _lid_a), Vec3(0.0f)));
}

// Plays an opening made elsewhere, without loot and without marking the chest opened. It refuses a
// target that is not finite, and a second show while coins are still in the air.
bool Chest::remote_open(int n, const Vec3& to) {
  if (!_built || !is_finite(to) || coins_flying() > 0) return false;
  n = std::clamp(n, 1, COINS);
  _wake();
  Ticker::wake(this);
  // A chest already open here keeps its lid and lock as they are and only shows the coins.
  if (!opened) {
    _remote_t = REMOTE_SHOW;
    if (lock) lock->hide();
    set_glow(false);
    _lid_v = -9.0f;
    _play(_snap, 0.9f, 1.1f);
    _open_due = _clock + OPEN_DELAY;
  }
  _launch(n, to, false);
  return true;
}

// Puts the chest straight into its open state with no loot, sound or coins, but still starts the
// respawn time.
void Chest::show_open() {
  if (!_built || opened) return;
  _wake();
  opened = true;
  set_glow(false);
  _respawn_at = _clock + std::max(0.0, respawn_time);
  if (lock) lock->hide();
  _lid_a = lid_open;
  _lid_v = 0.0f;
  if (lid) lid->set_transform(_lid_rest * Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), _lid_a), Vec3(0.0f)));
}

// Returns the chest to its closed state whatever it was doing. The lock is taken out of a hand or
// off the ground and frozen at home, and loot already paid is not touched.
void Chest::respawn() {
  if (!_built) return;
  opened = false;
  set_glow(true);
  _holder = _carry = -1;
  _loose_t = -1.0;
  _fwd = _side = _fwd_v = _side_v = _stretch = _shiver = 0.0f;
  if (lock) {
    lock->show();
    lock->set_freeze(true);
    // Clears the fall's motion, so the next time the lock is freed it starts without old speed.
    lock->set_linear_velocity(Vec3(0.0f));
    lock->set_angular_velocity(Vec3(0.0f));
    lock->set_transform(_lock_home);
  }
  _lid_a = _lid_v = 0.0f;
  if (lid) lid->set_transform(_lid_rest);
  // Cancels an opening sound still waiting, which would otherwise play on a closed chest.
  _open_due = -1.0;
  for (int i = 0; i < COINS; ++i) {
    _coins[size_t(i)].t = -1.0;
    coins[size_t(i)]->hide();
  }
  _remote_t = 0.0;
}

}  // namespace vt
