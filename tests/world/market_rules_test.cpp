// The market's rules without a backend: which items trade and under which tab, the vase gold roll,
// mail into a bag that is nearly full, mail of unknown ids (shown, not counted, thrown away), the
// order flow when the backend is away (goods and gold back at once), the goods on disk before the
// backend is asked, and the card's texts and controls that never reach the backend.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>

#include "../game/progress_fixture.h"
#include "../support/desk_view.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/scene3d/label_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "engine/render/rendering_server.h"
#include "game/rules/inventory.h"
#include "game/rules/item_table.h"
#include "game/save/save_game.h"
#include "player/monke_player.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/ui_button.h"
#include "world/town/market.h"
#include "world/town/town_props.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;

// The backend's edge as the book sees it: counts what is asked and answers as an unreachable one.
struct AwayBackend : MarketBackend {
  int calls = 0;
  Pending<Json> rpc_call(const std::string&, const Json&) override {
    ++calls;
    Pending<Json> p;
    p.set(Json{{"ok", false}, {"reason", "offline"}});
    return p;
  }
};

class MarketRules : public vt::testing::ProgressTest {
 protected:
  static void SetUpTestSuite() { RenderingServer::get().init(BackendKind::NULL_BACKEND, {64, 64}); }
  SceneTree tree;
  AwayBackend away;
  Inventory bag;

  void SetUp() override {
    ProgressTest::SetUp();
    Market::drop_book();
    Market::get_book()->net = &away;
    Market::before_place = nullptr;
  }
  void TearDown() override {
    Market::before_place = nullptr;
    Market::drop_book();
    ProgressTest::TearDown();
  }
  // The trader's card, walked up to along his facing from 12 m off until it opens: `head` stays
  // where it opened.
  Transform3D head;
  Market* walk_up_to_card() {
    auto m = std::make_unique<Market>();
    m->inventory.reset(&bag);
    Market* card = tree.root()->add_child(std::move(m));
    card->setup(Vec3(0), Vec3(0, 0, 1), nullptr);
    head = Transform3D(Basis(), Vec3(0, 0.9f, 12.0f));
    card->head = [this]() -> std::optional<Transform3D> { return head; };
    for (int i = 0; i < 400 && !card->card_visible(); ++i) {
      head.origin.z -= 0.05f;
      tree.step(DT);
    }
    return card;
  }
  template <class T>
  T wait(Pending<T> p) {
    for (int i = 0; i < 2000 && !p.ready(); ++i) tree.step(DT);
    EXPECT_TRUE(p.ready());
    return p.ready() ? p.value() : T{};
  }
};

TEST_F(MarketRules, TabsAndWhatTrades) {
  struct Case {
    const char* id;
    bool trades;
    const char* tab;
  };
  const Case cases[] = {
      {"wood", true, "plants"},          {"coconut", true, "plants"},      {"iron_ore", true, "ores"},
      {"charcoal", true, "ores"},        {"diamond", true, "ores"},        {"slime_ball", true, "materials"},
      {"sword", false, "weapons"},       {"bow", false, "weapons"},        {"old_mans_longbow", false, "weapons"},
      {"raft", false, "other"},          {"sea_scroll", false, ""},        {"enchanted_wood", false, "plants"},
      {"no_such_item", false, "other"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Market::tradeable(c.id), c.trades) << c.id;
    if (*c.tab) { EXPECT_EQ(Market::tab_of(c.id), c.tab) << c.id; }
  }
  EXPECT_TRUE(Market::compacted("enchanted_wood"));
  EXPECT_FALSE(Market::compacted("wood")) << "an unpacking row marks nothing";
  EXPECT_FALSE(Market::compacted(""));
  // Every tab lists tradeable items of its own, in table order; an unknown key lists nothing.
  size_t listed = 0;
  for (const char* t : Market::TABS) {
    int last = -1;
    for (const std::string& id : Market::items_in(t)) {
      EXPECT_TRUE(Market::tradeable(id)) << id;
      EXPECT_EQ(Market::tab_of(id), t) << id;
      EXPECT_GT(ItemTable::position(id), last) << id;
      last = ItemTable::position(id);
      ++listed;
    }
  }
  EXPECT_GT(listed, 20u);
  EXPECT_TRUE(Market::items_in("gems").empty());
}

TEST_F(MarketRules, VaseGoldFollowsItsWeights) {
  std::mt19937 rng(7);
  std::array<int, 6> seen{};
  for (int i = 0; i < 10000; ++i) {
    const int g = Market::vase_gold(rng);
    ASSERT_GE(g, 0);
    ASSERT_LE(g, 5);
    ++seen[size_t(g)];
  }
  for (size_t g = 0; g < seen.size(); ++g)
    EXPECT_NEAR(seen[g], Market::VASE_GOLD_WEIGHTS[g] * 100, 300) << g << " gold";
  EXPECT_NEAR(seen[5], 300, 90);
}

TEST_F(MarketRules, MailFillsTheBagAndKeepsWhatDoesNotFit) {
  bag.add("coconut", 49 * Inventory::MAX_STACK);
  ASSERT_EQ(bag.room("wood"), 64);
  OrderBook* book = Market::get_book();
  book->mail_items["wood"] = 100;
  book->mail_gold = 25;
  const MailDelivery d = Market::deliver(&bag);
  EXPECT_EQ(d.gold, 25);
  EXPECT_EQ(d.items.at("wood"), 64);
  EXPECT_EQ(bag.count("wood"), 64);
  EXPECT_EQ(bag.purse, 25);
  EXPECT_EQ(book->mail_items.at("wood"), 36);
  EXPECT_EQ(book->mail_gold, 0);
  EXPECT_EQ(Market::waiting(), 36);
  EXPECT_TRUE(Market::deliver(nullptr).empty()) << "no bag: nothing moves";
}

TEST_F(MarketRules, MailOfAnUnknownItemIsShownNotCountedAndThrownAway) {
  OrderBook* book = Market::get_book();
  book->mail_items["retired_thing"] = 3;
  book->mail_items["wood"] = 2;
  EXPECT_EQ(Market::waiting(), 2) << "what no bag can take is not waiting";
  EXPECT_EQ(Market::stray_mail(), (ItemCounts{{"retired_thing", 3}}));
  Market::deliver(&bag);
  EXPECT_EQ(bag.count("wood"), 2);
  EXPECT_EQ(book->mail_items.count("retired_thing"), 1u);

  auto m = std::make_unique<Market>();
  m->inventory.reset(&bag);
  Market* card = tree.root()->add_child(std::move(m));
  card->setup(Vec3(0), Vec3(0, 0, 1), nullptr);
  card->redraw();
  ASSERT_NE(card->button_labelled("Collect"), nullptr);
  EXPECT_EQ(card->button_labelled("Collect")->label(), "Collect") << "nothing deliverable waits";
  UiButton* discard = card->button_labelled("Discard 3 unknown");
  ASSERT_NE(discard, nullptr);
  card->discard_mail();
  EXPECT_TRUE(Market::stray_mail().empty());
  EXPECT_EQ(card->note(), "Threw away 3 unknown items");
  card->redraw();
  EXPECT_EQ(card->button_labelled("Discard"), nullptr);
  card->queue_free();
  tree.step(DT);
}

TEST_F(MarketRules, WithTheBackendAwayNothingIsLost) {
  struct Case {
    const char* side;
    const char* id;
    int64_t price, n;
    const char* reason;
    int calls;  // backend calls made
  };
  const Case cases[] = {
      {"buy", "wood", 10, 3, "offline", 1},   // gold taken, refused, back at once
      {"sell", "wood", 5, 4, "offline", 1},   // goods taken, refused, back at once
      {"sell", "iron_ore", 5, 1, "have", 0},  // none held
      {"buy", "wood", 100, 3, "gold", 0},     // too little gold
      {"sell", "sword", 5, 1, "item", 0},     // never traded
      {"sell", "wood", 0, 1, "bad", 0},       // price out of range
      {"sell", "wood", 5, 10001, "bad", 0},   // quantity out of range
      {"hold", "wood", 5, 1, "bad", 0},       // no such side
  };
  for (const Case& c : cases) {
    Inventory b;
    b.add("wood", 6);
    b.add(Inventory::COIN, 50);
    away.calls = 0;
    int64_t purse_at_ask = -1, wood_at_ask = -1;
    Market::before_place = [&](const Json&) {
      purse_at_ask = b.purse;
      wood_at_ask = b.count("wood");
    };
    const Json r = wait(Market::post_order(&b, c.id, c.side, c.price, c.n));
    EXPECT_FALSE(jbool(r, "ok", true)) << c.side << " " << c.id;
    EXPECT_EQ(jstr(r, "reason"), c.reason) << c.side << " " << c.id;
    EXPECT_EQ(away.calls, c.calls) << c.side << " " << c.id;
    EXPECT_EQ(b.purse, 50) << c.side << " " << c.id;
    EXPECT_EQ(b.count("wood"), 6) << c.side << " " << c.id;
    EXPECT_TRUE(Market::get_book()->pending.empty());
    if (c.calls) {
      // Taken out before the backend was asked.
      EXPECT_EQ(purse_at_ask, std::string(c.side) == "buy" ? 50 - c.price * c.n : 50);
      EXPECT_EQ(wood_at_ask, std::string(c.side) == "sell" ? 6 - c.n : 6);
    }
  }
  // Quotes: a sell of what the bag lacks never asks; a quote the backend cannot answer is offline.
  away.calls = 0;
  EXPECT_EQ(jstr(wait(Market::quote(&bag, "wood", "sell")), "reason"), "have");
  EXPECT_EQ(away.calls, 0);
  bag.add("wood", 2);
  EXPECT_EQ(jstr(wait(Market::quote(&bag, "wood", "sell")), "reason"), "offline");
  EXPECT_EQ(bag.count("wood"), 2) << "a quote takes nothing";
  EXPECT_EQ(jstr(wait(Market::quote(nullptr, "wood", "buy")), "reason"), "item");
}

TEST_F(MarketRules, HeldGoodsAreOnDiskBeforeTheBackendIsAsked) {
  SaveGame::load_all("savegame.json");
  ASSERT_TRUE(SaveGame::owns);
  Market::keep_save_section();
  Market::load_save(Json::object());
  Market::get_book()->net = &away;
  SaveGame::restore_bag(&bag);
  bag.add("wood", 5);
  SaveGame::save_now();
  Json on_disk;
  Market::before_place = [&](const Json&) {
    on_disk = json_parse(Paths::read_text(Paths::user("savegame.json")).value_or(""));
  };
  const Json r = wait(Market::post_order(&bag, "wood", "sell", 7, 3));
  EXPECT_EQ(jstr(r, "reason"), "offline");
  ASSERT_TRUE(on_disk.is_object()) << "the backend was asked";
  const Json& pending = on_disk["bazaar"]["pending"];
  ASSERT_EQ(pending.size(), 1u) << on_disk["bazaar"].dump();
  EXPECT_EQ(jstr(pending[0], "item"), "wood");
  EXPECT_EQ(jint(pending[0], "qty"), 3);
  int64_t wood = 0;
  for (const auto& s : on_disk["bag"])
    if (jstr(s, "id") == "wood") wood += jint(s, "count");
  EXPECT_EQ(wood, 2) << on_disk["bag"].dump();
  EXPECT_EQ(bag.count("wood"), 5) << "refused: back at once";
}

TEST_F(MarketRules, TheCardReadsFromWhereItOpens) {
  // Walked up along the trader's facing until the card opens, at the desk's 80-degree view in a
  // 1280x720 window: every text of the card is at least 7.5 pixels tall, every row icon lies inside
  // the card, and no two rows of a tab read alike.
  Market* card = walk_up_to_card();
  ASSERT_TRUE(card->card_visible());
  const float px_per_m_at_1m = 720.0f / (2.0f * std::tan(40.0f * 3.14159265f / 180.0f));
  for (const std::string tab : {"materials", "ores", "weapons", "armour"}) {
    SCOPED_TRACE(tab);
    card->set_tab(tab);
    card->redraw();
    tree.step(DT);
    float smallest = 1e9f;
    std::string which;
    const Transform3D cx = card->card()->global_transform();
    for (Node* n : card->card()->find_children([](Node* n) { return dynamic_cast<Label3D*>(n) != nullptr; })) {
      auto* l = static_cast<Label3D*>(n);
      if (!l->is_visible_in_tree() || text_trim(l->text).empty()) continue;
      const Transform3D lx = l->global_transform();
      const float em = float(l->font_size) * l->pixel_size * glm::length(lx.basis.y());
      const float px = em / glm::distance(lx.origin, head.origin) * px_per_m_at_1m;
      if (px < smallest) smallest = px, which = l->text;
    }
    EXPECT_GE(smallest, 7.5f) << "\"" << which << "\" is " << smallest << " px tall from where the card opens";
    const Transform3D inv = cx.affine_inverse();
    for (Node* n : card->card()->find_children([](Node* n) { return n->name() == "Icon"; })) {
      auto* icon = dynamic_cast<MeshInstance3D*>(n);
      if (!icon || !icon->is_visible_in_tree() || !icon->mesh()) continue;
      const AABB b = icon->mesh()->aabb();
      for (int k = 0; k < 8; ++k) {
        const Vec3 corner = b.position + b.size * Vec3(k & 1, (k >> 1) & 1, (k >> 2) & 1);
        const Vec3 local = inv.xform(icon->global_transform().xform(corner));
        EXPECT_GT(local.x, -Market::CARD_SIZE.x * 0.5f + 0.01f) << "an icon reaches to the card's left edge";
      }
    }
    std::set<std::string> names;
    for (const std::string& id : card->list()) {
      const std::string name = Market::row_name(id, card->list());
      EXPECT_LE(name.size(), Market::NAME_CHARS) << name;
      EXPECT_TRUE(names.insert(name).second) << "two rows read \"" << name << "\"";
    }
  }
}

TEST_F(MarketRules, AtTheDeskTheWholeCardIsInViewFromWhereThePlayerStops) {
  // Walked right up to the trader, the body against his counter, or stopped beside the counter in
  // front of the card, at a crouch and standing: looking at the card, its four corners are inside
  // the 1280x720 window and its smallest text reads at least as well as where the card opens.
  auto m = std::make_unique<Market>();
  m->inventory.reset(&bag);
  Market* card = tree.root()->add_child(std::move(m));
  const Vec3 facing(0, 0, 1);
  card->setup(Vec3(0), facing, nullptr);
  const TownProps::Plan stall = TownProps::plan(Vec3(0), facing, nullptr, std::nullopt, "market");
  ASSERT_FALSE(stall.colliders.empty());
  const TownProps::Collider& counter = stall.colliders.front();
  const float front = counter.at.z + counter.size.z * 0.5f + MonkePlayer::CAPSULE_RADIUS;
  Transform3D head(Basis(), Vec3(0, 0.9f, 12.0f));
  card->head = [&head]() -> std::optional<Transform3D> { return head; };
  for (int i = 0; i < 400 && !card->card_visible(); ++i) {
    head.origin.z -= 0.05f;
    tree.step(DT);
  }
  ASSERT_TRUE(card->card_visible());
  const float at_open = vt::test::DeskView(head.origin, card->card()->global_position()).smallest_text(card->card()).first;
  const Vec3 built = card->card()->global_position();
  struct Stop {
    const char* where;
    Vec3 at;
  };
  for (const Stop& stop : {Stop{"against the counter", Vec3(0, 0, front)},
                           Stop{"beside the counter, before the card", Vec3(built.x, 0, front)},
                           Stop{"a step off the counter's corner", Vec3(built.x * 0.5f, 0, front + 0.15f)}})
    for (const float eye : {0.6f, 0.9f}) {
      SCOPED_TRACE(std::string(stop.where) + " at eye height " + std::to_string(eye));
      head.origin = stop.at + Vec3(0, eye, 0);
      for (int i = 0; i < 3; ++i) tree.step(DT);
      ASSERT_TRUE(card->card_visible()) << "the card closed where the player stopped";
      const vt::test::DeskView view(head.origin, card->card()->global_position());
      EXPECT_EQ(view.corners_out(card->card()), "") << "corners outside the window";
      const auto [px, which] = view.smallest_text(card->card());
      EXPECT_GE(px, at_open * 0.99f) << "\"" << which << "\" is " << px << " px tall";
    }
  // Stepped back straight in front of it, past where it needs fitting, the card stands as built.
  head.origin = Vec3(built.x, 0.9f, built.z + (Market::FIT + Market::SHOW) * 0.5f);
  for (int i = 0; i < 3; ++i) tree.step(DT);
  EXPECT_LT(glm::distance(card->card()->global_position(), built), 1e-3f);
}

TEST_F(MarketRules, EveryRowIconLooksInsideThePaperFromWhereTheCardOpens) {
  // The icons stand a little before the card: seen from where the card opens, straight on and from
  // a walk up beside the trader (20 degrees to either side), each icon's outline falls on
  // the paper, never over the wooden frame round it.
  Market* card = walk_up_to_card();
  ASSERT_TRUE(card->card_visible());
  const Vec3 middle = card->card()->global_position();
  const Vec3 from = head.origin - middle;
  for (const std::string tab : {"materials", "ores", "plants", "food", "potions", "weapons", "armour", "tools", "other"}) {
    card->set_tab(tab);
    card->redraw();
    tree.step(DT);
    const Transform3D inv = card->card()->global_transform().affine_inverse();
    for (const float side : {0.0f, -20.0f, 20.0f}) {
      SCOPED_TRACE(tab + " seen from " + std::to_string(int(side)) + " degrees");
      const Vec3 eye_world = middle + Basis::from_axis_angle(Vec3(0, 1, 0), side * 3.14159265f / 180.0f).xform(from);
      const Vec3 eye = inv.xform(eye_world);
      float leftmost = 1e9f;
      for (Node* n : card->card()->find_children([](Node* n) { return n->name() == "Icon"; })) {
        auto* icon = dynamic_cast<MeshInstance3D*>(n);
        if (!icon || !icon->is_visible_in_tree() || !icon->mesh()) continue;
        const AABB b = icon->mesh()->aabb();
        for (int k = 0; k < 8; ++k) {
          const Vec3 corner = inv.xform(icon->global_transform().xform(b.position + b.size * Vec3(k & 1, (k >> 1) & 1, (k >> 2) & 1)));
          // Where the line from the eye through the corner meets the card's plane.
          const float t = eye.z / (eye.z - corner.z);
          leftmost = std::min(leftmost, eye.x + (corner.x - eye.x) * t);
        }
      }
      EXPECT_GT(leftmost, -Market::CARD_SIZE.x * 0.5f + 0.005f) << "an icon shows over the card's left edge";
    }
  }
}

TEST_F(MarketRules, CardTextsAndControlsThatNeedNoBackend) {
  auto m = std::make_unique<Market>();
  m->inventory.reset(&bag);
  Market* card = tree.root()->add_child(std::move(m));
  card->setup(Vec3(0), Vec3(0, 0, 1), nullptr);
  ASSERT_NE(card->figure(), nullptr);
  ASSERT_NE(card->hat(), nullptr);
  EXPECT_EQ(card->tab(), "materials");
  // "All" with an empty purse: no units, so nothing is asked.
  card->set_tab("plants");
  ASSERT_EQ(card->selected(), Market::items_in("plants").front());
  card->set_qty(-1);
  away.calls = 0;
  card->post("buy");
  EXPECT_EQ(card->note(), "Not enough gold");
  card->post("sell");
  EXPECT_EQ(card->note(), "You have none");
  EXPECT_EQ(away.calls, 0);
  // Unknown tab keys and amounts are ignored; pages stay in range.
  card->set_tab("gems");
  EXPECT_EQ(card->tab(), "plants");
  card->set_qty(3);
  EXPECT_EQ(card->qty(), -1);
  card->page(-5);
  EXPECT_EQ(card->first_row(), 0);
  card->page(99);
  EXPECT_EQ(card->first_row() % Market::ROWS, 0);
  EXPECT_LT(card->first_row(), int(card->list().size()));
  EXPECT_GE(card->list().size(), size_t(card->first_row()));
  // Price controls clamp; presets with no orders say so.
  card->nudge_price(-10);
  EXPECT_EQ(card->price(), 1);
  // Tapping the selected row again (as its Sell and Buy do) keeps the price set for it; another
  // row starts at its own price.
  card->page(-99);
  card->select_row(0);
  card->nudge_price(8);
  card->select_row(0);
  EXPECT_EQ(card->price(), 9);
  card->select_row(1);
  EXPECT_EQ(card->selected(), card->list()[1]);
  EXPECT_EQ(card->price(), 1);
  card->price_preset("sell");
  EXPECT_EQ(card->note(), "Nobody is selling yet: set your own price");
  card->price_preset("buy");
  EXPECT_EQ(card->note(), "Nobody is buying yet: set your own price");
  card->price_preset("match");
  EXPECT_EQ(card->note(), "No orders yet: set your own price");
  // Reason texts.
  const std::pair<const char*, const char*> texts[] = {
      {"have", "You have none"},
      {"gold", "Not enough gold"},
      {"offline", "Market offline: nothing lost"},
      {"server", "Market offline: nothing lost"},
      {"held", "Market not answering: held safe, settles later"},
      {"slow", "Easy, matey: too many orders a minute"},
      {"full", "50 orders open: cancel some first"},
      {"item", "That can't be traded"},
      {"price", "The market won't take that"},
      {"garbage", "Market offline: nothing lost"},
  };
  for (const auto& [reason, text] : texts) EXPECT_EQ(Market::why(reason, "sell"), text) << reason;
  EXPECT_EQ(Market::why("none", "sell"), "No buy orders: post a sell order");
  EXPECT_EQ(Market::why("none", "buy"), "No sell orders: post a buy order");
  // Long names are cut to 14 characters, trimmed, and end in ".".
  EXPECT_EQ(Market::short_name("compacted_bone"), "Compacted Bone.");
  EXPECT_EQ(Market::short_name("wood"), "Wood");
  EXPECT_EQ(Market::delivered_text(MailDelivery{12, {{"wood", 3}}}), "12 gold + 3 Wood");
  // Walking up after a long absence syncs on the first near frame; the card shows and hides by
  // the head's distance.
  Transform3D head(Basis(), Vec3(0, 0.6f, 40.0f));
  card->head = [&head]() -> std::optional<Transform3D> { return head; };
  for (int i = 0; i < 120; ++i) tree.step(DT);
  EXPECT_FALSE(card->card_visible());
  away.calls = 0;
  head.origin = Vec3(0, 0.6f, 1.7f);
  tree.step(DT);
  EXPECT_TRUE(card->card_visible());
  EXPECT_GT(away.calls, 0) << "the first near frame syncs";
  // The controller pointer: aimed through a tab from in front of the card, it hovers and presses it.
  card->redraw();
  UiButton* ores = card->button_labelled("Ores & Gems");
  ASSERT_NE(ores, nullptr);
  const Vec3 out = glm::normalize(card->card()->global_transform().basis.z());
  auto hit = card->laser_pick(ores->global_position() + out * 1.5f, -out);
  ASSERT_TRUE(hit.has_value());
  EXPECT_TRUE(ores->hovered());
  EXPECT_FALSE(card->laser_pick(ores->global_position() + out * 7.0f, -out).has_value()) << "out of reach";
  card->laser_pick(ores->global_position() + out * 1.5f, -out);
  card->laser_press(*hit);
  EXPECT_EQ(card->tab(), "ores");
  head.origin = Vec3(0, 0.6f, 3.6f);
  tree.step(DT);
  EXPECT_FALSE(card->card_visible());
  // The pop text.
  card->pop_gold(Vec3(1, 0, 0), 3);
  EXPECT_EQ(card->pop_label()->text, "+3 gold");
  card->pop_gold(Vec3(1, 0, 0), 0);
  EXPECT_EQ(card->pop_label()->text, "no gold");
  card->queue_free();
  tree.step(DT);
}

}  // namespace
}  // namespace vt
