/*
 * Runs the carried menu: builds its four cards, places them before the head, and turns mouse,
 * laser or fingertip into one pointer on a flat layout of the cards. Each frame process animates,
 * checks that the player has not walked away, then calls _mouse_frame or _vr_frame, which press
 * buttons or feed pointer. pointer sorts a press into a tap, an item drag or a scroll and ends in
 * _tap or _drop, which act through MonkeUi and the inventory. The pages do the drawing; redraw
 * refreshes them together and _paint colours the wells. Nothing works before _build has run, so
 * the public entries test _built.
 */
#include "ui/menu/three_menu.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/primitive_meshes.h"
#include "engine/core/camera3d.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/physics/physics_server.h"
#include "game/progress/stats.h"
#include "game/rules/item_table.h"
#include "ui/cards/held_float.h"
#include "ui/cards/panel_3d.h"
#include "ui/cards/paper_sfx.h"
#include "ui/menu/monke_ui.h"

namespace vt {

namespace C = menu_colour;
using menu_well::on_list;

// The ids that the Weapon gear slot accepts in _drop; TOOL_LIST does the same for the Tool slot.
const std::array<const char*, 18> ThreeMenu::WEAPON_LIST = {
    "sword", "bone_sword", "cbone_sword", "serpent_sword", "lunge_sword", "bow", "bone_bow", "skeleton_bow",
    "serpent_bow", "triple_bow", "krakens_eye", "timber_sword", "iron_sword", "gilded_sword", "leviathan_fang",
    "timber_bow", "iron_bow", "gilded_bow"};
const std::array<const char*, 17> ThreeMenu::TOOL_LIST = {
    "axe", "cbone_axe", "cbone_pickaxe", "whip", "spiked_whip", "timber_axe", "iron_axe", "bone_axe", "gilded_axe",
    "serpent_axe", "timber_pickaxe", "iron_pickaxe", "bone_pickaxe", "gilded_pickaxe", "serpent_pickaxe",
    "diamond_pickaxe", "excavator"};
// The index here is the k of target EQ + k, and positions are relative to the right card's middle.
// A null armour name marks the two slots for held things. _drop knows the Weapon slot by its index
// 1, so reordering the rows would change what is accepted.
const std::array<ThreeMenu::GearSlot, 6> ThreeMenu::EQUIP = {{
    {"Head", {0.0f, 0.16f}, "helmet"},
    {"Weapon", {-0.1f, 0.082f}, nullptr},
    {"Body", {0.0f, 0.082f}, "chest"},
    {"Hands", {-0.1f, 0.004f}, "gloves"},
    {"Tool", {0.1f, 0.082f}, nullptr},
    {"Belt", {0.0f, 0.004f}, "belt"},
}};

namespace {

constexpr float MENU_TAU = 6.2831853f;

// Runs from 0 to 1 and shoots past the end on the way: k = 0.5 gives 1 - 0.3375 + 0.425 = 1.0875.
// This is the small bounce of the opening cards.
float ease_out_back(float k, float c = 1.7f) {
  float u = k - 1;
  return 1 + (c + 1) * u * u * u + c * u * u;
}
// The mirror of it for closing: k = 0.5 gives 0.3375 - 0.425 = -0.0875, so a card first swells a
// little before it shrinks.
float ease_in_back(float k, float c = 1.7f) { return (c + 1) * k * k * k - c * k * k; }

}  // namespace

// What the pages share: the cards, the tab row, the laser dots, the dragged chip, the paper sound
// and every button.
struct ThreeMenu::Vis {
  // Centre, left, right and info card, in that order; the pointer geometry uses the first three.
  // The pointers here do not own their nodes, which are children in the tree.
  std::array<Node3D*, 4> cards{};
  // The cards' resting places relative to the menu. Animation moves the cards themselves, so these
  // stay as the reference.
  std::array<Transform3D, 4> home{};
  std::array<MenuButton*, 4> tabs{};
  std::array<MeshInstance3D*, 2> dots{};
  HeldFloat* chip = nullptr;
  AudioPlayer3D* sfx = nullptr;
  // Filled by _button in build order. Where two buttons overlap, button_at takes the earlier one.
  std::vector<MenuButton*> buttons;  // every button of the three cards
};

ThreeMenu::ThreeMenu()
    : Node3D("ThreeMenu"),
      _v(std::make_unique<Vis>()),
      _bag(std::make_unique<BagPage>(*this)),
      _skills(std::make_unique<SkillsCard>(*this)),
      _gear(std::make_unique<GearCard>(*this)),
      _info(std::make_unique<InfoCard>(*this)),
      _quests(std::make_unique<QuestsPage>(*this)),
      _collections(std::make_unique<CollectionsPage>(*this)),
      _social(std::make_unique<SocialPage>(*this)) {}
// Defined here because Vis is complete only in this source, and unique_ptr needs the full type to
// delete it.
ThreeMenu::~ThreeMenu() = default;

Node3D* ThreeMenu::card(int i) const { return i >= 0 && i < 4 ? _v->cards[size_t(i)] : nullptr; }

void ThreeMenu::enter_tree() {
  // Top level, so the parent's movement does not carry the menu; it moves through the global
  // transforms set below.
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

MenuButton* ThreeMenu::_button(Node3D* parent, Vec2 size, const std::string& text, int text_size, const Color& c,
                               Vec2 at, std::function<void()> fn) {
  // The one place menu buttons are made. Registering them in the list is what lets the laser, the
  // fingertips and the fallback click find them.
  auto* btn = parent->add_child(std::make_unique<MenuButton>(size, text, text_size, c));
  btn->set_position(Vec3(at.x, at.y, 0.004f));
  btn->on_press = std::move(fn);
  _v->buttons.push_back(btn);
  return btn;
}

MenuButton* MenuPage::button(Node3D* parent, Vec2 size, const std::string& text, int text_size, const Color& c, Vec2 at,
                             std::function<void()> fn) {
  // Goes through the menu so that a page's buttons join the same list as the tabs.
  return m._button(parent, size, text, text_size, c, at, std::move(fn));
}

void MenuPage::clicked() {
  m._click();
  m.redraw();
}

double MenuPage::clock() const { return m._clock; }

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
  // Distances from a fold line, in the middle of the gap, to the middle of a side card. The card
  // lies that far out along its folded direction, hence the cosine in x and the sine in z. With no
  // fold, the left card's middle would be at -(W/2 + GAP + LW/2).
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

  // The bag page, then the tab row over the centre card.
  _bag->build(center);
  // Four buttons for seven tabs: TAB_BTN gives the tab number each one opens. Their middles lie at
  // -0.195, -0.065, 0.065 and 0.195, even about the card's middle.
  for (int t = 0; t < 4; ++t) {
    int to = TAB_BTN[size_t(t)];
    v.tabs[size_t(t)] = _button(center, Vec2(0.125f, 0.055f), TAB_NAMES[size_t(t)], 26, C::TAN,
                                Vec2(-0.195f + 0.13f * t, H / 2 + 0.026f), [this, to] { set_tab(to); });
  }
  _close = _button(center, Vec2(0.04f, 0.04f), "X", 26, C::RED, Vec2(W / 2 - 0.03f, H / 2 - 0.03f),
                   [this] { show_menu(false); });

  // The side cards, the info card above, then the centre card's other pages; the build order is
  // the buttons' order, which the pointer and the fingertips walk.
  _skills->build(left);
  _gear->build(right);
  v.cards[3] = make_card("info", Vec2(W, 0.18f), v.home[3]);
  _info->build(v.cards[3], _bag->root);
  _quests->build(center);
  _collections->build(center, left);
  _social->build(center);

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
  // Pairs each button with whether a fingertip was inside it last frame. This has to follow the
  // pages' building: a button made later would not be in the list and could not be poked.
  for (MenuButton* btn : v.buttons) _poke_in.emplace_back(btn, false);
  _bag->layout();
  _skills->layout();
  redraw();
}

// ---------------------------------------------------------------- geometry

bool ThreeMenu::on_cards(Vec2 p, float m) {
  // p is in the flat layout, where the side cards lie unfolded at LX and RX; m widens the outline
  // on all sides.
  return p.x > LX - LW / 2 - m && p.x < RX + RW / 2 + m && std::abs(p.y) < H / 2 + m;
}

// Unfolds a world point onto the flat layout and gives its height over the card. The card whose
// width the point misses by least wins, and a tie goes to the earlier one, so the centre card is
// preferred. A point 0.02 left of the left card's middle gets x = LX - 0.02.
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

// Finds where a ray meets the cards, as a flat point and a world point. The first pass takes the
// first card, in order, hit within its edges; with unbounded set, a second pass accepts the centre
// card's endless plane, so a mouse drag can go on beside the cards.
std::optional<std::pair<Vec2, Vec3>> ThreeMenu::_ray_cards(const Vec3& from, const Vec3& dir, bool unbounded) const {
  static const float CX[3] = {0, LX, RX};
  static const float HW[3] = {W / 2, LW / 2, RW / 2};
  for (int pass = 0; pass < (unbounded ? 2 : 1); ++pass) {
    for (int i = 0; i < 3; ++i) {
      if (pass == 1 && i > 0) break;
      const Transform3D& xf = _v->cards[size_t(i)]->global_transform();
      // The ray is moved into the card's own space, where the card is the plane z = 0. The full
      // inverse also undoes the card's scale.
      Vec3 o = xf.xform_inv(from), d = xf.basis.inverse().xform(dir);
      if (std::abs(d.z) < 1e-7f) continue;
      float t = -o.z / d.z;
      if (t <= 0) continue;
      Vec3 l = o + d * t;
      // The extra 0.06 above the edge takes in the tab row, whose top is at 0.026 + 0.0275 =
      // 0.0535 over the card.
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
  // Returns true only when a button took the click; on false, flat_input passes the press on to
  // mouse_button for the pointer.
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
    // Whatever body is hit first decides, so something else on the interface layer blocks the
    // button behind it.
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
    // Measured back in world units, so that buttons under different scales compare by true
    // distance and the 5 m limit holds.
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
// The furthest first row: 10 rows with 4 in view would give 6. It is 0 when everything fits, which
// keeps the clamps in the scroll functions valid.
int ThreeMenu::grid_max() { return std::max(0, grid_rows() - VIS_ROWS); }
int ThreeMenu::stats_max() { return std::max(0, int(Stats::DEFS.size()) - VIS_STATS); }

// Flat position of a slot at the current scroll, which may lie between rows. Slot COLS starts the
// second row; with gscroll at 1 it sits exactly at GRID_AT.
Vec2 ThreeMenu::slot_pos(int i) const {
  int col = i % Inventory::COLS, row = i / Inventory::COLS;
  return GRID_AT + Vec2(float(col), -(float(row) - float(gscroll))) * STEP;
}

bool ThreeMenu::slot_shown(int i) const {
  if (i < 0 || i >= Inventory::SLOTS) return false;
  // Slots of a row that is folded away by more than half take no pointer.
  return row_fold(i / Inventory::COLS - gscroll, VIS_ROWS) > 0.5;
}

int ThreeMenu::slot_at(Vec2 p) const {
  // While another page covers the centre card, the grid, the tray and the grid's bar are left out;
  // the gear and the stats stay reachable.
  bool bag = !is_card_tab();
  if (bag) {
    for (int i = 0; i < Inventory::SLOTS; ++i) {
      if (!slot_shown(i)) continue;
      // Half a STEP each way leaves no gaps between slots; on a shared edge the lower index wins.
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

// Sets the scroll goal, kept within range. Without instant, _animate eases towards it; with
// instant, as during a drag, the grid jumps there and is laid out at once.
void ThreeMenu::scroll_grid(double rows, bool instant) {
  gscroll_to = std::clamp(rows, 0.0, double(grid_max()));
  if (instant) {
    gscroll = gscroll_to;
    _bag->layout();
  }
}

void ThreeMenu::scroll_stats(double rows, bool instant) {
  sscroll_to = std::clamp(rows, 0.0, double(stats_max()));
  if (instant) {
    sscroll = sscroll_to;
    _skills->layout();
  }
}

// The id behind a pointer target, or an empty string for an empty well, a bar or no target. The
// tray shows its front entry, the one place_pending would move.
std::string ThreeMenu::item_in(int target) const {
  if (!ui || !ui->inventory) return "";
  if (target == TRAY_ID) return ui->pending.empty() ? "" : ui->pending.front().first;
  if (target >= EQ && target < EQ + int(EQUIP.size())) return _gear->item(target - EQ);
  if (target >= 0 && target < Inventory::SLOTS) return ui->inventory->slot(target).id;
  return "";
}

bool ThreeMenu::holds_item(int target) const { return !item_in(target).empty(); }

// ---------------------------------------------------------------- pointer

bool ThreeMenu::pointer(Vec2 p, bool down, double dt) {
  // One frame of the pointer, whatever device drives it. grab is a running scroll: 1 and 2 by the
  // grid's and the stats' bar, 3 and 4 by dragging their content. cand is a scroll that has not
  // moved far enough yet. press_target is the item being pressed, which becomes a drag, a tap or
  // nothing.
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
      // A press on a slot is both a possible scroll and a possible tap or lift; movement and time
      // decide below.
      if (hover_target >= 0) cand = 3;
      if (hover_target == STATS_AREA) cand = 4;
    }
    // Content drags are measured from this height and scroll value, so the row under the pointer
    // stays under it.
    _grab_y = p.y;
    _grab_scroll = (grab == 1 || cand == 3) ? gscroll_to : sscroll_to;
    if (holds_item(hover_target)) {
      press_target = hover_target;
      held_t = 0;
    }
  } else if (down) {
    // Moving more than 0.018 up or down before the lift makes this a scroll. Clearing press_target
    // keeps the release from counting as a tap.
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
        // Once held long enough the item is lifted, so the possible scroll is dropped and movement
        // now carries the chip.
        cand = 0;
        _lift();
      }
    }
  }
  if (down) {
    float gtop = GRID_AT.y + STEP / 2, stop = STATS_TOP + ROW_H / 2;
    // The bars map height to the whole range: halfway down the bar gives half of grid_max.
    if (grab == 1) scroll_grid(std::clamp((gtop - p.y) / (VIS_ROWS * STEP), 0.0f, 1.0f) * grid_max(), true);
    if (grab == 2) scroll_stats(std::clamp((stop - p.y) / (6 * ROW_H), 0.0f, 1.0f) * stats_max(), true);
    // Content follows the pointer: moving up by one STEP brings the next row into view.
    if (grab == 3) scroll_grid(_grab_scroll + (p.y - _grab_y) / STEP, true);
    if (grab == 4) scroll_stats(_grab_scroll + (p.y - _grab_y) / ROW_H, true);
  }
  if (!down && _ptr_was_down) {
    if (grab != 0) {
      grab = 0;
      // Settles on a whole row: a scroll left at 1.4 eases back to 1.
      scroll_grid(std::round(gscroll_to));
      scroll_stats(std::round(sscroll_to));
    }
    cand = 0;
    if (press_target != NONE) {
      int was = press_target;
      bool lifted = dragging;
      // Cleared before _drop or _tap, whose changes to the bag can redraw the menu; drag_from is
      // cleared after, because _drop still reads it.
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
  // The wells are recoloured when the drop target changes, not on each frame of the drag.
  if (dragging && hover_target != over) {
    over = hover_target;
    _paint();
  }
  _ptr_was_down = down;
  // Tells poke_frame that the press is in use, so that the hand stays bound to it.
  return press_target != NONE || grab != 0;
}

// Forgets a press, drag or scroll without acting on it. The dragged item is not lost, because
// _lift only copies it and the bag changes first in _drop. Clearing _ptr_was_down keeps the next
// released frame from ending a press that is gone.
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

// Starts a drag with a copy of what the target holds: the tray's front entry, one piece of gear,
// or a slot's full stack. An empty source returns before dragging is set.
void ThreeMenu::_lift() {
  if (!ui) return;
  int from = press_target;
  if (from == TRAY_ID) {
    if (ui->pending.empty()) return;
    drag_item = ui->pending.front();
  } else if (from >= EQ) {
    drag_item = {_gear->item(from - EQ), 1};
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
  _bag->draw();
  _gear->draw();
  _paint();
  _buzz(1, 0.5, 0.05);
}

void ThreeMenu::_drop(int target) {
  // Source and target decide the outcome: tray to slot places waiting items, gear to slot takes
  // off or puts away, slot to gear equips, slot to slot moves. Other pairs change nothing.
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
    std::string id = _gear->item(k);
    if (bag_to && !id.empty()) {
      if (const char* slot = EQUIP[size_t(k)].armour) {
        // take_off chooses its own slot in the bag, so the piece is then found and moved to the
        // slot it was dropped on, unless that slot already holds that id.
        if (ui->take_off(slot) && bag.slot(target).id != id) {
          for (int i = 0; i < Inventory::SLOTS; ++i)
            if (i != target && bag.slot(i).id == id) {
              bag.move(i, target);
              break;
            }
        }
      } else {
        // Held weapons and tools are looked up in the bag, since equipping them takes nothing out
        // of it: putting away empties the hand, and the stack then moves to the target.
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
        // A piece of armour dropped on a slot that is not its own is ignored.
        if (ItemTable::info(id).slot == slot) ui->equip(id);
      } else {
        bool ok = k == 1 ? on_list(WEAPON_LIST, id) : on_list(TOOL_LIST, id);
        if (ok) {
          std::string cat = ItemTable::category_of(id);
          if (cat == "weapon" || cat == "ranged") ui->last_weapon = id;
          // Using an item already in hand would put it away, so a held one is left as it is.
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
  // A second tap on the same slot within DOUBLE seconds gathers items through collect. If that
  // gathers nothing, the tap goes on as a normal use.
  if (is_bag && target == picked_target && _clock - tap_t <= DOUBLE) {
    if (bag.collect(target) > 0) {
      // Pushed far into the past so that a quick third tap does not count as another double tap.
      tap_t = -1e9;
      redraw();
      _buzz(1, 0.6, 0.05);
      _click();
      return;
    }
  }
  // The tray is not remembered as the last pick, so the info card goes on showing the well tapped
  // before it.
  if (target != TRAY_ID) picked_target = target;
  tap_t = _clock;
  if (target == TRAY_ID) {
    ui->place_pending(-1);
  } else if (target >= EQ) {
    std::string id = _gear->item(target - EQ);
    if (!id.empty()) ui->equip(id);
  } else if (is_bag) {
    // Copied before equip, which may empty the slot; the picked signal still needs the id.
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
  // The number keys bypass pointer, which normally redraws after a tap.
  redraw();
}

void ThreeMenu::mouse_button(bool pressed) {
  // Events can come faster than frames. A press stays marked until _mouse_frame has shown it to
  // pointer, and a release before that is put off, so a quick click still gives one frame down and
  // the next one up.
  if (pressed) {
    mouse_down = true;
    press_unseen = true;
    release_due = false;
  } else if (press_unseen) {
    release_due = true;
  } else {
    mouse_down = false;
  }
}

// ---------------------------------------------------------------- open, close, tabs

void ThreeMenu::_place() {
  Transform3D head = ui ? ui->rig.head_xf() : Transform3D(Basis(), Vec3(0, 1.6f, 0));
  float s = float(ui ? ui->rig.scale() : 1.0);
  // Only the heading is taken from the view, so the menu stands upright when the player looks up
  // or down. Looking along -z gives a yaw of 0, looking along -x gives a quarter turn.
  Vec3 f = -head.basis.z();
  // The head's place at opening; process closes the menu when the head gets too far from it.
  _anchor = head.origin;
  _yaw = std::atan2(-f.x, -f.z);
  Vec3 fwd(-std::sin(_yaw), 0, -std::cos(_yaw));
  Vec3 at(_anchor.x, head.origin.y - DROP * s, _anchor.z);
  at += fwd * (DIST * s);
  set_global_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), _yaw) * Basis::from_scale(Vec3(s)), at));
}

// How far the desk view must tip (radians, up positive) for the whole menu, placed for opening,
// to lie inside the view: a desk player who looks down or up when opening it would otherwise find
// its top or bottom cut off. Every piece drawn on the cards counts, at the cards' home places, and
// what hangs under them (the health card) too. Nothing when the view holds it already.
float ThreeMenu::_pitch_to_whole() const {
  Camera3D* cam = ui && ui->rig.camera ? ui->rig.camera() : nullptr;
  if (!cam) return 0.0f;
  const Transform3D head = ui->rig.head_xf();
  const Vec3 f = -head.basis.z();
  const Vec3 fwd(-std::sin(_yaw), 0, -std::cos(_yaw));
  // Clamped because rounding can push the ratio just past 1, where asin gives no number.
  const float pitch = std::asin(std::clamp(f.y / std::max(glm::length(f), 1e-6f), -1.0f, 1.0f));
  const float half = deg_to_rad(cam->fov) * 0.5f - VIEW_MARGIN;
  // Each point narrows the range to up - half .. up + half. With half 0.5, points at -0.6 and 0.2
  // leave -0.3 .. -0.1, so a level view has to tip by -0.1.
  float lo = -1e9f, hi = 1e9f;  // the pitches that show every point
  const Transform3D menu = global_transform();
  for (int i = 0; i < 4; ++i) {
    Node3D* card = _v->cards[size_t(i)];
    const Transform3D to_card = card->global_transform().affine_inverse();
    // Swaps the card's present transform for its home: after a closing, the cards still stand
    // lowered and shrunk and would give a far too small menu.
    const Transform3D home = menu * _v->home[size_t(i)];
    for (Node* n : card->find_children([](Node* n) { return dynamic_cast<MeshInstance3D*>(n) != nullptr; })) {
      auto* mi = static_cast<MeshInstance3D*>(n);
      if (!mi->mesh()) continue;
      bool shown = true;
      // Walks up to the card and skips meshes with a hidden ancestor, such as those of pages not
      // open.
      for (Node* up = mi; up && up != card; up = up->parent())
        if (auto* n3 = dynamic_cast<Node3D*>(up); n3 && !n3->visible()) shown = false;
      if (!shown) continue;
      const AABB b = mi->mesh()->aabb();
      const Transform3D xf = home * (to_card * mi->global_transform());
      // The three bits of k pick the low or high side on each axis, which gives the box's eight
      // corners.
      for (int k = 0; k < 8; ++k) {
        const Vec3 p = xf.xform(b.position + b.size * Vec3(float(k & 1), float((k >> 1) & 1), float((k >> 2) & 1)));
        const float ahead = glm::dot(p - head.origin, fwd);
        // Points beside or behind the head have no useful angle ahead and are left out.
        if (ahead <= 0.01f) continue;
        const float up = std::atan2(p.y - head.origin.y, ahead);
        lo = std::max(lo, up - half);
        hi = std::min(hi, up + half);
      }
    }
  }
  if (lo > hi) return (lo + hi) * 0.5f - pitch;  // taller than the view: its middle
  // lo is untouched when no point counted, so the view stays as it is.
  if (lo < -1e8f) return 0.0f;
  return std::clamp(pitch, lo, hi) - pitch;
}

void ThreeMenu::show_menu(bool on) {
  if (!_built || on == open) return;
  // A press begun before the change must not end as a tap or a drop after it.
  _cancel();
  _pitch_left = 0;
  if (on) {
    open = true;
    _closing = false;
    // Placed and redrawn before _pitch_to_whole, which measures the visible meshes from the new
    // place and heading.
    _place();
    redraw();
    show();
    if (ui && !ui->rig.is_vr() && ui->rig.turn_pitch) _pitch_left = _pitch_to_whole();
    _anim_t = 0;
    _click();
    _buzz(0, 0.4, 0.05);
  } else {
    // Closed for input at once, but still visible: _animate plays the closing and hides the node
    // at its end. Items in the tray get another try at the bag first.
    open = false;
    if (ui) ui->flush_pending();
    Stats::save_async();
    _closing = true;
    _anim_t = 0;
    _buzz(0, 0.4, 0.05);
  }
}

void ThreeMenu::carry_follow(const Transform3D& d) {
  // Moves the open menu along with a transform applied to the player. The anchor moves too, so
  // being carried does not count as walking away. Only the heading of the turn is kept, which
  // leaves the menu upright.
  if (!open) return;
  float s = float(ui ? ui->rig.scale() : 1.0);
  _anchor = d.xform(_anchor);
  Vec3 at = d.xform(global_position());
  Vec3 fx = d.basis.xform(Vec3(0, 0, -1));
  _yaw += std::atan2(-fx.x, -fx.z);
  set_global_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), _yaw) * Basis::from_scale(Vec3(s)), at));
}

void ThreeMenu::set_tab(int i) {
  // Wraps both ways: 7 becomes 0, and -1 becomes (-1 + 7) % 7 = 6.
  tab = ((i % 7) + 7) % 7;
  _cancel();
  if (open) _click();
  if (tab == 5) _social->refresh_servers();
  if (tab == 4) {
    _social->note.clear();
    _social->refresh_presence();
  }
  redraw();
}

void ThreeMenu::_click() {
  // Counted even when no sound can play, as outside the tree.
  ++clicks;
  if (_v->sfx && is_inside_tree()) _v->sfx->play();
}

void ThreeMenu::_place_chip() {
  HeldFloat* chip = _v->chip;
  if (!chip) return;
  // The middle of each gap decides which card carries the chip. Taking that card's flat middle off
  // again turns the pointer back into its local point, the reverse of flat_of.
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

// ---------------------------------------------------------------- the connection service

void ThreeMenu::on_presence_changed() { _social->on_presence_changed(); }
void ThreeMenu::on_invite_sent(const std::string& id, bool ok) { _social->on_invite_sent(id, ok); }
void ThreeMenu::on_invite_declined(const std::string& id, const std::string& name) {
  _social->on_invite_declined(id, name);
}

// ---------------------------------------------------------------- drawing

void ThreeMenu::_paint() {
  if (!_built || !ui) return;
  auto colour = [&](int target, const std::string& id) {
    // The well under the dragged item comes before the one in hand, so gold covers green.
    if (dragging && over == target) return C::GOLD;
    if (!id.empty() && ui->holding(id)) return C::GREEN;
    return C::TAN;
  };
  _bag->paint(colour);
  _gear->paint(colour);
}

std::string ThreeMenu::_info_target() const {
  // The dragged item comes first, then the one under the pointer, then the last one tapped.
  if (dragging) return drag_item.first;
  std::string under = item_in(hover_target);
  if (!under.empty()) return under;
  return item_in(picked_target);
}

void ThreeMenu::redraw() {
  if (!_built || !ui || !ui->inventory) return;
  _bag->draw();
  _gear->draw();
  _gear->draw_effects();
  _skills->draw();
  _quests->draw();
  for (int t = 0; t < 4; ++t) _v->tabs[size_t(t)]->set_colour(TAB_BTN[size_t(t)] == tab ? C::CREAM : C::TAN);
  _social->draw();
  _collections->draw();
  // The wells' colours and the info card come after the pages have drawn.
  _paint();
  _info->draw(_info_target());
}

// ---------------------------------------------------------------- frames

void ThreeMenu::_animate(double dt) {
  Vis& v = *_v;
  // Opening and closing.
  if (_anim_t >= 0) {
    // _anim_t counts seconds from the start, and -1 means no animation is running.
    _anim_t += dt;
    bool done = true;
    for (int i = 0; i < 4; ++i) {
      float k;
      Vec3 off;
      float sc;
      if (!_closing) {
        // The cards start 0.05 s apart and take 0.42 s, so the last is home after 0.15 + 0.42 =
        // 0.57 s. Closing ends after 0.09 + 0.28 = 0.37 s.
        k = float(std::clamp((_anim_t - 0.05 * i) / 0.42, 0.0, 1.0));
        float e = ease_out_back(k);
        off = Vec3(0, -0.3f * (1 - e), 0);
        sc = 0.05f + 0.95f * e;
      } else {
        k = float(std::clamp((_anim_t - 0.03 * i) / 0.28, 0.0, 1.0));
        float e = ease_in_back(k);
        off = Vec3(0, -0.35f * e, 0);
        // The floor keeps the scale above zero, where the card's transform could no longer be
        // inverted.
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
    // Moves the goal by 3 rows a second and lets the easing follow. The band below the grid ends
    // at the tray's top edge, so hovering over the tray does not scroll.
    if (ptr.y >= GRID_AT.y + 0.45f * STEP && ptr.y <= H / 2 + 0.05f) gscroll_to = std::max(0.0, gscroll_to - 3 * dt);
    if (ptr.y >= TRAY_AT.y + TRAY / 2 && ptr.y <= GRID_AT.y - 3.45f * STEP)
      gscroll_to = std::min(double(grid_max()), gscroll_to + 3 * dt);
  }
  auto ease = [&](double& val, double to) {
    if (std::abs(val - to) <= 0.0005) return false;
    // Covers a share of the way each frame. The cap stops long frames from overshooting: at dt =
    // 0.1 the share would be 1.4, so the value lands on its goal instead. The result tells whether
    // a new layout is needed.
    val += (to - val) * std::min(1.0, 14 * dt);
    if (std::abs(val - to) < 0.002) val = to;
    return true;
  };
  if (ease(gscroll, gscroll_to)) _bag->layout();
  if (ease(sscroll, sscroll_to)) _skills->layout();
  // Spinning models and hover.
  _skills->animate(dt);
  _bag->animate(dt);
  _gear->animate(dt);
  _info->animate(dt);
  if (tab == 6) _collections->animate(dt);
  if (v.chip && v.chip->visible()) v.chip->animate(float(_clock));
  // Hovering changes the target without a redraw, so the info card is checked each frame and drawn
  // again only when the item differs.
  std::string want = _info_target();
  if (want != _info->drawn()) _info->draw(want);
}

void ThreeMenu::process(double dt) {
  if (!_built) return;
  _clock += dt;
  // Comes before the test of open, because the closing animation runs while the menu already
  // counts as closed.
  if (is_visible_in_tree()) _animate(dt);
  if (!open || !ui) {
    for (auto* d : _v->dots) d->hide();
    return;
  }
  _fx_t += dt;
  if (_fx_t >= 0.5) {
    _fx_t = 0;
    _gear->draw_effects();
  }
  float s = float(ui->rig.scale());
  Transform3D head = ui->rig.head_xf();
  // Height is left out: crouching or jumping does not close the menu, walking off does.
  Vec2 d(head.origin.x - _anchor.x, head.origin.z - _anchor.z);
  if (glm::length(d) > LEAVE * s) {
    show_menu(false);
    return;
  }
  // The menu turns to keep facing the head, but holds still during a drag so that the wells do not
  // slide away under the pointer.
  if (!dragging) {
    Vec3 at = global_position();
    float want = std::atan2(head.origin.x - at.x, head.origin.z - at.z);
    // Takes the short way round: from -3.1 to 3.1 the difference of 6.2 becomes about -0.08.
    float diff = std::remainder(want - _yaw, MENU_TAU);
    _yaw += diff * std::min(1.0f, 6.0f * float(dt));
    set_global_transform(Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), _yaw) * Basis::from_scale(Vec3(s)), at));
  }
  if (_pitch_left != 0.0f && ui->rig.turn_pitch && !ui->rig.is_vr()) {
    // The view tips toward the opened menu; the mouse turns it as well meanwhile.
    float step = _pitch_left * std::min(1.0f, LEVEL_RATE * float(dt));
    // The last bit is taken in one step, so the remainder reaches exactly 0 and this block stops
    // running.
    if (std::abs(_pitch_left - step) < 1e-3f) step = _pitch_left;
    _pitch_left -= step;
    ui->rig.turn_pitch(step);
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
  // Without a point on the cards the press ends at the last known place.
  if (!p) pointer(ptr, false, dt);
  else pointer(*p, mouse_down, dt);
  // pointer has now seen the press. A postponed release takes effect after it, so the next frame
  // reports the button as up.
  press_unseen = false;
  if (release_due) {
    release_due = false;
    mouse_down = false;
  }
}

bool ThreeMenu::laser_frame(int h, const std::pair<Vec2, Vec3>& hit, float trigger, double dt) {
  MenuButton* b = button_at(hit.second);
  // Hover moves when the button changes, so the old one is switched off before the new one lights
  // up.
  if (b != _laser_button) {
    if (_laser_button) _laser_button->set_hover(false);
    if (b) b->set_hover(true);
    _laser_button = b;
  }
  bool pulled = trigger > 0.55f;
  // _trigger_was still holds last frame's state here; _vr_frame updates it after this call, and
  // doing so earlier would hide the pull.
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
    // A fingertip close to the cards touches them instead, so that hand gets no laser.
    if (on_cards(fp, 0.04f) && std::abs(depth) < LASER_GAP * s) continue;
    auto pose = ui->rig.controller ? ui->rig.controller(h) : std::nullopt;
    if (!pose) continue;
    Vec3 from = pose->origin, dir = -pose->basis.z();
    auto hit = _ray_cards(from, dir, false);
    if (hit && glm::length(hit->second - from) <= LASER_LEN * s) hits[size_t(h)] = hit;
  }
  int use = -1;
  // The hand that is pointing keeps the laser while it still hits; otherwise hand 1 comes before
  // hand 0. Two hands on the cards therefore do not swap control.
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
    // When the laser has just left the cards, its press is ended once before the fingertips take
    // over the pointer.
    if (_laser_hand >= 0) pointer(ptr, false, dt);
    _laser_hand = -1;
    // Kept up to date without a laser too, so a trigger already held when the laser comes back is
    // not taken for a fresh pull.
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
  // Buttons come first: one is pressed when a tip enters its box, and the tip has to leave before
  // it can press again. The rest of the frame then drives pointer with one chosen hand.
  for (auto& [b, inside_was] : _poke_in) {
    if (!b->shown() || !b->is_visible_in_tree()) {
      b->set_hover(false);
      inside_was = false;
      continue;
    }
    bool inside = false;
    for (const Vec3& t : tips) {
      Vec3 l = b->global_transform().xform_inv(t);
      // The box reaches 0.012 behind the button's base and 0.012 beyond its DEPTH, so a fast or
      // shallow poke still counts.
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
    // A hand that is pressing or dragging keeps the pointer; the other is ignored until it lets
    // go.
    if (hand >= 0 && h != hand) continue;
    auto [fp, depth] = flat_of(tips[size_t(h)]);
    bool near = on_cards(fp, 0.04f) && depth > -0.09f && depth < HOVER_DEPTH;
    bool poking = on_cards(fp, 0.0f) && depth > -0.09f && depth < POKE_DEPTH;
    // Pushing a tip into a card presses; so does closing the grip while merely near it.
    bool down = poking || (near && grips[size_t(h)]);
    // The bound hand stays down while it grips, even away from the cards, so an item can be
    // carried across a gap.
    if (hand == h && (grips[size_t(h)] || poking)) down = true;
    if (!(near || hand == h)) continue;
    // The first hand near is taken, but a later one that is down replaces it: with hand 0 hovering
    // and hand 1 poking, hand 1 leads.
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
  // Bound only while it is down on something; a press on an empty spot leaves both hands free.
  hand = busy && pick_down ? pick : -1;
}

}  // namespace vt

namespace vt {

std::vector<MenuButton*> ThreeMenu::row_buttons() const {
  std::vector<MenuButton*> out;
  // Before _build the pages have no nodes to return, so this and the accessors below answer with
  // nothing.
  if (!_built) return out;
  if (tab == 1) out = _quests->rows();
  // Tabs 4 and 5 are both served by the social page.
  if (tab == 4 || tab == 5) out = _social->rows();
  if (tab == 6) out = _collections->rows();
  return out;
}

std::vector<std::string> ThreeMenu::row_texts() const {
  std::vector<std::string> out;
  for (MenuButton* b : row_buttons()) out.push_back(b->text());
  return out;
}

MenuButton* ThreeMenu::tab_button(int t) const { return _built && t >= 0 && t < 4 ? _v->tabs[size_t(t)] : nullptr; }
MenuButton* ThreeMenu::friend_button(int k) const { return _built ? _social->friend_button(k) : nullptr; }
MenuButton* ThreeMenu::action_button() const { return _built ? _social->action_button() : nullptr; }
MenuButton* ThreeMenu::page_button(int k) const { return _built ? _quests->page_button(k) : nullptr; }

std::string ThreeMenu::crumb_text() const {
  if (!_built) return "";
  if (tab == 1) return _quests->crumb();
  if (tab == 4 || tab == 5) return _social->crumb();
  if (tab == 6) return _collections->crumb();
  return "";
}

std::string ThreeMenu::info_name_text() const { return _built ? _info->name_text() : ""; }
std::string ThreeMenu::note_text() const { return _built ? _info->note_text() : ""; }

}  // namespace vt
