/*
 * Sprays drops and mist from the foot of a waterfall mesh. build finds the foot and the top by
 * their V coordinates, turns this node to face away from the fall, and only then creates the two
 * emitters, whose particles live in world space. After that, process measures the camera's
 * distance at intervals and _check puts both emitters to sleep or wakes them. All emitters share
 * one puff mesh and its material.
 */
#include "world/nature/waterfall_splash.h"

#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/camera3d.h"
#include "engine/core/viewport.h"
#include "engine/core/log.h"
#include "engine/core/text.h"
#include "engine/render/mesh.h"
#include "engine/render/shader_material.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"

namespace vt {
namespace {

// Drawn just above the water's surface, which sits at priority 1 among the transparent.
constexpr int OVER_WATER = 1;

std::shared_ptr<Mesh> puff_mesh() {
  // Made on the first call and kept for the whole run, so a change to this material shows in every
  // splash, drops and mist alike.
  static std::shared_ptr<Mesh> mesh = [] {
    std::shared_ptr<Material> mat;
    if (auto shader = Shader::load(WaterfallSplash::SHADER_PATH)) {
      auto sm = ShaderMaterial::create(shader);
      sm->name = "splash";
      mat = sm;
    } else {
      log_error(strf("WaterfallSplash: %s is missing; the spray draws plain", WaterfallSplash::SHADER_PATH));
      auto st = StandardMaterial3D::create();
      st->albedo_color = Color(0.92f, 0.97f, 1.0f, 1.0f);
      st->unshaded = true;
      mat = st;
    }
    mat->transparency = Transparency::ALPHA;
    mat->render_priority = OVER_WATER;
    MeshData d;
    d.add_surface(PrimitiveMeshes::sphere(0.5f, 1.0f, 7, 4));
    auto m = Mesh::create(std::move(d));
    m->set_surface_material(0, mat);
    return m;
  }();
  return mesh;
}

Vec3 flat(const Vec3& v) { return Vec3(v.x, 0.0f, v.z); }

}  // namespace

WaterfallSplash::WaterfallSplash(std::string name) : Node3D(std::move(name)) { set_process(true); }

CPUParticles3D* WaterfallSplash::_emitter(const char* name, float half, bool drops) {
  auto* e = create_child<CPUParticles3D>(name);
  e->set_mesh(puff_mesh());
  e->set_amount(drops ? 70 : 36);
  e->lifetime = drops ? 0.9f : 2.4f;
  // Particles stay in world space once emitted, so the node must already be in place when the
  // steps at the end of this function run.
  e->local_coords = false;
  e->emission_shape = CPUParticles3D::EmissionShape::BOX;
  // The box keeps in from the ends of the foot: a foot 5 m wide has half = 2.5 and gets an extent
  // of 0.8 * 2.5 = 2.0.
  e->emission_box_extents = Vec3(0.8f * half, 0.05f, 0.1f);
  e->direction = glm::normalize(drops ? Vec3(0, 1, 0.8f) : Vec3(0, 0.45f, 1));
  e->spread = drops ? 28.0f : 22.0f;
  e->initial_velocity_min = drops ? 2.5f : 0.7f;
  e->initial_velocity_max = drops ? 5.5f : 1.6f;
  if (!drops) e->damping_min = 0.3f, e->damping_max = 0.6f;
  // Drops fall under normal gravity, while the mist gets a slight upward pull and keeps rising as
  // it slows.
  e->gravity = drops ? Vec3(0, -9.8f, 0) : Vec3(0, 0.25f, 0);
  e->scale_amount_min = drops ? 0.04f : 0.5f;
  e->scale_amount_max = drops ? 0.09f : 0.95f;
  // Size over life: drops shrink as they fall, mist swells.
  e->scale_curve = drops ? std::vector<std::pair<float, float>>{{0.0f, 1.0f}, {0.4f, 1.0f}, {1.0f, 0.3f}}
                         : std::vector<std::pair<float, float>>{{0.0f, 0.35f}, {0.4f, 1.0f}, {1.0f, 1.25f}};
  const float alpha = drops ? 0.8f : 0.75f;
  e->color_ramp = {{0.0f, Color(1, 1, 1, alpha)}, {1.0f, Color(1, 1, 1, 0)}};
  e->randomness = 0.3f;
  e->lifetime_randomness = 0.3f;
  e->set_cast_shadow(ShadowCasting::OFF);
  // Started full: run one lifetime ahead.
  for (int i = 0; i < 30; ++i) e->step(e->lifetime / 30.0);
  return e;
}

void WaterfallSplash::build(MeshInstance3D& fall) {
  const auto& mesh = fall.mesh();
  if (!mesh || mesh->surface_count() == 0) return;
  const MeshArrays& a = mesh->surface_arrays(0);
  const Transform3D xf = fall.global_transform();
  std::vector<Vec3> foot;
  Vec3 top(0.0f);
  int tops = 0;
  // Stops at the shorter array, so a mesh without UVs yields no foot. Vertices between TOP_V and
  // FOOT_V count for neither end.
  for (size_t i = 0; i < a.positions.size() && i < a.uvs.size(); ++i) {
    const Vec3 w = xf.xform(a.positions[i]);
    if (a.uvs[i].y > FOOT_V) foot.push_back(w);
    else if (a.uvs[i].y < TOP_V) top += w, ++tops;
  }
  // Both are needed below: foot[0] is read and top is divided by tops. Returning here creates no
  // emitters, which _check tolerates.
  if (foot.empty() || tops == 0) return;
  top /= float(tops);
  auto farthest = [&](const Vec3& from) {
    Vec3 best = foot[0];
    for (const Vec3& p : foot)
      if (glm::distance(p, from) > glm::distance(best, from)) best = p;
    return best;
  };
  // Two passes find the ends of the foot from any starting vertex. With points at x = 2, 0 and 6,
  // the first pass goes from 2 to 6 and the second from 6 to 0, so the middle is 3 and half is 3.
  const Vec3 b = farthest(foot[0]);
  const Vec3 a_end = farthest(b);
  middle = (a_end + b) * 0.5f;
  const float half = glm::distance(b, a_end) * 0.5f;
  Vec3 along = flat(b - a_end);
  along = glm::length(along) > 1e-5f ? glm::normalize(along) : Vec3(1, 0, 0);
  Vec3 out = flat(middle - top);
  // A fall whose foot lies straight below its top has no horizontal direction, and normalising a
  // zero vector would give NaN; +Z stands in.
  outward = glm::length(out) > 1e-5f ? glm::normalize(out) : Vec3(0, 0, 1);
  Vec3 z = glm::cross(along, Vec3(0, 1, 0));
  // Flipping both axes together is a half turn about Y, so the basis stays right-handed. With
  // along +X and outward -Z, z starts as +Z and the pair becomes -X and -Z.
  if (glm::dot(z, outward) < 0.0f) along = -along, z = -z;
  set_global_transform(Transform3D(Basis(along, Vec3(0, 1, 0), z), middle));
  _drops = _emitter("Drops", half, true);
  _mist = _emitter("Mist", half, false);
}

void WaterfallSplash::_check(const Vec3* camera) {
  if (!camera) return;
  const bool want = glm::distance(*camera, global_position()) <= SLEEP_DIST;
  // Acts only on a change; otherwise restart would cut the spray off at every check within range.
  if (want == _awake) return;
  _awake = want;
  for (CPUParticles3D* e : {_drops, _mist}) {
    if (!e) continue;
    e->set_visible(want);
    e->emitting = want;
    e->set_process(want);
    if (want) e->restart();
  }
}

void WaterfallSplash::process(double dt) {
  _since += dt;
  if (_since < CHECK_EVERY) return;
  // Cleared before the camera is looked up, so a frame without one waits a full interval before
  // the next try.
  _since = 0.0;
  Viewport* vp = viewport();
  Camera3D* cam = vp ? vp->camera() : nullptr;
  if (!cam) return;
  const Vec3 at = cam->global_position();
  _check(&at);
}

}  // namespace vt
