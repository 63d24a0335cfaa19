/*
 * Keeps a boat's hull damage as a depth, a knock count and a patch flag per spot, and derives
 * everything else from them: hit points, speed, sinking, meshes and leaks. Strikes deepen a spot
 * and hammer knocks close it, but only on the copy with authority; other copies take the packed
 * state through net_apply. Each of these changes ends in _refresh, which updates the visuals and
 * hands the results to the raft. The raft must be set before build, which makes the nodes that
 * place then positions.
 */
#include "world/raft/hull.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/assets/image.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/audio/audio_player_3d.h"
#include "engine/core/log.h"
#include "engine/math/geometry.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/render/texture.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/avatar/synth_sfx.h"
#include "world/raft/raft.h"

namespace vt {

std::function<void(int, float, float)> HullDamage::fx;
// Passed as the player id with the knocks that _hand detects.
int HullDamage::local_id = 1;

namespace {

constexpr float PI_F = 3.14159265358979f;
const Color SPLINTER(0.86f, 0.66f, 0.4f, 1.0f);

// Culling is off so that the flat, hand-made triangles show from both sides whatever their
// winding.
std::shared_ptr<StandardMaterial3D> material(const std::string& name, const Color& c, float rough, bool unshaded = false,
                                             bool vertex = false) {
  auto m = std::make_shared<StandardMaterial3D>();
  m->name = name;
  m->albedo_color = c;
  m->roughness = rough;
  m->unshaded = unshaded;
  m->vertex_color_use_as_albedo = vertex;
  m->cull_mode = CullMode::DISABLED;
  return m;
}

// Vertices are not shared, and every normal is +z, even on tilted splinters, so a shape is lit as
// one flat face.
void tri(MeshArrays& a, const Vec3& p, const Vec3& q, const Vec3& r, const Color& c) {
  for (const Vec3& v : {p, q, r}) {
    a.positions.push_back(v);
    a.normals.push_back(Vec3(0, 0, 1));
    a.colors.push_back(c);
  }
}

// The process-wide meshes and materials of every hull, all facing the spot's +z.
struct Kit {
  std::shared_ptr<Mesh> crack, hole, plank, drop, chip;
  std::shared_ptr<StandardMaterial3D> crack_mat, dark, splinter, wood, water;
};

// Built on the first call and then shared by every hull. The seed is fixed and the shapes draw
// from one generator in turn, so an added or removed draw changes all the shapes after it.
const Kit& kit() {
  static const Kit k = [] {
    Kit k;
    Rng rng(91);
    {
      // A star of seven splinters: a light rim behind a dark crack.
      MeshArrays a;
      const Vec3 o(0.0f, 0.0f, 0.012f);
      for (int i = 0; i < 7; ++i) {
        const float ang = 2.0f * PI_F * float(i) / 7.0f + rng.randf_range(-0.3f, 0.3f);
        const float l = rng.randf_range(0.2f, 0.38f), w = rng.randf_range(0.03f, 0.05f);
        const Vec3 dir = glm::normalize(Vec3(std::cos(ang), 0.55f * std::sin(ang), 0.0f));
        const Vec3 n(-dir.y, dir.x, 0.0f);
        const Vec3 back(0.0f, 0.0f, -0.004f);
        const Color light(0.95f, 0.75f, 0.48f, 1.0f), dark(0.1f, 0.05f, 0.03f, 1.0f);
        // The light rim is 1.7 times as wide and slightly longer than the crack, and lies 4 mm
        // behind it, so it shows as an edge without the two flickering through each other.
        tri(a, o - 1.7f * w * n + back, o + 1.08f * l * dir + back, o + 1.7f * w * n + back, light);
        tri(a, o - 1.7f * w * n + back, o + 1.7f * w * n + back, o - 0.05f * dir + back, light);
        tri(a, o - w * n, o + l * dir, o + w * n, dark);
        tri(a, o - w * n, o + w * n, o - 0.03f * dir, dark);
      }
      MeshData d;
      d.name = "hull_crack";
      d.add_surface(std::move(a));
      k.crack = Mesh::create(std::move(d));
    }
    {
      // A dark hole fanned from its centre, and splinters round its rim.
      MeshArrays fan, spl;
      std::array<Vec3, 9> rim{};
      for (int i = 0; i < 9; ++i) {
        const float ang = 2.0f * PI_F * float(i) / 9.0f, r = rng.randf_range(0.09f, 0.16f);
        rim[size_t(i)] = Vec3(1.3f * r * std::cos(ang), r * std::sin(ang), 0.02f);
      }
      const Color black(0.02f, 0.02f, 0.03f, 1.0f);
      // The modulo joins the last rim point to the first and so closes the fan.
      for (int i = 0; i < 9; ++i) tri(fan, Vec3(0, 0, 0.02f), rim[size_t(i)], rim[size_t((i + 1) % 9)], black);
      for (int i = 0; i < 9; ++i) {
        const Vec3 base = rim[size_t(i)] * Vec3(1.15f, 1.15f, 1.0f);
        const Vec3 along = glm::normalize(Vec3(base.x, base.y, 0.0f));
        const Vec3 side(-along.y, along.x, 0.0f);
        // The tip lies further out than the base and 5 cm towards the viewer, so the splinters
        // stand out from the hull.
        const Vec3 tip = rim[size_t(i)] * Vec3(1.55f, 1.55f, 1.0f) + Vec3(0, 0, 0.05f);
        tri(spl, base - side * 0.018f, tip, base + side * 0.018f, SPLINTER);
      }
      MeshData d;
      d.name = "hull_hole";
      // The order fixes the surface numbers: the hole is 0 and the splinters 1, and build assigns
      // the materials by those numbers.
      d.add_surface(std::move(fan));
      d.add_surface(std::move(spl));
      k.hole = Mesh::create(std::move(d));
    }
    auto one = [](const char* name, MeshArrays a) {
      MeshData d;
      d.name = name;
      d.add_surface(std::move(a));
      return Mesh::create(std::move(d));
    };
    k.plank = one("hull_plank", PrimitiveMeshes::box(Vec3(0.5f, 0.16f, 0.03f)));
    k.drop = one("hull_drop", PrimitiveMeshes::sphere(0.05f, 0.1f, 6, 3));
    k.chip = one("hull_chip", PrimitiveMeshes::box(Vec3(0.04f, 0.012f, 0.02f)));
    k.crack_mat = material("hull_crack", Color(1, 1, 1, 1), 1.0f, false, true);
    k.dark = material("hull_hole", Color(0.02f, 0.02f, 0.03f, 1.0f), 1.0f, true);
    k.splinter = material("hull_splinter", SPLINTER, 0.9f);
    k.water = material("hull_drop", Color(0.82f, 0.93f, 1.0f, 1.0f), 1.0f, true);
    // The plank's boards: grain stripes and two nail heads, drawn at a few texels a centimetre.
    Image img(32, 12, Image::Format::RGB8);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 32; ++x) {
        const float grain = 0.82f + 0.12f * std::sin(float(y) * 1.9f + std::sin(float(x) * 0.35f) * 1.4f);
        const bool gap = y == 0 || y == 11, nail = (x == 3 || x == 28) && (y == 5 || y == 6);
        // A nail wins over a gap, and a gap over the grain.
        const float v = nail ? 0.25f : (gap ? 0.55f : grain);
        img.set_pixel(x, y, Color(0.62f * v, 0.42f * v, 0.24f * v, 1.0f));
      }
    k.wood = material("hull_plank", Color(1.0f, 0.82f, 0.55f, 1.0f), 0.9f);
    // The plank is a closed box, so its back faces can be dropped.
    k.wood->cull_mode = CullMode::BACK;
    k.wood->albedo_texture = Texture::from_image(img, false);
    k.wood->texture_filter = TextureFilter::NEAREST;
    return k;
  }();
  return k;
}

// Makes a particle node under the parent, set up but not emitting; the caller starts it. A radius
// of 0 leaves the emission shape at its default.
CPUParticles3D* burst(Node* parent, const char* name, int n, float life, float expl, float spread, float vmin, float vmax,
                      float radius, float smin, float smax, const std::shared_ptr<Mesh>& mesh,
                      const std::shared_ptr<Material>& mat) {
  auto* p = parent->create_child<CPUParticles3D>(name);
  p->set_amount(n);
  p->lifetime = life;
  p->explosiveness = expl;
  p->spread = spread;
  p->initial_velocity_min = vmin;
  p->initial_velocity_max = vmax;
  p->gravity = Vec3(0.0f, -9.8f, 0.0f);
  p->scale_amount_min = smin;
  p->scale_amount_max = smax;
  if (radius > 0.0f) {
    p->emission_shape = CPUParticles3D::EmissionShape::SPHERE;
    p->emission_sphere_radius = radius;
  }
  p->set_mesh(mesh);
  p->set_material_override(mat);
  p->emitting = false;
  return p;
}

}  // namespace

HullDamage::HullDamage(std::string name) : Node3D(std::move(name)) { set_physics_process(true); }

// Runs once. Without a raft it returns before setting _built, so a later call can still do the
// work.
void HullDamage::build() {
  if (_built || !raft) return;
  _built = true;
  // A remote raft's hull only mirrors: strike does nothing there and knock just emits a signal.
  authority = !raft->remote;
  const Kit& k = kit();
  // Under the model, when there is one, the spots follow its movements.
  Node* on = raft->_model ? static_cast<Node*>(raft->_model) : static_cast<Node*>(raft);
  for (int i = 0; i < SPOTS; ++i) {
    Spot& s = _spots[size_t(i)];
    s.node = on->create_child<Node3D>("HullSpot" + std::to_string(i));
    auto mesh = [&](const char* name, const std::shared_ptr<Mesh>& m) {
      auto* mi = s.node->create_child<MeshInstance3D>(name);
      mi->set_mesh(m);
      mi->set_visible(false);
      return mi;
    };
    s.crack = mesh("Crack", k.crack);
    s.crack->set_surface_override_material(0, k.crack_mat);
    s.hole = mesh("Hole", k.hole);
    s.hole->set_surface_override_material(0, k.dark);
    s.hole->set_surface_override_material(1, k.splinter);
    s.plank = mesh("Plank", k.plank);
    s.plank->set_surface_override_material(0, k.wood);
    s.leak = burst(s.node, "Leak", 10, 0.55f, 0.0f, 18.0f, 1.4f, 2.2f, 0.0f, 0.5f, 0.9f, k.drop, k.water);
    s.leak->direction = glm::normalize(Vec3(0.0f, 0.3f, 1.0f));
    s.leak->set_visible(false);
  }
  _splash = burst(this, "Splash", 46, 1.1f, 0.95f, 38.0f, 3.0f, 6.5f, 0.5f, 0.6f, 1.5f, k.drop, k.water);
  _splash->one_shot = true;
  _chips = burst(this, "Chips", 10, 0.6f, 1.0f, 70.0f, 1.2f, 2.6f, 0.08f, 0.6f, 1.5f, k.chip, k.splinter);
  _chips->one_shot = true;
  auto sound = [&](const char* name, SynthSfx::Stream s, float db, float unit) {
    auto* p = create_child<AudioPlayer3D>(name);
    p->set_stream(std::move(s));
    p->set_volume_db(db);
    p->set_unit_size(unit);
    return p;
  };
  _crack_s = sound("Crack", SynthSfx::hull_crack(), 0.0f, 8.0f);
  _splash_s = sound("SplashSound", SynthSfx::splash(), -3.0f, 7.0f);
  _creak_s = sound("Creak", SynthSfx::creak(), -6.0f, 6.0f);
  _knock_s = sound("Knock", SynthSfx::wood_thunk(), -2.0f, 3.0f);
  // The order matters: place needs the spot nodes, and _refresh then shows any damage set before
  // the build, since the meshes start hidden.
  place();
  _refresh();
}

float HullDamage::half_width(const std::vector<Vec3>& tris, float x, float y, float c, float side, float deck_depth) {
  // Cached by the hull's first corner and its size, the height and place in tenths, and the side.
  static std::map<std::string, float> cache;
  // Must come before front(), which is undefined on an empty vector.
  if (tris.empty()) return deck_depth * 0.5f + 0.24f;
  const Vec3 a = tris.front();
  const std::string key = strf("%.3f:%.3f:%.3f:%zu:%ld:%ld:%d", a.x, a.y, a.z, tris.size(), static_cast<long>(std::lround(x * 10.0f)),
                              static_cast<long>(std::lround(y * 10.0f)), side > 0.0f ? 1 : -1);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  const Vec3 from(x, y, c + side * 50.0f), dir(0.0f, 0.0f, -side);
  float best = -1.0f;
  for (size_t t = 0; t + 2 < tris.size(); t += 3)
    if (auto hit = ray_triangle(from, dir, tris[t], tris[t + 1], tris[t + 2]))
      best = std::max(best, std::fabs(from.z + dir.z * *hit - c));
  const float out = best >= 0.0f ? best : deck_depth * 0.5f + 0.24f;
  cache[key] = out;
  return out;
}

// Sets the spots out three to a side. It can be called again after the deck or the form changes,
// since it works everything out anew from the raft and overwrites the transforms.
void HullDamage::place() {
  if (!_built || !raft) return;
  const float k = 1.0f / Raft::MODEL_SCALE;
  AABB d = raft->_deck;
  // Written as a negated test so that a NaN size also gets the default box.
  if (!(d.size.x > 0.0f)) d = AABB(Vec3(-1.2f, -0.2f, -0.6f), Vec3(2.4f, 0.3f, 1.2f));
  // In ship form the spots sit on the ship's sides: along its deck, just under its edge, and out
  // on the hull where it is at that height.
  const std::vector<Vec3> boat = raft->ship ? raft->ship_hull_tris() : std::vector<Vec3>{};
  const AABB sd = raft->_ship_deck;
  const bool deck = sd.size.x > 0.0f && sd.size.z > 0.0f;
  // Only the length comes from the ship's deck; the centre line stays that of the raft's own deck.
  if (!boat.empty() && deck) {
    d.position.x = sd.position.x;
    d.size.x = sd.size.x;
  }
  const float c = d.position.z + d.size.z * 0.5f;
  for (int i = 0; i < SPOTS; ++i) {
    const float side = float(_side(i)), j = float(i % 3);
    // On the default box the row runs from -1.2 + 0.528 = -0.672 to 1.2 - 0.432 = 0.768, with the
    // middle spot at 0.048.
    const float x0 = d.position.x + 0.22f * d.size.x, x1 = d.end().x - 0.18f * d.size.x;
    const float x = x0 + (x1 - x0) * j / 2.0f;
    float y = d.end().y - 0.07f;
    float half = d.size.z * 0.5f + 0.03f;
    if (!boat.empty()) {
      y = deck ? sd.end().y - 0.12f : d.end().y + 0.3f;
      half = half_width(boat, x, y, c, side, raft->_deck.size.z) + 0.015f;
    }
    const Vec3 at(x, y, c + side * half);
    // The shapes face +z, so spots on the other side get a half turn to face outwards. The factor
    // k is on both size and position, so under a model scaled by MODEL_SCALE they keep their
    // measures in metres.
    const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), side > 0.0f ? 0.0f : PI_F) * Basis::from_scale(Vec3(k));
    _spots[size_t(i)].node->set_transform(Transform3D(turn, at * k));
  }
}

// Before build, or for a bad index, it gives the raft's own position, or the origin without a
// raft, so callers need no check of their own.
Vec3 HullDamage::spot_world(int i) const {
  if (i < 0 || i >= SPOTS || !_spots[size_t(i)].node) return raft ? raft->global_position() : Vec3(0.0f);
  return _spots[size_t(i)].node->global_position();
}

// Normalised because the node's basis carries a scale; a collapsed basis yields +z instead of a
// division by zero.
Vec3 HullDamage::spot_out(int i) const {
  if (i < 0 || i >= SPOTS || !_spots[size_t(i)].node) return Vec3(0, 0, 1);
  const Vec3 z = _spots[size_t(i)].node->global_transform().basis.xform(Vec3(0, 0, 1));
  const float l = glm::length(z);
  return l > 1e-6f ? z / l : Vec3(0, 0, 1);
}

// Every level of depth on any spot costs HIT, and the sum is cut off at 0.
int HullDamage::hp() const {
  int sum = 0;
  for (int d : depth) sum += d;
  return std::max(0, MAX_HP - HIT * sum);
}

// 0 is whole, 1 damaged, 2 at 50 points or fewer, and 3 at none left.
int HullDamage::state() const {
  const int h = hp();
  return h == 0 ? 3 : (h <= 50 ? 2 : (h < MAX_HP ? 1 : 0));
}

float HullDamage::speed_mult() const {
  const int s = state();
  return s == 3 ? SLOW_SWAMPED : (s == 2 ? SLOW_HOLED : 1.0f);
}

// The square keeps early damage mild: with half the points gone the boat sinks by a quarter of
// SINK, with all gone by the full amount.
float HullDamage::sink() const {
  const float u = 1.0f - float(hp()) / float(MAX_HP);
  return SINK * u * u;
}

// The lowest score wins. Depth outweighs distance at ordinary ranges: an unhurt spot 6 m away
// scores 6 to 7.5, a cracked one at 2 m 102 to 103.5. The random part varies the choice between
// near equals. Spots at full depth are a last resort, but an index is returned even when all are
// full.
int HullDamage::target_spot(const Vec3& from) {
  int best = 0;
  float best_score = 1e30f;
  for (int i = 0; i < SPOTS; ++i) {
    float score = float(depth[size_t(i)]) * 100.0f + glm::distance(from, spot_world(i)) + _rng.randf_range(0.0f, 1.5f);
    if (depth[size_t(i)] >= MAX_DEPTH) score += 1000.0f;
    if (score < best_score) best_score = score, best = i;
  }
  return best;
}

// Returns the points lost. If the chosen spot is already at full depth, the damage goes to the
// first spot with room; if none has any, nothing is lost but the effects still play.
int HullDamage::strike(int i) {
  if (i < 0 || i >= SPOTS || !authority) return 0;
  const int before = hp();
  int at = i;
  if (depth[size_t(at)] >= MAX_DEPTH) {
    at = -1;
    for (int s = 0; s < SPOTS && at < 0; ++s)
      if (depth[size_t(s)] < MAX_DEPTH) at = s;
  }
  if (at >= 0) ++depth[size_t(at)];
  knocks[size_t(i)] = 0;
  patched_on[size_t(i)] = 0;
  const int lost = before - hp();
  _refresh();
  // Played at the spot that was struck, even when another took the damage.
  _hit_fx(i, lost > 0);
  return lost;
}

// Returns true only for the knock that completes a patch. That knock clears the spot's whole
// depth, so a hole takes as many knocks as a crack.
bool HullDamage::knock(int i, int pid) {
  if (i < 0 || i >= SPOTS || depth[size_t(i)] == 0) return false;
  // Comes before the authority check so that a mirror also shows and sounds the knock at once, and
  // before the count goes up, so the first knock has the lowest pitch.
  _knock_fx(i);
  if (!authority) {
    knocked.emit(i);
    return false;
  }
  if (++knocks[size_t(i)] < KNOCKS) {
    _refresh();
    return false;
  }
  depth[size_t(i)] = 0;
  knocks[size_t(i)] = 0;
  patched_on[size_t(i)] = 1;
  _refresh();
  _patch_fx(i);
  patched.emit(i, pid);
  return true;
}

// Two bits of depth per spot from bit 0, and one patch flag per spot from bit 12. Spot 1 at depth
// 2 gives 8, a patch on spot 0 gives 4096, together 4104. The depths have room for six spots below
// the flags.
int64_t HullDamage::pack() const {
  int64_t v = 0;
  for (int i = 0; i < SPOTS; ++i) {
    v |= int64_t(std::clamp(depth[size_t(i)], 0, 3)) << (2 * i);
    if (patched_on[size_t(i)]) v |= int64_t(1) << (12 + i);
  }
  return v;
}

// Takes over a state made by pack. Old and new depths are compared before the overwrite to find
// what was hit or mended. Effects play for at most one hit and one patch, the last found of each;
// without fx_on the state changes silently.
void HullDamage::net_apply(int64_t v, bool fx_on) {
  v &= PACK_MASK;
  int hit = -1, fixed = -1;
  for (int i = 0; i < SPOTS; ++i) {
    const int d = int((v >> (2 * i)) & 3), m = int((v >> (12 + i)) & 1);
    if (d > depth[size_t(i)]) {
      hit = i;
      knocks[size_t(i)] = 0;
    } else if (d == 0 && depth[size_t(i)] > 0) {
      fixed = i;
    }
    // Two bits can hold a 3, so the depth is held to its limit.
    depth[size_t(i)] = std::min(d, MAX_DEPTH);
    patched_on[size_t(i)] = m;
  }
  _refresh();
  if (!fx_on) return;
  if (hit >= 0) _hit_fx(hit, true);
  if (fixed >= 0) _patch_fx(fixed);
}

void HullDamage::reset() {
  depth.fill(0);
  knocks.fill(0);
  patched_on.fill(0);
  jolt = Vec2(0.0f);
  // A negative value means no creak is pending, so one due from an earlier hit is dropped.
  _creak_in = -1.0f;
  _refresh();
}

void HullDamage::creak(float db) {
  if (!_creak_s || !raft) return;
  _creak_s->set_global_position(raft->global_position());
  _creak_s->set_volume_db(db);
  _creak_s->set_pitch_scale(_rng.randf_range(0.85f, 1.1f));
  _creak_s->play();
}

// Derives all visible state from the three arrays, so repeating it does no harm. The null checks
// let it run before build, when it still passes the values on to the raft.
void HullDamage::_refresh() {
  const int st = state();
  for (int i = 0; i < SPOTS; ++i) {
    const Spot& s = _spots[size_t(i)];
    const int d = depth[size_t(i)], n = knocks[size_t(i)];
    const bool patch = patched_on[size_t(i)] != 0;
    if (s.crack) s.crack->set_visible(d >= 1);
    if (s.hole) s.hole->set_visible(d == 2);
    if (s.plank) {
      const bool nailing = d > 0 && n > 0;
      s.plank->set_visible(patch || nailing);
      // The plank starts crooked and off the hull and is driven home knock by knock: halfway, left
      // is 0.5, so it stands 0.08 out and is turned 0.175 rad. Once patched it rests at 0.03.
      const float left = 1.0f - float(n) / float(KNOCKS);
      const float out = nailing ? 0.03f + left * 0.06f + 0.02f : 0.03f;
      const float turn = nailing ? left * 0.35f : 0.03f;
      s.plank->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 0, 1), turn), Vec3(0.0f, 0.0f, out)));
    }
    if (s.leak) {
      // A crack leaks only when the hull as a whole is at state 2 or worse, so damage at one spot
      // can start leaks at others. That is why every spot is gone over each time.
      const bool leaking = d == 2 || (d == 1 && st >= 2);
      if (leaking != s.leak->emitting) s.leak->emitting = leaking;
      // Stays visible while drops are still in the air, so that they don't vanish when the leak
      // stops.
      s.leak->set_visible(leaking || s.leak->alive_count() > 0);
    }
  }
  if (raft) {
    raft->hull_speed = speed_mult();
    raft->hull_sink = sink();
    raft->hull_jolt = jolt;
  }
}

bool HullDamage::_local_aboard() const { return raft && raft->aboard; }

// Sends the same pulse for 0 and 1, and only if a callback is set and the local player is aboard.
void HullDamage::_buzz(float amp, float secs) {
  if (!fx || !_local_aboard()) return;
  fx(0, amp, secs);
  fx(1, amp, secs);
}

void HullDamage::_hit_fx(int i, bool big) {
  const Vec3 at = spot_world(i), out = spot_out(i);
  if (_splash) {
    _splash->set_global_position(at - Vec3(0.0f, 0.25f, 0.0f));
    _splash->direction = glm::normalize(out * 0.5f + Vec3(0, 1, 0));
    _splash->emitting = true;
    // A one-shot burst ends by itself, so it has to be restarted for each hit.
    _splash->restart();
  }
  auto play = [&](AudioPlayer3D* p, float pitch) {
    if (!p) return;
    p->set_global_position(at);
    p->set_pitch_scale(pitch);
    p->play();
  };
  // A hit that cost no points sounds higher and so lighter.
  play(_crack_s, big ? _rng.randf_range(0.85f, 1.05f) : 1.25f);
  play(_splash_s, _rng.randf_range(0.9f, 1.1f));
  // Arms the delayed creak, which physics_process counts down and plays.
  _creak_in = 0.35f;
  // Taking the larger value keeps a stronger shake already under way.
  if (raft) raft->_shake = std::max(raft->_shake, 0.085f);
  jolt = Vec2(_rng.randf_range(-0.08f, 0.08f), -0.16f * float(_side(i)));
  // Set here as well because strike and net_apply call _refresh before the effects, when the old
  // jolt was still in place.
  if (raft) raft->hull_jolt = jolt;
  _buzz(0.8f, 0.2f);
}

void HullDamage::_knock_fx(int i) {
  if (_chips) {
    _chips->set_global_position(spot_world(i));
    _chips->direction = spot_out(i);
    _chips->emitting = true;
    _chips->restart();
  }
  if (_knock_s) {
    _knock_s->set_global_position(spot_world(i));
    _knock_s->set_pitch_scale(0.9f + 0.12f * float(knocks[size_t(i)]));
    _knock_s->play();
  }
}

void HullDamage::_patch_fx(int i) {
  if (_knock_s) {
    _knock_s->set_global_position(spot_world(i));
    _knock_s->set_pitch_scale(1.45f);
    _knock_s->play();
  }
  _buzz(0.4f, 0.08f);
}

// Turns a fast hand movement close to a damaged spot into a knock. The speed comes from two
// successive positions: 5 cm in 0.02 s is 2.5 m/s.
void HullDamage::_hand(int h, const Vec3& at, float dt) {
  float& cool = _cool[size_t(h)];
  cool = std::max(0.0f, cool - dt);
  const std::optional<Vec3> was = _prev[size_t(h)];
  // Stored before any return so that the next call always measures from this position, also during
  // the cooldown. The first call has nothing to compare with and only stores.
  _prev[size_t(h)] = at;
  if (!was || cool > 0.0f) return;
  if (glm::distance(at, *was) / std::max(dt, 0.0001f) < KNOCK_SPEED) return;
  for (int i = 0; i < SPOTS; ++i)
    if (depth[size_t(i)] > 0 && glm::distance(at, spot_world(i)) <= KNOCK_R) {
      // The first damaged spot in reach takes the knock and the search ends, so one swing can't
      // hit two spots. The cooldown starts even if the knock completes no patch.
      knock(i, local_id);
      cool = KNOCK_CD;
      return;
    }
}

void HullDamage::physics_process(double dt_d) {
  if (!_built || !raft || raft->idle_copy()) return;
  const float dt = float(dt_d);
  const float l = glm::length(jolt);
  // Shrinks the jolt's length by 0.9 a second without turning it; a length of 0.16 is gone in
  // about 0.18 s. The comparison also keeps a zero length out of the division.
  jolt = l > 0.9f * dt ? jolt * ((l - 0.9f * dt) / l) : Vec2(0.0f);
  raft->hull_jolt = jolt;
  if (_creak_in >= 0.0f) {
    _creak_in -= dt;
    if (_creak_in < 0.0f) creak(-4.0f);
  }
  const bool shown = raft->shown();
  if (state() >= 2 && shown) {
    // This timer runs only while the boat is shown and at state 2 or worse, and otherwise keeps
    // its value.
    _groan -= dt;
    if (_groan <= 0.0f) {
      _groan = _rng.randf_range(CREAK_MIN, CREAK_MAX);
      creak(-10.0f);
    }
  }
  // When hands aren't tracked, their last positions are cleared; otherwise the first movement
  // after a gap would be measured from an old place and could pass for a knock.
  if (cracked() && shown && raft->player_at && raft->hands.grip_at)
    for (int h = 0; h < 2; ++h) _hand(h, raft->hands.grip_at(h), dt);
  else
    _prev = {};
}

}  // namespace vt
