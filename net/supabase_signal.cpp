#include "net/supabase_signal.h"

namespace vt {

namespace {
Pending<Json> offline_result() {
  Pending<Json> p;
  p.set(Json{{"ok", false}, {"reason", "offline"}});
  return p;
}
}  // namespace

Pending<Json> SupabaseSignal::_join(const std::string& fn, const Json& args) {
  Backend* b = _b();
  if (!b || !b->online()) return offline_result();
  return b->rpc_call(fn, args);
}

Pending<Json> SupabaseSignal::join_code(const std::string& code, const std::string& name) {
  return _join("join_room", Json{{"p_code", code}, {"p_name", name}});
}

Pending<Json> SupabaseSignal::join_public(const std::string& name, const std::string& mode, const std::string& region,
                                          bool competitive) {
  return _join("join_public",
               Json{{"p_name", name}, {"p_mode", mode}, {"p_region", region}, {"p_competitive", competitive}});
}

void SupabaseSignal::leave() {
  if (Backend* b = _b()) b->rpc_call("leave_room");
}

void SupabaseSignal::heartbeat() {
  if (Backend* b = _b()) b->rpc_call("room_heartbeat");
}

void SupabaseSignal::send(const std::string& to, const Json& payload) {
  if (Backend* b = _b()) b->rpc_call("rtc_send", Json{{"p_to", to}, {"p_payload", payload}});
}

Pending<Json> SupabaseSignal::take() {
  Pending<Json> out;
  Backend* b = _b();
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
