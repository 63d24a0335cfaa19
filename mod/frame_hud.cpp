#include "mod/frame_hud.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/scene3d/label_3d.h"
#include "ui/cards/text_order.h"
#include "player/monke_player.h"

namespace vt {

FrameHud::FrameHud() : Node3D("FrameHud") {
  // Drawn over the world, as the carried menu is: nothing of the world cuts the figures.
  set_over_world(true);
  Node3D::set_visible(false);
  set_top_level(true);
}

void FrameHud::enter_tree() {
  Node3D::enter_tree();
  if (!_label) {
    auto l = std::make_unique<Label3D>("FrameText", "");
    l->billboard = BillboardMode::ENABLED;
    l->no_depth_test = true;
    l->shaded = false;
    l->pixel_size = PIXEL;
    l->font_size = 36;
    // A thin rim: a wide one smears at this size in our text renderer.
    l->outline_size = 4;
    l->outline_render_priority = 9;  // the outline just before its text: both over the world
    l->modulate_color = Color(0.6f, 1.0f, 0.6f, 1.0f);
    l->render_priority = 10;
    _label = add_child(std::move(l));
  }
  set_process(visible());
}

void FrameHud::set_visible(bool v) {
  if (v && !visible()) {
    // Showing starts a fresh window, and the first text comes on the next frame.
    _samples.clear();
    _clock = 0.0;
    _since = REFRESH;
  }
  Node3D::set_visible(v);
  set_process(v);
}

std::map<std::string, double> FrameHud::figures(std::vector<double> ms) {
  std::map<std::string, double> out{{"avg", 0.0}, {"low10", 0.0}, {"low01", 0.0}};
  if (ms.empty()) return out;
  std::sort(ms.begin(), ms.end());
  const size_t n = ms.size();
  double sum = 0.0;
  for (double v : ms) sum += v;
  auto worst = [&](double frac) {
    size_t k = std::max<size_t>(1, size_t(std::ceil(double(n) * frac)));
    k = std::min(k, n);
    double s = 0.0;
    for (size_t i = n - k; i < n; ++i) s += ms[i];
    return s / double(k);
  };
  out["avg"] = sum / double(n);
  out["low10"] = worst(0.1);
  out["low01"] = worst(0.001);
  return out;
}

std::string FrameHud::format(const std::map<std::string, double>& s) {
  auto at = [&](const char* k) {
    auto it = s.find(k);
    return it == s.end() ? 0.0 : it->second;
  };
  return strf("%.1f ms\n10%%  %.1f\n0.1%% %.1f", at("avg"), at("low10"), at("low01"));
}

std::string FrameHud::text() const { return _label ? _label->text : ""; }

void FrameHud::process(double dt) {
  if (!visible()) return;
  _clock += dt;
  _samples.emplace_back(_clock, dt * 1000.0);
  while (!_samples.empty() && _samples.front().first < _clock - WINDOW) _samples.pop_front();
  _since += dt;
  if (_since >= REFRESH) {
    _since = 0.0;
    std::vector<double> ms;
    ms.reserve(_samples.size());
    for (const auto& [c, m] : _samples) ms.push_back(m);
    stats = figures(std::move(ms));
    if (_label) _label->text = format(stats);
  }
  if (player) {
    const Transform3D h = player->hand_transform(0);
    const float s = player->body_scale;
    set_global_position(h.origin + (glm::normalize(h.basis.y()) * 0.07f + glm::normalize(h.basis.z()) * 0.08f) * s);
    set_scale(Vec3(s));
  }
}

}  // namespace vt
