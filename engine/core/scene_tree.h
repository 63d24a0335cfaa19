#pragma once
// SceneTree: the frame loop. One frame: input hooks -> fixed physics steps -> process by priority
// -> timers -> deferred calls -> frees -> render hooks. step(dt) runs one frame with a given delta,
// so tests and benchmarks drive the game frame by frame on a fake clock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/signal.h"
#include "engine/core/task.h"
#include "engine/core/viewport.h"

namespace vt {

class Camera3D;

class SceneTreeTimer {
 public:
  double time_left = 0.0;
  bool process_always = true;      // keeps running while paused
  bool ignore_time_scale = false;
  Signal<> timeout;
  bool fired = false;
};

enum class FramePhase { Input, PhysicsPre, PhysicsPost, ProcessPost, Render };

class SceneTree {
 public:
  SceneTree();
  ~SceneTree();
  SceneTree(const SceneTree&) = delete;
  SceneTree& operator=(const SceneTree&) = delete;

  // The tree that runs the game (the most recently created one that is still alive).
  static SceneTree* get();

  Viewport* root() const { return _root.get(); }
  Camera3D* current_camera() const;

  // Current scene: a child of the root; changing it frees the old one at the end of the frame.
  Node* current_scene() const { return _current_scene.get(); }
  void set_current_scene(Node* n) { _current_scene.reset(n); }
  // Remembers how to build the main scene so that it can be reloaded.
  void set_scene_factory(std::function<std::unique_ptr<Node>()> f) { _scene_factory = std::move(f); }
  // Deferred: frees the current scene and adds a new one from the factory.
  void reload_current_scene();
  Signal<Node*> scene_changed;

  // Runs one frame with delta dt seconds. Returns false once quit was requested. The frame stands
  // for the dt seconds of the clock (Time::ticks_usec, or a test's own) that end at ends_usec, now
  // when not given: its physics steps share that span out in order, so an input event stamped
  // with its time applies from the step its time falls in.
  bool step(double dt);
  bool step(double dt, uint64_t ends_usec);
  // Runs frames on the real clock until quit; returns the exit code.
  int run();
  void quit(int code = 0);
  bool quit_requested() const { return _quit; }
  int exit_code() const { return _exit_code; }

  bool paused() const { return _paused; }
  void set_paused(bool p) { _paused = p; }
  double time_scale = 1.0;
  int physics_ticks_per_second() const { return _physics_hz; }
  void set_physics_ticks_per_second(int hz) { _physics_hz = hz > 0 ? hz : 60; }
  int max_physics_steps_per_frame = 8;
  // run() never spins: it paces frames to max_fps when set, else to the faster of the physics rate
  // and the refresh rate of the display that shows the frames (0 when none), with a little room so
  // that a blocking vertical sync or a headset's frame wait, where there is one, sets the pace.
  int max_fps = 0;
  // A slot its owner may fill: run() calls it with the next frame's start (Time::ticks_usec)
  // instead of sleeping until then, so a server can wait on its socket; it returns by that time.
  std::function<void(uint64_t due_usec)> wait_until;
  int display_hz = 0;
  int frame_pace_hz() const;
  uint64_t frames() const { return _frames; }
  uint64_t physics_frames() const { return _physics_frames; }
  // The game time the fixed steps have covered (s): the clock of whatever moves with the world.
  double physics_time() const { return _physics_time; }
  double last_dt() const { return _last_dt; }
  // While a physics step runs: the clock time the step ends at within its frame's span (see step).
  std::optional<uint64_t> physics_step_usec() const { return _physics_step_usec; }

  // Whether a display exists (false when headless).
  bool has_display() const { return _has_display; }
  void set_has_display(bool d) { _has_display = d; }

  std::vector<Node*> nodes_in_group(const std::string& group) const;

  // Runs fn at the end of the current frame.
  void call_deferred(std::function<void()> fn);
  // Sends a notification to every node (close request, application paused, focus out).
  void notify_all(int what);

  std::shared_ptr<SceneTreeTimer> create_timer(double seconds, bool process_always = true,
                                               bool ignore_time_scale = false);

  // Hooks for the engine's servers (physics stepping, rendering, input polling).
  int add_phase_hook(FramePhase phase, std::function<void(double)> fn);
  void remove_phase_hook(int id);

  // Awaitables for tasks.
  struct FrameAwaiter {
    std::vector<TaskHandle>* list;
    bool await_ready() const { return false; }
    void await_suspend(Task::Handle h) { list->emplace_back(h, h.promise().core); }
    void await_resume() {}
  };
  FrameAwaiter next_frame() { return FrameAwaiter{&_frame_waiters}; }
  FrameAwaiter physics_frame() { return FrameAwaiter{&_physics_waiters}; }
  Signal<>::Awaiter seconds(double s, bool process_always = true);

  Signal<Node*> node_added;
  Signal<Node*> node_removed;
  Signal<> process_frame;   // before nodes' process
  Signal<> physics_frame_signal;  // before nodes' physics_process
  Signal<> quitting;

 private:
  // Called by nodes.
  friend class Node;
  void _node_entered(Node* n);
  void _node_exiting(Node* n);
  void _group_add(Node* n, const std::string& g);
  void _group_remove(Node* n, const std::string& g);
  void _queue_free(Node* n);
  void _mark_process_dirty() { _process_dirty = true; }

  struct Entry {
    Node* node;
    ObjectRef<Node> ref;
  };
  void _rebuild_lists();
  void _run_physics_step(double dt);
  void _run_process(double dt);
  void _run_timers(double dt);
  void _flush_deferred();
  void _flush_frees();
  void _run_hooks(FramePhase p, double dt);
  void _resume_waiters(std::vector<TaskHandle>& waiters);

  std::unique_ptr<Viewport> _root;
  ObjectRef<Node> _current_scene;
  std::function<std::unique_ptr<Node>()> _scene_factory;
  std::map<std::string, std::vector<Node*>> _groups;
  // Snapshots shared with the loop that runs them, so that a frame copies nothing and a node or
  // hook changing them mid-run gets a new list for the next run.
  std::shared_ptr<const std::vector<Entry>> _process_list, _physics_list;
  bool _process_dirty = true;
  std::vector<TaskHandle> _frame_waiters, _physics_waiters;
  std::vector<std::function<void()>> _deferred;
  std::vector<ObjectRef<Node>> _free_queue;
  std::vector<std::shared_ptr<SceneTreeTimer>> _timers;
  struct Hook {
    int id;
    FramePhase phase;
    std::function<void(double)> fn;
  };
  std::shared_ptr<const std::vector<Hook>> _hooks = std::make_shared<std::vector<Hook>>();
  int _next_hook = 1;
  double _physics_acc = 0.0;
  int _physics_hz = 60;
  uint64_t _frames = 0, _physics_frames = 0;
  double _physics_time = 0.0;
  double _last_dt = 0.0;
  std::optional<uint64_t> _physics_step_usec;
  bool _paused = false, _quit = false, _has_display = false;
  int _exit_code = 0;
  SceneTree* _prev_current = nullptr;
};

}  // namespace vt
