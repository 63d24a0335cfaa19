#pragma once
// The hub's fruit baskets and the drawing of resting fruit. A FruitBasket shows a settled pile
// nobody can take (instanced meshes) and makes the real fruit that lies on top of it at fixed
// spots; every peer draws the same seeded piles, so the same fruit lies at the same spot under the
// same network index. FruitBatch draws every resting orange, lime and banana as one instanced mesh
// per kind and hides those fruits' own meshes meanwhile.
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/math/transform3d.h"

namespace vt {

class Fruit;
class Mesh;
class MonkeAvatar;
class MonkePlayer;
class MonkeSword;
class MultiMesh;
class MultiMeshInstance3D;

// A saved spot inside a basket.
class FruitSpot : public Node3D {
 public:
  explicit FruitSpot(std::string name = "FruitSpot") : Node3D(std::move(name)) {}
  std::string class_name() const override { return "FruitSpot"; }
  std::string kind = "orange";
};

class FruitBasket : public Node3D {
 public:
  static constexpr int NEAR_EMPTY = 3;
  static constexpr float GAP = 1.03f;
  static constexpr int BANANA_BED = 40;
  static constexpr int BANANA_REAL = 20;
  // A near-empty basket too small for its loose fruit stops looking after this many candidates
  // and lays as many as it found room for.
  static constexpr int NEAR_TRIES = 400;

  struct Spot {
    Transform3D at;  // relative to the basket
    std::string kind;
  };

  explicit FruitBasket(std::string name = "FruitBasket") : Node3D(std::move(name)) {}
  std::string class_name() const override { return "FruitBasket"; }

  std::string fill = "full";  // "full", "near_empty", "empty", "bananas"
  Vec2 inner{1.44f, 3.04f};
  int bed_count = 170;
  int real_count = 38;
  int mix_seed = 1;

  // The settings a marker of the hub scene carries ("fill", "inner", "bed_count", ...).
  void read_marker(const Node& marker);

  // Makes the real fruit (in spot order) and, for "full" and "bananas", the slab they lie on.
  std::vector<Fruit*> spawn(MonkePlayer* player, MonkeSword* sword, MonkeAvatar* avatar);
  std::vector<Spot> spots() const;
  // The shown bed, rebuilt when a setting changes.
  void rebuild_bed();
  const std::vector<Node3D*>& bed() const { return _bed_nodes; }
  int bed_instances() const;

  // The seeded piles (pure; every peer gets the same).
  std::vector<Spot> _pile() const;
  std::vector<Spot> _banana_heap() const;
  std::vector<Spot> _near_empty() const;
  std::vector<Spot> _generated() const;

  void enter_tree() override;

 private:
  void _bed_full();
  void _bananas();
  std::vector<Node3D*> _bed_nodes;
  Node3D* _slab = nullptr;
};

class FruitBatch : public Node3D {
 public:
  static constexpr int PER_KIND = 64;
  static constexpr uint32_t HALF_LAYER = 2;

  FruitBatch() : Node3D("FruitBatch") {}
  std::string class_name() const override { return "FruitBatch"; }

  // The merged whole-fruit peel mesh of a kind.
  static std::shared_ptr<Mesh> _whole_mesh(const std::string& kind);
  void redraw();
  int drawn(const std::string& kind) const;
  bool batched(const Fruit* f) const;
  int redraws = 0;  // redraws that ran (a frame without a stir runs none)

  void enter_tree() override;
  void process(double dt) override { redraw(); }

 private:
  struct Kind {
    std::string name;
    MultiMeshInstance3D* node = nullptr;
    std::shared_ptr<MultiMesh> mm;
    std::vector<Transform3D> last;
    int visible = 0;
  };
  std::vector<Kind> _kinds;
  std::map<const Fruit*, bool> _was;
  uint64_t _seen = ~uint64_t(0);
};

}  // namespace vt
