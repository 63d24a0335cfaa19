#include "net/supabase_signal.h"

namespace vt {

Pending<Json> SupabaseSignal::join(const RoomAsk& ask) {
  Backend* b = _backend.get();
  if (!b || !b->online()) {
    Pending<Json> p;
    p.set(Json{{"ok", false}, {"reason", "offline"}});
    return p;
  }
  if (!ask.lobby) return b->rpc_call("join_room", Json{{"p_code", ask.code}, {"p_name", ask.name}});
  return b->rpc_call("join_public", Json{{"p_name", ask.name},
                                         {"p_mode", ask.mode},
                                         {"p_region", ask.region},
                                         {"p_competitive", ask.competitive}});
}

void SupabaseSignal::leave() {
  if (Backend* b = _backend.get()) b->rpc_call("leave_room");
}

void SupabaseSignal::heartbeat() {
  if (Backend* b = _backend.get()) b->rpc_call("room_heartbeat");
}

void SupabaseSignal::send(const std::string& to, const Json& payload) {
  if (Backend* b = _backend.get()) b->rpc_call("rtc_send", Json{{"p_to", to}, {"p_payload", payload}});
}

Pending<Json> SupabaseSignal::take() {
  Pending<Json> out;
  Backend* b = _backend.get();
  if (!b) {
    out.set(Json::array());
    return out;
  }
  b->rpc_call("rtc_take").then([out](const Json& r) mutable {
    const Json& v = jget(r, "value");
    out.set(jbool(r, "ok") && v.is_array() ? v : Json::array());
  });
  return out;
}

}  // namespace vt
