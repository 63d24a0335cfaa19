// Pictures of the card kit in the flat look, into <build>/pictures/ui/: a card with texts,
// patches and buttons (one hovered, one with an item icon), the invitation toast, the dragged-item
// chip over a card, and a card given an empty and a very long text. Each is checked to show the
// parchment in several colours; a person reads the lettering.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "tools/shot/shot.h"
#include "ui/cards/held_float.h"
#include "ui/cards/invite_toast.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/quest_board.h"

namespace vt {
namespace {
namespace fs = std::filesystem;

std::string picture(const std::string& name) {
  fs::path dir = fs::path(VT_BUILD_DIR) / "pictures" / "ui";
  fs::create_directories(dir);
  return (dir / (name + ".png")).string();
}

void check_and_save(Shot& shot, const std::string& name, float min_cover) {
  Image img = shot.render();
  ASSERT_FALSE(img.empty());
  img.save_png(picture(name));
  EXPECT_GT(Shot::coverage(img, Shot::SKY), min_cover) << name;
  EXPECT_GE(Shot::colour_count(img, Shot::SKY), 4) << name;
}

// A card walked round to its back shows a wooden board: none of its face (a button's label, a
// text, an item model on a button) shows through from behind, mirrored or not.
TEST(CardsPictures, ACardSeenFromBehindShowsNothingOfItsFace) {
  Shot shot;
  if (!shot.begin({640, 400})) GTEST_SKIP() << "no offscreen GL here";
  auto made = std::make_unique<Panel3D>("Card");
  Panel3D* card = made.get();
  card->setup_beige(Vec2(0.6f, 0.4f));
  card->set_position(Vec3(0, 1.5f, 0));
  shot.add(std::move(made));
  auto draw = [&](bool face) {
    card->clear_items();
    if (!face) return;
    card->text("Recipes", Vec2(0, 0.15f), 30);
    card->button("Weapons", Vec2(-0.12f, 0.02f), Vec2(0.2f, 0.07f), Color(0.84f, 0.76f, 0.6f), nullptr, 26);
    UiButton* b = card->button("", Vec2(0.14f, -0.1f), Vec2(0.09f, 0.09f), Color(0.8f, 0.74f, 0.6f), nullptr);
    MeshInstance3D* ic = Panel3D::icon_on(b, 0.09f);
    ic->set_mesh(HeldFloat::item_mesh("iron_ore"));
  };
  Image back[2];
  for (int face = 1; face >= 0; --face) {
    draw(face == 1);
    shot.tree()->step(1.0 / 60);
    // From behind and a little aside, as a player walking round the table sees it.
    shot.look(Vec3(0.25f, 1.6f, -0.75f), Vec3(0, 1.5f, 0), 50.0f);
    back[face] = shot.render();
    ASSERT_FALSE(back[face].empty());
  }
  back[1].save_png(picture("card-from-behind"));
  int differ = 0;
  for (int y = 0; y < back[0].height(); ++y)
    for (int x = 0; x < back[0].width(); ++x) {
      const Color a = back[0].get_pixel(x, y), b = back[1].get_pixel(x, y);
      if (std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b) > 0.05f) ++differ;
    }
  EXPECT_EQ(differ, 0) << "pixels of the card's face show from behind";
  EXPECT_GT(Shot::coverage(back[1], Shot::SKY), 0.2f) << "the card's back is seen";
}

// A button seen small (far, or on a station card drawn in toward a desk player's head) keeps a
// whole outline: along each of its edges every pixel column or row has rim in it, at sizes where
// the rim's own width is under a pixel.
TEST(CardsPictures, AButtonsOutlineStaysWholeWhenItIsSmallInView) {
  Shot shot;
  constexpr int W = 1280, H = 720;
  if (!shot.begin({W, H})) GTEST_SKIP() << "no offscreen GL here";
  auto made = std::make_unique<Panel3D>("Card");
  const Color fill(0.86f, 0.78f, 0.6f, 1.0f);
  const Vec2 size(0.2f, 0.12f);
  made->button("", Vec2(0.0f), size, fill, nullptr);
  made->set_position(Vec3(0, 1.5f, 0));
  shot.add(std::move(made));
  shot.tree()->step(1.0 / 60);
  auto lum = [](const Color& c) { return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b; };
  for (const float dist : {1.0f, 1.6f, 2.4f}) {
    SCOPED_TRACE("seen from " + std::to_string(dist) + " m");
    shot.look(Vec3(0, 1.5f, dist), Vec3(0, 1.5f, 0), 80.0f);
    const Image img = shot.render();
    ASSERT_FALSE(img.empty());
    img.save_png(picture("button-outline-from-" + std::to_string(int(dist * 10.0f)) + "dm"));
    // The face's own fill, at its middle; a rim pixel is well darker than it.
    const float face = lum(img.get_pixel(W / 2, H / 2));
    const auto rim_at = [&](int x, int y) { return lum(img.get_pixel(x, y)) < face - 0.12f; };
    const float f = float(H) * 0.5f / std::tan(40.0f * 3.14159265f / 180.0f);
    const int hw = int(size.x * 0.5f / dist * f), hh = int(size.y * 0.5f / dist * f);
    int gaps = 0, looked = 0;
    // The straight stretch of each edge (the corners' rounding left out), a band of pixels across it.
    for (int x = W / 2 - hw * 7 / 10; x <= W / 2 + hw * 7 / 10; ++x)
      for (const int edge : {H / 2 - hh, H / 2 + hh}) {
        bool any = false;
        for (int y = edge - 3; y <= edge + 3; ++y) any = any || rim_at(x, y);
        gaps += any ? 0 : 1;
        ++looked;
      }
    for (int y = H / 2 - hh * 6 / 10; y <= H / 2 + hh * 6 / 10; ++y)
      for (const int edge : {W / 2 - hw, W / 2 + hw}) {
        bool any = false;
        for (int x = edge - 3; x <= edge + 3; ++x) any = any || rim_at(x, y);
        gaps += any ? 0 : 1;
        ++looked;
      }
    EXPECT_GT(looked, 50);
    EXPECT_EQ(gaps, 0) << "of " << looked << " pixels along the edges, " << gaps << " show no rim";
  }
}

TEST(CardsPictures, CardsButtonsToastAndChip) {
  {
    Shot shot;
    if (!shot.begin({900, 600})) GTEST_SKIP() << "no offscreen GL here";
    auto card = std::make_unique<Panel3D>("Card");
    card->setup_beige(Vec2(0.6f, 0.4f));
    card->card(Vec2(0.56f, 0.07f), Vec2(0, 0.155f), Color(0.86f, 0.72f, 0.45f));
    card->text("MARKET NOTES", Vec2(0, 0.155f), 36);
    card->card(Vec2(0.27f, 0.16f), Vec2(-0.14f, 0.02f), Color(0.98f, 0.95f, 0.86f));
    card->text("Iron ore sells for 12 gold a piece at the forge this week.", Vec2(-0.14f, 0.02f), 20,
               Label3D::HAlign::LEFT, 0.24f);
    card->text("Buy", Vec2(0.14f, 0.08f), 24);
    UiButton* a = card->button("Take", Vec2(0.07f, 0.02f), Vec2(0.12f, 0.06f), Color(0.66f, 0.82f, 0.52f), nullptr, 24);
    UiButton* b = card->button("Leave", Vec2(0.21f, 0.02f), Vec2(0.12f, 0.06f), Color(0.9f, 0.58f, 0.48f), nullptr, 24);
    UiButton* icon = card->button("", Vec2(-0.2f, -0.13f), Vec2(0.09f, 0.09f), Color(0.8f, 0.74f, 0.6f), nullptr);
    MeshInstance3D* ic = Panel3D::icon_on(icon, 0.09f);
    ic->set_mesh(HeldFloat::item_mesh("iron_ore"));
    HeldFloat::spin(ic, "iron_ore", 0.4f, 0, 0.0f);
    UiButton* unknown = card->button("", Vec2(-0.09f, -0.13f), Vec2(0.09f, 0.09f), Color(0.8f, 0.74f, 0.6f), nullptr);
    MeshInstance3D* uc = Panel3D::icon_on(unknown, 0.09f);
    uc->set_mesh(HeldFloat::item_mesh("no_such_item"));
    HeldFloat::spin(uc, "no_such_item", 0.4f, 1, 0.0f);
    card->button("Next page", Vec2(0.14f, -0.13f), Vec2(0.24f, 0.07f), Color(0.55f, 0.72f, 0.86f), nullptr, 26);
    b->hover(true);
    (void)a;
    card->set_position(Vec3(0, 1.5f, 0));
    shot.add(std::move(card));
    shot.tree()->step(1.0);  // the hover spring settles
    shot.look(Vec3(0, 1.5f, 0.62f), Vec3(0, 1.5f, 0));
    check_and_save(shot, "card", 0.5f);
  }
  {
    Shot shot;
    if (!shot.begin({800, 400})) GTEST_SKIP() << "no offscreen GL here";
    auto holder = std::make_unique<Node3D>("Holder");
    auto* toast = holder->create_child<InviteToast>();
    toast->invite_room = [](const std::string&) -> std::optional<std::string> { return std::string("P:KELP42"); };
    toast->head = [] { return std::optional<Transform3D>(Transform3D(Basis(), Vec3(0, 1.62f, 0.55f))); };
    shot.add(std::move(holder));
    toast->show_invite("u1", "Captain Pip");
    shot.look(Vec3(0, 1.5f, 0.3f), Vec3(0, 1.5f, 0));
    check_and_save(shot, "toast", 0.5f);
  }
  {
    // As a headset shows it: from the head, 90 degrees across at about a headset's 15 pixels a degree.
    Shot shot;
    if (!shot.begin({1400, 1400})) GTEST_SKIP() << "no offscreen GL here";
    auto holder = std::make_unique<Node3D>("Holder");
    auto* toast = holder->create_child<InviteToast>();
    toast->head = [] { return std::optional<Transform3D>(Transform3D(Basis(), Vec3(0, 1.62f, 0.55f))); };
    shot.add(std::move(holder));
    toast->show_invite("u1", "Captain Pip");
    shot.look(Vec3(0, 1.62f, 0.55f), Vec3(0, 1.5f, 0), 90.0f);
    check_and_save(shot, "toast-in-view", 0.02f);
  }
  {
    Shot shot;
    if (!shot.begin({700, 500})) GTEST_SKIP() << "no offscreen GL here";
    auto holder = std::make_unique<Node3D>("Holder");
    auto* card = holder->create_child<Panel3D>("Card");
    card->setup_beige(Vec2(0.3f, 0.22f));
    card->card(Vec2(0.09f, 0.09f), Vec2(-0.06f, 0.03f), Color(0.8f, 0.74f, 0.6f));
    card->card(Vec2(0.09f, 0.09f), Vec2(0.06f, 0.03f), Color(0.8f, 0.74f, 0.6f));
    auto* chip = holder->create_child<HeldFloat>();
    chip->build(0.09f);
    shot.add(std::move(holder));
    chip->show_item("gold_ore", 12);
    chip->place(card->global_transform().basis * Basis::from_scale(Vec3(1.22f)), Vec3(0.0f, -0.01f, 0),
                Vec3(0, 0, 0.45f));
    chip->animate(0.3f);
    shot.look(Vec3(0, 0, 0.45f), Vec3(0, 0, 0));
    check_and_save(shot, "chip", 0.5f);
  }
  {
    Shot shot;
    if (!shot.begin({800, 500})) GTEST_SKIP() << "no offscreen GL here";
    auto card = std::make_unique<Panel3D>("Card");
    card->setup_beige(Vec2(0.5f, 0.3f));
    card->text("", Vec2(0, 0.1f), 28);
    std::string longest;
    for (int i = 0; i < 12; ++i) longest += "a very long line of words ";
    card->text(longest, Vec2(0, 0.04f), 18, Label3D::HAlign::LEFT, 0.46f);
    card->button("", Vec2(-0.12f, -0.1f), Vec2(0.16f, 0.06f), Color(0.66f, 0.82f, 0.52f), nullptr);
    UiButton* cut = card->button("", Vec2(0.12f, -0.1f), Vec2(0.16f, 0.06f), Color(0.9f, 0.58f, 0.48f), nullptr, 20);
    cut->_label->autowrap = true;
    cut->_label->width = 0.15f / Panel3D::PX;
    cut->set_label("A label far too long for its button");
    shot.add(std::move(card));
    shot.look(Vec3(0, 0, 0.55f), Vec3(0, 0, 0));
    check_and_save(shot, "texts", 0.5f);
  }
}

// One rounded patch filling the view: its corners are cut to the sky, its rim is the fill darkened.
TEST(CardsPictures, RoundedPatchCutsItsCorners) {
  Shot shot;
  if (!shot.begin({400, 400})) GTEST_SKIP() << "no offscreen GL here";
  auto holder = std::make_unique<Node3D>("Holder");
  const Color fill(0.3f, 0.6f, 0.9f);
  holder->add_child(Panel3D::rounded_quad(Vec2(0.2f, 0.2f), fill, Vec3(0.0f), 0.05f));
  shot.add(std::move(holder));
  shot.look(Vec3(0, 0, 0.3f), Vec3(0, 0, 0));
  Image img = shot.render();
  ASSERT_FALSE(img.empty());
  img.save_png(picture("patch"));
  auto near = [](Color a, Color b) { return std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b) < 0.08f; };
  const float half_view = 0.3f * std::tan(deg_to_rad(20.0f));
  auto pixel = [&](float x, float y) {
    return img.get_pixel(int(200.0f + x / half_view * 200.0f), int(200.0f - y / half_view * 200.0f));
  };
  EXPECT_TRUE(near(pixel(0, 0), fill));
  EXPECT_TRUE(near(pixel(0.096f, 0.096f), Shot::SKY)) << "the corner is cut";
  EXPECT_TRUE(near(pixel(0.08f, 0.08f), fill)) << "inside the corner's round";
  Color rim = pixel(0.0995f, 0.0f);
  EXPECT_LT(rim.b, fill.b - 0.2f) << "the rim is darker";
}

// The notice board's art on a sheet of its paper: the yellow title bar with its ink, a striped
// and a selected row, a button patch, and a lit quad of light wood.
TEST(CardsPictures, BoardArt) {
  Shot shot;
  if (!shot.begin({900, 600})) GTEST_SKIP() << "no offscreen GL here";
  auto sheet = std::make_unique<Node3D>("Sheet");
  auto paper = QuestBoard::quad(Vec2(1.8f, 1.16f), QuestBoard::PAPER);
  sheet->add_child(std::move(paper));
  const std::string& font = QuestBoard::font();
  QuestBoard::put(sheet.get(), Vec2(1.74f, 0.2f), Vec3(0, 0.43f, 0.005f),
                  QuestBoard::ptile({70, 8}, Color(1.0f, 0.8f, 0.2f), Color(0.7f, 0.42f, 0.06f), 1, 3, 12));
  auto title = QuestBoard::ink(font, 32, 0.18f, Color(0.22f, 0.1f, 0.03f), Color(1.0f, 0.95f, 0.7f));
  title->text = "QUESTS";
  title->set_position(Vec3(0, 0.43f, 0.01f));
  sheet->add_child(std::move(title));
  const Color ink(0.12f, 0.07f, 0.03f), cream(1.0f, 0.95f, 0.78f);
  struct Row {
    float y;
    Color fill, edge;
    int seed;
    std::string text;
    bool selected;
  };
  for (const Row& r : {Row{0.17f, Color(0.93f, 0.85f, 0.66f), Color(0.93f, 0.85f, 0.66f), 21, "Gather the kelp", false},
                       Row{0.06f, Color(0.78f, 0.6f, 0.36f), Color(0.78f, 0.6f, 0.36f), 22, QuestBoard::clip("A twenty char title.", 16), false},
                       Row{-0.05f, Color(0.05f, 0.42f, 0.45f), Color(0.02f, 0.22f, 0.24f), 23, "Ring the old bell", true}}) {
    QuestBoard::put(sheet.get(), Vec2(1.72f, 0.104f), Vec3(0, r.y, 0.005f), QuestBoard::ptile({64, 4}, r.fill, r.edge, 1, 0, r.seed));
    auto cell = QuestBoard::ink(font, 16, 0.075f, r.selected ? cream : ink, r.selected ? Color(0.02f, 0.15f, 0.16f) : Color(0, 0, 0, 0));
    cell->text = r.text;
    cell->horizontal_alignment = Label3D::HAlign::LEFT;
    cell->set_position(Vec3(-0.83f, r.y, 0.01f));
    sheet->add_child(std::move(cell));
  }
  QuestBoard::put(sheet.get(), Vec2(0.6f, 0.14f), Vec3(-0.4f, -0.33f, 0.005f),
                  QuestBoard::ptile({24, 6}, Color(0.05f, 0.42f, 0.45f), Color(0.02f, 0.2f, 0.22f), 1, 3, 31));
  auto label = QuestBoard::ink(font, 24, 0.11f, cream, Color(0.02f, 0.15f, 0.16f));
  label->text = "TAKE";
  label->set_position(Vec3(-0.4f, -0.33f, 0.01f));
  sheet->add_child(std::move(label));
  auto lit = QuestBoard::quad(Vec2(0.6f, 0.2f), QuestBoard::LIGHT_WOOD, true);
  lit->set_position(Vec3(0.45f, -0.33f, 0.005f));
  sheet->add_child(std::move(lit));
  shot.add(std::move(sheet));
  shot.look(Vec3(0, 0, 1.6f), Vec3(0, 0, 0));
  check_and_save(shot, "board-art", 0.5f);
}

}  // namespace
}  // namespace vt
