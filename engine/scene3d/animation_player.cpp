/*
 * Runs a playback clock over named clips and writes the sampled pose to bones and nodes. play
 * chooses the clip and may move the running one into the fade-out slot, advance moves both clocks,
 * and _apply samples them into channels by target name, mixes these and writes the result. stop
 * only halts the clock and leaves the pose as last written. Target lookups are cached, hits and
 * misses alike, and dropped when the root changes or the tree is entered.
 */
#include "engine/scene3d/animation_player.h"

#include <cmath>
#include <optional>

#include "engine/core/log.h"
#include "engine/math/basis.h"

namespace vt {

namespace {
struct Trs {
  Vec3 pos{0.0f};
  Quat rot{1, 0, 0, 0};
  Vec3 scale{1.0f};
};
Trs decompose(const Transform3D& t) { return {t.origin, t.basis.get_quaternion(), t.basis.get_scale()}; }
}  // namespace

AnimationPlayer::AnimationPlayer(std::string name) : Node(std::move(name)) { set_process(true); }

// The current clip is looked up by name, so replacing it while it plays takes effect on the next
// advance, at the same position. A clip fading out is held by pointer and stays as it was.
void AnimationPlayer::add_animation(std::shared_ptr<Animation> anim) {
  if (!anim) return;
  _library[anim->name] = std::move(anim);
}

std::shared_ptr<Animation> AnimationPlayer::animation(const std::string& name) const {
  auto it = _library.find(name);
  return it == _library.end() ? nullptr : it->second;
}

std::vector<std::string> AnimationPlayer::animation_names() const {
  std::vector<std::string> out;
  for (auto& [k, v] : _library) out.push_back(k);
  return out;
}

void AnimationPlayer::set_root_node(Node* root) {
  _root.reset(root);
  _targets.clear();
}

Node* AnimationPlayer::root_node() const {
  if (Node* r = _root.get()) return r;
  return parent();
}

void AnimationPlayer::enter_tree() {
  // Targets may have been rebuilt while out of the tree.
  _targets.clear();
}

bool AnimationPlayer::play(const std::string& name, float blend, float speed) {
  auto anim = animation(name);
  if (!anim) {
    log_warn(strf("AnimationPlayer: no animation \"%s\" on \"%s\"", name.c_str(), this->name().c_str()));
    return false;
  }
  if (!std::isfinite(speed)) speed = 1.0f;
  // Asking for the clip already running changes only its speed: the position and any fade in
  // progress carry on, and blend is ignored.
  if (name == _current && _playing) {
    _speed = speed;
    return true;
  }
  if (blend < 0.0f || !std::isfinite(blend)) blend = default_blend_time;
  auto old = animation(_current);
  // A clip halted part-way by stop(true) goes on from there, while one that stands at either end
  // starts over.
  bool resume = name == _current && !_playing && _pos > 0.0f && _pos < anim->length;
  // Only one clip can fade out at a time. A switch in the middle of a fade drops the older clip
  // and mixes from the one that was current until now.
  if (old && _playing && blend > 0.0f && name != _current) {
    _from = old;
    _from_pos = _pos;
    _from_speed = _speed;
    _blend_time = _blend_left = blend;
  } else {
    _from.reset();
  }
  if (!resume) _pos = speed < 0.0f ? anim->length : 0.0f;
  _current = name;
  _speed = speed;
  _playing = true;
  // Targets missing last time may exist now.
  std::erase_if(_targets, [](const auto& kv) { return !kv.second.found; });
  return true;
}

void AnimationPlayer::stop(bool keep_position) {
  _playing = false;
  _from.reset();
  if (!keep_position) _pos = 0.0f;
}

float AnimationPlayer::_wrap(const Animation& a, float t) const {
  if (a.loop && a.length > 0.0f) {
    // fmod keeps the sign of t, hence the correction: with length 2, a time of -0.5 becomes 1.5,
    // and 2.5 becomes 0.5.
    t = std::fmod(t, a.length);
    if (t < 0.0f) t += a.length;
    return t;
  }
  return std::clamp(t, 0.0f, a.length);
}

// Also works while stopped. The playing flag and the progress of a fade are left alone.
void AnimationPlayer::seek(float seconds) {
  auto a = animation(_current);
  if (!a || !std::isfinite(seconds)) return;
  _pos = _wrap(*a, seconds);
  _apply();
}

void AnimationPlayer::advance(double dt) {
  if (!_playing || !std::isfinite(dt)) return;
  auto a = animation(_current);
  if (!a) {
    _playing = false;
    return;
  }
  float d = float(dt) * speed_scale;
  bool finished = false;
  float next = _pos + d * _speed;
  if (a->loop && a->length > 0.0f) {
    _pos = _wrap(*a, next);
  } else if (next >= a->length && _speed * d > 0.0f) {
    _pos = a->length;
    finished = true;
  } else if (next <= 0.0f && _speed * d < 0.0f) {
    _pos = 0.0f;
    finished = true;
  } else {
    _pos = std::clamp(next, 0.0f, a->length);
  }
  if (_from) {
    _from_pos = _wrap(*_from, _from_pos + d * _from_speed);
    // The fade runs on scaled player time whatever the clips' own speeds, and it progresses even
    // when speed_scale is negative.
    _blend_left -= std::fabs(d);
  }
  _apply();
  // The old clip is released only after _apply, so the step that ends the fade runs at full weight
  // and brings bones that only the old clip moved to their rest pose.
  if (_from && _blend_left <= 0.0f) _from.reset();
  if (finished) {
    // Cleared before the signal so that a handler may call play, even for the same clip. The name
    // is copied because play overwrites _current.
    _playing = false;
    std::string n = _current;
    animation_finished.emit(n);
  }
}

// Returns an entry of _targets and never null; a miss is an entry with neither skeleton nor node.
// The pointer holds until that entry is erased or the map is cleared.
AnimationPlayer::Target* AnimationPlayer::_target(const std::string& name) {
  auto it = _targets.find(name);
  if (it != _targets.end()) {
    Target& t = it->second;
    if (!t.found || t.skeleton.get() || t.node.get()) return &t;
    _targets.erase(it);  // its node was freed: look again
  }
  Target t;
  if (Node* root = root_node()) {
    std::vector<Node*> skels = root->find_children([](Node* n) { return dynamic_cast<Skeleton3D*>(n) != nullptr; });
    if (auto* self = dynamic_cast<Skeleton3D*>(root)) skels.insert(skels.begin(), self);
    for (Node* n : skels) {
      auto* sk = static_cast<Skeleton3D*>(n);
      int b = sk->find_bone(name);
      if (b >= 0) {
        t.skeleton.reset(sk);
        t.bone = b;
        break;
      }
    }
    if (t.bone < 0) {
      Node* n = root->name() == name ? root : root->find_child(name, true);
      if (auto* n3 = dynamic_cast<Node3D*>(n)) t.node.reset(n3);
    }
  }
  t.found = t.bone >= 0 || t.node.get();
  return &(_targets[name] = t);
}

// Gathers the tracks of one target into a single channel set. If two tracks drive the same part of
// it, the later one in the list wins.
void AnimationPlayer::_sample(const Animation& a, float time, std::map<std::string, Channel>& out) {
  for (const AnimationTrack& tr : a.tracks) {
    Channel& c = out[tr.node_name];
    Vec4 v = Animation::sample(tr, time);
    switch (tr.path) {
      case TrackPath::TRANSLATION:
        c.has[0] = true;
        c.pos = Vec3(v);
        break;
      case TrackPath::ROTATION:
        c.has[1] = true;
        c.rot = Quat(v.w, v.x, v.y, v.z);
        break;
      case TrackPath::SCALE:
        c.has[2] = true;
        c.scale = Vec3(v);
        break;
    }
  }
}

void AnimationPlayer::_apply() {
  auto cur = animation(_current);
  if (!cur) return;
  std::map<std::string, Channel> now, old;
  _sample(*cur, _pos, now);
  float w = 1.0f;
  if (_from) {
    _sample(*_from, _from_pos, old);
    // The weight of the new clip: with a blend time of 0.4 and 0.1 left it is 0.75.
    w = _blend_time > 0.0f ? std::clamp(1.0f - _blend_left / _blend_time, 0.0f, 1.0f) : 1.0f;
    for (auto& [k, c] : old) now.try_emplace(k);  // fades channels only the old clip moves
  }
  for (auto& [name, c] : now) {
    Target* t = _target(name);
    Skeleton3D* sk = t->skeleton.get();
    Node3D* node = t->node.get();
    if (!sk && !node) continue;
    // A bone keeps its pose as parts already, so only plain nodes need taking apart.
    Trs out = sk ? Trs{sk->bone_pose_position(t->bone), sk->bone_pose_rotation(t->bone), sk->bone_pose_scale(t->bone)}
                 : decompose(node->transform());
    // What a channel falls back to when only one of the two clips keys it (worked out when needed).
    std::optional<Trs> base_parts;
    auto base_of = [&]() -> const Trs& {
      // Bones fall back to their rest pose, plain nodes to their present transform. out may
      // already hold a mixed earlier part when it is copied, but the parts are handled once each
      // in order, so only ones not yet written are read from the copy.
      if (!base_parts) base_parts = sk ? decompose(sk->bone_rest(t->bone)) : out;
      return *base_parts;
    };
    const Channel* o = nullptr;
    if (_from) {
      auto it = old.find(name);
      if (it != old.end()) o = &it->second;
    }
    bool any = false;
    for (int ch = 0; ch < 3; ++ch) {
      bool has_new = c.has[ch], has_old = o && o->has[ch];
      // A part that neither clip keys keeps the value read from the target above.
      if (!has_new && !has_old) continue;
      any = true;
      if (ch == 0) {
        Vec3 n = has_new ? c.pos : base_of().pos;
        out.pos = o ? glm::mix(has_old ? o->pos : base_of().pos, n, w) : n;
      } else if (ch == 1) {
        Quat n = has_new ? c.rot : base_of().rot;
        out.rot = o ? quat_slerp(has_old ? o->rot : base_of().rot, n, w) : n;
      } else {
        Vec3 n = has_new ? c.scale : base_of().scale;
        out.scale = o ? glm::mix(has_old ? o->scale : base_of().scale, n, w) : n;
      }
    }
    if (!any) continue;
    if (sk) {
      sk->set_bone_pose_position(t->bone, out.pos);
      sk->set_bone_pose_rotation(t->bone, out.rot);
      sk->set_bone_pose_scale(t->bone, out.scale);
    } else {
      node->set_transform(Transform3D(Basis(out.rot) * Basis::from_scale(out.scale), out.pos));
    }
  }
}

}  // namespace vt
