/*
 * Implements the scene graph: parents own their children, and a node learns of its tree when it is
 * attached below a node that is already inside one. Attaching runs an enter pass from parent to
 * children and then a ready pass from children to parent; removal runs an exit pass from children
 * to parent before the link is cut. Groups and processing settings live on the node and are
 * reported to the tree while it is inside one. Deferred calls and deletions are handed to the
 * tree.
 */
#include "engine/core/node.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/viewport.h"

namespace vt {

Node::Node(std::string name) : _name(std::move(name)) {}

Node::~Node() {
  // Tasks first: they may refer to children.
  _tasks.clear();
  _children.clear();
}

void Node::set_name(const std::string& n) { _name = n; }

Node* Node::add_child_node(std::unique_ptr<Node> child) {
  if (!child) return nullptr;
  if (child->_parent) {
    log_error("Node: add_child of a node that already has a parent: " + child->_name);
    return nullptr;
  }
  Node* raw = child.get();
  if (raw->_name.empty()) raw->_name = raw->class_name();
  // Sibling names stay unique so that paths find one node.
  bool clash = false;
  for (auto& c : _children)
    if (c->_name == raw->_name) clash = true;
  if (clash) {
    std::string base = raw->_name;
    // With Rock and Rock2 present, another Rock tries Rock2, finds it used and becomes Rock3.
    for (int i = 2;; ++i) {
      std::string cand = base + std::to_string(i);
      bool used = false;
      for (auto& c : _children)
        if (c->_name == cand) used = true;
      if (!used) {
        raw->_name = cand;
        break;
      }
    }
  }
  // The link is complete before any callback runs, so enter_tree can already look up the path,
  // viewport or siblings.
  raw->_parent = this;
  _children.push_back(std::move(child));
  raw->parent_changed();
  if (_tree) {
    // The whole subtree enters before any of it becomes ready, so ready() can rely on nodes
    // further down.
    raw->_propagate_enter(_tree);
    raw->_propagate_ready();
  }
  return raw;
}

std::unique_ptr<Node> Node::remove_child(Node* child) {
  auto it = std::find_if(_children.begin(), _children.end(), [&](auto& c) { return c.get() == child; });
  if (it == _children.end()) return nullptr;
  // Runs while the parent link still stands, since exit_tree may look upward, as Camera3D does to
  // find its viewport.
  if (child->_tree) child->_propagate_exit();
  std::unique_ptr<Node> out = std::move(*it);
  _children.erase(it);
  out->_parent = nullptr;
  out->parent_changed();
  // Ownership passes to the caller; dropping the result destroys the node.
  return out;
}

void Node::move_child(Node* child, size_t index) {
  auto it = std::find_if(_children.begin(), _children.end(), [&](auto& c) { return c.get() == child; });
  if (it == _children.end()) return;
  std::unique_ptr<Node> keep = std::move(*it);
  _children.erase(it);
  // The index counts the list without the child: moving the first of three to index 1 puts it in
  // the middle. Larger values mean the end.
  index = std::min(index, _children.size());
  _children.insert(_children.begin() + static_cast<long>(index), std::move(keep));
  if (_tree) _tree->_mark_process_dirty();
}

// Inside a tree this is a full exit and enter for the subtree, but ready() does not run again.
void Node::reparent(Node* new_parent) {
  if (!new_parent || new_parent == _parent) return;
  if (!_parent) {
    log_error("Node: reparent of a node without a parent: " + _name);
    return;
  }
  std::unique_ptr<Node> self = _parent->remove_child(this);
  new_parent->add_child_node(std::move(self));
}

size_t Node::index_in_parent() const {
  if (!_parent) return 0;
  for (size_t i = 0; i < _parent->_children.size(); ++i)
    if (_parent->_children[i].get() == this) return i;
  return 0;
}

// Resolves a path step by step from this node, or from the root when it starts with a slash.
// "../Door" means a sibling called Door. A step that matches nothing gives null.
Node* Node::get_node(const std::string& path) const {
  const Node* cur = this;
  size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    if (!_tree) return nullptr;
    cur = nullptr;
    pos = 1;
    // "/root/..." starts at the root.
    size_t slash = path.find('/', 1);
    std::string first = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    if (first != _tree->root()->name()) return nullptr;
    cur = _tree->root();
    if (slash == std::string::npos) return const_cast<Node*>(cur);
    pos = slash + 1;
  }
  while (cur && pos <= path.size()) {
    size_t slash = path.find('/', pos);
    std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    pos = slash == std::string::npos ? path.size() + 1 : slash + 1;
    // Empty steps are skipped, so doubled or trailing slashes do no harm and an empty path gives
    // the node itself.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      cur = cur->_parent;
      continue;
    }
    const Node* next = nullptr;
    for (auto& c : cur->_children)
      if (c->_name == part) {
        next = c.get();
        break;
      }
    cur = next;
  }
  return const_cast<Node*>(cur);
}

// Direct children are checked before any deeper level, then each branch is searched in turn.
Node* Node::find_child(const std::string& name, bool recursive) const {
  for (auto& c : _children)
    if (c->_name == name) return c.get();
  if (recursive)
    for (auto& c : _children)
      if (Node* f = c->find_child(name, true)) return f;
  return nullptr;
}

std::vector<Node*> Node::find_children(const std::function<bool(Node*)>& pred, bool recursive) const {
  std::vector<Node*> out;
  for (auto& c : _children) {
    if (pred(c.get())) out.push_back(c.get());
    if (recursive) {
      auto sub = c->find_children(pred, true);
      out.insert(out.end(), sub.begin(), sub.end());
    }
  }
  return out;
}

void Node::walk(const std::function<void(Node*)>& fn) {
  fn(this);
  // Indexing instead of iterators lets fn add children during the walk, which may reallocate the
  // list.
  for (size_t i = 0; i < _children.size(); ++i) _children[i]->walk(fn);
}

bool Node::is_ancestor_of(const Node* n) const {
  for (const Node* p = n ? n->_parent : nullptr; p; p = p->_parent)
    if (p == this) return true;
  return false;
}

std::string Node::path() const {
  if (!_parent) return "/" + _name;
  return _parent->path() + "/" + _name;
}

// The search begins with the node itself, so a viewport returns itself rather than an outer one.
Viewport* Node::viewport() const {
  for (const Node* n = this; n; n = n->_parent)
    if (auto* v = dynamic_cast<const Viewport*>(n)) return const_cast<Viewport*>(v);
  return nullptr;
}

void Node::add_to_group(const std::string& group) {
  if (!_groups.insert(group).second) return;
  // Outside a tree the name is only remembered; _propagate_enter registers it later.
  if (_tree) _tree->_group_add(this, group);
}

void Node::remove_from_group(const std::string& group) {
  if (!_groups.erase(group)) return;
  if (_tree) _tree->_group_remove(this, group);
}

void Node::set_process(bool on) {
  if (_process == on) return;
  _process = on;
  if (_tree) _tree->_mark_process_dirty();
}

void Node::set_physics_process(bool on) {
  if (_physics == on) return;
  _physics = on;
  if (_tree) _tree->_mark_process_dirty();
}

void Node::set_process_priority(int p) {
  _process_prio = p;
  if (_tree) _tree->_mark_process_dirty();
}

void Node::set_physics_process_priority(int p) {
  _physics_prio = p;
  if (_tree) _tree->_mark_process_dirty();
}

void Node::set_process_mode(ProcessMode m) { _mode = m; }

// The nearest mode other than Inherit on the way up decides, with Pausable when there is none. An
// inheriting child of an Always node thus runs during a pause, and a child with its own Always
// runs even below a Disabled parent.
bool Node::can_process() const {
  ProcessMode m = ProcessMode::Pausable;
  for (const Node* n = this; n; n = n->_parent)
    if (n->_mode != ProcessMode::Inherit) {
      m = n->_mode;
      break;
    }
  bool paused = _tree && _tree->paused();
  switch (m) {
    case ProcessMode::Disabled: return false;
    case ProcessMode::Always: return true;
    case ProcessMode::WhenPaused: return paused;
    default: return !paused;
  }
}

void Node::queue_free() {
  // A repeated call does nothing, so the node is queued once.
  if (_queued_free) return;
  _queued_free = true;
  if (_tree) {
    _tree->_queue_free(this);
  } else if (!_parent) {
    log_warn("Node: queue_free of a node outside the tree has no owner to free it: " + _name);
  } else if (SceneTree* t = SceneTree::get()) {
    // Outside the tree too, the node lives until the frame ends: callers may still be using it.
    t->_queue_free(this);
  } else {
    // No frame will come to free it: its parent frees it at once.
    _parent->remove_child(this);
  }
}

// The weak reference drops the call if the node dies before its turn, so fn may use the node.
// Without a scene tree nothing is queued.
void Node::call_deferred(std::function<void()> fn) {
  ObjectRef<Node> self(this);
  auto run = [self, fn = std::move(fn)]() {
    if (self.valid()) fn();
  };
  if (_tree) _tree->call_deferred(std::move(run));
  else if (SceneTree* t = SceneTree::get()) t->call_deferred(std::move(run));
}

void Node::start(Task t) {
  // Finished tasks are swept out here, whenever a new one starts, and a task that is already done
  // is not stored.
  std::erase_if(_tasks, [](const Task& x) { return x.done(); });
  if (!t.done()) _tasks.push_back(std::move(t));
}

void Node::_propagate_enter(SceneTree* t) {
  _tree = t;
  // Registered before enter_tree, so the callback can already find the node through its groups.
  for (auto& g : _groups) t->_group_add(this, g);
  enter_tree();
  tree_entered.emit();
  t->_node_entered(this);
  // A child added while this node entered has entered already (add_child enters it at once).
  for (size_t i = 0; i < _children.size(); ++i)
    if (_children[i]->_tree != t) _children[i]->_propagate_enter(t);
}

void Node::_propagate_ready() {
  for (size_t i = 0; i < _children.size(); ++i) _children[i]->_propagate_ready();
  if (!_ready_done && _tree) {
    // Set before the call, so ready() runs once in the node's life even if it moves the node and
    // starts another pass.
    _ready_done = true;
    ready();
    readied.emit();
  }
}

void Node::_propagate_exit() {
  // Children leave first and in reverse order, while their ancestors are still in the tree.
  for (size_t i = _children.size(); i-- > 0;) _children[i]->_propagate_exit();
  tree_exiting.emit();
  exit_tree();
  if (_tree) {
    _tree->_node_exiting(this);
    for (auto& g : _groups) _tree->_group_remove(this, g);
  }
  // Cleared last, because the signal, exit_tree and the group removal still need the tree.
  _tree = nullptr;
}

void Node::_propagate_notification(int what) {
  notification(what);
  for (size_t i = 0; i < _children.size(); ++i) _children[i]->_propagate_notification(what);
}

}  // namespace vt
