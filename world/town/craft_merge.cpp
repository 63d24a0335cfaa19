/*
 * Plays a short timed show at a world point, posed entirely from one clock, _t. play() stores its
 * arguments, zeroes the clock and switches processing on; process() advances it and _step() sets
 * the pose for that moment. The ingredients fly until FLY, the pop fires once there, and POP
 * seconds later the product is hidden and _t returns to -1, which means idle. Both sounds are
 * synthesised on first use.
 */
#include "world/town/craft_merge.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/audio/audio_sample.h"
#include "engine/math/rng.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "ui/cards/held_float.h"

namespace vt {

namespace {
constexpr float PI_F = 3.14159265f;

// Samples beyond -1 to 1 clip here instead of overflowing the 16-bit cast; full scale becomes
// 32000, just under the limit of 32767.
std::shared_ptr<AudioSample> pcm(const std::vector<float>& v) {
  std::vector<int16_t> s(v.size());
  for (size_t i = 0; i < v.size(); ++i) s[i] = int16_t(std::clamp(v[i], -1.0f, 1.0f) * 32000.0f);
  return AudioSample::from_pcm16(std::move(s), CraftMerge::MIX);
}

std::shared_ptr<Mesh> spark_mesh(float side, Color c) {
  MeshData d;
  d.name = "craft_spark";
  d.add_surface(PrimitiveMeshes::quad(Vec2(side)));
  auto m = Mesh::create(std::move(d));
  auto mat = StandardMaterial3D::create();
  mat->unshaded = true;
  mat->billboard = BillboardMode::ENABLED;
  mat->albedo_color = c;
  m->set_surface_material(0, mat);
  return m;
}
}  // namespace

const std::shared_ptr<AudioSample>& CraftMerge::whoosh() {
  static const std::shared_ptr<AudioSample> s = [] {
    const int n = int(MIX * FLY);
    std::vector<float> v(static_cast<size_t>(n));
    Rng rng(5);
    float low = 0.0f;
    for (int i = 0; i < n; ++i) {
      const float u = float(i) / float(n);
      const float k = 0.03f + 0.25f * u * u;
      // One-pole low-pass over noise: k grows from 0.03 to 0.28, so the hiss brightens while the
      // sine envelope swells towards the moment the icons meet.
      low += (rng.randf_range(-1.0f, 1.0f) - low) * k;
      v[size_t(i)] = low * std::sin(u * PI_F / 2.0f) * 1.6f;
    }
    return pcm(v);
  }();
  return s;
}

const std::shared_ptr<AudioSample>& CraftMerge::pop() {
  static const std::shared_ptr<AudioSample> s = [] {
    const int n = int(MIX * 0.4);
    std::vector<float> v(static_cast<size_t>(n));
    double phase = 0.0;
    for (int i = 0; i < n; ++i) {
      const double t = double(i) / MIX;
      // The pitch falls from 1080 Hz towards 180 Hz, about 196 Hz after 0.1 s, so the phase is
      // summed sample by sample; pitch times t would distort the sweep.
      phase += 2.0 * 3.14159265358979 * (900.0 * std::exp(-40.0 * t) + 180.0) / MIX;
      const double chime = (std::sin(2.0 * 3.14159265358979 * 1320.0 * t) + 0.5 * std::sin(2.0 * 3.14159265358979 * 1980.0 * t)) *
                           std::exp(-9.0 * t) * 0.25;
      v[size_t(i)] = float(std::sin(phase) * 0.8 * std::exp(-30.0 * t) + chime);
    }
    return pcm(v);
  }();
  return s;
}

// Each call adds a new set of child nodes, so it is meant to run once; play() runs it with the
// defaults if the owner has not.
void CraftMerge::build(float icon_size, Color spark) {
  _s = icon_size;
  // Placed in world coordinates whatever the owner's transform.
  set_top_level(true);
  set_global_transform(Transform3D());
  for (int i = 0; i < ICONS; ++i) {
    _icons[size_t(i)] = add_child(HeldFloat::icon(icon_size));
    _icons[size_t(i)]->set_name("Ingredient" + std::to_string(i));
    _icons[size_t(i)]->hide();
  }
  _product = add_child(HeldFloat::icon(icon_size * 1.2f));
  _product->set_name("Product");
  _product->hide();
  _sparks = create_child<CPUParticles3D>("Sparks");
  _sparks->set_amount(SPARKS);
  _sparks->one_shot = true;
  _sparks->explosiveness = 1.0f;
  _sparks->emitting = false;
  _sparks->lifetime = 0.5f;
  _sparks->direction = Vec3(0, 1, 0);
  _sparks->spread = 180.0f;
  _sparks->initial_velocity_min = 0.6f;
  _sparks->initial_velocity_max = 1.3f;
  _sparks->gravity = Vec3(0.0f, -1.5f, 0.0f);
  _sparks->scale_amount_min = 0.5f;
  _sparks->scale_amount_max = 1.0f;
  _sparks->set_mesh(spark_mesh(0.18f * icon_size, spark));
  _sparks->set_cast_shadow(ShadowCasting::OFF);
  _sound = create_child<AudioPlayer3D>("Sound");
  _sound->set_unit_size(4.0f);
}

void CraftMerge::play(const std::vector<std::string>& ids, const std::vector<Vec3>& from, const Vec3& to,
                      const std::string& out) {
  if (!_product) build(_s);
  // The shortest list decides: three ids with two start points fly two icons. With none, the
  // product still pops after FLY.
  _n = int(std::min({ids.size(), from.size(), size_t(ICONS)}));
  _ids.assign(ids.begin(), ids.begin() + _n);
  _from.assign(from.begin(), from.begin() + _n);
  _to = to;
  _out = out;
  for (int i = 0; i < ICONS; ++i) {
    MeshInstance3D* icon = _icons[size_t(i)];
    if (i < _n) {
      icon->set_mesh(HeldFloat::item_mesh(_ids[size_t(i)]));
      icon->show();
    } else {
      icon->hide();
    }
  }
  _product->hide();
  if (!out.empty()) _product->set_mesh(HeldFloat::item_mesh(out));
  _t = 0.0;
  _popped = false;
  _sparks->set_position(to);
  _sound->set_position(to);
  _sound->set_stream(whoosh());
  _sound->play();
  ++_sounds;
  _buzz(0.25f, 0.08f);
  set_process(true);
  // Poses the icons at their start points now rather than on the next frame, so a replay does not
  // begin from the last run's pose.
  _step();
}

void CraftMerge::_buzz(float amplitude, float seconds) {
  if (!pulse) return;
  ++_pulses;
  pulse(0, amplitude, seconds);
  pulse(1, amplitude, seconds);
}

void CraftMerge::process(double dt) {
  if (_t < 0.0) {
    set_process(false);
    return;
  }
  _t += dt;
  _step();
}

void CraftMerge::_step() {
  const float t = float(_t);
  const float k = float(std::min(_t / FLY, 1.0));
  // Cubic ease-in: at half time an icon has covered an eighth of the way at 0.91 of its size; it
  // arrives at 0.3.
  const float e = k * k * k;
  for (int i = 0; i < _n; ++i) {
    MeshInstance3D* icon = _icons[size_t(i)];
    const Vec3 start = _from[size_t(i)];
    // The sideways arc is widest at half time and zero at both ends. A start straight above or
    // below the target gives a zero cross product, so that icon flies straight.
    Vec3 side = glm::cross(start - _to, Vec3(0, 1, 0));
    const float sl = glm::length(side);
    side = sl > 1e-6f ? side / sl * (1.5f * _s) : Vec3(0.0f);
    HeldFloat::spin(icon, _ids[size_t(i)], 6.0f * t, i, 0.0f);
    icon->set_basis(icon->basis() * Basis::from_scale(Vec3(1.0f - 0.7f * e)));
    icon->set_position(start + (_to - start) * e + side * std::sin(k * PI_F));
  }
  if (k < 1.0f) return;
  // The rest of the step runs on each frame after FLY; the flag keeps the burst, sound and pulse
  // to one per play().
  if (!_popped) {
    _popped = true;
    for (MeshInstance3D* icon : _icons) icon->hide();
    if (!_out.empty()) _product->show();
    _sparks->restart();
    _sparks->emitting = true;
    _sound->set_stream(pop());
    _sound->play();
    ++_sounds;
    _buzz(0.8f, 0.12f);
  }
  const float p = float(std::min((_t - FLY) / POP, 1.0));
  HeldFloat::spin(_product, _out, t, 0, 0.0f);
  // Overshoots and settles: 0.95 at p = 0.5, about 1.14 at 0.7, 1 at the end. The floor of 0.05
  // avoids a zero scale at the start.
  const float grow = std::max(0.05f, std::sin(p * PI_F / 2.0f)) * (1.0f + 0.35f * std::sin(p * PI_F));
  _product->set_basis(_product->basis() * Basis::from_scale(Vec3(grow)));
  _product->set_position(_to);
  if (p >= 1.0f) {
    _product->hide();
    _t = -1.0;
    set_process(false);
  }
}

}  // namespace vt
