#pragma once
// Settings: the player's own choices (name, turning, microphone, arm length, graphics, outlines, fur
// colour), kept in plain public fields and stored in the settings file "zembrit.cfg" in user://.
// A process-wide node named "Settings" directly under the root, created before the main scene;
// it loads the file when it enters the tree. save() writes in the background and emits changed.
#include <array>
#include <string>
#include <vector>

#include "engine/core/config_file.h"
#include "engine/core/json.h"
#include "engine/core/node.h"
#include "engine/core/signal.h"
#include "engine/math/color.h"

namespace vt {

class SceneTree;

class Settings : public Node {
 public:
  static constexpr const char* FILE_NAME = "zembrit.cfg";
  static constexpr int VERSION = 2;
  static const std::vector<std::string> TURN_MODES;
  static const std::vector<std::string> MIC_MODES;
  static const std::vector<double> ARM_STEPS;
  static const std::vector<std::string> GFX_PRESETS;
  static const std::vector<std::string> GRASS_MODES;
  static const std::vector<std::string> VIEW_MODES;
  static constexpr int DEFAULT_TURN_SPEED = 5;

  using Fur = std::array<int, 3>;
  struct PresetValues {
    std::string grass;
    bool shadows = false;
    std::string view;
  };

  // The service under the current tree's root, or null.
  static Settings* get();
  // Creates the service under the tree's root unless it exists; returns it.
  static Settings* install(SceneTree& tree);
  // The settings file's path on disk.
  static std::string file_path();
  // When set, the file read and written instead of FILE_NAME in the user folder: a movement replay
  // works on a copy, so what it plays back never lands in the player's own settings.
  static inline std::string path_override;

  Settings();
  std::string class_name() const override { return "Settings"; }

  // Saved fields.
  std::string player_name;
  std::string turn_mode = "SNAP";
  int turn_speed = DEFAULT_TURN_SPEED;
  std::string mic_mode = "ALL CHAT";
  std::string game_mode = "CASUAL";
  bool competitive = false;
  double arm_length = 1.0;
  std::string gfx_preset = "NORMAL";
  std::string grass = "OFF";
  bool shadows = false;
  std::string view = "NORMAL";
  bool outlines = true;
  int outline_px = 2;
  Fur fur{9, 9, 9};
  // Whether any player big enough may pick this one up; off: only those whose hand it holds.
  bool lift_by_anyone = true;
  // Not saved.
  bool super_hits = false;
  bool art_off = false;

  Signal<> changed;

  // Writes every value into the kept configuration and queues a background write of the file.
  void save();
  // [gfx_preset, grass, shadows, view, outlines, outline_px, art_off]
  Json graphics_sig() const;
  static PresetValues preset_values(const std::string& p);
  void set_gfx_preset(const std::string& p);
  static Fur valid_fur(const Json& v);
  static Color fur_color(const Fur& f);
  double snap_degrees() const;
  double smooth_speed() const;
  double cycle_arm_length();

  // Loads the file now (done on entering the tree).
  void load();
  // The configuration as kept (keys this code does not know survive a save).
  const ConfigFile& config() const { return _cfg; }

  void enter_tree() override;

 private:
  ConfigFile _cfg;
  Json _muted = Json::array();
  bool _tutorial_done = false;
  bool _loaded = false;
};

}  // namespace vt
