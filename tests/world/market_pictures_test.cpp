// Pictures of the trader and his Bazaar card into <build>/pictures/town/, with real orders on the
// real vantorra-backend at 127.0.0.1: other players sell and buy wood, coconuts and ores, the
// player has an order of his own, and the card shows two of its tabs. Each must show its subject
// (more than the sky, in more than one colour).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "engine/render/mesh.h"
#include "engine/render/standard_material_3d.h"
#include "engine/scene3d/mesh_instance_3d.h"
#include "game/rules/inventory.h"
#include "net/backend.h"
#include "tests/net/net_test_env.h"
#include "tests/support/picture_kit.h"
#include "tools/shot/shot.h"
#include "ui/cards/panel_3d.h"
#include "world/town/market.h"
// After the game's headers: the HTTP library's system headers define words the game uses as names.
#include "backend_process.h"

namespace vt {
namespace {

constexpr double DT = 1.0 / 60.0;

TEST(MarketPictures, TheTraderAndHisCardWithRealOrders) {
  Shot shot;
  if (!shot.begin({1280, 720})) GTEST_SKIP() << "no offscreen GL here";
  vt::test::BackendProcess be;
  setenv("VT_BIND", "127.0.0.1", 1);
  ASSERT_TRUE(be.start());
  SceneTree& tree = *shot.tree();
  const std::string cfg = Paths::user("supabase.cfg");
  std::ofstream(cfg) << "[supabase]\nurl=\"" << strf("http://127.0.0.1:%d", be.port()) << "\"\nanon_key=\""
                     << vt::test::TEST_KEY << "\"\n";
  auto b = std::make_unique<Backend>();
  b->config_path = cfg;
  Backend* client = tree.root()->add_child(std::move(b));
  ASSERT_TRUE(vt::test::run_until(tree, [&] { return client->online(); })) << client->last_error;

  // Other players' orders.
  const vt::test::Session other = be.signup();
  ASSERT_FALSE(other.uid.empty());
  int seq = 0;
  auto place = [&](const char* side, const char* item, int64_t price, int64_t qty) {
    auto r = be.rpc("market_place",
                    Json{{"p_side", side}, {"p_item", item}, {"p_price", price}, {"p_qty", qty},
                         {"p_ref", "pic-" + std::to_string(++seq)}, {"p_ioc", false}},
                    other.access);
    ASSERT_TRUE(jbool(r.body, "ok")) << r.text;
  };
  place("sell", "wood", 4, 20);
  place("sell", "wood", 5, 12);
  place("buy", "coconut", 3, 10);
  place("sell", "iron_ore", 12, 6);
  place("buy", "coal", 2, 40);
  place("sell", "diamond", 250, 1);

  shot.add(vt::test::picture_ground(12.0f));
  Inventory bag;
  bag.add(Inventory::COIN, 140);
  bag.add("wood", 30);
  bag.add("coconut", 12);
  bag.add("coal", 9);
  Market::drop_book();
  auto m = std::make_unique<Market>();
  m->inventory.reset(&bag);
  Vec3 eye(0.6f, 0.9f, 1.6f);  // near enough that the card opens
  m->head = [&eye]() -> std::optional<Transform3D> { return Transform3D(Basis(), eye); };
  Market* trader = static_cast<Market*>(shot.add(std::move(m)));
  trader->setup(Vec3(0), Vec3(0, 0, 1), [](const Vec3&) { return 0.0f; });

  // The player's own resting order, then the card opens near him and syncs.
  auto posted = Market::post_order(&bag, "wood", "sell", 7, 5);
  ASSERT_TRUE(vt::test::run_until(tree, [&] { return posted.ready(); }));
  ASSERT_TRUE(jbool(posted.value(), "ok")) << posted.value().dump();
  for (int i = 0; i < 10; ++i) tree.step(DT);
  ASSERT_TRUE(trader->card_visible());
  ASSERT_TRUE(vt::test::run_until(tree, [&] { return !Market::sync_running() && !Market::get_book()->busy; }));
  trader->set_tab("plants");
  trader->redraw();
  tree.step(DT);
  ASSERT_EQ(trader->selected(), "wood");
  const Vec3 card = trader->card()->global_position();
  shot.look(card + Vec3(0.0f, 0.0f, 1.15f), card, 50.0f);
  vt::test::keep_picture(shot.render(), "town", "market_card_plants.png");

  trader->set_tab("ores");
  trader->redraw();
  tree.step(DT);
  shot.look(card + Vec3(0.0f, 0.0f, 1.15f), card, 50.0f);
  vt::test::keep_picture(shot.render(), "town", "market_card_ores.png");

  // From where the card opens, at the desk's view: a desk player walking up reads it from here.
  const Vec3 to_eye = glm::normalize(Vec3(0.0f, 0.9f, 3.0f) - card);
  shot.look(card + to_eye * (Market::SHOW - 0.05f), card, 80.0f);
  vt::test::keep_picture(shot.render(), "town", "market_card_from_where_it_opens.png");

  // The trader in his hat under his sign, the card beside him.
  shot.look(Vec3(0.2f, 1.3f, 3.4f), Vec3(0.3f, 0.7f, 0.0f), 50.0f);
  vt::test::keep_picture(shot.render(), "town", "market_trader.png");

  // Walked right up to the trader at the desk, the body against his counter: the card whole.
  eye = Vec3(0.0f, 0.9f, 0.76f);
  for (int i = 0; i < 3; ++i) tree.step(DT);
  shot.look(eye, trader->card()->global_position(), 80.0f);
  vt::test::keep_picture(shot.render(), "town", "market_card_from_the_counter.png");
  Market::drop_book();
}

// At the desk a held item (the sword and the tools hang at the scene's root) and the player's own
// hand (the avatar, whose depth hides the carried menu) stand between the eye and the Bazaar card,
// held before the view: the card reads over both. In a headset each stays before the card.
TEST(MarketPictures, AtTheDeskTheCardReadsOverTheHeldItemAndTheHand) {
  Shot shot;
  if (!shot.begin({1280, 720})) GTEST_SKIP() << "no offscreen GL here";
  SceneTree& tree = *shot.tree();
  shot.add(vt::test::picture_ground(12.0f));
  Inventory bag;
  bag.add(Inventory::COIN, 40);
  Market::drop_book();
  bool vr = false;
  auto m = std::make_unique<Market>();
  m->inventory.reset(&bag);
  Vec3 eye(0.6f, 0.9f, 1.6f);
  m->head = [&eye]() -> std::optional<Transform3D> { return Transform3D(Basis(), eye); };
  m->vr = [&vr] { return vr; };
  Market* trader = static_cast<Market*>(shot.add(std::move(m)));
  trader->setup(Vec3(0), Vec3(0, 0, 1), [](const Vec3&) { return 0.0f; });
  eye = trader->card()->global_position() + Vec3(0.0f, 0.0f, 1.1f);  // before the card
  for (int i = 0; i < 10; ++i) tree.step(DT);
  ASSERT_TRUE(trader->card_visible());
  auto blue = StandardMaterial3D::create();
  blue->unshaded = true;
  blue->albedo_color = Color(0.1f, 0.35f, 0.9f, 1.0f);  // nothing on the card is this blue
  auto stand_in = [&](Node* parent, const char* name) {
    auto* box = parent->create_child<MeshInstance3D>(name);
    MeshData d;
    d.add_surface(PrimitiveMeshes::box(Vec3(0.05f, 0.05f, 0.05f)));
    box->set_mesh(Mesh::create(std::move(d)));
    box->set_material_override(blue);
    return box;
  };
  MeshInstance3D* held = stand_in(tree.root(), "HeldAxe");
  auto* avatar = tree.root()->create_child<Node3D>("Avatar");
  avatar->set_occludes_over_world(true);
  MeshInstance3D* hand = stand_in(avatar, "Hand");
  for (bool in_vr : {false, true}) {
    SCOPED_TRACE(in_vr ? "in a headset" : "at the desk");
    vr = in_vr;
    for (int i = 0; i < 3; ++i) tree.step(DT);
    const Transform3D card = trader->card()->global_transform();
    const Vec3 up = glm::normalize(card.basis.y()) * 0.2f;
    const Vec3 at_held = card.origin + up, at_hand = card.origin - up;
    held->set_global_position(eye + (at_held - eye) * 0.4f);
    hand->set_global_position(eye + (at_hand - eye) * 0.4f);
    tree.step(DT);
    shot.look(eye, card.origin, 80.0f);
    Image img = shot.render();
    vt::test::keep_picture(img, "town", in_vr ? "market_card_behind_the_hand.png" : "market_card_over_the_hand.png");
    auto* cam = dynamic_cast<Camera3D*>(tree.root()->find_child("ShotCamera", true));
    ASSERT_NE(cam, nullptr);
    for (auto [where, name] : {std::pair{at_held, "the held axe"}, std::pair{at_hand, "the hand"}}) {
      const Vec3 px = cam->unproject(where, Vec2(float(img.width()), float(img.height())));
      const Color c = img.get_pixel(int(px.x), int(px.y));
      const bool is_blue = c.b > 0.5f && c.r < 0.4f;
      if (in_vr)
        EXPECT_TRUE(is_blue) << name << " should stand before the card: (" << c.r << ", " << c.g << ", " << c.b << ")";
      else
        EXPECT_FALSE(is_blue) << "the card should read over " << name << ": (" << c.r << ", " << c.g << ", " << c.b << ")";
    }
  }
  Market::drop_book();
}

}  // namespace
}  // namespace vt
