#pragma once
// What the interface needs of the rooms above it. The rig, the blade holder, the bow, the world's
// item actions and the connection service live higher up, so they reach the interface as slots and
// plain state objects that the main scene fills; every empty slot gives the neutral answer.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/math/transform3d.h"
#include "engine/math/vec.h"

namespace vt {

class Camera3D;

// The local rig and body. In flat mode the controller slots stay empty.
struct UiRig {
  std::function<bool()> vr;                          // false when empty
  std::function<Transform3D()> head;                 // head transform; forward is -z
  std::function<double()> body_scale;                // 1 when empty
  std::function<std::optional<std::array<Vec3, 2>>()> fingertips;  // the index tips, world space
  std::function<std::optional<Transform3D>(int)> controller;       // a tracked controller's pose
  std::function<float(int)> trigger;
  std::function<bool(int)> grip;
  std::function<Vec2()> right_stick;
  std::function<bool()> right_stick_click;
  std::function<bool()> left_upper_button;           // Y
  std::function<void(int, double, double)> pulse;    // hand, amplitude, seconds
  std::function<void(bool)> set_turn_blocked;
  std::function<Camera3D*()> camera;                 // the flat camera
  std::function<Vec2()> view_size;                   // pixels of the flat view
  std::function<void(float)> turn_pitch;             // tips the flat view up (radians, + up)

  bool is_vr() const { return vr && vr(); }
  double scale() const {
    double s = body_scale ? body_scale() : 1.0;
    return s > 0 ? s : 1.0;
  }
  Transform3D head_xf() const { return head ? head() : Transform3D(Basis(), Vec3(0, 1.6f, 0)); }
};

// The one holder of blades and tools, as the equip dispatch sees it. The main scene subclasses it
// to move the real sword; the base keeps the state so the rules read the same either way.
struct UiSword {
  virtual ~UiSword() = default;
  bool owned = true;
  int holder = -1;  // -1 none, 0 left, 1 right
  std::string held_id = "sword";
  bool stashed = false;
  int hip = 1;
  std::string whip;
  virtual void set_tool(const std::string& id) { held_id = id; }
  virtual void receive(int hand) {
    if (!owned || stashed) return;
    holder = hand;
  }
  virtual void stow() { holder = -1; }
};

struct UiBow {
  virtual ~UiBow() = default;
  int holder = -1;
  std::string skin = "bow";
  bool slung = false;
  bool visible = false;
  virtual void equip(int hand) {
    holder = hand < 0 ? -1 : hand;
    slung = true;
    visible = true;
  }
  virtual void set_skin(const std::string& id) { skin = id; }
};

// The world's answers to using an item.
struct UiWorld {
  std::function<bool(const Vec3& head, const Vec3& forward)> place_raft;  // false when empty
  std::function<bool(const std::string& kind, double fill)> give_light;
  std::function<void(const std::string& kind)> spawn_fruit;               // at the right hand
  std::function<void(const std::string& id, const Vec3& at, const Vec3& velocity)> drop_item;
  std::function<bool()> has_potion_spawner;
  std::function<void(const std::string& id)> give_potion;
  std::function<std::vector<std::string>()> fruit_kinds;                  // {"orange","green",...}
  std::function<bool()> save_bound;                                       // the save game owns this bag
  std::function<void()> request_save;                                     // marks the save dirty
  std::function<bool()> stilts_worn;
  std::function<void(bool)> set_stilts_worn;
};

// The connection service, as the friends and servers pages use it.
struct UiNet {
  struct Peer {
    std::string user;
    std::string name;
  };
  std::function<std::vector<Peer>()> peers;
  std::function<std::string(const std::string& id)> presence_room;  // "" when offline
  std::function<std::string()> status;
  std::function<std::string()> link;
  std::function<std::string()> room;
  std::function<bool()> in_world;
  std::function<void(std::optional<std::pair<std::string, int>> server)> join_public;
  std::function<void()> leave_world;
  std::function<void(const std::string& id)> join_friend;
  std::function<void(const std::string& id)> invite;
  std::function<void()> sync_friends;
  // Answer arrives later on the main thread through the callback (at most once).
  std::function<void(std::function<void()> done)> refresh_presence;
  std::function<void(std::function<void(Json)> done)> list_servers;
};

}  // namespace vt
