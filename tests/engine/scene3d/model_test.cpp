// Models from files as nodes, and their clips played on them (null renderer; the pose maths is the
// same with a display).
#include <gtest/gtest.h>

#include "engine/assets/gltf_writer.h"
#include "engine/math/rng.h"
#include "engine/assets/resource_cache.h"
#include "engine/core/log.h"
#include "engine/scene3d/animation_player.h"
#include "engine/scene3d/bone_attachment_3d.h"
#include "engine/scene3d/model_scene.h"
#include "tests/engine/scene3d/scenes.h"

namespace vt::testing {
namespace {

Vec4 qv(const Quat& q) { return Vec4(q.x, q.y, q.z, q.w); }

// Scene root > "Armature" (at x = 2) > joints "Hips" > "Spine" > "Head" > "Hat" (a rigid mesh, not a
// joint); "Body" is skinned to the three joints; "Prop" carries extras. One clip turns "Spine".
SceneDesc make_model() {
  SceneDesc s;
  s.name = "critter";
  int body = s.add_node("Body");
  int arm = s.add_node("Armature", Transform3D(Vec3(2, 0, 0)));
  int hips = s.add_node("Hips", Transform3D(Vec3(0, 1, 0)), arm);
  int spine = s.add_node("Spine", Transform3D(Vec3(0, 0.5f, 0)), hips);
  int head = s.add_node("Head", Transform3D(Vec3(0, 0.5f, 0)), spine);
  int hat = s.add_node("Hat", Transform3D(Vec3(0, 0.2f, 0)), head);
  int prop = s.add_node("Prop", Transform3D(Vec3(0, 0, 3)));
  s.nodes[size_t(prop)].extras = Json{{"palm_seed", 7}, {"kind", "marker"}};

  // Skinned vertices are where the joints are: a column from y 1 to 3 at x 2, its top on "Head".
  MeshArrays a = PrimitiveMeshes::box(Vec3(0.4f, 2.0f, 0.4f));
  for (size_t i = 0; i < a.positions.size(); ++i) {
    a.positions[i] += Vec3(2, 2, 0);
    a.bones.insert(a.bones.end(), {uint16_t(a.positions[i].y > 2 ? 2 : 0), 0, 0, 0});
    a.weights.insert(a.weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
  }
  MaterialDesc fur;
  fur.name = "fur";
  MeshData bm;
  bm.name = "BodyMesh";
  bm.add_surface(a, &fur);
  s.meshes.push_back(bm);
  MeshData hm;
  hm.name = "HatMesh";
  hm.add_surface(PrimitiveMeshes::box(Vec3(0.2f)));
  s.meshes.push_back(hm);
  s.nodes[size_t(body)].mesh = 0;
  s.nodes[size_t(body)].skin = 0;
  s.nodes[size_t(hat)].mesh = 1;
  s.nodes[size_t(prop)].mesh = 1;

  SkinDesc sk;
  sk.joints = {hips, spine, head};
  for (int j : sk.joints) sk.inverse_binds.push_back(s.global_transform(j).affine_inverse());
  s.skins.push_back(sk);

  AnimationClip bend;
  bend.name = "Rig|Bend";
  AnimationTrack t;
  t.node = spine;
  t.path = TrackPath::ROTATION;
  t.times = {0.0f, 1.0f};
  t.values = {Vec4(0, 0, 0, 1), qv(glm::angleAxis(PI / 2, Vec3(0, 0, 1)))};
  bend.tracks.push_back(t);
  s.animations.push_back(bend);
  return s;
}

class ModelTest : public RenderEnv {
 protected:
  void SetUp() override {
    RenderEnv::SetUp();
    start(BackendKind::NULL_BACKEND);
    set_log_sink([this](LogLevel level, const std::string& line) {
      if (level != LogLevel::Info) warnings.push_back(line);
    });
    set_log_echo(false);
  }
  void TearDown() override {
    set_log_sink(nullptr);
    set_log_echo(true);
    RenderEnv::TearDown();
  }
  bool warned(const std::string& part) const {
    for (const auto& w : warnings)
      if (w.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> warnings;
};

TEST_F(ModelTest, FileBecomesNodesWithSkeletonSkinAndAttachments) {
  std::string path = (dir / "critter.glb").string();
  ASSERT_TRUE(GltfWriter::write(make_model(), path));
  std::unique_ptr<ModelRoot> owned = ModelScene::load(path);
  ASSERT_TRUE(owned);
  ModelRoot* model = tree->root()->add_child(std::move(owned));
  EXPECT_EQ(model->name(), "critter");
  EXPECT_EQ(model->scene_file, path);

  auto* sk = dynamic_cast<Skeleton3D*>(model->find_child("Skeleton3D"));
  ASSERT_TRUE(sk);
  EXPECT_EQ(sk->parent()->name(), "Armature") << "the skeleton hangs where its joints do";
  ASSERT_EQ(sk->bone_count(), 3);
  int head = sk->find_bone("Head");
  EXPECT_EQ(sk->bone_parent(head), sk->find_bone("Spine"));
  EXPECT_TRUE(approx_equal(sk->bone_global_rest(head).origin, Vec3(0, 2, 0), 1e-5f));

  auto* body = dynamic_cast<MeshInstance3D*>(model->find_child("Body"));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->parent(), sk) << "skinned meshes are the skeleton's direct children";
  ASSERT_TRUE(body->skin());
  EXPECT_EQ(body->skin()->binds[2].bone, "Head");
  EXPECT_EQ(body->mesh()->surface_material(0)->name, "fur");

  auto* hat = dynamic_cast<MeshInstance3D*>(model->find_child("Hat"));
  ASSERT_TRUE(hat);
  ASSERT_TRUE(dynamic_cast<BoneAttachment3D*>(hat->parent()));
  EXPECT_EQ(static_cast<BoneAttachment3D*>(hat->parent())->bone_name(), "Head");
  EXPECT_EQ(model->find_child("Prop")->get_meta_number("palm_seed"), 7.0);
  EXPECT_EQ(model->find_child("Prop")->get_meta_string("kind"), "marker");

  tree->step(1.0 / 60.0);
  // At rest the skin leaves every vertex where the file has it.
  ASSERT_EQ(body->skin_matrices().size(), 3u);
  Vec4 top = body->skin_matrices()[2] * Vec4(2, 3, 0, 1);
  EXPECT_TRUE(approx_equal(body->global_transform().xform(Vec3(top)), Vec3(2, 3, 0), 1e-4f));
  EXPECT_TRUE(approx_equal(hat->global_position(), Vec3(2, 2.2f, 0), 1e-4f));

  // The clip bends the spine a quarter turn: the head and its hat swing to -x.
  auto* player = dynamic_cast<AnimationPlayer*>(model->find_child("AnimationPlayer"));
  ASSERT_TRUE(player);
  player->manual = true;
  ASSERT_TRUE(player->play("Rig|Bend"));
  player->advance(1.0);
  tree->step(1.0 / 60.0);
  EXPECT_TRUE(approx_equal(hat->global_position(), Vec3(2 - 0.7f, 1.5f, 0), 1e-4f));
  Vec4 bent = body->skin_matrices()[2] * Vec4(2, 3, 0, 1);  // 1 above the head joint at rest
  EXPECT_TRUE(approx_equal(body->global_transform().xform(Vec3(bent)), Vec3(0.5f, 1.5f, 0), 1e-4f));

  // A second instance of the cached model shares meshes; one from plain data does not.
  std::unique_ptr<Node3D> again = ModelScene::load(path);
  ASSERT_TRUE(again);
  auto* body2 = static_cast<MeshInstance3D*>(again->find_child("Body"));
  EXPECT_EQ(body2->mesh(), body->mesh());
  std::unique_ptr<Node3D> fresh = ModelScene::instantiate(make_model());
  EXPECT_NE(static_cast<MeshInstance3D*>(fresh->find_child("Body"))->mesh(), body->mesh());
}

// Extras become metadata: whole numbers that fit an int stay ints, wider ones become reals rather
// than wrapping.
TEST_F(ModelTest, WideWholeNumbersInExtrasKeepTheirValue) {
  SceneDesc s;
  int n = s.add_node("Marker");
  s.nodes[size_t(n)].extras = Json{{"top", 18446744073709551615ull}, {"wide", 5000000000ll}, {"seed", 12}};
  std::unique_ptr<Node3D> model = ModelScene::instantiate(s);
  ASSERT_TRUE(model);
  Node* marker = model->find_child("Marker");
  ASSERT_TRUE(marker);
  EXPECT_DOUBLE_EQ(marker->get_meta_number("top"), 18446744073709551615.0);
  EXPECT_DOUBLE_EQ(marker->get_meta_number("wide"), 5000000000.0);
  EXPECT_EQ(marker->get_meta<int>("seed"), 12);
}

TEST_F(ModelTest, SkinsThatMeetShareOneSkeleton) {
  // Skin A: Hips and ArmL (through Chest); skin B: ArmR and Foot, whose joints meet A's through
  // Hips and Chest. One skeleton must hold them all, with every bone under its file parent.
  SceneDesc s;
  int arm = s.add_node("Armature");
  int hips = s.add_node("Hips", Transform3D(Vec3(0, 1, 0)), arm);
  int chest = s.add_node("Chest", Transform3D(Vec3(0, 0.5f, 0)), hips);
  int arm_l = s.add_node("ArmL", Transform3D(Vec3(-0.3f, 0, 0)), chest);
  int arm_r = s.add_node("ArmR", Transform3D(Vec3(0.3f, 0, 0)), chest);
  int foot = s.add_node("Foot", Transform3D(Vec3(0, 0.1f, 0)), arm);
  for (auto joints : {std::vector<int>{hips, arm_l}, std::vector<int>{arm_r, foot}}) {
    SkinDesc k;
    k.joints = joints;
    for (int j : joints) k.inverse_binds.push_back(s.global_transform(j).affine_inverse());
    s.skins.push_back(k);
  }
  for (int k = 0; k < 2; ++k) {
    int body = s.add_node(k ? "BodyB" : "BodyA");
    MeshData md;
    MeshArrays a = PrimitiveMeshes::box(Vec3(0.2f));
    a.bones.assign(a.positions.size() * 4, 0);
    a.weights.assign(a.positions.size() * 4, 0.0f);
    for (size_t i = 0; i < a.positions.size(); ++i) a.weights[i * 4] = 1.0f;
    md.add_surface(a);
    s.meshes.push_back(md);
    s.nodes[size_t(body)].mesh = k;
    s.nodes[size_t(body)].skin = k;
  }
  std::unique_ptr<Node3D> model = ModelScene::instantiate(s);
  ASSERT_TRUE(model);
  std::vector<Node*> skels = model->find_children([](Node* n) { return dynamic_cast<Skeleton3D*>(n) != nullptr; });
  ASSERT_EQ(skels.size(), 1u);
  auto* sk = static_cast<Skeleton3D*>(skels[0]);
  EXPECT_EQ(sk->parent()->name(), "Armature");
  ASSERT_EQ(sk->bone_count(), 5);
  EXPECT_EQ(sk->bone_parent(sk->find_bone("ArmR")), sk->find_bone("Chest"));
  EXPECT_EQ(sk->bone_parent(sk->find_bone("Foot")), -1);
  EXPECT_TRUE(approx_equal(sk->bone_global_rest(sk->find_bone("ArmL")).origin, Vec3(-0.3f, 1.5f, 0), 1e-5f));
  EXPECT_EQ(model->find_child("BodyA")->parent(), sk);
  EXPECT_EQ(model->find_child("BodyB")->parent(), sk);
}

TEST_F(ModelTest, BackgroundLoadThenBuild) {
  std::string path = (dir / "bg.glb").string();
  ASSERT_TRUE(GltfWriter::write(make_model(), path));
  ResourceCache& cache = ResourceCache::get();
  ASSERT_TRUE(cache.request(path));
  EXPECT_EQ(cache.wait(path), ResourceCache::Status::LOADED);
  EXPECT_TRUE(ModelScene::load(path));
  EXPECT_FALSE(ModelScene::load((dir / "missing.glb").string()));
  EXPECT_TRUE(warned("Model: cannot load"));
  SceneDesc broken = make_model();
  broken.nodes[2].parent = 4;  // a cycle
  EXPECT_FALSE(ModelScene::instantiate(broken));
  EXPECT_TRUE(warned("cannot be built"));
}

// A one-bone skeleton and a player with three clips on it.
struct Rig {
  Node3D* root;
  Skeleton3D* sk;
  AnimationPlayer* player;
  int bone;
};

Rig make_rig(Node* parent) {
  Rig r;
  r.root = parent->create_child<Node3D>("Rig");
  r.sk = r.root->create_child<Skeleton3D>("Skeleton3D");
  r.bone = r.sk->add_bone("Arm", -1, Transform3D(Vec3(0, 1, 0)));
  r.root->create_child<Node3D>("Flag");
  r.player = r.root->create_child<AnimationPlayer>();
  r.player->manual = true;
  auto track = [](const char* target, TrackPath p, TrackInterpolation in, std::vector<float> times, std::vector<Vec4> v) {
    AnimationTrack t;
    t.node_name = target;
    t.path = p;
    t.interpolation = in;
    t.times = std::move(times);
    t.values = std::move(v);
    return t;
  };
  auto lift = Animation::create("Lift");  // linear position 0..2 on the bone over 2 s
  lift->length = 2.0f;
  lift->tracks.push_back(track("Arm", TrackPath::TRANSLATION, TrackInterpolation::LINEAR, {0, 2}, {Vec4(0), Vec4(0, 2, 0, 0)}));
  r.player->add_animation(lift);
  auto hop = Animation::create("Hop");  // stepped node position, looping
  hop->length = 1.0f;
  hop->loop = true;
  hop->tracks.push_back(track("Flag", TrackPath::TRANSLATION, TrackInterpolation::STEP, {0, 0.5f}, {Vec4(0), Vec4(5, 0, 0, 0)}));
  r.player->add_animation(hop);
  auto ease = Animation::create("Ease");  // cubic with flat tangents: smoothstep from 0 to 1
  ease->length = 1.0f;
  ease->tracks.push_back(track("Arm", TrackPath::TRANSLATION, TrackInterpolation::CUBIC, {0, 1},
                               {Vec4(0), Vec4(0), Vec4(0), Vec4(0), Vec4(1, 0, 0, 0), Vec4(0)}));
  r.player->add_animation(ease);
  return r;
}

TEST_F(ModelTest, ClipsSampleLoopFinishAndCrossFade) {
  Rig r = make_rig(tree->root());
  auto* flag = static_cast<Node3D*>(r.root->find_child("Flag"));
  std::vector<std::string> finished;
  r.player->animation_finished.connect([&](std::string n) { finished.push_back(n); });

  struct Step {
    const char* clip;
    float speed;
    double dt;
    Vec3 arm, flag;
    bool playing;
  } steps[] = {
      {"Lift", 1.0f, 0.5, {0, 0.5f, 0}, {0, 0, 0}, true},
      {"Lift", 2.0f, 0.5, {0, 1.5f, 0}, {0, 0, 0}, true},  // same clip: only the speed changes
      {"Lift", 2.0f, 1.0, {0, 2.0f, 0}, {0, 0, 0}, false},  // clamps at the end and finishes
      {"Hop", 1.0f, 0.75, {0, 2.0f, 0}, {5, 0, 0}, true},
      {"Hop", 1.0f, 0.5, {0, 2.0f, 0}, {0, 0, 0}, true},  // wrapped to 0.25
      {"Ease", 1.0f, 0.5, {0.5f, 0, 0}, {0, 0, 0}, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.clip);
    ASSERT_TRUE(r.player->play(s.clip, 0.0f, s.speed));
    r.player->advance(s.dt);
    EXPECT_TRUE(approx_equal(r.sk->bone_pose_position(r.bone), s.arm, 1e-4f)) << r.sk->bone_pose_position(r.bone).x;
    EXPECT_TRUE(approx_equal(flag->position(), s.flag, 1e-4f));
    EXPECT_EQ(r.player->is_playing(), s.playing);
  }
  EXPECT_EQ(finished, std::vector<std::string>{"Lift"});

  // Frozen: speed 0 and a seek hold one pose however long it runs.
  r.player->play("Lift", 0.0f, 0.0f);
  r.player->seek(0.6f);
  r.player->advance(3.0);
  EXPECT_NEAR(r.sk->bone_pose_position(r.bone).y, 0.6f, 1e-4f);

  // Cross-fade from the frozen Lift (0, 0.6, 0) to Ease (x from 0, y 0): halfway through a 0.2 s blend.
  r.player->play("Ease", 0.2f, 1.0f);
  r.player->advance(0.1);
  Vec3 p = r.sk->bone_pose_position(r.bone);
  float ease_x = 3 * 0.01f - 2 * 0.001f;  // smoothstep(0.1)
  EXPECT_NEAR(p.x, 0.5f * ease_x, 1e-4f);
  EXPECT_NEAR(p.y, 0.3f, 1e-4f);
  r.player->advance(0.2);
  EXPECT_NEAR(r.sk->bone_pose_position(r.bone).y, 0.0f, 1e-4f) << "the blend is over";

  // Backwards from the end, then an unknown clip changes nothing.
  r.player->play("Lift", 0.0f, -1.0f);
  r.player->advance(0.5);
  EXPECT_NEAR(r.sk->bone_pose_position(r.bone).y, 1.5f, 1e-4f);
  EXPECT_FALSE(r.player->play("Nope"));
  EXPECT_TRUE(warned("no animation \"Nope\""));
  EXPECT_EQ(r.player->current_animation(), "Lift");
}

TEST_F(ModelTest, BadTracksAreDroppedAndProcessAdvances) {
  AnimationClip c;
  c.name = "Broken";
  AnimationTrack unordered;
  unordered.node_name = "Arm";
  unordered.times = {0.5f, 0.1f};
  unordered.values = {Vec4(0), Vec4(1)};
  AnimationTrack short_values = unordered;
  short_values.times = {0.0f, 1.0f};
  short_values.values = {Vec4(0)};
  AnimationTrack good = short_values;
  good.values = {Vec4(0), Vec4(0, 3, 0, 0)};
  c.tracks = {unordered, short_values, good};
  auto a = Animation::from_clip(c);
  EXPECT_EQ(a->tracks.size(), 1u);
  EXPECT_FLOAT_EQ(a->length, 1.0f);
  EXPECT_TRUE(warned("dropping a track"));

  Rig r = make_rig(tree->root());
  r.player->add_animation(a);
  r.player->manual = false;  // the tree's frames move it
  r.player->play("Broken");
  for (int i = 0; i < 30; ++i) tree->step(1.0 / 60.0);
  EXPECT_NEAR(r.sk->bone_pose_position(r.bone).y, 1.5f, 1e-3f);
  r.player->stop();
  EXPECT_FALSE(r.player->is_playing());
  EXPECT_EQ(r.player->current_position(), 0.0f);
}

TEST_F(ModelTest, DamagedModelsBuildAndPlayOrFailCleanly) {
  // Seeded damage to the model's indices and keys, as a hostile or broken file could carry them
  // past the loader: whatever builds must play and draw without faults.
  Rng rng(77);
  int built = 0;
  for (int round = 0; round < 200; ++round) {
    SceneDesc d = make_model();
    int n = int(d.nodes.size());
    for (int k = 0, flips = 1 + int(rng.randi_range(0, 3)); k < flips; ++k) {
      switch (rng.randi_range(0, 5)) {
        case 0: {
          auto& j = d.skins[0].joints;
          j[size_t(rng.randi_range(0, int64_t(j.size()) - 1))] = int(rng.randi_range(-2, n + 1));
          break;
        }
        case 1: d.nodes[size_t(rng.randi_range(0, n - 1))].mesh = int(rng.randi_range(-1, 3)); break;
        case 2: d.nodes[size_t(rng.randi_range(0, n - 1))].skin = int(rng.randi_range(-1, 2)); break;
        case 3: d.skins[0].inverse_binds.resize(size_t(rng.randi_range(0, 4))); break;
        case 4: {
          AnimationTrack& t = d.animations[0].tracks[0];
          t.node = int(rng.randi_range(-2, n + 1));
          t.node_name = t.node >= 0 && t.node < n ? d.nodes[size_t(t.node)].name : "";
          break;
        }
        case 5: {
          AnimationTrack& t = d.animations[0].tracks[0];
          t.times = {1.0f, std::nanf(""), 0.5f};
          break;
        }
      }
    }
    std::unique_ptr<Node3D> model = ModelScene::instantiate(d);
    if (!model) continue;
    ++built;
    Node3D* m = tree->root()->add_child(std::move(model));
    if (auto* player = dynamic_cast<AnimationPlayer*>(m->find_child("AnimationPlayer")))
      for (const std::string& name : player->animation_names()) {
        player->play(name, 0.1f);
        player->advance(0.3);
      }
    tree->step(1.0 / 60.0);
    m->queue_free();
    tree->step(0.0);
  }
  EXPECT_GT(built, 30) << "damage the checks let through still builds";
}

}  // namespace
}  // namespace vt::testing
