/*
 * Wires up a new MonkeUi before the parent takes ownership, so that it joins the tree with its
 * parts set.
 */
#include "ui/menu/install.h"

namespace vt {

MonkeUi* install_interface(Node* parent, UiInstall with) {
  if (!parent) return nullptr;
  auto ui = std::make_unique<MonkeUi>();
  ui->rig = std::move(with.rig);
  ui->world = std::move(with.world);
  ui->net = std::move(with.net);
  ui->sword = with.sword;
  ui->bow = with.bow;
  return parent->add_child(std::move(ui));
}

}  // namespace vt
