/*
 * Shows a market card with a shop page and a build page, rebuilt from scratch on every refresh().
 * The purse, build mode and cursor are reached through the optional hooks in site, while prices
 * and owned pieces come from Stump. Button callbacks change that outside state and then refresh,
 * and process() also refreshes when the watched values change by other means. The laser works in
 * two steps: laser_pick() stores the button it meets and laser_press() clicks it.
 */
#include "ui/cards/stall_card.h"

#include <cctype>

#include "engine/core/log.h"
#include "game/rules/inventory.h"
#include "game/rules/stump.h"

namespace vt {

// Only the first letter of each word is changed: "corner_post" becomes "Corner Post".
std::string StallCard::kind_label(const std::string& kind) {
  std::string out;
  bool start = true;
  for (char c : kind) {
    if (c == '_') {
      out += ' ';
      start = true;
      continue;
    }
    out += start ? char(std::toupper(static_cast<unsigned char>(c))) : c;
    start = false;
  }
  return out;
}

// Lists the kinds with a positive count, in the order the JSON object yields them; next_kind()
// steps through that order. A value that can't be read as a whole number counts as 0.
std::vector<std::string> StallCard::owned() const {
  std::vector<std::string> out;
  const Json& pending = jget(Stump::data(), "pending");
  if (pending.is_object())
    for (auto it = pending.begin(); it != pending.end(); ++it)
      if (json_whole(it.value(), JsonReals::clamp).value_or(0) > 0) out.push_back(it.key());
  return out;
}

void StallCard::enter_tree() {
  Panel3D::enter_tree();
  if (!_made) {
    _made = true;
    setup_beige(SIZE);
    size = SIZE;
  }
  UiLaser::add(this);
  set_process(true);
  refresh();
}

void StallCard::exit_tree() {
  UiLaser::remove(this);
  Panel3D::exit_tree();
}

// Holds the values whose change should redraw the card. Page and build mode are not among them, so
// the methods here that change those call refresh() themselves.
std::string StallCard::_signature() const {
  Inventory* bag = site.bag ? site.bag() : nullptr;
  const std::string kind = site.build_kind ? site.build_kind() : std::string();
  return strf("%lld %s %lld %s", static_cast<long long>(bag ? bag->purse : 0), json_text(jget(Stump::data(), "pending")).c_str(),
              static_cast<long long>(jint(Stump::data(), "level", 1)), kind.c_str());
}

void StallCard::process(double dt) {
  bool show = true;
  // Without a head position the card stays visible.
  if (site.head)
    if (auto h = site.head()) show = glm::length(*h - global_position()) < SHOW;
  set_visible(show);
  // A hidden card leaves _sig untouched, so changes made meanwhile are noticed once it is shown
  // again.
  if (!show) return;
  const std::string sig = _signature();
  if (sig == _sig) return;
  _sig = sig;
  refresh();
}

void StallCard::refresh() {
  clear_items();
  // Forget the aimed button along with the old layout, so a later laser_press() can't click it.
  _hovered = nullptr;
  Inventory* bag = site.bag ? site.bag() : nullptr;
  if (!bag) return;
  ++_refreshes;
  const bool building = site.build_mode && site.build_mode();
  text(strf("STUMP MARKET   %lld gold", static_cast<long long>(bag->purse)), Vec2(0.0f, 0.215f), 26);
  button("Shop", Vec2(-0.22f, 0.16f), Vec2(0.14f, 0.05f), page == "shop" ? ON_PAGE : OFF, [this] { set_page("shop"); }, 20);
  button(std::string("Build: ") + (building ? "ON" : "off"), Vec2(0.0f, 0.16f), Vec2(0.2f, 0.05f), building ? BUILDING : OFF,
         [this] { toggle_build(); }, 20);
  if (page == "shop") {
    const Json& pending = jget(Stump::data(), "pending");
    int i = 0;
    for (const auto& [kind, price] : Stump::PRICES) {
      const int64_t have = json_whole(jget(pending, kind), JsonReals::clamp).value_or(0);
      const std::string label = strf("%s %lldg%s", kind_label(kind).c_str(), static_cast<long long>(price),
                                     have > 0 ? strf("  (%lld)", static_cast<long long>(have)).c_str() : "");
      // The callback runs long after this loop, so it carries its own copy of the kind.
      const std::string k = kind;
      // Two columns, filled left to right: item 3 lands at x = 0.17, y = 0.03.
      button(label, Vec2(-0.17f + float(i % 2) * 0.34f, 0.09f - float(i / 2) * 0.06f), Vec2(0.32f, 0.05f), GOODS,
             [this, k] { buy(k); }, 18);
      ++i;
    }
    return;
  }
  const std::string kind = site.build_kind ? site.build_kind() : std::string();
  button("Piece: " + (kind.empty() ? std::string("-") : kind), Vec2(-0.16f, 0.09f), Vec2(0.3f, 0.05f), GOODS,
         [this] { next_kind(); }, 18);
  // Makes a callback for one cursor step; dx and dz are stored by value because they are gone when
  // the button is clicked.
  auto step = [this](int dx, int dz) {
    return [this, dx, dz] {
      if (site.move_cursor) site.move_cursor(dx, dz);
      refresh();
    };
  };
  button("<", Vec2(0.08f, 0.09f), Vec2(0.06f, 0.03f), ARROW, step(-1, 0), 18);
  button(">", Vec2(0.24f, 0.09f), Vec2(0.06f, 0.03f), ARROW, step(1, 0), 18);
  button("^", Vec2(0.16f, 0.12f), Vec2(0.06f, 0.03f), ARROW, step(0, -1), 18);
  button("v", Vec2(0.16f, 0.06f), Vec2(0.06f, 0.03f), ARROW, step(0, 1), 18);
  button("Place", Vec2(-0.2f, 0.0f), Vec2(0.16f, 0.05f), BUILDING, [this] { act(site.place); }, 20);
  button("Rotate", Vec2(0.0f, 0.0f), Vec2(0.16f, 0.05f), ROTATE, [this] { act(site.rotate); }, 20);
  button("Remove", Vec2(0.2f, 0.0f), Vec2(0.16f, 0.05f), REMOVE, [this] { act(site.remove); }, 20);
}

void StallCard::set_page(const std::string& p) {
  page = p;
  refresh();
}

void StallCard::toggle_build() {
  const bool on = !(site.build_mode && site.build_mode());
  std::string kind = site.build_kind ? site.build_kind() : std::string();
  const std::vector<std::string> have = owned();
  // Keep the current kind if a piece of it is owned, else take the first owned one, or none.
  if (std::find(have.begin(), have.end(), kind) == have.end()) kind = have.empty() ? std::string() : have.front();
  if (site.set_build_mode) site.set_build_mode(on, kind);
  // The mode is asked for again instead of using on, so the page follows what the host actually
  // did.
  page = (site.build_mode && site.build_mode()) ? "build" : "shop";
  refresh();
}

bool StallCard::buy(const std::string& kind) {
  Inventory* bag = site.bag ? site.bag() : nullptr;
  const bool ok = bag && Stump::buy(*bag, kind);
  refresh();
  return ok;
}

// Wraps around: with bench and fence owned, fence leads back to bench. A kind no longer owned
// leads to the first. The build mode is passed on unchanged.
void StallCard::next_kind() {
  const std::vector<std::string> have = owned();
  if (have.empty()) return;
  const std::string kind = site.build_kind ? site.build_kind() : std::string();
  auto it = std::find(have.begin(), have.end(), kind);
  const std::string next = (it == have.end() || std::next(it) == have.end()) ? have.front() : *std::next(it);
  if (site.set_build_mode) site.set_build_mode(site.build_mode && site.build_mode(), next);
  refresh();
}

// The hook may use up the last piece of the current kind, so ownership is checked after it has run
// and the selection moves to the first kind left, or to none. The hook's own result is ignored.
void StallCard::act(const std::function<bool()>& hook) {
  if (hook) hook();
  const std::string kind = site.build_kind ? site.build_kind() : std::string();
  const std::vector<std::string> have = owned();
  if (std::find(have.begin(), have.end(), kind) == have.end()) {
    const std::string next = have.empty() ? std::string() : have.front();
    if (site.set_build_mode) site.set_build_mode(site.build_mode && site.build_mode(), next);
  }
  refresh();
}

// Needs the exact text, including changing parts such as "Build: ON" or a count in brackets.
UiButton* StallCard::button_labelled(const std::string& t) const {
  for (UiButton* b : buttons())
    if (b->label() == t) return b;
  return nullptr;
}

std::optional<Vec3> StallCard::laser_pick(const Vec3& origin, const Vec3& dir) {
  _hovered = nullptr;
  if (!is_visible_in_tree()) return std::nullopt;
  const UiLaser::ButtonPick pick = UiLaser::nearest_button(buttons(), origin, dir);
  _hovered = pick.button;
  return pick.hit;
}

// Relies on the latest laser_pick() and ignores the hit point; after a refresh() it does nothing
// until the next pick.
void StallCard::laser_press(const Vec3& hit) {
  if (_hovered) _hovered->click();
}

}  // namespace vt
