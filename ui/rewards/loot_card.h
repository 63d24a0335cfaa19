#pragma once
// LootCard: the small dark card above an opened chest that lists what it gave, rarest first, at
// most four rows, with a title naming the best rarity and an optional note (a full bag). It pops
// in with sparks and a chime (a fanfare when something rare is on it), faces the player and fades.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/math/color.h"
#include "game/rules/inventory.h"

namespace vt {

class AudioPlayer;
class CPUParticles3D;
class Label3D;
class MeshInstance3D;
class RewardFx;
class StandardMaterial3D;

struct LootRow {
  std::string id;
  std::string name;
  int64_t count = 0;
  std::string rarity;
};

class LootCard : public Node3D {
 public:
  static constexpr int ROWS = 4;
  static constexpr double SHOW = 2.5;
  static constexpr double SHOW_RARE = 3.4;
  static constexpr double FADE = 0.45;
  static constexpr double POP = 0.25;
  static constexpr double STAGGER = 0.12;
  static constexpr float LIFT = 0.5f;
  static constexpr float TOWARD = 0.18f;
  static constexpr float W = 0.56f;
  static constexpr float ROW_H = 0.082f;
  static constexpr float TOP_H = 0.1f;
  static constexpr float ICON = 0.06f;
  static constexpr Vec3 ICON_AT{-W / 2 + 0.055f, 0.0f, 0.03f};
  static constexpr std::array<const char*, 4> TITLES = {"TREASURE!", "RARE TREASURE!", "VERY RARE TREASURE!",
                                                        "LEGENDARY TREASURE!"};

  explicit LootCard(std::string name = "LootCard") : Node3D(std::move(name)) {}
  std::string class_name() const override { return "LootCard"; }

  RewardFx* fx = nullptr;
  Node3D* rig = nullptr;
  int shows = 0;
  std::string note;
  std::vector<LootRow> rows;

  void build(RewardFx* owner);
  void show_loot(const std::vector<ItemPair>& pairs, const Vec3& at, const std::string& note_text = "");
  void step(double dt);

  // The order the card lists loot in: rarer first, gold after other items of its rank, then
  // higher score, then the order given. Pairs of no count are left out.
  static std::vector<ItemPair> sorted(const std::vector<ItemPair>& pairs);

  bool showing() const { return _clock >= 0.0; }
  double clock() const { return _clock; }
  double life() const { return _life; }
  bool rare() const { return _best > 0; }
  float height() const { return _h; }
  float row_y(int k) const { return _row[size_t(k)].y; }
  Label3D* title_text() const { return _title; }
  Label3D* note_text() const { return _note; }
  Label3D* tag_text(int k) const { return _row[size_t(k)].tag; }
  Label3D* count_text(int k) const { return _row[size_t(k)].count; }
  MeshInstance3D* rays() const { return _rays; }
  int fanfares = 0, chimes = 0;

 private:
  struct RowParts {
    Node3D* holder = nullptr;
    MeshInstance3D* halo = nullptr;
    std::shared_ptr<StandardMaterial3D> halo_mat;
    MeshInstance3D* icon = nullptr;
    Label3D* name = nullptr;
    Label3D* count = nullptr;
    Label3D* tag = nullptr;
    float fit = 1.0f;
    Vec3 centre{0.0f};
    float y = 0.0f;
    bool halo_on = false;
    std::string id;
  };
  void _place(float w);

  double _clock = -1.0, _life = SHOW;
  int _n = 0, _best = 0;
  float _h = 0.0f;
  float _title_fit = 1.0f;
  Vec3 _at{0.0f};
  MeshInstance3D* _backing = nullptr;
  std::shared_ptr<StandardMaterial3D> _backing_mat;
  MeshInstance3D* _rays = nullptr;
  std::shared_ptr<StandardMaterial3D> _rays_mat;
  Label3D* _title = nullptr;
  Label3D* _note = nullptr;
  std::array<RowParts, ROWS> _row;
  CPUParticles3D* _burst = nullptr;
  AudioPlayer* _chime = nullptr;
  AudioPlayer* _fanfare = nullptr;
};

}  // namespace vt
