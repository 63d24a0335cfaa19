/*
 * Timmy's quest runs here on one stored stage number from 0 to 4, which decides lines, markers and
 * Mom's place. choose_bar has to run before make_people, which places Mom at the spot it picked.
 * Talking to Timmy moves the stage from 0 to 1 and from 3 to 4, poking Mom from 1 to 2, and the
 * per-frame check from 2 to 3 once the player is far enough away. Whatever changes the stage calls
 * markers afterwards, since the markers are not refreshed by themselves.
 */
#include "world/islands/near/timmy.h"

#include <cmath>

#include "engine/core/log.h"
#include "game/progress/player_xp.h"
#include "game/progress/quest_state.h"
#include "game/rules/inventory.h"
#include "game/rules/reward_presenter.h"
#include "game/save/save_game.h"
#include "player/monke_player.h"
#include "world/islands/near/cove_terrain.h"
#include "world/town/npc.h"

namespace vt {

const std::vector<std::string> TimmyQuest::TIMMY_HI{
    "Hey! Hey, you! Over here!", "I can't find my mom anywhere...",
    "She went for a swim to the farthest sandbar,", "way out past the big island.", "Could you find her for me? Please?"};
const std::vector<std::string> TimmyQuest::TIMMY_WAIT{"Did you find my mom yet?", "She's on the farthest sandbar!"};
const std::vector<std::string> TimmyQuest::TIMMY_TOLD{"You found her? Yay!", "I'll wait right here for her."};
const std::vector<std::string> TimmyQuest::TIMMY_REUNION{"Mom! You're back!", "Thank you so much for finding her!",
                                                          "Here, this is for you."};
const std::vector<std::string> TimmyQuest::TIMMY_DONE{"Mom and me are climbing up to the lookout!"};
const std::vector<std::string> TimmyQuest::MOM_IDLE{"Lovely day for a swim, isn't it?"};
// The hint is needed because walking up to Mom only makes her ask; the stage advances on a poke.
const std::vector<std::string> TimmyQuest::MOM_ASK{"Have you seen my little Timmy?", "(Poke her to tell her)"};
const std::vector<std::string> TimmyQuest::MOM_TOLD{"He's on the cliff island? Oh, thank goodness!",
                                                     "I'll swim over there right away."};
const std::vector<std::string> TimmyQuest::MOM_ON_WAY{"Tell Timmy I'm on my way!"};
const std::vector<std::string> TimmyQuest::MOM_REUNION{"My brave little boy.", "Thank you for bringing us together."};

namespace {

// Ignores height, so the cove's altitude does not count as distance.
float hd(const Vec3& a, const Vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// The cove's own z axis turned into the world, so people face the same way relative to the island
// however it is rotated.
Vec3 cove_z() { return TimmyIsland::frame().basis.xform(Vec3(0, 0, 1)); }

}  // namespace

TimmyQuest::TimmyQuest(std::string name) : Node3D(std::move(name)) {}

void TimmyQuest::choose_bar(const std::vector<SandbarEntry*>& bars) {
  const SandbarEntry* best = nullptr;
  float far = -1.0f;
  for (const SandbarEntry* b : bars) {
    // A bar scores by whichever is nearer, the hub's origin or the cove. One 1500 from the origin
    // but 300 from the cove scores 300 and loses to one at 850 and 700, which scores 700. On a tie
    // the first bar stays.
    const float d = std::min(hd(b->pos, Vec3(0.0f)), hd(b->pos, TimmyIsland::POS));
    if (d > far) far = d, best = b;
  }
  if (!best) {
    // Without a sandbar Mom would stand nowhere and the quest could never be finished.
    log_warn("Cliff Cove: no sandbar for Timmy's mom; she waits on the cove's beach");
    mom_bar.reset();
    mom_on_beach = true;
    mom_spot = TimmyIsland::to_world(Vec3(2.0f, 0.0f, 12.0f));
    mom_spot.y = height_at(mom_spot);
    return;
  }
  // Copies only the placement part, so the quest keeps no pointer into the streamer's entries.
  mom_bar = static_cast<const SandbarSpot&>(*best);
  mom_on_beach = false;
  const Vec3 toward = safe_normalize(Vec3(TimmyIsland::POS.x - best->pos.x, 0.0f, TimmyIsland::POS.z - best->pos.z), Vec3(1, 0, 0));
  // Three metres off the centre on the cove's side. The narrowest outline, radius 12 * 0.62 =
  // 7.44, still leaves her on dry sand, at over 80 percent of the top height.
  mom_spot = best->pos + toward * 3.0f;
  mom_spot.y = IslandStreamer::sand_y(*best, toward.x * 3.0f, toward.z * 3.0f);
}

// Takes a world position. The cove is tested first, so its ground wins within two island radii;
// elsewhere the height is that of Mom's bar, or 0 if she has none.
float TimmyQuest::height_at(const Vec3& at) const {
  if (hd(at, TimmyIsland::POS) <= 2.0f * TimmyIsland::RADIUS) {
    const Vec3 c = TimmyIsland::to_cove(at);
    return cove_ground ? cove_ground(c.x, c.z) : TimmyIsland::ground_y(c.x, c.z);
  }
  if (mom_bar) return IslandStreamer::sand_y(*mom_bar, at.x - mom_bar->pos.x, at.z - mom_bar->pos.z);
  return 0.0f;
}

// The first call for a name settles the spot and later calls return it, even if the anchor or
// ground source has changed since. Spots are kept in the cove's frame and converted on the way
// out.
Vec3 TimmyQuest::_stand(const std::string& name, const Vec3& def) {
  if (auto it = _stood.find(name); it != _stood.end()) return TimmyIsland::to_world(it->second);
  std::vector<QuestNpc::Box> avoid;
  // Each person already placed blocks a one metre cube, so the result depends on who is placed
  // first; make_people asks for Timmy before Mom.
  for (const auto& [_, p] : _stood) avoid.push_back({p - Vec3(0.5f), p + Vec3(0.5f)});
  auto ground = [this](float x, float z) { return cove_ground ? cove_ground(x, z) : TimmyIsland::ground_y(x, z); };
  const Vec3 at = QuestNpc::stand_spot(cove_anchor ? cove_anchor(name, def) : def, ground, avoid);
  _stood[name] = at;
  return TimmyIsland::to_world(at);
}

Vec3 TimmyQuest::timmy_spot() { return _stand("Spot_Timmy", SPOT_TIMMY); }
Vec3 TimmyQuest::mom_final() { return _stand("Spot_Mom", SPOT_MOM); }

void TimmyQuest::make_people() {
  // Calling again once the people exist, or before the node is in the tree, does nothing.
  if (timmy || !is_inside_tree()) return;
  auto h = [this](const Vec3& p) { return height_at(p); };
  auto made = [&](const char* name) {
    auto* n = add_child(std::make_unique<QuestNpc>(name));
    n->player = player;
    n->avatar_of_player = avatar;
    return n;
  };
  timmy = made("Timmy");
  mom = made("Mom");
  const Vec3 ts = timmy_spot();
  timmy->setup(ts, cove_z(), h, 0.6f, 1.6f, Color(0.58f, 0.38f, 0.22f, 1.0f));
  const Vec3 to_cove = safe_normalize(Vec3(TimmyIsland::POS.x - mom_spot.x, 0, TimmyIsland::POS.z - mom_spot.z), cove_z());
  mom->setup(mom_spot, to_cove, h, 0.95f, 1.3f, Color(0.62f, 0.42f, 0.3f, 1.0f));
  // A game loaded after Mom has swum over puts her straight at the cove. At stage 2 she still
  // starts at her first spot and check_move takes her from there.
  if (QuestState::stage(QUEST) >= 3) mom->move_to(mom_final(), cove_z());
  timmy->approached.connect(this, [this] { timmy_talk(); });
  timmy->poked.connect(this, [this] { timmy_talk(); });
  mom->approached.connect(this, [this] { mom_talk(); });
  mom->poked.connect(this, [this] { mom_poked(); });
  markers();
  set_process(true);
}

void TimmyQuest::timmy_talk() {
  if (!timmy) return;
  const int s = QuestState::stage(QUEST);
  // Approaching and poking both land here, so a repeat is dropped while he still speaks for the
  // same stage. A changed stage gets its new lines at once.
  if (timmy->talking() && s == _timmy_said) return;
  _timmy_said = s;
  if (s == 0) {
    timmy->say(TIMMY_HI);
    QuestState::advance(QUEST, 1);
  } else if (s == 1) {
    timmy->say(TIMMY_WAIT);
  } else if (s == 2) {
    timmy->say(TIMMY_TOLD);
  } else if (s == 3) {
    timmy->say(TIMMY_REUNION);
    if (mom) mom->say(MOM_REUNION);
    // Paid before the stage advances. If the reunion plays again from stage 3, the paid flag keeps
    // the reward from being given twice.
    reward();
    QuestState::advance(QUEST, 4);
  } else {
    timmy->say(TIMMY_DONE);
  }
  markers();
}

void TimmyQuest::mom_talk() {
  if (!mom || mom->talking()) return;
  const int s = QuestState::stage(QUEST);
  // Stages 3 and 4 share the reunion lines.
  mom->say(s == 0 ? MOM_IDLE : s == 1 ? MOM_ASK : s == 2 ? MOM_ON_WAY : MOM_REUNION);
}

void TimmyQuest::tell_mom() {
  // She answers only if the stage really advanced.
  if (QuestState::advance(QUEST, 2) && mom) mom->say(MOM_TOLD);
  markers();
}

void TimmyQuest::mom_poked() {
  if (QuestState::stage(QUEST) == 1)
    tell_mom();
  else
    mom_talk();
}

void TimmyQuest::reward() {
  if (json_truthy(QuestState::flag(QUEST, "paid"))) return;
  // Gold, experience and the flag change in this one call and go out in one save, so a crash can
  // neither lose the gold after the flag nor pay twice after the gold.
  Inventory* inv = bag ? bag() : nullptr;
  if (inv) inv->add(Inventory::COIN, REWARD_GOLD);
  PlayerXp::add(REWARD_XP);
  QuestState::set_flag(QUEST, "paid", true);
  SaveGame::request_save();
  // Purely visual: the gold is already in the bag, so a missing presenter or Timmy skips the
  // flying coins without changing the payout.
  if (RewardPresenter* p = presenter ? presenter() : nullptr; p && inv && timmy) p->fly(Inventory::COIN, REWARD_GOLD, timmy->head());
}

// At most one of the two is marked: Mom at stage 1, Timmy at 0, 2 and 3, nobody once the quest is
// done.
void TimmyQuest::markers() {
  const int s = QuestState::stage(QUEST);
  if (timmy) timmy->marker = s == 0 || s == 2 || s == 3;
  if (mom) mom->marker = s == 1;
}

void TimmyQuest::check_move() {
  if (!mom || !player || !player->is_inside_tree() || QuestState::stage(QUEST) != 2) return;
  const Vec3 at = player->global_position();
  const Vec3 final_spot = mom_final();
  // Mom is moved in one jump, so the player must be beyond AWAY from both her present place and
  // her final one, or she would vanish or appear beside them.
  if (glm::length(at - mom->ground) <= AWAY || glm::length(at - final_spot) <= AWAY) return;
  mom->move_to(final_spot, cove_z());
  // Advancing ends the check, since the stage is no longer 2 on the next frame.
  QuestState::advance(QUEST, 3);
  markers();
}

void TimmyQuest::process(double) { check_move(); }

}  // namespace vt
