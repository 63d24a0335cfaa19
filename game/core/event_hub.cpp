/*
 * Each hub enters itself in one list, built on first use, and leaves it on destruction, so one
 * call reaches all living hubs.
 */
#include "game/core/event_hub.h"

#include <algorithm>

namespace vt {

namespace {
std::vector<EventHub*>& hubs() {
  static std::vector<EventHub*> list;
  return list;
}
}  // namespace

EventHub::EventHub() { hubs().push_back(this); }

EventHub::~EventHub() { std::erase(hubs(), this); }

void EventHub::disconnect_every_hub() {
  for (EventHub* h : hubs()) h->disconnect_all();
}

}  // namespace vt
