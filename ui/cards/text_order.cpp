/*
 * Stamps draw priorities onto labels and materials; a label's outline goes one lower so the
 * letters cover it.
 */
#include "ui/cards/text_order.h"

namespace vt {

Label3D* TextOrder::label(Label3D* l, int p) {
  if (!l) return l;
  l->render_priority = p;
  l->outline_render_priority = p - 1;
  return l;
}

std::shared_ptr<Material> TextOrder::backing(std::shared_ptr<Material> m, int p) {
  if (m) m->render_priority = p;
  return m;
}

}  // namespace vt
