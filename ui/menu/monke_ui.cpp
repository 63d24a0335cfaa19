/*
 * Turns keys, buttons and gifts into changes of the bag, the tray and what the hands hold.
 * Flat-mode events arrive through flat_input and VR buttons are read in process; both lead to
 * open_menu, step_wheel or the use of an item. Gifts enter through give, and items the bag refuses
 * queue in pending until place_pending or flush_pending finds them room. equip sorts an item by
 * its category and drives the sword, the bow or a world hook, each hook being tested first because
 * it may be unset. Changes finish with refresh, which redraws what is open.
 */
#include "ui/menu/monke_ui.h"

#include <algorithm>
#include <cstdio>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/input/input.h"
#include "game/rules/item_table.h"
#include "ui/cards/invite_toast.h"
#include "ui/cards/ui_laser.h"
#include "ui/menu/item_wheel.h"
#include "ui/menu/three_menu.h"

namespace vt {

namespace {

// Both jars give the same kind; equip tells them apart by the fill it passes, 1.0 for the firefly
// jar and 0.0 for the empty one.
std::string light_kind(const std::string& id) { return id == "firefly_jar" || id == "empty_jar" ? "jar" : ""; }

bool in_list(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

// bag owns the inventory; the inventory pointer is a plain alias for the same object and must not
// be deleted.
MonkeUi::MonkeUi() : Node("MonkeUi"), bag(std::make_unique<Inventory>()) { inventory = bag.get(); }

// Covers a node destroyed while its listener is still registered: the callback captures this and
// must not outlive it.
MonkeUi::~MonkeUi() {
  if (_input_id >= 0) Input::remove_listener(_input_id);
}

void MonkeUi::enter_tree() {
  set_process(true);
  // The id doubles as the registered flag, so entering the tree again cannot add a second
  // listener.
  if (_input_id < 0)
    // Ahead of the flat walk's mouse look, which would turn the view with the wheel's motion.
    _input_id = Input::add_listener(this, [this](InputEvent& ev) { flat_input(ev); }, Input::Pass::UNHANDLED, -1);
}

void MonkeUi::exit_tree() {
  if (_input_id >= 0) Input::remove_listener(_input_id);
  // Back to -1 so that the next enter_tree registers afresh and the destructor does not remove the
  // listener twice.
  _input_id = -1;
}

void MonkeUi::ready() {
  // The children are built once; a set menu pointer marks that as done. The raw pointers kept
  // below refer to nodes owned by the tree through add_child.
  if (menu) return;
  gesture.slots = int(ItemTable::CATEGORIES.size());
  auto m = std::make_unique<ThreeMenu>();
  m->ui = this;
  menu = add_child(std::move(m));
  auto l = std::make_unique<UiLaser>();
  l->rig = [this]() -> std::optional<LaserRig> {
    LaserRig r;
    r.vr = rig.is_vr();
    if (r.vr && rig.controller)
      for (int h = 0; h < 2; ++h) {
        auto pose = rig.controller(h);
        // One missing hand gives up the whole rig: the list is filled in hand order, so skipping
        // hand 0 would put hand 1 at index 0.
        if (!pose) return std::nullopt;
        r.controllers.push_back({*pose, rig.trigger ? rig.trigger(h) : 0.0f, false});
      }
    return r;
  };
  l->menu_open = [this] { return menu && menu->open; };
  l->buzz = [this](int hand, float amp, float secs) { buzz(hand, amp, secs); };
  laser = add_child(std::move(l));
  auto t = std::make_unique<InviteToast>();
  t->head = [this]() -> std::optional<Transform3D> { return rig.head_xf(); };
  t->fingertips = [this] {
    std::vector<Vec3> out;
    if (auto tips = rig.fingertips ? rig.fingertips() : std::nullopt) out.assign(tips->begin(), tips->end());
    return out;
  };
  invite = add_child(std::move(t));
  wheel = add_child(std::make_unique<ItemWheel>());
  wheel->hide();
  // The carried menu (with its dragged chip) and the wheel are drawn over the world: palms, bodies
  // and the sea never cut them.
  menu->set_over_world(true);
  wheel->set_over_world(true);
  // Connected before the sword sync and the first drawing, so a bag change from here on reaches
  // the open menu and wheel.
  inventory->changed.connect(this, [this] { refresh(); });
  if (sword) inventory->sync_sword(sword->owned);
  menu->redraw();
  wheel->show_slots(inventory->wheel_slots());
}

// Closed views are skipped without harm: show_menu redraws on opening, and step_wheel refills the
// wheel when it opens.
void MonkeUi::refresh() {
  if (menu && menu->open) menu->redraw();
  if (wheel && gesture.is_open) {
    wheel->show_slots(inventory->wheel_slots());
    wheel->set_selected(gesture.selected);
  }
}

void MonkeUi::open_menu(bool on) {
  if (!menu) return;
  // The tab is reset while the menu still counts as closed, so set_tab plays no click of its own
  // beside the one from show_menu.
  if (on && !menu->open) menu->set_tab(0);
  menu->show_menu(on);
}

std::vector<MenuRow> MonkeUi::rows(const std::string& list) const {
  if (list != "QUESTS") return {};
  return quest_rows(menu ? menu->quests().page : 1);
}

// Sums over the queue because one id can have several entries: give merges a remainder into the
// last entry alone.
int64_t MonkeUi::pending_count(const std::string& id) const {
  int64_t n = 0;
  for (const auto& [pid, c] : pending)
    if (pid == id) n += c;
  return n;
}

// Rebuilds the note from the whole queue, so it has to run after each change of pending. Entries
// of 2 and 3 give "5 items"; an empty queue clears the note, including one left by take_off.
void MonkeUi::_note_tray() {
  if (pending.empty()) {
    tray_note.clear();
    return;
  }
  int64_t n = 0;
  for (const auto& e : pending) n += e.second;
  char buf[160];
  std::snprintf(buf, sizeof buf, "Bag full: %lld item%s wait in the tray - make room", (long long)n, n == 1 ? "" : "s");
  tray_note = buf;
}

// Adds what fits and queues the rest: of 10 given with room for 7, put is 7 and 3 wait in the
// tray. Counts of zero or less and ids unknown to the item table are ignored; coins skip the table
// check and the tray.
void MonkeUi::give(const std::string& id, int64_t n) {
  if (n <= 0) return;
  if (id != Inventory::COIN && !ItemTable::has(id)) {
    log_warn(strf("MonkeUi: give of unknown item '%s' ignored", text_cut(id, 40).c_str()));
    return;
  }
  int64_t put = inventory->add(id, n);
  int64_t rest = n - put;
  if (rest > 0 && id != Inventory::COIN) {
    // What does not fit waits in the tray until there is room; nothing given is lost.
    if (!pending.empty() && pending.back().first == id)
      pending.back().second += rest;
    else
      pending.emplace_back(id, rest);
    _note_tray();
    log_info(strf("MonkeUi: bag full, %lld of '%s' wait in the tray", (long long)rest, id.c_str()));
  }
  // The first sight of an id joins a batch. The emit is deferred once, so several new items given
  // before it runs are announced together; without a tree it fires at once. The ObjectRef lets the
  // deferred call find nothing if this node has gone by then.
  if (!seen.count(id)) {
    seen.insert(id);
    first_seen.push_back(id);
    if (!_unlock_queued) {
      _unlock_queued = true;
      ObjectRef<MonkeUi> self(this);
      auto fire = [self] {
        if (MonkeUi* u = self.get()) u->_emit_unlocked();
      };
      if (SceneTree* t = tree())
        t->call_deferred(fire);
      else
        fire();
    }
  }
  refresh();
  buzz(1, 0.5, 0.08);
}

void MonkeUi::_emit_unlocked() {
  // The flag and the batch are reset before the emit, so a listener that calls give starts a new
  // batch instead of changing the one being sent.
  _unlock_queued = false;
  std::vector<std::string> batch;
  batch.swap(first_seen);
  if (!batch.empty()) unlocked.emit(batch);
}

// Moves the front entry of the tray into the bag and tells whether anything moved. A negative slot
// asks for the first free one; with none free, add may still top up stacks already there.
bool MonkeUi::place_pending(int slot) {
  if (pending.empty()) return false;
  // A copy: n stays the count from before, while the queue entry is rewritten below.
  auto [id, n] = pending.front();
  int i = slot < 0 ? inventory->first_free() : slot;
  if (i >= 0) {
    int64_t left = inventory->place(i, id, n);
    // place returns what it could not put down, so an unchanged count means the slot took nothing.
    if (left == n) return false;
    pending.front().second = left;
    if (left > 0) {
      // The rest goes where the bag has room; what still finds none keeps waiting.
      int64_t more = inventory->add(id, left);
      // With 10 waiting, a slot that leaves 4 and an add that takes 3 of those keep 1 at the
      // front.
      pending.front().second = left - more;
    }
  } else {
    int64_t more = inventory->add(id, n);
    if (more == 0) {
      refresh();
      return false;
    }
    pending.front().second = n - more;
  }
  if (pending.front().second <= 0) pending.pop_front();
  _note_tray();
  refresh();
  return true;
}

void MonkeUi::flush_pending() {
  // Stops as soon as a pass places nothing, so a full bag keeps the rest waiting.
  for (size_t guard = 0; !pending.empty() && guard < 1000; ++guard) {
    size_t before = pending.size();
    int64_t front = pending.front().second;
    if (!place_pending(-1)) break;
    // Progress shows as a shorter queue or a smaller front count; a pass with neither ends the
    // loop.
    if (pending.size() == before && pending.front().second == front) break;
  }
}

void MonkeUi::equip_slot(int i) {
  auto slots = inventory->wheel_slots();
  // The negative test has to come before the cast to size_t, which would turn -1 into a huge
  // index.
  if (i < 0 || size_t(i) >= slots.size() || slots[size_t(i)].item.empty()) return;
  equip(slots[size_t(i)].item);
}

// The world's answer wins where its hook is set; _stilts is the fallback that set_stilts keeps up
// to date.
bool MonkeUi::stilts_worn() const { return world.stilts_worn ? world.stilts_worn() : _stilts; }

void MonkeUi::_stow_sword() {
  if (!sword || sword->holder < 0) return;
  sword->stow();
  sword->hip = 1;
}

void MonkeUi::_stow_bow() {
  if (bow && bow->holder >= 0) bow->equip(-1);
}

// Undoes the marks equip leaves when it brings the bow out: the sword's stashed flag and the bow's
// slung flag.
void MonkeUi::_bag_bow() {
  if (sword) sword->stashed = false;
  if (bow) {
    bow->slung = false;
    bow->visible = false;
  }
}

// Brings a blade to hand 1, or stows it when that very id is already there, so a second use puts
// it away. The same blade in hand 0 is not stowed but received by hand 1. The bow is cleared away
// in either case.
void MonkeUi::_blade(const std::string& id) {
  if (!sword) return;
  _stow_bow();
  _bag_bow();
  if (sword->holder == 1 && sword->held_id == id) {
    _stow_sword();
    return;
  }
  sword->set_tool(id);
  sword->receive(1);
}

void MonkeUi::equip(const std::string& id) {
  std::string cat = ItemTable::category_of(id);
  // Armour branches off before the count check because a worn piece may have no copy in the bag,
  // and wear must still be able to take it off.
  if (cat == "armour") {
    wear(id);
    return;
  }
  if (inventory->count(id) <= 0) return;
  if (id == STILTS) {
    set_stilts(!stilts_worn());
    return;
  }
  // Using one of these kinds takes the stilts off, the counterpart of set_stilts stowing the sword
  // and the bow when they go on.
  if (stilts_worn() && (cat == "weapon" || cat == "ranged" || cat == "tool" || cat == "food" || cat == "potion"))
    set_stilts(false);
  if (id == "raft") {
    Transform3D head = rig.head_xf();
    bool placed = world.place_raft && world.place_raft(head.origin, -head.basis.z());
    buzz(1, 0.6, 0.06);
    if (placed && menu) menu->show_menu(false);
    refresh();
    return;
  }
  if (std::string kind = light_kind(id); !kind.empty()) {
    double fill = id == "firefly_jar" ? 1.0 : 0.0;
    // The order matters: the light is handed over first, and a jar leaves the bag only once the
    // hook has accepted it.
    if (world.give_light && world.give_light(kind, fill) && inventory->take(id, 1)) {
      buzz(1, 0.6, 0.06);
      if (menu) menu->show_menu(false);
    }
    refresh();
    return;
  }
  std::string base = ItemTable::base_of(id);
  if ((cat == "weapon" || cat == "ranged") && base == "bow" && bow) {
    // Using the bow already in hand puts it away. Another skin is set before the bow goes to hand
    // 1, and the sword is stowed and marked stashed.
    if (bow->holder >= 0 && bow->skin == id) {
      bow->equip(-1);
    } else {
      bow->set_skin(id);
      _stow_sword();
      if (sword) sword->stashed = true;
      bow->slung = true;
      bow->equip(1);
    }
  } else if ((cat == "weapon" || cat == "ranged") && base == "sword" && sword) {
    sword->whip.clear();
    _blade(id);
  } else if (cat == "tool") {
    if (sword) sword->whip = (id == "whip" || id == "spiked_whip") ? id : "";
    if (base == "axe" && sword) {
      // The whip id set above is saved across _blade and written back, so it holds whatever
      // set_tool does to it.
      std::string whip = sword->whip;
      _blade(id);
      sword->whip = whip;
    }
  } else if (cat == "food") {
    _stow_sword();
    _stow_bow();
    // Eaten only when a fruit of it comes into the hand: while nothing can be made of it, it stays.
    std::vector<std::string> kinds = world.fruit_kinds ? world.fruit_kinds() : std::vector<std::string>{};
    if (in_list(kinds, id) && world.spawn_fruit && inventory->take(id, 1)) world.spawn_fruit(id);
  } else if (cat == "material") {
    // The item is taken before it is dropped, so a failed take creates no copy in the world. The
    // early return keeps a dropped item from being picked below.
    if (world.drop_item && inventory->take(id, 1)) {
      Transform3D head = rig.head_xf();
      Vec3 fwd = -head.basis.z();
      world.drop_item(id, head.origin + fwd * 0.4f, fwd * 0.5f);
      refresh();
      return;
    }
  } else if (cat == "potion") {
    _stow_sword();
    _stow_bow();
    if (world.has_potion_spawner && world.has_potion_spawner() && inventory->take(id, 1) && world.give_potion)
      world.give_potion(id);
  }
  // Shared end of the branches that did not return. It is also reached when a weapon was just put
  // away, so equipped reports a use, not that the item is in hand.
  inventory->pick(id);
  if (cat == "weapon" || cat == "ranged") last_weapon = id;
  buzz(1, 0.6, 0.06);
  equipped.emit(id);
  refresh();
}

void MonkeUi::set_stilts(bool on) {
  if (stilts_worn() == on) return;
  // Putting them on needs a pair in the bag; taking them off does not, so stilts whose item has
  // gone can still come off.
  if (on && inventory->count(STILTS) <= 0) return;
  if (on) {
    _stow_sword();
    _stow_bow();
  }
  _stilts = on;
  if (world.set_stilts_worn) world.set_stilts_worn(on);
  buzz(0, 0.6, 0.06);
  buzz(1, 0.6, 0.06);
  equipped.emit(STILTS);
  refresh();
}

// Toggles a piece: a copy in the bag is put on, otherwise the worn piece of that id is taken off.
// Returns false when nothing changed, as for an item whose slot is not an armour slot.
bool MonkeUi::wear(const std::string& id) {
  std::string slot = ItemTable::info(id).slot;
  const auto& slots = Inventory::ARMOUR_SLOTS;
  if (std::find(slots.begin(), slots.end(), slot) == slots.end()) return false;
  if (inventory->count(id) > 0) {
    if (!inventory->equip(id)) return false;
  } else {
    auto it = inventory->armour.find(slot);
    if (it == inventory->armour.end() || it->second != id) return false;
    return take_off(slot);
  }
  buzz(1, 0.6, 0.06);
  equipped.emit(id);
  if (world.save_bound && world.save_bound() && world.request_save) world.request_save();
  refresh();
  return true;
}

bool MonkeUi::take_off(const std::string& slot) {
  auto it = inventory->armour.find(slot);
  if (it == inventory->armour.end() || it->second.empty()) return false;
  // Copied before unequip, which may change the entry the iterator points to; the signal below
  // still needs the id.
  std::string id = it->second;
  if (!inventory->unequip(slot)) {
    tray_note = "No room in the bag to take that off";
    refresh();
    return false;
  }
  buzz(1, 0.6, 0.06);
  equipped.emit(id);
  if (world.save_bound && world.save_bound() && world.request_save) world.request_save();
  refresh();
  return true;
}

// Any bow id puts the bow away, while a blade is stowed only if it is the one held.
void MonkeUi::put_away(const std::string& id) {
  if (ItemTable::base_of(id) == "bow") {
    _stow_bow();
    _bag_bow();
  } else if (sword && sword->holder >= 0 && sword->held_id == id) {
    _stow_sword();
  }
  refresh();
}

// Compares the exact id, so another skin of the same base does not count as held.
bool MonkeUi::holding(const std::string& id) const {
  std::string base = ItemTable::base_of(id);
  if (base == "bow") return bow && bow->holder >= 0 && bow->skin == id;
  if (base == "sword" || base == "axe") return sword && sword->holder >= 0 && sword->held_id == id;
  return false;
}

void MonkeUi::buzz(int hand, double amp, double secs) {
  if (rig.is_vr() && rig.pulse) rig.pulse(hand, amp, secs);
}

void MonkeUi::_place_wheel() {
  if (!wheel) return;
  Transform3D head = rig.head_xf();
  Vec3 at;
  if (rig.is_vr()) {
    auto pose = rig.controller ? rig.controller(1) : std::nullopt;
    at = (pose ? pose->origin : head.origin) + Vec3(0, 0.1f, 0);
  } else {
    at = head.xform(Vec3(0, -0.02f, -0.32f));
  }
  Vec3 to_head = head.origin - at;
  // Guards the direction: with the wheel right at the head there is nothing to look along, so the
  // head's own back axis is used.
  if (glm::length(to_head) < 1e-5f) to_head = head.basis.z();
  // Front (+z) toward the head, the head's up as up.
  Basis b = Basis::looking_at(-to_head, head.basis.y());
  wheel->set_global_transform(Transform3D(b, at));
}

// One step of the wheel, fed by the VR stick or by made-up clicks from the Q key. was_open is read
// before update so that the opening step can be told apart: it places and fills the wheel, later
// steps move it along. The pick is equipped last, after visibility and turning are settled.
void MonkeUi::step_wheel(Vec2 stick, bool click, double dt) {
  bool was_open = gesture.is_open;
  int pick = gesture.update(stick, click, dt);
  if (gesture.is_open && !was_open) {
    _place_wheel();
    wheel->show_slots(inventory->wheel_slots());
    buzz(1, 0.3, 0.03);
  }
  wheel->set_visible(gesture.is_open);
  if (gesture.is_open) {
    if (was_open) _place_wheel();
    if (wheel->set_selected(gesture.selected)) buzz(1, 0.15, 0.015);
  }
  if (rig.set_turn_blocked) rig.set_turn_blocked(gesture.is_open);
  if (pick >= 0) equip_slot(pick);
}

void MonkeUi::flat_wheel_follow(Vec2 off) {
  if (!gesture.is_open) return;
  // 100 pixels count as a full stick, and y flips because screen y grows downward: an offset of
  // (0, -50) becomes (0, 0.5). Below POINT the last choice stays.
  Vec2 d(off.x / 100.0f, -off.y / 100.0f);
  if (glm::length(d) > WheelGesture::POINT) gesture.selected = gesture.slot_at(d);
  wheel->set_selected(gesture.selected);
  _place_wheel();
}

void MonkeUi::flat_input(InputEvent& ev) {
  if (rig.is_vr() || ev.handled) return;
  if (ev.type == InputEvent::Type::MOUSE_BUTTON && ev.button == MouseButton::LEFT && menu && menu->open) {
    if (ev.pressed) {
      Camera3D* cam = rig.camera ? rig.camera() : nullptr;
      Vec2 view = rig.view_size ? rig.view_size() : Vec2(1280, 720);
      // A captured pointer has no useful position of its own, so the middle of the view does the
      // pointing.
      Vec2 at = Input::is_mouse_captured() ? view * 0.5f : ev.position;
      // A press that hits a button stops here; other presses go to the menu as the start of a tap,
      // drag or scroll.
      if (menu->click_at(cam, at, view)) {
        ev.handled = true;
        return;
      }
    }
    menu->mouse_button(ev.pressed);
    ev.handled = true;
    return;
  }
  if (ev.type == InputEvent::Type::MOUSE_MOTION && _q_down && Input::is_mouse_captured()) {
    // A single non-finite motion would spoil the running sum for good, so it is dropped.
    if (std::isfinite(ev.relative.x) && std::isfinite(ev.relative.y)) _wheel_lead += ev.relative;
    // Scales the sum back onto a circle: (200, 0) is multiplied by 150 / 200 and becomes (150, 0).
    if (float l = glm::length(_wheel_lead); l > WHEEL_LEAD_PX) _wheel_lead *= WHEEL_LEAD_PX / l;
    ev.handled = true;
    return;
  }
  if (ev.type != InputEvent::Type::KEY || ev.echo) return;
  if (ev.key == Key::Q) {
    if (ev.pressed && !_q_down) {
      _q_down = true;
      _wheel_lead = Vec2(0.0f);
      gesture.close();
      // A press and a release of the stick click open the wheel through the same path as in VR.
      step_wheel(Vec2(0), true, 0);
      step_wheel(Vec2(0), false, 0);  // the click's button goes back up
    } else if (!ev.pressed && _q_down) {
      _q_down = false;
      // Read before close, which may clear the choice. The idle step then hides the wheel and
      // frees turning before the item is equipped.
      int keep = gesture.selected;
      gesture.close();
      step_wheel(Vec2(0), false, 0);
      if (keep >= 0) equip_slot(keep);
    }
    ev.handled = true;
    return;
  }
  if (!ev.pressed) return;
  if (ev.key == Key::TAB) {
    if (menu) open_menu(!menu->open);
    ev.handled = true;
    return;
  }
  // Keys 1 to 9 map to 0 to 8. With the menu open they tap bag cells; otherwise 1 to 4 use wheel
  // slots, and 5 to 9 are marked handled without effect.
  int k = int(ev.key) - int(Key::NUM_1);
  if (k >= 0 && k < 9) {
    if (menu && menu->open)
      menu->press_cell(k);
    else if (k < 4)
      equip_slot(k);
    ev.handled = true;
  }
}

void MonkeUi::process(double dt) {
  if (sword) {
    for (const char* id : {"sword", "axe"}) {
      if (sword->owned) {
        // Runs each frame, so the tray is counted too: with a full bag the blade waits there, and
        // without that check another would be given every frame.
        if (inventory->count(id) <= 0 && pending_count(id) <= 0) give(id, 1);
      } else {
        pending.erase(std::remove_if(pending.begin(), pending.end(), [&](const ItemPair& e) { return e.first == id; }),
                      pending.end());
        if (int64_t n = inventory->count(id); n > 0) inventory->take(id, n);
      }
    }
  }
  if (rig.is_vr()) {
    bool y = rig.left_upper_button && rig.left_upper_button();
    // Acts on the change from up to down, so holding the button does not open and close the menu
    // frame after frame.
    if (y && !_y_was) open_menu(!(menu && menu->open));
    _y_was = y;
    Vec2 stick = rig.right_stick ? rig.right_stick() : Vec2(0);
    bool click = rig.right_stick_click && rig.right_stick_click();
    step_wheel(stick, click, dt);
  } else if (_q_down) {
    Vec2 view = rig.view_size ? rig.view_size() : Vec2(1280, 720);
    flat_wheel_follow(Input::is_mouse_captured() ? _wheel_lead : Input::mouse_position() - view * 0.5f);
  }
}

}  // namespace vt
