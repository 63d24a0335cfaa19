// The ship shop. Switched off, as it ships: its card never shows, buying is refused and leaves the
// bag as it was, and the raft's supercharger and turbo follow the bag at once. Switched on (as only
// tests and pictures do): its card opens where its text reads at the desk, names the ship and its
// price, and its button buys the ship through the real bag and save in one change.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "../game/progress_fixture.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "engine/scene3d/label_3d.h"
#include "game/progress/quest_state.h"
#include "game/rules/inventory.h"
#include "game/rules/voyages.h"
#include "game/save/save_game.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/ui_button.h"
#include "world/raft/raft.h"
#include "world/sea/sea.h"
#include "world/town/ship_shop.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;

TEST(ShipShop, SwitchedOffButTheUpgradesFollowTheBag) {
  static_assert(!ShipShop::ENABLED);
  SceneTree tree;
  PhysicsServer physics(&tree);
  Sea::reset();
  auto* raft = tree.root()->add_child(std::make_unique<Raft>());
  raft->setup(Vec3(-400, 0, -380), 0.0f);
  Inventory bag;
  bag.add("gold", 100000);
  bag.add("wood", 999);
  bag.add("iron", 999);
  bag.add("raft_supercharger", 1);
  auto* shop = tree.root()->add_child(std::make_unique<ShipShop>());
  EXPECT_FALSE(shop->enabled) << "the purchase starts switched off";
  shop->inventory = &bag;
  shop->raft = ObjectRef<Raft>(raft);
  Transform3D head(Basis(), Vec3(3, 1.5f, 4.5f));
  shop->head = [&head]() -> std::optional<Transform3D> { return head; };
  shop->setup(Vec3(3, 1, 4), Vec3(0, 0, 0.05f));
  EXPECT_EQ(shop->global_transform().basis.xform(Vec3(0, 0, 1)).z, 1.0f) << "a short facing faces +z";
  EXPECT_TRUE(raft->supercharged) << "synced once at setup";
  EXPECT_FALSE(raft->turbo);

  struct Step {
    const char* what;
    std::string id;
    int64_t n;
    bool super, turbo;
  };
  const Step steps[] = {
      {"a turbo into the bag", "raft_turbo", 1, true, true},
      {"a second turbo", "raft_turbo", 1, true, true},
      {"one turbo out", "raft_turbo", -1, true, true},
      {"the last turbo out", "raft_turbo", -1, true, false},
      {"the supercharger out", "raft_supercharger", -1, false, false},
  };
  for (const Step& s : steps) {
    if (s.n > 0) bag.add(s.id, s.n);
    else bag.take(s.id, -s.n);
    EXPECT_EQ(raft->supercharged, s.super) << s.what;
    EXPECT_EQ(raft->turbo, s.turbo) << s.what;
  }

  const int64_t gold = bag.count("gold");
  int bought = 0;
  shop->bought.connect([&] { ++bought; });
  EXPECT_FALSE(shop->buy()) << "the purchase is switched off";
  EXPECT_EQ(bag.count("gold"), gold) << "a refused purchase leaves the bag alone";
  EXPECT_EQ(bought, 0);
  EXPECT_FALSE(raft->ship);
  for (int i = 0; i < 10; ++i) tree.step(DT);
  EXPECT_FALSE(shop->card_visible()) << "with the head beside it, the card stays shut";
}

TEST(ShipShop, WithoutABagItNeitherFollowsNorSyncs) {
  SceneTree tree;
  PhysicsServer physics(&tree);
  auto* raft = tree.root()->add_child(std::make_unique<Raft>());
  raft->setup(Vec3(-400, 0, -380), 0.0f);
  raft->set_turbo(true);
  auto* shop = tree.root()->add_child(std::make_unique<ShipShop>());
  shop->raft = ObjectRef<Raft>(raft);
  shop->setup(Vec3(0), Vec3(1, 0, 0));
  EXPECT_TRUE(raft->turbo);
}

// The shop switched on, on the real bag, save and raft.
class ShipShopOn : public testing::ProgressTest {
 protected:
  static void SetUpTestSuite() { RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64}); }
  SceneTree tree;
  PhysicsServer physics{&tree};
  Inventory bag;
  Raft* raft = nullptr;
  ShipShop* shop = nullptr;
  Transform3D head{Basis(), Vec3(0, 1.5f, 12.0f)};

  void SetUp() override {
    ProgressTest::SetUp();
    Sea::reset();
    SaveGame::load_all("savegame.json");
    ASSERT_TRUE(SaveGame::owns);
    SaveGame::restore_bag(&bag);
  }
  void stand(bool prebuilt = true) {
    raft = tree.root()->add_child(std::make_unique<Raft>());
    raft->setup(Vec3(-400, 0, -380), 0.0f);
    if (prebuilt) raft->prebuild_ship();
    auto made = std::make_unique<ShipShop>();
    made->enabled = true;
    made->inventory = &bag;
    made->raft = ObjectRef<Raft>(raft);
    made->head = [this]() -> std::optional<Transform3D> { return head; };
    shop = tree.root()->add_child(std::move(made));
    shop->setup(Vec3(0), Vec3(0, 0, 1));
  }
  // Walked up along the shop's facing, at the card's height, until the card opens.
  void walk_up() {
    head.origin = Vec3(0, shop->card()->global_position().y, 12.0f);
    for (int i = 0; i < 400 && !shop->card_visible(); ++i) {
      head.origin.z -= 0.05f;
      tree.step(DT);
    }
    ASSERT_TRUE(shop->card_visible());
    tree.step(DT);
  }
  std::vector<Label3D*> texts() const {
    std::vector<Label3D*> out;
    for (Node* n : shop->card()->find_children([](Node* n) { return dynamic_cast<Label3D*>(n) != nullptr; })) {
      auto* l = static_cast<Label3D*>(n);
      if (l->is_visible_in_tree() && !text_trim(l->text).empty()) out.push_back(l);
    }
    return out;
  }
  static int64_t in_slots(const Json& save, const std::string& id) {
    int64_t n = 0;
    for (const auto& s : save["bag"])
      if (jstr(s, "id") == id) n += jint(s, "count");
    return n;
  }
  static bool owned_in(const Json& save) {
    return save["quests"].contains("voyages") && json_truthy(save["quests"]["voyages"]["flags"].value("ship", Json(false)));
  }
};

// At the desk's 80-degree view in a 1280x720 window, from where the card opens: every text is at
// least 7.5 pixels tall, it names the ship and the price, and the button lies on the card.
TEST_F(ShipShopOn, TheCardReadsFromWhereItOpens) {
  stand();
  walk_up();
  const float px_per_m_at_1m = 720.0f / (2.0f * std::tan(40.0f * 3.14159265f / 180.0f));
  float smallest = 1e9f;
  std::string which, all;
  for (Label3D* l : texts()) {
    const Transform3D lx = l->global_transform();
    const float em = float(l->font_size) * l->pixel_size * glm::length(lx.basis.y());
    const float px = em / glm::distance(lx.origin, head.origin) * px_per_m_at_1m;
    if (px < smallest) smallest = px, which = l->text;
    all += l->text + "|";
  }
  EXPECT_GE(smallest, 7.5f) << "\"" << which << "\" is " << smallest << " px tall from where the card opens";
  EXPECT_NE(all.find("Pirate Ship"), std::string::npos) << all;
  EXPECT_NE(all.find("Buy: " + Voyages::cost_text()), std::string::npos) << "the price is on the button: " << all;
  UiButton* b = shop->buy_button();
  ASSERT_NE(b, nullptr);
  const Vec3 local = shop->card()->global_transform().affine_inverse().xform(b->global_position());
  EXPECT_LT(std::fabs(local.x) + 0.2f, ShipShop::CARD_SIZE.x * 0.5f);
  EXPECT_LT(std::fabs(local.y) + 0.035f, ShipShop::CARD_SIZE.y * 0.5f);
  // Walking away shuts it.
  head.origin.z += 2.0f;
  tree.step(DT);
  EXPECT_FALSE(shop->card_visible());
}

// Pressing Buy with enough and with too little: the price leaves the bag and the ship is owned, the
// raft is the ship, in one change that every listener and every save sees whole; short of any part
// of the price, nothing changes. A save written then reads back owned, and the shop sets the ship
// out at the next start.
TEST_F(ShipShopOn, BuyingPaysAndGivesTheShipInOneChange) {
  struct Case {
    const char* what;
    int64_t gold, wood, iron;
    bool buys;
  };
  const Case cases[] = {
      {"gold short by one", 1199, 40, 10, false},
      {"wood short by one", 5000, 39, 10, false},
      {"iron short by one", 5000, 40, 9, false},
      {"enough and some over", 1500, 45, 12, true},
  };
  stand();
  walk_up();
  // Every moment anyone hears of a change of the bag or the quests, what a save would write then.
  int heard = 0;
  int64_t gold_was = 0, wood_was = 0;
  std::string torn;
  bool listening = true;
  auto look = [&](const char* who) {
    if (!listening) return;
    ++heard;
    const Json s = SaveGame::snapshot();
    const bool owned = owned_in(s);
    const bool paid = jint(s, "purse") == gold_was - 1200 && in_slots(s, "wood") == wood_was - 40;
    if (owned != paid || owned != raft->ship)
      torn += strf("%s: paid %d, owned %d, the raft a ship %d; ", who, int(paid), int(owned), int(raft->ship));
  };
  bag.changed.connect([&] { look("bag"); });
  QuestState::events().changed.connect([&](const std::string&) { look("quests"); });
  int bought = 0;
  shop->bought.connect([&] { ++bought; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* id : {"gold", "wood", "iron"}) bag.take(id, bag.count(id));
    bag.add("gold", c.gold);
    bag.add("wood", c.wood);
    bag.add("iron", c.iron);
    tree.step(DT);
    UiButton* b = shop->buy_button();
    ASSERT_NE(b, nullptr);
    heard = 0;
    torn.clear();
    gold_was = bag.count("gold");
    wood_was = bag.count("wood");
    const Json before = SaveGame::snapshot();
    b->click();
    tree.step(DT);
    const Json after = SaveGame::snapshot();
    EXPECT_EQ(bought, c.buys ? 1 : 0);
    EXPECT_EQ(raft->ship, c.buys);
    EXPECT_EQ(Voyages::has_ship(), c.buys);
    EXPECT_TRUE(torn.empty()) << torn;
    if (!c.buys) {
      EXPECT_EQ(heard, 0) << "a refused purchase changes nothing";
      EXPECT_EQ(after["purse"], before["purse"]);
      EXPECT_EQ(after["bag"], before["bag"]);
      continue;
    }
    EXPECT_EQ(heard, 2) << "the quests hear once, then the bag once";
    EXPECT_EQ(bag.count("gold"), 300);
    EXPECT_EQ(bag.count("wood"), 5);
    EXPECT_EQ(bag.count("iron"), 2);
    EXPECT_EQ(jint(after, "purse"), 300);
    EXPECT_EQ(in_slots(after, "wood"), 5);
    EXPECT_EQ(in_slots(after, "iron"), 2);
    EXPECT_TRUE(owned_in(after));
  }
  // Owned: the owner's words and no button; buying again is refused.
  tree.step(DT);
  EXPECT_EQ(shop->buy_button(), nullptr);
  std::string all;
  for (Label3D* l : texts()) all += l->text + "|";
  EXPECT_NE(all.find("She's yours, sailor!"), std::string::npos) << all;
  EXPECT_FALSE(shop->buy());
  EXPECT_EQ(bag.count("gold"), 300);

  // On disk, and at the next start the raft is the ship from the start.
  ASSERT_TRUE(SaveGame::save_now());
  const Json disk = json_parse(Paths::read_text(Paths::user("savegame.json")).value_or(""));
  EXPECT_EQ(jint(disk, "purse"), 300);
  EXPECT_TRUE(owned_in(disk));
  listening = false;
  tree.root()->remove_child(shop);
  tree.root()->remove_child(raft);
  reset_stores();
  bag.take("gold", bag.count("gold"));
  SaveGame::load_all("savegame.json");
  SaveGame::restore_bag(&bag);
  EXPECT_EQ(bag.count("gold"), 300);
  EXPECT_TRUE(Voyages::has_ship());
  stand(false);
  EXPECT_TRUE(raft->ship) << "an owned ship sets out as the ship";
  EXPECT_TRUE(raft->_ship_vis && raft->_ship_vis->visible());
}

}  // namespace
}  // namespace vt
