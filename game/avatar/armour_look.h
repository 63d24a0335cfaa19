#pragma once
// The look of every armour piece, built in code from lofted rings, bands, boxes and spikes; dressing
// a skeleton with worn armour; the fur a worn set covers; validation of worn-armour maps from peers
// and files; the box of a helmeted head. Everything is class-wide and built once per process.
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/assets/mesh_arrays.h"
#include "engine/core/json.h"
#include "engine/math/transform3d.h"

namespace vt {

class Material;
class Mesh;
class MeshInstance3D;
class Node;
class Skeleton3D;
class Skin;

// Slot ("helmet", "chest", "belt", "gloves") to armour id; an absent key means nothing worn.
using WornArmour = std::map<std::string, std::string>;

// What a player wears that shows: the armour by slot and the hand stilts. For the local player it
// is one record that the rig (the stilts' reach), the own avatar and the room all read.
struct WornState {
  WornArmour armour;
  bool stilts = false;
  bool operator==(const WornState&) const = default;
};

struct ArmourSetRow {
  const char* set;
  const char* theme;  // chooses the gear material
  const char* shape;  // one of the four shape families
  Color a;            // main colour
  Color b;            // trim colour
  const char* slots;  // the slots the item table holds for this set, space separated
};

// [y, rx, rz] or [y, rx, rz, cx, cz].
struct LoftRing {
  float y = 0, rx = 0, rz = 0, cx = 0, cz = 0;
};

class ArmourLook {
 public:
  static constexpr int HIDE_GLOVES = 1;
  static constexpr int HIDE_CAP = 2;
  static constexpr int HIDE_CHEST = 4;
  static constexpr int HIDE_BELT = 8;
  static constexpr int HIDE_GUARD = 16;
  static constexpr int SIDES = 10;
  static constexpr size_t MAX_ID = 40;
  static constexpr float MODEL_SCALE = 0.1753f;
  static constexpr float UV_TILES = 1.6f;

  static const std::array<ArmourSetRow, 16> SETS;
  static const std::array<const char*, 14> GLOVE_BONES;
  static const std::array<const char*, 6> HAND_BONES;
  struct RestRow {
    const char* bone;
    Vec3 origin, x, y;
  };
  static const std::array<RestRow, 7> ARM_REST;
  static const std::array<LoftRing, 7> CUIRASS;
  static const std::array<LoftRing, 2> BELT;
  static const Vec3 BARE_HEAD_POS, BARE_HEAD_SIZE, HEAD_BONE;
  // The avatar's eye point in model units; the avatar rig places its eyes here too.
  static const Vec3 EYE;

  static std::string set_of(const std::string& id);
  static std::string slot_of(const std::string& id);
  static bool has(const std::string& id);
  static const ArmourSetRow* row(const std::string& set);
  // Every armour id with a look, set by set in table order.
  static std::vector<std::string> ids();

  // The piece's surface data: skinned builds both gloves in skeleton space, weighted to GLOVE_BONES.
  static MeshData _build(const std::string& id, bool skinned);
  static std::shared_ptr<Mesh> mesh(const std::string& id);
  static std::shared_ptr<Mesh> worn_mesh(const std::string& id);
  static Transform3D arm_rest(const std::string& bone);
  static std::shared_ptr<Skin> skin();

  static void dress(Skeleton3D* skeleton, const WornArmour& worn);
  static int hide_mask(const WornArmour& worn);
  static WornArmour valid_worn(const Json& v);
  static Json to_json(const WornArmour& worn);

  // A vertex's summed skin weight per bone name, in the order its entries first name them.
  using BoneWeights = std::vector<std::pair<std::string, float>>;
  // [x = hide bit, y = inset] of one body vertex at rest.
  static Vec2 _fur_region(const Vec3& p, const BoneWeights& weights, const Skeleton3D& skeleton);
  // The node takes the tagged copy of its mesh; its materials stay as they are (the avatar gives
  // its body its own copies on the monke shader, which reads the codes and the hide mask).
  static void fur_regions(MeshInstance3D* node, Node* parent);

  struct Shape {
    Vec3 centre{0.0f};
    Vec3 half{0.0f};
    bool empty = true;
  };
  static Shape beetle_shape(const std::string& id);
  // The recorded helmet shell box (head bone frame); empty until the helmet is built.
  static AABB shell_box(const std::string& id);
};

}  // namespace vt
