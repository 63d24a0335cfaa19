/*
 * Runs a jar of fireflies that either of two hands can pick up, open, fill and put away. setup
 * builds the child nodes, and step, called each frame, moves the dots, works the lid and scooping
 * while the jar is held, then handles grabbing, letting go and falling. fill is the central state:
 * _look turns it into light and visible dots, and item_id into an item name. All jars share the
 * claimed array, which keeps one hand from serving two jars.
 */
#include "world/lights/held_light.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/omni_light_3d.h"
#include "world/nature/ambient.h"

namespace vt {

// One entry per hand, null when free. A jar clears an entry only after checking that it is its
// own, so it can't release a hand that another jar holds.
std::array<HeldLight*, 2> HeldLight::claimed{nullptr, nullptr};

const std::map<std::string, HeldLightKind>& HeldLight::KINDS() {
  static const std::map<std::string, HeldLightKind> k = {
      {"jar", {Color(1.0f, 0.88f, 0.2f, 1.0f), 4.0f, 1.2f, "firefly_jar"}},
  };
  return k;
}

namespace {
std::shared_ptr<Mesh> mesh_of(MeshArrays a, std::shared_ptr<Material> mat) {
  MeshData d;
  d.add_surface(std::move(a));
  auto m = Mesh::create(std::move(d));
  m->set_surface_material(0, std::move(mat));
  return m;
}

// Brings an angle difference back to the short way round: going from 3.1 to -3.1 gives -6.2, which
// becomes about 0.08 instead of nearly a full turn.
float wrap_pi(float a) {
  while (a > PI) a -= TAU;
  while (a < -PI) a += TAU;
  return a;
}
}  // namespace

// Without this, the shared array would keep a dangling pointer and the hand would count as taken.
HeldLight::~HeldLight() {
  for (auto& c : claimed)
    if (c == this) c = nullptr;
}

// An unknown kind falls back to the "jar" row, which must therefore stay in KINDS. Every call
// creates a new set of child nodes.
void HeldLight::setup(const std::string& k) {
  auto it = KINDS().find(k);
  if (it == KINDS().end()) {
    log_warn("HeldLight: no kind \"" + k + "\"; it is a jar");
    it = KINDS().find("jar");
  }
  kind = it->first;
  const HeldLightKind& row = it->second;
  light = create_child<OmniLight3D>("Light");
  light->set_position(Vec3(0, 0.25f, 0));
  light->color = row.colour;
  light->range = row.range;
  light->energy = row.energy;
  light->shadow_enabled = false;

  auto glass_mat = StandardMaterial3D::create();
  glass_mat->albedo_color = Color(0.8f, 0.95f, 0.85f, 0.22f);
  glass_mat->transparency = Transparency::ALPHA;
  glass_mat->cull_mode = CullMode::DISABLED;
  auto* glass = create_child<MeshInstance3D>("Glass");
  glass->set_mesh(mesh_of(PrimitiveMeshes::cylinder(0.075f, 0.07f, 0.17f, 8), glass_mat));
  glass->set_position(Vec3(0, 0.085f, 0));
  glass->set_cast_shadow(ShadowCasting::OFF);

  auto cork_mat = StandardMaterial3D::create();
  cork_mat->albedo_color = Color(0.4f, 0.27f, 0.14f, 1.0f);
  _cork = create_child<MeshInstance3D>("Cork");
  _cork->set_mesh(mesh_of(PrimitiveMeshes::box(Vec3(0.1f, 0.03f, 0.1f)), cork_mat));

  std::shared_ptr<Material> dot_mat;
  // If the shader can't be loaded, an unshaded material of the same colour keeps the dots visible
  // in the dark.
  if (auto shader = Shader::load(ORB_SHADER)) {
    auto m = ShaderMaterial::create(shader);
    m->set_param("glow", Color(1.0f, 0.92f, 0.35f, 1.0f));
    dot_mat = m;
  } else {
    auto m = StandardMaterial3D::create();
    m->albedo_color = Color(1.0f, 0.92f, 0.35f, 1.0f);
    m->unshaded = true;
    dot_mat = m;
  }
  auto dot_mesh = mesh_of(PrimitiveMeshes::sphere(0.009f, 0.018f, 6, 4), dot_mat);
  for (int i = 0; i < DOTS; ++i) {
    auto* d = create_child<MeshInstance3D>("Dot" + std::to_string(i));
    d->set_mesh(dot_mesh);
    d->set_cast_shadow(ShadowCasting::OFF);
    _dots.push_back(d);
  }
  // Comes last because _look works on the light, cork and dots made above. A new jar starts
  // closed, empty and dark.
  reset_jar(0.0f);
}

// An open jar has no item, which is also what stops step from stowing it. The 0.05 limit matches
// is_lit, so a jar counts as a firefly jar exactly when it glows.
std::string HeldLight::item_id() const {
  if (open) return "";
  if (kind == "jar") return fill > 0.05f ? "firefly_jar" : "empty_jar";
  auto it = KINDS().find(kind);
  return it == KINDS().end() ? "" : it->second.item;
}

bool HeldLight::is_lit() const { return kind == "jar" ? fill > 0.05f : true; }

// The empty jar is handled apart because it is a state of the "jar" kind and not a row of the
// table.
std::string HeldLight::kind_of_item(const std::string& item) {
  for (const auto& [k, row] : KINDS())
    if (item == row.item) return k;
  return item == "empty_jar" ? "jar" : "";
}

float HeldLight::fill_of_item(const std::string& item) { return item == "firefly_jar" ? 1.0f : 0.0f; }

int HeldLight::dots_shown() const {
  int n = 0;
  for (auto* d : _dots) n += d->visible() ? 1 : 0;
  return n;
}

void HeldLight::_look() {
  if (_cork) {
    if (open)
      _cork->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 0, 1), deg_to_rad(-35.0f)), Vec3(0.1f, 0.23f, 0)));
    else
      _cork->set_transform(Transform3D(Basis(), LID));
  }
  if (light) light->set_visible(is_lit());
  // Rounds up, so a small rest still shows a dot: at a fill of 0.04 the light is already off but a
  // dot remains. The 0.001 keeps a product such as 3.00001 from showing a fourth dot.
  int shown = int(std::ceil(float(DOTS) * fill - 0.001f));
  for (size_t i = 0; i < _dots.size(); ++i) _dots[i]->set_visible(int(i) < shown);
}

// Also lets go of the lid, but leaves the holding hand and its claim alone, so a jar can be
// refilled while held.
void HeldLight::reset_jar(float f) {
  open = false;
  fill = std::clamp(f, 0.0f, 1.0f);
  start_fill = fill;
  if (_lid_hand >= 0 && claimed[size_t(_lid_hand)] == this) claimed[size_t(_lid_hand)] = nullptr;
  _lid_hand = -1;
  _twist = 0.0f;
  _scoop_timer = 0.0f;
  _last_mouth.reset();
  _look();
}

void HeldLight::release_hand() {
  if (_lid_hand >= 0 && claimed[size_t(_lid_hand)] == this) claimed[size_t(_lid_hand)] = nullptr;
  _lid_hand = -1;
  if (holder >= 0 && claimed[size_t(holder)] == this) claimed[size_t(holder)] = nullptr;
  holder = -1;
  _stand_upright();
}

// Keeps the heading and drops pitch and roll. If the jar's z axis points straight up or down, no
// heading is left and yaw becomes 0.
void HeldLight::_stand_upright() {
  Vec3 z = global_transform().basis.z();
  z.y = 0.0f;
  float yaw = glm::dot(z, z) <= 0.0001f ? 0.0f : std::atan2(z.x, z.z);
  set_global_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), yaw), global_position()));
}

void HeldLight::seat(int i) {
  Vec3 h = py.hand_pos ? py.hand_pos(i) : global_position();
  if (py.hand_basis) {
    Basis b = py.hand_basis(i).orthonormalized();
    // Solves for the origin that puts the jar's GRIP point exactly at the hand, whatever the
    // hand's rotation.
    set_global_transform(Transform3D(b, h - b.xform(GRIP)));
  } else {
    set_global_position(h);
  }
}

// Measured in the jar's own frame, so turning the jar under a still hand counts as twisting the
// lid too.
float HeldLight::_angle_of(const Vec3& p) const {
  Transform3D xf = global_transform().orthonormalized();
  Vec3 local = xf.xform_inv(p);
  return std::atan2(local.z, local.x);
}

void HeldLight::step(double dt) {
  _clock += dt;
  float t = float(_clock);
  for (size_t k = 0; k < _dots.size(); ++k) {
    float p = 1.7f * float(k);
    // Each dot's phase is shifted by 1.7 so they don't move together. Heights stay between 0.035
    // and 0.135, inside the glass that spans 0 to 0.17.
    _dots[k]->set_position(Vec3(0.04f * std::sin(0.9f * t + p), 0.085f + 0.05f * std::sin(0.7f * t + 1.3f * p),
                                0.04f * std::cos(1.1f * t + 0.8f * p)));
  }
  if (holder >= 0) {
    // Must run before the hand loop, which overwrites _was_grip; the lid grab needs last frame's
    // value to see the hand closing.
    _lid_and_scoop(dt);
  } else if (open && fill > 0.0f) {
    fill = std::max(0.0f, fill - ESCAPE * float(dt));
    _look();
  }
  const float s = _scale();
  for (int i = 0; i < 2; ++i) {
    bool g = py.hand_grip && py.hand_grip(i);
    Vec3 h = py.hand_pos ? py.hand_pos(i) : Vec3(0.0f);
    if (holder < 0) {
      // Only the moment of closing grabs, so a fist moved into the jar doesn't pick it up.
      bool closes = g && !_was_grip[size_t(i)];
      if (closes && !claimed[size_t(i)] && glm::distance(h, global_position() + Vec3(0, 0.15f, 0)) <= GRAB * s) {
        holder = i;
        claimed[size_t(i)] = this;
        _fall_speed = 0.0f;
      }
    } else if (holder == i) {
      seat(i);
      // A sticky jar stays in an open hand until that hand first grips; from then on, opening the
      // hand lets go.
      if (g) sticky = false;
      if (!g && !sticky) {
        claimed[size_t(i)] = nullptr;
        holder = -1;
        _stand_upright();
        // Without a head position the distance is huge, so the jar is dropped and never stowed.
        Vec3 head = py.head_pos ? py.head_pos() : Vec3(1e9f);
        if (glm::distance(h, head) <= STOW * s && !item_id().empty()) {
          if (_lid_hand >= 0 && claimed[size_t(_lid_hand)] == this) claimed[size_t(_lid_hand)] = nullptr;
          _lid_hand = -1;
          _was_grip[size_t(i)] = g;
          // Both hands are freed before the signal, and the return follows at once, so no member
          // is touched after the handlers have run.
          stowed.emit(kind);
          return;
        }
      }
    }
    _was_grip[size_t(i)] = g;
  }
  if (holder < 0 && global_position().y > floor_y) {
    // Speed is updated before position: from rest, a step of 0.1 s gives -0.98 and a drop of
    // 0.098. The clamp stops the jar at floor_y.
    _fall_speed -= 9.8f * float(dt);
    Vec3 p = global_position();
    p.y = std::max(floor_y, p.y + _fall_speed * float(dt));
    set_global_position(p);
  }
}

// Expects holder to be 0 or 1, since the other hand is computed as 1 - holder.
void HeldLight::_lid_and_scoop(double dt) {
  const int o = 1 - holder;
  const float s = _scale();
  const Transform3D xf = global_transform();
  bool g = py.hand_grip && py.hand_grip(o);
  Vec3 h = py.hand_pos ? py.hand_pos(o) : Vec3(0.0f);
  if (_lid_hand < 0) {
    if (g && !_was_grip[size_t(o)] && !claimed[size_t(o)] && glm::distance(h, xf.xform(LID)) <= LID_GRAB * s) {
      _lid_hand = o;
      claimed[size_t(o)] = this;
      _twist = 0.0f;
      _lid_angle = _angle_of(h);
    }
  } else if (!(py.hand_grip && py.hand_grip(_lid_hand))) {
    if (claimed[size_t(_lid_hand)] == this) claimed[size_t(_lid_hand)] = nullptr;
    _lid_hand = -1;
  } else {
    float a = _angle_of(py.hand_pos ? py.hand_pos(_lid_hand) : h);
    // The sum is signed, so turning back cancels progress. A full TWIST either way toggles the
    // lid, and the reset means the next toggle needs another full one.
    _twist += wrap_pi(a - _lid_angle);
    _lid_angle = a;
    if (std::abs(_twist) >= TWIST) {
      open = !open;
      _twist = 0.0f;
      _look();
    }
  }
  Vec3 mouth = xf.xform(MOUTH);
  // The first sample has no predecessor and counts as speed 0. The mouth is tracked while closed
  // as well, so the speed is right in the frame the lid opens.
  float speed = (_last_mouth && dt > 0.0) ? glm::distance(mouth, *_last_mouth) / float(dt) : 0.0f;
  _last_mouth = mouth;
  if (!open) return;
  if (fill > 0.0f) {
    fill = std::max(0.0f, fill - ESCAPE * float(dt));
    _look();
  }
  if (speed < SCOOP_SPEED || fill >= 1.0f) return;
  // Time adds up only in frames with a fast enough swing, and slow frames pause it without
  // clearing it.
  _scoop_timer += float(dt);
  if (_scoop_timer < SCOOP_EVERY) return;
  if (!tree()) return;
  for (Node* n : tree()->nodes_in_group(FireflySwarm::GROUP)) {
    auto* swarm = dynamic_cast<FireflySwarm*>(n);
    if (!swarm || !swarm->is_visible_in_tree() || swarm->count <= 0) continue;
    if (glm::distance(swarm->global_position(), mouth) > FireflySwarm::RADIUS) continue;
    // A swarm that gives nothing is passed over for the next. The timer restarts only after a
    // catch, so a swing through empty air can still catch in the next fast frame, and the break
    // limits each catch to one.
    if (!swarm->take()) continue;
    fill = std::min(1.0f, fill + ONE);
    _scoop_timer = 0.0f;
    _look();
    break;
  }
}

}  // namespace vt
