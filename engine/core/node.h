#pragma once
// Node: a named element of the scene tree that owns its children.
// Per-frame (process) and fixed-rate (physics_process) callbacks run by integer priority, lower
// first; process modes decide what runs while the tree is paused.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/core/task.h"

namespace vt {

class SceneTree;
class Viewport;

enum class ProcessMode { Inherit, Pausable, WhenPaused, Always, Disabled };

// Notifications passed down the whole tree.
enum Notification : int {
  NOTIFICATION_WM_CLOSE_REQUEST = 1006,
  NOTIFICATION_APPLICATION_PAUSED = 1015,
  NOTIFICATION_APPLICATION_RESUMED = 1014,
  NOTIFICATION_APPLICATION_FOCUS_OUT = 1017,
  NOTIFICATION_APPLICATION_FOCUS_IN = 1016,
  NOTIFICATION_PREDELETE = 1,
};

class Node : public Object {
 public:
  explicit Node(std::string name = "");
  ~Node() override;
  std::string class_name() const override { return "Node"; }

  const std::string& name() const { return _name; }
  void set_name(const std::string& n);
  Node* parent() const { return _parent; }

  // Children, in order. add_child takes ownership and returns the raw pointer.
  Node* add_child_node(std::unique_ptr<Node> child);
  template <class T>
  T* add_child(std::unique_ptr<T> child) {
    T* raw = child.get();
    add_child_node(std::unique_ptr<Node>(child.release()));
    return raw;
  }
  template <class T, class... A>
  T* create_child(A&&... args) {
    return add_child(std::make_unique<T>(std::forward<A>(args)...));
  }
  std::unique_ptr<Node> remove_child(Node* child);
  void move_child(Node* child, size_t index);
  // Moves this node under new_parent, keeping it alive.
  void reparent(Node* new_parent);
  size_t child_count() const { return _children.size(); }
  Node* get_child(size_t i) const { return i < _children.size() ? _children[i].get() : nullptr; }
  const std::vector<std::unique_ptr<Node>>& children() const { return _children; }
  size_t index_in_parent() const;

  // "a/b/c" relative, ".." for the parent, "/root/Main" absolute.
  Node* get_node(const std::string& path) const;
  template <class T>
  T* get_node_as(const std::string& path) const {
    return dynamic_cast<T*>(get_node(path));
  }
  Node* find_child(const std::string& name, bool recursive = true) const;
  std::vector<Node*> find_children(const std::function<bool(Node*)>& pred, bool recursive = true) const;
  void walk(const std::function<void(Node*)>& fn);  // this node and every descendant, tree order
  bool is_ancestor_of(const Node* n) const;
  std::string path() const;

  SceneTree* tree() const { return _tree; }
  bool is_inside_tree() const { return _tree != nullptr; }
  // The nearest viewport at or above this node.
  Viewport* viewport() const;

  // Groups.
  void add_to_group(const std::string& group);
  void remove_from_group(const std::string& group);
  bool is_in_group(const std::string& group) const { return _groups.count(group) != 0; }
  const std::set<std::string>& groups() const { return _groups; }

  // Processing.
  void set_process(bool on);
  bool is_processing() const { return _process; }
  void set_physics_process(bool on);
  bool is_physics_processing() const { return _physics; }
  void set_process_priority(int p);
  int process_priority() const { return _process_prio; }
  void set_physics_process_priority(int p);
  int physics_process_priority() const { return _physics_prio; }
  void set_process_mode(ProcessMode m);
  ProcessMode process_mode() const { return _mode; }
  // Whether callbacks may run now, given the mode chain and the tree's pause state.
  bool can_process() const;

  void queue_free();
  bool is_queued_for_deletion() const { return _queued_free; }
  // Runs fn at the end of the frame, unless this node is gone by then.
  void call_deferred(std::function<void()> fn);
  // Owns t; it is destroyed with this node.
  void start(Task t);
  // Arms ready() to run again at the next entry into the tree (pooled nodes).
  void request_ready() { _ready_done = false; }

  // Callbacks for subclasses. process and physics_process are public so that a scheduler can call
  // them by hand after switching the node's own processing off.
  virtual void enter_tree() {}
  virtual void ready() {}
  virtual void exit_tree() {}
  virtual void process(double dt) {}
  virtual void physics_process(double dt) {}
  virtual void notification(int what) {}

 protected:
  // This node was given a parent or lost it (before it enters the tree, after it left it).
  // Nodes that cache anything derived from their ancestors drop it here.
  virtual void parent_changed() {}

 public:

  Signal<> tree_entered;
  Signal<> tree_exiting;
  Signal<> readied;

 private:
  friend class SceneTree;
  void _propagate_enter(SceneTree* t);
  void _propagate_ready();
  void _propagate_exit();
  void _propagate_notification(int what);

  std::string _name;
  Node* _parent = nullptr;
  std::vector<std::unique_ptr<Node>> _children;
  SceneTree* _tree = nullptr;
  std::set<std::string> _groups;
  std::vector<Task> _tasks;
  bool _process = false, _physics = false;
  int _process_prio = 0, _physics_prio = 0;
  ProcessMode _mode = ProcessMode::Inherit;
  bool _queued_free = false;
  bool _ready_done = false;
};

}  // namespace vt
