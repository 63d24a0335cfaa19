/*
 * Makes an island's talking NPCs slice by slice and then routes their talk and markers.
 * Approaching or poking an NPC leads to one talk routine, which reads the quest's stage, picks the
 * lines to say and moves the quest on through the island quest rules. Markers are worked out again
 * from the current quest after a giver has talked, and otherwise in the per-frame step once the
 * quests' version or a stage signal shows a change. NPC positions, facings and heights are handed
 * over in world space.
 */
#include "world/islands/people/island_people.h"

#include <cmath>

#include "engine/core/log.h"
#include "engine/math/rng.h"
#include "game/core/slice.h"
#include "game/progress/quest_state.h"
#include "game/rules/island_quests.h"
#include "game/rules/tutorial_quests.h"
#include "player/monke_avatar.h"
#include "world/islands/island_build.h"
#include "world/islands/layout.h"
#include "world/town/npc.h"

namespace vt {

namespace {

constexpr double PI_D = 3.14159265358979323846;

// FNV-1a over the id: the same number on every peer and every run.
uint64_t stable_hash(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// A non-string entry in the array would throw here, so callers check the value with good_lines
// first.
std::vector<std::string> strings_of(const Json& v) {
  std::vector<std::string> out;
  if (v.is_string()) out.push_back(v.get<std::string>());
  if (v.is_array())
    for (const Json& s : v) out.push_back(s.get<std::string>());
  return out;
}

// A line value of the right shape: "ask" and "idle" are two lines, "wait" and "done" one.
bool good_lines(const Json& v, const std::string& key) {
  if (key == "wait" || key == "done") return v.is_string() && !v.get<std::string>().empty();
  if (!v.is_array() || v.size() != 2) return false;
  for (const Json& s : v)
    if (!s.is_string() || s.get<std::string>().empty()) return false;
  return true;
}

}  // namespace

void IslandPeople::install() {
  // The island owns the node and can reach it through k.people before the build has finished, so
  // npcs may still be filling up when others look.
  KingdomIsland::people_step = [](KingdomIsland& k, Slice* sl) -> Task {
    auto made = std::make_unique<IslandPeople>(&k);
    IslandPeople* p = made.get();
    k.add_child(std::move(made));
    k.people = p;
    Task t = p->build(sl);
    co_await t;
  };
}

IslandPeople::IslandPeople(KingdomIsland* k) : Node3D("People"), island(k) {}

Color IslandPeople::npc_fur(const std::string& id) {
  // Hue, saturation and brightness are drawn in this order from one seeded stream; swapping the
  // draws would recolour every NPC without an authored fur.
  Rng rng(stable_hash(id));
  const float h = rng.randf();
  const float s = rng.randf_range(0.35f, 0.7f);
  const float v = rng.randf_range(0.45f, 0.85f);
  return Color::from_hsv(h, s, v);
}

const Json& IslandPeople::npc_row(const std::string& id) const {
  static const Json none;
  if (const Json& list = jget(island->spec, "npcs"); list.is_array())
    for (const Json& n : list)
      if (jstr(n, "id") == id) return n;
  // A shared null row, so a caller may hold the reference and read defaults from it without a
  // check.
  return none;
}

float IslandPeople::height_at(const Vec3& world, const std::string& npc) const {
  if (auto it = fixed_heights.find(npc); it != fixed_heights.end()) return it->second;
  // The point goes into island space to ask for the height there and comes back to world space;
  // the world y passed in does not affect the answer.
  const Transform3D xf = island->global_transform();
  const Vec3 local = xf.affine_inverse().xform(world);
  const double y = island->layout ? island->layout->pl.support_y(local.x, local.z) : island->ground_at(local.x, local.z);
  return xf.xform(Vec3(local.x, float(y), local.z)).y;
}

Task IslandPeople::build(Slice* sl) {
  // Without a layout there are no spots, so nobody is made and no signal is connected.
  if (!island->layout) co_return;
  const Basis turn = island->global_transform().basis;
  for (const IslandLayout::NpcSpot& spot : island->layout->npc_spots) {
    set_stage(sl, "npcs");
    co_await slice_yield(sl);
    // The first spot with an id wins, since npcs and fixed_heights hold one entry an id.
    if (npcs.count(spot.id)) {
      log_error(strf("KingdomIsland %s: a second NPC \"%s\" is left out", island->id.c_str(), spot.id.c_str()));
      continue;
    }
    const Json& row = npc_row(spot.id);
    auto made = std::make_unique<QuestNpc>(Kingdoms::node_name(spot.id));
    QuestNpc* n = made.get();
    n->player = host.player ? host.player() : nullptr;
    n->avatar_of_player = host.avatar ? host.avatar() : nullptr;
    n->skip_held = host.talk_key;
    // The build can yield between adding the NPC and its setup, so it must not think until setup
    // is done.
    n->set_process(false);
    island->add_hooked(this, std::move(made));
    n->set_top_level(true);
    const Vec3 at = island->to_world(spot.x, spot.y, spot.z);
    // Stored before setup is handed the height callback, which looks this entry up by id.
    if (spot.fixed) fixed_heights[spot.id] = at.y;
    // With a slice, the avatar is made ahead of setup and followed by a yield, which keeps the two
    // costs apart.
    if (sl) {
      set_stage(sl, "npcs avatar");
      n->pre_avatar = MonkeAvatar::create();
      co_await slice_yield(sl);
    }
    set_stage(sl, "npcs setup");
    // Degrees in island space: 0 looks along +z and 90 along +x, then the island's own turn is
    // added.
    const double face = jnum(row, "face", 0.0) * PI_D / 180.0;
    const Vec3 facing = turn.xform(Vec3(float(std::sin(face)), 0.0f, float(std::cos(face))));
    std::optional<Color> fur;
    if (const Json& f = jget(row, "fur"); f.is_array() && f.size() >= 3 && f[0].is_number() && f[1].is_number() && f[2].is_number())
      fur = Color(f[0].get<float>(), f[1].get<float>(), f[2].get<float>(), 1.0f);
    else
      fur = npc_fur(spot.id);
    // The callbacks below outlive this loop step, so they capture their own copy of the id.
    const std::string id = spot.id;
    n->setup(at, facing, [this, id](const Vec3& p) { return height_at(p, id); }, float(jnum(row, "size", 1.0)),
             float(jnum(row, "voice", 1.0)), fur);
    // process passes the awake state on only when it changes, so a new NPC has to be given the
    // present one.
    n->set_process(_awake);
    n->approached.connect(this, [this, id] { talk(id); });
    n->poked.connect(this, [this, id] { talk(id); });
    npcs[id] = n;
  }
  // A stage that moves by any other road (a save read again, a record kept aside) marks anew too.
  const std::string prefix = island->id + "_";
  // The handler only raises a flag; however many stages change in a frame, process sets the
  // markers once.
  QuestState::events().changed.connect(this, [this, prefix](const std::string& qid) {
    if (qid.compare(0, prefix.size(), prefix) == 0) _stale = true;
  });
  set_markers();
  set_process(true);
}

std::string IslandPeople::quest_id(const Json& quest) const { return island->id + "_" + jstr(quest, "id"); }

int IslandPeople::open_quests() const {
  if (!TutorialQuests::old_quests) return 0;
  int open = 0;
  // Stages below 3 count as open: quests at stages 3, 2 and 0 give 2, the one waiting for its pay
  // included.
  if (const Json& list = jget(island->spec, "quests"); list.is_array())
    for (const Json& q : list)
      if (q.is_object() && QuestState::stage(quest_id(q)) < 3) ++open;
  return open;
}

std::vector<std::string> IslandPeople::lines(const Json& record, const std::string& key, const std::string& npc,
                                             const std::string& quest) const {
  const Json& v = jget(record, key.c_str());
  if (good_lines(v, key)) return strings_of(v);
  // An NPC without idle lines says nothing; any other missing or damaged value is the authored one.
  if (key == "idle" && (v.is_null() || (v.is_array() && v.empty()))) return {};
  // A one-line "idle" fails the two-line rule and ends up here. The authored value is held to the
  // same rule, so a bad one yields silence.
  const Json def = Kingdoms::authored_lines(island->id, npc, quest, key);
  // One line a damaged value, however often its speaker talks.
  if (_warned.insert(quest + "/" + npc + "/" + key).second)
    log_warn(strf("KingdomIsland %s: the \"%s\" lines of %s \"%s\" are of the wrong shape; %s", island->id.c_str(),
                  key.c_str(), quest.empty() ? "NPC" : "quest", quest.empty() ? npc.c_str() : quest.c_str(),
                  good_lines(def, key) ? "speaking the authored ones" : "saying nothing"));
  return good_lines(def, key) ? strings_of(def) : std::vector<std::string>{};
}

void IslandPeople::talk(const std::string& id) {
  auto it = npcs.find(id);
  // Approach and poke both lead here, so an NPC already speaking is left to finish.
  if (it == npcs.end() || it->second->talking()) return;
  QuestNpc* n = it->second;
  const IslandQuestEntry cur = TutorialQuests::old_quests ? IslandQuests::current(island->id) : Json::object();
  if (!cur.empty() && jstr(cur, "giver") == id) {
    const std::string qid = jstr(cur, "qid");
    const Json& q = cur["q"];
    const std::string quest = jstr(q, "id");
    const int stage = QuestState::stage(qid);
    if (stage <= 0) {
      n->say(lines(q, "ask", id, quest));
      IslandQuests::accept(qid);
    } else if (stage == 1) {
      // Payment is tried only past stage 1, and its result decides between the "done" and "wait"
      // lines.
      n->say(lines(q, "wait", id, quest));
    } else if (IslandQuests::pay(qid, host.bag ? host.bag() : nullptr, host.presenter ? host.presenter() : nullptr, n->head())) {
      n->say(lines(q, "done", id, quest));
    } else {
      // Not paid (no room in the bag): the giver waits to pay, and says so as while counting.
      n->say(lines(q, "wait", id, quest));
    }
    // Done at once instead of in the next process, and it also clears a stale flag raised during
    // this talk.
    set_markers();
    return;
  }
  const std::vector<std::string> idle = lines(npc_row(id), "idle", id, "");
  if (!idle.empty()) n->say(idle);
}

void IslandPeople::set_markers() {
  markers_version = IslandQuests::version;
  _stale = false;
  const IslandQuestEntry cur = TutorialQuests::old_quests ? IslandQuests::current(island->id) : Json::object();
  std::string marked;
  // Stage 1 is the counting stage, with nothing to take or hand in, so nobody is marked.
  if (!cur.empty() && QuestState::stage(jstr(cur, "qid")) != 1) marked = jstr(cur, "giver");
  for (auto& [nid, n] : npcs) n->marker = nid == marked;
}

void IslandPeople::process(double) {
  // The people think only while their island is near.
  const bool awake = island->near_on();
  if (awake != _awake) {
    _awake = awake;
    for (auto& [_, n] : npcs) n->set_process(awake);
  }
  if (_stale || markers_version != IslandQuests::version) set_markers();
}

}  // namespace vt
