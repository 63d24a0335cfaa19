// Pictures of the crafting table and the things on the ground, into <build>/pictures/town/: the
// table with its cards open while the grid is being filled, the merge burst of a making, the
// smelter counting down over the table, and dropped items floating over the sand. Each must show
// its subject (more than the sky, in more than one colour).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/camera3d.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/physics_server.h"
#include "engine/scene3d/label_3d.h"
#include "ui/cards/held_float.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/ui_button.h"
#include "engine/physics/shape_3d.h"
#include "engine/physics/static_body_3d.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/rules/collections.h"
#include "game/rules/inventory.h"
#include "game/rules/stump.h"
#include "player/monke_player.h"
#include "tests/support/picture_kit.h"
#include "tools/shot/shot.h"
#include "world/town/armour_smith.h"
#include "world/town/craft_merge.h"
#include "world/town/dropped_item.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

constexpr double DT = 1.0 / 60.0;

// Sandy ground with a floor body, for things to land on.
std::unique_ptr<Node3D> ground() {
  auto n = vt::test::picture_ground(12.0f);
  n->set_collision_layer(MonkePlayer::WORLD_MASK);
  return n;
}

void keep(const Image& img, const char* name, int colours = 3) { vt::test::keep_picture(img, "town", name, colours); }

class CraftPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    Stump::reset();
    Collections::reset();
  }
  Shot shot;
  void step(double secs) {
    for (int i = 0; i < int(secs / DT + 0.5); ++i) shot.tree()->step(DT);
  }
  // A table at the origin facing +z for the bag, its customer's head at `eye` (read as it moves).
  ArmourSmith* table(Inventory& bag, const Vec3& eye) {
    auto s = std::make_unique<ArmourSmith>();
    ArmourSmith* smith = s.get();
    smith->inventory = &bag;
    smith->head = [&eye]() -> std::optional<Transform3D> { return Transform3D(Basis(), eye); };
    shot.add(std::move(s));
    smith->setup(Vec3(0), Vec3(0, 0, 1));
    return smith;
  }
};

TEST_F(CraftPictures, TheTableWithItsGridBeingFilledAndTheMergeBurst) {
  if (!shot.begin({960, 600})) GTEST_SKIP() << "no offscreen GL here";
  shot.add(ground());
  Inventory bag;
  bag.add("lucky_doubloon", 1);
  bag.add("banana", 30);
  bag.add("wood", 40);
  bag.add("iron_ore", 12);
  bag.add("coal", 20);
  // The customer stands where the cards open, about 1.2 m in front of the table.
  const Vec3 eye(0.0f, 0.75f, 2.0f);
  ArmourSmith* smith = table(bag, eye);
  step(0.2);
  ASSERT_TRUE(smith->card_visible());
  // The recipe lays its goods out; the hand carries a few more bananas to a cell.
  ASSERT_TRUE(smith->tap_recipe("peel_charm"));
  const int bananas = [&] {
    for (int i = 0; i < Inventory::SLOTS; ++i)
      if (bag.slots[size_t(i)].id == "banana") return i;
    return -1;
  }();
  ASSERT_GE(bananas, 0);
  smith->pick_up(bananas);
  smith->put_one(ArmourSmith::GRID_KEY + 8);
  step(0.2);
  smith->relayout_now();
  step(0.1);
  if (UiButton* b = smith->slot_button(ArmourSmith::GRID_KEY + 8))
    smith->chip()->place(b->global_transform().basis, b->global_position());
  shot.look(eye + Vec3(0, 0.35f, 0.9f), smith->table_pos() + Vec3(0, 0.55f, 0), 62.0f);
  keep(shot.render(), "craft_table_filling.png");
  shot.look(smith->table_pos() + Vec3(0.0f, 0.9f, 1.0f), smith->table_pos() + Vec3(0, 0.1f, 0), 50.0f);
  keep(shot.render(), "craft_bench_grid.png");

  smith->stow();
  ASSERT_TRUE(smith->tap_recipe("peel_charm"));
  step(0.1);
  smith->relayout_now();
  ASSERT_TRUE(smith->make());
  step(CraftMerge::FLY + 0.06);
  ASSERT_TRUE(smith->merge()->popped());
  const Vec3 mid = smith->mid_card()->global_position();
  shot.look(mid + Vec3(0.0f, 0.05f, 0.8f), mid + Vec3(0, 0.05f, 0), 45.0f);
  keep(shot.render(), "craft_merge_burst.png");
}

// From where the cards open as a desk player walks up to the table, at the desk's 80-degree view in
// a 1280x720 window: the Recipes card with a locked recipe's detail, and the Crafting Table card.
TEST_F(CraftPictures, TheCardsFromWhereTheyOpen) {
  if (!shot.begin({1280, 720})) GTEST_SKIP() << "no offscreen GL here";
  shot.add(ground());
  Inventory bag;
  bag.add("lucky_doubloon", 1);
  bag.add("banana", 30);
  bag.add("wood", 40);
  bag.add("iron_ore", 12);
  Vec3 eye(0.0f, 0.75f, 8.0f);
  ArmourSmith* smith = table(bag, eye);
  for (int i = 0; i < 300 && !smith->card_visible(); ++i) {
    eye.z -= 0.05f;
    step(DT);
  }
  ASSERT_TRUE(smith->card_visible());
  ASSERT_TRUE(smith->tap_recipe("peel_charm"));
  smith->set_tab("weapons");
  step(0.2);
  smith->relayout_now();
  step(0.1);
  shot.look(eye, smith->rec_card()->global_position(), 80.0f);
  keep(shot.render(), "craft_recipes_from_where_they_open.png");
  shot.look(eye, smith->mid_card()->global_position(), 80.0f);
  keep(shot.render(), "craft_table_card_from_where_it_opens.png");
  shot.look(eye, smith->table_pos() + Vec3(0, 0.6f, 0), 80.0f);
  keep(shot.render(), "craft_cards_from_where_they_open.png");
  // Walked right up to the table at the desk, the body against its front: each card whole.
  eye = Vec3(0.0f, 0.75f, smith->table_pos().z + 0.57f);
  step(0.1);
  shot.look(eye, smith->bag_card()->global_position(), 80.0f);
  keep(shot.render(), "craft_bag_card_from_the_tables_front.png");
  shot.look(eye, smith->mid_card()->global_position(), 80.0f);
  keep(shot.render(), "craft_table_card_from_the_tables_front.png");
  shot.look(eye, smith->rec_card()->global_position(), 80.0f);
  keep(shot.render(), "craft_recipes_from_the_tables_front.png");
  // Beside the table, half a metre before each side card.
  for (auto [card, name] : {std::pair{smith->bag_card(), "craft_bag_card_from_before_it.png"},
                            std::pair{smith->rec_card(), "craft_recipes_from_before_them.png"}}) {
    const Vec3 at = card->global_position();
    eye = Vec3(at.x, 0.75f, at.z + 0.5f);
    step(0.1);
    shot.look(eye, card->global_position(), 80.0f);
    keep(shot.render(), name);
  }
}

// At the desk, walked up to the table's front: the stack in the hand floats over the bag slot it is
// brought to, in front of the card drawn over the player's hands, and is seen there.
TEST_F(CraftPictures, AtTheDeskTheHeldStackShowsOverTheCards) {
  if (!shot.begin({1280, 720})) GTEST_SKIP() << "no offscreen GL here";
  shot.add(ground());
  Inventory bag;
  bag.add("wood", 40);
  bag.add("iron_ore", 12);
  Vec3 eye(0.0f, 0.75f, 8.0f);
  ArmourSmith* smith = table(bag, eye);
  eye = Vec3(0.0f, 0.75f, 1.4f);
  step(0.3);
  ASSERT_TRUE(smith->card_visible());
  smith->relayout_now();
  step(0.1);
  ASSERT_TRUE(smith->bag_card()->is_over_hands_in_tree()) << "the desk's cards read over the hands";
  const int slot = 12;
  UiButton* b = smith->slot_button(slot);
  ASSERT_NE(b, nullptr);
  // The same picture with the hand's stack and with its float put out of sight.
  ASSERT_TRUE(smith->pick_up(0));
  step(0.1);
  auto picture = [&](bool shown) {
    smith->chip()->place(b->global_transform().basis, b->global_position());
    smith->chip()->set_visible(shown);
    step(DT);
    shot.look(eye, smith->bag_card()->global_position(), 80.0f);
    return shot.render();
  };
  const Image held = picture(true);
  const Image empty = picture(false);
  ASSERT_FALSE(held.empty());
  keep(held, "craft_held_stack_at_the_desk.png");
  int differ = 0;
  for (int y = 0; y < held.height(); ++y)
    for (int x = 0; x < held.width(); ++x) {
      const Color a = held.get_pixel(x, y), c = empty.get_pixel(x, y);
      if (std::fabs(a.r - c.r) + std::fabs(a.g - c.g) + std::fabs(a.b - c.b) > 0.1f) ++differ;
    }
  EXPECT_GT(differ, 200) << "the held wood shows in front of the bag card";
}

TEST_F(CraftPictures, TheSmelterCountingDown) {
  if (!shot.begin({960, 600})) GTEST_SKIP() << "no offscreen GL here";
  shot.add(ground());
  Inventory bag;
  bag.add("iron_ore", 12);
  bag.add("gold_ore", 3);
  auto s = std::make_unique<ArmourSmith>();
  ArmourSmith* smith = s.get();
  double clock = 2.0e9;
  smith->clock = [&clock] { return clock; };
  smith->inventory = &bag;
  const Vec3 eye(0.0f, 0.75f, 2.4f);
  smith->head = [eye]() -> std::optional<Transform3D> { return Transform3D(Basis(), eye); };
  shot.add(std::move(s));
  smith->setup(Vec3(0), Vec3(0, 0, 1));
  step(0.2);
  smith->smelt_mode = true;
  ASSERT_TRUE(Stump::furnace_put(bag, Stump::table_furnace(), 0, clock));
  clock += 23.0;
  step(0.2);
  smith->relayout_now();
  step(0.1);
  ASSERT_FALSE(smith->countdown_label()->text.empty());
  shot.look(eye + Vec3(0, 0.9f, 2.2f), smith->table_pos() + Vec3(0, 1.6f, 0), 60.0f);
  keep(shot.render(), "smelter_countdown.png");
}

TEST_F(CraftPictures, DroppedItemsFloatingOverTheSand) {
  if (!shot.begin({800, 500})) GTEST_SKIP() << "no offscreen GL here";
  PhysicsServer physics{shot.tree()};
  shot.add(ground());
  const char* ids[] = {"wood", "iron_ore", "banana", "gold_ingot", "orange"};
  for (int i = 0; i < 5; ++i)
    DroppedItem::spawn(shot.tree()->root(), ids[i], Vec3(-1.0f + 0.5f * float(i), 0.6f, 0.15f * float(i % 2)),
                       Vec3(0.2f, 0, -0.3f));
  step(2.0);
  // From low down, so the gap between the sand and the floating models shows.
  shot.look(Vec3(0.0f, 0.12f, 1.5f), Vec3(0.0f, 0.3f, 0.0f), 55.0f);
  keep(shot.render(), "dropped_items_floating.png");
}

}  // namespace
}  // namespace vt
