/*
 * Carries room joins and signalling messages as remote procedure calls on a backend that is looked
 * up anew for each call. Joins and takes hand back a pending result; the other calls drop theirs.
 * Taking mail is a small handshake whose state is shared with the reply callback, so that callback
 * does not depend on this object.
 */
#include "net/supabase_signal.h"

#include <random>

#include "engine/core/log.h"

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
  std::shared_ptr<Takes> takes = _takes;
  // The final "| 1" keeps the salt from being zero, which here means not drawn yet.
  if (takes->salt == 0) takes->salt = (static_cast<uint64_t>(std::random_device{}()) << 32) | std::random_device{}() | 1;
  if (takes->ref.empty()) takes->ref = strf("t%llx-%llx", static_cast<unsigned long long>(takes->salt),
                                            static_cast<unsigned long long>(++takes->seq));
  const std::string ref = takes->ref;
  Json body{{"p_ref", ref}};
  if (!takes->done.empty()) body["p_done"] = takes->done;
  b->rpc_call("rtc_take", body).then([out, takes, ref](const Json& r) mutable {
    const Json& v = jget(r, "value");
    const bool answered = jbool(r, "ok") && v.is_array();
    // A late reply to an older reference must not clear the one now in use. Without a valid answer
    // the reference stays, and the next take repeats it.
    if (answered && takes->ref == ref) {
      takes->done = ref;
      takes->ref.clear();
    }
    out.set(answered ? v : Json::array());
  });
  return out;
}

}  // namespace vt
