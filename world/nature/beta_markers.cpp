/*
 * Creates a hidden "!" label for each listed spot and each island, then decides in two stages what
 * shows. The refresh step works out which marks are on, from quest counts and moderator status,
 * and runs when quests change or that status flips. The per-frame step turns the player's distance
 * into alpha and scale, and skips the work while nothing has changed.
 */
#include "world/nature/beta_markers.h"

#include <algorithm>
#include <cmath>

#include "engine/core/camera3d.h"
#include "engine/core/log.h"
#include "engine/core/object_file.h"
#include "engine/core/scene_tree.h"
#include "engine/scene3d/label_3d.h"
#include "game/core/features.h"
#include "game/progress/quest_state.h"

namespace vt {

BetaMarkers::BetaMarkers(std::string name) : Node3D(std::move(name)) { set_process(true); }

BetaMarkers* BetaMarkers::install(Node* main, Node3D* player, const std::vector<Island>& islands) {
  if (!Features::ISLAND_MARKERS || !main) return nullptr;
  auto* m = main->create_child<BetaMarkers>();
  m->player = player;
  m->build(islands, load_spots());
  return m;
}

Json BetaMarkers::load_spots(const std::string& path) {
  auto j = read_object_file(path, "BetaMarkers", "no spots");
  if (!j || !j->contains("spots") || !(*j)["spots"].is_array()) return Json::array();
  return (*j)["spots"];
}

// Takes the distance beyond the mark's radius: 50 or less gives 0, 75 gives 0.5, and 100 or more
// gives 1.
float BetaMarkers::fade(float d) { return std::clamp((d - FADE_END) / (FADE_START - FADE_END), 0.0f, 1.0f); }

float BetaMarkers::screen_scale(float d) {
  // Holds the glyph at about 5% of the view height, which is 2 tan(37.5°) d at distance d; 60 *
  // 0.6 = 36 is its inked height. At 1000 units the scale is about 2.13, and below roughly 469 it
  // stays 1.
  return std::max(1.0f, SCREEN * 2.0f * std::tan(deg_to_rad(FOV * 0.5f)) * d / (GLYPH * INK));
}

float BetaMarkers::far_fade(float d, float far) {
  // With far at 4000 the fade runs from 2800 to 3800, so a mark is gone before the far plane can
  // cut it.
  const float end = 0.95f * far, start = end - FAR_FADE * far;
  return std::clamp((end - d) / std::max(end - start, 1.0f), 0.0f, 1.0f);
}

void BetaMarkers::build(const std::vector<Island>& islands, const Json& spots) {
  // The copy must stay in the same order as the argument: each mark stores an index into it, and
  // refresh calls its open_quests later.
  _islands = islands;
  auto add = [this](const Vec3& at, float radius, int island, bool beta) {
    auto* l = create_child<Label3D>("Mark", "!");
    l->font_size = FONT;
    l->outline_size = 16;
    l->pixel_size = GLYPH / float(FONT);
    l->modulate_color = YELLOW;
    l->outline_modulate = OUTLINE;
    l->billboard = BillboardMode::FIXED_Y;
    l->set_top_level(true);
    l->set_global_position(Vec3(at.x, HEIGHT, at.z));
    l->hide();
    marks.push_back({l, radius, island, beta, false});
  };
  std::vector<std::string> listed;
  for (const Json& s : spots) {
    if (!s.is_object()) continue;
    // An entry may hold an island id, a position or both; each part is read on its own, and
    // malformed parts are skipped.
    if (s.contains("island") && s["island"].is_string()) listed.push_back(s["island"].get<std::string>());
    if (s.contains("pos") && s["pos"].is_array() && s["pos"].size() == 2 && s["pos"][0].is_number() &&
        s["pos"][1].is_number()) {
      float r = s.contains("radius") && s["radius"].is_number() ? s["radius"].get<float>() : 0.0f;
      add(Vec3(s["pos"][0].get<float>(), 0.0f, s["pos"][1].get<float>()), r, -1, true);
    }
  }
  for (size_t i = 0; i < islands.size(); ++i)
    add(islands[i].position, islands[i].radius, int(i),
        std::find(listed.begin(), listed.end(), islands[i].id) != listed.end());
  QuestState::events().changed.connect(this, [this](const std::string&) { refresh(); });
  refresh();
}

void BetaMarkers::refresh() {
  const bool mod = moderator && moderator();
  _was_mod = mod;
  for (Mark& m : marks) {
    const Island* is = m.island >= 0 ? &_islands[size_t(m.island)] : nullptr;
    m.on = (m.beta && mod) || (is && is->open_quests && is->open_quests() > 0);
  }
  _dirty = true;
}

void BetaMarkers::process(double dt) {
  _ask += dt;
  if (_ask >= ASK_EVERY) {
    _ask = 0.0;
    // Moderator status is polled, so a change can take up to about two seconds to show.
    if ((moderator && moderator()) != _was_mod) refresh();
  }
  if (!player) return;
  const Vec3 p = player->global_position();
  Camera3D* cam = tree() ? tree()->current_camera() : nullptr;
  const float far = cam ? cam->far : 4000.0f;
  // The dirty flag forces one pass after a refresh even if the player stands still.
  if (!_dirty && p == _last_player && far == _last_far) return;
  _dirty = false;
  _last_player = p;
  _last_far = far;
  for (Mark& m : marks) {
    const Vec3 at = m.label->global_position();
    const float flat = std::hypot(at.x - p.x, at.z - p.z);
    const float straight = glm::distance(at, p);
    const float alpha = (m.on ? fade(flat - m.radius) : 0.0f) * far_fade(straight, far);
    m.label->set_visible(alpha > 0.0f);
    if (alpha <= 0.0f) continue;
    const float s = screen_scale(straight);
    m.label->set_scale(Vec3(s));
    m.label->modulate_color = Color(YELLOW.r, YELLOW.g, YELLOW.b, alpha);
    m.label->outline_modulate = Color(OUTLINE.r, OUTLINE.g, OUTLINE.b, alpha);
  }
}

}  // namespace vt
