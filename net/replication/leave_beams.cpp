/*
 * Shows short-lived beams of light that shoot down to a point and fade, drawn from a fixed pool.
 * The constructor makes every node and material up front, hidden; fire claims a beam and resets
 * its age, and process ages the running ones until they expire. A beam's whole appearance follows
 * from its age through look_at, which _place turns into transforms and colours.
 */
#include "net/replication/leave_beams.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/log.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {

namespace {

std::shared_ptr<StandardMaterial3D> beam_material(float strength) {
  auto m = StandardMaterial3D::create();
  m->name = "leave_beam";
  m->unshaded = true;
  m->transparency = Transparency::ADDITIVE;
  m->cull_mode = CullMode::DISABLED;
  m->fog_disabled = true;
  m->depth_write_disabled = true;
  // Each part gets its own material because _place rewrites this colour as its beam fades; a
  // shared one would fade all beams together.
  m->albedo_color = Color(LeaveBeams::COLOR.r, LeaveBeams::COLOR.g, LeaveBeams::COLOR.b, strength);
  return m;
}

LeaveBeams::Part make_part(Node3D* parent, const char* name, float radius, float strength) {
  LeaveBeams::Part p;
  p.radius = radius;
  p.strength = strength;
  p.material = beam_material(strength);
  p.node = parent->create_child<MeshInstance3D>(name);
  p.node->set_mesh(LeaveBeams::tube());
  p.node->set_material_override(p.material);
  p.node->set_cast_shadow(ShadowCasting::OFF);
  p.node->set_extra_cull_margin(LeaveBeams::CULL_MARGIN);
  p.node->set_visibility_range(0.0f, 0.0f);
  p.node->set_top_level(true);
  p.node->hide();
  return p;
}

}  // namespace

std::shared_ptr<Mesh> LeaveBeams::tube() {
  static std::shared_ptr<Mesh> mesh = [] {
    MeshData d;
    d.name = "leave_beam";
    // Unit radius, so a part's scale is its radius.
    d.add_surface(PrimitiveMeshes::cylinder(1.0f, 1.0f, 1.0f, 8, 1, false, false));
    return Mesh::create(std::move(d));
  }();
  return mesh;
}

LeaveBeams::LeaveBeams() : Node3D("LeaveBeams") {
  set_process(true);
  for (int i = 0; i < POOL; ++i) {
    Beam& b = _beams[size_t(i)];
    b.core = make_part(this, "Core", CORE_R, CORE_ALPHA);
    b.halo = make_part(this, "Halo", HALO_R, HALO_ALPHA);
  }
}

LeaveBeams::~LeaveBeams() = default;

// Takes the first idle beam; with none free, the longest-running one is cut short and restarted at
// the new foot. The beam is placed at once, so it is visible before the next process call.
void LeaveBeams::fire(const Vec3& foot) {
  if (!std::isfinite(foot.x) || !std::isfinite(foot.y) || !std::isfinite(foot.z)) {
    log_warn("LeaveBeams: a beam was asked for at a point that is not finite; none is fired");
    return;
  }
  Beam* pick = nullptr;
  for (Beam& b : _beams)
    if (b.idle()) {
      pick = &b;
      break;
    }
  if (!pick)
    for (Beam& b : _beams)
      if (!pick || b.age > pick->age) pick = &b;  // the first of equal ages
  pick->age = 0.0;
  pick->foot = foot;
  _place(*pick);
}

LeaveBeams::Look LeaveBeams::look_at(double age) {
  Look l;
  // The floor of 0.02 keeps a new beam's length, and so its scale, above zero.
  l.reach = float(std::clamp(age / SHOOT, 0.02, 1.0));
  // Stays at 1 until SHOOT, then falls over LIFE. Squaring makes it drop quickly at first: halfway
  // through LIFE the fade is 0.25.
  double f = 1.0 - std::clamp((age - SHOOT) / LIFE, 0.0, 1.0);
  l.fade = float(f * f);
  // Peaks at 2.5 when the beam lands and is back to 1 at 0.2 either side of that moment.
  l.flash = float(1.0 + 1.5 * std::clamp(1.0 - std::fabs(age - SHOOT) / 0.2, 0.0, 1.0));
  return l;
}

int LeaveBeams::running() const {
  int n = 0;
  for (const Beam& b : _beams) n += b.idle() ? 0 : 1;
  return n;
}

void LeaveBeams::_place(Beam& b) {
  Look l = look_at(b.age);
  float length = HEIGHT * l.reach;
  // It hangs from its top, HEIGHT above the foot, and reaches down `length`.
  Vec3 centre = b.foot + Vec3(0.0f, HEIGHT - length * 0.5f, 0.0f);
  // The cap flattens the peak of the flash, so full brightness holds for about 0.07 either side of
  // SHOOT.
  float bright = std::min(l.flash, 2.0f);
  for (Part* p : {&b.core, &b.halo}) {
    float r = p->radius;
    if (p == &b.halo) r *= 1.0f + 0.6f * (1.0f - l.fade);  // the halo widens as it fades
    p->node->set_transform(Transform3D(Basis::from_scale(Vec3(r, length, r)), centre));
    p->material->albedo_color = Color(COLOR.r * bright, COLOR.g * bright, COLOR.b * bright, p->strength * l.fade);
    p->node->show();
  }
}

void LeaveBeams::process(double dt) {
  // A bad time step counts as zero; a NaN added to an age would never reach the end test below.
  if (!std::isfinite(dt) || dt < 0.0) dt = 0.0;
  for (Beam& b : _beams) {
    if (b.idle()) continue;
    b.age += dt;
    // The fade reaches 0 at exactly this age, so hiding the parts causes no visible jump. The age
    // of -1 hands the beam back to the pool.
    if (b.age >= SHOOT + LIFE) {
      b.age = -1.0;
      b.core.node->hide();
      b.halo.node->hide();
      continue;
    }
    _place(b);
  }
}

}  // namespace vt
