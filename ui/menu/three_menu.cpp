#include "ui/menu/three_menu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/input/input.h"
#include "game/core/friends.h"
#include "game/progress/boosts.h"
#include "game/progress/stats.h"
#include "game/rules/collections.h"
#include "game/rules/item_table.h"
#include "game/rules/potions.h"
#include "game/rules/quest_book.h"
#include "game/rules/voyages.h"
#include "engine/physics/physics_server.h"
#include "ui/cards/held_float.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/paper_sfx.h"
#include "ui/menu/monke_ui.h"
#include "world/look/outline.h"

namespace vt {

namespace C = menu_colour;

const std::array<const char*, 18> ThreeMenu::WEAPON_LIST = {
    "sword", "bone_sword", "cbone_sword", "serpent_sword", "lunge_sword", "bow", "bone_bow", "skeleton_bow",
    "serpent_bow", "triple_bow", "krakens_eye", "timber_sword", "iron_sword", "gilded_sword", "leviathan_fang",
    "timber_bow", "iron_bow", "gilded_bow"};
const std::array<const char*, 17> ThreeMenu::TOOL_LIST = {
    "axe", "cbone_axe", "cbone_pickaxe", "whip", "spiked_whip", "timber_axe", "iron_axe", "bone_axe", "gilded_axe",
    "serpent_axe", "timber_pickaxe", "iron_pickaxe", "bone_pickaxe", "gilded_pickaxe", "serpent_pickaxe",
    "diamond_pickaxe", "excavator"};
const std::array<ThreeMenu::GearSlot, 6> ThreeMenu::EQUIP = {{
    {"Head", {0.0f, 0.16f}, "helmet"},
    {"Weapon", {-0.1f, 0.082f}, nullptr},
    {"Body", {0.0f, 0.082f}, "chest"},
    {"Hands", {-0.1f, 0.004f}, "gloves"},
    {"Tool", {0.1f, 0.082f}, nullptr},
    {"Belt", {0.0f, 0.004f}, "belt"},
}};

namespace {

std::string fmt(const char* f, auto... a) {
  char buf[512];
  std::snprintf(buf, sizeof buf, f, a...);
  return buf;
}

constexpr float MENU_TAU = 6.2831853f;
constexpr float ICON = 0.034f;

float ease_out_back(float k, float c = 1.7f) {
  float u = k - 1;
  return 1 + (c + 1) * u * u * u + c * u * u;
}
float ease_in_back(float k, float c = 1.7f) { return (c + 1) * k * k * k - c * k * k; }

bool on_list(const auto& list, const std::string& id) {
  return std::any_of(list.begin(), list.end(), [&](const char* s) { return id == s; });
}

std::string name_or_id(const std::string& id) {
  std::string n = ItemTable::name_of(id);
  return n.empty() ? id : n;
}

// One item well: a bag slot, the tray or a gear slot.
struct Well {
  Node3D* root = nullptr;
  MeshInstance3D* plate = nullptr;
  Node3D* chip = nullptr;
  MeshInstance3D* model = nullptr;
  Label3D* name = nullptr;
  Label3D* count = nullptr;
  Label3D* placeholder = nullptr;
  std::string shown;
  float hover = 0;
  int spin = 0;
};

Well make_well(Node* parent, float size, Vec2 at, int spin, bool labels) {
  Well w;
  w.root = parent->create_child<Node3D>("well");
  w.root->set_position(Vec3(at.x, at.y, 0.004f));
  w.plate = add_plate(w.root, Vec2(size), C::TAN, Vec3(0), 1);
  w.chip = w.root->create_child<Node3D>("chip");
  w.chip->set_position(Vec3(0, 0.004f, 0.02f));
  w.model = w.chip->create_child<MeshInstance3D>("model");
  w.model->set_cast_shadow(ShadowCasting::OFF);
  Outline::item(w.model);
  // At its size from the start: the first frame it shows comes before its first turn.
  w.model->set_scale(Vec3(ICON));
  w.model->hide();
  if (labels) {
    // One line of name along the well's foot, the count above it at the right.
    w.name = add_text(w.root, "", 15, Vec3(0, -size / 2 + 0.007f, 0.03f), C::INK);
    w.name->pixel_size = 0.00066f;
    w.count = add_text(w.root, "", 20, Vec3(size / 2 - 0.005f, -size / 2 + 0.021f, 0.032f), C::INK,
                       Label3D::HAlign::RIGHT);
    w.count->outline_size = 4;
    w.count->outline_modulate = C::CREAM;
  }
  w.spin = spin;
  return w;
}

void show_item(Well& w, const std::string& id, int64_t n, bool visible) {
  if (id != w.shown) {
    w.shown = id;
    if (!id.empty()) w.model->set_mesh(HeldFloat::item_mesh(id));
  }
  bool on = visible && !id.empty();
  w.model->set_visible(on);
  if (w.name) {
    std::string t = on ? text_cut(name_or_id(id), 13) : "";
    if (w.name->text != t) w.name->text = t;
  }
  if (w.count) {
    std::string t = on && n > 1 ? std::to_string(n) : "";
    if (w.count->text != t) w.count->text = t;
  }
}

}  // namespace

struct ThreeMenu::Vis {
  std::array<Node3D*, 4> cards{};
  std::array<Transform3D, 4> home{};
  Node3D* bag_page = nullptr;
  std::array<Well, 50> slots;
  Well tray;
  Label3D* tray_caption = nullptr;
  MeshInstance3D* gbar_track = nullptr;
  MeshInstance3D* gbar_thumb = nullptr;
  std::array<MenuButton*, 4> tabs{};
  // Skills.
  struct SkillRow {
    Node3D* root = nullptr;
    Node3D* chip = nullptr;
    MeshInstance3D* model = nullptr;
    Label3D* name = nullptr;
    Label3D* level = nullptr;
    MeshInstance3D* fill = nullptr;
    double drawn = -1;
  };
  std::vector<SkillRow> skills;
  MeshInstance3D* sbar_thumb = nullptr;
  MenuButton* coll_btn = nullptr;
  // Gear.
  std::array<Well, 6> gear;
  Label3D* stats = nullptr;
  std::array<MeshInstance3D*, 4> fx_swatch{};
  std::array<Label3D*, 4> fx_text{};
  Label3D* purse = nullptr;
  // Info.
  Node3D* info_body = nullptr;
  Well info_well;
  Label3D* info_name = nullptr;
  Label3D* info_desc = nullptr;
  Label3D* info_stats = nullptr;
  Label3D* info_hint = nullptr;
  Label3D* info_note = nullptr;
  MeshInstance3D* info_strip = nullptr;
  std::string info_drawn = "\x01";
  // Quests.
  Node3D* quests = nullptr;
  Label3D* q_crumb = nullptr;
  std::array<MenuButton*, 3> q_pages{};
  std::array<MenuButton*, 5> q_rows{};
  Label3D* q_goal = nullptr;
  std::vector<MenuRow> qrows;
  // Collections.
  Node3D* colls = nullptr;
  Label3D* c_crumb = nullptr;
  std::array<MenuButton*, 2> c_arrows{};
  std::array<MenuButton*, 5> c_rows{};
  std::array<Well, 5> c_models;
  std::vector<std::string> crows;
  Label3D* c_sel = nullptr;
  MeshInstance3D* c_fill = nullptr;
  Label3D* c_prize = nullptr;
  Label3D* r_head = nullptr;
  Label3D* r_body = nullptr;
  std::array<MenuButton*, 2> r_arrows{};
  // Friends and servers.
  Node3D* social = nullptr;
  Label3D* s_crumb = nullptr;
  std::array<MenuButton*, 2> s_arrows{};
  std::array<MenuButton*, 5> s_rows{};
  std::vector<MenuRow> srows;
  std::array<MenuButton*, 3> f_btns{};
  std::array<MeshInstance3D*, 2> dots{};
  HeldFloat* chip = nullptr;
  AudioPlayer3D* sfx = nullptr;
  std::vector<MenuButton*> buttons;  // every button of the three cards
};

ThreeMenu::ThreeMenu() : Node3D("ThreeMenu"), _v(std::make_unique<Vis>()) {}
ThreeMenu::~ThreeMenu() = default;

Node3D* ThreeMenu::card(int i) const { return i >= 0 && i < 4 ? _v->cards[size_t(i)] : nullptr; }

void ThreeMenu::enter_tree() {
  set_top_level(true);
  add_to_group("carried_ui");
  set_process(true);
}

// Built once the node is ready: children added then enter the tree exactly once.
void ThreeMenu::ready() {
  if (!_built) _build();
}

void ThreeMenu::exit_tree() {}

// ---------------------------------------------------------------- building

void ThreeMenu::_build() {
  _built = true;
  hide();
  Vis& v = *_v;
  auto make_card = [&](const char* name, Vec2 size, const Transform3D& home) {
    auto* c = add_child(std::make_unique<Panel3D>(name));
    c->set_transform(home);
    c->setup_beige(size);
    return static_cast<Node3D*>(c);
  };
  float a = GAP / 2 + LW / 2, b = GAP / 2 + RW / 2;
  v.home[0] = Transform3D();
  v.home[1] = Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), FOLD),
                          Vec3(-W / 2 - GAP / 2 - a * std::cos(FOLD), 0, a * std::sin(FOLD)));
  v.home[2] = Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), -FOLD),
                          Vec3(W / 2 + GAP / 2 + b * std::cos(FOLD), 0, b * std::sin(FOLD)));
  v.home[3] = Transform3D(Basis(), Vec3(0, H / 2 + 0.062f + 0.09f, 0));
  v.cards[0] = make_card("center", Vec2(W, H), v.home[0]);
  v.cards[1] = make_card("left", Vec2(LW, H), v.home[1]);
  v.cards[2] = make_card("right", Vec2(RW, H), v.home[2]);
  Node3D* center = v.cards[0];
  Node3D* left = v.cards[1];
  Node3D* right = v.cards[2];

  auto button = [&](Node3D* parent, Vec2 size, const std::string& text, int ts, const Color& c, Vec2 at,
                    std::function<void()> fn) {
    auto* btn = parent->add_child(std::make_unique<MenuButton>(size, text, ts, c));
    btn->set_position(Vec3(at.x, at.y, 0.004f));
    btn->on_press = std::move(fn);
    v.buttons.push_back(btn);
    return btn;
  };

  // Bag page and tab row.
  v.bag_page = center->create_child<Node3D>("bag_page");
  for (int i = 0; i < 50; ++i) v.slots[size_t(i)] = make_well(v.bag_page, SLOT, slot_pos(i), i, true);
  v.tray = make_well(v.bag_page, TRAY, TRAY_AT, 50, true);
  v.tray_caption = add_text(v.bag_page, "New!", 24, Vec3(TRAY_AT.x - 0.065f, TRAY_AT.y, 0.005f), C::INK);
  float gtop = 0.169f, gbot = -0.143f;
  v.gbar_track = add_plate(v.bag_page, Vec2(0.014f, gtop - gbot), darkened(C::TAN, 0.08f),
                           Vec3(GBAR_X, (gtop + gbot) / 2, 0.003f), 1);
  v.gbar_thumb = add_plate(v.bag_page, Vec2(0.014f, (gtop - gbot) * 0.4f), lightened(C::INK, 0.25f),
                           Vec3(GBAR_X, gtop, 0.005f), 2);
  for (int t = 0; t < 4; ++t) {
    int to = TAB_BTN[size_t(t)];
    v.tabs[size_t(t)] = button(center, Vec2(0.125f, 0.055f), TAB_NAMES[size_t(t)], 26, C::TAN,
                               Vec2(-0.195f + 0.13f * t, H / 2 + 0.026f), [this, to] { set_tab(to); });
  }
  _close = button(center, Vec2(0.04f, 0.04f), "X", 26, C::RED, Vec2(W / 2 - 0.03f, H / 2 - 0.03f),
                  [this] { show_menu(false); });

  // Skills card.
  auto* shead = left->create_child<Node3D>("header");
  shead->set_position(Vec3(0, H / 2 + 0.026f, 0.002f));
  add_plate(shead, Vec2(0.16f, 0.055f), C::CREAM, Vec3(0), 1);
  add_text(shead, "Skills", 30, Vec3(0, 0, 0.002f), C::INK);
  for (size_t k = 0; k < Stats::DEFS.size(); ++k) {
    const SkillDef& d = Stats::DEFS[k];
    Vis::SkillRow r;
    r.root = left->create_child<Node3D>("skill");
    add_plate(r.root, Vec2(0.05f, 0.05f), lightened(d.color, 0.35f), Vec3(-0.095f, 0, 0.003f), 1);
    r.chip = r.root->create_child<Node3D>("chip");
    r.chip->set_position(Vec3(-0.095f, 0, 0.02f));
    r.model = r.chip->create_child<MeshInstance3D>("model");
    r.model->set_mesh(HeldFloat::item_mesh(d.icon));
    r.model->set_cast_shadow(ShadowCasting::OFF);
    Outline::item(r.model);
    r.model->set_scale(Vec3(ICON));
    r.name = add_text(r.root, d.name, 18, Vec3(BAR_L, 0.014f, 0.004f), C::INK, Label3D::HAlign::LEFT);
    add_plate(r.root, Vec2(BAR_W, BAR_H), darkened(C::TAN, 0.1f), Vec3(BAR_L + BAR_W / 2, -0.012f, 0.003f), 1);
    r.fill = add_plate(r.root, Vec2(1, BAR_H), C::BAR_GREEN, Vec3(BAR_L, -0.012f, 0.004f), 2);
    r.level = add_text(r.root, "1", 22, Vec3(BAR_L + BAR_W + 0.022f, -0.012f, 0.004f), C::INK, Label3D::HAlign::RIGHT);
    v.skills.push_back(r);
  }
  float stop = STATS_TOP + ROW_H / 2, sbot = STATS_TOP - 5.5f * ROW_H;
  add_plate(left, Vec2(0.014f, stop - sbot), darkened(C::TAN, 0.08f), Vec3(SBAR_X, (stop + sbot) / 2, 0.003f), 1);
  v.sbar_thumb = add_plate(left, Vec2(0.014f, (stop - sbot) * 0.75f), lightened(C::INK, 0.25f),
                           Vec3(SBAR_X, stop, 0.005f), 2);

  // Gear card.
  auto* ghead = right->create_child<Node3D>("header");
  ghead->set_position(Vec3(0, H / 2 + 0.026f, 0.002f));
  add_plate(ghead, Vec2(0.16f, 0.055f), C::CREAM, Vec3(0), 1);
  add_text(ghead, "Gear", 30, Vec3(0, 0, 0.002f), C::INK);
  add_plate(right, Vec2(0.012f, 0.16f - 0.004f), darkened(C::TAN, 0.2f), Vec3(0, 0.082f, 0.002f), 1);  // the spine
  for (size_t k = 0; k < EQUIP.size(); ++k) {
    v.gear[k] = make_well(right, EQ_S, EQUIP[k].at, int(60 + k), false);
    Color ph = C::INK;
    ph.a = 0.45f;
    if (k == 5) add_plate(v.gear[k].root, Vec2(EQ_S * 0.9f, 0.014f), darkened(C::TAN, 0.12f), Vec3(0, 0, 0.001f), 1);
    v.gear[k].placeholder = add_text(v.gear[k].root, EQUIP[k].placeholder, 16, Vec3(0, 0, 0.003f), ph);
  }
  float strip_top = 0.004f - EQ_S / 2 - 0.016f, strip_bot = -H / 2 + 0.06f;
  add_plate(right, Vec2(RW - 0.05f, strip_top - strip_bot), C::PURPLE, Vec3(0, (strip_top + strip_bot) / 2, 0.002f), 1);
  v.stats = add_text(right, "", 21, Vec3(-RW / 2 + 0.035f, (strip_top + strip_bot) / 2, 0.004f), C::PINK,
                     Label3D::HAlign::LEFT);
  for (int r = 0; r < FX_ROWS; ++r) {
    float y = strip_top - 0.02f - 0.026f * r;
    v.fx_swatch[size_t(r)] = add_plate(right, Vec2(0.014f, 0.014f), C::PINK, Vec3(0.02f, y, 0.004f), 2);
    v.fx_text[size_t(r)] = add_text(right, "", 18, Vec3(0.032f, y, 0.004f), C::PINK, Label3D::HAlign::LEFT);
  }
  v.purse = add_text(right, "", 28, Vec3(0, -H / 2 + 0.03f, 0.004f), C::INK);

  // Info card.
  v.cards[3] = make_card("info", Vec2(W, 0.18f), v.home[3]);
  v.info_body = v.cards[3]->create_child<Node3D>("body");
  v.info_well = make_well(v.info_body, 0.1f, Vec2(-W / 2 + 0.07f, 0), 70, false);
  float col = -W / 2 + 0.135f;
  v.info_name = add_text(v.info_body, "", 32, Vec3(col, 0.058f, 0.004f), C::INK, Label3D::HAlign::LEFT);
  v.info_name->outline_size = 5;
  v.info_name->outline_modulate = C::INK;
  v.info_desc = add_text(v.info_body, "", 21, Vec3(col, 0.022f, 0.004f), C::INK, Label3D::HAlign::LEFT, 0.33f);
  v.info_strip = add_plate(v.info_body, Vec2(0.345f, 0.05f), C::PURPLE, Vec3(col + 0.1725f, -0.05f, 0.002f), 1);
  v.info_stats = add_text(v.info_body, "", 20, Vec3(col + 0.008f, -0.05f, 0.004f), C::PINK, Label3D::HAlign::LEFT);
  v.info_hint = add_text(v.cards[3], "Point at an item to see what it does", 24, Vec3(0, 0, 0.004f), C::INK);
  // Why the tray holds anything, beside the tray itself.
  v.info_note = add_text(v.bag_page, "", 18, Vec3(-W / 2 + 0.03f, TRAY_AT.y, 0.005f), darkened(C::RED, 0.55f),
                         Label3D::HAlign::LEFT, 0.24f);

  // Quests page.
  v.quests = center->create_child<Node3D>("quests");
  v.q_crumb = add_text(v.quests, "", 26, Vec3(-W / 2 + 0.025f, H / 2 - 0.035f, 0.004f), C::INK, Label3D::HAlign::LEFT);
  for (int k = 0; k < 3; ++k)
    v.q_pages[size_t(k)] = button(v.quests, Vec2(0.15f, 0.05f), Q_PAGES[size_t(k)], 24, C::TAN,
                                  Vec2(-0.16f + 0.16f * k, H / 2 - 0.085f), [this, k] {
                                    set_qpage(k);
                                    _click();
                                    redraw();
                                  });
  for (int r = 0; r < Q_ROWS; ++r) {
    v.q_rows[size_t(r)] = button(v.quests, Vec2(W - 0.05f, 0.062f), "", 24, C::CREAM,
                                 Vec2(0, H / 2 - 0.155f - 0.068f * r), [this, r] { _press_qrow(r); });
    v.q_rows[size_t(r)]->text_label()->horizontal_alignment = Label3D::HAlign::LEFT;
    v.q_rows[size_t(r)]->text_label()->set_position(Vec3(-(W - 0.05f) / 2 + 0.012f, 0, UiButton::LABEL_Z));
  }
  v.q_goal = add_text(v.quests, "", 20, Vec3(0, -H / 2 + 0.03f, 0.004f), C::INK);

  // Collections page.
  v.colls = center->create_child<Node3D>("collections");
  v.c_crumb = add_text(v.colls, "", 20, Vec3(-W / 2 + 0.025f, H / 2 - 0.035f, 0.004f), C::INK, Label3D::HAlign::LEFT);
  v.c_arrows[0] = button(v.colls, Vec2(0.065f, 0.042f), "<", 26, C::TAN, Vec2(0.07f, H / 2 - 0.035f), [this] {
    set_cpage(-1, true);
    _click();
    redraw();
  });
  v.c_arrows[1] = button(v.colls, Vec2(0.065f, 0.042f), ">", 26, C::TAN, Vec2(0.15f, H / 2 - 0.035f), [this] {
    set_cpage(1, true);
    _click();
    redraw();
  });
  for (int r = 0; r < C_ROWS; ++r) {
    float y = H / 2 - 0.09f - 0.052f * r;
    v.c_rows[size_t(r)] = button(v.colls, Vec2(W - 0.05f, 0.05f), "", 22, C::CREAM, Vec2(0, y), [this, r] {
      press_crow(r);
      _click();
      redraw();
    });
    v.c_rows[size_t(r)]->text_label()->horizontal_alignment = Label3D::HAlign::LEFT;
    v.c_rows[size_t(r)]->text_label()->set_position(Vec3(-(W - 0.05f) / 2 + 0.055f, 0, UiButton::LABEL_Z));
    v.c_models[size_t(r)] = make_well(v.c_rows[size_t(r)], 0.001f, Vec2(-(W - 0.05f) / 2 + 0.028f, 0), 90 + r, false);
    v.c_models[size_t(r)].plate->hide();
  }
  float after = H / 2 - 0.09f - 0.052f * 4 - 0.045f;
  v.c_sel = add_text(v.colls, "", 20, Vec3(-W / 2 + 0.04f, after, 0.004f), C::INK, Label3D::HAlign::LEFT);
  float bar_y = -H / 2 + 0.122f, bar_len = W - 0.08f;
  add_plate(v.colls, Vec2(bar_len, 0.012f), darkened(C::TAN, 0.1f), Vec3(0, bar_y, 0.003f), 1);
  v.c_fill = add_plate(v.colls, Vec2(1, 0.012f), C::BAR_GREEN, Vec3(-bar_len / 2, bar_y, 0.004f), 2);
  v.c_prize = add_text(v.colls, "", 18, Vec3(-W / 2 + 0.04f, bar_y - 0.022f, 0.004f), C::INK, Label3D::HAlign::LEFT);
  add_plate(v.colls, Vec2(W - 0.15f, 0.07f), C::CREAM, Vec3(0, -H / 2 + 0.045f, 0.003f), 1);
  v.r_head = add_text(v.colls, "", 17, Vec3(0, -H / 2 + 0.066f, 0.005f), C::INK);
  v.r_body = add_text(v.colls, "", 15, Vec3(0, -H / 2 + 0.036f, 0.005f), C::INK, Label3D::HAlign::CENTER, W - 0.17f);
  v.r_arrows[0] = button(v.colls, Vec2(0.05f, 0.07f), "<", 28, C::TAN, Vec2(-W / 2 + 0.035f, -H / 2 + 0.045f), [this] {
    step_rung(-1);
    _click();
    redraw();
  });
  v.r_arrows[1] = button(v.colls, Vec2(0.05f, 0.07f), ">", 28, C::TAN, Vec2(W / 2 - 0.035f, -H / 2 + 0.045f), [this] {
    step_rung(1);
    _click();
    redraw();
  });
  v.coll_btn = button(left, Vec2(0.23f, 0.036f), "COLLECTIONS", 19, C::TAN, Vec2(0, -0.222f), [this] { set_tab(6); });

  // Friends and servers.
  v.social = center->create_child<Node3D>("social");
  v.s_crumb = add_text(v.social, "", 26, Vec3(-W / 2 + 0.025f, H / 2 - 0.035f, 0.004f), C::INK, Label3D::HAlign::LEFT);
  v.s_arrows[0] = button(v.social, Vec2(0.08f, 0.05f), "<", 24, C::TAN, Vec2(0.13f, H / 2 - 0.085f), [this] {
    set_spage(-1, true);
    _click();
    redraw();
  });
  v.s_arrows[1] = button(v.social, Vec2(0.08f, 0.05f), ">", 24, C::TAN, Vec2(0.22f, H / 2 - 0.085f), [this] {
    set_spage(1, true);
    _click();
    redraw();
  });
  for (int r = 0; r < S_ROWS; ++r) {
    v.s_rows[size_t(r)] = button(v.social, Vec2(W - 0.05f, 0.062f), "", 24, C::CREAM,
                                 Vec2(0, H / 2 - 0.155f - 0.068f * r), [this, r] { _press_srow(r); });
    v.s_rows[size_t(r)]->text_label()->horizontal_alignment = Label3D::HAlign::LEFT;
    v.s_rows[size_t(r)]->text_label()->set_position(Vec3(-(W - 0.05f) / 2 + 0.012f, 0, UiButton::LABEL_Z));
  }
  _action = button(v.social, Vec2(0.3f, 0.05f), "Refresh list", 24, C::GOLD, Vec2(0, -H / 2 + 0.035f), [this] {
    bool in = ui && ui->net.in_world && ui->net.in_world();
    if (in) {
      if (ui->net.leave_world) ui->net.leave_world();
    } else {
      refresh_servers();
    }
    _click();
    redraw();
  });
  const char* fnames[] = {"Join", "Invite", "Remove"};
  const Color fcols[] = {C::GOLD, C::GOLD, C::RED};
  for (int k = 0; k < 3; ++k) {
    v.f_btns[size_t(k)] = button(v.social, Vec2(0.15f, 0.05f), fnames[k], 22, fcols[k],
                                 Vec2(-0.16f + 0.16f * k, -H / 2 + 0.035f), [this, k] {
                                   std::string id = sel_friend, name = "Your friend";
                                   for (const auto& f : Friends::list())
                                     if (f.id == id) name = f.name;
                                   if (k == 0) {
                                     friend_note = "Sailing to " + name + "...";
                                     if (ui && ui->net.join_friend) ui->net.join_friend(id);
                                   } else if (k == 1) {
                                     friend_note = "Inviting " + name + "...";
                                     if (ui && ui->net.invite) ui->net.invite(id);
                                   } else {
                                     Friends::remove(id);
                                     if (ui && ui->net.sync_friends) ui->net.sync_friends();
                                     sel_friend.clear();
                                     friend_note.clear();
                                   }
                                   _click();
                                   redraw();
                                 });
  }

  for (int h = 0; h < 2; ++h) {
    auto* dot = create_child<MeshInstance3D>("laser_dot");
    MeshData d;
    d.add_surface(PrimitiveMeshes::sphere(0.008f, 0.016f, 8, 4));
    dot->set_mesh(Mesh::create(std::move(d)));
    auto mat = StandardMaterial3D::create();
    mat->unshaded = true;
    mat->albedo_color = Color(1.0f, 0.9f, 0.45f);
    dot->set_material_override(mat);
    dot->set_top_level(true);
    dot->hide();
    v.dots[size_t(h)] = dot;
  }
  v.chip = add_child(std::make_unique<HeldFloat>("chip"));
  v.chip->build(SLOT);
  v.chip->hide();
  v.sfx = PaperSfx::player(this);
  _poke_in.clear();
  for (MenuButton* b : v.buttons) _poke_in.emplace_back(b, false);
  _layout_grid();
  _layout_stats();
  redraw();
}

// ---------------------------------------------------------------- geometry

bool ThreeMenu::on_cards(Vec2 p, float m) {
  return p.x > LX - LW / 2 - m && p.x < RX + RW / 2 + m && std::abs(p.y) < H / 2 + m;
}

std::pair<Vec2, float> ThreeMenu::flat_of(const Vec3& world) const {
  static const float CX[3] = {0, LX, RX};
  static const float HW[3] = {W / 2, LW / 2, RW / 2};
  int best = 0;
  float best_d = 1e9f;
  Vec3 best_l(0);
  for (int i = 0; i < 3; ++i) {
    Vec3 l = _v->cards[size_t(i)]->global_transform().xform_inv(world);
    float d = std::max(0.0f, std::abs(l.x) - HW[i]);
    if (d < best_d - 1e-6f) {
      best_d = d;
      best = i;
      best_l = l;
    }
  }
  return {Vec2(best_l.x + CX[best], best_l.y), best_l.z};
}

std::optional<std::pair<Vec2, Vec3>> ThreeMenu::_ray_cards(const Vec3& from, const Vec3& dir, bool unbounded) const {
  static const float CX[3] = {0, LX, RX};
  static const float HW[3] = {W / 2, LW / 2, RW / 2};
  for (int pass = 0; pass < (unbounded ? 2 : 1); ++pass) {
    for (int i = 0; i < 3; ++i) {
      if (pass == 1 && i > 0) break;
      const Transform3D& xf = _v->cards[size_t(i)]->global_transform();
      Vec3 o = xf.xform_inv(from), d = xf.basis.inverse().xform(dir);
      if (std::abs(d.z) < 1e-7f) continue;
      float t = -o.z / d.z;
      if (t <= 0) continue;
      Vec3 l = o + d * t;
      if (pass == 0 && (std::abs(l.x) > HW[i] + 0.006f || std::abs(l.y) > H / 2 + 0.06f)) continue;
      return std::make_pair(Vec2(l.x + CX[i], l.y), xf.xform(Vec3(l.x, l.y, 0)));
    }
  }
  return std::nullopt;
}

std::optional<Vec2> ThreeMenu::card_point(Camera3D* cam, Vec2 screen, Vec2 view) const {
  if (!cam || !_built) return std::nullopt;
  auto hit = _ray_cards(cam->project_ray_origin(screen, view), cam->project_ray_normal(screen, view), true);
  if (!hit) return std::nullopt;
  return hit->first;
}

std::vector<MenuButton*> ThreeMenu::live_buttons() const {
  std::vector<MenuButton*> out;
  if (!_built) return out;
  for (MenuButton* b : _v->buttons)
    if (b->shown() && b->is_visible_in_tree()) out.push_back(b);
  return out;
}

MenuButton* ThreeMenu::button_at(const Vec3& world) const {
  for (MenuButton* b : live_buttons())
    if (b->holds(world, 0.03f)) return b;
  return nullptr;
}

bool ThreeMenu::click_at(Camera3D* cam, Vec2 screen, Vec2 view) {
  if (!open || !cam || !_built) return false;
  Vec3 from = cam->project_ray_origin(screen, view), dir = cam->project_ray_normal(screen, view);
  if (PhysicsServer* ps = PhysicsServer::get()) {
    // Every card's buttons sit on the interface layer; the nearest body hit within 5 m decides.
    RayQuery q;
    q.from = from;
    q.to = from + dir * 5.0f;
    q.mask = Panel3D::UI_LAYER;
    RayResult r;
    if (!ps->ray(q, r) || !r.hit) return false;
    auto* hit = dynamic_cast<UiButton*>(r.collider);
    if (!hit) return false;
    hit->click();
    return true;
  }
  // Without a physics world: the nearest live menu button face along the ray, up to 5 m.
  MenuButton* best = nullptr;
  float best_t = 5.0f;
  for (MenuButton* b : live_buttons()) {
    const Transform3D& xf = b->global_transform();
    Vec3 o = xf.xform_inv(from), d = xf.basis.inverse().xform(dir);
    if (std::abs(d.z) < 1e-7f) continue;
    float t = -o.z / d.z;
    if (t <= 0) continue;
    Vec3 l = o + d * t;
    float world_t = glm::length(xf.basis.xform(d * t));
    if (std::abs(l.x) <= b->size.x / 2 && std::abs(l.y) <= b->size.y / 2 && world_t < best_t) {
      best_t = world_t;
      best = b;
    }
  }
  if (!best) return false;
  best->press();
  return true;
}

// ---------------------------------------------------------------- bag model

int ThreeMenu::grid_rows() { return (Inventory::SLOTS + Inventory::COLS - 1) / Inventory::COLS; }
int ThreeMenu::grid_max() { return std::max(0, grid_rows() - VIS_ROWS); }
int ThreeMenu::stats_max() { return std::max(0, int(Stats::DEFS.size()) - VIS_STATS); }

Vec2 ThreeMenu::slot_pos(int i) const {
  int col = i % Inventory::COLS, row = i / Inventory::COLS;
  return GRID_AT + Vec2(float(col), -(float(row) - float(gscroll))) * STEP;
}

bool ThreeMenu::slot_shown(int i) const {
  if (i < 0 || i >= Inventory::SLOTS) return false;
  double r = i / Inventory::COLS - gscroll;
  double out = std::max(-r, r - (VIS_ROWS - 1));
  return std::clamp(1.0 - 2.0 * out, 0.0, 1.0) > 0.5;
}

int ThreeMenu::slot_at(Vec2 p) const {
  bool bag = !is_card_tab();
  if (bag) {
    for (int i = 0; i < Inventory::SLOTS; ++i) {
      if (!slot_shown(i)) continue;
      Vec2 c = slot_pos(i);
      if (std::abs(p.x - c.x) <= STEP / 2 && std::abs(p.y - c.y) <= STEP / 2) return i;
    }
    if (ui && !ui->pending.empty() && std::abs(p.x - TRAY_AT.x) <= TRAY / 2 + 0.01f &&
        std::abs(p.y - TRAY_AT.y) <= TRAY / 2 + 0.01f)
      return TRAY_ID;
  }
  for (int k = 0; k < int(EQUIP.size()); ++k) {
    Vec2 c(RX + EQUIP[size_t(k)].at.x, EQUIP[size_t(k)].at.y);
    if (std::abs(p.x - c.x) <= EQ_S / 2 + 0.006f && std::abs(p.y - c.y) <= EQ_S / 2 + 0.006f) return EQ + k;
  }
  if (bag && std::abs(p.x - GBAR_X) <= 0.022f && p.y <= GRID_AT.y + STEP / 2 && p.y >= GRID_AT.y - 3.5f * STEP)
    return BAR_GRID;
  if (std::abs(p.x - LX) <= LW / 2 && std::abs(p.y) <= H / 2)
    return std::abs(p.x - (LX + SBAR_X)) <= 0.02f ? BAR_STATS : STATS_AREA;
  return NONE;
}

void ThreeMenu::scroll_grid(double rows, bool instant) {
  gscroll_to = std::clamp(rows, 0.0, double(grid_max()));
  if (instant) {
    gscroll = gscroll_to;
    _layout_grid();
  }
}

void ThreeMenu::scroll_stats(double rows, bool instant) {
  sscroll_to = std::clamp(rows, 0.0, double(stats_max()));
  if (instant) {
    sscroll = sscroll_to;
    _layout_stats();
  }
}

std::string ThreeMenu::eq_item(int k) const {
  if (!ui || !ui->inventory || k < 0 || k >= int(EQUIP.size())) return "";
  const Inventory& bag = *ui->inventory;
  if (const char* slot = EQUIP[size_t(k)].armour) {
    auto it = bag.armour.find(slot);
    return it == bag.armour.end() ? "" : it->second;
  }
  auto pick = [&](const auto& list) -> std::string {
    for (const char* id : list)
      if (bag.count(id) > 0 && ui->holding(id)) return id;
    if (on_list(list, ui->last_weapon) && bag.count(ui->last_weapon) > 0) return ui->last_weapon;
    for (const char* id : list)
      if (bag.count(id) > 0) return id;
    return "";
  };
  return k == 1 ? pick(WEAPON_LIST) : pick(TOOL_LIST);
}

std::string ThreeMenu::item_in(int target) const {
  if (!ui || !ui->inventory) return "";
  if (target == TRAY_ID) return ui->pending.empty() ? "" : ui->pending.front().first;
  if (target >= EQ && target < EQ + int(EQUIP.size())) return eq_item(target - EQ);
  if (target >= 0 && target < Inventory::SLOTS) return ui->inventory->slot(target).id;
  return "";
}

bool ThreeMenu::holds_item(int target) const { return !item_in(target).empty(); }

std::string ThreeMenu::gear_stats_text() const {
  std::vector<std::string> ids;
  for (int k = 0; k < int(EQUIP.size()); ++k) {
    std::string id = eq_item(k);
    if (!id.empty()) ids.push_back(id);
  }
  std::string out;
  for (const auto& row : ItemTable::player_stats(ids)) {
    if (!out.empty()) out += "\n";
    out += fmt("%s  %lld  (+%lld)", row.label.c_str(), (long long)row.base, (long long)row.bonus);
  }
  return out;
}

// ---------------------------------------------------------------- pointer

bool ThreeMenu::pointer(Vec2 p, bool down, double dt) {
  ptr = p;
  hover_target = slot_at(p);
  bool first = down && !_ptr_was_down;
  if (first) {
    grab = 0;
    cand = 0;
    if (hover_target == BAR_GRID) {
      grab = 1;
    } else if (hover_target == BAR_STATS) {
      grab = 2;
    } else {
      if (hover_target >= 0) cand = 3;
      if (hover_target == STATS_AREA) cand = 4;
    }
    _grab_y = p.y;
    _grab_scroll = (grab == 1 || cand == 3) ? gscroll_to : sscroll_to;
    if (holds_item(hover_target)) {
      press_target = hover_target;
      held_t = 0;
    }
  } else if (down) {
    if (cand != 0 && !dragging && std::abs(p.y - _grab_y) > 0.018) {
      grab = cand;
      cand = 0;
      press_target = NONE;
    } else if (press_target == NONE && grab == 0 && cand == 0 && holds_item(hover_target)) {
      press_target = hover_target;
      held_t = 0;
    } else if (press_target != NONE) {
      held_t += dt;
      if (held_t >= HOLD && !dragging) {
        cand = 0;
        _lift();
      }
    }
  }
  if (down) {
    float gtop = GRID_AT.y + STEP / 2, stop = STATS_TOP + ROW_H / 2;
    if (grab == 1) scroll_grid(std::clamp((gtop - p.y) / (VIS_ROWS * STEP), 0.0f, 1.0f) * grid_max(), true);
    if (grab == 2) scroll_stats(std::clamp((stop - p.y) / (6 * ROW_H), 0.0f, 1.0f) * stats_max(), true);
    if (grab == 3) scroll_grid(_grab_scroll + (p.y - _grab_y) / STEP, true);
    if (grab == 4) scroll_stats(_grab_scroll + (p.y - _grab_y) / ROW_H, true);
  }
  if (!down && _ptr_was_down) {
    if (grab != 0) {
      grab = 0;
      scroll_grid(std::round(gscroll_to));
      scroll_stats(std::round(sscroll_to));
    }
    cand = 0;
    if (press_target != NONE) {
      int was = press_target;
      bool lifted = dragging;
      press_target = NONE;
      held_t = 0;
      if (lifted) {
        _drop(hover_target);
      } else if (hover_target == was) {
        _tap(was);
      }
      dragging = false;
      drag_from = NONE;
      over = NONE;
      _v->chip->drop();
    }
    redraw();
  }
  if (dragging) _place_chip();
  if (dragging && hover_target != over) {
    over = hover_target;
    _paint();
  }
  _ptr_was_down = down;
  return press_target != NONE || grab != 0;
}

void ThreeMenu::_cancel() {
  press_target = NONE;
  held_t = 0;
  bool was = dragging;
  dragging = false;
  drag_from = NONE;
  over = NONE;
  grab = 0;
  cand = 0;
  _ptr_was_down = false;
  if (_built && _v->chip) _v->chip->drop();
  if (was && _built) redraw();
}

void ThreeMenu::_lift() {
  if (!ui) return;
  int from = press_target;
  if (from == TRAY_ID) {
    if (ui->pending.empty()) return;
    drag_item = ui->pending.front();
  } else if (from >= EQ) {
    drag_item = {eq_item(from - EQ), 1};
  } else {
    ItemStack s = ui->inventory->slot(from);
    drag_item = {s.id, s.count};
  }
  if (drag_item.first.empty()) return;
  dragging = true;
  drag_from = from;
  over = NONE;
  _v->chip->show_item(drag_item.first, int(drag_item.second));
  _place_chip();
  _draw_slots();
  _draw_gear();
  _draw_tray();
  _paint();
  _buzz(1, 0.5, 0.05);
}

void ThreeMenu::_drop(int target) {
  if (!ui) return;
  Inventory& bag = *ui->inventory;
  int from = drag_from;
  bool bag_to = target >= 0 && target < Inventory::SLOTS;
  bool eq_to = target >= EQ && target < EQ + int(EQUIP.size());
  bool buzz = true;
  if (from == TRAY_ID) {
    if (bag_to) ui->place_pending(target);
  } else if (from >= EQ) {
    int k = from - EQ;
    std::string id = eq_item(k);
    if (bag_to && !id.empty()) {
      if (const char* slot = EQUIP[size_t(k)].armour) {
        if (ui->take_off(slot) && bag.slot(target).id != id) {
          for (int i = 0; i < Inventory::SLOTS; ++i)
            if (i != target && bag.slot(i).id == id) {
              bag.move(i, target);
              break;
            }
        }
      } else {
        ui->put_away(id);
        for (int i = 0; i < Inventory::SLOTS; ++i)
          if (bag.slot(i).id == id) {
            if (i != target) bag.move(i, target);
            break;
          }
      }
    }
  } else if (from >= 0) {
    std::string id = bag.slot(from).id;
    if (eq_to && !id.empty()) {
      int k = target - EQ;
      if (const char* slot = EQUIP[size_t(k)].armour) {
        if (ItemTable::info(id).slot == slot) ui->equip(id);
      } else {
        bool ok = k == 1 ? on_list(WEAPON_LIST, id) : on_list(TOOL_LIST, id);
        if (ok) {
          std::string cat = ItemTable::category_of(id);
          if (cat == "weapon" || cat == "ranged") ui->last_weapon = id;
          if (!ui->holding(id)) ui->equip(id);
        }
      }
    } else if (bag_to) {
      bag.move(from, target);
    } else {
      buzz = false;
    }
  }
  if (buzz) _buzz(1, 0.4, 0.04);
}

void ThreeMenu::_tap(int target) {
  if (!ui) return;
  Inventory& bag = *ui->inventory;
  bool is_bag = target >= 0 && target < Inventory::SLOTS;
  if (is_bag && target == picked_target && _clock - tap_t <= DOUBLE) {
    if (bag.collect(target) > 0) {
      tap_t = -1e9;
      redraw();
      _buzz(1, 0.6, 0.05);
      _click();
      return;
    }
  }
  if (target != TRAY_ID) picked_target = target;
  tap_t = _clock;
  if (target == TRAY_ID) {
    ui->place_pending(-1);
  } else if (target >= EQ) {
    std::string id = eq_item(target - EQ);
    if (!id.empty()) ui->equip(id);
  } else if (is_bag) {
    std::string id = bag.slot(target).id;
    if (!id.empty()) {
      ui->equip(id);
      picked.emit(id);
    }
  }
  _buzz(1, 0.5, 0.04);
  _click();
}

void ThreeMenu::press_cell(int i) {
  if (i < 0 || i >= Inventory::SLOTS) return;
  _tap(i);
  redraw();
}

void ThreeMenu::mouse_button(bool pressed) { mouse_down = pressed; }

// ---------------------------------------------------------------- open, close, tabs

void ThreeMenu::_place() {
  Transform3D head = ui ? ui->rig.head_xf() : Transform3D(Basis(), Vec3(0, 1.6f, 0));
  float s = float(ui ? ui->rig.scale() : 1.0);
  Vec3 f = -head.basis.z();
  _anchor = head.origin;
  _yaw = std::atan2(-f.x, -f.z);
  Vec3 fwd(-std::sin(_yaw), 0, -std::cos(_yaw));
  Vec3 at(_anchor.x, head.origin.y - DROP * s, _anchor.z);
  at += fwd * (DIST * s);
  set_global_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), _yaw) * Basis::from_scale(Vec3(s)), at));
}

void ThreeMenu::show_menu(bool on) {
  if (!_built || on == open) return;
  _cancel();
  if (on) {
    open = true;
    _closing = false;
    _place();
    redraw();
    show();
    _anim_t = 0;
    _click();
    _buzz(0, 0.4, 0.05);
  } else {
    open = false;
    if (ui) ui->flush_pending();
    Stats::save_async();
    _closing = true;
    _anim_t = 0;
    _buzz(0, 0.4, 0.05);
  }
}

void ThreeMenu::carry_follow(const Transform3D& d) {
  if (!open) return;
  float s = float(ui ? ui->rig.scale() : 1.0);
  _anchor = d.xform(_anchor);
  Vec3 at = d.xform(global_position());
  Vec3 fx = d.basis.xform(Vec3(0, 0, -1));
  _yaw += std::atan2(-fx.x, -fx.z);
  set_global_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), _yaw) * Basis::from_scale(Vec3(s)), at));
}

void ThreeMenu::set_tab(int i) {
  tab = ((i % 7) + 7) % 7;
  _cancel();
  if (open) _click();
  if (tab == 5) refresh_servers();
  if (tab == 4) {
    friend_note.clear();
    refresh_presence();
  }
  redraw();
}

void ThreeMenu::_click() {
  ++clicks;
  if (_v->sfx && is_inside_tree()) _v->sfx->play();
}

void ThreeMenu::_place_chip() {
  HeldFloat* chip = _v->chip;
  if (!chip) return;
  int c = ptr.x < -(W / 2 + GAP / 2) ? 1 : ptr.x > W / 2 + GAP / 2 ? 2 : 0;
  float cx = c == 1 ? LX : c == 2 ? RX : 0.0f;
  const Transform3D& xf = _v->cards[size_t(c)]->global_transform();
  Basis b = xf.basis * Basis::from_scale(Vec3(1.22f));
  std::optional<Vec3> eye;
  if (ui && ui->rig.head) eye = ui->rig.head_xf().origin;
  chip->place(b, xf.xform(Vec3(ptr.x - cx, ptr.y, 0)), eye);
}

void ThreeMenu::_buzz(int hand, double amp, double secs) {
  if (ui) ui->buzz(hand, amp, secs);
}

// ---------------------------------------------------------------- pages

void ThreeMenu::set_qpage(int i) { qpage = std::clamp(i, 0, 2); }

void ThreeMenu::set_cpage(int i, bool relative) {
  int pages = std::max(1, int((collection_ids().size() + C_ROWS - 1) / C_ROWS));
  cpage = std::clamp(relative ? cpage + i : i, 0, pages - 1);
}

void ThreeMenu::press_crow(int r) {
  auto ids = collection_ids();
  size_t at = size_t(cpage * C_ROWS + r);
  if (at >= ids.size()) return;
  csel = ids[at];
  crung = 0;
  crung_id.clear();
}

void ThreeMenu::step_rung(int dir) {
  if (csel.empty()) return;
  int n = int(Collections::TIERS.size());
  if (crung_id != csel || crung < 1) {
    crung = std::min(n, Collections::level(csel) + 1);
    crung_id = csel;
  }
  crung = std::clamp(crung + (dir < 0 ? -1 : 1), 1, n);
}

void ThreeMenu::set_spage(int i, bool relative) { spage = std::max(0, relative ? spage + i : i); }

std::vector<MenuRow> ThreeMenu::social_rows() const {
  static const UiNet none;
  const UiNet& net = ui ? ui->net : none;
  if (tab == 5) return server_rows(servers, fetching);
  return friend_rows(net, sel_friend);
}

void ThreeMenu::refresh_servers() {
  if (fetching) return;
  fetching = true;
  redraw();
  if (!ui || !ui->net.list_servers) {
    fetching = false;
    redraw();
    return;
  }
  ObjectRef<ThreeMenu> self(this);
  ui->net.list_servers([self](Json list) {
    ThreeMenu* m = self.get();
    if (!m) return;
    m->servers = list.is_array() ? list : Json::array();
    m->fetching = false;
    if (m->is_inside_tree()) m->redraw();
  });
}

void ThreeMenu::refresh_presence() {
  if (presence_busy || Friends::list().empty() || !ui || !ui->net.refresh_presence) return;
  presence_busy = true;
  ObjectRef<ThreeMenu> self(this);
  ui->net.refresh_presence([self] {
    ThreeMenu* m = self.get();
    if (!m) return;
    m->presence_busy = false;
    if (m->is_inside_tree() && m->tab == 4) m->redraw();
  });
}

void ThreeMenu::on_presence_changed() {
  if (is_inside_tree() && tab == 4) redraw();
}

void ThreeMenu::on_invite_sent(const std::string& id, bool ok) {
  std::string name = "Your friend";
  for (const auto& f : Friends::list())
    if (f.id == id) name = f.name;
  friend_note = ok ? "Invite sent to " + name + "!" : name + " isn't on the server (or hasn't added you)";
  if (tab == 4) redraw();
}

void ThreeMenu::on_invite_declined(const std::string& id, const std::string& name) {
  friend_note = name + " declined your invite.";
  if (tab == 4) redraw();
}

void ThreeMenu::_press_qrow(int r) {
  if (size_t(r) < _v->qrows.size()) {
    const MenuRow& row = _v->qrows[size_t(r)];
    if (!row.id.empty()) {
      if (qpage == QuestBook::TODO) QuestBook::track(row.id);
      if (qpage == QuestBook::NEW) QuestBook::accept(row.id);
    }
  }
  _click();
  redraw();
}

void ThreeMenu::_press_srow(int r) {
  if (size_t(r) < _v->srows.size()) {
    const MenuRow row = _v->srows[size_t(r)];
    UiNet* net = ui ? &ui->net : nullptr;
    if (row.kind == "friend") {
      if (Friends::has(row.id)) {
        sel_friend = sel_friend == row.id ? "" : row.id;
      } else {
        Friends::add(row.id, row.name);
        if (net && net->sync_friends) net->sync_friends();
      }
    } else if (row.kind == "public") {
      if (net && net->join_public) net->join_public(std::nullopt);
    } else if (row.kind == "server") {
      if (net && net->join_public) net->join_public(std::make_pair(row.host, row.port));
    }
  }
  _click();
  redraw();
}

// ---------------------------------------------------------------- drawing

void ThreeMenu::_layout_grid() {
  if (!_built) return;
  for (int i = 0; i < Inventory::SLOTS; ++i) {
    Well& w = _v->slots[size_t(i)];
    Vec2 c = slot_pos(i);
    double r = i / Inventory::COLS - gscroll;
    double out = std::max(-r, r - (VIS_ROWS - 1));
    float f = float(std::clamp(1.0 - 2.0 * out, 0.0, 1.0));
    w.root->set_visible(f > 0.02f);
    if (f > 0.02f) w.root->set_transform(Transform3D(Basis::from_scale(Vec3(std::max(f, 0.02f))), Vec3(c.x, c.y, 0.004f)));
  }
  float top = 0.169f, bot = -0.143f, L = top - bot;
  float T = L * std::clamp(float(VIS_ROWS) / float(grid_rows()), 0.15f, 1.0f);
  float q = grid_max() > 0 ? float(gscroll / grid_max()) : 0.0f;
  _v->gbar_thumb->set_visible(grid_max() > 0);
  _v->gbar_thumb->set_position(Vec3(GBAR_X, top - T / 2 - (L - T) * q, 0.005f));
}

void ThreeMenu::_layout_stats() {
  if (!_built) return;
  for (size_t k = 0; k < _v->skills.size(); ++k) {
    auto& r = _v->skills[k];
    double rr = double(k) - sscroll;
    double out = std::max(-rr, rr - (VIS_STATS - 1));
    float f = float(std::clamp(1.0 - 2.0 * out, 0.0, 1.0));
    r.root->set_visible(f > 0.02f);
    r.root->set_transform(Transform3D(Basis::from_scale(Vec3(1, std::max(f, 0.02f), 1)),
                                      Vec3(-0.01f, STATS_TOP - float(rr) * ROW_H, 0)));
  }
  float top = STATS_TOP + ROW_H / 2, bot = STATS_TOP - 5.5f * ROW_H, L = top - bot;
  float T = L * std::clamp(float(VIS_STATS) / float(Stats::DEFS.size()), 0.15f, 1.0f);
  float q = stats_max() > 0 ? float(sscroll / stats_max()) : 0.0f;
  _v->sbar_thumb->set_visible(stats_max() > 0);
  _v->sbar_thumb->set_position(Vec3(SBAR_X, top - T / 2 - (L - T) * q, 0.005f));
}

void ThreeMenu::_paint() {
  if (!_built || !ui) return;
  auto colour = [&](int target, const std::string& id) {
    if (dragging && over == target) return C::GOLD;
    if (!id.empty() && ui->holding(id)) return C::GREEN;
    return C::TAN;
  };
  for (int i = 0; i < Inventory::SLOTS; ++i)
    set_plate_colour(_v->slots[size_t(i)].plate, colour(i, ui->inventory->slot(i).id));
  for (int k = 0; k < int(EQUIP.size()); ++k) set_plate_colour(_v->gear[size_t(k)].plate, colour(EQ + k, eq_item(k)));
  Color tray(C::GOLD.r + (C::TAN.r - C::GOLD.r) * 0.4f, C::GOLD.g + (C::TAN.g - C::GOLD.g) * 0.4f,
             C::GOLD.b + (C::TAN.b - C::GOLD.b) * 0.4f, 1);
  set_plate_colour(_v->tray.plate, tray);
}

void ThreeMenu::_draw_slots() {
  for (int i = 0; i < Inventory::SLOTS; ++i) {
    ItemStack s = ui->inventory->slot(i);
    bool lifted = dragging && drag_from == i;
    show_item(_v->slots[size_t(i)], s.id, s.count, !s.empty() && !lifted);
  }
}

void ThreeMenu::_draw_gear() {
  for (int k = 0; k < int(EQUIP.size()); ++k) {
    Well& w = _v->gear[size_t(k)];
    std::string id = eq_item(k);
    show_item(w, id, 1, !(dragging && drag_from == EQ + k));
    w.placeholder->set_visible(id.empty());
  }
}

void ThreeMenu::_draw_tray() {
  bool any = !ui->pending.empty();
  _v->tray.root->set_visible(any);
  _v->tray_caption->set_visible(any);
  if (any) {
    const ItemPair& e = ui->pending.front();
    show_item(_v->tray, e.first, e.second, !(dragging && drag_from == TRAY_ID));
  }
}

void ThreeMenu::draw_effects() {
  if (!_built) return;
  auto list = Potions::mine.list();
  for (int r = 0; r < FX_ROWS; ++r) {
    bool on = size_t(r) < list.size();
    _v->fx_swatch[size_t(r)]->set_visible(on);
    _v->fx_text[size_t(r)]->set_visible(on);
    if (!on) continue;
    const EffectRow& e = list[size_t(r)];
    set_plate_colour(_v->fx_swatch[size_t(r)], e.color);
    int secs = int(std::ceil(std::max(0.0, e.left)));
    std::string t = fmt("%s %d:%02d", e.name.c_str(), secs / 60, secs % 60);
    if (_v->fx_text[size_t(r)]->text != t) _v->fx_text[size_t(r)]->text = t;
  }
}

void ThreeMenu::_draw_stats() {
  _stats_seen = Stats::changed_at();
  for (size_t k = 0; k < _v->skills.size(); ++k) {
    auto& r = _v->skills[k];
    const char* id = Stats::DEFS[k].id;
    std::string lv = std::to_string(Stats::level(id));
    if (r.level->text != lv) r.level->text = lv;
    double p = Stats::progress(id);
    if (std::abs(p - r.drawn) >= 0.0001) {
      r.drawn = p;
      float w = std::max(BAR_W * float(p), BAR_H);
      r.fill->set_visible(p > 0.001);
      r.fill->set_transform(Transform3D(Basis::from_scale(Vec3(w, 1, 1)), Vec3(BAR_L + w / 2, -0.012f, 0.004f)));
    }
  }
}

void ThreeMenu::_draw_quests() {
  Vis& v = *_v;
  bool on = tab == 1;
  v.quests->set_visible(on);
  for (MenuButton* b : v.q_pages) b->set_shown(on);
  auto counts = quest_counts();
  for (int k = 0; k < 3; ++k) {
    v.q_pages[size_t(k)]->set_text(fmt("%s %d", Q_PAGES[size_t(k)], counts[size_t(k)]));
    v.q_pages[size_t(k)]->set_colour(k == qpage ? C::GOLD : C::TAN);
  }
  v.qrows = ui->rows("QUESTS");
  v.q_crumb->text = fmt("QUESTS > %s", Q_PAGES[size_t(qpage)]);
  v.q_goal->text = "Next: " + Voyages::next_goal();
  for (int r = 0; r < Q_ROWS; ++r) {
    MenuButton* b = v.q_rows[size_t(r)];
    bool has = on && size_t(r) < v.qrows.size();
    b->set_shown(has);
    if (!has) continue;
    const MenuRow& row = v.qrows[size_t(r)];
    b->set_text(row.label);
    b->set_colour(row.on ? C::GREEN : (!row.id.empty() ? C::CREAM : C::TAN));
  }
  bool bag = !is_card_tab();
  v.bag_page->set_visible(bag);
  for (int t = 0; t < 4; ++t) v.tabs[size_t(t)]->set_colour(TAB_BTN[size_t(t)] == tab ? C::CREAM : C::TAN);
}

void ThreeMenu::_draw_social() {
  Vis& v = *_v;
  bool on = tab == 4 || tab == 5;
  v.social->set_visible(on);
  if (!Friends::has(sel_friend)) sel_friend.clear();
  auto rows = on ? social_rows() : std::vector<MenuRow>{};
  int pages = std::max(1, int((rows.size() + S_ROWS - 1) / S_ROWS));
  spage = std::clamp(spage, 0, pages - 1);
  v.srows.clear();
  for (size_t i = size_t(spage * S_ROWS); i < rows.size() && v.srows.size() < size_t(S_ROWS); ++i)
    v.srows.push_back(rows[i]);
  bool arrows = on && rows.size() > size_t(S_ROWS);
  for (MenuButton* b : v.s_arrows) b->set_shown(arrows);
  if (on) {
    std::string sub;
    if (tab == 5) {
      sub = ui && ui->net.status ? ui->net.status() : "NOT CONNECTED";
      std::string boost = Boosts::line();
      if (!boost.empty()) sub += "   BOOST " + boost;
    } else {
      sub = !friend_note.empty() ? friend_note : fmt("%d saved", int(Friends::list().size()));
    }
    v.s_crumb->text = fmt("%s   (%s)", tab == 5 ? "Servers" : "Friends", sub.c_str());
  }
  for (int r = 0; r < S_ROWS; ++r) {
    MenuButton* b = v.s_rows[size_t(r)];
    bool has = on && size_t(r) < v.srows.size();
    b->set_shown(has);
    if (!has) continue;
    const MenuRow& row = v.srows[size_t(r)];
    b->set_text(row.label);
    b->set_colour(row.kind == "none" ? C::TAN : row.sel ? C::GOLD : (row.on || row.online) ? C::GREEN : C::CREAM);
  }
  bool in_room = ui && ui->net.in_world && ui->net.in_world();
  _action->set_shown(on && tab == 5);
  _action->set_text(in_room ? "Leave room" : "Refresh list");
  bool fr = on && tab == 4 && !sel_friend.empty();
  std::string froom = fr && ui && ui->net.presence_room ? ui->net.presence_room(sel_friend) : "";
  std::string here_room = ui && ui->net.room ? ui->net.room() : "";
  bool friend_here = false;
  if (fr && ui && ui->net.peers)
    for (const auto& p : ui->net.peers())
      if (p.user == sel_friend || (p.user.empty() && p.name == sel_friend)) friend_here = true;
  bool dedicated = ui && ui->net.link && ui->net.link() == "dedicated";
  v.f_btns[0]->set_shown(fr && !froom.empty() && froom != here_room);
  v.f_btns[1]->set_shown(fr && dedicated && in_room && !friend_here);
  v.f_btns[2]->set_shown(fr);
}

void ThreeMenu::_draw_rung() {
  Vis& v = *_v;
  if (csel.empty()) return;
  int n = int(Collections::TIERS.size());
  if (crung_id != csel || crung < 1) {
    crung = std::min(n, Collections::level(csel) + 1);
    crung_id = csel;
  }
  RungText rt = rung_text(csel, crung);
  v.r_head->text = rt.head;
  v.r_head->modulate_color = rt.state == 0 ? Color(0.2f, 0.45f, 0.15f) : rt.state == 1 ? Color(0.6f, 0.35f, 0.05f) : C::INK;
  v.r_body->text = rt.body;
  v.r_arrows[0]->set_colour(crung > 1 ? C::TAN : darkened(C::TAN, 0.25f));
  v.r_arrows[1]->set_colour(crung < n ? C::TAN : darkened(C::TAN, 0.25f));
}

void ThreeMenu::_draw_collections() {
  Vis& v = *_v;
  bool on = tab == 6;
  v.colls->set_visible(on);
  v.coll_btn->set_colour(on ? C::CREAM : C::TAN);
  for (MenuButton* b : v.c_arrows) b->set_shown(on);
  for (MenuButton* b : v.r_arrows) b->set_shown(on);
  auto ids = collection_ids();
  int pages = std::max(1, int((ids.size() + C_ROWS - 1) / C_ROWS));
  cpage = std::clamp(cpage, 0, pages - 1);
  if (std::find(ids.begin(), ids.end(), csel) == ids.end() && size_t(cpage * C_ROWS) < ids.size())
    csel = ids[size_t(cpage * C_ROWS)];
  if (!on) {
    for (MenuButton* b : v.c_rows) b->set_shown(false);
    return;
  }
  v.c_crumb->text = fmt("COLLECTIONS - yer haul   %d / %d", cpage + 1, pages);
  v.c_arrows[0]->set_colour(cpage > 0 ? C::TAN : darkened(C::TAN, 0.25f));
  v.c_arrows[1]->set_colour(cpage < pages - 1 ? C::TAN : darkened(C::TAN, 0.25f));
  v.crows.clear();
  for (int r = 0; r < C_ROWS; ++r) {
    size_t at = size_t(cpage * C_ROWS + r);
    MenuButton* b = v.c_rows[size_t(r)];
    bool has = at < ids.size();
    b->set_shown(has);
    if (!has) continue;
    const std::string& id = ids[at];
    v.crows.push_back(id);
    b->set_text(collection_row_text(id));
    int lv = Collections::level(id);
    b->set_colour(id == csel ? C::SEL : lv >= Collections::MINION_LEVEL ? C::GOLD : lv >= 1 ? C::GREEN : C::CREAM);
    show_item(v.c_models[size_t(r)], id, 1, true);
  }
  if (!csel.empty()) {
    double p = collection_progress(csel);
    bool maxed = Collections::next_goal(csel) == 0;
    v.c_sel->text = collection_sel_text(csel);
    v.c_prize->text = collection_prize_text(csel);
    float len = W - 0.08f, w = std::max(len * float(p), 0.012f);
    v.c_fill->set_visible(p > 0.001);
    v.c_fill->set_transform(Transform3D(Basis::from_scale(Vec3(w, 1, 1)), Vec3(-len / 2 + w / 2, -H / 2 + 0.122f, 0.004f)));
    set_plate_colour(v.c_fill, maxed ? C::GOLD : C::BAR_GREEN);
    _draw_rung();
  }
}

void ThreeMenu::_draw_info(const std::string& id) {
  Vis& v = *_v;
  v.info_drawn = id;
  info_id = id;
  std::string note = ui ? ui->tray_note : "";
  if (v.info_note->text != note) v.info_note->text = note;
  v.info_hint->set_visible(id.empty());
  v.info_body->set_visible(!id.empty());
  if (id.empty()) return;
  show_item(v.info_well, id, 1, true);
  int64_t n = ui ? ui->inventory->count(id) : 0;
  std::string name = name_or_id(id);
  if (n > 1) name += fmt("  x%lld", (long long)n);
  v.info_name->text = name;
  const ItemRow& row = ItemTable::info(id);
  v.info_name->modulate_color = lightened(row.valid() ? row.color : C::INK, 0.15f);
  ItemDetails d = ItemTable::details(id);
  v.info_desc->text = text_cut(d.desc, 180);
  std::string stats;
  for (const auto& [label, value] : d.stats) {
    if (!stats.empty()) stats += "\n";
    stats += label + ": " + value;
  }
  v.info_stats->text = stats;
  v.info_strip->set_visible(!stats.empty());
}

std::string ThreeMenu::_info_target() const {
  if (dragging) return drag_item.first;
  std::string under = item_in(hover_target);
  if (!under.empty()) return under;
  return item_in(picked_target);
}

void ThreeMenu::redraw() {
  if (!_built || !ui || !ui->inventory) return;
  _draw_slots();
  _draw_gear();
  _draw_tray();
  _v->purse->text = fmt("Purse  %lld gold", (long long)ui->inventory->purse);
  _v->stats->text = gear_stats_text();
  draw_effects();
  _draw_stats();
  _draw_quests();
  _draw_social();
  _draw_collections();
  _paint();
  _draw_info(_info_target());
}

// ---------------------------------------------------------------- frames

void ThreeMenu::_animate(double dt) {
  Vis& v = *_v;
  // Opening and closing.
  if (_anim_t >= 0) {
    _anim_t += dt;
    bool done = true;
    for (int i = 0; i < 4; ++i) {
      float k;
      Vec3 off;
      float sc;
      if (!_closing) {
        k = float(std::clamp((_anim_t - 0.05 * i) / 0.42, 0.0, 1.0));
        float e = ease_out_back(k);
        off = Vec3(0, -0.3f * (1 - e), 0);
        sc = 0.05f + 0.95f * e;
      } else {
        k = float(std::clamp((_anim_t - 0.03 * i) / 0.28, 0.0, 1.0));
        float e = ease_in_back(k);
        off = Vec3(0, -0.35f * e, 0);
        sc = std::max(0.05f, 1.0f - 0.95f * e);
      }
      if (k < 1) done = false;
      const Transform3D& h = v.home[size_t(i)];
      v.cards[size_t(i)]->set_transform(Transform3D(h.basis * Basis::from_scale(Vec3(sc)), h.origin + off));
    }
    if (done) {
      _anim_t = -1;
      if (_closing) {
        _closing = false;
        hide();
      }
    }
  }
  // Auto-scroll while dragging past the grid's edges.
  if (dragging && grab == 0 && ptr.x >= GRID_AT.x - STEP && ptr.x <= GBAR_X + 0.03f) {
    if (ptr.y >= GRID_AT.y + 0.45f * STEP && ptr.y <= H / 2 + 0.05f) gscroll_to = std::max(0.0, gscroll_to - 3 * dt);
    if (ptr.y >= TRAY_AT.y + TRAY / 2 && ptr.y <= GRID_AT.y - 3.45f * STEP)
      gscroll_to = std::min(double(grid_max()), gscroll_to + 3 * dt);
  }
  auto ease = [&](double& val, double to) {
    if (std::abs(val - to) <= 0.0005) return false;
    val += (to - val) * std::min(1.0, 14 * dt);
    if (std::abs(val - to) < 0.002) val = to;
    return true;
  };
  if (ease(gscroll, gscroll_to)) _layout_grid();
  if (ease(sscroll, sscroll_to)) _layout_stats();
  if (Stats::changed_at() != _stats_seen) _draw_stats();
  // Spinning models and hover.
  auto spin = [&](Well& w, float target_hover) {
    if (!w.model->visible()) return;
    w.hover += float(std::clamp(double(target_hover - w.hover), -6 * dt, 6 * dt));
    float t = float(_clock);
    Basis b = HeldFloat::turn(w.shown, t, w.spin);
    float s = ICON * (1 + 0.25f * w.hover);
    w.model->set_transform(Transform3D(b * Basis::from_scale(Vec3(s)), Vec3(0, 0.004f * w.hover * std::sin(6 * t), 0)));
  };
  for (int i = 0; i < Inventory::SLOTS; ++i) {
    Well& w = v.slots[size_t(i)];
    if (!w.root->visible()) continue;
    float h = dragging ? (over == i ? 0.6f : 0.0f) : (hover_target == i ? 1.0f : 0.0f);
    spin(w, h);
  }
  for (int k = 0; k < int(EQUIP.size()); ++k) {
    int code = EQ + k;
    spin(v.gear[size_t(k)], dragging ? (over == code ? 0.6f : 0.0f) : (hover_target == code ? 1.0f : 0.0f));
  }
  if (v.tray.root->visible()) {
    spin(v.tray, 0.4f);
    bool rock = ui && !ui->pending.empty() && !(dragging && drag_from == TRAY_ID);
    v.tray.chip->set_basis(Basis::from_axis_angle(Vec3(0, 0, 1), rock ? 0.06f * std::sin(22 * float(_clock)) : 0.0f));
  }
  spin(v.info_well, 0);
  if (tab == 6)
    for (auto& w : v.c_models) spin(w, 0);
  for (size_t k = 0; k < v.skills.size(); ++k) {
    auto& r = v.skills[k];
    if (!r.root->visible()) continue;
    float t = float(_clock);
    r.model->set_transform(
        Transform3D(HeldFloat::turn(Stats::DEFS[k].icon, t, int(80 + k)) * Basis::from_scale(Vec3(ICON)), Vec3(0)));
  }
  if (v.chip && v.chip->visible()) v.chip->animate(float(_clock));
  std::string want = _info_target();
  if (want != v.info_drawn) _draw_info(want);
}

void ThreeMenu::process(double dt) {
  if (!_built) return;
  _clock += dt;
  if (is_visible_in_tree()) _animate(dt);
  if (!open || !ui) {
    for (auto* d : _v->dots) d->hide();
    return;
  }
  _fx_t += dt;
  if (_fx_t >= 0.5) {
    _fx_t = 0;
    draw_effects();
  }
  float s = float(ui->rig.scale());
  Transform3D head = ui->rig.head_xf();
  Vec2 d(head.origin.x - _anchor.x, head.origin.z - _anchor.z);
  if (glm::length(d) > LEAVE * s) {
    show_menu(false);
    return;
  }
  if (!dragging) {
    Vec3 at = global_position();
    float want = std::atan2(head.origin.x - at.x, head.origin.z - at.z);
    float diff = std::remainder(want - _yaw, MENU_TAU);
    _yaw += diff * std::min(1.0f, 6.0f * float(dt));
    set_global_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), _yaw) * Basis::from_scale(Vec3(s)), at));
  }
  if (ui->rig.is_vr())
    _vr_frame(dt);
  else
    _mouse_frame(dt);
}

void ThreeMenu::_mouse_frame(double dt) {
  Camera3D* cam = ui->rig.camera ? ui->rig.camera() : nullptr;
  Vec2 view = ui->rig.view_size ? ui->rig.view_size() : Vec2(1280, 720);
  Vec2 screen = Input::is_mouse_captured() ? view * 0.5f : Input::mouse_position();
  auto p = card_point(cam, screen, view);
  if (!p) {
    pointer(ptr, false, dt);
    return;
  }
  pointer(*p, mouse_down, dt);
}

bool ThreeMenu::laser_frame(int h, const std::pair<Vec2, Vec3>& hit, float trigger, double dt) {
  MenuButton* b = button_at(hit.second);
  if (b != _laser_button) {
    if (_laser_button) _laser_button->set_hover(false);
    if (b) b->set_hover(true);
    _laser_button = b;
  }
  bool pulled = trigger > 0.55f;
  bool edge = pulled && !_trigger_was[size_t(h)];
  if (edge && b) {
    b->press();
    _buzz(h, 0.5, 0.04);
    return true;
  }
  pointer(hit.first, pulled, dt);
  return true;
}

void ThreeMenu::_vr_frame(double dt) {
  Vis& v = *_v;
  std::optional<std::array<Vec3, 2>> tips = ui->rig.fingertips ? ui->rig.fingertips() : std::nullopt;
  if (!tips) {
    for (auto* d : v.dots) d->hide();
    return;
  }
  float s = float(ui->rig.scale());
  std::array<std::optional<std::pair<Vec2, Vec3>>, 2> hits;
  for (int h = 0; h < 2; ++h) {
    auto [fp, depth] = flat_of((*tips)[size_t(h)]);
    if (on_cards(fp, 0.04f) && std::abs(depth) < LASER_GAP * s) continue;
    auto pose = ui->rig.controller ? ui->rig.controller(h) : std::nullopt;
    if (!pose) continue;
    Vec3 from = pose->origin, dir = -pose->basis.z();
    auto hit = _ray_cards(from, dir, false);
    if (hit && glm::length(hit->second - from) <= LASER_LEN * s) hits[size_t(h)] = hit;
  }
  int use = -1;
  if (_laser_hand >= 0 && hits[size_t(_laser_hand)]) use = _laser_hand;
  else if (hits[1]) use = 1;
  else if (hits[0]) use = 0;
  for (int h = 0; h < 2; ++h) {
    v.dots[size_t(h)]->set_visible(h == use);
    if (h == use) v.dots[size_t(h)]->set_global_position(hits[size_t(h)]->second);
  }
  std::array<float, 2> trig{ui->rig.trigger ? ui->rig.trigger(0) : 0.f, ui->rig.trigger ? ui->rig.trigger(1) : 0.f};
  if (use < 0) {
    if (_laser_button) _laser_button->set_hover(false);
    _laser_button = nullptr;
    if (_laser_hand >= 0) pointer(ptr, false, dt);
    _laser_hand = -1;
    for (int h = 0; h < 2; ++h) _trigger_was[size_t(h)] = trig[size_t(h)] > 0.55f;
    std::array<bool, 2> grips{ui->rig.grip && ui->rig.grip(0), ui->rig.grip && ui->rig.grip(1)};
    poke_frame(*tips, grips, dt);
    return;
  }
  _laser_hand = use;
  laser_frame(use, *hits[size_t(use)], trig[size_t(use)], dt);
  for (int h = 0; h < 2; ++h) _trigger_was[size_t(h)] = trig[size_t(h)] > 0.55f;
}

void ThreeMenu::poke_frame(const std::array<Vec3, 2>& tips, const std::array<bool, 2>& grips, double dt) {
  for (auto& [b, inside_was] : _poke_in) {
    if (!b->shown() || !b->is_visible_in_tree()) {
      b->set_hover(false);
      inside_was = false;
      continue;
    }
    bool inside = false;
    for (const Vec3& t : tips) {
      Vec3 l = b->global_transform().xform_inv(t);
      if (std::abs(l.x) <= b->size.x / 2 && std::abs(l.y) <= b->size.y / 2 && l.z > -0.012f &&
          l.z < MenuButton::DEPTH + 0.012f)
        inside = true;
    }
    b->set_hover(inside);
    if (inside && !inside_was) {
      inside_was = true;
      b->press();
      _buzz(1, 0.5, 0.04);
      continue;
    }
    inside_was = inside;
  }
  int pick = -1;
  Vec2 pick_p(0);
  bool pick_down = false;
  for (int h = 0; h < 2; ++h) {
    if (hand >= 0 && h != hand) continue;
    auto [fp, depth] = flat_of(tips[size_t(h)]);
    bool near = on_cards(fp, 0.04f) && depth > -0.09f && depth < HOVER_DEPTH;
    bool poking = on_cards(fp, 0.0f) && depth > -0.09f && depth < POKE_DEPTH;
    bool down = poking || (near && grips[size_t(h)]);
    if (hand == h && (grips[size_t(h)] || poking)) down = true;
    if (!(near || hand == h)) continue;
    if (pick < 0 || down) {
      if (pick >= 0 && !down) continue;
      pick = h;
      pick_p = fp;
      pick_down = down;
    }
  }
  if (pick < 0) {
    pointer(ptr, false, dt);
    hand = -1;
    return;
  }
  bool busy = pointer(pick_p, pick_down, dt);
  hand = busy && pick_down ? pick : -1;
}

}  // namespace vt

namespace vt {

std::vector<MenuButton*> ThreeMenu::row_buttons() const {
  std::vector<MenuButton*> out;
  if (!_built) return out;
  auto take = [&](const auto& rows) {
    for (MenuButton* b : rows)
      if (b->shown()) out.push_back(b);
  };
  if (tab == 1) take(_v->q_rows);
  if (tab == 4 || tab == 5) take(_v->s_rows);
  if (tab == 6) take(_v->c_rows);
  return out;
}

std::vector<std::string> ThreeMenu::row_texts() const {
  std::vector<std::string> out;
  for (MenuButton* b : row_buttons()) out.push_back(b->text());
  return out;
}

MenuButton* ThreeMenu::tab_button(int t) const { return _built && t >= 0 && t < 4 ? _v->tabs[size_t(t)] : nullptr; }
MenuButton* ThreeMenu::friend_button(int k) const { return _built && k >= 0 && k < 3 ? _v->f_btns[size_t(k)] : nullptr; }
MenuButton* ThreeMenu::page_button(int k) const { return _built && k >= 0 && k < 3 ? _v->q_pages[size_t(k)] : nullptr; }

std::string ThreeMenu::crumb_text() const {
  if (!_built) return "";
  if (tab == 1) return _v->q_crumb->text;
  if (tab == 4 || tab == 5) return _v->s_crumb->text;
  if (tab == 6) return _v->c_crumb->text;
  return "";
}

std::string ThreeMenu::info_name_text() const { return _built ? _v->info_name->text : ""; }
std::string ThreeMenu::note_text() const { return _built ? _v->info_note->text : ""; }

}  // namespace vt
