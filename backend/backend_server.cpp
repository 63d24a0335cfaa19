/*
 * Puts the auth, table, room, market and player objects, which share one store, behind HTTP
 * routes. start() opens and seeds the store, registers the routes and binds the port; run() then
 * serves until stop(). A request first passes the apikey check, then its route reads the bearer
 * token and body and passes them on. Procedures go through call(), which picks a handler by name
 * and lets with_user resolve the login before running it. Results come back as a Reply, which
 * send() writes out.
 */
#include "backend/backend_server.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "backend/tokens.h"
#include "engine/core/log.h"
#include "engine/core/time.h"

namespace vt {

namespace {

void send(httplib::Response& res, const Reply& r) {
  res.status = r.status;
  if (r.no_body) return;
  res.set_content(json_text(r.body), "application/json");
}

// Returns the token after an exact, case-sensitive "Bearer " prefix: "Bearer abc" gives "abc",
// while "bearer abc" or the prefix alone gives an empty string, which callers treat as no login.
std::string bearer_of(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  static const std::string PREFIX = "Bearer ";
  if (h.size() > PREFIX.size() && h.compare(0, PREFIX.size(), PREFIX) == 0) return h.substr(PREFIX.size());
  return "";
}

// A body that is empty or a JSON object; nothing for anything else.
std::optional<Json> object_body(const std::string& body) {
  // Procedures without arguments may be called with no body at all; they see an empty object.
  if (body.empty()) return Json::object();
  auto j = json_try_parse(body);
  if (!j || !j->is_object()) return std::nullopt;
  return j;
}

}  // namespace

// Relies on the declaration order in the class: _settings is filled first and read by the later
// initialisers (the parameter has been moved from), and _store must exist before the objects built
// on it. Destruction runs in reverse, so the store outlives them.
BackendServer::BackendServer(BackendSettings settings)
    : _settings(std::move(settings)),
      _store(Store::make(_settings.db_path)),
      _auth(*_store, _settings.access_ttl, _settings.refresh_grace, _settings.signups_per_minute),
      _tables(*_store),
      _rooms(*_store),
      _exchange(*_store, _settings.market_per_minute),
      _players(*_store) {}

// Stops a running server before the members its handlers use are destroyed.
BackendServer::~BackendServer() { stop(); }

// The order matters: the store is open and seeded and the routes are registered before the port is
// bound, so no connection is accepted by a half-prepared server. On false, run() must not be
// called.
bool BackendServer::start() {
  if (!_store->open()) return false;
  if (!_tables.seed(_settings.min_version)) {
    log_error("Backend: could not seed app_config");
    return false;
  }
  routes();
  // Cleared so that a bind failure which sets no errno is not logged with the reason of some
  // earlier call.
  errno = 0;
  if (!_http.bind_listening(_settings.bind, _settings.port)) {
    const char* why = errno ? std::strerror(errno) : "address not available";
    log_error(strf("Backend: can't listen on %s:%d (%s)", _settings.bind.c_str(), _settings.port, why));
    return false;
  }
  return true;
}

// Blocks the calling thread, and needs a start() that returned true, since it listens on the port
// bound there.
void BackendServer::run() {
  print(strf("Backend: listening on %s:%d", _settings.bind.c_str(), _settings.port));
  _http.listen_after_bind();
}

void BackendServer::stop() {
  if (_http.is_running()) _http.stop();
}

bool BackendServer::server_token_ok(const Json& args) const {
  const Json& t = jget(args, "p_token");
  // An unset server token refuses every caller; without this test an empty p_token would equal it.
  if (_settings.server_token.empty() || !t.is_string()) return false;
  return Tokens::equal(t.get<std::string>(), _settings.server_token);
}

// Runs fn with the account id once the login is known to be live. An outage is tested before the
// missing id, because uid_of returns nothing in both cases and the client must be told to wait
// (503), not to sign in again (401).
Reply BackendServer::with_user(const std::string& bearer, const std::function<Reply(const std::string&)>& fn) {
  if (bearer.empty()) return Reply::error(401, "this call needs a login");
  bool down = false;
  auto uid = _auth.uid_of(bearer, &down);
  if (down) return Auth::unreachable();
  if (!uid) return Auth::bad_login();
  return fn(*uid);
}

Reply BackendServer::call(const std::string& fn, const std::string& bearer, const std::string& body,
                          const std::string& remote_addr) {
  auto parsed = object_body(body);
  if (!parsed) return Reply::error(400, "the arguments must be a JSON object");
  const Json& args = *parsed;

  // Handled ahead of the player procedures because its caller proves itself with the server token
  // in the arguments and has no player login.
  if (fn == "server_heartbeat") {
    if (!server_token_ok(args)) return Reply::error(403, "server token refused");
    return _tables.server_heartbeat(args, remote_addr);
  }

  using Handler = std::function<Reply(const std::string&)>;
  // The chain only chooses the handler; nothing runs until with_user has accepted the login. The
  // lambdas capture args by reference, which holds because with_user calls them before this
  // function returns. An unknown name gets its 404 without a login check. A new player procedure
  // needs a line here and a name that fits the route's pattern.
  Handler h;
  if (fn == "join_room") h = [&](const std::string& u) { return _rooms.join_room(u, args); };
  else if (fn == "join_public") h = [&](const std::string& u) { return _rooms.join_public(u, args); };
  else if (fn == "leave_room") h = [&](const std::string& u) { return _rooms.leave_room(u); };
  else if (fn == "room_heartbeat") h = [&](const std::string& u) { return _rooms.room_heartbeat(u); };
  else if (fn == "rtc_send") h = [&](const std::string& u) { return _rooms.rtc_send(u, args); };
  else if (fn == "rtc_take") h = [&](const std::string& u) { return _rooms.rtc_take(u, args); };
  else if (fn == "is_bug_hunter") h = [&](const std::string& u) { return _players.is_bug_hunter(u); };
  else if (fn == "bug_hunter_count") h = [&](const std::string& u) { return _players.bug_hunter_count(u); };
  else if (fn == "log_moderator") h = [&](const std::string& u) { return _players.log_moderator(u, args); };
  else if (fn == "market_summary") h = [&](const std::string& u) { return _exchange.summary(u); };
  else if (fn == "market_my_orders") h = [&](const std::string& u) { return _exchange.my_orders(u); };
  else if (fn == "market_book") h = [&](const std::string& u) { return _exchange.book(u, args); };
  else if (fn == "market_place") h = [&](const std::string& u) { return _exchange.place(u, args); };
  else if (fn == "market_settle") h = [&](const std::string& u) { return _exchange.settle(u, args); };
  else if (fn == "market_cancel") h = [&](const std::string& u) { return _exchange.cancel(u, args); };
  else if (fn == "market_claim") h = [&](const std::string& u) { return _exchange.claim(u, args); };
  else return Reply::error(404, "no such procedure");
  return with_user(bearer, h);
}

void BackendServer::routes() {
  // A body above this size is refused by the HTTP library with 413, which the error handler below
  // words for the client.
  _http.set_payload_max_length(MAX_BODY);
  _http.set_tcp_nodelay(true);  // small answers go out at once rather than waiting on delayed acks
  _http.set_read_timeout(10, 0);
  _http.set_write_timeout(10, 0);
  // A client may keep its connection for many calls; one that falls quiet is let go soon.
  _http.set_keep_alive_max_count(1000);
  _http.set_keep_alive_timeout(5);
  // Widened before multiplying: as a 32-bit int, seconds times 1000 would overflow from 2147484
  // seconds on.
  _http.set_request_deadline(std::chrono::milliseconds(int64_t(_settings.request_deadline) * 1000));
  _http.set_per_address(_settings.conns_per_address);
  _http.set_threads(GuardedServer::DEFAULT_THREADS);

  // The public key first: nothing answers without it.
  _http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Runs ahead of route matching, so even an unknown path answers 401 without the key. Handled
    // ends the request here; Unhandled lets routing go on.
    if (!Tokens::equal(req.get_header_value("apikey"), _settings.anon_key)) {
      send(res, Reply::error(401, "Invalid API key"));
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  _http.Post("/auth/v1/signup", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req.body);
    if (!body) return send(res, Reply::error(400, "the body must be a JSON object"));
    // The peer address is what the sign-up limit counts by, so clients that reach the server
    // through one address share one allowance.
    send(res, _auth.signup(*body, req.remote_addr));
  });
  _http.Post("/auth/v1/token", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req.body);
    if (!body) return send(res, Reply::error(400, "the body must be a JSON object"));
    send(res, _auth.token(req.get_param_value("grant_type"), *body));
  });
  _http.Get("/auth/v1/user", [this](const httplib::Request& req, httplib::Response& res) {
    send(res, _auth.user(bearer_of(req)));
  });
  // The whole path must match: one to 64 lower-case letters or underscores. A name with a digit or
  // capital never reaches call() and gets the library's 404.
  _http.Post(R"(/rest/v1/rpc/([a-z_]{1,64}))", [this](const httplib::Request& req, httplib::Response& res) {
    send(res, call(req.matches[1], bearer_of(req), req.body, req.remote_addr));
  });
  // The pattern admits no further slash, so a GET on a path under rpc/ does not end up here as a
  // table read.
  _http.Get(R"(/rest/v1/([a-z_]{1,64}))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string bearer = bearer_of(req);
    // A login is optional for table reads, but one that is sent must be live.
    if (!bearer.empty()) {
      bool down = false;
      // down is read after uid_of has set it, and picks between asking the client to wait and
      // refusing the token.
      if (!_auth.uid_of(bearer, &down)) return send(res, down ? Auth::unreachable() : Auth::bad_login());
    }
    Tables::Query q(req.params.begin(), req.params.end());
    send(res, _tables.get(req.matches[1], q));
  });

  // Failures of the service itself are worth a line; the path never carries a secret (no query, no body).
  _http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    if (res.status >= 500) log_warn(strf("Backend: %s %s answered %d", req.method.c_str(), req.path.c_str(), res.status));
  });

  _http.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    // Replies that already carry a body keep it; this fills in errors the HTTP library raised
    // itself, such as an unmatched path, so clients get JSON with a message there too.
    if (!res.body.empty()) return;
    const char* msg = res.status == 404   ? "not found"
                      : res.status == 413 ? "request body too large"
                      : res.status == 405 ? "method not allowed"
                                          : "request refused";
    res.set_content(json_text(Json{{"message", msg}}), "application/json");
  });
  // Catches what a handler throws, so one failed request becomes a 500. The client gets a fixed
  // text and nothing of the exception.
  _http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    log_error("Backend: a request handler failed");
    res.status = 500;
    res.set_content(json_text(Json{{"message", "internal error"}}), "application/json");
  });
}

}  // namespace vt
