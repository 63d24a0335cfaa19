#pragma once
// CraftMerge: the little show of a making. Up to nine ingredient icons fly in arcs into one point
// and vanish, then the product's icon pops up there with a burst of sparks, a whoosh and a pop,
// and (in VR, with a player) two haptic pulses. The crafting table, the furnace card and the
// cauldron each own one or more and replay them; the animator lives in world coordinates.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/node3d.h"
#include "engine/math/color.h"

namespace vt {

class AudioPlayer3D;
class AudioSample;
class CPUParticles3D;
class MeshInstance3D;

class CraftMerge : public Node3D {
 public:
  static constexpr int ICONS = 9;
  static constexpr double FLY = 0.38;
  static constexpr double POP = 0.32;
  static constexpr int MIX = 22050;
  static constexpr int SPARKS = 24;
  static constexpr Color SPARK{1.0f, 0.85f, 0.35f, 1.0f};

  CraftMerge() : Node3D("CraftMerge") {}
  std::string class_name() const override { return "CraftMerge"; }

  // The player's haptics (hand, amplitude, seconds), filled by the owner only in VR; empty: no pulse.
  std::function<void(int hand, float amplitude, float seconds)> pulse;

  void build(float icon_size, Color spark = SPARK);
  // Starts at once; a call while playing restarts with the new arguments.
  void play(const std::vector<std::string>& ids, const std::vector<Vec3>& from, const Vec3& to,
            const std::string& out);
  void process(double dt) override;

  bool playing() const { return _t >= 0.0; }
  bool popped() const { return _popped; }
  int flying() const { return _n; }
  MeshInstance3D* ingredient(int i) const { return _icons[size_t(i)]; }
  MeshInstance3D* product() const { return _product; }
  CPUParticles3D* sparks() const { return _sparks; }
  int pulses() const { return _pulses; }
  int sounds() const { return _sounds; }

  // The two sounds, made once per process.
  static const std::shared_ptr<AudioSample>& whoosh();
  static const std::shared_ptr<AudioSample>& pop();

 private:
  void _step();
  void _buzz(float amplitude, float seconds);
  float _s = 0.1f;
  std::array<MeshInstance3D*, ICONS> _icons{};
  MeshInstance3D* _product = nullptr;
  CPUParticles3D* _sparks = nullptr;
  AudioPlayer3D* _sound = nullptr;
  std::vector<std::string> _ids;
  std::vector<Vec3> _from;
  Vec3 _to{0.0f};
  std::string _out;
  int _n = 0;
  double _t = -1.0;
  bool _popped = false;
  int _pulses = 0;
  int _sounds = 0;
};

}  // namespace vt
