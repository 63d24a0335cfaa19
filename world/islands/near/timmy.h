#pragma once
// Cliff Cove's people and their quest "timmy": Timmy on the lower terrace has lost his mom, who
// floats on the sandbar farthest from both the hub and the cove. Meet Timmy, poke Mom to tell her,
// go well away, and she stands beside him on the cove; talking to Timmy then pays gold and
// experience once. The stage lives in the quest store, so it is saved with the player's progress.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/math/vec.h"
#include "world/islands/near/sandbars.h"

namespace vt {

class Inventory;
class MonkeAvatar;
class MonkePlayer;
class QuestNpc;
class RewardPresenter;

class TimmyQuest : public Node3D {
 public:
  static constexpr const char* QUEST = "timmy";
  static constexpr float AWAY = 160.0f;
  static constexpr int REWARD_GOLD = 60;
  static constexpr int REWARD_XP = 25;
  static constexpr Vec3 SPOT_TIMMY{4.5f, 0.0f, -5.2f};
  static constexpr Vec3 SPOT_MOM{5.6f, 0.0f, -6.0f};

  static const std::vector<std::string> TIMMY_HI, TIMMY_WAIT, TIMMY_TOLD, TIMMY_REUNION, TIMMY_DONE;
  static const std::vector<std::string> MOM_IDLE, MOM_ASK, MOM_TOLD, MOM_ON_WAY, MOM_REUNION;

  explicit TimmyQuest(std::string name = "CovePeople");
  std::string class_name() const override { return "TimmyQuest"; }

  // Chooses Mom's sandbar: the farthest from both the hub and the cove. With no sandbar at all she
  // waits on the cove's beach, so the quest can still be finished.
  void choose_bar(const std::vector<SandbarEntry*>& bars);
  // The cove's ground at cove (x, z), and its named places (a default where it has none): the
  // cove fills both, so an art model's ground and spots carry the people too.
  std::function<float(float, float)> cove_ground;
  std::function<Vec3(const std::string&, const Vec3&)> cove_anchor;
  // Where things are, in world space.
  Vec3 timmy_spot();
  Vec3 mom_final();
  float height_at(const Vec3& at) const;

  MonkePlayer* player = nullptr;
  MonkeAvatar* avatar = nullptr;
  std::function<Inventory*()> bag;
  std::function<RewardPresenter*()> presenter;

  // Makes both people (in the tree, once).
  void make_people();
  void tell_mom();
  void timmy_talk();
  void mom_talk();
  void mom_poked();
  // Pays the reunion once: gold, experience and the "paid" flag land in one save.
  void reward();
  void markers();
  // Mom's move to the cove once the player is well away from both her places.
  void check_move();

  QuestNpc* timmy = nullptr;
  QuestNpc* mom = nullptr;
  std::optional<SandbarSpot> mom_bar;
  Vec3 mom_spot{0.0f};
  bool mom_on_beach = false;  // no sandbar: she waits on the cove's beach

  void process(double dt) override;

 private:
  Vec3 _stand(const std::string& name, const Vec3& def);
  std::map<std::string, Vec3> _stood;
  int _timmy_said = -1;
};

}  // namespace vt
