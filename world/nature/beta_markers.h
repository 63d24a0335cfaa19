#pragma once
// Tall "!" markers over kingdom islands that have open quests and, for moderators, over the islands
// and free spots a data file lists. Built complete but switched off: install makes nothing while
// the island markers feature is off. Main thread only.
#include <functional>
#include <string>
#include <vector>

#include "engine/core/json.h"
#include "engine/core/node3d.h"
#include "engine/math/color.h"

namespace vt {

class Label3D;

class BetaMarkers : public Node3D {
 public:
  static constexpr const char* SPOTS = "res://data/beta_spots.json";
  static constexpr float HEIGHT = 150.0f;
  static constexpr float GLYPH = 60.0f;
  static constexpr float SCREEN = 0.05f;
  static constexpr float FOV = 75.0f;
  static constexpr float INK = 0.6f;
  static constexpr int FONT = 160;
  static constexpr float FADE_START = 100.0f, FADE_END = 50.0f;
  static constexpr float FAR_FADE = 0.25f;
  static constexpr Color YELLOW{1.0f, 0.85f, 0.1f, 1.0f};
  static constexpr Color OUTLINE{0.25f, 0.15f, 0.0f, 1.0f};
  static constexpr double ASK_EVERY = 2.0;  // seconds between asking whether the player moderates

  // A kingdom island as the markers see it.
  struct Island {
    std::string id;  // its spec id
    Vec3 position{0.0f};
    float radius = 0.0f;
    std::function<int()> open_quests;  // none: no open quests
  };
  struct Mark {
    Label3D* label = nullptr;
    float radius = 0.0f;
    int island = -1;  // index into the islands, or -1 for a free spot
    bool beta = false;
    bool on = false;
  };

  explicit BetaMarkers(std::string name = "BetaMarkers");
  std::string class_name() const override { return "BetaMarkers"; }

  // None while the feature is off; otherwise the markers under main.
  static BetaMarkers* install(Node* main, Node3D* player, const std::vector<Island>& islands);

  // The spots file's "spots" list; empty (with a warning when it is malformed) otherwise.
  static Json load_spots(const std::string& path = SPOTS);
  void build(const std::vector<Island>& islands, const Json& spots);
  void refresh();

  static float fade(float d);
  static float screen_scale(float d);
  static float far_fade(float d, float far);

  Node3D* player = nullptr;
  std::function<bool()> moderator;  // a slot its owner fills; empty answers no
  std::vector<Mark> marks;

  void process(double dt) override;

 private:
  std::vector<Island> _islands;
  bool _dirty = true, _was_mod = false;
  double _ask = 0.0;
  Vec3 _last_player{1e30f};
  float _last_far = -1.0f;
};

}  // namespace vt
