#pragma once
// RewardFx: the one presenter of what the local player gains, on this player's view only. Unlock
// reveals hang in front of the face one item after another (best last, with the chime); up to six
// small copies fly from where an item was gained to the chest; short gain texts rise and fade; a
// special treasure hovers in light until taken. The popup, 24 copies, 6 texts and tones are made
// once by the first `setup`; presenting only reuses them. Main thread only.
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/math/color.h"
#include "game/rules/reward_presenter.h"
#include "ui/rewards/reward_seams.h"

namespace vt {

class AudioPlayer;
class AudioSample;
class Label3D;
class Material;
class Mesh;
class MeshInstance3D;
class StandardMaterial3D;
class Texture;
class SpecialReveal;
class LootCard;

class RewardFx : public Node3D, public RewardPresenter {
 public:
  static constexpr int POOL = 24;
  static constexpr double STEP = 0.5;
  static constexpr double LAST = 1.5;
  static constexpr double FADE = 0.35;
  static constexpr Vec3 AHEAD{0.0f, -0.12f, -0.8f};
  static constexpr float MODEL_SIZE = 0.3f;
  static constexpr float MINI = 0.12f;
  static constexpr double FLY_TIME = 0.6;
  static constexpr double STAGGER = 0.07;
  static constexpr double POP_TIME = 0.12;
  static constexpr int GAINS = 6;
  static constexpr double GAIN_LAST = 1.0;
  static constexpr int MAX_COPIES = 6;
  static constexpr int VOICES = 4;  // each tone can sound this many times at once
  static constexpr int RATE = 22050;
  static constexpr const char* RARE_TITLE = "RARE FIND!";
  static constexpr const char* RARE_SUBTITLE = "A special treasure";
  // A treasure that did not fit into the bag is still the player's: it waits in the tray.
  static constexpr const char* TRAY_SUBTITLE = "Bag full! It waits in your tray";
  static constexpr Color BAG_FULL{1.0f, 0.35f, 0.25f, 1.0f};

  struct FlyRecord {
    double t = 0.0;
    Vec3 from{0.0f};
    std::string id;
    Vec3 side{0.0f};
    bool done = false;
  };

  struct Gain {
    Label3D* label = nullptr;
    double clock = 99.0;
    Vec3 start{0.0f};
  };

  explicit RewardFx(std::string name = "RewardFx");
  ~RewardFx() override;
  std::string class_name() const override { return "RewardFx"; }

  static inline RewardFx* main = nullptr;

  RewardRig player;
  Inventory* bag = nullptr;  // the player's bag; absent until the combat installation sets it
  RewardTray tray;           // where what did not fit waits; empty: nowhere
  SpecialReveal* special = nullptr;
  LootCard* loot_card = nullptr;
  std::deque<std::vector<std::string>> queue;

  void setup(RewardRig rig);
  bool built() const { return _built; }

  // RewardPresenter.
  Inventory* inventory() override { return bag; }
  bool in_scene() const override { return is_inside_tree(); }
  bool can_drop() const override { return special != nullptr; }
  void special_drop(const std::string& id, const Vec3& at, Inventory* bag) override;
  void fly(const std::string& id, int64_t count, const Vec3& from) override;
  void unlock(const std::vector<std::string>& ids, const std::string& title, const std::string& subtitle) override;

  void special_drop(const std::string& id, const Vec3& at, Inventory* bag, std::optional<Vec3> towards);
  void say(const std::string& text, Color colour, const Vec3& point);
  void step(double dt);
  void process(double dt) override;

  // Puts one treasure where the player keeps it: the bag, else the tray. Returns whether it was
  // received and, through in_tray, whether it waits in the tray. Nothing is put anywhere otherwise.
  bool receive(const std::string& id, Inventory* into, bool* in_tray = nullptr);
  // Queues the one-item reveal of a treasure that was received.
  void reveal_found(const std::string& id, bool in_tray);

  static Color item_color(const std::string& id);
  static Basis upright(const std::string& id);
  Transform3D _head() const;
  static std::shared_ptr<Mesh> _ray_mesh();
  static std::shared_ptr<Texture> _soft_dot();
  static std::vector<int16_t> tone(const std::vector<double>& freqs, double secs, double volume);
  // An additive, unshaded, two-sided material over vertex colours or a texture.
  static std::shared_ptr<StandardMaterial3D> glow_material(Color tint, std::shared_ptr<Texture> tex = nullptr);

  // State, read by tools and tests.
  int index() const { return _index; }
  bool fading() const { return _fading; }
  double clock() const { return _clock; }
  const std::vector<std::string>& batch() const { return _batch; }
  Node3D* popup() const { return _popup; }
  MeshInstance3D* model() const { return _model; }
  MeshInstance3D* rays() const { return _rays; }
  Label3D* name_text() const { return _name; }
  Label3D* title_text() const { return _title; }
  Label3D* subtitle_text() const { return _subtitle; }
  MeshInstance3D* copy(int i) const { return _copies[size_t(i)]; }
  const std::optional<FlyRecord>& record(int i) const { return _records[size_t(i)]; }
  const std::string& flight_id() const { return _flight_id; }
  const Gain& gain(int i) const { return _gains[size_t(i)]; }
  Color rays_tint() const;
  // Tones started since the start: tick, chime, blip.
  std::array<int, 3> tones_played{0, 0, 0};

 private:
  enum Tone { TICK, CHIME, BLIP };
  void _build();
  void _next_batch();
  void _show_item(int i);
  void _step_reveal(double dt);
  void _step_flights(double dt);
  void _step_gains(double dt);
  Vec3 _goal() const;
  void _face_head(Node3D* n, const Vec3& at);
  void _play(Tone t, float pitch = 1.0f);

  bool _built = false;
  std::deque<std::pair<std::string, std::string>> _titles;
  std::vector<std::string> _batch;
  int _index = -1;
  double _clock = 0.0;
  bool _fading = false;

  Node3D* _popup = nullptr;
  MeshInstance3D* _rays = nullptr;
  std::shared_ptr<StandardMaterial3D> _rays_mat;
  MeshInstance3D* _model = nullptr;
  Label3D* _name = nullptr;
  Label3D* _title = nullptr;
  Label3D* _subtitle = nullptr;

  std::array<MeshInstance3D*, POOL> _copies{};
  std::array<MeshInstance3D*, POOL> _halos{};
  std::array<std::optional<FlyRecord>, POOL> _records;
  std::shared_ptr<Mesh> _orb;
  int _next_copy = 0;
  std::string _flight_id;

  std::array<Gain, GAINS> _gains;
  int _next_gain = 0;

  std::array<std::array<AudioPlayer*, VOICES>, 3> _tones{};
  std::array<int, 3> _next_voice{0, 0, 0};
};

}  // namespace vt
