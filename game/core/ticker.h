#pragma once
// Ticker: the distance scheduler. It takes over the per-frame or fixed-rate update of adopted world
// objects and calls them by distance to the camera: every run while near (or while their hot
// condition holds), otherwise a few far objects per run in turn, each with the true time since its
// own last call. An object may nap: it is not called until a watched node has moved away far enough.
//
// What an adopted object (a TickedNode) offers and must expect:
// - a process(dt) and/or physics_process(dt); once adopted its own processing of that kind is off
//   and only the ticker calls it, with the time since its last call (many frames for a far object);
// - optionally a ticker_spot() (by deriving from TickedNode) or a spot callable given at adoption,
//   the point for the distance test (else its world position);
// - optionally a hot condition that keeps it near while true;
// - it is adopted when it enters the scene tree; it may nap itself and is woken by its owner.
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/node3d.h"
#include "engine/math/vec.h"

namespace vt {

// Mixed into an adopted object whose distance is measured from another point than its origin
// (a trader or an NPC gives its ground point).
class TickedNode {
 public:
  virtual ~TickedNode() = default;
  virtual Vec3 ticker_spot() const = 0;
};

class Ticker : public Node {
 public:
  using Hot = std::function<bool()>;
  using Spot = std::function<Vec3()>;
  static constexpr std::array<int, 2> FAR_BUDGET{16, 10};  // far calls per run: per-frame, fixed-rate
  static constexpr int SORT_EVERY = 8;                     // each run re-checks 1/8 of the entries
  static constexpr float JUMP2 = 2.25f;                    // camera moves beyond 1.5 m force a full sort

  // The service, or null before the first adoption.
  static Ticker* main;

  // Takes over n's per-frame (phys false) or fixed-rate (phys true) update. n must be in the tree.
  // Without a spot, a TickedNode's ticker_spot() is used.
  // Does nothing while the "ticker" optimisation is switched off.
  static void adopt(Node3D* n, float near, bool phys = false, Hot hot = nullptr, Spot spot = nullptr);
  // n stops being called until who is gap metres from from (or it is woken).
  static void nap(Node3D* n, const Vec3& from, float gap, Node3D* who, bool phys = false);
  static void wake(Node3D* n, bool phys = false);

  Ticker();
  ~Ticker() override;
  std::string class_name() const override { return "Ticker"; }
  void process(double dt) override { _run(0, dt); }
  void physics_process(double dt) override { _run(1, dt); }

  // Diagnostics (tests, the frame-time HUD).
  size_t near_count(bool phys = false) const { return _lists[phys ? 1 : 0].near.size(); }
  size_t far_count(bool phys = false) const { return _lists[phys ? 1 : 0].far.size(); }
  size_t napping_count(bool phys = false) const { return _lists[phys ? 1 : 0].napping.size(); }
  size_t entry_count(bool phys = false) const { return _lists[phys ? 1 : 0].all.size(); }
  uint64_t full_sorts(bool phys = false) const { return _lists[phys ? 1 : 0].full_sorts; }

 private:
  enum Side { NEW = -1, OUT = 0, FAR = 1, NEAR = 2, NAP = 3 };
  struct Entry {
    ObjectRef<Node3D> node;
    ObjectId id = 0;
    float near2 = 0.0f;
    Hot hot;
    Spot spot;
    double last = 0.0;
    bool dead = false;
    int side = NEW;
    Vec3 nap_from{0.0f};
    float nap_gap = 0.0f;
    ObjectRef<Node3D> nap_who;
  };
  using EntryPtr = std::shared_ptr<Entry>;
  struct List {
    std::vector<EntryPtr> all, near, far, napping, waiting;
    std::unordered_map<ObjectId, EntryPtr> by_id;
    double clock = 0.0;
    size_t far_cursor = 0, check_cursor = 0;
    bool dirty = false;
    std::optional<Vec3> prev_cam;
    bool naps_changed = false;
    ObjectRef<Node3D> watcher;
    std::optional<Vec3> watch_pos;
    float slack = -1.0f;
    uint64_t full_sorts = 0;
  };

  static Ticker* _service(SceneTree* tree);
  void _adopt(Node3D* n, float near, int li, Hot hot, Spot spot);
  void _run(int li, double dt);
  int _side_of(const Entry& e, const std::optional<Vec3>& cam) const;
  void _full_sort(List& l, const std::optional<Vec3>& cam);
  void _recheck(List& l, const std::optional<Vec3>& cam);
  void _check_naps(List& l, double dt, const std::optional<Vec3>& cam);
  void _call(List& l, const EntryPtr& e, int li);
  static void _remove_from(std::vector<EntryPtr>& v, const EntryPtr& e);
  void _place(List& l, const EntryPtr& e, int side);
  EntryPtr _live_entry(List& l, Node3D* n) const;

  std::array<List, 2> _lists;
  SceneTree* _home = nullptr;
};

}  // namespace vt
