#pragma once
// The backend service as the order book sees it: one remote procedure call whose reply (a JSON
// object with "ok") arrives later, and whether it is signed in. The backend client implements it.
#include <string>

#include "engine/core/json.h"
#include "engine/core/object.h"
#include "engine/core/pending.h"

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

// The market's seam over the program's backend client (any object with `rpc_call` and `online`).
// The game layer never includes the network layer, so the client type is a parameter; the market
// makes one `MarketBackendOf<Backend>` over the process's client. A client that has gone away
// answers like one that is offline, so the book refunds instead of guessing.
template <class Client>
class MarketBackendOf : public MarketBackend {
 public:
  explicit MarketBackendOf(Client* c = nullptr) : _client(c) {}
  void reset(Client* c) { _client.reset(c); }
  Client* client() const { return _client.get(); }

  Pending<Json> rpc_call(const std::string& fn, const Json& body) override {
    if (Client* c = _client.get()) return c->rpc_call(fn, body);
    Pending<Json> p;
    p.set(Json{{"ok", false}, {"reason", "offline"}});
    return p;
  }
  bool reports_online() const override { return true; }
  bool online() const override {
    Client* c = _client.get();
    return c && c->online();
  }

 private:
  ObjectRef<Client> _client;
};

}  // namespace vt
