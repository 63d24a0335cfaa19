#pragma once
// SupabaseSignal: rooms and mailboxes through the backend's remote procedures.
#include "engine/core/object.h"
#include "net/backend.h"
#include "net/signal_channel.h"

namespace vt {

class SupabaseSignal : public SignalChannel {
 public:
  // The backend refuses "kick" from players, so a kick it hands out is its own.
  explicit SupabaseSignal(Backend* backend) : SignalChannel(true), _backend(backend) {}
  Pending<Json> join(const RoomAsk& ask) override;
  void leave() override;
  void heartbeat() override;
  void send(const std::string& to, const Json& payload) override;
  Pending<Json> take() override;

 private:
  ObjectRef<Backend> _backend;
};

}  // namespace vt
