/*
 * Decides each step whether the player is in water and, if so, rewrites the body's velocity from
 * buoyancy, drag, whirlpool and hand strokes. step drives everything: surface gives the water
 * height, the two water flags follow from it, _breath counts on them and may drown the player, and
 * only then is the velocity touched. setup must run first, because step does nothing without a
 * player. The nodes it creates belong to the scene tree and are kept here as plain pointers, which
 * stay null when there is no camera.
 */
#include "player/swim.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/audio/audio_player.h"
#include "engine/audio/audio_sample.h"
#include "engine/core/log.h"
#include "engine/core/time.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "player/monke_player.h"
#include "player/screen_quad.h"

namespace vt {

namespace {
// As a height, minus infinity lies below every point, so depth tests fail by themselves and
// std::max prefers a real lake surface.
constexpr float NO_WATER = -std::numeric_limits<float>::infinity();
constexpr float PI_F = 3.14159265358979f;

std::shared_ptr<AudioSample> sample_of(std::vector<int16_t> s) { return AudioSample::from_pcm16(std::move(s), Swim::RATE); }
}  // namespace

Swim::Swim() : _rng(uint64_t(Time::ticks_usec()) ^ 0x5157ull) {}
Swim::~Swim() = default;

// Random samples through a one-pole low-pass under a decaying envelope. Smoothing 0 leaves raw
// noise; 0.85 keeps 85 % of the previous value, which sounds duller and quieter, so the gain rises
// to 2.7 to make up for it. The fixed seed gives the same samples on every call.
std::vector<int16_t> Swim::noise(float length, float decay, float amplitude, float smoothing) {
  int n = int(length * RATE);
  std::vector<int16_t> out(size_t(std::max(n, 0)));
  Rng rng(7);
  float l = 0.0f;
  for (int i = 0; i < n; ++i) {
    float t = float(i) / RATE;
    float u = rng.randf_range(-1.0f, 1.0f);
    l = u * (1.0f - smoothing) + l * smoothing;
    // The second factor ramps up over the first 1/60 s, so the sound does not start with a click.
    float e = std::exp(-t * decay) * std::min(1.0f, 60.0f * t);
    float v = std::clamp(l * e * amplitude * (1.0f + 2.0f * smoothing), -1.0f, 1.0f);
    out[size_t(i)] = int16_t(v * 32000.0f);
  }
  return out;
}

std::vector<int16_t> Swim::gulp_samples() {
  const float len = 0.18f;
  int n = int(len * RATE);
  std::vector<int16_t> out(static_cast<size_t>(n));
  double phase = 0.0;
  for (int i = 0; i < n; ++i) {
    float t = float(i) / RATE;
    float f = 500.0f + (160.0f - 500.0f) * (t / len);
    // Summing the phase keeps the wave continuous while its pitch falls from 500 to 160 Hz; the
    // half-sine below starts and ends it in silence.
    phase += 2.0 * PI_F * f / RATE;
    float v = std::clamp(float(std::sin(phase)) * std::sin(PI_F * t / len) * 0.7f, -1.0f, 1.0f);
    out[size_t(i)] = int16_t(v * 32000.0f);
  }
  return out;
}

void Swim::setup(MonkePlayer* player, Node3D* camera) {
  _player = player;
  if (camera) {
    auto quad = ScreenQuad::make("SwimOverlay", 1.0f, 0.08f, 10, Color(0.05f, 0.15f, 0.4f, 0.0f), _overlay_mat);
    _overlay = camera->add_child(std::move(quad));
    _overlay->hide();
    auto label = std::make_unique<Label3D>("BreathLabel");
    label->pixel_size = 0.0005f;
    label->font_size = 48;
    label->outline_size = 8;
    label->no_depth_test = true;
    label->modulate_color = Color(0.8f, 0.95f, 1.0f, 0.8f);
    label->set_position(Vec3(0.0f, -0.12f, -0.4f));
    _label = camera->add_child(std::move(label));
    _label->hide();
  }
  if (player) {
    auto make = [&](const char* name, std::vector<int16_t> s, float db) {
      auto p = std::make_unique<AudioPlayer>(name);
      p->set_stream(sample_of(std::move(s)));
      p->set_volume_db(db);
      return player->add_child(std::move(p));
    };
    _splash = make("SwimSplash", noise(0.45f, 9.0f, 0.9f, 0.0f), -19.6f);
    _stroke = make("SwimStroke", noise(0.25f, 6.0f, 0.25f, 0.85f), -26.0f);
    _gulp = make("SwimGulp", gulp_samples(), -18.0f);
  }
}

// The sea counts only for points below height 1, the lake only inside its box and less than 1
// above its surface. Where both apply the higher wins: sea 0 and lake 0.8 give 0.8. A height that
// is not finite counts as no water.
float Swim::surface(const Vec3& p) const {
  float s = NO_WATER;
  if (p.y < 1.0f) {
    s = water.sea_height ? water.sea_height(p) : 0.0f;
    if (!std::isfinite(s)) s = NO_WATER;
  }
  if (water.lake_box && water.lake_y) {
    AABB box = water.lake_box();
    if (box.has_volume()) {
      Vec3 c = box.center(), h = box.size * 0.5f;
      if (std::fabs(p.x - c.x) < h.x && std::fabs(p.z - c.z) < h.z && p.y < box.end().y + 1.0f) {
        float wy = water.lake_y(p);
        if (std::isfinite(wy) && p.y < wy + 1.0f) s = std::max(s, wy);
      }
    }
  }
  return s;
}

// Rises linearly from 3 for a still hand to 7.5 at FAST_STROKE and stays there; speed 1.5 gives
// 5.25.
float Swim::stroke_gain(float speed) {
  return STROKE_GAIN * (1.0f + FAST_BONUS * std::clamp(speed / FAST_STROKE, 0.0f, 1.0f));
}

// Expects palm as a unit vector or zero. Motion along the palm counts 1.3 times, sideways motion
// and the back of the hand only SLICE: velocity (1, 0, 2) with palm (0, 0, 1) gives (0.2, 0, 2.6).
// A zero palm passes the velocity through unchanged.
Vec3 Swim::stroke_push(const Vec3& h, const Vec3& palm) {
  if (length_sq(palm) <= 0.0f) return h;
  float a = glm::dot(h, palm);
  if (a > 0.0f) return palm * a * 1.3f + (h - palm * a) * SLICE;
  return h * SLICE;
}

std::string Swim::breath_text() const {
  std::string s;
  for (int i = 0; i < TICKS - ticks; ++i) s += i ? " o" : "o";
  return s;
}

// Zero outside VR, where stroke_push then ignores the hand's orientation. Hand 1 takes the
// opposite x axis.
Vec3 Swim::_palm(int i) const {
  if (!_player || !_player->vr) return Vec3(0.0f);
  Vec3 x = _player->hand_transform(i).basis.x();
  if (i == 1) x = -x;
  return safe_normalize(x, Vec3(0.0f));
}

void Swim::_buzz(float amplitude, float seconds) {
  if (_player) _player->haptic_pulse(amplitude, seconds);
}

void Swim::_update_overlay(float dt) {
  _flash = std::max(0.0f, _flash - 2.5f * dt);
  _fade = std::max(0.0f, _fade - 1.2f * dt);
  // The blue flash and the black fade share one quad, and the stronger sets colour and opacity. A
  // full flash is gone in 0.4 s, a full fade in about 0.83 s.
  _alpha = std::max(0.45f * _flash, _fade);
  if (_overlay_mat) {
    bool black = _fade > 0.45f * _flash;
    Color c = black ? Color(0.0f, 0.0f, 0.0f, _alpha) : Color(0.05f, 0.15f, 0.4f, _alpha);
    _overlay_mat->albedo_color = c;
  }
  if (_overlay) _overlay->set_visible(_alpha > 0.005f);
}

void Swim::_breath(float dt) {
  if (!head_under) {
    ticks = 0;
    _tick_t = 0.0f;
    if (_label) _label->hide();
    return;
  }
  if (_label) _label->show();
  _tick_t += dt;
  // A long step is caught up second by second: 2.3 s gives two ticks and carries 0.3 over.
  while (_tick_t >= TICK) {
    _tick_t -= TICK;
    ++ticks;
    _flash = 1.0f;
    if (_gulp) {
      _gulp->set_pitch_scale(_rng.randf_range(0.9f, 1.1f));
      _gulp->play();
    }
    _buzz(std::clamp(0.3f + 0.08f * float(ticks), 0.0f, 1.0f), 0.15f);
    if (ticks >= TICKS) {
      _drown();
      return;
    }
  }
  if (_label) _label->text = breath_text();
}

// Clearing in_water makes the running step return right after _breath, before it would write a
// swimming velocity to the teleported body.
void Swim::_drown() {
  ticks = 0;
  _tick_t = 0.0f;
  in_water = false;
  head_under = false;
  _prev_known = false;
  if (_label) _label->hide();
  _fade = 1.0f;
  _buzz(1.0f, 0.15f);
  if (_player) _player->teleport_safe(_player->respawn_at);
}

bool Swim::step(float dt, const std::array<Vec3, 2>& targets, const std::array<bool, 2>& touching) {
  if (!_player) return false;
  // Written as a negation so that NaN is caught too; the small positive value keeps the hand
  // speed's division by dt defined.
  if (!(dt > 0.0f)) dt = 1e-5f;
  _time += dt;
  _stroke_cd = std::max(0.0f, _stroke_cd - dt);
  _update_overlay(dt);

  const Vec3 p = _player->global_position();
  const float k = std::clamp(_player->body_scale, 0.1f, 10.0f);
  const float s = surface(p);
  bool was_in = in_water;
  // The body reaches BODY_DOWN below the head, so at scale 1 and surface 0 the player is in water
  // below 0.3 and under it below 0.
  bool water_here = s != NO_WATER && p.y - BODY_DOWN * k < s;
  // Someone aboard stays dry only while the head is more than 0.25 above the surface; lower than
  // that, they swim.
  bool riding = water.aboard && water.aboard() && p.y > s + 0.25f;
  in_water = water_here && !riding;
  head_under = in_water && p.y < s;

  _breath(dt);
  if (!in_water) {
    _prev_known = false;
    return false;
  }

  Vec3 v = _player->velocity;
  if (!was_in && v.y < -SPLASH_SPEED && _splash) {
    _splash->set_pitch_scale(_rng.randf_range(0.85f, 1.15f));
    _splash->play();
  }
  float target = s + EYE_ABOVE * k + 0.03f * k * std::sin(1.8f * _time);
  float w = water.vortex_k ? water.vortex_k(p) : 0.0f;
  if (std::isfinite(w) && w > 0.0f) {
    if (water.vortex_flow) {
      Vec3 f = water.vortex_flow(p);
      if (is_finite(f)) v += f * 1.5f * dt;
    }
    // In the core, above strength 0.82, the resting height drops by 2, so buoyancy drags the
    // swimmer down instead of holding them up.
    if (w > 1.0f - WaterQueries::VORTEX_CORE) target -= 2.0f;
  }
  // A spring with a limit: 0.1 below the target gives 1.8 upward, and from about 0.19 on the full
  // BUOY_MAX applies.
  v.y += std::clamp((target - p.y) * BUOY_K, -BUOY_MAX, BUOY_MAX) * dt;
  // Exponential damping loses the same share of speed per second whatever the step length.
  float hd = std::exp(-DRAG * dt);
  v.x *= hd;
  v.z *= hd;
  v.y *= std::exp(-DRAG_UP * dt);

  float stroke_speed = 0.0f;
  for (int i = 0; i < 2; ++i) {
    // Measured from the body, so drifting with still hands is not taken for a stroke.
    Vec3 rel = targets[size_t(i)] - p;
    if (_prev_known && !touching[size_t(i)] && targets[size_t(i)].y < s) {
      Vec3 h = (rel - _prev_rel[size_t(i)]) / dt;
      Vec3 hb = h / k;
      // The stroke is judged at body scale 1 and scaled back by k; subtracting it sends the body
      // opposite to the hand.
      v -= stroke_push(hb, _palm(i)) * stroke_gain(glm::length(hb)) * k * dt;
      stroke_speed = std::max(stroke_speed, glm::length(h));
    }
    // Stored for idle hands as well, so a hand dipping in is compared with the last step and not
    // with an old position.
    _prev_rel[size_t(i)] = rel;
  }
  _prev_known = true;

  float cap = MAX_SPEED * k;
  float speed = glm::length(v);
  if (speed > cap) v *= cap / speed;
  // If any input made the result non-finite, the body keeps its earlier velocity.
  if (is_finite(v)) _player->velocity = v;

  if (stroke_speed > 1.2f && _stroke_cd <= 0.0f && _stroke) {
    _stroke->set_pitch_scale(_rng.randf_range(0.8f, 1.2f));
    _stroke->play();
    _stroke_cd = 0.35f;
  }
  return true;
}

}  // namespace vt
