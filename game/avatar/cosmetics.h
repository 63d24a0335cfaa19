#pragma once
// Show-off items (hats, glasses, things held at the wrists) and the player's collection of them:
// the catalogue, what is owned and worn, validation of worn lists from peers, which items show under
// worn armour, the fitted models, their icons and dressing a skeleton. No effect on play. The
// feature ships switched off; only bug hunters may wear cosmetics meanwhile.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/math/vec.h"
#include "game/avatar/armour_look.h"

namespace vt {

class Material;
class Mesh;
class Node3D;
class Skeleton3D;

// Cosmetic ids in wearing order.
using WornCosmetics = std::vector<std::string>;

struct CosmeticTexture {
  std::string texture;  // a file of Cosmetics::TEX
  float metallic = 0.0f;
  float roughness = 1.0f;
};

struct CosmeticRow {
  std::string id;
  std::string name;
  int64_t price = 0;  // gold
  std::string slot;   // "head", "face" or "arm"
  std::string bone;   // "Head", or "Hand" for both wrists
  std::string model;  // a file of Cosmetics::DIR
  float size = 1.0f;  // longest side after fitting, model units
  Vec3 pos{0.0f};
  Vec3 rot{0.0f};  // degrees
  bool floor = false;
  bool gold = false;
  // Mesh node name, else surface material name, to its texture.
  std::map<std::string, CosmeticTexture> materials;
  bool valid() const { return !id.empty(); }
};

// The collection as the save section "cosmetics" and the older file hold it.
struct CosmeticsSave {
  std::vector<std::string> owned;
  WornCosmetics worn;
};

// The purse a purchase is paid from; its owner (the bag) fills both.
struct CosmeticsPurse {
  std::function<int64_t()> gold;
  std::function<bool(int64_t)> take;
};

class Cosmetics {
 public:
  static constexpr bool ENABLED = false;
  static constexpr const char* SAVE = "user://cosmetics.json";
  static constexpr const char* TEX = "res://assets/textures/cosmetics/";
  static constexpr const char* DIR = "res://assets/models/cosmetics/";
  static constexpr float UV_SCALE = 0.5f;
  static constexpr size_t MAX_WORN = 3;
  static const std::map<std::string, std::vector<std::string>>& ARMOUR_BLOCKS();
  static const std::map<std::string, int>& SLOT_LIMITS();
  static const std::vector<CosmeticRow>& ITEMS();

  // The feature switch in force: ENABLED unless a test turns the rules behind it on.
  static inline bool enabled = ENABLED;
  static inline bool bug_hunter = false;
  static inline std::string path = SAVE;
  // Saves the whole save file when the save game owns the stores, returning true; filled by it.
  static inline std::function<bool()> save_whole;

  static bool has(const std::string& id);
  static const CosmeticRow& info(const std::string& id);
  static std::vector<std::string> ids();
  static bool allowed() { return enabled || bug_hunter; }

  static bool is_owned(const std::string& id);
  static std::vector<std::string> owned_ids();
  static WornCosmetics worn_ids();
  static bool buy(const CosmeticsPurse* purse, const std::string& id);
  static void grant(const std::string& id);
  static WornCosmetics toggle(const std::string& id);
  static void save();

  static WornCosmetics valid_worn(const Json& v);
  static WornCosmetics shown(const Json& list, const WornArmour& armour);
  static bool blocked(const std::string& id, const WornArmour& armour);

  static std::unique_ptr<Node3D> build(const std::string& id);
  static std::shared_ptr<Mesh> icon_mesh(const std::string& id);
  static void dress(Skeleton3D* skeleton, const Json& list);

  // The save section: its reading (unknown ids dropped, worn limited to owned), value and hooks.
  static CosmeticsSave read(const Json& v);
  static Json to_json();
  static void load_section(const Json& v);
  // The older per-feature file at `path`, read when there is no save file to migrate from.
  static void load_legacy();
  // Back to an unloaded, empty collection with the switch as shipped.
  static void reset();

 private:
  static void _ensure();
};

}  // namespace vt
