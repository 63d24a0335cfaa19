#pragma once
// TownProps: the few props and solid colliders that dress the hub's two stations: a counter of two
// crates and two planks in front of the trader, and an anvil beside the crafting table's keeper.
// Nothing is put within CLEAR_R of the point to keep clear (the spawn), so arrivals never land on a prop.
#include <optional>
#include <string>
#include <vector>

#include "engine/math/vec.h"
#include "world/kit/prop_kit.h"
#include "world/town/npc.h"

namespace vt {

class Node;
class Node3D;

struct TownProps {
  static constexpr float CLEAR_R = 1.2f;
  static constexpr float SAMPLE = 0.08f;

  struct Collider {
    Vec3 at;  // its foot on its spot
    Vec3 size;
    float yaw;
  };
  struct Plan {
    std::vector<PropItem> items;
    std::vector<Collider> colliders;
  };
  // What a stand gets, before anything is made (a pure function of the floor).
  static Plan plan(const Vec3& centre, const Vec3& facing, const HeightAt& floor, std::optional<Vec3> keep_clear,
                   const std::string& kind);
  // The node "TownProps_<kind>" under parent, with static wood bodies and a "Dressing" of merged props.
  static Node3D* build(Node* parent, const Vec3& centre, const Vec3& facing, const HeightAt& floor,
                       std::optional<Vec3> keep_clear = std::nullopt, const std::string& kind = "smith");
};

}  // namespace vt
