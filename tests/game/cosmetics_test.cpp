// Cosmetics: catalogue, validation, armour hiding, the collection's rules with the feature off and
// on, its save section and older file, and the fitted models on a skeleton (from real model files
// written to a temp data folder).
#include "game/avatar/cosmetics.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/assets/gltf_writer.h"
#include "engine/assets/primitive_meshes.h"
#include "engine/core/node3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/bone_attachment_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/scene3d/skeleton_3d.h"
#include "game/rules/inventory.h"
#include "game/save/save_game.h"
#include "progress_fixture.h"

namespace vt {
namespace {

// Cosmetics keeps what is owned, worn and switched on in static state, so the fixture resets it
// before and after each test; otherwise one test's crown or bug-hunter switch would show up in the
// next. The save_whole hook is cleared as a separate step beside reset().
class CosmeticsTest : public testing::ProgressTest {
 protected:
  void SetUp() override {
    ProgressTest::SetUp();
    Cosmetics::reset();
    Cosmetics::save_whole = nullptr;
  }
  // A test that started the save game can leave the cosmetics section registered, so it is taken
  // out before the state behind it is reset and the base fixture goes.
  void TearDown() override {
    SaveGame::unregister_section("cosmetics");
    Cosmetics::reset();
    Cosmetics::save_whole = nullptr;
    ProgressTest::TearDown();
  }
  // Toggles the ids in order and returns the list after the last one. As toggle also takes items
  // off, naming the same id twice would leave it unworn.
  WornCosmetics wear(std::initializer_list<const char*> ids) {
    WornCosmetics w;
    for (const char* id : ids) w = Cosmetics::toggle(id);
    return w;
  }
};

using L = WornCosmetics;

TEST_F(CosmeticsTest, CatalogueInTableOrder) {
  EXPECT_EQ(Cosmetics::ids(), (L{"crown", "pilgrim_hat", "cone", "headphones", "glasses", "pie", "turkey_leg"}));
  EXPECT_FALSE(Cosmetics::ENABLED);
  EXPECT_FALSE(Cosmetics::allowed());
  EXPECT_EQ(Cosmetics::info("glasses").slot, "face");
  EXPECT_EQ(Cosmetics::info("pie").bone, "Hand");
  EXPECT_EQ(Cosmetics::info("headphones").materials.at("Earmuffs").texture, "headphones_muff.png");
  // An unknown id gives an info whose valid() is false, so a lookup needs no check beforehand.
  EXPECT_FALSE(Cosmetics::info("tophat").valid());
}

TEST_F(CosmeticsTest, ValidWornKeepsOneASlotAndThreeAtMost) {
  // Earlier entries win. In the first row cone gives way to crown, which holds the same slot, and
  // turkey_leg would be a fourth item after crown, glasses and pie. In the last row the number,
  // the null, the unknown id and the nested array drop out, and pie and cone keep their order.
  const std::pair<Json, L> cases[] = {
      {Json::array({"crown", "cone", "glasses", "pie", "turkey_leg"}), {"crown", "glasses", "pie"}},
      {Json::array({"crown", "crown"}), {"crown"}},
      {Json("crown"), {}},
      {Json(3), {}},
      {Json(), {}},
      {Json::array({7, "pie", nullptr, "tophat", Json::array({"crown"}), "cone"}), {"pie", "cone"}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Cosmetics::valid_worn(in), out) << json_text(in);
}

TEST_F(CosmeticsTest, ArmourHidesWhatItCovers) {
  const Json all = Json::array({"crown", "glasses", "pie"});
  // The armour maps its slot to an item id, and an empty id counts as a bare slot. A helmet hides
  // both crown and glasses, gloves hide the pie, and a chest piece hides none of the three.
  const std::pair<WornArmour, L> cases[] = {
      {{{"helmet", "bone_helmet"}}, {"pie"}},
      {{{"gloves", "rope_gloves"}}, {"crown", "glasses"}},
      {{{"helmet", ""}, {"gloves", ""}}, {"crown", "glasses", "pie"}},
      {{{"chest", "bone_chest"}}, {"crown", "glasses", "pie"}},
  };
  for (const auto& [armour, out] : cases) EXPECT_EQ(Cosmetics::shown(all, armour), out);
  EXPECT_TRUE(Cosmetics::blocked("crown", {{"helmet", "bark_helmet"}}));
  EXPECT_FALSE(Cosmetics::blocked("pie", {{"helmet", "bark_helmet"}}));
  // An id outside the catalogue is reported as not blocked.
  EXPECT_FALSE(Cosmetics::blocked("tophat", {{"helmet", "bark_helmet"}}));
}

TEST_F(CosmeticsTest, SwitchedOffNothingIsBoughtGrantedOrWorn) {
  int64_t gold = 1000;
  // The purse is a pair of callbacks, one that reads the gold and one that pays and tells whether
  // it worked. This one accepts whatever is asked, so the unchanged 1000 below shows that buy
  // stops before paying.
  CosmeticsPurse purse{[&] { return gold; },
                       [&](int64_t n) {
                         gold -= n;
                         return true;
                       }};
  EXPECT_FALSE(Cosmetics::buy(&purse, "crown"));
  Cosmetics::grant("crown");
  EXPECT_EQ(Cosmetics::toggle("crown"), L{});
  EXPECT_EQ(gold, 1000);
  EXPECT_TRUE(Cosmetics::owned_ids().empty());
  // The refused calls must not even leave an empty collection on disk.
  EXPECT_FALSE(Paths::exists(user("cosmetics.json")));
}

TEST_F(CosmeticsTest, BugHunterWearsAndSwapsBySlot) {
  Cosmetics::bug_hunter = true;
  EXPECT_TRUE(Cosmetics::allowed());
  // For a bug hunter toggling an item on also makes it owned, so no purchase or grant comes first.
  EXPECT_EQ(wear({"crown", "pie"}), (L{"crown", "pie"}));
  EXPECT_TRUE(Cosmetics::is_owned("crown"));
  // Cone pushes crown out of their shared slot and goes to the end of the list, which gives pie,
  // cone and not cone, pie.
  EXPECT_EQ(Cosmetics::toggle("cone"), (L{"pie", "cone"}));
  EXPECT_EQ(Cosmetics::toggle("cone"), (L{"pie"}));
  EXPECT_EQ(Cosmetics::toggle("tophat"), (L{"pie"}));
  // Taking an item off or swapping it out leaves it owned, and the owned list keeps the order in
  // which the items were first put on.
  EXPECT_EQ(Cosmetics::owned_ids(), (L{"crown", "pie", "cone"}));
  // Every change went to the older file at once; a new process reads it back.
  EXPECT_EQ(json_parse(get("cosmetics.json")), json_parse(R"({"owned": ["crown", "pie", "cone"], "worn": ["pie"]})"));
  // Resetting drops the lists in memory and the bug-hunter switch, so the next read has to come
  // from the file.
  Cosmetics::reset();
  EXPECT_EQ(Cosmetics::worn_ids(), (L{"pie"}));
  EXPECT_EQ(Cosmetics::owned_ids(), (L{"crown", "pie", "cone"}));
  // Not a bug hunter and the feature off: even an owned item stays as it is.
  EXPECT_EQ(Cosmetics::toggle("crown"), (L{"pie"}));
}

TEST_F(CosmeticsTest, SwitchedOnBuyingPaysAndOwnsWithoutTouchingTheBag) {
  Cosmetics::enabled = true;
  Inventory inv;
  inv.purse = 100;
  // Paying goes through the inventory's own take, and its result tells buy whether the coins were
  // there. Of 100 gold, the crown at 150 is refused and the cone at 40 leaves 60.
  CosmeticsPurse purse{[&] { return inv.purse; }, [&](int64_t n) { return inv.take(Inventory::COIN, n); }};
  EXPECT_FALSE(Cosmetics::buy(&purse, "crown"));  // 150 gold
  EXPECT_FALSE(Cosmetics::buy(nullptr, "cone"));
  EXPECT_FALSE(Cosmetics::buy(&purse, "tophat"));
  EXPECT_TRUE(Cosmetics::buy(&purse, "cone"));
  EXPECT_EQ(inv.purse, 60);
  EXPECT_FALSE(Cosmetics::buy(&purse, "cone"));  // owned already
  EXPECT_EQ(inv.purse, 60);
  // A grant adds to the collection without a purse, so the gold stays at 60.
  Cosmetics::grant("pie");
  EXPECT_EQ(Cosmetics::owned_ids(), (L{"cone", "pie"}));
  // Owned cosmetics live in their own collection: nothing unlisted and unsaved lands in the bag.
  EXPECT_EQ(inv.count("cone"), 0);
  EXPECT_EQ(inv.count("pie"), 0);
  // Buying and granting do not put an item on: the first toggle gives the cone alone, although the
  // pie is owned too.
  EXPECT_EQ(Cosmetics::toggle("cone"), (L{"cone"}));
  EXPECT_EQ(Cosmetics::toggle("crown"), (L{"cone"}));  // not owned
}

TEST_F(CosmeticsTest, SaveSectionReading) {
  // Worn items must also be owned, so the first row loses its worn pie. The second row drops the
  // unknown id, the number and the repeated crown. Values of the wrong type read as empty lists.
  const std::pair<Json, CosmeticsSave> cases[] = {
      {json_parse(R"({"owned": ["crown"], "worn": ["crown", "pie"]})"), {{"crown"}, {"crown"}}},
      {json_parse(R"({"owned": ["crown", "tophat", 4, "crown", "pie"], "worn": ["pie", "tophat"]})"),
       {{"crown", "pie"}, {"pie"}}},
      {json_parse(R"({"owned": "crown", "worn": {"a": 1}})"), {}},
      {json_parse(R"([1, 2])"), {}},
      {Json(), {}},
  };
  for (const auto& [in, out] : cases) {
    CosmeticsSave got = Cosmetics::read(in);
    EXPECT_EQ(got.owned, out.owned) << json_text(in);
    EXPECT_EQ(got.worn, out.worn) << json_text(in);
  }
  // Nothing has been read since the reset in SetUp, so this broken file is what the first query
  // meets, and it must give an empty collection.
  put("cosmetics.json", "{not json");
  EXPECT_TRUE(Cosmetics::owned_ids().empty());
}

TEST_F(CosmeticsTest, SaveGameCarriesTheSectionAndMigratesTheOlderFile) {
  // The older file has to be in place before the save game loads, because there is no section yet
  // to take its place. Its unknown tophat is dropped on the way in.
  put("cosmetics.json", R"({"owned": ["crown", "tophat"], "worn": ["crown"]})");
  SaveGame::load_all();
  Inventory inv;
  SaveGame::start(nullptr, &inv, nullptr);
  EXPECT_EQ(Cosmetics::owned_ids(), L{"crown"});
  EXPECT_EQ(Cosmetics::worn_ids(), L{"crown"});
  // A bug hunter's change saves the whole file while the save game owns the stores.
  Cosmetics::bug_hunter = true;
  Cosmetics::toggle("pie");
  // Waits until pending writes are on disk; without it the file read below could still be the
  // earlier one.
  AtomicFile::flush();
  EXPECT_EQ(get_json("savegame.json")["cosmetics"],
            json_parse(R"({"owned": ["crown", "pie"], "worn": ["crown", "pie"]})"));
  // The next start reads the section, not the older file.
  SaveGame::unregister_section("cosmetics");
  // Together with the unregistering above and the save game's reset below, this plays a new
  // process with nothing in memory.
  Cosmetics::reset();
  // The older file now names only the cone, so the result shows which source was read: crown and
  // pie can come only from the section.
  put("cosmetics.json", R"({"owned": ["cone"], "worn": []})");
  SaveGame::reset();
  SaveGame::load_all();
  SaveGame::start(nullptr, &inv, nullptr);
  EXPECT_EQ(Cosmetics::owned_ids(), (L{"crown", "pie"}));
}

// Model files in a temp data folder, written with the engine's own writer.
class CosmeticModelsTest : public CosmeticsTest {
 protected:
  // The base set-up runs first because the model folder is made inside its temp directory. The old
  // value of the variable is copied into a string, since the pointer from getenv may not survive
  // the setenv that follows.
  void SetUp() override {
    CosmeticsTest::SetUp();
    const char* old = std::getenv("VANTORRA_RES_DIR");
    had_res = old != nullptr;
    if (old) old_res = old;
    ::setenv("VANTORRA_RES_DIR", (dir / "res").c_str(), 1);
    // The data folder has to be looked up again after the variable changes, here and again in
    // TearDown.
    Paths::reset();
    std::string models = (dir / "res/assets/models/cosmetics").string();
    Paths::make_dirs(models);
    // The box sizes are chosen for the numbers checked later: the pie's longest side is 2, and the
    // crown is 0.5 high with its centre at 0.25, so its bottom lies at y 0.
    write(models + "/pie.glb", {{"Pie", Vec3(2, 1, 2), Vec3(0)}});
    write(models + "/crown.glb", {{"Crown", Vec3(1, 0.5f, 1), Vec3(0, 0.25f, 0)}});
    write(models + "/headphones.glb",
          {{"Body", Vec3(0.2f, 1, 0.2f), Vec3(0)}, {"Earmuffs", Vec3(0.3f), Vec3(0.5f, 0, 0)}});
  }
  // An unset variable and an empty one are different states, so had_res decides between putting
  // the old value back and removing the variable.
  void TearDown() override {
    if (had_res)
      ::setenv("VANTORRA_RES_DIR", old_res.c_str(), 1);
    else
      ::unsetenv("VANTORRA_RES_DIR");
    Paths::reset();
    CosmeticsTest::TearDown();
  }
  // One box of a model: its size, and the place of its node. The name goes to both mesh and node.
  struct Part {
    const char* name;
    Vec3 size, at;
  };
  // Writes one mesh and one root node for each part, joined by index. The node takes the index of
  // the mesh just added, while the root index is read before its node is pushed. The final ASSERT
  // leaves only this helper, not the test that called it.
  static void write(const std::string& path, std::vector<Part> parts) {
    SceneDesc s;
    for (const Part& p : parts) {
      MeshData m;
      m.name = p.name;
      MaterialDesc mat;
      mat.name = std::string(p.name) + "_mat";
      m.add_surface(PrimitiveMeshes::box(p.size), &mat);
      s.meshes.push_back(m);
      SceneNodeDesc n;
      n.name = p.name;
      n.transform = Transform3D(p.at);
      n.mesh = int(s.meshes.size()) - 1;
      s.roots.push_back(int(s.nodes.size()));
      s.nodes.push_back(n);
    }
    ASSERT_TRUE(GltfWriter::write(s, path));
  }
  bool had_res = false;
  std::string old_res;
};

// Returns the first mesh instance the walk meets, or null when there is none. The walk goes on to
// the end, so the check on out keeps later ones from replacing it.
MeshInstance3D* first_mesh(Node* n) {
  MeshInstance3D* out = nullptr;
  n->walk([&](Node* c) {
    if (!out) out = dynamic_cast<MeshInstance3D*>(c);
  });
  return out;
}

TEST_F(CosmeticModelsTest, BuildFitsTheModelAndPlacesIt) {
  auto pie = Cosmetics::build("pie");
  ASSERT_EQ(pie->name(), "pie");
  ASSERT_EQ(pie->child_count(), 1u);
  auto* model = dynamic_cast<Node3D*>(pie->get_child(0));
  // The longest side, 2, is scaled to 0.75, a factor of 0.375. The scale sits on the child, while
  // the outer node carries the place and the turn.
  EXPECT_NEAR(model->transform().basis.get_scale().x, 0.75f / 2.0f, 1e-4f);
  EXPECT_TRUE(approx_equal(pie->transform().origin, Vec3(0.28f, -0.12f, 0)));
  EXPECT_TRUE(approx_equal(pie->transform().basis.xform(Vec3(1, 0, 0)), Vec3(0, -1, 0), 1e-5f));  // -90 about z
  MeshInstance3D* mi = first_mesh(pie.get());
  ASSERT_NE(mi, nullptr);
  EXPECT_EQ(mi->cast_shadow(), ShadowCasting::OFF);
  // The crown stands on its bottom and is all gold.
  auto crown = Cosmetics::build("crown");
  auto* cm = dynamic_cast<Node3D*>(crown->get_child(0));
  EXPECT_NEAR(cm->transform().origin.y, 0.0f, 1e-4f);  // its bottom at y 0 of the model, kept at the bone
  auto gold = std::dynamic_pointer_cast<StandardMaterial3D>(first_mesh(crown.get())->mesh()->surface_material(0));
  ASSERT_NE(gold, nullptr);
  EXPECT_EQ(gold->metallic, 1.0f);
  EXPECT_FALSE(first_mesh(crown.get())->mesh()->surface_arrays(0).uvs.empty());
  // Named surfaces take their textures.
  auto hp = Cosmetics::build("headphones");
  // Keyed by node name, which the writer helper made the same as the part name, so each texture
  // can be checked against its own surface.
  std::map<std::string, std::string> mats;
  hp->walk([&](Node* n) {
    if (auto* m = dynamic_cast<MeshInstance3D*>(n)) mats[m->name()] = m->mesh()->surface_material(0)->name;
  });
  EXPECT_EQ(mats["Body"], "headphones_band.png");
  EXPECT_EQ(mats["Earmuffs"], "headphones_muff.png");
}

TEST_F(CosmeticModelsTest, UnreadableModelOrUnknownIdShowsNothing) {
  // The build makes every cosmetic's model, so the test's own data folder, looked in first, holds
  // a damaged one in its place.
  std::ofstream(dir / "res/assets/models/cosmetics/turkey_leg.glb") << "not a model";
  auto leg = Cosmetics::build("turkey_leg");
  // A failed build still returns a node, just without a child, so callers can attach the result
  // without a null check.
  EXPECT_EQ(leg->child_count(), 0u);
  EXPECT_TRUE(warned_about("turkey_leg"));
  EXPECT_EQ(Cosmetics::build("tophat")->child_count(), 0u);
  EXPECT_EQ(Cosmetics::icon_mesh("tophat")->surface_count(), 0);
  EXPECT_EQ(Cosmetics::icon_mesh("turkey_leg")->surface_count(), 0);
}

TEST_F(CosmeticModelsTest, IconMeshIsTheFittedModel) {
  auto m = Cosmetics::icon_mesh("pie");
  ASSERT_EQ(m->surface_count(), 1);
  AABB box = m->aabb();
  // The box is measured after fitting: 2 times 0.375 is 0.75.
  EXPECT_NEAR(box.longest_axis_size(), 0.75f, 1e-4f);
  EXPECT_TRUE(approx_equal(box.center(), Vec3(0), 1e-4f));  // the node's own place is left out
  EXPECT_TRUE(m->surface_arrays(0).bones.empty());
}

TEST_F(CosmeticModelsTest, DressingHangsItemsOnHeadAndBothWrists) {
  Skeleton3D sk;
  sk.add_bone("Head", -1, Transform3D(Vec3(0, 1.5f, 0)));
  sk.add_bone("Hand.L", -1, Transform3D(Vec3(-4.49f, 0.966f, 0)));
  sk.add_bone("Hand.R", -1, Transform3D(Vec3(4.49f, 0.966f, 0)));
  // A null skeleton must be accepted and do nothing.
  Cosmetics::dress(nullptr, Json::array({"pie"}));
  Cosmetics::dress(&sk, Json::array({"pie"}));
  // An attachment is made only once something is worn on its bone.
  EXPECT_EQ(sk.find_child("Cos_Head", false), nullptr);
  auto* r = sk.get_node_as<BoneAttachment3D>("Cos_HandR");
  auto* l = sk.get_node_as<BoneAttachment3D>("Cos_HandL");
  ASSERT_TRUE(r && l);
  EXPECT_EQ(r->bone_name(), "Hand.R");
  ASSERT_EQ(r->child_count(), 1u);
  ASSERT_EQ(l->child_count(), 1u);
  auto* rp = dynamic_cast<Node3D*>(r->get_child(0));
  auto* lp = dynamic_cast<Node3D*>(l->get_child(0));
  EXPECT_EQ(lp->name(), "pie");
  EXPECT_GT(rp->transform().basis.determinant(), 0.0f);
  // The left copy is mirrored, not just moved: its basis has a negative determinant, and its x
  // offset of 0.28 becomes -0.28.
  EXPECT_LT(lp->transform().basis.determinant(), 0.0f);
  EXPECT_TRUE(approx_equal(lp->transform().origin, Vec3(-0.28f, -0.12f, 0)));
  // A crown on top; the pie stays the same node.
  Cosmetics::dress(&sk, Json::array({"pie", "crown", "cone"}));
  ASSERT_NE(sk.find_child("Cos_Head", false), nullptr);
  // Cone loses to crown, which comes earlier in the list for the same slot, so one head item hangs
  // here and not two.
  EXPECT_EQ(sk.get_node("Cos_Head")->child_count(), 1u);
  // Comparing pointers proves that the unchanged item was kept and not rebuilt with an equal one.
  EXPECT_EQ(r->get_child(0), rp);
  // Undressing empties the attachments but keeps them on the skeleton, so r and l can still be
  // used.
  Cosmetics::dress(&sk, Json::array());
  EXPECT_EQ(r->child_count(), 0u);
  EXPECT_EQ(l->child_count(), 0u);
  EXPECT_EQ(sk.get_node("Cos_Head")->child_count(), 0u);
}

}  // namespace
}  // namespace vt
