#pragma once
// OldMan: the hub's first quest-giver, a white monkey seated on a woven rug beside the archery
// target. He gives the player his old raft and his old bow (held out to be grabbed), runs the
// longbow trial (three bullseyes on the target), puts the raft in the bag of a player stranded at
// sea without one, and afterwards reminds the player of the current tutorial step. His progress is
// saved as flags of the quest record "old_man". A flag that stands for a gift is set only once the
// gift reached the player: without an interface root nothing is given and nothing is marked.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/math/transform3d.h"
#include "world/town/mumble_synth.h"
#include "world/town/npc.h"
#include "world/town/speech_engine.h"

namespace vt {

class AudioGenerator;
class AudioPlayer3D;
class Label3D;
class MeshInstance3D;
class MonkeAvatar;
class MonkeBow;
class MonkePlayer;
class MonkeUi;

class OldMan : public Node3D {
 public:
  static constexpr const char* QUEST = "old_man";
  static constexpr float HEAR = 3.0f;
  static constexpr float SLEEP_DIST = 45.0f;
  static constexpr float SWORD_REACH = 0.3f;
  static constexpr float EYE_Y = 0.59f;
  static constexpr int TRIAL = 3;
  static constexpr float RUG_SIZE = 1.6f;
  static constexpr int RUG_CELLS = 1;
  static constexpr float RUG_LIFT = 0.035f;
  static constexpr float HAND_Y = 0.05f;
  static constexpr double WORD_GAP = SpeechEngine::WORD_GAP;
  static constexpr float LOST_OUT = 10.0f;
  static constexpr float TURN = 0.04f;
  static constexpr const char* FUR_TEX = "res://assets/textures/monke_white.png";
  static constexpr const char* RUG_TEX = "res://assets/textures/carpet.png";
  static constexpr const char* SIGN = "OLD MAN: QUESTS";
  static constexpr std::array<const char*, 3> OLD_SAVES{"xp.json", "quests.json", "cosmetics.json"};

  static const std::vector<std::string> INTRO, RAFT_ASK, BOW_ASK, RAFT_THANKS, RAFT_TO_BOW, THANKS, BOW_THANKS,
      BULL_LINES, MISS_LINE;

  OldMan();
  ~OldMan() override;
  std::string class_name() const override { return "OldMan"; }

  MonkePlayer* player = nullptr;
  MonkeAvatar* avatar_of_player = nullptr;
  MonkeBow* bow = nullptr;
  MonkeUi* ui = nullptr;
  std::string state = "waiting";
  bool force_bow = false;
  Vec3 ground{0.0f};
  Vec3 facing{0.0f, 0.0f, 1.0f};
  Label3D* speech_label = nullptr;
  MeshInstance3D* offer = nullptr;
  // Whether the skip button is held: the VR talk button, E at the desk. Empty: the rig's own.
  std::function<bool()> skip_held;
  // Floats the raft near a point, facing a way (the sea's raft fills it); false without one.
  std::function<bool(const Vec3& at, const Vec3& facing)> place_raft;

  void process(double dt) override;

  void setup(const Vec3& seat, const Vec3& face, HeightAt height_at);
  void on_target(const Vec3& at, bool bull);
  void take(int hand);
  void skip();
  bool raft_done();
  bool give_raft();
  bool bow_lost() const;
  bool give_bow();
  bool check_lost_at_sea();
  // True when nine rays down from 60 m (here and 10 m out in eight directions) meet nothing but rafts
  // (and the swimmer's own body, when its id is given).
  static bool lost_at(const Vec3& p, uint32_t swimmer = 0);
  static bool bow_saved();
  // The testing panel's reset: the gifts and the trial start over.
  void reset();

  bool talking() const { return _speech.talking(); }
  const std::string& shown() const { return _speech.text; }
  const SpeechEngine& speech() const { return _speech; }
  Label3D* mark() const { return _quest; }
  MonkeAvatar* figure() const { return _avatar; }
  Vec3 head() const { return ground + Vec3(0.0f, EYE_Y, 0.0f); }
  float rug_height(float x, float z) const;
  const MumbleSynth& mumble() const { return _mumble; }

 private:
  void _say(const std::vector<std::string>& lines);
  void _pose(bool offering);
  bool _bow_owned_not_lost() const;
  bool _near() const;
  void _build_rug(const HeightAt& height_at);

  MonkeAvatar* _avatar = nullptr;
  Label3D* _quest = nullptr;
  Label3D* _role = nullptr;
  AudioPlayer3D* _voice = nullptr;
  MeshInstance3D* _rug = nullptr;
  std::shared_ptr<AudioGenerator> _gen;
  MumbleSynth _mumble{0x6f6c646du};
  SpeechEngine _speech{&_mumble};
  std::array<std::array<float, 3>, 3> _rug_h{};
  bool _setup = false;
  bool _was_near = false, _was_near_done = false;
  bool _was_skip = false;
  std::array<bool, 2> _was_grip{false, false};
  double _lost_t = 1.0;
  double _clock = 0.0;
  double _pop_t = 1e9;
  bool _offer_made = false;
};

}  // namespace vt
