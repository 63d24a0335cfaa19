#pragma once
// The backend service as the order book sees it: one remote procedure call whose reply (a JSON
// object with "ok") arrives later, and whether it is signed in. The backend client implements it.
#include <string>

#include "engine/core/json.h"
#include "game/pending.h"

namespace vt {

class MarketBackend {
 public:
  virtual ~MarketBackend() = default;
  virtual Pending<Json> rpc_call(const std::string& fn, const Json& body) = 0;
  // Whether the backend can answer whether it is online; when it can and says no, calls are
  // refused before anything is sent.
  virtual bool reports_online() const { return false; }
  virtual bool online() const { return true; }
};

}  // namespace vt
