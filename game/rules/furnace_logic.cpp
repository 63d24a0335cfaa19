/*
 * Runs furnaces stored as JSON records, bringing them up to date from timestamps when they are
 * used instead of ticking. A public furnace holds a separate slot per player and leaves the
 * smelting to Stump, while a private one has a single queue that burns coal and is advanced here.
 * Putting, taking and the timer text first advance the record to the given time, so the time
 * passed in should not run backwards.
 */
#include "game/rules/furnace_logic.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/scene3d/label_3d.h"

namespace vt {

namespace {

constexpr double EPS = 0.000001;

double num(const Json& v, double def = 0.0) {
  return v.is_number() && std::isfinite(v.get<double>()) ? v.get<double>() : def;
}

// Clamped so a huge saved number never overflows the conversion.
int64_t whole(const Json& v) { return std::max<int64_t>(0, json_whole(v, JsonReals::clamp).value_or(0)); }

const std::string& key_of(const std::string& pid) { return pid.empty() ? FurnaceLogic::me : pid; }

// Replays the time since "qt" in steps, each ending when the time, the burning coal or the current
// item runs out. "qt" moves to t even when nothing can smelt, so time spent idle, without coal or
// with a blocked tray is not credited later.
void advance_private(FurnaceRecord& r, double t) {
  // A record without "qt" gets no elapsed time; the first call only starts its clock.
  double dt = r.contains("qt") ? t - num(r["qt"], t) : 0.0;
  r["qt"] = t;
  ItemStack q = ItemStack::from_json(jget(r, "q"));
  if (q.empty() || dt <= 0.0) return;
  const SmeltRow* s = Stump::smelt_row(q.id);
  if (!s) return;
  double per = Stump::smelt_time(q.id, false);
  double prog = num(jget(r, "prog"));
  double burn = num(jget(r, "burn"));
  int64_t coal = whole(jget(r, "coal"));
  ItemStack out = ItemStack::from_json(jget(r, "out"));
  while (dt > EPS && q.count > 0) {
    // The tray holds one kind of product, so a different one left there halts smelting until it is
    // taken.
    if (!out.empty() && out.id != s->product) break;
    if (burn <= EPS) {
      if (coal <= 0) break;
      --coal;
      burn += FurnaceLogic::COAL_BURN;
    }
    // With 25 seconds to replay, 12 of burn and an item needing 10 that stands at 4, the first
    // step is 6 and finishes the item. The next step is the remaining 6 of burn, after which
    // another coal is needed.
    double step = std::min({dt, burn, per - prog});
    dt -= step;
    burn -= step;
    prog += step;
    // The small tolerance keeps rounding error from leaving an item a hair short of done.
    if (prog >= per - EPS) {
      prog = 0.0;
      --q.count;
      out = {s->product, (out.empty() ? 0 : out.count) + 1};
    }
  }
  r["prog"] = q.count > 0 ? prog : 0.0;
  r["burn"] = std::max(0.0, burn);
  r["coal"] = coal;
  r["q"] = q.to_json();
  r["out"] = out.to_json();
}

}  // namespace

bool FurnaceLogic::is_public(const FurnaceRecord& record) { return jbool(record, "public"); }

// Creates the player's slot on first use, so even reading a public furnace's input can write to
// the record. An empty pid means FurnaceLogic::me. The reference points into the record and must
// not outlive it.
FurnaceRecord& FurnaceLogic::slot(FurnaceRecord& record, const std::string& pid) {
  if (!record["players"].is_object()) record["players"] = Json::object();
  Json& players = record["players"];
  Json& s = players[key_of(pid)];
  if (!s.is_object() || s.empty()) s = Stump::new_furnace(true);
  return s;
}

ItemStack FurnaceLogic::input(FurnaceRecord& record, const std::string& pid) {
  if (is_public(record)) return ItemStack::from_json(jget(slot(record, pid), "in"));
  return ItemStack::from_json(jget(record, "q"));
}

ItemStack FurnaceLogic::output(FurnaceRecord& record, const std::string& pid) {
  if (is_public(record)) return ItemStack::from_json(jget(slot(record, pid), "out"));
  return ItemStack::from_json(jget(record, "out"));
}

// Tells only that input is waiting; a private furnace that is out of coal still counts as
// smelting.
bool FurnaceLogic::smelting(FurnaceRecord& record, const std::string& pid) { return !input(record, pid).empty(); }

void FurnaceLogic::advance(FurnaceRecord& record, double t, const std::string& pid) {
  if (is_public(record))
    Stump::advance(slot(record, pid), t);
  else
    advance_private(record, t);
}

bool FurnaceLogic::put(Inventory& bag, FurnaceRecord& record, int bag_slot, double t, const std::string& pid) {
  if (is_public(record)) return Stump::furnace_put(bag, slot(record, pid), bag_slot, t);
  // Past time is settled before the queue or coal grows, otherwise the new items would be smelted
  // with time from before they arrived.
  advance_private(record, t);
  ItemStack s = bag.slot(bag_slot);
  if (s.empty()) return false;
  if (s.id == COAL) {
    record["coal"] = whole(jget(record, "coal")) + s.count;
  } else {
    if (!Stump::smelt_row(s.id)) return false;
    ItemStack q = ItemStack::from_json(jget(record, "q"));
    // The queue holds one kind of item. A refusal leaves the bag as it was, and an accepted stack
    // moves over whole.
    if (!q.empty() && q.id != s.id) return false;
    if (q.empty()) {
      q = {s.id, 0};
      record["qt"] = t;
      record["prog"] = 0.0;
    }
    record["q"] = ItemStack{s.id, q.count + s.count}.to_json();
  }
  bag.slots[bag_slot].clear();
  bag.recount();
  bag.changed.emit();
  return true;
}

int64_t FurnaceLogic::take(Inventory& bag, FurnaceRecord& record, double t, const std::string& pid) {
  if (is_public(record)) return Stump::furnace_take(bag, slot(record, pid), t);
  advance_private(record, t);
  // The tray is already up to date; the simple take moves it without advancing "in".
  return Stump::furnace_take(bag, record, t);
}

// Does not advance the record, so a private furnace needs advancing first. Coal is ignored: three
// items of 10 seconds with progress 4 give 26, even if the fire would go out sooner.
double FurnaceLogic::time_left(FurnaceRecord& record, double t, const std::string& pid) {
  if (is_public(record)) {
    FurnaceRecord& s = slot(record, pid);
    ItemStack in = ItemStack::from_json(jget(s, "in"));
    if (in.empty()) return 0.0;
    double per = Stump::smelt_time(in.id, true);
    return std::max(0.0, static_cast<double>(in.count) * per - (t - num(jget(s, "t"))));
  }
  ItemStack q = ItemStack::from_json(jget(record, "q"));
  if (q.empty()) return 0.0;
  return std::max(0.0, static_cast<double>(q.count) * Stump::smelt_time(q.id, false) - num(jget(record, "prog")));
}

std::string FurnaceLogic::timer_text(FurnaceRecord& record, double t, const std::string& pid) {
  advance(record, t, pid);
  ItemStack in = input(record, pid);
  if (!in.empty()) {
    if (!is_public(record) && num(jget(record, "burn")) <= EPS && whole(jget(record, "coal")) == 0) return "NEEDS COAL";
    // At most a few hundred million years: a saved count of any size still reads as a countdown.
    int64_t left = static_cast<int64_t>(std::ceil(std::min(time_left(record, t, pid), 1.0e16) - 1e-9));
    // Rounding up keeps the last fraction of a second at 0:01, and the tiny subtraction stops
    // rounding noise from adding a second. 75 seconds reads as 1:15.
    return strf("%s  %lld:%02lld", ItemTable::name_of(in.id).c_str(), static_cast<long long>(left / 60),
                static_cast<long long>(left % 60));
  }
  ItemStack out = output(record, pid);
  if (!out.empty()) return strf("%s x%lld READY!", ItemTable::name_of(out.id).c_str(), static_cast<long long>(out.count));
  return "";
}

// The label starts hidden and belongs to the caller; show_text reveals it once there is text and
// hides it again for an empty string.
std::unique_ptr<Label3D> FurnaceLogic::make_label() {
  auto l = std::make_unique<Label3D>("SmeltTimer");
  l->font_size = 64;
  l->pixel_size = 0.007f;
  l->outline_size = 24;
  l->modulate_color = Color(1.0f, 0.85f, 0.3f);
  l->outline_modulate = Color(0.12f, 0.05f, 0.02f);
  l->billboard = BillboardMode::ENABLED;
  l->shaded = false;
  l->double_sided = true;
  l->no_depth_test = true;
  l->set_cast_shadow(ShadowCasting::OFF);
  l->set_position(Vec3(0.0f, 1.8f, 0.0f));
  l->set_visible(false);
  return l;
}

void FurnaceLogic::show_text(Label3D& label, const std::string& text) {
  label.text = text;
  label.set_visible(!text.empty());
}

}  // namespace vt
