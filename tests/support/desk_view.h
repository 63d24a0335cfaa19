#pragma once
// The desk's view of a card: a 1280x720 window at an 80-degree vertical view, from an eye aimed at
// a point. Where a point falls in the window, and how tall a card's texts are there, in pixels.
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "engine/core/node.h"
#include "engine/core/text.h"
#include "engine/math/basis.h"
#include "engine/scene3d/label_3d.h"
#include "ui/cards/panel_3d.h"

namespace vt::test {

struct DeskView {
  static constexpr float W = 1280.0f, H = 720.0f, HALF_FOV_DEG = 40.0f;
  Vec3 eye;
  Basis look;  // -z toward the aimed point

  DeskView(const Vec3& from, const Vec3& at) : eye(from), look(Basis::looking_at(at - from)) {}
  static float px_per_m_at_1m() { return H / (2.0f * std::tan(HALF_FOV_DEG * 3.14159265f / 180.0f)); }
  // The window pixel of a world point; empty behind the eye.
  std::optional<Vec2> pixel(const Vec3& p) const {
    const Vec3 v = glm::transpose(look.m) * (p - eye);
    if (v.z > -0.01f) return std::nullopt;
    const float f = px_per_m_at_1m();
    return Vec2(W * 0.5f + f * v.x / -v.z, H * 0.5f - f * v.y / -v.z);
  }
  // Which of the card's four corners (its frame included) fall outside the window: "" when none.
  std::string corners_out(const Panel3D* card) const {
    std::string out;
    const Transform3D x = card->global_transform();
    const Vec2 half = card->size * 0.5f + Vec2(Panel3D::FRAME_GROW * 0.5f);
    for (const auto& [sx, sy, name] : {std::tuple{-1.0f, 1.0f, "top left"}, std::tuple{1.0f, 1.0f, "top right"},
                                       std::tuple{-1.0f, -1.0f, "bottom left"}, std::tuple{1.0f, -1.0f, "bottom right"}}) {
      const auto p = pixel(x.xform(Vec3(half.x * sx, half.y * sy, 0.0f)));
      if (!p || p->x < 0.0f || p->x > W || p->y < 0.0f || p->y > H)
        out += std::string(out.empty() ? "" : ", ") + name;
    }
    return out;
  }
  // The smallest text of the card as drawn from the eye, in pixels, and which text it is.
  std::pair<float, std::string> smallest_text(Panel3D* card) const {
    float smallest = 1e9f;
    std::string which;
    for (Node* n : card->find_children([](Node* n) { return dynamic_cast<Label3D*>(n) != nullptr; })) {
      auto* l = static_cast<Label3D*>(n);
      if (!l->is_visible_in_tree() || text_trim(l->text).empty()) continue;
      const Transform3D lx = l->global_transform();
      const float em = float(l->font_size) * l->pixel_size * glm::length(lx.basis.y());
      const float px = em / glm::distance(lx.origin, eye) * px_per_m_at_1m();
      if (px < smallest) smallest = px, which = l->text;
    }
    return {smallest, which};
  }
};

}  // namespace vt::test
