#pragma once
// QuestNpc: a talking monkey who stands on the floor, turns toward the player and says the lines its
// host hands it, one word at a time in a speech label above its head while a mumble voices each
// word. A gold "!" floats above it when the host asks; a role sign made from its node name hangs
// above it. It has no quest logic: it tells its host that the player came near (`approached`) or
// poked it (`poked`). Far from the player and silent it sleeps and naps with the distance ticker.
//
// A host makes one in this order: name it, set `player` and `avatar_of_player`, add it to the tree,
// make it independent of the host's transform (it is top level), optionally set `pre_avatar`, call
// `setup`, connect the signals, and later `say` lines and set `marker`.
//
// NpcParts holds the pieces the old man shares: the speech label, the voice, the "!" mark, the
// seated pose and the label's pop.
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/core/signal.h"
#include "engine/math/color.h"
#include "engine/math/transform3d.h"
#include "game/core/ticker.h"
#include "world/town/mumble_synth.h"
#include "world/town/speech_engine.h"

namespace vt {

class AudioGenerator;
class AudioPlayer3D;
class Label3D;
class MonkeAvatar;
class MonkePlayer;

// The floor height under a point.
using HeightAt = std::function<float(const Vec3&)>;

struct NpcParts {
  static constexpr Color SPEECH{1.0f, 0.97f, 0.82f, 1.0f};
  static constexpr Color MARK{1.0f, 0.85f, 0.1f, 1.0f};
  static constexpr Color MARK_EDGE{0.25f, 0.15f, 0.0f, 1.0f};
  static constexpr double POP_TIME = 0.13;
  static constexpr float POP_SIZE = 1.22f;
  static constexpr double VOICE_BUFFER = 0.08;
  static constexpr float VOICE_UNIT = 2.5f;
  static constexpr float VOICE_DB = -15.0f;

  static Label3D* speech_label(Node* parent);
  static Label3D* quest_mark(Node* parent, float view);
  static AudioPlayer3D* voice(Node* parent, std::shared_ptr<AudioGenerator>& gen, double rate);
  // The label's size t seconds after a pop: 1.22 easing back to 1 in 0.13 s with a slight overshoot.
  static float pop_scale(double t);
  // The head looking along the facing tipped down, its eye at `eye`.
  static Transform3D head(const Vec3& eye, const Vec3& facing);
  // A resting hand (0 left, 1 right) at a point, oriented as the avatar's hand convention expects.
  static Transform3D hand(int side, const Vec3& at, const Vec3& facing);
  // The horizontal unit part of v, or fallback.
  static Vec3 flat_unit(const Vec3& v, const Vec3& fallback);
  // Pushes as many mumble frames as the stream takes.
  static void feed(AudioGenerator* gen, MumbleSynth& mumble);
};

class QuestNpc : public Node3D, public TickedNode {
 public:
  static constexpr float HEAR = 3.0f;
  static constexpr float SLEEP_DIST = 45.0f;
  static constexpr float SEAT_UP = 3.0f, SEAT_DOWN = 4.0f, SEAT_RISE = 1.0f, SEAT_NEAR = 0.35f, SEAT_COVER = 0.5f;
  static constexpr float EYE_Y = 0.59f;
  static constexpr float POKE = 0.3f;
  static constexpr float VIEW = 150.0f;
  static constexpr float MARK_VIEW = 320.0f;
  static constexpr float MARK_NEAR = 7.0f, MARK_GROW = 9.0f;
  static constexpr double WORD_GAP = SpeechEngine::WORD_GAP;
  static constexpr int RESEAT_FRAMES = 20;
  static constexpr float TICK_NEAR = 60.0f;
  static constexpr float TURN = 0.06f;  // of the way toward the player each frame

  explicit QuestNpc(std::string name = "");
  ~QuestNpc() override;
  std::string class_name() const override { return "QuestNpc"; }

  MonkePlayer* player = nullptr;
  MonkeAvatar* avatar_of_player = nullptr;
  bool marker = false;
  float size = 1.0f;
  Vec3 ground{0.0f};
  Vec3 facing{0.0f, 0.0f, 1.0f};
  std::unique_ptr<MonkeAvatar> pre_avatar;
  // Whether the skip button is held: the VR talk button, E at the desk. Empty: the rig's own.
  std::function<bool()> skip_held;

  Signal<> approached;
  Signal<> poked;

  void enter_tree() override;
  void process(double dt) override;

  void setup(const Vec3& at, const Vec3& face, HeightAt height_at, float p_size = 1.0f, float voice = 1.0f,
             std::optional<Color> fur = std::nullopt);
  void move_to(const Vec3& at, const Vec3& face);
  void say(const std::vector<std::string>& lines);
  bool talking() const { return _speech.talking(); }
  bool line_owed() const { return _speech.line_owed(); }
  float eye_y() const { return EYE_Y * size; }
  Vec3 head() const { return ground + Vec3(0.0f, eye_y(), 0.0f); }
  bool near() const;
  float floor_at(const Vec3& p);
  bool floor_found() const { return !std::isnan(_last_floor); }
  Vec3 ticker_spot() const override { return ground; }
  bool asleep() const { return _asleep; }
  bool seated() const { return _seated; }

  // The nearest flat spot clear of the boxes (rings of 0.4 m out to reach).
  struct Box {
    Vec3 lo, hi;
  };
  static Vec3 stand_spot(const Vec3& at, const std::function<float(float, float)>& ground, const std::vector<Box>& avoid = {},
                         float reach = 5.0f, float clear = 0.7f);
  static float mark_scale(float d);

  // The speech as shown, for the host and tests.
  const std::string& shown() const { return _speech.text; }
  const SpeechEngine& speech() const { return _speech; }
  MonkeAvatar* figure() const { return _avatar; }
  Label3D* label() const { return _label; }
  Label3D* mark() const { return _quest; }
  Label3D* role() const { return _role; }
  const MumbleSynth& mumble() const { return _mumble; }
  bool voice_playing() const;

 private:
  void _place_labels();
  void _pose();
  void _seat();
  void _skip_line();
  bool _touched() const;

  MonkeAvatar* _avatar = nullptr;
  Label3D* _label = nullptr;
  Label3D* _quest = nullptr;
  Label3D* _role = nullptr;
  AudioPlayer3D* _voice = nullptr;
  std::shared_ptr<AudioGenerator> _gen;
  MumbleSynth _mumble;
  SpeechEngine _speech{&_mumble};
  HeightAt _height_at;
  bool _setup = false;
  bool _seated = false;
  int _reseat = 0;
  bool _seat_after_physics = false;
  float _last_floor = std::numeric_limits<float>::quiet_NaN();
  bool _was_near = false, _was_poke = false;
  Vec3 _nap_from{0.0f};
  float _nap_gap = 0.0f;
  bool _nap_marker = false;
  bool _asleep = false;
  Vec3 _posed_facing{std::numeric_limits<float>::infinity()};
  Vec3 _posed_ground{std::numeric_limits<float>::infinity()};
  double _pop_t = 1e9;
  double _clock = 0.0;
};

}  // namespace vt
