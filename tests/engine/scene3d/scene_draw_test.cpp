// Drawn through real OpenGL on surfaceless EGL (Mesa llvmpipe): pixels of small scenes.
#include <gtest/gtest.h>

#include "engine/assets/gltf_writer.h"
#include "engine/core/log.h"
#include "engine/scene3d/animation_player.h"
#include "engine/scene3d/cpu_particles_3d.h"
#include "engine/scene3d/model_scene.h"
#include "tests/engine/scene3d/scenes.h"

namespace vt::testing {
namespace {

// Builds small scenes, steps them through the real renderer at 64 x 64 and checks pixels of the
// picture read back. SetUp() starts the offscreen backend, each test fills the inherited tree, and
// frame() steps that tree and captures the screen, so a change to a node shows only after the next
// frame(). Pixel positions depend on the camera: 2 m over 28 pixels from 3 m away is 14 pixels a
// metre, hence about 10.5 from 4 m. Moving a camera or resizing the target means working out the
// checked pixels again.
class SceneDraw : public RenderEnv {
 protected:
  void SetUp() override {
    RenderEnv::SetUp();
    ASSERT_TRUE(start(BackendKind::OFFSCREEN, {64, 64})) << "OpenGL must start through EGL here";
    // A successful start is not enough: on the null backend captures come back empty and every
    // pixel check would be meaningless. A fatal failure in SetUp() also keeps the test body from
    // running.
    ASSERT_EQ(RenderingServer::get().backend_kind(), BackendKind::OFFSCREEN);
  }
  Image frame(int frames = 1) {
    // Time moves in fixed steps, so ages and distances in the tests come out the same on every
    // run.
    for (int i = 0; i < frames; ++i) tree->step(1.0 / 60.0);
    return RenderingServer::get().capture();
  }
  // The picture is for looking at after a run; no test here reads it back.
  void save(const Image& img, const char* name) {
    img.save_png((std::filesystem::path(VT_BUILD_DIR) / (std::string("render_") + name + ".png")).string());
  }
};

TEST_F(SceneDraw, ColouredMeshLandsWhereItShould) {
  add_env(tree->root());
  add_camera(Vec3(0, 0, 4), Vec3(0, 0, 0));
  // Seen from 4 m, x = 1.2 lies about 12.5 pixels right of centre, near column 45.
  add_box(tree->root(), Vec3(1.2f, 0, 0), Color(1, 0, 0), Vec3(1));
  Image img = frame();
  save(img, "coloured_mesh");
  ASSERT_EQ(img.width(), 64);
  // The box sits right of centre: red there, background at the centre and on the left.
  EXPECT_TRUE(near_color(img.get_pixel(45, 32), Color(1, 0, 0)));
  EXPECT_TRUE(near_color(img.get_pixel(32, 32), BG));
  EXPECT_TRUE(near_color(img.get_pixel(10, 32), BG));
  // Image rows run top to bottom: a box moved up shows in the upper half.
  tree->root()->find_child("Box")->queue_free();
  add_box(tree->root(), Vec3(0, 1.2f, 0), Color(0, 1, 0), Vec3(1), "Up");
  img = frame();
  EXPECT_TRUE(near_color(img.get_pixel(32, 18), Color(0, 1, 0)));
  EXPECT_TRUE(near_color(img.get_pixel(32, 46), BG));
  // Target 0 is the screen. One object means the freed box has left the renderer as well as the
  // picture.
  EXPECT_EQ(RenderingServer::get().target_stats(0).objects, 1);
  EXPECT_EQ(RenderingServer::get().target_stats(0).draw_calls, 1);
}

TEST_F(SceneDraw, ParticlesDrawWhereTheyFlyInTheirColour) {
  add_env(tree->root());
  add_camera(Vec3(0, 0, 4), Vec3(0, 0, 0));
  // A world-space burst born left of centre that flies right, white fading to red over its life.
  auto* p = tree->root()->create_child<CPUParticles3D>("Sparks");
  p->set_mesh(Mesh::create(box_mesh(Vec3(0.6f))));
  p->set_material_override(flat(Color(1, 1, 1)));
  p->set_amount(4);
  p->lifetime = 1.0f;
  p->one_shot = true;
  p->explosiveness = 1.0f;
  p->gravity = Vec3(0);
  p->direction = Vec3(1, 0, 0);
  // No spread and equal minimum and maximum speeds keep the four particles together, so one pixel
  // can stand for the whole burst.
  p->spread = 0.0f;
  p->initial_velocity_min = p->initial_velocity_max = 2.0f;
  p->color_ramp = {{0.0f, Color(1, 1, 1)}, {1.0f, Color(1, 0, 0)}};
  p->set_position(Vec3(-1.0f, 0, 0));
  p->restart();
  // Born at x = -1, the burst is about 10.5 pixels left of centre, near column 21; one step moves
  // it only 2/60 m.
  Image img = frame();
  EXPECT_TRUE(near_color(img.get_pixel(21, 32), Color(1, 1, 1), 0.1f)) << "young and white, where it was born";
  EXPECT_TRUE(near_color(img.get_pixel(32, 32), BG));
  for (int i = 0; i < 29; ++i) tree->step(1.0 / 60.0);  // half a second in all: 1 m on, at the centre
  img = frame();
  // This frame() was step 31, so the age is 31/60 s and green has fallen to about 1 - 0.517 =
  // 0.483, within the tolerance.
  Color c = img.get_pixel(32, 32);
  EXPECT_GT(c.r, 0.9f);
  EXPECT_NEAR(c.g, 0.5f, 0.1f) << "halfway along the ramp";
  EXPECT_TRUE(near_color(img.get_pixel(21, 32), BG)) << "gone from where it was born";
}

TEST_F(SceneDraw, FogThickensWithDistance) {
  std::shared_ptr<Environment> env;
  add_env(tree->root(), &env);
  env->fog_enabled = true;
  env->fog_density = 0.08f;
  env->fog_light_color = Color(0.5f, 0.5f, 0.5f);
  add_camera(Vec3(0, 0, 0), Vec3(0, 0, -1));
  // One white wall at a time, ever farther: the wall's colour moves from white to the fog grey.
  auto* wall = add_box(tree->root(), Vec3(0, 0, -2), Color(1, 1, 1), Vec3(200, 200, 0.1f));
  // Above any colour value, so the first distance passes the comparison with its predecessor.
  float last = 2.0f;
  for (float d : {2.0f, 8.0f, 20.0f, 60.0f}) {
    wall->set_position(Vec3(0, 0, -d));
    Color c = frame().get_pixel(32, 32);
    // Gives about 0.93, 0.76, 0.60 and 0.50 for the four distances. The gaps between them exceed
    // the 0.05 tolerance, so a fog that ignores distance cannot pass.
    float expect = 0.5f + 0.5f * std::exp(-0.08f * d);  // exponential fog towards 0.5
    EXPECT_NEAR(c.r, expect, 0.05f) << "distance " << d;
    EXPECT_LT(c.r, last) << "distance " << d;
    last = c.r;
  }
  env->fog_enabled = false;
  EXPECT_TRUE(near_color(frame().get_pixel(32, 32), Color(1, 1, 1)));
}

TEST_F(SceneDraw, LabelDrawsItsText) {
  add_env(tree->root());
  add_camera(Vec3(0, 0, 1), Vec3(0, 0, 0));
  auto* label = tree->root()->create_child<Label3D>("Label", "HI");
  label->font_size = 48;
  label->pixel_size = 0.01f;
  label->outline_size = 0;
  // Looks at the red channel alone, so a red outline would count as white too; the outline is off
  // wherever this is used.
  auto count_white = [](const Image& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) n += img.get_pixel(x, y).r > 0.8f ? 1 : 0;
    return n;
  };
  Image img = frame();
  save(img, "label");
  int lit = count_white(img);
  EXPECT_GT(lit, 20);
  EXPECT_LT(lit, 64 * 64 / 2);  // letters, not a filled box
  label->text = "";
  // Zero also shows that the background itself never counts as lit.
  EXPECT_EQ(count_white(frame()), 0);
  label->text = "HI";
  label->outline_size = 8;
  label->outline_modulate = Color(1, 0, 0, 1);
  img = frame();
  int red = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      Color c = img.get_pixel(x, y);
      // The green limit tells the red outline from the white letters, which have full red as well.
      red += (c.r > 0.8f && c.g < 0.3f) ? 1 : 0;
    }
  EXPECT_GT(red, 20) << "the outline shows around the letters";
}

TEST_F(SceneDraw, SkinnedMeshBendsWithItsBone) {
  add_env(tree->root());
  add_camera(Vec3(0, 1, 3), Vec3(0, 1, 0));
  SkinnedColumn col = add_skinned_column(tree->root());
  auto yellow = [](Color c) { return c.r > 0.8f && c.g > 0.8f && c.b < 0.3f; };
  Image img = frame();
  save(img, "skin_rest");
  // Upright: 2 m tall over 28 pixels, from row 46 up to row 18.
  EXPECT_TRUE(yellow(img.get_pixel(32, 22)));
  // Column 24 is 8 pixels, about 0.57 m, left of the axis at the height of the joint: empty while
  // upright, covered once the upper half lies along -x.
  EXPECT_FALSE(yellow(img.get_pixel(24, 32)));
  // Turn the upper bone 90 degrees about z: the upper half now points along -x.
  col.skeleton->set_bone_pose_rotation(col.top, glm::angleAxis(PI / 2, Vec3(0, 0, 1)));
  img = frame();
  save(img, "skin_bent");
  EXPECT_FALSE(yellow(img.get_pixel(32, 22)));
  EXPECT_TRUE(yellow(img.get_pixel(24, 32)));
  EXPECT_TRUE(yellow(img.get_pixel(32, 40)));  // the lower half stays
}

TEST_F(SceneDraw, ModelFromAFileBendsWithItsClip) {
  // The same column as above, but written as a model file with a clip and loaded back as nodes.
  SceneDesc s;
  int body = s.add_node("Column");
  int arm = s.add_node("Armature");
  int root = s.add_node("Root", Transform3D(), arm);
  int top = s.add_node("Top", Transform3D(Vec3(0, 1, 0)), root);
  MeshArrays part = PrimitiveMeshes::box(Vec3(0.4f, 1.0f, 0.4f));
  SurfaceTool st;
  st.begin();
  st.append_from(part, Transform3D(Vec3(0, 0.5f, 0)));
  // Taken between the two appends, this is the index of the first vertex of the upper box. The
  // weighting loop below relies on commit() keeping the vertices in that order.
  size_t lower = st.vertex_count();
  st.append_from(part, Transform3D(Vec3(0, 1.5f, 0)));
  MeshArrays a = st.commit("column");
  for (size_t i = 0; i < a.positions.size(); ++i) {
    // Four influences per vertex, as glTF stores them. The numbers index skin.joints, not the
    // scene's nodes: 0 is root, 1 is top. The single weight of 1 makes the joint a hard bend.
    a.bones.insert(a.bones.end(), {uint16_t(i < lower ? 0 : 1), 0, 0, 0});
    a.weights.insert(a.weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
  }
  MaterialDesc yellow_mat;
  yellow_mat.albedo = Color(1, 1, 0);
  yellow_mat.unshaded = true;
  MeshData md;
  md.add_surface(a, &yellow_mat);
  // Bounds from (-3, -1, -3) to (3, 4, 3) leave room for the bent half, which reaches far beyond
  // the 0.2 m half-width of the rest positions.
  md.custom_aabb = AABB(Vec3(-3, -1, -3), Vec3(6, 5, 6));
  s.meshes.push_back(md);
  s.nodes[size_t(body)].mesh = 0;
  s.nodes[size_t(body)].skin = 0;
  SkinDesc skin;
  skin.joints = {root, top};
  // Each entry undoes its joint's rest placement, in the order of skin.joints. Top rests at y = 1,
  // hence -1; joint and inverse then cancel, and the unposed mesh keeps its shape.
  skin.inverse_binds = {Transform3D(), Transform3D(Vec3(0, -1, 0))};
  s.skins.push_back(skin);
  AnimationClip clip;
  clip.name = "Bend";
  AnimationTrack t;
  t.node = top;
  t.path = TrackPath::ROTATION;
  t.times = {0.0f, 1.0f};
  Quat q = glm::angleAxis(PI / 2, Vec3(0, 0, 1));
  // One value per entry in times, a quaternion stored x, y, z, w: no turn at 0 s, then 90 degrees
  // about z at 1 s.
  t.values = {Vec4(0, 0, 0, 1), Vec4(q.x, q.y, q.z, q.w)};
  clip.tracks.push_back(t);
  s.animations.push_back(clip);
  std::string path = (dir / "column.glb").string();
  ASSERT_TRUE(GltfWriter::write(s, path));

  add_env(tree->root());
  add_camera(Vec3(0, 1, 3), Vec3(0, 1, 0));
  std::unique_ptr<Node3D> model = ModelScene::load(path);
  ASSERT_TRUE(model);
  // The tree takes ownership and model is empty from here on; m is only a borrowed pointer.
  Node3D* m = tree->root()->add_child(std::move(model));
  auto yellow = [](Color c) { return c.r > 0.8f && c.g > 0.8f && c.b < 0.3f; };
  Image img = frame();
  EXPECT_TRUE(yellow(img.get_pixel(32, 22)));
  EXPECT_FALSE(yellow(img.get_pixel(24, 32)));
  // The cast is unchecked and the lookup goes by name, so the assertion below catches a missing
  // node but not one of another type.
  auto* player = static_cast<AnimationPlayer*>(m->find_child("AnimationPlayer"));
  ASSERT_TRUE(player);
  player->manual = true;
  player->play("Bend");
  // Lands on the last key, the full 90 degrees. Manual playback leaves the clip's time to this
  // call rather than to the step inside frame().
  player->advance(1.0);
  img = frame();
  save(img, "model_bent");
  EXPECT_FALSE(yellow(img.get_pixel(32, 22)));
  EXPECT_TRUE(yellow(img.get_pixel(24, 32)));
  EXPECT_TRUE(yellow(img.get_pixel(32, 40)));
}

TEST_F(SceneDraw, ViewportTextureShowsInAnotherCamera) {
  add_env(tree->root());
  add_camera(Vec3(0, 0, 1.5f), Vec3(0, 0, 0));
  ViewportScene v = add_viewport_scene(tree->root());
  // After the first step the sub-viewport has a picture, so the second shows it on the screen
  // whichever target is drawn first.
  Image img = frame(2);
  save(img, "viewport");
  EXPECT_TRUE(near_color(img.get_pixel(32, 32), Color(0, 1, 0), 0.1f));
  // The sub-viewport's own picture: green box in the middle.
  Image sub = v.viewport->image();
  ASSERT_EQ(sub.width(), 32);
  EXPECT_TRUE(near_color(sub.get_pixel(16, 16), Color(0, 1, 0), 0.1f));
  // Update never: the picture keeps its last frame even when the box turns red.
  v.viewport->update_mode = UpdateMode::DISABLED;
  // The path "." names the found node itself, which gives it back as a mesh instance.
  tree->root()->find_child("Box")->get_node_as<MeshInstance3D>(".")->set_material_override(flat(Color(1, 0, 0)));
  img = frame(2);
  EXPECT_TRUE(near_color(img.get_pixel(32, 32), Color(0, 1, 0), 0.1f));
  v.viewport->update_mode = UpdateMode::ONCE;
  v.viewport->request_update();
  img = frame(2);
  EXPECT_TRUE(near_color(img.get_pixel(32, 32), Color(1, 0, 0), 0.1f));
  // The viewport goes while a material still holds its picture: the screen draws plain white.
  v.viewport->queue_free();
  img = frame(2);
  EXPECT_TRUE(near_color(img.get_pixel(32, 32), Color(1, 1, 1), 0.1f));
}

TEST_F(SceneDraw, VisibilityRangeCutsFarMeshes) {
  add_env(tree->root());
  auto* cam = add_camera(Vec3(0, 0, 5), Vec3(0, 0, 0));
  auto* box = add_box(tree->root(), Vec3(0, 0, 0), Color(1, 1, 1), Vec3(1));
  box->set_visibility_range(0.0f, 10.0f);
  struct Case {
    float dist;
    bool shown;
  } cases[] = {{5, true}, {9.5f, true}, {12, false}, {40, false}, {6, true}};
  for (const Case& c : cases) {
    cam->set_position(Vec3(0, 0, c.dist));
    Image img = frame();
    // Compares two truths, so a box that should be hidden fails if it is still white.
    EXPECT_EQ(near_color(img.get_pixel(32, 32), Color(1, 1, 1)), c.shown) << "distance " << c.dist;
    // The count shows that the box was culled, not drawn and merely invisible.
    EXPECT_EQ(RenderingServer::get().target_stats(0).objects, c.shown ? 1 : 0);
  }
}

TEST_F(SceneDraw, VisibilityRangeFadesAcrossItsMargin) {
  add_env(tree->root());
  auto* cam = add_camera(Vec3(0, 0, 5), Vec3(0, 0, 0));
  auto* box = add_box(tree->root(), Vec3(0, 0, 0), Color(1, 1, 1), Vec3(1));
  // The end margin of 4 stretches the cut at 10 into a fade up to 14: at 12 the box is 1 - 2/4 =
  // half there, at 15 gone.
  box->set_visibility_range(0.0f, 10.0f, 0.0f, 4.0f, VisibilityFade::SELF);
  struct Case {
    float dist;
    float white;  // share of the box's colour in the pixel
  } cases[] = {{5, 1.0f}, {12, 0.5f}, {15, 0.0f}};
  for (const Case& c : cases) {
    cam->set_position(Vec3(0, 0, c.dist));
    Color want = Color(1, 1, 1).lerp(BG, 1.0f - c.white);
    EXPECT_TRUE(near_color(frame().get_pixel(32, 32), want, 0.08f)) << "distance " << c.dist;
  }
}

TEST_F(SceneDraw, TransparentViewportKeepsAlphaOutsideWhatItDraws) {
  add_env(tree->root());
  add_camera(Vec3(0, 0, 4), Vec3(0, 0, 0));
  ViewportScene v = add_viewport_scene(tree->root());
  v.viewport->transparent_bg = true;
  // Called for its steps alone; the screen's picture is dropped because the alpha under test is in
  // the viewport's own image.
  frame(2);
  Image img = v.viewport->image();
  ASSERT_FALSE(img.empty());
  EXPECT_GT(img.get_pixel(16, 16).a, 0.95f) << "the green box";
  EXPECT_LT(img.get_pixel(1, 1).a, 0.05f) << "nothing drawn: see-through";
}

}  // namespace
}  // namespace vt::testing
