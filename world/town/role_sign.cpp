/*
 * Turns a node's name into a caption and hangs captions in the world as labels. text_for joins the
 * pieces that words cuts, while add shows its text exactly as handed over, so the two are separate
 * steps for the caller. Nothing is kept between calls.
 */
#include "world/town/role_sign.h"

#include <cctype>
#include <memory>

#include "engine/core/node.h"
#include "engine/core/text.h"
#include "engine/scene3d/label_3d.h"

namespace vt {

std::vector<std::string> RoleSign::words(const std::string& name) {
  std::vector<std::string> out;
  std::string cur;
  // Empty pieces are dropped, so leading, trailing or doubled separators give no blank words.
  auto cut = [&] {
    if (!cur.empty()) out.push_back(cur);
    cur.clear();
  };
  auto up = [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; };
  auto low = [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; };
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  auto letter = [&](char c) { return up(c) || low(c); };
  const size_t n = name.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    if (c == '_' || c == ' ') {
      cut();
      continue;
    }
    if (i > 0) {
      const char p = name[i - 1];
      const bool next_low = i + 1 < n && low(name[i + 1]);
      // A capital after a capital or a digit starts a word only when a small letter follows:
      // "NPCGuard2" gives NPC, Guard, 2, but "3D" stays whole. A lone small letter stays with its
      // number, so "Raft12b" gives Raft, 12b.
      const bool split = (up(c) && low(p)) || (up(c) && (up(p) || digit(p)) && next_low) ||
                         (low(c) && digit(p) && next_low) || (digit(c) && letter(p));
      if (split) cut();
    }
    cur += c;
  }
  cut();
  return out;
}

std::string RoleSign::text_for(const std::string& name) {
  std::string s;
  for (const std::string& w : words(name)) {
    if (!s.empty()) s += ' ';
    s += w;
  }
  return text_upper(s);
}

Label3D* RoleSign::add(Node* parent, const Vec3& world_pos, const std::string& text) {
  auto l = std::make_unique<Label3D>(NAME, text);
  l->billboard = BillboardMode::ENABLED;
  l->font_size = 40;
  l->pixel_size = 0.003f;
  l->outline_size = 12;
  l->modulate_color = Color(1.0f, 0.92f, 0.55f, 1.0f);
  l->outline_modulate = Color(0.12f, 0.07f, 0.02f, 1.0f);
  l->shaded = false;
  l->double_sided = true;
  l->set_cast_shadow(ShadowCasting::OFF);
  l->set_visibility_range(0.0f, SIGN_VIEW);
  // The parent owns the label from here and must not be null; the world position is set
  // afterwards, so that it holds whatever the parent's own transform is.
  Label3D* sign = parent->add_child(std::move(l));
  sign->set_global_position(world_pos);
  return sign;
}

}  // namespace vt
