#pragma once
// SpectatorReplay: the recorder of a live watch and the player of a recorded one. A recorder
// writes what the spectator sees twenty times a second into a ".vtreplay" file in the user
// folder's "replays"; a player reads a whole file and stands in for the room, with one puppet per
// recorded player posed from the recorded avatar states (interpolated between frames), in the
// recorded looks and under the recorded time of day.
//
// The file is MessagePack values one after another: a header {"vtreplay": 1, "made", "rate"},
// then one frame per value, [time, day clock, states, looks]. States and looks are maps keyed by
// the peer id written in decimal; a state is the 29 floats of an avatar state as little-endian
// 32-bit floats in one byte string; a look is [name, scale, ghost, fur, worn, armour] and is
// written only when it changed. A cut-off last value ends the replay.
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node.h"
#include "engine/input/input_event.h"

namespace vt {

class DayNight;
class RemoteMonke;
class ScreenPanel;
class Spectator;
class Node3D;

class SpectatorReplay : public Node {
 public:
  static constexpr const char* DIR_NAME = "replays";
  static constexpr const char* EXT = ".vtreplay";
  static constexpr int VERSION = 1;
  static constexpr double RATE = 20.0;
  static constexpr double FLUSH = 2.0;
  static constexpr double SPEEDS[4] = {0.5, 1.0, 2.0, 4.0};
  static constexpr double SEEK = 10.0;
  static constexpr double TWEEN_GAP = 0.5;  // frames further apart are not interpolated
  static constexpr int MAX_STATE = 64;      // floats a state may hold in a file
  static constexpr int SUFFIX_MAX = 99;     // recordings started in one second

  struct Frame {
    double t = 0.0;
    double day = 0.0;
    std::map<int, std::vector<float>> states;
    std::map<int, Json> looks;
  };
  using Looks = std::map<int, Json>;
  using Puppets = std::map<int, RemoteMonke*>;

  explicit SpectatorReplay(std::string name = "ReplayRecorder") : Node(std::move(name)) {}
  ~SpectatorReplay() override;
  std::string class_name() const override { return "SpectatorReplay"; }

  // Where replays are written and looked up: the user folder's "replays".
  static std::string dir();
  // For the first argument that begins with "--replay=", resolve of the rest; else empty.
  static std::string wanted(const std::vector<std::string>& args);
  static std::string wanted();
  // The file p names ("latest" or empty: the newest in dir()), or empty when there is none.
  static std::string resolve(const std::string& p);
  // Whether the file begins with a replay's header.
  static bool is_replay_file(const std::string& p);
  // "2025-01-31T18:05:09" and "2025-01-31_18-05-09" of a local time.
  static std::string made_text(const std::tm& t);
  static std::string stem_of(const std::tm& t);
  // Opens a new recording in folder for the time, "_2", "_3"... appended when the name is taken;
  // the file is created exclusively, so two recorders never share one. Null (no file) on failure.
  static std::FILE* create_file(const std::string& folder, const std::tm& t, std::string& path);
  // The header value of a recording made at that time.
  static Json header(const std::string& made);
  // A look from its parts, as the file holds it.
  static Json look_of(const RemoteMonke& r);
  // Whether a value read from a file is a look this program can show.
  static bool look_ok(const Json& look);

  // Recorder. recorder_for makes one under the spectator, writing to a new file in dir().
  static SpectatorReplay* recorder_for(Spectator* spec);
  // Starts recording to a new file in folder (the recorder a spectator makes uses dir()).
  bool open(const std::string& folder, const std::tm& made);
  void record_tick(double dt);
  void record_frame(double time, double day, const std::map<int, std::vector<float>>& states, const Looks& looks);
  void close();
  bool recording() const { return _file != nullptr; }
  // The puppets the recorder watches and the day clock it records (tests set their own).
  std::function<Puppets()> source;
  std::function<double()> day_clock;

  // Player.
  static SpectatorReplay* player_for(const std::string& path, Spectator* spec);
  bool load_file(const std::string& path);
  double length() const { return frames.empty() ? 0.0 : frames.back().t; }
  int index_at(double time) const;
  void seek(double time);
  void step(double dt);
  void apply();  // poses the puppets for t
  std::vector<float> tween_state(int i, int peer) const;
  static std::string clock(double seconds);
  std::string timeline_text() const;
  // The standalone line: made under the spectator's camera, redrawn when its text or the view
  // changes, shown only while the spectator's overlay is and no driver plays the replay.
  void make_line();
  void refresh_line();
  // The text the line shows now ("" before it was first drawn).
  const std::string& line_text() const { return _line_drawn; }
  bool key(Key k, bool repeat);
  // The recorded players' peer ids, ascending.
  std::vector<int> peers() const;
  // Makes one hidden puppet per recorded player under parent (the player itself when null).
  void make_puppets(Node* parent = nullptr);

  std::vector<Frame> frames;
  std::vector<std::shared_ptr<const Looks>> looks_at;
  Puppets remotes;
  double t = 0.0;
  bool playing = true;
  int speed_i = 1;
  Spectator* spec = nullptr;
  std::string path;
  Node* driver = nullptr;
  Node3D* line = nullptr;  // the standalone line's overlay
  static constexpr float LINE_W = 640.0f, LINE_H = 34.0f, LINE_BOTTOM = 64.0f;

  void enter_tree() override;
  void exit_tree() override;
  void process(double dt) override;
  void notification(int what) override;

 private:
  std::FILE* _file = nullptr;
  double _clock = 0.0, _acc = 0.0, _flush = 0.0;
  Looks _last_look;          // per peer id, for the whole recording
  std::map<int, Json> _shown;  // the look last shown per puppet
  ScreenPanel* _line_panel = nullptr;
  std::string _line_drawn;
  Vec2i _line_view{0, 0};
  mutable std::vector<int> _peers;
  mutable size_t _peers_of = size_t(-1);
};

}  // namespace vt
