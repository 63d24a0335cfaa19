/*
 * Feeds each hit through small pools of labels and spark emitters that are built once and taken in
 * turn. hit(), clang() and parry() start effects and set timers; process() then moves and fades
 * the labels, runs the combo down and sends the weapon its glow. An age below 0 marks a label as
 * idle. hit() raises the combo count, process() clears it, and the glow and xp_mult() read it.
 */
#include "enemies/hit_fx.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/core/log.h"
#include "engine/core/time.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/label_3d.h"
#include "game/avatar/synth_sfx.h"
#include "game/rules/player_health.h"

namespace vt {

namespace {

std::shared_ptr<Mesh> spark_mesh() {
  static std::shared_ptr<Mesh> mesh;
  if (mesh) return mesh;
  MeshData spark;
  spark.name = "hit_spark";
  spark.surfaces.push_back(PrimitiveMeshes::quad(Vec2(0.025f)));
  mesh = Mesh::create(std::move(spark));
  return mesh;
}

std::shared_ptr<StandardMaterial3D> spark_material() {
  static std::shared_ptr<StandardMaterial3D> m;
  if (m) return m;
  m = StandardMaterial3D::create();
  m->unshaded = true;
  m->vertex_color_use_as_albedo = true;
  m->billboard = BillboardMode::ENABLED;
  return m;
}

}  // namespace

// The texts for 0 to 99 are made once here so that hit() can pick them by index. Ages start at -1
// because 0 would count as a number just shown.
HitFx::HitFx(std::string name) : Node3D(std::move(name)), _rng(Time::ticks_usec() ^ 0x5bd1e995u) {
  _ages.fill(-1.0);
  for (int i = 0; i < 100; ++i) {
    _plain[size_t(i)] = std::to_string(i);
    _bang[size_t(i)] = std::to_string(i) + "!";
  }
}

void HitFx::enter_tree() {
  set_top_level(true);
  _build();
  set_process(true);
}

// Clears the shared pointer only when it names this node, so another instance leaving the scene
// does not take it away.
void HitFx::exit_tree() {
  if (main == this) main = nullptr;
}

void HitFx::_build() {
  // Guards against a second set of children when the node enters the tree again; hit() and
  // _burst() also build on demand.
  if (_built) return;
  _built = true;
  // Set up before it joins the tree: its order is its own, not the world text's.
  auto label = [this](const std::string& name, int font, const Color& col, const char* glyphs) {
    auto made = std::make_unique<Label3D>(name);
    Label3D* l = made.get();
    l->billboard = BillboardMode::ENABLED;
    l->no_depth_test = true;
    l->pixel_size = NUM_PIXEL;
    l->font_size = font;
    l->outline_size = NUM_OUTLINE;
    l->outline_modulate = NUM_OUTLINE_COL;
    l->render_priority = 11;
    l->outline_render_priority = 10;
    l->modulate_color = col;
    l->text = glyphs;
    l->set_cast_shadow(ShadowCasting::OFF);
    l->hide();
    add_child(std::move(made));
    l->set_top_level(true);
    return l;
  };
  for (int i = 0; i < NUMBERS; ++i) _labels[size_t(i)] = label("Number" + std::to_string(i), NUM_FONT, HIT_COL, "0123456789!");
  _combo_label = label("Combo", COMBO_FONT, COMBO_COL, "COMBO x0123456789");
  for (int i = 0; i < SPARKS; ++i) {
    auto* p = create_child<CPUParticles3D>("Sparks" + std::to_string(i));
    p->set_top_level(true);
    p->set_amount(16);
    p->one_shot = true;
    p->explosiveness = 1.0f;
    p->lifetime = 0.28f;
    p->direction = Vec3(0, 1, 0);
    p->spread = 180.0f;
    p->initial_velocity_min = 1.5f;
    p->initial_velocity_max = 4.0f;
    p->gravity = Vec3(0, -6.0f, 0);
    p->scale_amount_min = 0.5f;
    p->scale_amount_max = 1.2f;
    p->color = HIT_COL;
    p->set_mesh(spark_mesh());
    p->set_material_override(spark_material());
    p->set_cast_shadow(ShadowCasting::OFF);
    p->emitting = false;
    _sparks[size_t(i)] = p;
  }
  auto sound = [this](const char* name, SynthSfx::Stream s, float db) {
    auto* a = create_child<AudioPlayer3D>(name);
    a->set_top_level(true);
    a->set_unit_size(3.0f);
    a->set_volume_db(db);
    if (s) a->set_stream(std::move(s));
    return a;
  };
  _crit = sound("Crit", SynthSfx::chime(), -4.0f);
  _clang = sound("Clang", SynthSfx::clank(), 0.0f);
  _thud = sound("Thud", nullptr, -6.0f);
  if (auto w = PlayerHealth::wood_hit()) _thud->set_stream(std::move(w));
}

void HitFx::_play(AudioPlayer3D* p, const Vec3& at, float pitch) {
  if (!p || !p->stream()) return;
  p->set_global_position(at);
  p->set_pitch_scale(pitch);
  p->play();
}

// Takes the four emitters in turn, so a fifth burst takes over the first, and restart() begins it
// afresh even if its sparks are still flying.
void HitFx::_burst(const Vec3& at, Color c, float top) {
  if (!_built) _build();
  CPUParticles3D* p = _sparks[size_t(_next_spark)];
  _next_spark = (_next_spark + 1) % SPARKS;
  p->set_global_position(at);
  p->color = c;
  // Keeps the top speed from falling below the least speed of 1.5, which would turn the range
  // round.
  p->initial_velocity_max = std::max(top, p->initial_velocity_min);
  p->emitting = true;
  p->restart();
}

void HitFx::hit(const Vec3& at, int amount, bool crit, float pw, int hand, bool killed, bool thud) {
  if (!_built) _build();
  // Each hit renews the full 2 s window: hits 1.5 s apart keep counting, while after a pause
  // longer than the window the count starts at 1 again.
  combo = _combo_t > 0.0 ? combo + 1 : 1;
  _combo_t = COMBO_WINDOW;

  const int i = _next_label;
  _next_label = (_next_label + 1) % NUMBERS;
  Label3D* l = _labels[size_t(i)];
  // Only 100 texts exist, so the index is held to 0..99: a crit for 120 reads 99!.
  const int shown = std::clamp(amount, 0, 99);
  l->text = crit ? _bang[size_t(shown)] : _plain[size_t(shown)];
  l->modulate_color = crit ? CRIT_COL : HIT_COL;
  l->outline_modulate = NUM_OUTLINE_COL;
  l->font_size = crit ? NUM_FONT_CRIT : (pw > 0.5f ? NUM_FONT : NUM_FONT_SOFT);
  l->set_global_position(at + Vec3(0, 0.12f, 0));
  l->set_scale(Vec3(1.0f));
  l->show();
  _ages[size_t(i)] = 0.0;
  _vels[size_t(i)] = Vec3(_rng.randf_range(-0.25f, 0.25f), crit ? 1.1f : 0.8f, _rng.randf_range(-0.25f, 0.25f));

  if (combo >= 2) {
    _combo_label->text = "COMBO x" + std::to_string(combo);
    _combo_label->set_global_position(at + Vec3(0, 0.12f + COMBO_UP, 0));
    _combo_label->show();
    _combo_age = 0.0;
  }
  _burst(at, crit ? CRIT_COL : HIT_COL, crit ? 6.0f : 2.0f + 2.5f * pw);
  if (crit) {
    _crit_glow = 1.0f;
    _play(_crit, at, _rng.randf_range(1.35f, 1.6f));
  }
  if (thud) _play(_thud, at, _rng.randf_range(0.85f, 1.2f) * (killed ? 0.85f : 1.0f));
  // A kill outlasts a crit, 0.2 s against 0.14 s, and both pulse at full strength. Otherwise power
  // sets both values: 0.5 gives strength 0.55 for 0.08 s.
  const float amp = (crit || killed) ? 1.0f : 0.25f + 0.6f * pw;
  const float secs = killed ? 0.2f : (crit ? 0.14f : 0.04f + 0.08f * pw);
  buzz(hand, amp, secs);
}

void HitFx::clang(const Vec3& at, int hand) {
  _play(_clang, at, _rng.randf_range(0.9f, 1.1f));
  _burst(at, CLANG_COL, 6.0f);
  _crit_glow = std::max(_crit_glow, 0.6f);
  buzz(hand, 1.0f, 0.18f);
}

void HitFx::parry(const Vec3& at, int hand) {
  clang(at, hand);
  _burst(at, CRIT_COL, 8.0f);
  _crit_glow = 1.0f;
}

// rig.vr and rig.pulse may be empty, so each is tested before it is called; buzzes counts only the
// pulses passed on.
void HitFx::buzz(int hand, float amp, float secs) {
  if (hand < 0 || hand > 1 || !rig.present() || !rig.vr || !rig.vr() || !rig.pulse) return;
  ++buzzes;
  rig.pulse(hand, std::clamp(amp, 0.0f, 1.0f), secs);
}

bool HitFx::roll_crit(float speed) { return _rng.randf() < crit_chance(speed); }

void HitFx::process(double dt) {
  if (_combo_t > 0.0) {
    _combo_t -= dt;
    if (_combo_t <= 0.0) {
      _combo_t = 0.0;
      combo = 0;
    }
  }
  _crit_glow = std::max(0.0f, _crit_glow - 3.0f * float(dt));
  if (_combo_age >= 0.0) {
    _combo_age += dt;
    // The combo label lives 1.05 s, half as long again as a number, and goes sooner if the combo
    // ends.
    const float u = float(_combo_age / (NUM_LIFE * 1.5));
    if (u >= 1.0f || combo < 2) {
      _combo_label->hide();
      _combo_age = -1.0;
    } else {
      Color c = COMBO_COL;
      // Opaque for the first 60% of its life, then a straight fade: at u = 0.8 the alpha is 0.5.
      c.a = 1.0f - std::max(0.0f, (u - 0.6f) / 0.4f);
      _combo_label->modulate_color = c;
      _combo_label->set_global_position(_combo_label->global_position() + Vec3(0, 0.25f * float(dt), 0));
    }
  }
  for (int i = 0; i < NUMBERS; ++i) {
    double& age = _ages[size_t(i)];
    if (age < 0.0) continue;
    age += dt;
    Label3D* l = _labels[size_t(i)];
    const float u = float(age / NUM_LIFE);
    if (u >= 1.0f) {
      l->hide();
      age = -1.0;
      continue;
    }
    Vec3& v = _vels[size_t(i)];
    // The downward pull of 2 bends the path: a plain number starts at 0.8, rises for 0.4 s and
    // then sinks.
    v.y -= 2.0f * float(dt);
    l->set_global_position(l->global_position() + v * float(dt));
    l->set_scale(Vec3(1.0f + 0.6f * std::max(0.0f, 1.0f - 6.0f * u)));
    const float a = 1.0f - std::max(0.0f, (u - 0.6f) / 0.4f);
    Color c = l->modulate_color;
    c.a = a;
    l->modulate_color = c;
    Color o = NUM_OUTLINE_COL;
    o.a = 0.9f * a;
    l->outline_modulate = o;
  }
  // A combo of 2 has a multiplier of 1.15 and gives about 0.30; the cap of 2.0, reached at 8 hits,
  // gives 0.6.
  float g = combo >= 2 ? 0.35f * (xp_mult() - 1.0f) / (COMBO_CAP - 1.0f) + 0.25f : 0.0f;
  g = std::max(g, 1.5f * _crit_glow);
  // Small changes are not sent. _glow_sent starts at -1 so that even a first value of 0 goes out,
  // and it changes only when a glow callback exists to receive it.
  if (std::fabs(g - _glow_sent) > 0.01f && gear && gear->set_glow) {
    _glow_sent = g;
    const float w = std::clamp(_crit_glow, 0.0f, 1.0f);
    Color c(GLOW_COL.r + (1.0f - GLOW_COL.r) * w, GLOW_COL.g + (1.0f - GLOW_COL.g) * w,
            GLOW_COL.b + (1.0f - GLOW_COL.b) * w, 1.0f);
    gear->set_glow(c, 3.0f * g);
  }
}

}  // namespace vt
