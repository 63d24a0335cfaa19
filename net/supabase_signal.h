#pragma once
// SupabaseSignal: rooms and mailboxes through the backend's remote procedures.
#include "engine/core/object.h"
#include "net/backend.h"
#include "net/signal_channel.h"

namespace vt {

class SupabaseSignal : public SignalChannel {
 public:
  explicit SupabaseSignal(Backend* backend) : _backend(backend) {}
  Pending<Json> join_code(const std::string& code, const std::string& name) override;
  Pending<Json> join_public(const std::string& name, const std::string& mode, const std::string& region,
                            bool competitive) override;
  void leave() override;
  void heartbeat() override;
  void send(const std::string& to, const Json& payload) override;
  Pending<Json> take() override;
  // The backend refuses "kick" from players, so a kick it hands out is its own.
  bool carries_service_kicks() const override { return true; }

 private:
  Backend* _b() const { return _backend.get(); }
  Pending<Json> _join(const std::string& fn, const Json& args);
  ObjectRef<Backend> _backend;
};

}  // namespace vt
