#pragma once
// AnimationPlayer: plays named Animations on the nodes and skeleton bones below its root node (the
// parent unless set). A track's target is looked up by name: a bone of a Skeleton3D below the root
// first, else a Node3D. A new clip cross-fades from the old one over the blend time. With `manual`
// set, the owner calls advance(dt) itself, so the pose depends only on the steps given.
// Code that overrides bones does so after the clip has been applied (after advance).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/core/signal.h"
#include "engine/scene3d/animation.h"
#include "engine/scene3d/skeleton_3d.h"

namespace vt {

class AnimationPlayer : public Node {
 public:
  explicit AnimationPlayer(std::string name = "AnimationPlayer");
  std::string class_name() const override { return "AnimationPlayer"; }

  // Library. Adding a clip under an existing name replaces it.
  void add_animation(std::shared_ptr<Animation> anim);
  std::shared_ptr<Animation> animation(const std::string& name) const;
  std::vector<std::string> animation_names() const;  // sorted

  // Starts a clip, or keeps the current one running at the new speed. blend < 0 uses
  // default_blend_time; 0 switches at once. An unknown name logs and changes nothing.
  bool play(const std::string& name, float blend = -1.0f, float speed = 1.0f);
  // Stops; the position returns to 0 unless keep_position.
  void stop(bool keep_position = false);
  // Jumps within the current clip and applies the pose there now.
  void seek(float seconds);
  // Moves time by dt * speed * speed_scale and applies the pose.
  void advance(double dt);

  bool is_playing() const { return _playing; }
  const std::string& current_animation() const { return _current; }
  float current_position() const { return _pos; }
  float playing_speed() const { return _speed; }

  float speed_scale = 1.0f;
  float default_blend_time = 0.0f;
  bool manual = false;  // true: process does not advance

  // The node targets are looked up under (default: the parent).
  void set_root_node(Node* root);
  Node* root_node() const;

  // A non-looping clip reached its end (or its start when played backwards).
  Signal<std::string> animation_finished;

  void process(double dt) override {
    if (!manual) advance(dt);
  }
  void enter_tree() override;

 private:
  struct Target {
    ObjectRef<Skeleton3D> skeleton;
    int bone = -1;
    ObjectRef<Node3D> node;
    bool found = false;  // a miss is remembered until the next play
  };
  struct Channel {
    bool has[3] = {false, false, false};
    Vec3 pos{0.0f};
    Quat rot{1, 0, 0, 0};
    Vec3 scale{1.0f};
  };
  Target* _target(const std::string& name);
  void _sample(const Animation& a, float t, std::map<std::string, Channel>& out);
  void _apply();
  float _wrap(const Animation& a, float t) const;

  std::map<std::string, std::shared_ptr<Animation>> _library;
  std::map<std::string, Target> _targets;
  ObjectRef<Node> _root;
  std::string _current;
  float _pos = 0.0f, _speed = 1.0f;
  bool _playing = false;
  // The clip being faded out.
  std::shared_ptr<Animation> _from;
  float _from_pos = 0.0f, _from_speed = 0.0f;
  float _blend_time = 0.0f, _blend_left = 0.0f;
};

}  // namespace vt
