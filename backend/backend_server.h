#pragma once
// vantorra-backend's HTTP face: the auth endpoints under /auth/v1/, the tables and remote
// procedures under /rest/v1/. Every request must carry the public "apikey"; player procedures also
// need a live "Authorization: Bearer" token, and the relay-server procedures the server token.
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "backend/auth.h"
#include "backend/exchange.h"
#include "backend/guarded_server.h"
#include "backend/players.h"
#include "backend/reply.h"
#include "backend/rooms.h"
#include "backend/store.h"
#include "backend/tables.h"

namespace vt {

struct BackendSettings {
  std::string bind = "127.0.0.1";
  int port = 54321;
  std::string db_path;  // an SQLite file, or a PostgreSQL connection string
  std::string anon_key;
  std::string server_token;  // empty: relay-server procedures are refused
  int64_t access_ttl = Auth::DEFAULT_ACCESS_TTL;
  int64_t refresh_grace = Auth::DEFAULT_REUSE_GRACE;
  int64_t min_version = 1;
  int64_t market_per_minute = Exchange::DEFAULT_PER_MINUTE;
  int64_t signups_per_minute = 60;  // new guest accounts one address may make in a minute
  int request_deadline = GuardedServer::DEFAULT_REQUEST_DEADLINE;  // seconds for a request to arrive whole
  int conns_per_address = GuardedServer::DEFAULT_PER_ADDRESS;
};

class BackendServer {
 public:
  static constexpr size_t MAX_BODY = 64 * 1024;

  explicit BackendServer(BackendSettings settings);
  ~BackendServer();

  // Opens the database and binds the port; false (with a log line) when either fails.
  bool start();
  // Serves until stop(); returns when the server has shut down.
  void run();
  void stop();

  // One procedure call, as the HTTP route makes it (headers already checked for the apikey).
  Reply call(const std::string& fn, const std::string& bearer, const std::string& body, const std::string& remote_addr);

 private:
  BackendSettings _settings;
  std::unique_ptr<Store> _store;
  Auth _auth;
  Tables _tables;
  Rooms _rooms;
  Exchange _exchange;
  Players _players;
  GuardedServer _http;

  void routes();
  Reply with_user(const std::string& bearer, const std::function<Reply(const std::string&)>& fn);
  bool server_token_ok(const Json& args) const;
};

}  // namespace vt
