// The crafting table with the real bag, the real save file in a temp folder and the real stump
// record for its smelter: crafting a recipe and keeping it across a restart, the held-stack rules,
// the smelter on a clock the test moves, and the hand's stack kept through a save and a quit.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/physics/physics_server.h"
#include "engine/render/rendering_server.h"
#include "game/rules/collections.h"
#include "game/rules/crafting.h"
#include "game/rules/inventory.h"
#include "game/rules/item_table.h"
#include "game/rules/stump.h"
#include "game/save/save_game.h"
#include "../game/progress_fixture.h"
#include "ui/cards/ui_button.h"
#include "world/town/armour_smith.h"
#include "world/town/craft_merge.h"
#include "engine/scene3d/label_3d.h"
#include "engine/core/text.h"
#include "ui/cards/panel_3d.h"
#include "engine/physics/collision_shape_3d.h"
#include "engine/physics/shape_3d.h"
#include "player/monke_player.h"
#include "../support/desk_view.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;

class CraftTable : public vt::testing::ProgressTest {
 protected:
  static void SetUpTestSuite() { RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64}); }

  void SetUp() override {
    ProgressTest::SetUp();
    Stump::reset();
    Collections::reset();
  }
  void TearDown() override {
    if (smith) smith->queue_free();
    tree.step(DT);
    ProgressTest::TearDown();
  }

  // A table at the origin facing +z, a player's head in front of it (or away), the bag given.
  ArmourSmith* stand(Inventory* bag, bool near = true) {
    auto s = std::make_unique<ArmourSmith>();
    s->inventory = bag;
    s->clock = [this] { return clock; };
    s->head = [this]() -> std::optional<Transform3D> { return head; };
    head = Transform3D(Basis(), Vec3(0, 0.6f, near ? 2.1f : 20.0f));
    s->tray = [this](const std::string& id, int64_t n) {
      tray[id] += n;
      return true;
    };
    smith = tree.root()->add_child(std::move(s));
    smith->setup(Vec3(0), Vec3(0, 0, 1));
    return smith;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) tree.step(DT);
  }
  // The game is killed: the table goes with nothing of its run stowed.
  void kill_table() {
    smith->inventory = nullptr;
    smith->queue_free();
    smith = nullptr;
    frames(1);
  }
  // The next run's table, giving what it hands back into `back`.
  void next_run_table(Inventory& back) {
    auto s = std::make_unique<ArmourSmith>();
    s->inventory = &back;
    s->give = [&back](const std::string& id, int64_t n) { back.add(id, n); };
    smith = tree.root()->add_child(std::move(s));
    smith->setup(Vec3(0), Vec3(0, 0, 1));
  }
  // The player's finger pulls and lets go over slot keys, as the pointer reports it.
  void tap(int key, int hand = 2) {
    smith->pointer(hand, key, true, false);
    smith->pointer(hand, key, false, false);
    frames(int(ArmourSmith::DOUBLE / DT) + 2);  // never a double tap
  }
  void drag(int from, int to) {
    smith->pointer(2, from, true, false);
    smith->pointer(2, to, true, false);
    smith->pointer(2, to, false, false);
  }
  int slot_of(const Inventory& bag, const std::string& id) {
    for (int i = 0; i < Inventory::SLOTS; ++i)
      if (bag.slots[size_t(i)].id == id) return i;
    return -1;
  }

  SceneTree tree;
  PhysicsServer physics{&tree};
  ArmourSmith* smith = nullptr;
  std::optional<Transform3D> head;
  double clock = 1.0e9;
  std::map<std::string, int64_t> tray;
};

// Walked up along the table's facing until the cards open, at the desk's 80-degree view in a
// 1280x720 window: every text of the Crafting Table and Recipes cards is at least 7.5 pixels tall,
// on every tab and every recipe's detail, and the recipe lines stay inside the card.
TEST_F(CraftTable, TheCardsReadFromWhereTheyOpen) {
  Inventory bag;
  bag.add("wood", 12);
  bag.add("iron_ore", 3);
  stand(&bag, false);
  head = Transform3D(Basis(), Vec3(0, 0.6f, 12.0f));
  for (int i = 0; i < 400 && !smith->card_visible(); ++i) {
    head->origin.z -= 0.05f;
    frames(1);
  }
  ASSERT_TRUE(smith->card_visible());
  frames(4);
  const float px_per_m_at_1m = 720.0f / (2.0f * std::tan(40.0f * 3.14159265f / 180.0f));
  auto check = [&](Panel3D* card, const std::string& where) {
    float smallest = 1e9f;
    std::string which;
    const Transform3D inv = card->global_transform().affine_inverse();
    const float half_w = ArmourSmith::REC_SIZE.x * 0.5f;
    for (Node* n : card->find_children([](Node* n) { return dynamic_cast<Label3D*>(n) != nullptr; })) {
      auto* l = static_cast<Label3D*>(n);
      if (!l->is_visible_in_tree() || text_trim(l->text).empty()) continue;
      const Transform3D lx = l->global_transform();
      const float em = float(l->font_size) * l->pixel_size * glm::length(lx.basis.y());
      const float px = em / glm::distance(lx.origin, head->origin) * px_per_m_at_1m;
      if (px < smallest) smallest = px, which = l->text;
      if (card == smith->rec_card()) {
        const float x = inv.xform(lx.origin).x;
        EXPECT_LT(std::fabs(x), half_w) << where << ": \"" << l->text << "\" starts outside the card";
      }
    }
    EXPECT_GE(smallest, 7.5f) << where << ": \"" << which << "\" is " << smallest << " px tall from where the cards open";
  };
  smith->relayout_now();
  frames(2);
  check(smith->mid_card(), "crafting table");
  for (const char* tab : ArmourSmith::TABS) {
    smith->set_tab(tab);
    const int n = int(smith->pager_list().size());
    for (int k = 0; k < std::max(1, n); ++k) {
      smith->relayout_now();
      frames(2);
      check(smith->rec_card(), std::string(tab) + " #" + std::to_string(k));
      smith->pager_step(1);
    }
  }
}

// Walked right up to the table, the body against its front or its front corners, or half a metre
// before a side card, at a crouch and standing: looking at each card, it is whole in the 1280x720
// window and its texts read at least as the cards' texts must where they open (7.5 pixels), or as
// there when less. Each card keeps its place beside the others (its middle where it was built), so
// the one the view is on fits and the others stay put. A headset's cards stand exactly as built.
TEST_F(CraftTable, AtTheDeskEachCardIsWholeAndReadsFromWhereThePlayerStops) {
  Inventory bag;
  bag.add("wood", 12);
  stand(&bag, false);
  // Shared with the seam, which the fixture's tear-down still calls after this body ends.
  auto vr = std::make_shared<bool>(false);
  smith->vr = [vr] { return *vr; };
  head = Transform3D(Basis(), Vec3(0, 0.6f, 12.0f));
  for (int i = 0; i < 400 && !smith->card_visible(); ++i) {
    head->origin.z -= 0.05f;
    frames(1);
  }
  ASSERT_TRUE(smith->card_visible());
  frames(4);
  smith->relayout_now();
  frames(2);
  const std::array<Panel3D*, 3> cards = {smith->bag_card(), smith->mid_card(), smith->rec_card()};
  // How each card reads as built from straight ahead at the distance the cards open.
  std::array<float, 3> straight{};
  std::array<Transform3D, 3> built{};
  *vr = true;  // as built
  frames(2);
  for (size_t c = 0; c < 3; ++c) built[c] = cards[c]->global_transform();
  for (size_t c = 0; c < 3; ++c) {
    head->origin = built[c].origin + glm::normalize(built[c].basis.z()) * (ArmourSmith::SHOW - 0.01f);
    frames(2);
    straight[c] = vt::test::DeskView(head->origin, cards[c]->global_position()).smallest_text(cards[c]).first;
  }
  // The table's solid box, as the player's body meets it.
  const auto* box = dynamic_cast<CollisionShape3D*>(smith->table()->find_child("Body", false) ? smith->table()->find_child("Body", false)->find_child("Shape", false) : nullptr);
  ASSERT_TRUE(box && box->shape());
  const Vec3 table = smith->table()->global_position();
  const Vec3 half = box->shape()->box_size() * 0.5f;
  const float front = table.z + half.z + MonkePlayer::CAPSULE_RADIUS;
  std::vector<Vec3> stops = {Vec3(table.x, 0, front), Vec3(table.x - half.x, 0, front), Vec3(table.x + half.x, 0, front)};
  for (size_t c : {size_t(0), size_t(2)})
    stops.push_back(Vec3(built[c].origin.x, 0, std::max(built[c].origin.z + 0.5f, front)));
  for (const bool in_vr : {false, true})
    for (const Vec3& stop : stops)
      for (const float eye : {0.5f, 0.8f}) {
        SCOPED_TRACE(std::string(in_vr ? "in a headset" : "at the desk") + ", stopped at x " + std::to_string(stop.x) +
                     " z " + std::to_string(stop.z) + ", eye height " + std::to_string(eye));
        *vr = in_vr;
        head->origin = stop + Vec3(0, eye, 0);
        frames(3);
        ASSERT_TRUE(smith->card_visible()) << "the cards closed where the player stopped";
        for (size_t c = 0; c < 3; ++c) {
          SCOPED_TRACE(cards[c]->name());
          const float d = glm::distance(head->origin, built[c].origin);
          const bool open = d < ArmourSmith::SHOW;
          // Nearer than its fit distance a card reads as from there straight ahead.
          const float fit = ArmourSmith::FIT;
          const float least = d < fit ? std::min(straight[c] * ArmourSmith::SHOW / fit, 7.5f) : std::min(straight[c], 7.5f);
          if (in_vr) {
            const Transform3D x = cards[c]->global_transform();
            float off = glm::distance(x.origin, built[c].origin);
            for (int k = 0; k < 3; ++k) off = std::max(off, glm::distance(x.basis.m[k], built[c].basis.m[k]));
            EXPECT_LT(off, 1e-4f) << "a headset's card moved";
            continue;
          }
          EXPECT_LT(glm::distance(cards[c]->global_position(), built[c].origin), 1e-3f) << "the card left its place";
          if (!open) continue;  // farther than the cards open from: walked up to, it reads
          const vt::test::DeskView view(head->origin, cards[c]->global_position());
          EXPECT_EQ(view.corners_out(cards[c]), "") << "corners outside the window";
          const auto [px, which] = view.smallest_text(cards[c]);
          EXPECT_GE(px, least * 0.98f) << "\"" << which << "\" is " << px << " px tall";
        }
      }
}

// Walked up to the Bag card along its facing at the desk until the cards open, as a player walks to
// his bag: every text of the card (a full bag's names and counts, the armour line and buttons) is
// at least 7.5 pixels tall in the 1280x720 window, the card is whole in it, and each slot's name and
// count stay inside the slot, clear of its neighbours.
TEST_F(CraftTable, TheBagCardReadsFromWhereItOpens) {
  Inventory bag;
  const char* ids[] = {"enchanted_wood", "enchanted_gold_ore_block", "iron_ore", "lucky_doubloon", "banana",
                       "enchanted_serpent_scale", "coal", "wood", "gold_ingot", "enchanted_broken_sword"};
  for (int i = 0; i < Inventory::SLOTS; ++i) bag.slots[size_t(i)] = ItemStack{ids[i % 10], Inventory::MAX_STACK - i};
  stand(&bag, false);
  auto vr = std::make_shared<bool>(false);
  smith->vr = [vr] { return *vr; };
  const Transform3D built = smith->bag_card()->global_transform();
  Vec3 ahead = built.basis.z();
  ahead.y = 0.0f;
  ahead = glm::normalize(ahead);
  head = Transform3D(Basis(), built.origin + ahead * 8.0f);
  for (int i = 0; i < 400 && !smith->card_visible(); ++i) {
    head->origin -= ahead * 0.02f;
    frames(1);
  }
  ASSERT_TRUE(smith->card_visible());
  frames(4);
  smith->relayout_now();
  frames(2);
  Panel3D* card = smith->bag_card();
  for (const float step_in : {0.0f, 0.3f, 0.7f}) {
    SCOPED_TRACE("stepped " + std::to_string(step_in) + " m nearer");
    head->origin = built.origin + ahead * (glm::distance(built.origin, head->origin) - step_in);
    frames(3);
    const vt::test::DeskView view(head->origin, card->global_position());
    EXPECT_EQ(view.corners_out(card), "") << "corners outside the window";
    const auto [px, which] = view.smallest_text(card);
    EXPECT_GE(px, 7.5f) << "\"" << which << "\" is " << px << " px tall";
  }
  int captions = 0;
  for (int i = 0; i < Inventory::SLOTS; ++i) {
    UiButton* b = smith->slot_button(i);
    ASSERT_NE(b, nullptr);
    const Transform3D inv = b->global_transform().affine_inverse();
    for (Node* n : card->find_children([](Node* n) { return dynamic_cast<Label3D*>(n) != nullptr; })) {
      auto* l = static_cast<Label3D*>(n);
      if (!l->is_visible_in_tree() || text_trim(l->text).empty() || l->parent() == b) continue;
      const Vec3 at = inv.xform(l->global_position());
      if (std::fabs(at.x) > b->_box.x * 0.5f || std::fabs(at.y) > b->_box.y * 0.5f) continue;  // another slot's
      ++captions;
      // The label's width in the slot's frame, from its middle.
      const float half = l->text_width() * glm::length(l->global_transform().basis.x()) /
                         glm::length(b->global_transform().basis.x()) * 0.5f;
      EXPECT_LE(std::fabs(at.x) + half, b->_box.x * 0.5f) << "\"" << l->text << "\" spills out of slot " << i;
    }
  }
  EXPECT_EQ(captions, 2 * Inventory::SLOTS) << "each filled slot has its name and its count";
}

// A recipe is tapped (its goods move from the bag onto the grid), CRAFT makes it into the hand with
// the merge burst, the hand puts it into the bag, and the save holds it after a restart.
TEST_F(CraftTable, ARecipeCraftedAtTheTableIsInTheBagAfterARestart) {
  SaveGame::load_all();
  Inventory bag;
  SaveGame::start(nullptr, &bag, nullptr);
  bag.add("lucky_doubloon", 1);
  bag.add("banana", 20);
  stand(&bag);
  frames(6);
  ASSERT_TRUE(smith->is_open()) << "a head within 3 m opens the cards";
  EXPECT_TRUE(smith->card_visible());
  EXPECT_EQ(smith->make_target(), nullptr) << "an empty grid makes nothing";
  ASSERT_NE(smith->button_labelled("CRAFT\n(tap a recipe)"), nullptr);

  ASSERT_TRUE(smith->tap_recipe("peel_charm"));
  EXPECT_EQ(Crafting::grid_counts(bag)["banana"], 16);
  EXPECT_EQ(bag.count("banana"), 4) << "the grid's goods are out of the bag";
  const RecipeRow* target = smith->make_target();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->id, "peel_charm");
  frames(4);
  UiButton* craft = smith->button_labelled("CRAFT  ");
  ASSERT_NE(craft, nullptr) << "the card shows the product on its button";
  craft->click();
  EXPECT_EQ(smith->held.id, "peel_charm");
  EXPECT_EQ(smith->held.count, 1);
  EXPECT_TRUE(smith->merge()->playing());
  EXPECT_EQ(smith->merge()->flying(), 2) << "the two filled cells fly in";
  EXPECT_EQ(smith->bench_merge()->flying(), 2);
  EXPECT_EQ(smith->merge()->pulses(), 0) << "no haptics in flat mode";
  EXPECT_EQ(bag.count("peel_charm"), 0) << "the product is in the hand, not the bag";
  EXPECT_TRUE(Crafting::grid_counts(bag).empty());
  frames(int((CraftMerge::FLY + CraftMerge::POP) / DT) + 3);
  EXPECT_FALSE(smith->merge()->playing());
  EXPECT_TRUE(smith->merge()->popped());

  const int free_slot = bag.first_free();
  ASSERT_GE(free_slot, 0);
  tap(free_slot);
  EXPECT_TRUE(smith->held.empty());
  EXPECT_EQ(bag.slot(free_slot).id, "peel_charm");
  EXPECT_EQ(Collections::times_crafted("peel_charm"), 1);
  ASSERT_TRUE(SaveGame::save_now());

  smith->queue_free();
  smith = nullptr;
  frames(1);
  reset_stores();
  Stump::reset();
  Collections::reset();
  SaveGame::load_all();
  Inventory back;
  SaveGame::restore_bag(&back);
  EXPECT_EQ(back.count("peel_charm"), 1);
  EXPECT_EQ(back.count("banana"), 4);
  EXPECT_EQ(back.count("lucky_doubloon"), 0);
  EXPECT_EQ(Collections::times_crafted("peel_charm"), 1);
}

// The hand's rules on bag slots and grid cells, case by case.
TEST_F(CraftTable, TheHeldStackRules) {
  Inventory bag;
  stand(&bag, false);
  const int G = ArmourSmith::GRID_KEY;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<void()> act;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"a drag moves a whole stack from the bag onto a cell",
       [&] { bag.slots[0] = {"wood", 30}; },
       [&] { drag(0, G + 4); },
       [&] {
         EXPECT_TRUE(bag.slots[0].empty());
         EXPECT_EQ(bag.grid[4], (ItemStack{"wood", 30}));
         EXPECT_TRUE(smith->held.empty());
       }},
      {"onto the same item as many as fit under the bag's cap; the rest stays held",
       [&] {
         bag.slots[0] = {"wood", 50};
         bag.slots[1] = {"wood", 40};
       },
       [&] { drag(1, 0); },
       [&] {
         EXPECT_EQ(bag.slots[0].count, 64);
         EXPECT_EQ(smith->held, (ItemStack{"wood", 26}));
       }},
      {"a held 100 swaps with a different item on a cell",
       [&] {
         smith->held = {"wood", 100};
         bag.grid[0] = {"coal", 3};
       },
       [&] { smith->put_all(G); },
       [&] {
         EXPECT_EQ(bag.grid[0], (ItemStack{"wood", 100}));
         EXPECT_EQ(smith->held, (ItemStack{"coal", 3}));
       }},
      {"but not in a bag slot, whose cap it passes",
       [&] {
         smith->held = {"wood", 100};
         bag.slots[3] = {"coal", 3};
       },
       [&] { smith->put_all(3); },
       [&] {
         EXPECT_EQ(bag.slots[3], (ItemStack{"coal", 3}));
         EXPECT_EQ(smith->held, (ItemStack{"wood", 100}));
       }},
      {"the other button lays one item on each slot it passes",
       [&] { smith->held = {"wood", 5}; },
       [&] {
         smith->pointer(2, G + 0, false, true);
         smith->pointer(2, G + 1, false, true);
         smith->pointer(2, G + 1, false, true);
         smith->pointer(2, G + 2, false, true);
         smith->pointer(2, G + 2, false, false);
       },
       [&] {
         for (int g = 0; g < 3; ++g) EXPECT_EQ(bag.grid[size_t(g)], (ItemStack{"wood", 1})) << g;
         EXPECT_EQ(smith->held.count, 2);
       }},
      {"a double tap on a bag slot gathers from the bag only",
       [&] {
         bag.slots[0] = {"wood", 5};
         bag.slots[1] = {"wood", 7};
         bag.slots[2] = {"wood", 3};
         bag.grid[0] = {"wood", 9};
       },
       [&] {
         smith->pointer(2, 0, true, false);
         smith->pointer(2, 0, false, false);
         frames(3);
         smith->pointer(2, 0, true, false);
         smith->pointer(2, 0, false, false);
       },
       [&] {
         EXPECT_EQ(smith->held, (ItemStack{"wood", 15}));
         EXPECT_EQ(bag.grid[0].count, 9);
       }},
      {"on a grid cell it gathers from both",
       [&] {
         bag.grid[0] = {"wood", 5};
         bag.grid[1] = {"wood", 2};
         bag.slots[9] = {"wood", 4};
       },
       [&] {
         smith->pointer(2, G, true, false);
         smith->pointer(2, G, false, false);
         frames(3);
         smith->pointer(2, G, true, false);
         smith->pointer(2, G, false, false);
       },
       [&] {
         EXPECT_EQ(smith->held, (ItemStack{"wood", 11}));
         EXPECT_TRUE(bag.grid[1].empty());
         EXPECT_TRUE(bag.slots[9].empty());
       }},
      {"putting back fills the bag first, then the cells",
       [&] {
         for (int i = 0; i < Inventory::SLOTS; ++i) bag.slots[size_t(i)] = {"coal", 64};
         bag.slots[7] = {"wood", 60};
         bag.grid[0] = {"iron", 1};
         smith->held = {"wood", 20};
       },
       [&] { smith->stow(); },
       [&] {
         EXPECT_EQ(bag.slots[7].count, 64);
         EXPECT_EQ(bag.grid[1], (ItemStack{"wood", 16}));
         EXPECT_TRUE(smith->held.empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto& s : bag.slots) s.clear();
    for (auto& s : bag.grid) s.clear();
    smith->held.clear();
    frames(int(ArmourSmith::DOUBLE / DT) + 2);
    c.arrange();
    bag.recount();
    c.act();
    c.check();
  }
}

// The smelter runs on the real clock: whole stacks go in by a tap in smelt mode, the countdown runs
// with the clock, the bars wait in the output, and the record outlives the table and the game.
TEST_F(CraftTable, TheSmelterCountsDownOnTheClockAndKeepsItsBarsAcrossARestart) {
  SaveGame::load_all();
  Inventory bag;
  SaveGame::start(nullptr, &bag, nullptr);
  bag.add("iron_ore", 3);
  bag.add("gold_ore", 2);
  bag.add("wood", 5);
  stand(&bag);
  frames(6);
  const int ore = slot_of(bag, "iron_ore");
  const int wood = slot_of(bag, "wood");
  smith->smelt_mode = true;
  tap(wood);
  EXPECT_EQ(bag.count("wood"), 5) << "wood does not smelt";
  EXPECT_TRUE(smith->held.empty()) << "smelt mode never picks up";
  tap(ore);
  EXPECT_EQ(bag.count("iron_ore"), 0);
  const std::string iron_ore = ItemTable::name_of("iron_ore");
  EXPECT_EQ(smith->countdown_text(), iron_ore + "  0:15") << "three at 5 s each";
  tap(slot_of(bag, "gold_ore"));
  EXPECT_EQ(bag.count("gold_ore"), 2) << "a different ore waits until the smelter is free";
  frames(3);
  EXPECT_TRUE(smith->countdown_label()->visible());
  EXPECT_EQ(smith->countdown_label()->text, iron_ore + "  0:15");
  EXPECT_NE(smith->button_labelled("IN: "), nullptr);

  clock += 5.5;
  EXPECT_DOUBLE_EQ(smith->smelt_left(), 9.5);
  EXPECT_EQ(smith->countdown_text(), iron_ore + "  0:10") << "rounded up";
  clock += 9.5;
  const std::string iron = ItemTable::name_of("iron");
  EXPECT_EQ(smith->countdown_text(), iron + " x3 READY!");
  frames(4);
  UiButton* take = smith->button_labelled("TAKE ");
  ASSERT_NE(take, nullptr);

  // The game ends before the bars are taken; the smelter goes on while the player is away.
  tap(slot_of(bag, "gold_ore"));
  EXPECT_EQ(bag.count("gold_ore"), 0) << "the input is free once the iron is out of it";
  ASSERT_TRUE(SaveGame::save_now());
  smith->queue_free();
  smith = nullptr;
  frames(1);
  reset_stores();
  Stump::reset();
  SaveGame::load_all();
  Inventory back;
  SaveGame::restore_bag(&back);
  clock += 600.0;
  stand(&back);
  frames(6);
  EXPECT_EQ(smith->countdown_text(), ItemTable::name_of("gold_ore") + "  0:00")
      << "gold waits for the iron to be taken out";
  EXPECT_EQ(smith->take_out(), 3);
  EXPECT_EQ(back.count("iron"), 3);
  EXPECT_TRUE(smith->merge()->playing()) << "the ore flies to the bar";
  EXPECT_EQ(smith->countdown_text(), ItemTable::name_of("gold_ingot") + " x2 READY!")
      << "the waiting time was made up once the output was free";
}

// A stack in the hand is never lost: a save written while it is held brings it back at the next
// start, and leaving the game stows it into the bag, the grid and then the tray.
TEST_F(CraftTable, AStackHeldWhenTheGameSavesOrQuitsIsStowed) {
  SaveGame::load_all();
  Inventory bag;
  SaveGame::start(nullptr, &bag, nullptr);
  bag.add("wood", 40);
  stand(&bag);
  frames(6);
  const int wood = slot_of(bag, "wood");
  smith->pointer(2, wood, true, false);
  ASSERT_EQ(smith->held, (ItemStack{"wood", 40}));
  EXPECT_EQ(bag.count("wood"), 0);
  ASSERT_TRUE(SaveGame::save_now());
  {
    // The file holds the hand's stack.
    const Json file = get_json("savegame.json");
    EXPECT_EQ(file[ArmourSmith::SAVE_KEY], (ItemStack{"wood", 40}).to_json());
  }
  // The game is killed: nothing of this run is stowed.
  kill_table();
  reset_stores();
  Stump::reset();
  SaveGame::load_all();
  Inventory back;
  SaveGame::restore_bag(&back);
  // The table of the next run gives it back.
  next_run_table(back);
  EXPECT_EQ(back.count("wood"), 40);
  EXPECT_EQ(SaveGame::snapshot()[ArmourSmith::SAVE_KEY], Json::object()) << "given back once";

  // Quitting with a full bag and a full grid: what no cell takes waits in the tray.
  smith->tray = [this](const std::string& id, int64_t n) {
    tray[id] += n;
    return true;
  };
  for (auto& st : back.slots) st = {"coal", 64};
  for (auto& st : back.grid) st = {"iron", 999};
  back.grid[8] = {"wood", 990};
  back.recount();
  smith->held = {"wood", 25};
  smith->queue_free();
  smith = nullptr;
  frames(1);
  EXPECT_EQ(back.grid[8].count, 999);
  EXPECT_EQ(tray["wood"], 16);
}

// At start-up the table comes up before the save game hands over the bag: the stack its hand held
// when the game was killed comes back after the bag is restored, not under it.
TEST_F(CraftTable, AHeldStackSurvivesTheStartUpOrder) {
  SaveGame::load_all();
  {
    Inventory bag;
    SaveGame::start(nullptr, &bag, nullptr);
    bag.add("wood", 40);
    bag.add("iron", 2);
    stand(&bag);
    smith->pointer(2, slot_of(bag, "wood"), true, false);
    ASSERT_EQ(smith->held, (ItemStack{"wood", 40}));
    ASSERT_TRUE(SaveGame::save_now());
    // Killed: nothing of this run is stowed.
    kill_table();
  }
  reset_stores();
  Stump::reset();
  SaveGame::load_all();
  Inventory back;
  next_run_table(back);
  EXPECT_EQ(SaveGame::snapshot()[ArmourSmith::SAVE_KEY], (ItemStack{"wood", 40}).to_json())
      << "until the bag is back, the hand keeps it";
  SaveGame::start(nullptr, &back, nullptr);
  EXPECT_EQ(back.count("wood"), 40);
  EXPECT_EQ(back.count("iron"), 2);
  EXPECT_TRUE(smith->held.empty());
  EXPECT_EQ(SaveGame::snapshot()[ArmourSmith::SAVE_KEY], Json::object()) << "given back once";
}

// At the desk the mouse is the pointer: a press over a slot and a release over another drags the
// stack, even when both come within one frame; a click on another button presses it.
TEST_F(CraftTable, TheMouseDragsStacksAndPressesTheCards) {
  Inventory bag;
  bag.add("wood", 12);
  stand(&bag);
  auto* cam = tree.root()->create_child<Camera3D>("Eye");
  cam->make_current();
  Input::set_mouse_captured(true);  // the ray goes through the view's centre
  frames(6);
  ASSERT_TRUE(smith->card_visible());
  auto aim = [&](UiButton* b) {
    ASSERT_NE(b, nullptr);
    const Vec3 at = b->global_position();
    const Vec3 z = glm::normalize(b->global_transform().basis.z());
    cam->set_global_transform(Transform3D(Basis(), at + z * 1.2f).looking_at(at));
    frames(1);
  };
  auto button = [&](bool left, bool down) {
    InputEvent ev;
    ev.type = InputEvent::Type::MOUSE_BUTTON;
    ev.button = left ? MouseButton::LEFT : MouseButton::RIGHT;
    ev.pressed = down;
    Input::dispatch(ev);
    return ev.handled;
  };
  const int wood = slot_of(bag, "wood");
  const int G = ArmourSmith::GRID_KEY;
  aim(smith->slot_button(wood));
  EXPECT_TRUE(button(true, true)) << "a press over a slot is the table's";
  EXPECT_EQ(smith->held, (ItemStack{"wood", 12}));
  aim(smith->slot_button(G + 4));
  button(true, false);
  EXPECT_EQ(bag.grid[4], (ItemStack{"wood", 12}));
  EXPECT_TRUE(smith->held.empty());
  frames(3);

  // A click shorter than a frame: picked up and put back on the same cell.
  aim(smith->slot_button(G + 4));
  button(true, true);
  button(true, false);
  EXPECT_EQ(smith->held, (ItemStack{"wood", 12}));
  frames(int(ArmourSmith::DOUBLE / DT) + 2);
  // The right button lays one on each cell it passes while held.
  aim(smith->slot_button(G + 0));
  button(false, true);
  aim(smith->slot_button(G + 1));
  aim(smith->slot_button(G + 2));
  button(false, false);
  for (int g = 0; g < 3; ++g) EXPECT_EQ(bag.grid[size_t(g)], (ItemStack{"wood", 1})) << g;
  EXPECT_EQ(smith->held.count, 9);

  // The smelt toggle is a button: a left click presses it.
  aim(smith->button_labelled("Tap: GRID"));
  EXPECT_TRUE(button(true, true));
  button(true, false);
  EXPECT_TRUE(smith->smelt_mode);
  Input::set_mouse_captured(false);
}

// The pager: tabs, filters and the detail card read the recipe rules.
TEST_F(CraftTable, ThePagerListsTheTabsRecipesByStatusWithTheirDetail) {
  Inventory bag;
  bag.add("lucky_doubloon", 1);
  bag.add("banana", 20);
  stand(&bag);
  frames(6);
  const auto all = smith->pager_list();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front()->id, "peel_charm") << "the one ready recipe comes first";
  Json info = smith->pager_info();
  EXPECT_EQ(jstr(info, "status"), "ready");
  EXPECT_EQ(jstr(info, "unlock"), "No lock: free to make");
  EXPECT_EQ(jstr(info, "station"), "At: Crafting Table");
  EXPECT_EQ(jas_int(jget(info, "at")), 1);
  smith->set_filter("ready");
  EXPECT_EQ(smith->pager_list().size(), 1u);
  smith->set_filter("made");
  EXPECT_TRUE(smith->pager_list().empty());
  frames(8);
  EXPECT_NE(smith->button_labelled("<"), nullptr);
  smith->set_filter("all");
  smith->set_tab("compact");
  for (const RecipeRow* r : smith->pager_list()) EXPECT_EQ(Crafting::group(*r), "compact");
  info = smith->pager_info();
  EXPECT_NE(jstr(info, "station").find("(compact)"), std::string::npos);
  EXPECT_EQ(jstr(info, "status"), "locked");
  EXPECT_EQ(jstr(info, "unlock").rfind("Unlock: ", 0), 0u) << jstr(info, "unlock");
  EXPECT_NE(jstr(info, "unlock").find("gathered"), std::string::npos);
  smith->pager_step(1);
  EXPECT_EQ(jas_int(jget(smith->pager_info(), "at")), 2);
  struct T {
    double secs;
    const char* text;
  };
  for (const T& t : {T{20, "1 min"}, T{1800, "30 min"}, T{5400, "1.5 h"}, T{90000, "25 h"}})
    EXPECT_EQ(ArmourSmith::time_left_text(t.secs), t.text);
}

}  // namespace
}  // namespace vt
