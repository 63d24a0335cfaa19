#pragma once
// MoveReplay: plays a movement recording (MoveRec's file) back into the running game, with or
// without a headset. Each physics tick it poses simulated head and hand trackers and sets their
// buttons and sticks from the next recorded frame, so the rig's own locomotion moves the body
// again; every `snap_every` ticks it puts the body back where the recording had it, and it measures
// how far the replayed head is from the recorded one. The replay starts from the save of the
// recording's moment (a copy, "replay_save.json"), works on a copy of the settings too (the
// player's own files are never written), runs a performance log over the whole replay, prints a
// summary and quits.
//
// Start-up: `prepare` before the save is loaded (false: play without a replay), `attach` once the
// world is playable.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "mod/move_rec.h"

namespace vt {

class MonkePlayer;
class Node3D;
class XRTracker;

class MoveReplay : public Node {
 public:
  static constexpr const char* SAVE_COPY = "replay_save.json";
  static constexpr const char* SETTINGS_COPY = "replay_settings.cfg";
  static constexpr int SNAP_EVERY = 30;
  static constexpr int DEFAULT_TPS = 90;

  // True from `prepare` until the replay ends: the wrist menu starts no log or recording meanwhile.
  static inline bool active = false;

  // The performance log the replay runs: a typed slot its owner fills (the log node and its calls).
  // Empty, the replay runs without one and reports 0 rows.
  struct PerfLogSlot {
    std::function<Node*(Node* parent, Node3D* target)> make;
    std::function<bool(Node* log, const std::string& path)> start;
    std::function<void(Node* log)> stop;
    std::function<bool(Node* log)> running;
    std::function<int(Node* log)> rows;
  };
  static inline PerfLogSlot perf_log;

  explicit MoveReplay(std::string name = "MoveReplay");
  ~MoveReplay() override;
  std::string class_name() const override { return "MoveReplay"; }

  // The value of "--replay=" among the game's arguments, or empty.
  static std::string wanted();
  // Whether the file is a movement recording (by its magic), so start-up knows whose replay it is.
  static bool is_moves_file(const std::string& path);
  // Reads the file, writes its save to SAVE_COPY and points the save and the settings at copies.
  static bool prepare(const std::string& path);
  // Creates "MoveReplay" under parent for the rig, with the switches "--snap=N", "--perf-out=PATH"
  // and "--no-quit".
  static MoveReplay* attach(Node* parent, MonkePlayer* rig, const std::string& path);

  Signal<> finished;

  // "ticks", "head_err_avg", "head_err_max" (metres).
  Json stats() const;

  ObjectRef<MonkePlayer> player;
  std::string path;
  int snap_every = SNAP_EVERY;
  bool quit_at_end = true;
  std::string perf_out;
  bool done() const { return _done; }
  size_t ticks() const { return _errors.size(); }
  const std::string& log_path() const { return _log_path; }

  void enter_tree() override;
  void physics_process(double dt) override;
  void exit_tree() override;

 private:
  void _setup();
  void _apply(size_t i);
  void _finish();
  bool _log_running() const;

  Json _meta;
  std::vector<uint8_t> _data;
  size_t _count = 0;
  size_t _next = 0;
  std::vector<double> _errors;
  bool _done = false;
  bool _set_up = false;
  std::string _log_path;
  Node* _log = nullptr;
  ObjectRef<Node> _log_ref;
  std::array<ObjectRef<XRTracker>, 3> _trackers;
};

}  // namespace vt
