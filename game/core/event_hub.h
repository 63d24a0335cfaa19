#pragma once
// A process-wide object that carries a store's signals. Stores outlive the main scene, so every
// listener that dies with the scene must be dropped when it leaves: disconnect_all does that for
// one hub, disconnect_every_hub for all of them.
#include <vector>

#include "engine/core/object.h"

namespace vt {

class EventHub : public Object {
 public:
  EventHub();
  ~EventHub() override;
  std::string class_name() const override { return "EventHub"; }
  virtual void disconnect_all() = 0;
  static void disconnect_every_hub();
};

}  // namespace vt
