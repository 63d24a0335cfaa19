/*
 * Runs a jelly foe as three states, REST, HOP and DEAD, with a spring behind its looks. Each
 * physics step lowers the cooldowns, then either follows a mirrored position or lets a resting
 * slime plan and a hopping one travel its arc; contact comes last. Planned hops, pounces and
 * knock-back all go through hop_to, which asks the ground probe before it commits. The timer
 * counts down at rest and up during a hop, so state and timer have to change together.
 */
#include "enemies/slime.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/viewport.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "enemies/hit_rules.h"
#include "game/avatar/synth_sfx.h"
#include "game/rules/player_health.h"
#include "world/look/outline.h"

namespace vt {

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr Color EYE{0.05f, 0.05f, 0.12f, 1.0f};
constexpr Color BAR_BACK{0.12f, 0.05f, 0.06f, 1.0f};
constexpr Color BAR_FILL{0.95f, 0.25f, 0.3f, 1.0f};
constexpr Color SHADOW{0.02f, 0.05f, 0.12f, 1.0f};
constexpr Vec2 BAR_SIZE{0.232f, 0.032f};
constexpr float BAR_FILL_H = 0.022f;
enum Sound { BLOOP, SQUISH };

// The meshes and materials every slime shares, made once.
struct Shared {
  std::shared_ptr<Mesh> jelly, eye, glint, mouth, blob, bar_back, bar_fill;
  std::shared_ptr<Material> jelly_mat, eye_mat, glint_mat, blob_mat, bar_back_mat, bar_fill_mat;
  SynthSfx::Stream bloop, squish;
};

std::shared_ptr<Mesh> mesh_of(const char* name, MeshArrays a) {
  MeshData d;
  d.name = name;
  d.surfaces.push_back(std::move(a));
  return Mesh::create(std::move(d));
}

std::shared_ptr<StandardMaterial3D> plain(Color c, bool unshaded, float rough = 1.0f) {
  auto m = StandardMaterial3D::create();
  m->albedo_color = c;
  m->unshaded = unshaded;
  m->roughness = rough;
  return m;
}

// Keeps the outcome for each path, a failed load included, so the warning appears once per path.
// Each successful call still makes a new material, so parameters set on one don't reach another.
std::shared_ptr<Material> shader_or(const char* path, const std::shared_ptr<Material>& fallback, const char* what) {
  static std::map<std::string, std::shared_ptr<Shader>> cache;
  auto it = cache.find(path);
  if (it == cache.end()) {
    auto s = Shader::load(path);
    if (!s) log_warn(strf("Slime: %s could not be read; %s are drawn plain", path, what));
    it = cache.emplace(path, s).first;
  }
  if (!it->second) return fallback;
  return ShaderMaterial::create(it->second);
}

// Built on the first call and then handed to all slimes, so changing a material in place changes
// each slime that wears it; one that needs its own colour works on a duplicate.
const Shared& shared() {
  static Shared s = [] {
    Shared x;
    x.jelly = mesh_of("slime_jelly", PrimitiveMeshes::sphere(0.5f, 1.0f, 20, 12));
    x.eye = mesh_of("slime_eye", PrimitiveMeshes::sphere(0.5f, 1.0f, 10, 6));
    x.glint = x.eye;
    x.mouth = x.eye;
    x.blob = mesh_of("slime_blob", PrimitiveMeshes::quad(Vec2(1.0f)));
    x.bar_back = mesh_of("slime_bar_back", PrimitiveMeshes::quad(BAR_SIZE));
    x.bar_fill = mesh_of("slime_bar_fill", PrimitiveMeshes::quad(Vec2(Slime::BAR_W, BAR_FILL_H)));
    auto jelly_plain = plain(Slime::DEEP.lerp(Slime::LIGHT, 0.5f), false, 0.25f);
    x.jelly_mat = shader_or(Slime::JELLY, jelly_plain, "slimes");
    if (auto* sm = dynamic_cast<ShaderMaterial*>(x.jelly_mat.get())) {
      sm->name = "slime_jelly";
      sm->set_param("deep", Vec3(Slime::DEEP.r, Slime::DEEP.g, Slime::DEEP.b));
      sm->set_param("light", Vec3(Slime::LIGHT.r, Slime::LIGHT.g, Slime::LIGHT.b));
    }
    x.eye_mat = plain(EYE, false, 0.15f);
    x.glint_mat = plain(Color(1, 1, 1, 1), true);
    auto blob_plain = plain(Color(SHADOW.r, SHADOW.g, SHADOW.b, 0.3f), true);
    blob_plain->transparency = Transparency::ALPHA;
    x.blob_mat = shader_or(Slime::BLOB, blob_plain, "slime shadows");
    x.blob_mat->transparency = Transparency::ALPHA;
    x.blob_mat->depth_write_disabled = true;
    auto back = plain(BAR_BACK, true);
    back->cull_mode = CullMode::DISABLED;
    x.bar_back_mat = back;
    auto fill = plain(BAR_FILL, true);
    fill->cull_mode = CullMode::DISABLED;
    fill->render_priority = 1;
    x.bar_fill_mat = fill;
    x.bloop = SynthSfx::bloop();
    x.squish = SynthSfx::plop();
    return x;
  }();
  return s;
}

float yaw_of(const Vec3& d) { return std::atan2(-d.x, -d.z); }

// The shortest signed turn, from -PI up to but not including PI. From 3.0 to -3.0 the sum is
// -2.86, adding TAU makes 3.43, and taking PI off leaves 0.28: a small step across the seam
// instead of a turn of -6.
float angle_diff(float from, float to) {
  float d = std::fmod(to - from + PI, TAU);
  if (d < 0.0f) d += TAU;
  return d - PI;
}

}  // namespace

Slime::Slime(std::string name) : Node3D(std::move(name)) {}
Slime::~Slime() = default;

void Slime::enter_tree() {
  add_to_group("enemy");
  _build();
  if (!has_stats) {
    state = State::DEAD;
    hide();
  }
}

// Runs once, so enter_tree, revive and far_look may come in any order. A tint made earlier has
// left its material in _own_jelly, which is then used in place of the shared one.
void Slime::_build() {
  if (_built) return;
  _built = true;
  const Shared& s = shared();
  _body = create_child<Node3D>("Body");
  _jelly = _body->create_child<MeshInstance3D>("Jelly");
  _jelly->set_mesh(s.jelly);
  _jelly->set_material_override(_own_jelly ? _own_jelly : s.jelly_mat);
  _jelly->set_scale(Vec3(SCALE, SCALE * SQUAT, SCALE));
  _jelly->set_position(Vec3(0, BASE * SCALE * SQUAT, 0));
  _jelly->set_visibility_range(0.0f, FAR);
  Outline::add(_jelly, true);
  for (int i = 0; i < 2; ++i) {
    auto* eye = _jelly->create_child<MeshInstance3D>(i ? "EyeR" : "EyeL");
    eye->set_mesh(s.eye);
    eye->set_material_override(s.eye_mat);
    eye->set_position(Vec3(i ? 0.17f : -0.17f, 0.16f, -0.42f));
    eye->set_scale(Vec3(0.15f, 0.2f, 0.08f));
    eye->set_visibility_range(0.0f, FACE_FAR);
    auto* glint = eye->create_child<MeshInstance3D>("Glint");
    glint->set_mesh(s.glint);
    glint->set_material_override(s.glint_mat);
    // The glint is a 0.05 sphere in the jelly's frame; the eye's own scale is taken back out.
    glint->set_position(Vec3(0.03f / 0.15f, 0.045f / 0.2f, -0.035f / 0.08f));
    glint->set_scale(Vec3(0.05f / 0.15f, 0.05f / 0.2f, 0.05f / 0.08f));
    glint->set_visibility_range(0.0f, FACE_FAR);
    _eyes[size_t(i)] = eye;
  }
  _mouth = _jelly->create_child<MeshInstance3D>("Mouth");
  _mouth->set_mesh(s.mouth);
  _mouth->set_material_override(s.eye_mat);
  _mouth->set_position(Vec3(0, 0, -0.49f));
  _mouth->set_scale(Vec3(0.09f, 0.035f, 0.05f));
  _mouth->set_visibility_range(0.0f, FACE_FAR);
  auto blob = [&](const char* name, bool world) {
    auto* m = create_child<MeshInstance3D>(name);
    m->set_mesh(s.blob);
    m->set_material_override(s.blob_mat);
    m->set_cast_shadow(ShadowCasting::OFF);
    m->set_visibility_range(0.0f, FACE_FAR);
    // The pounce mark is top-level so that it stays at the landing point while the slime travels.
    if (world) m->set_top_level(true);
    return m;
  };
  _shadow = blob("Shadow", false);
  _mark = blob("PounceMark", true);
  _mark->hide();
  _bar = create_child<Node3D>("Bar");
  auto* back = _bar->create_child<MeshInstance3D>("Back");
  back->set_mesh(s.bar_back);
  back->set_material_override(s.bar_back_mat);
  back->set_cast_shadow(ShadowCasting::OFF);
  _bar_fill = _bar->create_child<MeshInstance3D>("Fill");
  _bar_fill->set_mesh(s.bar_fill);
  _bar_fill->set_material_override(s.bar_fill_mat);
  _bar_fill->set_cast_shadow(ShadowCasting::OFF);
  _bar_fill->set_position(Vec3(0, 0, 0.001f));
  _bar->hide();
  _voice = create_child<AudioPlayer3D>("Voice");
  _voice->set_unit_size(2.0f);
  _voice->set_max_distance(20.0f);
  _voice->set_volume_db(-6.0f);
  _phase = _rng.randf_range(0.0f, TAU);
  if (_jelly) _jelly->set_instance_shader_parameter("phase", _phase);
}

// May run before the body exists, as _build picks the copy up later. When the shader could not be
// loaded there is nothing to tint and the plain look stays.
void Slime::tint(Color deep, Color light) {
  auto base = shared().jelly_mat;
  auto copy = std::dynamic_pointer_cast<ShaderMaterial>(base ? base->duplicate() : nullptr);
  if (!copy) return;
  copy->set_param("deep", Vec3(deep.r, deep.g, deep.b));
  copy->set_param("light", Vec3(light.r, light.g, light.b));
  _own_jelly = copy;
  if (_jelly) {
    _jelly->set_material_override(_own_jelly);
    Outline::add(_jelly, true);
  }
}

// Needs a private material before it sets rim_band, or the parameter would reach the slimes on the
// shared one; a copy made by tint is reused and keeps its colours. The eyes and mouth then show
// out to 45, as far as the jelly.
void Slime::far_look() {
  _build();
  if (!_own_jelly) {
    auto copy = std::dynamic_pointer_cast<ShaderMaterial>(shared().jelly_mat->duplicate());
    if (copy) {
      _own_jelly = copy;
      _jelly->set_material_override(_own_jelly);
      Outline::add(_jelly, true);
    }
  }
  if (_own_jelly) _own_jelly->set_param("rim_band", 1.0f);
  for (auto* e : _eyes) e->set_visibility_range(0.0f, FAR);
  _mouth->set_visibility_range(0.0f, FAR);
}

// The seed comes first because the phase here and the timers in revive draw from the same
// generator. kind_id must be set before the call, as the level limit and the stats are read by it.
void Slime::setup(const Vec3& at, int lvl, uint64_t seed) {
  _rng.set_seed(seed);
  const int top = std::max(1, EnemyTable::max_level(kind_id));
  level = std::clamp(lvl, 1, top);
  st = EnemyTable::stats(kind_id, level);
  has_stats = true;
  home = at;
  _phase = _rng.randf_range(0.0f, TAU);
  if (_jelly) _jelly->set_instance_shader_parameter("phase", _phase);
  revive(at);
}

// Clears what a previous life left behind, so one node can be used again. It takes its hit points
// from st, which must be filled first, and it doesn't switch the physics step on: after park the
// caller has to. The squash starts at 0.6, below its rest value near 1, so the slime springs up as
// it appears.
void Slime::revive(const Vec3& at) {
  _build();
  hp = st.hp;
  place(at);
  state = State::REST;
  _timer = _rng.randf_range(0.3f, 1.5f);
  _squash = 0.6f;
  _squash_v = 0.0f;
  _flash = 0.0f;
  _wobble = 1.0f;
  hit_cd = 0.0;
  _hurt_cd = 0.0;
  _chasing = false;
  pouncing = false;
  _crouch = CROUCH;
  _pounce_cd = 1.0;
  _freeze = 0.0;
  _mark->hide();
  _blink = _rng.randf_range(1.5f, 4.5f);
  for (auto* e : _eyes) e->set_scale(Vec3(0.15f, 0.2f, 0.08f));
  _last = at;
  show();
  _bar->hide();
  animate(0.0);
}

// Announces no death, unlike a killing hit, so nothing is paid or split. The null checks let it
// run before _build.
void Slime::park() {
  state = State::DEAD;
  hide();
  if (_bar) _bar->hide();
  if (_mark) _mark->hide();
  set_physics_process(false);
}

void Slime::place(const Vec3& at) {
  set_global_position(at);
  _hop_from = _hop_to = at;
}

// Sets the goal as well as the facing, so animate doesn't turn it back, and keeps the body's
// present squash in the new basis.
void Slime::set_yaw(float y) {
  _facing = y;
  _facing_goal = y;
  if (_body) _body->set_basis(Basis::from_axis_angle(Vec3(0, 1, 0), _facing) * Basis::from_scale(_body->scale()));
}

void Slime::set_hit_points(int h) { hp = h; }

Vec3 Slime::center() const { return global_position() + Vec3(0, 0.09f * st.size, 0); }

bool Slime::bar_shown() const { return _bar && _bar->visible(); }

void Slime::_sound(int which, float db, float pitch) {
  if (!_voice) return;
  const Shared& s = shared();
  auto stream = which == BLOOP ? s.bloop : s.squish;
  if (!stream) return;
  _voice->set_stream(stream);
  _voice->set_volume_db(db);
  _voice->set_pitch_scale(pitch);
  _voice->play();
}

// Picks the nearest target on the ground plane: this peer's player unless dead, then any head
// position in `others` that is strictly closer. `out` is written only when the result is true.
bool Slime::_aim(Vec3& out) const {
  const Vec3 me = global_position();
  float best = INF;
  bool any = false;
  if (player.present() && !(health && health->dead)) {
    const Vec3 p = player.body();
    if (is_finite(p)) {
      best = distance_xz(me, p);
      out = p;
      any = true;
    }
  }
  for (const Vec3& o : others) {
    if (!is_finite(o)) continue;
    const float d = distance_xz(me, o);
    if (d < best) {
      best = d;
      out = o;
      any = true;
    }
  }
  return any;
}

// The height of `to` is ignored: the probe gives the landing height, or the present height serves
// without one. NaN, or a difference above step_max up or down, refuses the hop. With 0.6, ground
// 0.5 lower is taken and 0.7 lower isn't.
bool Slime::hop_to(const Vec3& to, float height, bool skip_crouch, bool keep_facing) {
  const Vec3 from = global_position();
  float gy = ground_at ? ground_at(to) : from.y;
  if (!ground_at) gy = from.y;
  if (std::isnan(gy) || std::fabs(gy - from.y) > step_max) {
    ++refused_hops;
    _timer = _rng.randf_range(0.3f, 0.8f);
    _facing_goal += _rng.randf_range(-1.5f, 1.5f);
    state = State::REST;
    return false;
  }
  _hop_from = from;
  _hop_to = Vec3(to.x, gy, to.z);
  _hop_h = height;
  _crouch = skip_crouch ? 0.0 : CROUCH;
  // Any new hop ends a pounce in progress, so a knock-back also takes its mark away. _pounce
  // therefore sets its own values after this call.
  pouncing = false;
  _mark->hide();
  const Vec3 d(_hop_to.x - from.x, 0.0f, _hop_to.z - from.z);
  if (!keep_facing && glm::length(d) > 0.01f) _facing_goal = yaw_of(d);
  state = State::HOP;
  _timer = 0.0;
  ++hops;
  _sound(BLOOP, -14.0f, _rng.randf_range(0.9f, 1.15f) / std::sqrt(std::max(0.1f, st.size)));
  return true;
}

// The landing point is fixed before the 0.5 s crouch, so the slime doesn't follow a player who
// moves off in the meantime.
bool Slime::_pounce(const Vec3& aim) {
  const Vec3 me = global_position();
  if (!hop_to(Vec3(aim.x, me.y, aim.z), HOP_H * 2.2f * st.size)) return false;
  pouncing = true;
  _crouch = POUNCE_CROUCH;
  // With a rush of 0 the wait is 3 to 4.5 s, with a rush of 1 it is 1.5 to 2.25 s, counted from
  // the start of the crouch.
  _pounce_cd = (POUNCE_CD + _rng.randf_range(0.0f, 1.5f)) * (1.0 - 0.5 * st.rush);
  _mark->set_global_position(_hop_to + Vec3(0, 0.01f, 0));
  _mark->set_global_transform(Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), -PI / 2) *
                                              Basis::from_scale(Vec3(0.12f * st.size)),
                                          _hop_to + Vec3(0, 0.01f, 0)));
  _mark->show();
  return true;
}

void Slime::_plan() {
  const Vec3 me = global_position();
  Vec3 aim(0.0f);
  const bool has_aim = _aim(aim);
  Vec3 want(0.0f);
  _chasing = false;
  float aim_d = INF;
  if (has_aim) {
    aim_d = distance_xz(me, aim);
    // A recent hit (aggro) stands in for the notice distance but not for the leash, which is
    // measured from home to the player and not to the slime.
    if ((aim_d <= st.notice || aggro > 0.0) && distance_xz(home, aim) <= LEASH) {
      _chasing = true;
      want = Vec3(aim.x - me.x, 0.0f, aim.z - me.z);
    }
  }
  if (!_chasing) {
    if (distance_xz(me, home) > WANDER) {
      want = Vec3(home.x - me.x, 0.0f, home.z - me.z);
    } else {
      const float a = _rng.randf_range(0.0f, TAU);
      want = Vec3(std::cos(a), 0.0f, std::sin(a)) * st.hop;
    }
  }
  if (glm::length(want) < 0.05f) {
    _timer = 0.5;
    return;
  }
  // Far from the player, or told to hold off, it makes for the goal given from outside. A goal
  // within 0.3 is passed over, and the default one is infinite, which is_finite turns away.
  if (_chasing && is_finite(goal) && (aim_d > FLANK_NEAR || hold_off)) {
    const Vec3 g(goal.x - me.x, 0.0f, goal.z - me.z);
    if (glm::length(g) > 0.3f) want = g;
  }
  // The push bends the direction only; the old length is put back, so it doesn't make the hop
  // longer.
  if (_chasing && glm::length(push) > 0.01f) {
    const float l = glm::length(want);
    want = safe_normalize(safe_normalize(want) + push) * l;
  }
  // A pounce refused by the ground falls through to the ordinary hop below.
  if (_chasing && !hold_off && _pounce_cd <= 0.0 && aim_d <= POUNCE_RANGE)
    if (_pounce(aim)) return;
  // A chase stops short by the radius plus 0.15. At size 1 with the player 0.5 away the reach is
  // 0.23; at 0.2 away it is below 0 and the minimum of 0.12 applies.
  const float reach = glm::length(want) - (_chasing ? radius() + 0.15f : 0.0f);
  const float len = std::max(0.12f, std::min(st.hop, reach));
  hop_to(me + safe_normalize(want) * len, HOP_H * st.size);
}

// Tests a flat distance and a height window, not a sphere: at size 1 within 0.32 sideways, with
// the slime's centre from 0.95 below the body point to 0.3 above it. The cooldown starts only when
// the damage was accepted, so a refused one is tried again on the next step.
void Slime::_contact() {
  if (_hurt_cd > 0.0 || !player.present() || !health || health->dead) return;
  const Vec3 p = player.body();
  const Vec3 c = center();
  if (distance_xz(p, c) > radius() + CONTACT) return;
  if (c.y < p.y - 0.95f || c.y > p.y + 0.3f) return;
  if (health->damage(st.dmg, global_position())) {
    ++contacts;
    _hurt_cd = st.cooldown;
    _squash_v -= 4.0f;
    _wobble = 2.0f;
  }
}

// A mirrored slime is moved from outside, so it plans nothing and reads its looks off its own
// movement: above 0.3 m/s it turns that way, and falling faster than 1.5 m/s presses the squash
// down.
void Slime::_mirror_step(double dt) {
  state = State::REST;
  pouncing = false;
  _mark->hide();
  const Vec3 p = global_position();
  if (is_finite(_last) && dt > 0.0) {
    const Vec3 v = (p - _last) / float(dt);
    const Vec3 flat(v.x, 0.0f, v.z);
    if (glm::length(flat) > 0.3f) _facing_goal = yaw_of(flat);
    if (v.y < -1.5f && _squash > 0.9f) _squash_v -= 0.4f;
  }
  _last = p;
  if (_freeze <= 0.0) animate(dt);
  _contact();
}

void Slime::physics_process(double dt) {
  if (state == State::DEAD || dt <= 0.0) return;
  _clock += dt;
  _hurt_cd = std::max(0.0, _hurt_cd - dt);
  hit_cd = std::max(0.0, hit_cd - dt);
  _pounce_cd -= dt;
  aggro = std::max(0.0, aggro - dt);
  // Taken before the countdown, so the step in which the freeze runs out still counts as frozen.
  // The freeze holds only the looks: timers, hops and contact go on, so a knock-back travels
  // during it.
  const bool frozen = _freeze > 0.0;
  if (frozen) _freeze = std::max(0.0, _freeze - dt);
  if (net_mirror) {
    _mirror_step(dt);
    return;
  }
  if (state == State::REST) {
    _timer -= dt;
    if (_timer <= 0.0) _plan();
  } else if (state == State::HOP) {
    _timer += dt;
    if (pouncing) {
      const float k = std::clamp(float(_timer / (_crouch + AIR)), 0.0f, 1.0f);
      _mark->set_global_transform(Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), -PI / 2) *
                                                  Basis::from_scale(Vec3((0.12f + 0.3f * k) * st.size)),
                                              _hop_to + Vec3(0, 0.01f, 0)));
    }
    if (_timer >= _crouch) {
      // After the crouch u runs from 0 to 1 in 0.34 s. The sine is added to the straight line
      // between both ends, which may differ in height, and is back at 0 at u = 1, so the slime
      // lands on _hop_to.
      const float u = std::clamp(float((_timer - _crouch) / AIR), 0.0f, 1.0f);
      Vec3 p = _hop_from + (_hop_to - _hop_from) * u;
      p.y += std::sin(PI * u) * _hop_h;
      set_global_position(p);
      if (u >= 1.0f) {
        state = State::REST;
        pouncing = false;
        _mark->hide();
        _squash_v = -5.5f;
        _wobble = 2.2f;
        _timer = _chasing ? _rng.randf_range(0.2f, 0.45f) * (1.0f - 0.6f * st.rush) : _rng.randf_range(0.9f, 2.6f);
      }
    }
  }
  if (!frozen) animate(dt);
  _contact();
}

void Slime::animate(double dt) {
  if (!_body) return;
  const float fdt = float(dt);
  float target = 1.0f + 0.045f * std::sin(3.2f * float(_clock) + _phase);
  if (state == State::HOP) {
    if (_timer < _crouch) {
      target = pouncing ? 0.55f : 0.68f;
    } else {
      const float u = float((_timer - _crouch) / AIR);
      target = u < 0.6f ? 1.25f : 1.05f;
    }
  }
  // A damped spring: setting _squash_v elsewhere is enough to start a bounce. The clamp keeps the
  // squash above 0 for the root below.
  _squash_v += (target - _squash) * 190.0f * fdt;
  _squash_v *= std::exp(-11.0f * fdt);
  _squash = std::clamp(_squash + _squash_v * fdt, 0.45f, 1.6f);
  // Widens the body as it flattens to keep its volume: a squash of 0.64 gives a side of 1.25, and
  // 1.25 * 1.25 * 0.64 is 1.
  const float side = 1.0f / std::sqrt(_squash);
  _wobble += (1.0f - _wobble) * (1.0f - std::exp(-2.5f * fdt));
  _facing += angle_diff(_facing, _facing_goal) * (1.0f - std::exp(-10.0f * fdt));
  _body->set_basis(Basis::from_axis_angle(Vec3(0, 1, 0), _facing) *
                   Basis::from_scale(Vec3(side, _squash, side) * st.size));
  _blink -= dt;
  if (_blink <= 0.0) {
    // _blink runs on below 0: the eyes stay shut until -0.12, then open and a new wait is drawn.
    const bool shut = _blink > -0.12;
    for (auto* e : _eyes) e->set_scale(Vec3(0.15f, 0.2f * (shut ? 0.12f : 1.0f), 0.08f));
    if (!shut) _blink = _rng.randf_range(1.5f, 4.5f);
  }
  _flash = std::max(0.0f, _flash - 7.0f * fdt);
  if (_jelly) {
    _jelly->set_instance_shader_parameter("wobble", _wobble);
    _jelly->set_instance_shader_parameter("flash", _flash);
  }
  // The shadow stays on the ground during a hop and shrinks with the height.
  const Vec3 p = global_position();
  // In a hop the lower of both ends stands for the ground. At a height of 0.1 the shadow has 80%
  // of its full size, and from 0.25 up it stays at half.
  const float ground = state == State::HOP ? std::min(_hop_from.y, _hop_to.y) : p.y;
  const float up = std::max(0.0f, p.y - ground);
  const float k = std::clamp(1.0f - 2.0f * up, 0.5f, 1.0f);
  _shadow->set_global_transform(Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), -PI / 2) *
                                                Basis::from_scale(Vec3(0.3f * st.size * k)),
                                            Vec3(p.x, ground + 0.006f, p.z)));
  if (_bar->visible()) {
    const float h = (2.0f * BASE + 0.45f) * SCALE * st.size * _squash;
    Vec3 facing(0, 0, 1);
    if (Viewport* vp = viewport())
      if (Camera3D* cam = vp->camera()) {
        const Vec3 to = cam->global_position() - (p + Vec3(0, h, 0));
        facing = safe_normalize(Vec3(to.x, 0.0f, to.z), Vec3(0, 0, 1));
      }
    _bar->set_global_transform(Transform3D(Basis::looking_at(-facing), p + Vec3(0, h, 0)));
  }
}

void Slime::_show_bar() {
  const float f = std::clamp(float(hp) / float(std::max(1, st.hp)), 0.0f, 1.0f);
  _bar->show();
  _bar_fill->set_scale(Vec3(std::max(0.001f, f), 1.0f, 1.0f));
  // The quad scales about its centre, so it moves left by half of what it lost: at half health by
  // 0.055, which keeps the left edge at -0.11.
  _bar_fill->set_position(Vec3(-0.11f * (1.0f - f), 0.0f, 0.001f));
}

void Slime::jolt() {
  _flash = 1.0f;
  _squash_v = -7.0f;
  _wobble = 3.0f;
}

bool Slime::take_hit(int amount, const Vec3& dir) {
  if (state == State::DEAD || hit_cd > 0.0) return false;
  hit_cd = HIT_PAUSE;
  // On a mirror the hit is offered to net_forward, and a false answer makes the amount 0. The blow
  // still shows and starts the pause, but the hit points stay, so landed() reports no hit.
  if (net_mirror && net_forward && !net_forward(*this, amount)) amount = 0;
  hp -= amount;
  _freeze = HitRules::HITSTOP * (glm::length(dir) > 2.5f ? 2.0 : 1.0) * st.kb;
  _flash = 1.0f;
  _squash_v = -7.0f;
  _wobble = 3.0f;
  _sound(SQUISH, -4.0f, _rng.randf_range(1.2f, 1.45f));
  if (hp <= 0) {
    hp = 0;
    // Set before died is sent, so a listener already finds alive() false and a second hit from
    // there is refused.
    state = State::DEAD;
    hide();
    _bar->hide();
    _mark->hide();
    died.emit(this);
    return true;
  }
  _show_bar();
  // The freeze can hold animate back in the coming steps, so the flash and the bar's place are
  // written now.
  animate(0.0);
  const Vec3 p = HitRules::resist(Vec3(dir.x, 0.0f, dir.z), st.kb);
  const float pl = glm::length(p);
  // A push of 3 after resist gives a hop 0.33 long and 0.13 high. A st.kb of 0.3 or less holds the
  // slime in place, and a mirror stays put because its position comes from outside.
  if (pl > 0.01f && st.kb > 0.3f && !net_mirror) {
    const float back = std::clamp(0.15f + 0.06f * pl, 0.15f, 0.6f);
    hop_to(global_position() + p / pl * back, 0.04f + 0.03f * pl, true, true);
  }
  _chasing = true;
  aggro = AGGRO;
  return false;
}

}  // namespace vt
