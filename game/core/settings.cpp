/*
 * Turns a settings file that may be missing, damaged or from an older version into a complete set
 * of usable fields, and writes those fields back. load() first reads the text and decides whether
 * the file on disk may be replaced, then logs the values it can't use, and only then fills the
 * fields, each with its own fallback. The parsed _cfg stays in memory: save() lays the fields over
 * it, queues the write and tells the listeners of changed. A caller that assigns a public field
 * directly must call save() itself, while set_gfx_preset() and cycle_arm_length() do so on their
 * own.
 */
#include "game/core/settings.h"

#include <functional>

#include <algorithm>
#include <cmath>
#include <random>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/text.h"
#include "engine/core/scene_tree.h"
#include "engine/core/atomic_file.h"

namespace vt {

const std::vector<std::string> Settings::TURN_MODES{"SNAP", "SMOOTH", "NONE"};
const std::vector<std::string> Settings::MIC_MODES{"ALL CHAT", "PUSH TO TALK", "OFF"};
// The order matters: cycle_arm_length() walks this table from front to back and wraps round to the
// first entry.
const std::vector<double> Settings::ARM_STEPS{1.0, 1.1, 1.2, 1.3, 1.4, 1.5};
const std::vector<std::string> Settings::GFX_PRESETS{"LOW", "NORMAL", "HIGH"};
const std::vector<std::string> Settings::GRASS_MODES{"OFF", "NORMAL", "DENSE"};
const std::vector<std::string> Settings::VIEW_MODES{"NEAR", "NORMAL", "FAR"};

static const char* SEC = "settings";

// Exact, case-sensitive match. The string test must come first, since v may be null (a missing
// key) or of another kind.
static bool in_table(const std::vector<std::string>& t, const Json& v) {
  return v.is_string() && std::find(t.begin(), t.end(), v.get<std::string>()) != t.end();
}

// Null without a current tree, without a node of that name, or when that node is not a Settings,
// so callers have to test the result.
Settings* Settings::get() {
  SceneTree* t = SceneTree::get();
  return t ? dynamic_cast<Settings*>(t->root()->get_node("Settings")) : nullptr;
}

Settings* Settings::install(SceneTree& tree) {
  if (auto* s = dynamic_cast<Settings*>(tree.root()->get_node("Settings"))) return s;
  return tree.root()->create_child<Settings>();
}

std::string Settings::file_path() { return path_override.empty() ? Paths::user(FILE_NAME) : path_override; }

Settings::Settings() : Node("Settings") {}

// Only the first entry reads the file. Leaving the tree and entering it again keeps the values in
// memory, including ones not saved yet.
void Settings::enter_tree() {
  if (!_loaded) load();
}

void Settings::load() {
  _loaded = true;
  const std::string path = file_path();
  _cfg.clear();
  // Set when the file on disk must not be replaced by this load; it holds back the save of a
  // generated name at the end.
  bool unreadable = false;
  std::string warning;  // the one line about a damaged file, said once all is known
  // A missing file is the normal first start; anything else unreadable is worth one warning.
  if (Paths::exists(path)) {
    auto text = Paths::read_text(path);
    if (!text) {
      // The file may still hold the player's values (a passing read error): leave it be.
      unreadable = true;
      log_warn(strf("Settings: can't read %s; using the defaults", path.c_str()));
    } else if (text->find_first_not_of(" \t\r\n") == std::string::npos) {
      log_warn(strf("Settings: %s is empty; using the defaults", path.c_str()));
    } else if (!_cfg.parse(*text) || !_cfg.has_section(SEC)) {
      _cfg.clear();
      // The defaults are saved over it at once (a new name): the player's old file is kept aside.
      const std::string bad = path + ".bad";
      // Just one damaged file is kept: the .bad of an earlier start goes before the new one takes
      // its name.
      Paths::remove(bad);
      if (Paths::rename(path, bad))
        log_warn(strf("Settings: %s is garbled; kept it as %s and using the defaults", path.c_str(), bad.c_str()));
      else {
        unreadable = true;  // not to be saved over while it is the only copy
        log_warn(strf("Settings: %s is garbled; using the defaults", path.c_str()));
      }
    } else if (text->back() != '\n') {
      // Held back rather than logged here, because the result of the copy made further down may
      // still be added to it.
      warning = strf("Settings: %s looks truncated; missing values use their defaults", path.c_str());
      // A value cut off mid-way is not the player's value: drop the partial last line.
      size_t nl = text->rfind('\n');
      std::string last = text->substr(nl == std::string::npos ? 0 : nl + 1);
      size_t eq = last.find('=');
      // The last line is dropped only if its value doesn't parse. A file ending in name="MON has
      // an unclosed string, so the text up to the previous newline is parsed again and replaces
      // _cfg; a last line with a complete value that lacks just its newline is kept.
      if (eq != std::string::npos && !json_try_parse(last.substr(eq + 1))) {
        ConfigFile whole_lines;
        if (nl != std::string::npos && whole_lines.parse(text->substr(0, nl + 1))) _cfg = whole_lines;
      }
      // Without its name the file is saved over at once with a new one: a copy of it is kept.
      const Json kept = _cfg.get_value(SEC, "name");
      // The same test decides below whether a name is generated, and a generated name leads to a
      // save. So the damaged text is copied first, and if the copy fails the save is held back.
      if (!kept.is_string() || kept.get<std::string>().empty()) {
        const std::string bad = path + ".bad";
        if (AtomicFile::write(bad, *text)) warning += strf("; kept a copy as %s", bad.c_str());
        else unreadable = true;
      }
    }
  }

  if (!warning.empty()) log_warn(warning);

  // A value of the wrong kind or outside its range is named once, with the file and the key, and
  // takes the fallback the rules below give it.
  {
    auto number_in = [](const Json& v, double lo, double hi) {
      return v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() >= lo && v.get<double>() <= hi;
    };
    auto text = [](const Json& v) { return v.is_string(); };
    auto flag = [](const Json& v) { return v.is_boolean(); };
    // This table only decides what gets logged; no value is changed by it. The fallback texts
    // describe what the assignments further down do, so a rule changed there has to be changed
    // here too.
    const struct {
      const char* key;
      std::function<bool(const Json&)> sound;
      const char* fallback;
    } checks[] = {
        {"name", [](const Json& v) { return v.is_string() && !v.get<std::string>().empty(); }, "a new name"},
        {"turn_mode", text, "SNAP"},
        {"mic_mode", text, "ALL CHAT"},
        {"game_mode", text, "CASUAL"},
        {"competitive", flag, "false"},
        {"turn_speed", [&](const Json& v) { return number_in(v, 1, 10); }, "the nearest of 1..10, else 5"},
        {"arm_length", [&](const Json& v) { return number_in(v, 1.0, 1.5); }, "the nearest of 1.0..1.5, else 1.0"},
        {"gfx_preset", [](const Json& v) { return in_table(GFX_PRESETS, v); }, "NORMAL"},
        {"grass", [](const Json& v) { return in_table(GRASS_MODES, v); }, "the preset's"},
        {"shadows", flag, "off"},
        {"view", [](const Json& v) { return in_table(VIEW_MODES, v); }, "the preset's"},
        {"outlines", flag, "off"},
        {"outline_width", [&](const Json& v) { return number_in(v, 1, 3); }, "the nearest of 1..3, else 2"},
        {"fur", [](const Json& v) { return v == Json::array({valid_fur(v)[0], valid_fur(v)[1], valid_fur(v)[2]}); }, "white"},
        {"lift_anyone", flag, "true"},
        {"muted", [](const Json& v) { return v.is_array(); }, "nobody muted"},
        {"tutorial_done", flag, "false"},
    };
    for (const auto& c : checks) {
      const Json v = _cfg.get_value(SEC, c.key);
      // A missing key is normal, for instance in a file from an older version, and gets its
      // default without a warning.
      if (v.is_null() || c.sound(v)) continue;
      log_warn(strf("Settings: %s: \"%s\" = %s is not a valid value; using %s", path.c_str(), c.key,
                    text_cut(json_text(v), 40).c_str(), c.fallback));
    }
  }

  const Json name = _cfg.get_value(SEC, "name");
  bool generated = false;
  if (name.is_string() && !name.get<std::string>().empty()) {
    player_name = name.get<std::string>();
  } else {
    std::random_device rd;
    std::uniform_int_distribution<int> dist(1000, 9999);
    player_name = strf("MONKE%d", dist(rd));
    generated = true;
  }

  const Json tm = _cfg.get_value(SEC, "turn_mode");
  turn_mode = tm.is_string() ? tm.get<std::string>() : "SNAP";
  const Json mm = _cfg.get_value(SEC, "mic_mode");
  mic_mode = mm.is_string() ? mm.get<std::string>() : "ALL CHAT";
  const Json gm = _cfg.get_value(SEC, "game_mode");
  game_mode = gm.is_string() ? gm.get<std::string>() : "CASUAL";
  const Json comp = _cfg.get_value(SEC, "competitive");
  competitive = comp.is_boolean() && comp.get<bool>();

  // A turn speed that is not a number takes the default.
  const Json ts = _cfg.get_value(SEC, "turn_speed");
  // Clamped first, then cut to a whole number: 25 becomes 10, -3 becomes 1 and 7.9 becomes 7.
  turn_speed = jis_number(ts) ? static_cast<int>(std::clamp(jas_num(ts, DEFAULT_TURN_SPEED), 1.0, 10.0))
                              : DEFAULT_TURN_SPEED;
  const Json al = _cfg.get_value(SEC, "arm_length");
  arm_length = jis_number(al) ? std::clamp(jas_num(al, 1.0), 1.0, 1.5) : 1.0;
  // std::clamp lets a NaN through, since its comparisons with the limits are false; infinities
  // have already become 1.0 or 1.5.
  if (!std::isfinite(arm_length)) arm_length = 1.0;

  const Json gp = _cfg.get_value(SEC, "gfx_preset");
  // Files without a preset may hold the older on/off key instead: true maps to "HIGH", anything
  // else to "NORMAL". A preset that is present but unknown doesn't look at the old key.
  if (gp.is_null()) {
    const Json hg = _cfg.get_value(SEC, "high_graphics");
    gfx_preset = hg.is_boolean() && hg.get<bool>() ? "HIGH" : "NORMAL";
  } else {
    gfx_preset = in_table(GFX_PRESETS, gp) ? gp.get<std::string>() : "NORMAL";
  }

  // Has to follow the choice of gfx_preset: grass, shadows and view take their values from this
  // preset where the file has none.
  const PresetValues d = preset_values(gfx_preset);
  const Json gr = _cfg.get_value(SEC, "grass");
  grass = in_table(GRASS_MODES, gr) ? gr.get<std::string>() : d.grass;
  const Json ver = _cfg.get_value("meta", "version");
  // Files older than the grass never had it on; a first start takes the preset's.
  if (_cfg.has_section(SEC) && (!jis_number(ver) || jas_num(ver) < VERSION)) grass = "OFF";
  const Json sh = _cfg.get_value(SEC, "shadows");
  // A missing key and a wrong kind differ here: missing takes the preset's value, while a string
  // or a number turns shadows off.
  shadows = sh.is_null() ? d.shadows : (sh.is_boolean() && sh.get<bool>());
  const Json vw = _cfg.get_value(SEC, "view");
  view = in_table(VIEW_MODES, vw) ? vw.get<std::string>() : d.view;

  const Json ol = _cfg.get_value(SEC, "outlines");
  // Missing means on, but a value that is not a boolean means off.
  outlines = ol.is_null() || (ol.is_boolean() && ol.get<bool>());
  const Json ow = _cfg.get_value(SEC, "outline_width");
  outline_px = jis_number(ow) ? static_cast<int>(std::clamp(jas_num(ow, 2.0), 1.0, 3.0)) : 2;

  fur = valid_fur(_cfg.get_value(SEC, "fur"));
  const Json la = _cfg.get_value(SEC, "lift_anyone");
  // Only an explicit false turns this off; missing or of the wrong kind counts as true.
  lift_by_anyone = !la.is_boolean() || la.get<bool>();

  const Json mu = _cfg.get_value(SEC, "muted");
  _muted = mu.is_array() ? mu : Json::array();
  const Json td = _cfg.get_value(SEC, "tutorial_done");
  _tutorial_done = td.is_boolean() && td.get<bool>();

  // Store a generated name at once, so the player keeps it from this start on.
  if (generated && !unreadable) save();
}

void Settings::save() {
  _cfg.set_value(SEC, "name", player_name);
  _cfg.set_value(SEC, "turn_mode", turn_mode);
  _cfg.set_value(SEC, "turn_speed", turn_speed);
  _cfg.set_value(SEC, "mic_mode", mic_mode);
  _cfg.set_value(SEC, "game_mode", game_mode);
  _cfg.set_value(SEC, "competitive", competitive);
  _cfg.set_value(SEC, "arm_length", arm_length);
  _cfg.set_value(SEC, "gfx_preset", gfx_preset);
  _cfg.set_value(SEC, "grass", grass);
  _cfg.set_value(SEC, "shadows", shadows);
  _cfg.set_value(SEC, "view", view);
  _cfg.set_value(SEC, "outlines", outlines);
  _cfg.set_value(SEC, "outline_width", outline_px);
  _cfg.set_value(SEC, "fur", Json::array({fur[0], fur[1], fur[2]}));
  _cfg.set_value(SEC, "lift_anyone", lift_by_anyone);
  _cfg.set_value(SEC, "muted", _muted);
  _cfg.set_value(SEC, "tutorial_done", _tutorial_done);
  // load() reads this key only when gfx_preset is missing, and gfx_preset has just been written,
  // so the old key has no further use.
  _cfg.erase_section_key(SEC, "high_graphics");
  // Marks the file as one that knows the grass setting. Without it the next load would take the
  // file for an older one and force grass to "OFF", whatever was stored.
  _cfg.set_value("meta", "version", VERSION);
  // The text is built here, before the write is queued, so fields changed afterwards don't get
  // into it. Listeners of changed may run before the file is on disk.
  AtomicFile::write_async(file_path(), _cfg.to_text());
  changed.emit();
}

Json Settings::graphics_sig() const {
  return Json::array({gfx_preset, grass, shadows, view, outlines, outline_px, art_off});
}

Settings::PresetValues Settings::preset_values(const std::string& p) {
  if (p == "LOW") return {"OFF", false, "NEAR"};
  if (p == "HIGH") return {"DENSE", true, "FAR"};
  // The default preset shows the grass; shadows (with the dense grass and the far view) cost the
  // software renderer about twice a frame, so they come with "HIGH".
  return {"NORMAL", false, "NORMAL"};
}

// Replaces the player's separate choices of grass, shadows and view with those of the preset;
// "HIGH" gives "DENSE", true and "FAR". An unknown name counts as "NORMAL". One save() at the end
// means one changed signal for all four fields.
void Settings::set_gfx_preset(const std::string& p) {
  gfx_preset = std::find(GFX_PRESETS.begin(), GFX_PRESETS.end(), p) != GFX_PRESETS.end() ? p : "NORMAL";
  PresetValues d = preset_values(gfx_preset);
  grass = d.grass;
  shadows = d.shadows;
  view = d.view;
  save();
}

// All or nothing: one bad component makes the whole colour white. Each must be a whole number from
// 0 to 9, so 4.5 and 10 are refused, and the negated range test refuses NaN as well.
Settings::Fur Settings::valid_fur(const Json& v) {
  const Fur white{9, 9, 9};
  if (!v.is_array() || v.size() != 3) return white;
  Fur out{};
  for (size_t i = 0; i < 3; ++i) {
    if (!jis_number(v[i])) return white;
    double d = jas_num(v[i]);
    if (!(d >= 0.0 && d <= 9.0) || d != std::floor(d)) return white;
    out[i] = static_cast<int>(d);
  }
  return out;
}

// Maps each 0..9 step to 0..1, so 9 gives full intensity and 3 gives a third. Expects components
// already checked by valid_fur().
Color Settings::fur_color(const Fur& f) {
  return Color(static_cast<float>(f[0]) / 9.0f, static_cast<float>(f[1]) / 9.0f, static_cast<float>(f[2]) / 9.0f, 1.0f);
}

// Linear in turn_speed: 1 gives 15 degrees, 5 gives 52.5, 9 gives 90 and 10 gives 99.375.
double Settings::snap_degrees() const { return 15.0 + 75.0 / 8.0 * (turn_speed - 1); }

// Same shape as snap_degrees(): 1 gives 30, 5 gives 217.5 and 9 gives 405.
double Settings::smooth_speed() const { return 30.0 + 375.0 / 8.0 * (turn_speed - 1); }

double Settings::cycle_arm_length() {
  double next = ARM_STEPS.front();
  for (size_t i = 0; i < ARM_STEPS.size(); ++i) {
    // Compared with a tolerance because values such as 1.1 have no exact binary form. 1.5 wraps to
    // 1.0, and a length between the steps, such as 1.25, matches none and also goes to 1.0.
    if (std::fabs(arm_length - ARM_STEPS[i]) < 1e-3) {
      next = ARM_STEPS[(i + 1) % ARM_STEPS.size()];
      break;
    }
  }
  arm_length = next;
  save();
  return arm_length;
}

}  // namespace vt
