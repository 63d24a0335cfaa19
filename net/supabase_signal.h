#pragma once
// SupabaseSignal: rooms and mailboxes through the backend's remote procedures.
#include <memory>
#include <string>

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
  // A take keeps its reference until its answer is in, so a lost answer is asked again and brings
  // the same messages; the next take names the last one answered, which the backend may forget.
  struct Takes {
    std::string ref, done;
    uint64_t seq = 0;
    uint64_t salt = 0;
  };
  std::shared_ptr<Takes> _takes = std::make_shared<Takes>();
};

}  // namespace vt
