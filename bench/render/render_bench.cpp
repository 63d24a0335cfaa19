// Frame cost of a crowded view: 10,000 instanced meshes in one multimesh plus 500 separate meshes,
// drawn off-screen through EGL (and, for the CPU side alone, through the null renderer).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "engine/render/multimesh.h"
#include "engine/render/rendering_server.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/directional_light_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/multi_mesh_instance_3d.h"
#include "engine/scene3d/animation_player.h"
#include "engine/scene3d/skeleton_3d.h"

namespace vt {
namespace {

// Measures whole frames by stepping a scene tree that has the rendering server attached. The crowd
// scene built here is stepped by run(), on the offscreen GL backend or the null one, while the rig
// benchmark builds its own tree of skeletons and stays on the null backend. Both use the one
// shared RenderingServer: init it, attach it to a local tree, fill the tree, take one untimed
// step, loop, then detach and shut it down so the next benchmark can init it again.
void build_scene(SceneTree& tree) {
  auto* cam = tree.root()->create_child<Camera3D>("Cam");
  cam->set_position(Vec3(0, 30, 60));
  cam->look_at(Vec3(0, 0, 0));
  cam->make_current();
  tree.root()->create_child<DirectionalLight3D>("Sun")->set_rotation_euler(Vec3(-0.8f, 0.3f, 0));
  MeshData box;
  box.add_surface(PrimitiveMeshes::box(Vec3(0.5f)));
  auto mesh = Mesh::create(box);
  auto mat = StandardMaterial3D::create();
  mat->albedo_color = Color(0.8f, 0.6f, 0.3f);
  auto mm = MultiMesh::create();
  mm->set_mesh(mesh);
  mm->set_instance_count(10000);
  for (int i = 0; i < 10000; ++i) {
    // A 100 by 100 grid, one unit apart, with x and z from -50 to 49. Instance 250 is column 50 of
    // row 2, so it stands at x 0, z -48.
    float x = float(i % 100) - 50.0f, z = float(i / 100) - 50.0f;
    mm->set_instance_transform(i, Transform3D(Vec3(x, 0, z)));
    // 37 hues in turn. As 100 leaves 26 over when divided by 37, row 1 starts at hue 26/37 and the
    // colours don't line up in columns.
    mm->set_instance_color(i, Color::from_hsv(float(i % 37) / 37.0f, 0.6f, 0.9f));
  }
  auto* mmi = tree.root()->create_child<MultiMeshInstance3D>("Crowd");
  mmi->set_multimesh(mm);
  mmi->set_material_override(mat);
  MeshData sphere;
  sphere.add_surface(PrimitiveMeshes::sphere(0.4f, 0.8f, 12, 6));
  auto smesh = Mesh::create(sphere);
  for (int i = 0; i < 500; ++i) {
    // Each sphere is a node of its own, though all 500 share one mesh and one material.
    auto* mi = tree.root()->create_child<MeshInstance3D>();
    mi->set_mesh(smesh);
    mi->set_material_override(mat);
    // 25 columns by 20 rows, two units apart: x runs from -25 to 23 and z from -20 to 18. The last
    // one, 499, is column 24 of row 19.
    mi->set_position(Vec3(float(i % 25) * 2.0f - 25.0f, 2.0f, float(i / 25) * 2.0f - 20.0f));
  }
}

void run(benchmark::State& state, BackendKind kind) {
  ::setenv("LP_NUM_THREADS", "4", 0);
  SceneTree tree;
  RenderingServer& rs = RenderingServer::get();
  // A failed init ends the run for GL alone; the null backend goes on whatever init returns. The
  // early return comes before attach, so there is nothing to detach.
  if (!rs.init(kind, {640, 360}) && kind != BackendKind::NULL_BACKEND) {
    state.SkipWithError("OpenGL did not start");
    return;
  }
  rs.attach(tree);
  build_scene(tree);
  tree.step(1.0 / 60.0);  // uploads and program builds happen outside the timing
  double total_ms = 0.0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    tree.step(1.0 / 60.0);
    if (kind != BackendKind::NULL_BACKEND) rs.capture();  // waits for the GPU to finish the frame
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  // These two come from the last frame, not an average, and are read before the server shuts down.
  state.counters["draw_calls"] = rs.frame_stats().draw_calls;
  state.counters["objects"] = rs.frame_stats().objects;
  // The mean over all timed frames, or 0 if no iteration ran.
  state.counters["frame_ms"] = state.iterations() ? total_ms / double(state.iterations()) : 0.0;
  rs.detach();
  rs.shutdown();
}

void BM_CrowdFrameGL(benchmark::State& state) { run(state, BackendKind::OFFSCREEN); }
void BM_CrowdFrameNull(benchmark::State& state) { run(state, BackendKind::NULL_BACKEND); }
BENCHMARK(BM_CrowdFrameGL)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CrowdFrameNull)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// 50 rigs of 30 bones, each clip keying rotation and position on every bone, cross-faded now and
// then: the per-frame cost of animation and skin matrices (null renderer, so CPU only).
void BM_AnimatedRigs(benchmark::State& state) {
  SceneTree tree;
  RenderingServer& rs = RenderingServer::get();
  rs.init(BackendKind::NULL_BACKEND);
  rs.attach(tree);
  MeshData md;
  MeshArrays a = PrimitiveMeshes::box(Vec3(0.2f, 3.0f, 0.2f));
  for (size_t i = 0; i < a.positions.size(); ++i) {
    // Each vertex takes four bone slots, but its full weight is on the first, bone i % 30; vertex
    // 31 follows bone 1. The weights sum to 1, and the three zero-weight slots are padding.
    a.bones.insert(a.bones.end(), {uint16_t(i % 30), 0, 0, 0});
    a.weights.insert(a.weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
  }
  md.add_surface(a);
  auto mesh = Mesh::create(md);
  auto skin = Skin::create();
  std::vector<std::shared_ptr<Animation>> clips;
  for (int c = 0; c < 2; ++c) {
    auto clip = Animation::create(c ? "Run" : "Idle");
    clip->length = 1.0f;
    clip->loop = true;
    for (int b = 0; b < 30; ++b) {
      AnimationTrack rot, pos;
      // The same "B" names are given to the skin's binds and the skeleton's bones below, so a
      // change to one has to be made in all three.
      rot.node_name = pos.node_name = "B" + std::to_string(b);
      rot.path = TrackPath::ROTATION;
      pos.path = TrackPath::TRANSLATION;
      // Eleven keys, so the last falls exactly on the clip's length of 1 s. The swing covers about
      // one full sine turn and nearly meets its start at the loop, while the height climbs from
      // 0.1 to 0.2 and does not.
      for (int k = 0; k <= 10; ++k) {
        float t = float(k) / 10.0f;
        Quat q = glm::angleAxis(0.3f * std::sin(t * 6.28f + float(b + c)), Vec3(0, 0, 1));
        rot.times.push_back(t);
        rot.values.push_back(Vec4(q.x, q.y, q.z, q.w));
        pos.times.push_back(t);
        pos.values.push_back(Vec4(0, 0.1f + 0.01f * float(k), 0, 0));
      }
      clip->tracks.push_back(rot);
      clip->tracks.push_back(pos);
    }
    clips.push_back(clip);
  }
  // Each bone stands 0.1 above its parent, so bone 5 rests at 0.6; its bind of -0.5 leaves 0.1,
  // the same as for the other bones.
  for (int b = 0; b < 30; ++b) skin->add_bind("B" + std::to_string(b), Transform3D(Vec3(0, -0.1f * float(b), 0)));
  std::vector<AnimationPlayer*> players;
  for (int r = 0; r < 50; ++r) {
    auto* sk = tree.root()->create_child<Skeleton3D>();
    // Bone 0 gets parent -1 and is the root. The rest form a single chain 30 deep, with parents
    // added before their children.
    for (int b = 0; b < 30; ++b) sk->add_bone("B" + std::to_string(b), b - 1, Transform3D(Vec3(0, 0.1f, 0)));
    auto* mi = sk->create_child<MeshInstance3D>();
    mi->set_mesh(mesh);
    mi->set_skin(skin);
    auto* player = sk->create_child<AnimationPlayer>();
    for (auto& c : clips) player->add_animation(c);
    player->set_root_node(sk);
    player->play("Idle");
    players.push_back(player);
  }
  tree.step(1.0 / 60.0);
  int frame = 0;
  for (auto _ : state) {
    // At 60 steps a second this switches clips every half second, and the 0.15 s fade lasts about
    // 9 of those 30 frames. The timing therefore mixes frames with one clip and frames blending
    // two.
    if (++frame % 30 == 0)
      for (auto* p : players) p->play(p->current_animation() == "Idle" ? "Run" : "Idle", 0.15f);
    tree.step(1.0 / 60.0);
  }
  rs.detach();
  rs.shutdown();
}
BENCHMARK(BM_AnimatedRigs)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
