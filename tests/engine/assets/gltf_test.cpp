/*
 * Tests the glTF writer and loader against each other and against handmade or damaged input.
 * make_rig() builds one scene with a node tree, skin, materials, vertex channels and clips, and
 * most tests save it in the binary or text container, load it again and compare. Its node order is
 * Armature 0, Hips 1, Spine 2, Head 3, Prop 4; tests use these numbers directly, so inserting a
 * node means updating them. Failure tests look for a refused load or dropped data, usually
 * together with a log line.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "asset_test_dir.h"
#include "engine/assets/gltf_loader.h"
#include "engine/assets/gltf_writer.h"
#include "engine/assets/image.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/core/paths.h"
#include "engine/math/rng.h"

namespace vt {
namespace {

// Compares the three basis vectors and the origin, so scale and skew count as well as rotation.
// The tolerance leaves room for rounding when a transform is split into parts and rebuilt.
bool near(const Transform3D& a, const Transform3D& b, float eps = 1e-4f) {
  for (int c = 0; c < 3; ++c)
    if (!approx_equal(a.basis.m[c], b.basis.m[c], eps)) return false;
  return approx_equal(a.origin, b.origin, eps);
}

// A rig: root > hips (mesh, skinned) > spine > head, plus a prop with a matrix-only skewed transform.
SceneDesc make_rig() {
  SceneDesc s;
  s.name = "rig";
  int root = s.add_node("Armature");
  int hips = s.add_node("Hips", Transform3D(Basis::from_euler_yxz(Vec3(0.3f, 0.2f, 0.0f)), Vec3(0, 1, 0)), root);
  // The doubled Y scale turns the head's offset of 0.3 into 0.6 as seen from the hips, so ignoring
  // a parent's scale would misplace the head.
  int spine = s.add_node("Spine", Transform3D(Basis::from_scale(Vec3(1, 2, 1)), Vec3(0, 0.4f, 0)), hips);
  int head = s.add_node("Head", Transform3D(Vec3(0, 0.3f, 0.1f)), spine);
  // The first two axes have a dot product of 0.5. Translation, rotation and scale alone cannot
  // express that, so the file has to carry a full matrix.
  int prop = s.add_node("Prop", Transform3D(Basis(Vec3(1, 0.5f, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)), Vec3(2, 0, 0)));
  s.nodes[size_t(prop)].extras = Json{{"palm_seed", 7}, {"kind", "marker"}};

  MeshData body;
  body.name = "Body";
  MaterialDesc skin_mat;
  skin_mat.name = "fur";
  skin_mat.albedo = Color(0.5f, 0.3f, 0.1f, 1.0f);
  skin_mat.roughness = 0.8f;
  skin_mat.vertex_color_as_albedo = true;
  skin_mat.double_sided = true;
  auto tex = std::make_shared<Image>(4, 2, Image::Format::RGBA8);
  tex->set_pixel(1, 1, Color(1, 0, 0, 1));
  skin_mat.albedo_image = tex;
  MeshArrays a = PrimitiveMeshes::box(Vec3(1, 2, 1));
  a.name = "torso";
  for (size_t i = 0; i < a.positions.size(); ++i) {
    a.colors.push_back(Color(float(i % 2), 0.5f, 0.25f, 1.0f));
    a.uv2s.push_back(Vec2(0.1f * float(i), 0.0f));
    a.custom.push_back(float(i) * 0.5f);
    // Each vertex has four bone slots. Vertex i follows joint i % 3 with full weight and the other
    // slots weigh nothing, so weights sum to 1 and indices stay below the skin's three joints.
    for (int k = 0; k < 4; ++k) {
      a.bones.push_back(uint16_t(k == 0 ? i % 3 : 0));
      a.weights.push_back(k == 0 ? 1.0f : 0.0f);
    }
  }
  body.add_surface(a, &skin_mat);
  MaterialDesc glass;
  glass.name = "glass";
  glass.transparent = true;
  glass.unshaded = true;
  glass.emission = Color(0.2f, 0.4f, 0.6f, 1.0f);
  MeshArrays lines;
  lines.name = "outline";
  lines.primitive = PrimitiveKind::LINES;
  // Lines take their points in pairs, so these four make two separate segments.
  lines.positions = {Vec3(0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};
  body.add_surface(lines, &glass);
  // The second argument is a size, so the box runs from -5 to 5. It is larger than the geometry,
  // so a box recomputed from the vertices would not pass for it.
  body.custom_aabb = AABB(Vec3(-5), Vec3(10));
  body.metas = Json{{"lod", 2}};
  s.meshes.push_back(body);
  s.nodes[size_t(hips)].mesh = 0;
  s.nodes[size_t(hips)].skin = 0;
  // The prop shares the mesh but has no skin, so one mesh serves both a skinned and a plain node.
  s.nodes[size_t(prop)].mesh = 0;

  SkinDesc sk;
  sk.name = "skin";
  sk.joints = {hips, spine, head};
  // An inverse bind matrix undoes the joint's global rest transform, which leaves the mesh
  // undeformed at rest. It has to be computed after the joint and its parents have their final
  // transforms.
  for (int j : sk.joints) sk.inverse_binds.push_back(s.global_transform(j).affine_inverse());
  s.skins.push_back(sk);

  AnimationClip walk;
  walk.name = "walk";
  AnimationTrack t;
  t.node = spine;
  t.path = TrackPath::ROTATION;
  t.times = {0.0f, 0.5f, 1.25f};
  Quat q = glm::angleAxis(0.5f, Vec3(0, 0, 1));
  // Rotations are stored as x, y, z, w, so the identity is (0, 0, 0, 1).
  t.values = {Vec4(0, 0, 0, 1), Vec4(q.x, q.y, q.z, q.w), Vec4(0, 0, 0, 1)};
  walk.tracks.push_back(t);
  AnimationTrack tr;
  tr.node = head;
  tr.path = TrackPath::TRANSLATION;
  tr.interpolation = TrackInterpolation::STEP;
  tr.times = {0.0f, 1.0f};
  // A translation uses only the first three components; the fourth stays 0.
  tr.values = {Vec4(0, 0.3f, 0.1f, 0), Vec4(0, 0.35f, 0.1f, 0)};
  walk.tracks.push_back(tr);
  s.animations.push_back(walk);
  AnimationClip idle;
  idle.name = "idle";
  idle.tracks.push_back(tr);
  s.animations.push_back(idle);
  return s;
}

class Gltf : public AssetTest {};

TEST_F(Gltf, RoundTripKeepsTreeMeshesSkinAndClips) {
  SceneDesc src = make_rig();
  ASSERT_TRUE(src.is_valid());
  for (const char* name : {"rig.glb", "rig.gltf"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(GltfWriter::write(src, file(name)));
    SceneDesc got;
    // Dropping the lines of the previous container makes the check for "repaired" speak for this
    // load alone.
    warnings.clear();
    ASSERT_TRUE(GltfLoader::load(file(name), got));
    ASSERT_TRUE(got.is_valid());
    EXPECT_FALSE(warned("repaired")) << "a skinned node is no fault of the tree";
    ASSERT_EQ(got.nodes.size(), src.nodes.size());
    for (size_t i = 0; i < src.nodes.size(); ++i) {
      EXPECT_EQ(got.nodes[i].name, src.nodes[i].name);
      EXPECT_EQ(got.nodes[i].parent, src.nodes[i].parent);
      EXPECT_EQ(got.nodes[i].mesh, src.nodes[i].mesh);
      EXPECT_TRUE(near(got.nodes[i].transform, src.nodes[i].transform)) << src.nodes[i].name;
    }
    // Parsing the dumped text as plain nlohmann::json sorts the keys, so a different member order
    // does not count as a difference.
    EXPECT_EQ(nlohmann::json::parse(got.nodes[4].extras.dump()), nlohmann::json::parse(src.nodes[4].extras.dump()));
    EXPECT_EQ(got.roots, src.roots);
    ASSERT_EQ(got.meshes.size(), 1u);
    const MeshData& m = got.meshes[0];
    const MeshData& sm = src.meshes[0];
    ASSERT_EQ(m.surface_count(), 2);
    // Every channel comes back bit for bit.
    EXPECT_TRUE(m.surfaces[0] == sm.surfaces[0]);
    EXPECT_TRUE(m.surfaces[1] == sm.surfaces[1]);
    EXPECT_EQ(m.surfaces[1].primitive, PrimitiveKind::LINES);
    EXPECT_TRUE(*m.surface_material(0) == *sm.surface_material(0));
    EXPECT_TRUE(*m.surface_material(1) == *sm.surface_material(1));
    EXPECT_EQ(m.custom_aabb.size, Vec3(10));
    EXPECT_EQ(m.metas, sm.metas);

    ASSERT_EQ(got.skins.size(), 1u);
    const SkinDesc& sk = got.skins[0];
    // The source skin lists only joints and inverse binds; the loader fills in names, parents and
    // rests from the node tree.
    EXPECT_EQ(sk.bone_names, (std::vector<std::string>{"Hips", "Spine", "Head"}));
    // Parents are positions in the bone list, not node numbers. Hips gets -1 because its parent,
    // Armature, is no joint; Spine points to bone 0 and Head to bone 1.
    EXPECT_EQ(sk.bone_parents, (std::vector<int>{-1, 0, 1}));
    for (size_t b = 0; b < 3; ++b) {
      EXPECT_TRUE(near(sk.inverse_binds[b], src.skins[0].inverse_binds[b]));
      EXPECT_TRUE(near(sk.rests[b], src.nodes[size_t(src.skins[0].joints[b])].transform));
    }
    ASSERT_EQ(got.animations.size(), 2u);
    const AnimationClip* walk = got.find_animation("walk");
    ASSERT_NE(walk, nullptr);
    // make_rig() sets no length; it comes from the latest key of the clip, here the rotation's
    // 1.25 against the translation's 1.0.
    EXPECT_FLOAT_EQ(walk->length, 1.25f);
    ASSERT_EQ(walk->tracks.size(), 2u);
    EXPECT_EQ(walk->tracks[0].node_name, "Spine");
    EXPECT_EQ(walk->tracks[0].values, src.animations[0].tracks[0].values);
    EXPECT_EQ(walk->tracks[1].interpolation, TrackInterpolation::STEP);
    EXPECT_EQ(walk->tracks[1].times, src.animations[0].tracks[1].times);
    EXPECT_NE(got.find_animation("idle"), nullptr);
  }
}

TEST_F(Gltf, FlatListsAndNamedNodes) {
  SceneDesc src = make_rig();
  ASSERT_TRUE(GltfWriter::write(src, file("rig.glb")));
  SceneDesc got;
  ASSERT_TRUE(GltfLoader::load(file("rig.glb"), got));
  auto flat = got.flat_meshes();
  // There is one entry for each node with a mesh, so the single shared mesh appears twice, with
  // global transforms.
  ASSERT_EQ(flat.size(), 2u);
  EXPECT_EQ(flat[0].name, "Hips");
  EXPECT_EQ(flat[1].name, "Prop");
  EXPECT_TRUE(near(flat[0].transform, src.global_transform(1)));
  EXPECT_EQ(got.find_node("Head"), 3);
  EXPECT_EQ(got.find_node("Tail"), -1);
  Vec3 head = got.global_transform(got.find_node("Head")).origin;
  EXPECT_TRUE(approx_equal(head, src.global_transform(3).origin, 1e-4f));
}

TEST_F(Gltf, WriterIsDeterministic) {
  SceneDesc src = make_rig();
  // Byte equality fails if the output depends on anything that varies between calls, such as
  // pointer order or the clock.
  EXPECT_EQ(GltfWriter::to_glb(src), GltfWriter::to_glb(src));
}

// Whole numbers in extras that do not fit the file's 32-bit integers travel as reals, never wrapped.
TEST_F(Gltf, ExtrasTooWideForAnIntegerStayTheirValue) {
  SceneDesc src = make_rig();
  // Wrapped to 32 bits, 5000000000 would come back as 705032704. The largest 64-bit value has no
  // exact double, but the expected literal rounds the same way, so the comparison holds.
  src.nodes[4].extras = Json{{"top", 18446744073709551615ull}, {"wide", 5000000000ll}, {"small", -7}};
  ASSERT_TRUE(GltfWriter::write(src, file("wide.gltf")));
  SceneDesc got;
  ASSERT_TRUE(GltfLoader::load(file("wide.gltf"), got));
  const Json& ex = got.nodes[4].extras;
  EXPECT_DOUBLE_EQ(jnum(ex, "top"), 18446744073709551615.0);
  EXPECT_DOUBLE_EQ(jnum(ex, "wide"), 5000000000.0);
  EXPECT_EQ(jget(ex, "small"), Json(-7));
}

TEST_F(Gltf, BadFilesFailWithALogLine) {
  std::vector<uint8_t> good = GltfWriter::to_glb(make_rig());
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> truncated(good.begin(), good.begin() + long(good.size() / 2));
  std::vector<uint8_t> garbage(64, 0x7f);
  std::string bad_json = "{\"asset\":{\"version\":\"2.0\"},\"nodes\":[{\"name\":";
  // The cases fail for different reasons: a binary file shorter than its header declares, bytes
  // that are not JSON, JSON that stops in mid-object, and no bytes at all.
  std::vector<Case> cases = {{"truncated.glb", truncated},
                             {"garbage.gltf", garbage},
                             {"cut.gltf", std::vector<uint8_t>(bad_json.begin(), bad_json.end())},
                             {"empty.glb", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file(c.name), std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()), long(c.bytes.size()));
    warnings.clear();
    SceneDesc got;
    EXPECT_FALSE(GltfLoader::load(file(c.name), got));
    // A failed load must leave no partly filled scene behind.
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(warned("Assets: glTF")) << c.name;
  }
  SceneDesc none;
  EXPECT_FALSE(GltfLoader::load(file("missing.glb"), none));
}

TEST_F(Gltf, AccessorOutsideItsBufferIsSkippedNotRead) {
  // One triangle whose accessor claims more vertices than the buffer holds.
  std::string text = R"({"asset":{"version":"2.0"},
    "buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],
    "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":3000,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],
    "meshes":[{"name":"tri","primitives":[{"attributes":{"POSITION":0}}]}],
    "nodes":[{"name":"n","mesh":0}],"scenes":[{"nodes":[0]}],"scene":0})";
  // 3000 positions of three floats need 36000 bytes, while the buffer view has 36, enough for
  // three.
  std::ofstream(file("bad_accessor.gltf")) << text;
  SceneDesc got;
  // The result is ignored because the loader may refuse the file or keep the mesh without its
  // surface. Either is accepted, but the log line is required.
  GltfLoader::load(file("bad_accessor.gltf"), got);
  if (!got.meshes.empty()) {
    EXPECT_EQ(got.meshes[0].surface_count(), 0);
  }
  EXPECT_TRUE(warned("Assets: glTF"));
}

TEST_F(Gltf, DamagedFilesNeverCrashTheLoader) {
  // Seeded byte damage of a valid model, in both containers; every result must be a clean
  // success or a clean failure.
  SceneDesc src = make_rig();
  std::vector<uint8_t> glb = GltfWriter::to_glb(src);
  std::string text = GltfWriter::to_gltf_text(src);
  std::vector<uint8_t> gltf(text.begin(), text.end());
  Rng rng(1234);
  for (const std::vector<uint8_t>* base : {&glb, &gltf}) {
    for (int round = 0; round < 150; ++round) {
      std::vector<uint8_t> bytes = *base;
      int flips = 1 + int(rng.randi_range(0, 7));
      // Between one and eight bytes are overwritten, possibly the same one twice.
      for (int k = 0; k < flips; ++k) bytes[size_t(rng.randi_range(0, int64_t(bytes.size()) - 1))] = uint8_t(rng.randi());
      SceneDesc got;
      // A damaged file can still load, for instance when only a colour value changed. What counts
      // then is that the scene and each surface stay consistent; a refused load needs no further
      // check.
      if (GltfLoader::load_from_memory(bytes.data(), bytes.size(), "", got)) {
        std::string why;
        EXPECT_TRUE(got.is_valid(&why)) << why;
        for (const MeshData& m : got.meshes)
          for (const MeshArrays& a : m.surfaces) EXPECT_TRUE(a.is_valid());
      }
    }
  }
}

TEST_F(Gltf, ExternalTextureBesideTheModelLoads) {
  std::filesystem::create_directories(dir / "models");
  Image bark(2, 2, Image::Format::RGB8);
  bark.fill(Color(0.4f, 0.2f, 0.0f, 1.0f));
  ASSERT_TRUE(bark.save_png(file("models/bark.png")));
  SceneDesc s;
  int n = s.add_node("Tree");
  MeshData m;
  MaterialDesc mat;
  mat.name = "bark";
  // The name is relative to the model's folder, and no image is attached, so the pixels can only
  // come from the PNG beside the model.
  mat.albedo_texture = "bark.png";
  m.add_surface(PrimitiveMeshes::cylinder(), &mat);
  s.meshes.push_back(m);
  s.nodes[size_t(n)].mesh = 0;
  ASSERT_TRUE(GltfWriter::write(s, file("models/tree.gltf")));
  SceneDesc got;
  ASSERT_TRUE(GltfLoader::load(file("models/tree.gltf"), got));
  const MaterialDesc* d = got.meshes.at(0).surface_material(0);
  ASSERT_NE(d, nullptr);
  // Loading turns the relative name into a path that includes the model's folder.
  EXPECT_EQ(d->albedo_texture, file("models/bark.png"));
  ASSERT_NE(d->albedo_image, nullptr);
  EXPECT_TRUE(d->albedo_image->same_pixels(bark));
}

TEST_F(Gltf, ExternalFilesOutsideTheModelFolderAreRefused) {
  std::filesystem::create_directories(dir / "models");
  // The file exists and has exactly the declared 36 bytes, so the load cannot fail for a missing
  // or short buffer, only for where the file lies.
  std::ofstream(file("secret.bin")) << std::string(36, 'x');
  std::string text = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":36,"uri":"../secret.bin"}],
    "nodes":[{"name":"n"}],"scenes":[{"nodes":[0]}],"scene":0})";
  std::ofstream(file("models/escape.gltf")) << text;
  SceneDesc got;
  // The whole load fails, even though no node uses the buffer.
  EXPECT_FALSE(GltfLoader::load(file("models/escape.gltf"), got));
  EXPECT_TRUE(warned("outside the model"));
}

}  // namespace
}  // namespace vt
