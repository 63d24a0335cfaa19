// The card kit through real nodes in a headless tree: pooling across redraws, the button's
// cooldown, poke bounds, spring and repaint rules, the notice-board art and the paper click.
#include <cmath>
#include <set>

#include "cards_world.h"
#include "engine/render/shader_material.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/paper_sfx.h"
#include "ui/cards/quest_board.h"
#include "ui/cards/text_order.h"

namespace vt {
namespace {

using test::CardsWorld;

// Gives each test a new beige panel in the scene and a click count starting at zero. Calling
// draw() again is what exercises the pool, since it clears the panel and asks for the same kinds
// in the same order.
class CardKit : public CardsWorld {
 protected:
  void SetUp() override {
    CardsWorld::SetUp();
    panel = scene->create_child<Panel3D>("Panel");
    panel->setup_beige(Vec2(0.5f, 0.3f));
  }
  // One drawing: two patches, three texts and `buttons` buttons that count their clicks.
  void draw(int buttons) {
    // Clearing first is what frees the earlier nodes for reuse; without it the new items would add
    // to the old ones.
    panel->clear_items();
    panel->card(Vec2(0.2f, 0.1f), Vec2(-0.1f, 0.05f), Panel3D::BEIGE);
    panel->card(Vec2(0.1f, 0.1f), Vec2(0.1f, 0.05f), Color(0.5f, 0.7f, 0.9f));
    panel->text("Title", Vec2(0, 0.12f), 28);
    panel->text("A line", Vec2(0, 0.0f), 20);
    panel->text("Another", Vec2(0, -0.03f), 16, Label3D::HAlign::LEFT);
    // Centres are 0.1 apart and buttons 0.08 wide, leaving gaps of 0.02. Four fit the 0.5 wide
    // panel; a fifth would be centred on its edge.
    for (int i = 0; i < buttons; ++i)
      panel->button("B" + std::to_string(i), Vec2(-0.15f + 0.1f * float(i), -0.1f), Vec2(0.08f, 0.04f),
                    Color(0.6f, 0.8f, 0.5f), [this] { ++clicks; });
  }
  Panel3D* panel = nullptr;
  int clicks = 0;
};

TEST_F(CardKit, RedrawReusesEveryNodeAndParksTheSurplus) {
  draw(3);
  frames();
  // A copy, so it still holds the first drawing's pointers when the panel has been redrawn.
  std::vector<Node3D*> first = panel->items();
  size_t children = panel->child_count();
  draw(3);
  frames();
  EXPECT_EQ(panel->items(), first) << "the n-th item of a kind reuses the n-th of the drawing before";
  EXPECT_EQ(panel->child_count(), children) << "a redraw of the same content makes no node";
  for (Node3D* n : first) EXPECT_TRUE(n->visible());

  // Of these three buttons the next drawing uses the first and parks the other two. They stay
  // children of the panel, which is why the child count holds and the old pointers can still be
  // examined.
  std::vector<UiButton*> before = panel->buttons();
  draw(1);
  frames();
  ASSERT_EQ(panel->buttons().size(), 1u);
  EXPECT_EQ(panel->buttons()[0], before[0]);
  EXPECT_EQ(panel->child_count(), children);
  for (size_t i = 1; i < before.size(); ++i) {
    UiButton* b = before[i];
    EXPECT_FALSE(b->visible());
    EXPECT_EQ(b->collision_layer(), 0u);
    EXPECT_EQ(b->clicked.connection_count(), 0u);
    EXPECT_FALSE(b->is_processing());
    b->click();
  }
  EXPECT_EQ(clicks, 0) << "a parked button has no handlers";
  // Had the callbacks of the earlier drawings stayed connected, this one click would count more
  // than once.
  panel->buttons()[0]->click();
  EXPECT_EQ(clicks, 1) << "a reused button gets its new callback and only that";
  EXPECT_EQ(panel->buttons()[0]->collision_layer(), Panel3D::UI_LAYER);
}

// The first drawing marks its nodes with wrapping, scale, metadata and a new parent; the second
// asks for the same kinds and must get the same label and button with those marks gone.
TEST_F(CardKit, ReusedNodesForgetTheirLastUse) {
  panel->clear_items();
  Label3D* wrapped = panel->text("a long line that wraps", Vec2(0, 0), 20, Label3D::HAlign::LEFT, 0.1f);
  EXPECT_TRUE(wrapped->autowrap);
  // The wrap width is given in panel units but stored in font pixels, hence the division by PX.
  EXPECT_NEAR(wrapped->width, 0.1f / Panel3D::PX, 1e-3);
  EXPECT_NEAR(wrapped->position().x, -0.05f, 1e-6) << "a left-aligned wrap box is centred on the position";
  // Metadata set by a user of the card must be wiped on reuse, while the kit's own entries, the
  // kind and the surface, must be there afterwards.
  wrapped->set_meta("row", 4);
  wrapped->set_scale(Vec3(2.0f));
  UiButton* b = panel->button("X", Vec2(0, 0), Vec2(0.05f, 0.05f), Color(1, 1, 1), nullptr);
  b->set_meta("slot", 7);
  MeshInstance3D* moved = panel->card(Vec2(0.1f, 0.1f), Vec2(0, 0), Color(1, 0, 0));
  Node3D* elsewhere = scene->create_child<Node3D>("Elsewhere");
  moved->reparent(elsewhere);
  // The raw pointer may dangle once the node is freed, so the later check goes through this
  // reference, after frames() has run.
  ObjectRef<MeshInstance3D> moved_ref(moved);

  panel->clear_items();
  Label3D* again = panel->text("short", Vec2(0, 0), 20);
  // Stops the test on a different node, for which the checks below would prove nothing about
  // resetting.
  ASSERT_EQ(again, wrapped);
  EXPECT_FALSE(again->autowrap);
  EXPECT_FLOAT_EQ(again->width, float(Panel3D::TEXT_WIDTH));
  EXPECT_EQ(again->scale(), Vec3(1.0f));
  EXPECT_FALSE(again->has_meta("row"));
  EXPECT_EQ(again->get_meta_string(Panel3D::KIND), "text");
  EXPECT_EQ(again->font_path, QuestBoard::FONT_PATH) << "card texts letter in the pixel font";
  EXPECT_EQ(again->texture_filter, TextureFilter::NEAREST);
  UiButton* b2 = panel->button("Y", Vec2(0, 0), Vec2(0.05f, 0.05f), Color(1, 1, 1), nullptr);
  ASSERT_EQ(b2, b);
  EXPECT_FALSE(b2->has_meta("slot"));
  EXPECT_EQ(b2->get_meta_string("surface"), "plastic");
  frames();
  EXPECT_FALSE(moved_ref.valid()) << "a node moved under another parent is freed, not pooled";
  EXPECT_EQ(panel->spare_count("card"), 0u);
}

// The radius is held to half the shorter side: 0.05 on a 0.2 by 0.04 patch becomes 0.02, while
// 0.015 on a 0.2 by 0.1 patch is kept.
TEST_F(CardKit, PatchesClampTheirRadiusAndKeepTheirLook) {
  struct Case {
    Vec2 size;
    float radius, expect;
  };
  for (const Case& c : {Case{{0.2f, 0.04f}, 0.05f, 0.02f}, Case{{0.2f, 0.1f}, 0.015f, 0.015f},
                        Case{{0.01f, 0.3f}, 0.025f, 0.005f}}) {
    auto q = Panel3D::rounded_quad(c.size, Color(0.5f, 0.5f, 0.5f), Vec3(0.0f), c.radius);
    Panel3D::PatchLook look = Panel3D::patch_look(q.get());
    EXPECT_FLOAT_EQ(look.radius, c.expect);
    EXPECT_EQ(look.size, c.size);
    EXPECT_NEAR(look.rim.r, 0.5f * 0.58f, 1e-6) << "the rim is the fill darkened by 42 %";
    auto* m = dynamic_cast<ShaderMaterial*>(q->material_override().get());
    ASSERT_NE(m, nullptr) << "the rounded-panel shader is found";
    // The shader must receive the clamped radius, not the one asked for, or the drawn patch would
    // differ from its recorded look.
    EXPECT_EQ(std::get<float>(m->get_param("radius")), c.expect);
  }
}

// The two gaps bracket the cooldown: a second click after 0.2 s is dropped and one after 0.35 s
// counts.
TEST_F(CardKit, ClicksWithinTheCooldownAreDropped) {
  struct Case {
    double gap;
    int expect;
  };
  for (const Case& c : {Case{0.2, 1}, Case{0.35, 2}}) {
    draw(1);
    // The redraw reuses the same button, so half a second passes here to let a cooldown from the
    // previous case run out.
    frames(30);
    clicks = 0;
    UiButton* b = panel->buttons()[0];
    b->click();
    // At 120 steps a second the gaps are 24 and 42 frames; rounding guards against a product just
    // under a whole number losing a frame.
    frames(int(std::lround(c.gap * 120.0)), 1.0 / 120.0);
    b->click();
    EXPECT_EQ(clicks, c.expect) << "gap " << c.gap;
  }
}

TEST_F(CardKit, PokeBoundsFollowTheButtonsDepth) {
  draw(1);
  UiButton* b = panel->buttons()[0];
  // The panel is turned and moved so that a bounds test made in world axes would fail.
  panel->set_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), 0.6f), Vec3(1, 1.5f, -0.5f)));
  struct Case {
    Vec3 local;
    bool in;
  };
  // The bounds are lopsided in depth: a tip counts at 0.02 in front but not at 0.03, and at 0.01
  // behind but not at 0.013. Across the face they are half the button's size, 0.04 by 0.02.
  for (const Case& c : {Case{{0, 0, 0.02f}, true}, Case{{0, 0, 0.03f}, false}, Case{{0, 0, -0.01f}, true},
                        Case{{0, 0, -0.013f}, false}, Case{{0.039f, 0.019f, 0.01f}, true},
                        Case{{0.041f, 0, 0.01f}, false}, Case{{0, 0.021f, 0.01f}, false}}) {
    Vec3 world = b->global_transform().xform(c.local);
    EXPECT_EQ(b->inside(world), c.in) << c.local.x << " " << c.local.y << " " << c.local.z;
  }
  // A fingertip resting inside clicks again each time the cooldown runs out.
  Vec3 tip = b->global_transform().xform(Vec3(0, 0, 0.01f));
  // Sixty pokes in a row must give three or four clicks, so the cooldown alone paces them.
  for (int i = 0; i < 60; ++i) {  // one second
    b->poke_test(tip);
    frames();
  }
  EXPECT_TRUE(b->hovered());
  EXPECT_GE(clicks, 3);
  EXPECT_LE(clicks, 4);
  b->poke_test(b->global_transform().xform(Vec3(0, 0, 0.1f)));
  EXPECT_FALSE(b->hovered());
}

TEST_F(CardKit, HoverAndColourChangesRepaintOnlyOnChange) {
  draw(1);
  UiButton* b = panel->buttons()[0];
  // Two seconds let the spring come to rest, so that any animation seen later comes from the calls
  // below.
  frames(120);
  EXPECT_FALSE(b->animating()) << "a settled spring does no per-frame work";
  EXPECT_FLOAT_EQ(b->pop(), 1.0f);
  Color base = b->_base;
  // Setting the colour it already has must not wake the button.
  b->set_color(base);
  EXPECT_FALSE(b->animating());
  b->hover(true);
  EXPECT_TRUE(b->animating());
  Color shown = Panel3D::patch_look(b->_card).fill;
  // Hovering moves each channel a quarter of the way to white: a green of 0.8 is shown as 0.85.
  EXPECT_NEAR(shown.g, base.g + (1.0f - base.g) * 0.25f, 1e-6);
  frames(3);
  // Taken three frames into the spring, to show below that it had begun to grow.
  float mid = b->pop();
  b->hover(true);  // no change of state: the spring goes on undisturbed
  frames(120);
  EXPECT_GT(mid, 1.0f);
  EXPECT_FLOAT_EQ(b->pop(), UiButton::HOVER_SCALE);
  EXPECT_NEAR(b->_visual->scale().x, UiButton::HOVER_SCALE, 1e-5);
  // Only the visual child grows; a scaled box would shift the touch bounds whenever the button is
  // hovered.
  EXPECT_EQ(b->shape_node()->shape()->box_size(), Vec3(0.08f, 0.04f, UiButton::DEPTH)) << "the box is not scaled";
  b->set_color(Color(0.2f, 0.3f, 0.4f));
  // The new colour is lightened as well, so a blue of 0.4 shows as 0.55.
  EXPECT_NEAR(Panel3D::patch_look(b->_card).fill.b, 0.4f + 0.6f * 0.25f, 1e-6) << "repainted for the hover state";
}

class CardArt : public CardsWorld {};

TEST_F(CardArt, TilesAreSeededAndTextsClip) {
  for (int kind = 0; kind < 3; ++kind) {
    Image a = QuestBoard::tile_image(kind), b = QuestBoard::tile_image(kind);
    ASSERT_EQ(a.width(), 32);
    EXPECT_TRUE(a.same_pixels(b));
    std::set<int> shades;
    // Counts the distinct red levels, out of 255, along one row; a flat tile would give a single
    // one.
    for (int x = 0; x < 32; ++x) shades.insert(int(a.get_pixel(x, 3).r * 255.0f));
    EXPECT_GT(shades.size(), 5u) << "kind " << kind << " has grain";
  }
  EXPECT_GT(QuestBoard::tile_image(0).get_pixel(5, 5).r, 0.75f);
  EXPECT_LT(QuestBoard::tile_image(2).get_pixel(5, 5).r, 0.4f);
  // Plank seams every eighth row.
  Image wood = QuestBoard::tile_image(1);
  // Row 8 is a seam and must be at least a fifth darker than the plank row after it.
  EXPECT_LT(wood.get_pixel(4, 8).r, wood.get_pixel(4, 9).r * 0.8f);

  struct Clip {
    const char* in;
    int n;
    const char* out;
  };
  // A text over the limit keeps n - 1 characters and ends in a dot, so the result is n long.
  // Length is counted in characters, not bytes: four two-byte letters cut to 3 leave two whole
  // letters and the dot.
  for (const Clip& c : {Clip{"Short", 16, "Short"}, Clip{"Exactly sixteen!", 16, "Exactly sixteen!"},
                        Clip{"A twenty char title", 16, "A twenty char t."}, Clip{"", 3, ""},
                        Clip{"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 3, "\xc3\xa9\xc3\xa9."}}) {
    EXPECT_EQ(QuestBoard::clip(c.in, c.n), c.out);
  }
  EXPECT_FLOAT_EQ(QuestBoard::rep_for(0.6f), 3.0f);
  // 1.1 and 1.05 both round to 1.0; 0.1 would round to 0 and is raised to 0.25, which 0.2 rounds
  // to anyway.
  EXPECT_EQ(QuestBoard::sheet(0, Vec2(1.1f, 0.1f)), QuestBoard::sheet(0, Vec2(1.05f, 0.2f)))
      << "sheets are cached by rep rounded to quarters, at least 0.25";

  Image patch = QuestBoard::ptile_image({24, 6}, Color(0.05f, 0.42f, 0.45f), Color(0.02f, 0.2f, 0.22f), 1, 3, 31);
  EXPECT_EQ(patch.get_pixel(0, 0).a, 0.0f) << "outside the rounded corner";
  EXPECT_EQ(patch.get_pixel(12, 3).a, 1.0f);
  EXPECT_TRUE(patch.same_pixels(QuestBoard::ptile_image({24, 6}, Color(0.05f, 0.42f, 0.45f), Color(0.02f, 0.2f, 0.22f), 1, 3, 31)));

  EXPECT_EQ(QuestBoard::font(), QuestBoard::FONT_PATH) << "the build puts the signs' font in the data folder";
  auto ink = QuestBoard::ink(QuestBoard::font(), 32, 0.18f, Color(0.2f, 0.1f, 0.0f), Color(1, 1, 1, 0));
  // The height asked for is spread over the font size, 0.18 / 32 per pixel. A fully transparent
  // outline colour turns the outline off.
  EXPECT_FLOAT_EQ(ink->pixel_size * 32.0f, 0.18f);
  EXPECT_EQ(ink->outline_size, 0);
  // A font file that is missing leaves the label on the default font, still drawing its text.
  auto missing = QuestBoard::ink("res://data/fonts/no_such_font.ttf", 20, 0.1f, Color(0, 0, 0), Color(0, 0, 0, 0));
  missing->text = "Hello";
  ASSERT_TRUE(missing->font());
  EXPECT_GT(missing->text_width(), 0.0f);
  Label3D plain;
  TextOrder::label(&plain);
  EXPECT_EQ(plain.render_priority, TextOrder::TEXT);
  EXPECT_EQ(plain.outline_render_priority, TextOrder::TEXT - 1);
}

TEST_F(CardArt, PaperClickIsTheSameShortNoiseEveryRun) {
  auto s = PaperSfx::stream();
  ASSERT_TRUE(s);
  EXPECT_EQ(s, PaperSfx::stream()) << "made once";
  // 4851 frames at 22050 a second last 0.22 s.
  EXPECT_EQ(s->frame_count(), 4851u);
  EXPECT_EQ(s->mix_rate, 22050);
  float peak = 0, energy_mid = 0, energy_edge = 0;
  for (size_t i = 0; i < s->frame_count(); ++i) {
    float v = s->sample_at(i);
    peak = std::max(peak, std::fabs(v));
    // This window is 449 samples around the centre and the one at the start is 450, so the two
    // sums compare without dividing by length.
    if (i > 2200 && i < 2650) energy_mid += v * v;
    if (i < 450) energy_edge += v * v;
  }
  // The peak stays just under full scale, about 0.977, with a little room for rounding.
  EXPECT_LE(peak, 32000.0f / 32767.0f + 1e-4f);
  EXPECT_GT(peak, 0.05f);
  EXPECT_GT(energy_mid, energy_edge) << "the envelope swells in the middle";
  EXPECT_EQ(s->sample_at(0), 0.0f);
  AudioPlayer3D* player = PaperSfx::player(scene);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->stream(), s);
  EXPECT_FLOAT_EQ(player->unit_size(), 2.0f);
  EXPECT_FLOAT_EQ(player->volume_db(), -21.0f);
  // With no parent to attach to, the caller gets null and must expect it.
  EXPECT_EQ(PaperSfx::player(nullptr), nullptr);
}

}  // namespace
}  // namespace vt
