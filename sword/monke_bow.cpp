/*
 * Runs the bow as a hand-held weapon: taken from the hip, loaded from the quiver, drawn, shot and
 * put away by closing and opening the grips. In physics_process(), _step_press() turns grips into
 * fresh presses, _grip_loop() acts on them, and then the bow, its arrow, the creak and the aiming
 * dots follow. process() repeats the posing per frame and shapes the string. The shared state is
 * holder, the bow's hand or -1; arrow, a pool slot or -1; and draw, the length of the pull while
 * nocked is set.
 */
#include "sword/monke_bow.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "engine/assets/mesh_arrays.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/audio/audio_sample.h"
#include "engine/core/log.h"
#include "engine/math/rng.h"
#include "engine/physics/collision_object_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"
#include "game/rules/gear_stats.h"
#include "game/rules/item_table.h"
#include "game/rules/skills.h"
#include "game/rules/tutorial_quests.h"
#include "player/hand_stilts.h"
#include "player/monke_avatar.h"
#include "player/monke_player.h"
#include "sword/arrow_pool.h"
#include "sword/gear_models.h"
#include "sword/monke_sword.h"
#include "sword/weapon_fx.h"
#include "world/look/outline.h"

namespace vt {

namespace {

constexpr Color STRING_COLOUR{0.93f, 0.9f, 0.8f, 1.0f};
constexpr Color DOT_COLOUR{1.0f, 0.9f, 0.4f, 1.0f};
constexpr int RATE = 22050;
constexpr float TAU_F = 6.28318530718f;

float db_lerp(float a, float b, float t) { return a + (b - a) * std::clamp(t, 0.0f, 1.0f); }

// f is called once per sample in order from 0, which the sounds below rely on, since their lambdas
// carry phase and noise from one sample to the next. 0.6 seconds makes 13230 samples. Clamping
// before the scaling makes loud sums flatten instead of wrapping round.
std::shared_ptr<AudioSample> pcm(double secs, const std::function<float(int i, double t)>& f, bool loop = false) {
  const int n = int(secs * RATE);
  std::vector<int16_t> out(size_t(std::max(n, 1)));
  for (int i = 0; i < n; ++i) out[size_t(i)] = int16_t(std::clamp(f(i, double(i) / RATE), -1.0f, 1.0f) * 32000.0f);
  auto s = AudioSample::from_pcm16(std::move(out), RATE);
  if (loop && s) s->set_loop(AudioSample::LoopMode::FORWARD);
  return s;
}

// One strip of the string: a unit quad along y, drawn from both sides; two crossed make a segment.
std::shared_ptr<Mesh> string_mesh() {
  static std::shared_ptr<Mesh> mesh;
  if (mesh) return mesh;
  MeshArrays a;
  for (int k = 0; k < 2; ++k) {
    const Vec3 side = k == 0 ? Vec3(0.5f, 0, 0) : Vec3(0, 0, 0.5f);
    const Vec3 n = k == 0 ? Vec3(0, 0, 1) : Vec3(1, 0, 0);
    // The quad has length 1 from y = 0 and width 1, so _update_string() can start it at a limb tip
    // and scale it to the segment.
    const Vec3 c[4] = {-side, side, side + Vec3(0, 1, 0), -side + Vec3(0, 1, 0)};
    for (int i : {0, 1, 2, 0, 2, 3}) {
      a.positions.push_back(c[i]);
      a.normals.push_back(n);
    }
  }
  MeshData d;
  d.name = "bow_string";
  d.add_surface(std::move(a));
  mesh = Mesh::create(std::move(d));
  auto m = StandardMaterial3D::create();
  m->unshaded = true;
  m->albedo_color = STRING_COLOUR;
  m->cull_mode = CullMode::DISABLED;
  mesh->set_surface_material(0, m);
  return mesh;
}

std::shared_ptr<Mesh> dot_mesh() {
  static std::shared_ptr<Mesh> mesh;
  if (mesh) return mesh;
  MeshData d;
  d.name = "tracer_dot";
  d.add_surface(PrimitiveMeshes::sphere(0.014f, 0.028f, 8, 4));
  mesh = Mesh::create(std::move(d));
  auto m = StandardMaterial3D::create();
  m->unshaded = true;
  m->albedo_color = DOT_COLOUR;
  mesh->set_surface_material(0, m);
  return mesh;
}

// The model without its own string: the bow draws its string itself, from the limb tips to the nock,
// and a second, straight one left in the model would stay put while the drawn one moves. The
// model's string is the one part (triangles joined by shared corners) that runs nearly tip to tip
// while staying thin across; a model without such a part comes back as it is. Cached per model.
std::shared_ptr<Mesh> unstrung(const std::shared_ptr<Mesh>& mesh) {
  if (!mesh || mesh->surface_count() == 0) return mesh;
  // The raw pointer is the key and the weak pointer the proof: once a mesh is freed, another may
  // get its address, and then the lock() check fails and the work is done anew.
  static std::map<const Mesh*, std::pair<std::weak_ptr<Mesh>, std::shared_ptr<Mesh>>> cache;
  auto hit = cache.find(mesh.get());
  if (hit != cache.end() && hit->second.first.lock() == mesh) return hit->second.second;
  MeshData d = mesh->data();
  bool cut = false;
  for (MeshArrays& a : d.surfaces) {
    if (a.primitive != PrimitiveKind::TRIANGLES || a.positions.empty()) continue;
    std::vector<uint32_t> idx = a.indices;
    if (idx.empty())
      for (uint32_t i = 0; i < uint32_t(a.positions.size()); ++i) idx.push_back(i);
    // Parts: corners joined through their triangles.
    std::vector<uint32_t> up(a.positions.size());
    for (uint32_t i = 0; i < uint32_t(up.size()); ++i) up[i] = i;
    auto root = [&](uint32_t i) {
      while (up[i] != i) i = up[i] = up[up[i]];
      return i;
    };
    // Joining goes by index, not by position, so corners split into separate vertices at a seam
    // don't connect their triangles.
    for (size_t t = 0; t + 2 < idx.size(); t += 3)
      for (size_t k = 1; k < 3; ++k) up[root(idx[t + k])] = root(idx[t]);
    std::map<uint32_t, AABB> boxes;
    for (size_t t = 0; t < idx.size(); ++t) {
      const uint32_t r = root(idx[t]);
      auto [it, fresh] = boxes.try_emplace(r, AABB(a.positions[idx[t]], Vec3(0.0f)));
      if (!fresh) it->second = it->second.expand(a.positions[idx[t]]);
    }
    std::optional<uint32_t> string;
    // Tip to tip is 2 * LIMB, so the part must cover three quarters of that and stay under 0.05
    // across. If several parts fit, the last one in the map is cut.
    for (const auto& [r, box] : boxes)
      if (box.size.y > 1.5f * MonkeBow::LIMB && box.size.x < 0.05f && box.size.z < 0.05f) string = r;
    if (!string) continue;
    std::vector<uint32_t> kept;
    // The vertices stay and just the string's triangles go, so the kept indices need no
    // renumbering.
    for (size_t t = 0; t + 2 < idx.size(); t += 3)
      if (root(idx[t]) != *string) kept.insert(kept.end(), {idx[t], idx[t + 1], idx[t + 2]});
    a.indices = std::move(kept);
    cut = true;
  }
  std::shared_ptr<Mesh> out = mesh;
  if (cut) {
    // The copy takes its materials from the source mesh instead of its own list. No surface was
    // added or removed, so index i means the same surface in both.
    for (MeshArrays& a : d.surfaces) a.material = -1;
    d.materials.clear();
    out = Mesh::create(std::move(d));
    for (int i = 0; i < out->surface_count() && i < mesh->surface_count(); ++i)
      out->set_surface_material(i, mesh->surface_material(i));
  }
  cache[mesh.get()] = {mesh, out};
  return out;
}

// The bending material of a bow, or null when the model has no textured material to take over.
std::shared_ptr<ShaderMaterial> bend_material(const std::shared_ptr<Mesh>& mesh) {
  // A null result is a normal case: set_skin() passes it on as the override and _update_string()
  // then skips the bend. While the shader is missing, loading is tried again per call, but the
  // warning comes once.
  if (!mesh || mesh->surface_count() == 0) return nullptr;
  auto std = std::dynamic_pointer_cast<StandardMaterial3D>(mesh->surface_material(0));
  if (!std || !std->albedo_texture) return nullptr;
  static std::shared_ptr<Shader> shader;
  static bool said = false;
  if (!shader) shader = Shader::load(MonkeBow::BEND_SHADER);
  if (!shader) {
    if (!said) log_warn(strf("MonkeBow: the bending shader %s is missing; bows are drawn unbent", MonkeBow::BEND_SHADER));
    said = true;
    return nullptr;
  }
  auto m = ShaderMaterial::create(shader);
  m->set_texture("albedo_tex", std->albedo_texture);
  m->set_param("tint", std->albedo_color);
  m->set_param("limb", MonkeBow::LIMB);
  m->set_param("bend", 0.0f);
  m->cull_mode = CullMode::DISABLED;
  return m;
}

}  // namespace

// Random pops, about 88 a second at 0.004 per sample, set env to 1, and it halves in about 100
// samples or 4.5 ms, which gives a dry crackle over a tone wavering between 75 and 115 Hz. It
// loops because a draw can last longer than 0.6 seconds.
std::shared_ptr<AudioSample> MonkeBow::creak_sound() {
  static std::shared_ptr<AudioSample> s = [] {
    Rng r(7);
    float env = 0.0f;
    double phase = 0.0;
    return pcm(0.6, [r, env, phase](int i, double) mutable {
      if (r.randf() < 0.004f) env = 1.0f;
      env *= 0.993f;
      phase += TAU_F * (95.0 + 20.0 * std::sin(0.0007 * i)) / RATE;
      const float noise = r.randf_range(-1.0f, 1.0f);
      return float((0.25 * std::sin(phase) + 0.35 * noise) * env + 0.04 * std::sin(phase / 2.0));
    }, true);
  }();
  return s;
}

// The pitch slides from 250 towards 70 Hz, with two slightly detuned overtones. The noise is the
// snap at the start: after 0.05 seconds it is down to about 1 percent, while the tone is still at
// 64 percent.
std::shared_ptr<AudioSample> MonkeBow::twang_sound() {
  static std::shared_ptr<AudioSample> s = [] {
    Rng r(3);
    double p = 0.0;
    return pcm(0.45, [r, p](int, double t) mutable {
      p += TAU_F * (180.0 * std::exp(-3.0 * t) + 70.0) / RATE;
      const double tone = (std::sin(p) + 0.4 * std::sin(2.01 * p) + 0.2 * std::sin(3.02 * p)) * std::exp(-9.0 * t);
      return float(0.45 * tone + 0.5 * r.randf_range(-1.0f, 1.0f) * std::exp(-90.0 * t));
    });
  }();
  return s;
}

// A thud sliding from 175 towards 55 Hz, plus dulled noise: lp moves 15 percent of the way to a
// new random value per sample, which takes off the highs. The last term is a rattle that outlasts
// both.
std::shared_ptr<AudioSample> MonkeBow::thunk_sound() {
  static std::shared_ptr<AudioSample> s = [] {
    Rng r(11);
    double p = 0.0, lp = 0.0;
    return pcm(0.3, [r, p, lp](int, double t) mutable {
      p += TAU_F * (120.0 * std::exp(-20.0 * t) + 55.0) / RATE;
      lp += (r.randf_range(-1.0f, 1.0f) - lp) * 0.15;
      return float(0.8 * std::sin(p) * std::exp(-25.0 * t) + 0.6 * lp * std::exp(-60.0 * t) +
                   0.25 * std::sin(TAU_F * 38.0 * t) * std::sin(TAU_F * 410.0 * t) * std::exp(-14.0 * t));
    });
  }();
  return s;
}

MonkeBow::MonkeBow() : Node3D("MonkeBow") {
  set_top_level(true);
  slung = false;
  UiBow::visible = false;
  pool = create_child<ArrowPool>();
  fx = create_child<WeaponFx>();
  fx->tip_local = Vec3(0.0f, LIMB, 0.0f);
  _model = create_child<MeshInstance3D>("Model");
  _model->set_cast_shadow(ShadowCasting::OFF);
  for (int k = 0; k < 2; ++k) {
    auto* s = create_child<MeshInstance3D>(k == 0 ? "StringTop" : "StringBottom");
    s->set_mesh(string_mesh());
    s->set_cast_shadow(ShadowCasting::OFF);
    _string[size_t(k)] = s;
  }
  _dot_mm = MultiMesh::create();
  _dot_mm->set_mesh(dot_mesh());
  _dot_mm->set_instance_count(TRACE_DOTS);
  _dot_mm->set_visible_instance_count(0);
  _dots = create_child<MultiMeshInstance3D>("Tracer");
  _dots->set_top_level(true);
  _dots->set_multimesh(_dot_mm);
  _dots->set_cast_shadow(ShadowCasting::OFF);
  // The dots are placed in world space, far from the node's origin, so the huge box keeps the
  // tracer from being culled while it is in view.
  _dots->set_custom_aabb(AABB(Vec3(-1e5f), Vec3(2e5f)));
  _dots->hide();
  auto player3d = [this](const char* name, std::shared_ptr<AudioSample> s, float db) {
    auto* p = create_child<AudioPlayer3D>(name);
    p->set_stream(std::move(s));
    p->set_unit_size(3.0f);
    p->set_volume_db(db);
    return p;
  };
  _creak_player = player3d("Creak", creak_sound(), -16.0f);
  _twang_player = player3d("Twang", twang_sound(), -10.0f);
  _thunk_player = player3d("Thunk", thunk_sound(), -8.0f);
  _thunk_player->set_top_level(true);
  pool->hit.connect(this, [this](Vec3 at, CollisionObject3D* c, Vec3 v) { _on_arrow_hit(at, c, v); });
  // Has to come after _model and fx are made, as it fills both. It also writes GearStats::bow, so
  // making a bow sets that to "bow".
  set_skin("bow");
  hide();
}

MonkeBow::~MonkeBow() = default;

void MonkeBow::enter_tree() {
  set_physics_process(true);
  set_process(true);
  // The tracer's rays skip the bodies in this list, so they don't stop at the player. The search
  // keeps a second entry into the tree from adding the body twice; player has to be set before the
  // bow enters.
  if (player && std::find(pool->exclude.begin(), pool->exclude.end(), player->body_id()) == pool->exclude.end())
    pool->exclude.push_back(player->body_id());
}

// Reach grows with the player's body, within limits: a radius of 0.2 at body scale 8 becomes 1.0,
// not 1.6. Without a player, or with a scale that isn't finite, the factor is 1.
float MonkeBow::scaled(float r) const {
  const float s = player && std::isfinite(player->body_scale) ? player->body_scale : 1.0f;
  return r * std::clamp(s, 0.25f, 5.0f);
}

Transform3D MonkeBow::_head() const { return player ? player->head_transform() : global_transform(); }

Transform3D MonkeBow::_back_frame() const {
  const Transform3D head = _head();
  if (avatar) return Transform3D(avatar->global_transform().basis.orthonormalized(), head.origin);
  // Without an avatar just the head's turn about the vertical counts, so nodding doesn't swing the
  // slung bow. Looking straight up or down leaves no heading, and yaw falls back to 0.
  Vec3 f = -head.basis.z();
  f.y = 0.0f;
  const float yaw = glm::length(f) > 1e-4f ? std::atan2(-f.x, -f.z) : 0.0f;
  return Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), yaw), head.origin);
}

int MonkeBow::hip_side() const { return sword ? 1 - sword->hip : 1; }

Transform3D MonkeBow::back_transform() const {
  const float x = hip_side() == 0 ? -1.0f : 1.0f;
  // The slot hangs the bow upside down with a slight tilt. The two vectors are already
  // perpendicular (0.12 - 0.12 = 0); taking out the part along y keeps the basis square if the
  // tilt is changed.
  const Vec3 y = glm::normalize(Vec3(0.0f, -1.0f, 0.12f));
  Vec3 z(0.0f, -0.12f, -1.0f);
  z = glm::normalize(z - y * glm::dot(z, y));
  const Basis slot(glm::cross(y, z), y, z);
  if (avatar) {
    const Transform3D a = avatar->global_transform().orthonormalized();
    const float bs = MonkeSword::body_scale_of(avatar);
    const Vec3 at = (Vec3(HIP_AT.x * x, HIP_AT.y, HIP_AT.z) + Vec3(0.0f, -0.3f, 0.0f)) * bs;
    return Transform3D(a.basis * slot, a.xform(at));
  }
  const Transform3D f = _back_frame();
  return Transform3D(f.basis * slot, f.xform(Vec3(HIP_TEST.x * x, HIP_TEST.y, HIP_TEST.z)));
}

bool MonkeBow::_grip(int hand) const { return player && player->grip[size_t(hand == 1 ? 1 : 0)]; }

bool MonkeBow::_sword_in(int hand) const { return sword && sword->holder == hand; }

bool MonkeBow::hand_busy(int i) const {
  return HandStilts::worn || _sword_in(i) || (busy && busy(i));
}

Vec3 MonkeBow::_hand_point(int hand) const {
  return player ? player->hand_transform(hand).origin : global_position();
}

Basis MonkeBow::_hand_basis(int hand) const {
  return player ? player->hand_transform(hand).basis.orthonormalized() : Basis();
}

// True for a recent press, so a hand may close a moment before it arrives. Whoever uses the press
// sets press_age to INF, and the same squeeze can't start a second action; the hand must open and
// close again.
bool MonkeBow::is_pressed(int hand) const { return _grip(hand) && press_age[size_t(hand)] <= GRAB_GRACE; }

bool MonkeBow::in_quiver(int hand) const {
  const Transform3D head = _head().orthonormalized();
  const Vec3 p = _hand_point(hand);
  const Vec3 local = head.xform_inv(p);
  return local.z > QUIVER_BEHIND && local.y > QUIVER_LOW && glm::length(p - head.origin) < QUIVER_REACH;
}

bool MonkeBow::in_holster(const Vec3& at) const { return glm::length(at - back_transform().origin) <= scaled(HIP_RADIUS); }

void MonkeBow::buzz(int hand, double amplitude, double seconds) {
  if (!player || !player->vr || (hand != 0 && hand != 1)) return;
  player->pulse(hand, float(amplitude), float(seconds));
}

void MonkeBow::set_skin(const std::string& id) {
  skin = GearModels::kind(id) == "bow" ? id : "bow";
  GearStats::bow = skin;
  auto mesh = unstrung(GearModels::mesh(look(skin)));
  _model->set_mesh(mesh);
  _bend_mat = bend_material(mesh);
  _model->set_material_override(_bend_mat);
  // -1 lies outside the 0 to 1 of the bend, so the next _update_string() sends the value to the
  // new material whatever the draw is.
  _bend_sent = -1.0f;
  Outline::item(_model);
  _outlined = true;
  fx->set_item(skin);
}

void MonkeBow::equip(int hand) {
  const int want = hand == 0 || hand == 1 ? hand : -1;
  // An arrow doesn't survive a change of the bow's hand: the hand that held it becomes the bow
  // hand, or the bow is put away. Dropping it here keeps a held arrow tied to a held bow.
  if (want != holder && arrow >= 0) {
    pool->drop(arrow);
    arrow = -1;
    nocked = false;
    draw = 0.0f;
  }
  if (want < 0) {
    if (holder >= 0) {
      // Remembers where the bow was let go, relative to the body, as the start of its glide to the
      // hip in physics_process().
      _slung_rel = _back_frame().affine_inverse() * global_transform().orthonormalized();
      _have_rel = true;
      if (sword) sword->press_age[size_t(holder)] = MonkeSword::INF;
    }
    holder = -1;
  } else {
    // One weapon at a time: the sword is stowed before the bow takes a hand, and physics_process()
    // does the reverse when the sword is drawn.
    if (sword && sword->held()) sword->stow(avatar);
    holder = want;
    slung = true;
  }
  UiBow::visible = owned && (holder >= 0 || slung);
  Node3D::set_visible(UiBow::visible);
}

void MonkeBow::holster(int hand) {
  buzz(hand, 0.3, 0.04);
  equip(-1);
}

bool MonkeBow::draw_from_back(int hand) {
  if (!owned || !slung || holder >= 0 || hand_busy(hand)) return false;
  const Vec3 p = _hand_point(hand);
  const float to_slot = glm::length(p - back_transform().origin);
  if (to_slot > scaled(DRAW_RADIUS)) return false;
  // With both weapons in reach the nearer one wins, so a grab at the sword doesn't bring up the
  // bow.
  if (sword && sword->owned && !sword->held() && sword->visible() && glm::length(p - sword->global_position()) < to_slot)
    return false;
  equip(hand);
  buzz(hand, 0.35, 0.04);
  return true;
}

bool MonkeBow::try_swap(int hand) {
  if (hand_busy(hand) || holder < 0 || hand == holder) return false;
  if (glm::length(_hand_point(hand) - global_position()) > scaled(SWAP_RADIUS)) return false;
  equip(hand);
  buzz(hand, 0.3, 0.03);
  return true;
}

bool MonkeBow::grab_arrow(int hand) {
  if (holder < 0 || hand == holder || arrow >= 0 || hand_busy(hand) || !in_quiver(hand)) return false;
  arrow = pool->take();
  nocked = false;
  draw = 0.0f;
  buzz(hand, 0.25, 0.03);
  return true;
}

Vec3 MonkeBow::string_centre() const { return global_transform().xform(STRING_REST); }
Vec3 MonkeBow::rest_point() const { return global_transform().xform(REST); }
// draw moves the nock along the bow's +z; a shot heads from here to rest_point().
Vec3 MonkeBow::nock_point() const { return global_transform().xform(STRING_REST + Vec3(0.0f, 0.0f, draw)); }

// force skips just the distance check; an arrow and a held bow are still needed.
bool MonkeBow::nock(bool force) {
  if (arrow < 0 || holder < 0) return false;
  const int h = draw_hand();
  if (!force && glm::length(_hand_point(h) - string_centre()) > scaled(NOCK_RADIUS)) return false;
  nocked = true;
  draw = 0.0f;
  _prev_draw = 0.0f;
  buzz(h, 0.4, 0.03);
  buzz(holder, 0.2, 0.03);
  return true;
}

bool MonkeBow::_homes() const { return ItemTable::skeleton_bow || skin == "krakens_eye"; }

// Returns v cross up: for a shot along -z with y up that is +x, so a positive turn about it raises
// the arrow. The cross product's length is the sine of the angle between the two, which is what
// 0.31 is compared with.
Vec3 MonkeBow::fan_axis(const Vec3& v, const Vec3& up) {
  const Vec3 u = safe_normalize(up, Vec3(0, 1, 0));
  const float l = glm::length(v);
  // A shot with no speed has no direction to fan across; world right keeps the fan flat.
  if (!(l > 1e-4f)) return Vec3(1, 0, 0);
  const Vec3 c = glm::cross(v / l, u);
  if (glm::length(c) < 0.31f) return Vec3(1, 0, 0);  // within about 18 degrees of up
  return glm::normalize(c);
}

// Adds an upper and a lower arrow to the one release() has just fired: s = 1 starts TRIPLE_GAP
// higher and tilts up, s = -1 mirrors it. Turning v keeps its length, so the speeds match. When v
// is near zero, the arrow takes its heading from the line between nock and rest.
std::array<int, 2> MonkeBow::triple(const Vec3& nock_at, const Vec3& v) {
  const Vec3 up = safe_normalize(global_transform().basis.y(), Vec3(0, 1, 0));
  const Vec3 side = fan_axis(v, up);
  std::array<int, 2> slots{-1, -1};
  int k = 0;
  for (float s : {1.0f, -1.0f}) {
    const int slot = pool->take();
    const Vec3 rv = Basis::from_axis_angle(side, FAN * s).xform(v);
    const Vec3 start = nock_at + up * TRIPLE_GAP * s;
    const Vec3 dir = glm::length(rv) > 1e-4f ? rv : Basis::from_axis_angle(side, FAN * s).xform(rest_point() - nock_at);
    pool->place(slot, start, dir);
    pool->fire(slot, rv);
    pool->homing[size_t(slot)] = _homes();
    if (on_shot) on_shot(start, rv, _homes());
    slots[size_t(k++)] = slot;
  }
  return slots;
}

// Speed grows in a straight line with the draw: half of MAX_DRAW gives half of MAX_SPEED, before
// the longbow's factor. Returns the launch speed, or 0 when there was no arrow or it was dropped
// un-nocked.
float MonkeBow::release() {
  if (arrow < 0) return 0.0f;
  if (!nocked) {
    pool->drop(arrow);
    arrow = -1;
    draw = 0.0f;
    return 0.0f;
  }
  const float power = std::clamp(draw / MAX_DRAW, 0.0f, 1.0f);
  // Read before draw goes back to 0 below, since nock_point() depends on it.
  const Vec3 nk = nock_point();
  const Vec3 dir = safe_normalize(rest_point() - nk, -global_transform().basis.z());
  const float spd = MAX_SPEED * power * (skin == "old_mans_longbow" ? GOOD_SPEED : 1.0f);
  const Vec3 v = dir * spd;
  pool->place(arrow, nk, dir);
  pool->fire(arrow, v);
  pool->homing[size_t(arrow)] = _homes();
  if (on_shot) on_shot(nk, v, _homes());
  TutorialQuests::report("bow");
  fired.emit(nk, v);
  if (ItemTable::triple_bow || skin == "krakens_eye") triple(nk, v);
  arrow = -1;
  nocked = false;
  draw = 0.0f;
  _vibe = power;
  _vibe_t = 0.0;
  _creak_player->stop();
  _creak_db = -80.0f;
  static Rng jitter(0x7a9u);
  _twang_player->set_global_position(nk);
  _twang_player->set_pitch_scale(lerpf(1.25f, 0.85f, power) * jitter.randf_range(0.95f, 1.05f));
  _twang_player->set_volume_db(db_lerp(-20.0f, -10.0f, power));
  _twang_player->play();
  buzz(holder, 0.3 + 0.6 * power, 0.06);
  buzz(draw_hand(), 0.2, 0.02);
  last_speed = spd;
  return spd;
}

// Must run once per physics step, before _grip_loop(): the closed and opened flags compare the
// grip with that of the previous step and hold for one step.
void MonkeBow::_step_press(double dt) {
  for (int h = 0; h < 2; ++h) {
    const size_t i = size_t(h);
    const bool g = _grip(h);
    _closed_now[i] = g && !_grip_was[i];
    _opened_now[i] = !g && _grip_was[i];
    if (_closed_now[i]) press_age[i] = 0.0;
    else if (g) press_age[i] += dt;
    else press_age[i] = INF;
    _grip_was[i] = g;
  }
}

// The order settles conflicts, and returning after an action keeps it to one per step. Letting go
// of the bow comes first and puts it away wherever the hand is; in_holster() decides just whether
// that is felt as a buzz.
void MonkeBow::_grip_loop() {
  if (holder < 0) {
    for (int h = 0; h < 2; ++h)
      if (is_pressed(h) && draw_from_back(h)) {
        press_age[size_t(h)] = INF;
        return;
      }
    return;
  }
  const int b = holder;
  if (_opened_now[size_t(b)]) {
    if (in_holster(_hand_point(b))) holster(b);
    else equip(-1);
    return;
  }
  const int h = 1 - b;
  const bool sword_here = _sword_in(h);
  // A swap needs the very step in which the hand closes, while taking an arrow accepts a recent
  // press, so the hand may close on its way to the quiver.
  if (!sword_here && _closed_now[size_t(h)] && try_swap(h)) return;
  if (!sword_here && is_pressed(h) && grab_arrow(h)) {
    press_age[size_t(h)] = INF;
    return;
  }
  // A closed hand with a loose arrow tries to nock step after step, so bringing it near the string
  // is enough. Opening the hand shoots a nocked arrow and drops a loose one.
  if (_grip(h) && arrow >= 0 && !nocked) {
    nock(false);
    return;
  }
  if (!_grip(h) && arrow >= 0) release();
}

void MonkeBow::physics_process(double dt) {
  if (!owned) {
    hide();
    _dots->hide();
    return;
  }
  fx->tick(0.0f, holder >= 0, dt);
  _step_press(dt);
  if (sword && sword->held() && holder >= 0) equip(-1);
  _grip_loop();
  if (holder < 0) {
    _dots->hide();
    Node3D::set_visible(slung);
    UiBow::visible = slung;
    if (slung) {
      const Transform3D frame = _back_frame();
      const Transform3D slot = frame.affine_inverse() * back_transform();
      if (!_have_rel) {
        _slung_rel = slot;
        _have_rel = true;
      }
      // The share covered follows from the elapsed time, so the glide looks alike at different
      // step rates. It works on the body-relative pose, so the bow doesn't trail behind a player
      // who walks or turns.
      const float k = 1.0f - std::exp(-STOW_SPEED * float(dt));
      const Quat a = _slung_rel.basis.orthonormalized().get_quaternion();
      const Quat c = slot.basis.orthonormalized().get_quaternion();
      _slung_rel = Transform3D(Basis(quat_slerp(a, c, k)), _slung_rel.origin + (slot.origin - _slung_rel.origin) * k);
      set_global_transform(frame * _slung_rel);
    }
    return;
  }
  Node3D::set_visible(true);
  UiBow::visible = true;
  // The order matters: the arrow is placed from the bow's new transform and sets draw, which the
  // creak and the tracer then read.
  _pose_held();
  _pose_arrow();
  if (arrow >= 0 && nocked) _creak(dt);
  _tracer();
}

void MonkeBow::_pose_held() {
  if (holder < 0) return;
  // The controller's turn at the avatar's grip point (the rig's hand point without an avatar).
  const Vec3 at = avatar ? avatar->grip_transform(holder).origin : _hand_point(holder);
  const Transform3D xf(_hand_basis(holder), at);
  // A pose with a number that isn't finite is skipped, and the bow keeps its last place.
  if (xf.is_finite()) set_global_transform(xf);
}

void MonkeBow::_pose_arrow() {
  if (arrow < 0) return;
  const int h = draw_hand();
  if (nocked) {
    const Transform3D bx = global_transform().orthonormalized();
    // The pull is measured along the bow's own z, so a hand 0.3 back and 0.1 to the side draws
    // 0.3, if MAX_DRAW allows. Pushing forward gives 0.
    const float along = glm::dot(_hand_point(h) - string_centre(), safe_normalize(bx.basis.z(), Vec3(0, 0, 1)));
    draw = std::clamp(std::isfinite(along) ? along : 0.0f, 0.0f, MAX_DRAW);
    const Vec3 nk = nock_point();
    pool->place(arrow, nk, rest_point() - nk);
  } else {
    const Basis hb = _hand_basis(h);
    const Vec3 at = _hand_point(h) + safe_normalize(hb.z(), Vec3(0, 0, 1)) * 0.1f;
    pool->place_xf(arrow, Transform3D(hb, at));
  }
}

void MonkeBow::_creak(double dt) {
  const float dspeed = dt > 0.0 ? std::fabs(draw - _prev_draw) / float(dt) : 0.0f;
  _prev_draw = draw;
  // The sound follows movement, not pull, so a draw held still falls silent. A speed of 0.75 lies
  // halfway and gives -20 dB.
  if (dspeed > 0.05f && draw > 0.02f) {
    _creak_player->set_pitch_scale(lerpf(0.8f, 1.3f, draw / MAX_DRAW));
    _creak_db = db_lerp(-26.0f, -14.0f, std::min(dspeed / 1.5f, 1.0f));
    _creak_player->set_volume_db(_creak_db);
    if (!_creak_player->playing()) _creak_player->play();
    _creak_pulse -= dt;
    if (_creak_pulse <= 0.0) {
      _creak_pulse = 0.05;
      buzz(holder, 0.05 + 0.2 * draw / MAX_DRAW, 0.01);
    }
  } else if (_creak_player->playing()) {
    // Fades by 120 dB a second instead of cutting off: from -14 dB it stops after about 0.2
    // seconds.
    _creak_db -= 120.0f * float(dt);
    _creak_player->set_volume_db(_creak_db);
    if (_creak_db <= -39.0f) _creak_player->stop();
  }
}

void MonkeBow::_tracer() {
  const bool on = arrow >= 0 && nocked && draw > 0.02f && Skills::tracer();
  if (!on) {
    _dots->hide();
    return;
  }
  const float power = std::clamp(draw / MAX_DRAW, 0.0f, 1.0f);
  Vec3 p = nock_point();
  // The same speed as in release(); a change to one must be made to the other, or the dots won't
  // match the shot.
  Vec3 v = safe_normalize(rest_point() - p, Vec3(0, 0, -1)) * MAX_SPEED * power * (skin == "old_mans_longbow" ? GOOD_SPEED : 1.0f);
  int n = 0;
  PhysicsServer* ps = PhysicsServer::get();
  for (int i = 0; i < TRACE_DOTS; ++i) {
    // Uses the speed at the start of the step and half of g t squared, so the dots lie on the
    // exact parabola whatever TRACE_STEP is.
    const Vec3 next = p + v * TRACE_STEP + Vec3(0.0f, -0.5f * ArrowPool::GRAVITY * TRACE_STEP * TRACE_STEP, 0.0f);
    v.y -= ArrowPool::GRAVITY * TRACE_STEP;
    RayResult r;
    if (ps) {
      RayQuery q;
      q.from = p;
      q.to = next;
      q.mask = ArrowPool::WORLD_MASK;
      q.exclude = pool->exclude;
      // The path ends at the first obstacle with a dot on it; without a physics server the dots
      // run to their full count.
      if (ps->ray(q, r) && r.hit) {
        _dot_mm->set_instance_transform(n++, Transform3D(Basis(), r.point));
        break;
      }
    }
    _dot_mm->set_instance_transform(n++, Transform3D(Basis(), next));
    p = next;
  }
  _dot_mm->set_visible_instance_count(n);
  _dots->show();
}

bool MonkeBow::tracer_showing() const { return _dots->visible(); }
int MonkeBow::tracer_dots() const { return _dot_mm->visible_instance_count(); }

void MonkeBow::_update_string(double dt) {
  const float b = std::clamp(draw / MAX_DRAW, 0.0f, 1.0f);
  if (_bend_mat && std::fabs(b - _bend_sent) > 1e-4f) {
    _bend_sent = b;
    _bend_mat->set_param("bend", b);
  }
  const bool outline = b <= 0.02f;
  if (outline != _outlined) {
    _outlined = outline;
    _model->set_material_overlay(outline ? Outline::item_mat() : nullptr);
  }
  Vec3 mid = STRING_REST + Vec3(0.0f, 0.0f, arrow >= 0 && nocked ? draw : 0.0f);
  // A swing of about 15 Hz (95 / 2 pi), wider after a harder shot. At 0.5 seconds about 1 percent
  // of it is left, so ending it there doesn't show.
  if (_vibe_t < 0.5) {
    _vibe_t += dt;
    const float t = float(_vibe_t);
    mid.z += std::sin(t * 95.0f) * 0.03f * _vibe * std::exp(-9.0f * t);
  }
  for (int k = 0; k < 2; ++k) {
    const float sy = k == 0 ? 1.0f : -1.0f;
    // The tips draw together and shift along z by the same b that the bend parameter gets, so
    // string and limbs move together.
    const Vec3 tipp(0.0f, sy * LIMB * (1.0f - SQUEEZE * b), BRACE * 0.85f + PULL * b);
    const Vec3 seg = mid - tipp;
    const float len = glm::length(seg);
    if (len < 1e-5f) continue;
    const Vec3 y = seg / len;
    // Picks a helper axis well away from the segment's own direction; for parallel vectors the
    // cross product would have no length to normalize.
    const Vec3 side = std::fabs(y.x) < 0.9f ? Vec3(1, 0, 0) : Vec3(0, 0, 1);
    const Vec3 x = glm::normalize(glm::cross(side, y));
    const Vec3 z = glm::cross(x, y);
    _string[size_t(k)]->set_transform(Transform3D(Basis(x * STRING_W, y * len, z * STRING_W), tipp));
  }
}

// Frames fall between physics steps, so the pose is taken afresh to keep the bow on the hand. The
// string comes last, as it reads draw.
void MonkeBow::process(double dt) {
  if (!owned) return;
  if (holder >= 0) {
    _pose_held();
    _pose_arrow();
  }
  _update_string(dt);
}

void MonkeBow::_on_arrow_hit(const Vec3& at, CollisionObject3D* collider, const Vec3& vel) {
  static Rng pitch(0x71c4u);
  _thunk_player->set_global_position(at);
  _thunk_player->set_pitch_scale(pitch.randf_range(0.85f, 1.15f));
  _thunk_player->play();
  if (!on_struck || !collider) return;
  const Vec3 dir = safe_normalize(vel, Vec3(0, 0, -1));
  Node* n = collider;
  // Offers the hit to the collider and then to up to three of its ancestors, until one call of
  // on_struck returns true.
  for (int up = 0; up < 4 && n; ++up, n = n->parent())
    if (on_struck(n, dir)) return;
}

}  // namespace vt
