/*
 * Lays out ramps along straight lanes, draws each cluster as one multimesh and lets a passing raft
 * ask for a boost. Entering the tree fills `ramps` and `clusters` once and then hands out the
 * building work; the spray job sets `built`, and until then neither process nor physics_process
 * does anything. Each frame the clusters near the camera are posed from Sea's wave model, while
 * each physics step runs cooldowns, skid spray and trigger zones. Clusters hold indices into
 * `ramps`, so the two vectors must come from the same plan and keep their order.
 */
#include "world/raft/sea_ramps.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/viewport.h"
#include "engine/math/rng.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"
#include "game/core/train.h"
#include "world/raft/raft.h"
#include "world/sea/sea.h"
#include "world/sea/splash_fx.h"

namespace vt {

namespace {

// A positive angle takes +x towards -z: (1, 0, 0) turned by a quarter gives (0, 0, -1). The yaw in
// plan uses the same sense.
Vec3 turn_y(const Vec3& v, float a) {
  return Vec3(v.x * std::cos(a) + v.z * std::sin(a), v.y, -v.x * std::sin(a) + v.z * std::cos(a));
}

// Flat-shaded triangles with a colour each; cylinders' ends come out 10 % darker.
struct Builder {
  MeshArrays out;
  // Bakes a part into `out` under a transform. The part's own normals serve just the end test; the
  // stored ones are worked out again from the moved corners, which gives the flat look.
  void add(const MeshArrays& part, const Transform3D& xf, const Color& c, bool dark_ends = false) {
    const Color end(c.r * 0.9f, c.g * 0.9f, c.b * 0.9f, 1.0f);
    auto idx = part.indices;
    // A part without indices is read as plain corner triples 0, 1, 2, 3 and so on.
    if (idx.empty())
      for (uint32_t i = 0; i < part.positions.size(); ++i) idx.push_back(i);
    for (size_t t = 0; t + 2 < idx.size(); t += 3) {
      bool cap = dark_ends && !part.normals.empty();
      // An end is a triangle whose three normals all lie along the part's own y axis. The test
      // comes before the transform, so it still finds the ends of a barrel laid on its side.
      for (int k = 0; k < 3 && cap; ++k) cap = std::fabs(part.normals[idx[t + size_t(k)]].y) > 0.9f;
      tri(xf.xform(part.positions[idx[t]]), xf.xform(part.positions[idx[t + 1]]), xf.xform(part.positions[idx[t + 2]]),
          cap ? end : c);
    }
  }
  void tri(const Vec3& a, const Vec3& b, const Vec3& c, const Color& col) {
    Vec3 n = glm::cross(b - a, c - a);
    // A triangle with no area has no normal to normalize, so it gets straight up instead of NaN.
    n = glm::length(n) > 1e-9f ? glm::normalize(n) : Vec3(0, 1, 0);
    for (const Vec3& p : {a, b, c}) {
      out.positions.push_back(p);
      out.normals.push_back(n);
      out.colors.push_back(col);
      // Corners are not shared between triangles, so the next index is simply the number of
      // indices so far, which equals the new corner's position in the list.
      out.indices.push_back(uint32_t(out.indices.size()));
    }
  }
};

std::shared_ptr<Mesh> drop_mesh() { return SplashFx::spray_drop("ramp_drop", 0.07f, Color(0.95f, 0.98f, 1.0f, 1.0f)); }

}  // namespace

SeaRamps::SeaRamps(std::string name) : Node3D(std::move(name)) {
  set_process(true);
  set_physics_process(true);
}

std::vector<SeaRamps::Ramp> SeaRamps::plan(std::vector<Cluster>* out) {
  std::vector<Ramp> rs;
  if (out) out->clear();
  for (size_t lane = 0; lane < LANES.size(); ++lane) {
    const Lane& l = LANES[lane];
    const Vec3 a(l.from.x, 0, l.from.y), b(l.to.x, 0, l.to.y);
    // The lane to (-672, 528) with fraction 0.5 puts its centre at (-336, 0, 264).
    const Vec3 centre = a + (b - a) * l.fraction;
    const Vec3 d = glm::normalize(b - a);
    // Level and square to the lane: d = (1, 0, 0) gives side = (0, 0, 1).
    const Vec3 side(-d.z, 0.0f, d.x);
    Cluster c;
    c.centre = centre;
    for (int j = 0; j < 3; ++j) {
      const Place& pl = LAYOUT[size_t(j)];
      Ramp r;
      // The three ramps are fanned by -0.12, 0 and +0.12 rad so they don't stand parallel. A sign
      // of -1 turns the third to face back towards the hub, so a cluster serves rafts going both
      // ways.
      r.dir = turn_y(d * pl.sign, 0.12f * float(j - 1));
      r.pos = centre + d * pl.along + side * pl.side;
      // The mesh climbs along its local +x, and this yaw turns +x onto dir: dir = (0, 0, 1) gives
      // a yaw of -pi/2.
      r.yaw = std::atan2(-r.dir.z, r.dir.x);
      // Counted over all ramps rather than within the cluster, so neighbours bob out of step.
      r.phase = 1.7f * float(rs.size());
      r.cluster = int(lane);
      r.i = j;
      // Taken before the push, when the size is the index the ramp is about to get.
      c.ramps[size_t(j)] = int(rs.size());
      rs.push_back(r);
    }
    if (out) out->push_back(c);
  }
  return rs;
}

std::shared_ptr<Mesh> SeaRamps::ramp_mesh() {
  const Color woods[4] = {Color(0.62f, 0.42f, 0.24f), Color(0.56f, 0.37f, 0.21f), Color(0.67f, 0.47f, 0.27f),
                          Color(0.6f, 0.4f, 0.22f)};
  const Color dark(0.38f, 0.24f, 0.13f), red(0.78f, 0.16f, 0.12f), barrel(0.72f, 0.44f, 0.2f),
      iron(0.25f, 0.25f, 0.28f), gold(0.98f, 0.78f, 0.2f);
  // The rise is 0.46 over a run of 4.6, about 0.1 rad or 5.7 degrees; s is the length along the
  // slope, about 4.62.
  const float slope = std::atan2(H - LOW_END, L);
  const float s = std::sqrt(L * L + (H - LOW_END) * (H - LOW_END));
  // 0.27 is halfway between the low end (0.04) and the high end (0.5). In this sloped frame y = 0
  // is the deck's top, so the 0.08 thick planks are centred at -0.04.
  const Transform3D sloped(Basis::from_axis_angle(Vec3(0, 0, 1), slope), Vec3(0, 0.27f, 0));
  auto at = [](const Vec3& p) { return Transform3D(Basis(), p); };
  Builder b;
  Rng rng(7);
  for (int k = 0; k < 10; ++k) {
    // The width varies at one edge alone: the plank grows by w and shifts by w / 2, so its -z edge
    // stays at -1.5 and its +z edge lands at 1.5 + w.
    const float w = rng.randf_range(-0.12f, 0.12f);
    const float x = (float(k) + 0.5f) * s / 10.0f - s / 2.0f;
    b.add(PrimitiveMeshes::box(Vec3(s / 10.0f - 0.045f, 0.08f, W + w)), sloped * at(Vec3(x, -0.04f, w / 2.0f)),
          woods[k % 4]);
  }
  for (float z : {-1.2f, 1.2f}) b.add(PrimitiveMeshes::box(Vec3(s, 0.14f, 0.16f)), sloped * at(Vec3(0, -0.15f, z)), dark);
  b.add(PrimitiveMeshes::box(Vec3(0.22f, 0.14f, 3.12f)), at(Vec3(2.2f, 0.55f, 0)), red);
  for (float z : {-1.2f, 1.2f}) b.add(PrimitiveMeshes::box(Vec3(0.16f, 0.75f, 0.16f)), at(Vec3(2.05f, 0.125f, z)), dark);
  b.add(PrimitiveMeshes::box(Vec3(0.1f, 0.1f, 2.5f)),
        Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), 0.45f), Vec3(2.05f, 0.2f, 0)), dark);
  // The floats: barrels lying across, each with two hoops.
  const Basis across = Basis::from_axis_angle(Vec3(1, 0, 0), 1.5707963f);
  struct Float {
    float x, y, r;
  };
  for (const Float& f : {Float{1.3f, -0.02f, 0.34f}, Float{-0.7f, -0.1f, 0.27f}})
    for (float z : {-0.72f, 0.72f}) {
      b.add(PrimitiveMeshes::cylinder(f.r, f.r, 1.25f, 10, 1), Transform3D(across, Vec3(f.x, f.y, z)), barrel, true);
      for (float h : {-0.42f, 0.42f})
        b.add(PrimitiveMeshes::cylinder(f.r + 0.018f, f.r + 0.018f, 0.07f, 10, 1),
              Transform3D(across, Vec3(f.x, f.y, z + h)), iron);
    }
  for (float z : {-1.52f, 1.52f}) {
    const Vec3 foot(2.2f, 0.6f, z);
    b.add(PrimitiveMeshes::box(Vec3(0.06f, 1.0f, 0.06f)), at(foot + Vec3(0, 0.5f, 0)), dark);
    const float out = z > 0.0f ? 0.06f : -0.06f;
    b.tri(foot + Vec3(0, 1, 0), foot + Vec3(0, 0.62f, 0), foot + Vec3(-0.7f, 0.84f, out), z > 0.0f ? gold : red);
  }
  auto mat = StandardMaterial3D::create();
  mat->name = "sea_ramp";
  mat->vertex_color_use_as_albedo = true;
  mat->roughness = 1.0f;
  mat->metallic_specular = 0.1f;
  // The pennants are single triangles and have to show from both sides.
  mat->cull_mode = CullMode::DISABLED;
  mat->marks.insert("keep");  // the flat look only makes it matte
  MeshData d;
  d.name = "sea_ramp";
  d.add_surface(std::move(b.out));
  auto mesh = Mesh::create(std::move(d));
  mesh->set_surface_material(0, mat);
  return mesh;
}

// Gives the pose relative to the cluster's centre because the multimesh node already stands there.
// The ramp keeps its place in x and z; just its height and tilt follow the sea.
Transform3D SeaRamps::ramp_pose(const Ramp& r, const Vec3& centre, double t) {
  const Vec3 p = r.pos, d = r.dir, sd(-d.z, 0.0f, d.x);
  const float ph = r.phase, tf = float(t);
  auto wave = [t](const Vec3& q) { return Sea::wave(q.x, q.z, t); };
  const float y = wave(p) + 0.05f * std::sin(1.1f * tf + ph) - 0.04f;
  // The slope is measured over 4 m along the ramp and 0.6 of its angle is used. A wave 0.4 m
  // higher ahead than behind gives atan(0.1) * 0.6, about 0.06 rad with the front end up, before
  // the small idle sway.
  const float pitch = 0.6f * std::atan((wave(p + 2.0f * d) - wave(p - 2.0f * d)) / 4.0f) + 0.025f * std::sin(0.9f * tf + ph);
  const float roll = 0.6f * std::atan((wave(p + 1.5f * sd) - wave(p - 1.5f * sd)) / 3.0f) + 0.03f * std::sin(0.7f * tf + 1.3f * ph);
  // Yaw is outermost, so both tilts turn about the ramp's own axes and not the world's.
  const Basis b = Basis::from_axis_angle(Vec3(0, 1, 0), r.yaw) * Basis::from_axis_angle(Vec3(0, 0, 1), pitch) *
                  Basis::from_axis_angle(Vec3(1, 0, 0), roll);
  return Transform3D(b, Vec3(p.x - centre.x, y, p.z - centre.z));
}

bool SeaRamps::in_zone(const Ramp& r, const Vec3& rel) {
  // Compares squares, which spares a root for the many ramps that are far away. Height plays no
  // part in the zone.
  if (rel.x * rel.x + rel.z * rel.z > REACH * REACH) return false;
  const float along = rel.x * r.dir.x + rel.z * r.dir.z;
  const float side = std::fabs(-rel.x * r.dir.z + rel.z * r.dir.x);
  // The zone runs from 0.6 before the low end to just past the middle: along between -2.9 and 0.2,
  // side under 1.7. A raft 2.5 short of the centre is in, one 1 beyond it is out. Travel direction
  // is not tested here; ramp_boost is given dir for that.
  return along > -L / 2.0f - 0.6f && along < 0.2f && side < W / 2.0f + 0.2f;
}

void SeaRamps::enter_tree() {
  Node3D::enter_tree();
  // Entering the tree a second time must not plan again: new clusters would lose their nodes and
  // the jobs would be queued twice.
  if (_planned) return;
  _planned = true;
  ramps = plan(&clusters);
  // A queued job may run after this node is gone, so it holds a reference it can test instead of a
  // bare pointer.
  ObjectRef<SeaRamps> self(this);
  auto job = [self](auto fn) {
    return [self, fn] {
      if (SeaRamps* s = self.get()) fn(*s);
    };
  };
  std::vector<std::pair<std::function<void()>, std::optional<Vec3>>> jobs;
  std::vector<std::string> names;
  jobs.push_back({job([](SeaRamps& s) { s._build_mesh(); }), std::nullopt});
  names.push_back("sea ramps mesh");
  for (int c = 0; c < int(clusters.size()); ++c) {
    // The index is captured rather than a pointer to the cluster, and the centre goes along as the
    // job's place in the world.
    jobs.push_back({job([c](SeaRamps& s) { s._build_cluster(c); }), clusters[size_t(c)].centre});
    names.push_back("sea ramps");
  }
  jobs.push_back({job([](SeaRamps& s) { s._build_spray(); }), std::nullopt});
  names.push_back("sea ramps spray");
  if (Train* t = Train::main) {
    for (size_t i = 0; i < jobs.size(); ++i) t->add(this, jobs[i].first, jobs[i].second, 0.0, names[i], "build");
  } else {
    for (auto& j : jobs) j.first();
  }
}

void SeaRamps::_build_mesh() {
  if (!_mesh) _mesh = ramp_mesh();
}

void SeaRamps::_build_cluster(int c) {
  _build_mesh();  // every cluster draws the one mesh; it is made first
  Cluster& cl = clusters[size_t(c)];
  // A cluster that already has its node is left alone, so a repeated job makes no second one.
  if (cl.mmi) return;
  auto* mmi = create_child<MultiMeshInstance3D>(strf("RampCluster%d", c));
  auto mm = MultiMesh::create();
  mm->set_mesh(_mesh);
  mm->set_instance_count(3);
  mmi->set_multimesh(mm);
  mmi->set_cast_shadow(ShadowCasting::OFF);
  // The instances move every frame, so a fixed box stands in for their bounds. The farthest ramp
  // sits hypot(28, 9), about 29.4, from the centre, well inside 45.
  mmi->set_custom_aabb(AABB(Vec3(-45, -2, -45), Vec3(90, 5, 90)));
  mmi->set_visibility_range(0.0f, FADE_END);
  mmi->set_position(cl.centre);
  cl.mmi = mmi;
  const double t = Sea::sea_time();
  // Posed at once, since pose_near passes over clusters that are too far from the camera.
  for (int k = 0; k < 3; ++k) mm->set_instance_transform(k, ramp_pose(ramps[size_t(cl.ramps[size_t(k)])], cl.centre, t));
}

void SeaRamps::_build_spray() {
  if (built) return;
  auto emitter = [this](const char* name, int n, float life) {
    auto* e = create_child<CPUParticles3D>(name);
    // Top level and world coordinates together: the emitter is placed in world space, and drops
    // already thrown stay behind when it moves on.
    e->set_top_level(true);
    e->set_mesh(drop_mesh());
    e->set_amount(n);
    e->lifetime = life;
    e->local_coords = false;
    e->gravity = Vec3(0, -9.8f, 0);
    e->scale_amount_min = 0.6f;
    e->scale_amount_max = 1.4f;
    e->direction = Vec3(0, 1, 0);
    e->set_cast_shadow(ShadowCasting::OFF);
    e->emitting = false;
    return e;
  };
  _skid = emitter("SkidSpray", 60, 0.7f);
  _skid->spread = 55.0f;
  _skid->initial_velocity_min = 1.5f;
  _skid->initial_velocity_max = 4.0f;
  _skid->emission_shape = CPUParticles3D::EmissionShape::BOX;
  _skid->emission_box_extents = Vec3(0.4f, 0.05f, 0.8f);
  _kick = emitter("KickSplash", 40, 0.9f);
  // Fires one burst per restart, with nearly all its drops leaving together.
  _kick->one_shot = true;
  _kick->explosiveness = 0.9f;
  _kick->spread = 70.0f;
  _kick->initial_velocity_min = 2.0f;
  _kick->initial_velocity_max = 5.0f;
  _kick->emission_shape = CPUParticles3D::EmissionShape::SPHERE;
  _kick->emission_sphere_radius = 0.8f;
  // Set last, so the per-frame code starts after both emitters exist.
  built = true;
}

int SeaRamps::pose_near(const Vec3& at, double t) {
  int n = 0;
  for (Cluster& c : clusters) {
    if (!c.mmi || !c.mmi->multimesh()) continue;
    const float dx = c.centre.x - at.x, dz = c.centre.z - at.z;
    // NEAR (260) lies beyond FADE_END (220), so a cluster is already moving with the swell when it
    // comes into view.
    if (dx * dx + dz * dz > NEAR * NEAR) continue;
    for (int k = 0; k < 3; ++k)
      c.mmi->multimesh()->set_instance_transform(k, ramp_pose(ramps[size_t(c.ramps[size_t(k)])], c.centre, t));
    ++n;
  }
  return n;
}

void SeaRamps::process(double) {
  if (!built) return;
  Viewport* vp = viewport();
  Camera3D* cam = vp ? vp->camera() : nullptr;
  // Without a camera the clusters round the world's origin are posed.
  pose_near(cam ? cam->global_position() : Vec3(0.0f), Sea::sea_time());
}

void SeaRamps::physics_process(double dt_d) {
  if (!built) return;
  const float dt = float(dt_d);
  // Cooldowns run down even while there is no raft.
  for (Ramp& r : ramps) r.cd = std::max(0.0f, r.cd - dt);
  // Asked again on each step until a raft turns up, and again once the known one is gone.
  if (!raft.valid() && raft_of) raft = ObjectRef<Raft>(raft_of());
  Raft* b = raft.get();
  if (!b) return;
  const float skid = b->skidding();
  const bool spray = skid > 0.08f && b->is_visible_in_tree();
  if (_skid) {
    _skid->emitting = spray;
    if (spray) {
      _skid->set_global_position(b->global_position() - b->fwd_dir() * 0.9f + Vec3(0, 0.1f, 0));
      // A skid of 0.3 plays the spray at 0.8 speed; from 1 upwards it stays at 1.5.
      _skid->speed_scale = std::clamp(0.5f + skid, 0.5f, 1.5f);
    }
  }
  // The return stands after the spray, so a remote raft still throws skid water.
  if (b->remote) return;  // other players' rafts are kicked on their own peers
  const Vec3 at = b->global_position();
  for (Ramp& r : ramps) {
    if (r.cd > 0.0f) continue;
    if (!in_zone(r, at - r.pos)) continue;
    ++asks;
    // A refusal leaves the cooldown at zero, so the ramp asks again on the next step while the
    // raft is in the zone. A kick that is granted rests this one ramp for COOLDOWN seconds; the
    // others stay ready.
    if (!b->ramp_boost(r.dir, MULT, TIME)) continue;
    r.cd = COOLDOWN;
    if (_kick) {
      _kick->set_global_position(at + Vec3(0, 0.1f, 0));
      _kick->restart();
    }
  }
}

}  // namespace vt
