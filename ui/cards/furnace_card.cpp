/*
 * Shows either a furnace record or a chest piece on a panel in the world, and also drives
 * countdown labels for nearby furnaces. Opening a card stores a pointer and calls refresh(), which
 * drops every button and rebuilds them from the bag and the record. Button callbacks change that
 * data through FurnaceLogic or Stump, then refresh again. The countdowns run apart from this, from
 * process(). The laser must pick before it presses, because the press clicks whatever the last
 * pick found.
 */
#include "ui/cards/furnace_card.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/math/color.h"
#include "game/rules/inventory.h"
#include "game/rules/item_table.h"
#include "game/rules/monke_height.h"
#include "game/rules/stump.h"

namespace vt {

namespace {

Color item_colour(const std::string& id, bool selected) {
  const Color c = ItemTable::has(id) ? ItemTable::info(id).color : Color(0.8f, 0.8f, 0.8f, 1.0f);
  return selected ? lightened(c, 0.5f) : c;
}

// The offset runs along the button's own z axis, so it follows the panel's rotation. A null button
// gives the world origin.
Vec3 front_of(UiButton* b, float out) {
  return b ? b->global_transform().xform(Vec3(0.0f, 0.0f, out)) : Vec3(0.0f);
}

}  // namespace

void FurnaceCard::enter_tree() {
  Panel3D::enter_tree();
  // The node can enter the tree more than once; the first label slot tells whether the one-time
  // setup has been done.
  if (_timers[0] == nullptr) {
    setup_beige(SIZE);
    size = SIZE;
    for (int i = 0; i < TIMERS; ++i) {
      auto l = FurnaceLogic::make_label();
      l->set_name(strf("SmeltTimer%d", i));
      l->set_top_level(true);
      // At a monke's furnace, a few steps away: smaller than the table's countdown.
      l->pixel_size = TIMER_PIXEL;
      _timers[size_t(i)] = _timer_parent()->add_child(std::move(l));
    }
  }
  UiLaser::add(this);
  set_process(true);
}

void FurnaceCard::exit_tree() {
  UiLaser::remove(this);
  Panel3D::exit_tree();
}

// The countdowns hang under the stump (the card's parent), in world coordinates.
Node3D* FurnaceCard::_timer_parent() const {
  if (auto* p = dynamic_cast<Node3D*>(parent())) return p;
  return const_cast<FurnaceCard*>(this);
}

double FurnaceCard::_now() const { return site.now ? site.now() : Stump::now(); }

void FurnaceCard::open(FurnaceRecord& record) {
  // Only the address is kept, so the record must stay alive and in place until close() or another
  // open call. Clearing the other pointer matters because refresh() tests the furnace first.
  furnace = &record;
  chest = nullptr;
  held = -1;
  set_visible(true);
  refresh();
}

void FurnaceCard::open_chest(Json& chest_piece) {
  chest = &chest_piece;
  furnace = nullptr;
  held = -1;
  set_visible(true);
  refresh();
}

void FurnaceCard::close() {
  furnace = nullptr;
  chest = nullptr;
  held = -1;
  _hovered = nullptr;
  set_visible(false);
}

std::vector<int> FurnaceCard::offered() const {
  std::vector<int> out;
  Inventory* bag = site.bag ? site.bag() : nullptr;
  if (!bag || !furnace) return out;
  const bool pub = FurnaceLogic::is_public(*furnace);
  // Returns bag slot numbers, not stacks. With slot 0 empty, slot 1 smeltable, slot 2 neither and
  // slot 3 coal, a private furnace gives {1, 3} and a public one {1}.
  for (int i = 0; i < int(bag->slots.size()) && int(out.size()) < LEFT_ROWS; ++i) {
    const ItemStack& s = bag->slots[size_t(i)];
    if (s.empty()) continue;
    if (Stump::smelt_row(s.id) || (!pub && s.id == FurnaceLogic::COAL)) out.push_back(i);
  }
  return out;
}

void FurnaceCard::refresh() {
  Inventory* bag = site.bag ? site.bag() : nullptr;
  // Connects once, however often the card refreshes. A hidden card ignores bag changes, since
  // opening it redraws anyway.
  if (bag && !_bag_hooked) {
    _bag_hooked = true;
    ObjectRef<FurnaceCard> self(this);
    bag->changed.connect(this, [self] {
      if (FurnaceCard* c = self.get())
        if (c->is_visible_in_tree()) c->refresh();
    });
  }
  clear_items();
  // These point at buttons just cleared, so they are reset before anything can use them, even when
  // there is no bag to draw from.
  _in = _out = _coal = nullptr;
  _hovered = nullptr;
  if (!bag) return;
  if (furnace)
    _draw_furnace();
  else if (chest)
    _draw_chest();
}

void FurnaceCard::_draw_furnace() {
  Inventory* bag = site.bag();
  FurnaceRecord& rec = *furnace;
  const double t = _now();
  // Brings the record up to the current time first, so the amounts read below are not stale.
  FurnaceLogic::advance(rec, t);
  const bool pub = FurnaceLogic::is_public(rec);
  text(pub ? PUBLIC_TITLE : "FURNACE", Vec2(0.0f, 0.17f), 30);
  std::vector<int> rows = offered();
  for (size_t r = 0; r < rows.size(); ++r) {
    const int idx = rows[r];
    const ItemStack& s = bag->slots[size_t(idx)];
    button(strf("%s x%lld", ItemTable::name_of(s.id).c_str(), static_cast<long long>(s.count)),
           Vec2(-0.18f, 0.09f - 0.07f * float(r)), Vec2(0.22f, 0.06f), item_colour(s.id, held == idx),
           [this, idx] {
             // Tapping a row only marks the slot; the redraw lightens its colour, and _put() does
             // the moving.
             held = idx;
             refresh();
           },
           20);
  }
  const ItemStack in = FurnaceLogic::input(rec);
  std::string in_text = "IN: drop here";
  if (!in.empty())
    in_text = strf("IN: %s x%lld (%.0fs each)", ItemTable::name_of(in.id).c_str(), static_cast<long long>(in.count),
                   Stump::smelt_time(in.id, pub));
  _in = button(in_text, Vec2(0.15f, 0.06f), Vec2(0.26f, 0.08f), FurnaceLogic::smelting(rec) ? SMELTING : COLD,
               [this] { _put(); }, 18);
  if (!pub) {
    // A missing or non-numeric burn value counts as 0, as does a negative one. The cast drops the
    // fraction, so 7.9 shows as 7s.
    const double fire = std::max(0.0, jget(rec, "burn").is_number() ? rec["burn"].get<double>() : 0.0);
    const int64_t coal = json_whole(jget(rec, "coal"), JsonReals::clamp).value_or(0);
    // Same callback as the IN button: put() gets only the held slot, so which of the two was
    // pressed makes no difference.
    _coal = button(strf("COAL: %lld  (fire %ds)", static_cast<long long>(coal), int(fire)), Vec2(0.15f, 0.13f),
                   Vec2(0.26f, 0.05f), COAL_BTN, [this] { _put(); }, 16);
  }
  const ItemStack out = FurnaceLogic::output(rec);
  _out = button(out.empty() ? std::string("OUT: -")
                            : strf("OUT: %s x%lld", ItemTable::name_of(out.id).c_str(), static_cast<long long>(out.count)),
                Vec2(0.15f, -0.06f), Vec2(0.26f, 0.08f), OUT_BTN, [this] { _take(); }, 18);
}

void FurnaceCard::_put() {
  Inventory* bag = site.bag ? site.bag() : nullptr;
  // The bag may have changed since the slot was marked, so the index is checked again. If put()
  // returns false, the slot stays held.
  if (!bag || !furnace || held < 0 || held >= int(bag->slots.size())) return;
  if (FurnaceLogic::put(*bag, *furnace, held, _now())) held = -1;
  refresh();
}

void FurnaceCard::_take() {
  Inventory* bag = site.bag ? site.bag() : nullptr;
  if (!bag || !furnace) return;
  // The output stack and button positions are read before take(), which can empty the output and,
  // through the bag's change signal, rebuild the buttons.
  const ItemStack out = FurnaceLogic::output(*furnace);
  const Vec3 from = front_of(_in, 0.0f), to = front_of(_out, 0.04f);
  const int64_t moved = FurnaceLogic::take(*bag, *furnace, _now());
  if (moved > 0 && site.merge && !out.empty()) site.merge({Stump::smelted_from(out.id)}, {from}, to, out.id);
  refresh();
}

void FurnaceCard::_draw_chest() {
  Inventory* bag = site.bag();
  Json& piece = *chest;
  text("CHEST  (tap to move)", Vec2(0.0f, 0.17f), 30);
  int row = 0;
  // Empty slots take no row: with slots 0 and 2 filled, they land at y 0.1 and 0.045, while the
  // second callback still stores slot 2.
  for (int i = 0; i < int(bag->slots.size()) && row < CHEST_ROWS; ++i) {
    const ItemStack& s = bag->slots[size_t(i)];
    if (s.empty()) continue;
    button(strf("%s x%lld", ItemTable::name_of(s.id).c_str(), static_cast<long long>(s.count)),
           Vec2(-0.16f, 0.1f - 0.055f * float(row)), Vec2(0.24f, 0.048f), item_colour(s.id, false),
           [this, i] {
             if (Inventory* b = site.bag ? site.bag() : nullptr)
               if (chest) Stump::store(*b, *chest, i);
             refresh();
           },
           18);
    ++row;
  }
  const Json& slots = jget(piece, "slots");
  if (!slots.is_array()) return;
  // Here empty slots are drawn too, as "-", so button k always stands for chest slot k.
  for (int k = 0; k < int(slots.size()); ++k) {
    const ItemStack s = ItemStack::from_json(slots[size_t(k)]);
    button(s.empty() ? std::string("-") : strf("%s x%lld", ItemTable::name_of(s.id).c_str(), static_cast<long long>(s.count)),
           Vec2(0.17f, 0.12f - 0.034f * float(k)), Vec2(0.24f, 0.03f), SLOT_BTN,
           [this, k] {
             if (Inventory* b = site.bag ? site.bag() : nullptr)
               if (chest) Stump::withdraw(*b, *chest, k);
             refresh();
           },
           14);
  }
}

void FurnaceCard::process(double dt) {
  _clock += dt;
  // Skips frames until enough time has built up, so label texts are not rebuilt every frame.
  if (_clock < TIMER_EVERY) return;
  _clock = 0.0;
  _timers_step();
}

void FurnaceCard::_timers_step() {
  std::vector<std::pair<Node3D*, FurnaceRecord*>> list;
  if (site.furnaces) list = site.furnaces();
  const double t = _now();
  for (int i = 0; i < TIMERS; ++i) {
    Label3D* l = _timers[size_t(i)];
    if (!l) continue;
    // Label i follows list entry i; labels without a usable entry are hidden, and entries past
    // TIMERS get none.
    if (i >= int(list.size()) || !list[size_t(i)].first || !list[size_t(i)].second) {
      l->set_visible(false);
      continue;
    }
    const std::string s = FurnaceLogic::timer_text(*list[size_t(i)].second, t);
    // The open card says the same and would sit behind it.
    const bool behind_card = is_visible_in_tree() && furnace == list[size_t(i)].second;
    FurnaceLogic::show_text(*l, behind_card ? std::string() : s);
    if (behind_card) continue;
    if (s.empty()) continue;
    // Tests the ending only, so text may come before it. The length check comes first because the
    // unsigned subtraction would wrap on shorter strings.
    const bool ready = s.size() >= 6 && s.compare(s.size() - 6, 6, "READY!") == 0;
    l->modulate_color = ready ? READY : s == "NEEDS COAL" ? NEEDS : COUNTING;
    l->set_global_position(list[size_t(i)].first->global_position() + Vec3(0.0f, TIMER_UP, 0.0f));
  }
}

std::optional<Vec3> FurnaceCard::laser_pick(const Vec3& origin, const Vec3& dir) {
  // Cleared before the visibility test, so a hidden card or a miss leaves nothing to click.
  _hovered = nullptr;
  if (!is_visible_in_tree()) return std::nullopt;
  const UiLaser::ButtonPick pick = UiLaser::nearest_button(buttons(), origin, dir);
  _hovered = pick.button;
  return pick.hit;
}

void FurnaceCard::laser_press(const Vec3& hit) {
  // The hit point is not used. A refresh since the last pick has reset the hovered button, and the
  // press then does nothing.
  if (_hovered) _hovered->click();
}

}  // namespace vt
