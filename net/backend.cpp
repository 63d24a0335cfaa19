/*
 * Signs the player in as a guest, keeps the session fresh and sends the requests, mostly in
 * coroutines that hand back a Pending. ready() settles address, key and account file and then
 * defers connect_account(), which retries until a session is held; only then does _online open
 * rpc_call() and rest_get(). Both check the token's remaining life before they send. All requests
 * pass through _exchange(), so each caller reads the same code/data/text reply. Every new session
 * goes through _take_session(), which also saves the account.
 */
#include "net/backend.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/core/args.h"
#include "engine/core/config_file.h"
#include "engine/core/log.h"
#include "engine/core/os.h"
#include "engine/core/text.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/core/time.h"
#include "engine/core/atomic_file.h"

namespace vt {

Backend* Backend::main = nullptr;

Backend* Backend::install(SceneTree& tree) {
  if (auto* b = dynamic_cast<Backend*>(tree.root()->get_node("Backend"))) return b;
  return tree.root()->create_child<Backend>();
}

Backend::Backend() : Node("Backend") {
  main = this;
  set_process_mode(ProcessMode::Always);  // timers and answers keep flowing while the game is paused
}

Backend::~Backend() {
  // A later instance may have taken over main, so only the current holder clears it.
  if (main == this) main = nullptr;
}

bool Backend::private_net() {
#ifdef VT_PRIVATE_NET
  return true;
#else
  return Args::has_user("--private-net");
#endif
}

void Backend::ready() {
  // A second call does nothing, so no second sign-in loop can start beside the first.
  if (_started) return;
  _started = true;
  _http.attach(tree());

  ConfigFile cfg;
  std::string path = config_path.empty() ? Paths::res(private_net() ? CONFIG_PRIVATE : CONFIG) : config_path;
  cfg.load(path);
  Json u = cfg.get_value("supabase", "url", "");
  Json k = cfg.get_value("supabase", "anon_key", "");
  // An entry that is not a string counts as empty.
  url = u.is_string() ? u.get<std::string>() : "";
  key = k.is_string() ? k.get<std::string>() : "";
  // A value that starts with '<' counts as not set. An empty url or key later ends
  // connect_account() with NO_KEY instead of endless tries.
  if (!url.empty() && url[0] == '<') url.clear();
  if (!key.empty() && key[0] == '<') key.clear();
  if (const std::string over = text_trim(Os::env(URL_ENV).value_or("")); !over.empty()) {
    // rfind with position 0 is a prefix test. An override without either scheme is reported and
    // the file's address stays in use.
    if (over.rfind("http://", 0) == 0 || over.rfind("https://", 0) == 0)
      url = over;
    else
      log_warn(strf("Backend: %s is no http:// or https:// address - using %s", URL_ENV, path.c_str()));
  }
  while (!url.empty() && url.back() == '/') url.pop_back();

  std::string test_name;
  // The prefix is 9 characters long, so --online=abc gives "abc" and the file
  // test_account_abc.cfg. If the argument is repeated, the last one counts.
  for (const auto& a : Args::user())
    if (a.rfind("--online=", 0) == 0) test_name = a.substr(9);
  // A path set before start-up (a tool or a test with several accounts) is kept.
  if (account_path.empty())
    account_path =
        Paths::user(test_name.empty() ? std::string(ACCOUNT_FILE) : strf("test_account_%s.cfg", test_name.c_str()));
  if (!test_name.empty()) {
    // The name becomes part of a file name: only a plain token may do that.
    bool plain = test_name.size() <= 64 && std::all_of(test_name.begin(), test_name.end(), [](char c) {
                   // isalnum is undefined for negative values, which a plain char can hold, hence
                   // the cast.
                   return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
                 });
    if (!plain) {
      // Returning here skips both the account file and the sign-in, so _online stays false.
      log_warn("Backend: the test account name may hold only letters, digits, '_' and '-' - staying offline");
      return;
    }
  }
  _load_account();

  // A test account name asks for a sign-in explicitly, so it overrides both --script and
  // --offline.
  if (test_name.empty() && (Args::has_any("--script") || Args::has_user("--offline"))) return;
  if (Args::has_any("--server")) return;  // the relay server makes its own requests with url and key
  call_deferred([this] { start(connect_account()); });
}

void Backend::exit_tree() { _http.detach(); }

// Accepts the file only when it loads and holds both entries as strings. No file at all is an
// ordinary first start: the token stays empty and connect_account() signs up a guest.
void Backend::_load_account() {
  ConfigFile acc;
  bool read = acc.load(account_path);
  Json rt = acc.get_value("auth", "refresh_token", "");
  Json id = acc.get_value("auth", "uid", "");
  bool whole = read && acc.has_section_key("auth", "refresh_token") && acc.has_section_key("auth", "uid") &&
               rt.is_string() && id.is_string();
  if (Paths::exists(account_path) && !whole) {
    // The next sign-in writes a new guest over it: the old login is kept for whoever can mend it.
    std::string bad = account_path + ".bad";
    // An earlier .bad copy is given up first, so just the newest damaged file is kept.
    Paths::remove(bad);
    if (Paths::rename(account_path, bad))
      log_warn(strf("Backend: %s was damaged; kept it as %s and signing in as a new guest", account_path.c_str(),
                    bad.c_str()));
    else
      log_warn(strf("Backend: %s was damaged and could not be kept aside; signing in as a new guest",
                    account_path.c_str()));
    return;
  }
  if (!read) return;
  if (rt.is_string()) _refresh_token = rt.get<std::string>();
  if (id.is_string()) uid = id.get<std::string>();
}

bool Backend::_save_account() {
  ConfigFile acc;
  acc.set_value("auth", "refresh_token", _refresh_token);
  acc.set_value("auth", "uid", uid);
  acc.set_value("meta", "version", 1);
  if (AtomicFile::save_cfg_private(acc, account_path)) return true;
  // The session still works for this run; without the file the next start makes a new guest.
  log_warn("Backend: could not save the account file - this login will not survive a restart");
  return false;
}

// Takes the answer of a sign-up or a refresh, once the caller has checked that access_token is a
// string. It saves at once because the new refresh token replaces the old one, and a file left
// with the old token could fail at the next start.
void Backend::_take_session(const Json& data) {
  access_token = jstr(data, "access_token");
  _refresh_token = jstr(data, "refresh_token");
  double exp = jnum(data, "expires_in", DEFAULT_EXPIRES);
  // A NaN would make the comparison in _keep_fresh() false for good, and 0 or less would make each
  // call refresh, so such lifetimes become 3600 seconds.
  if (!std::isfinite(exp) || exp <= 0) exp = DEFAULT_EXPIRES;
  _expires_at = Time::unix_time() + exp;
  const Json& user = jget(data, "user");
  std::string id = jstr(user, "id");
  // An answer without a user id leaves the known uid in place.
  if (!id.empty()) uid = id;
  _save_account();
}

// A 429, a 500 or the 0 of an unreachable service is not in this list, so _refresh() tries again
// and the saved token is kept.
bool Backend::refusal(int code) { return code == 400 || code == 401 || code == 403; }

// Returns the first string found under these keys, in this order; without one, the status and the
// first 120 bytes of the body. connect_account() looks for the "HTTP 0" prefix that this gives for
// an unreachable backend.
std::string Backend::failure_text(const Json& reply) {
  const Json& data = jget(reply, "data");
  if (data.is_object()) {
    for (const char* k : {"message", "msg", "error_description", "error"}) {
      const Json& v = jget(data, k);
      if (v.is_string()) return v.get<std::string>();
    }
  }
  std::string text = jstr(reply, "text");
  if (text.size() > 120) text.resize(120);
  return strf("HTTP %d %s", static_cast<int>(jint(reply, "code")), text.c_str());
}

// Parks a coroutine until a timer resumes it. The lower bound keeps a negative scale from asking
// for a negative time.
void Backend::_wait(double s, TaskHandle h) {
  auto timer = tree()->create_timer(std::max(0.0, s * wait_scale), true);
  timer->timeout.connect(this, [h]() mutable { h.resume(); });
}

Task Backend::connect_account() {
  if (url.empty() || key.empty() || key[0] == '<') {
    last_error = NO_KEY;
    co_return;
  }
  double pause = FIRST_PAUSE;
  for (;;) {
    bool ok = false;
    if (!_refresh_token.empty()) {
      ok = co_await refresh_session();
      // Only a refusal clears the token. After any other failure it is still set, so the sign-up
      // below is skipped and an outage alone does not replace the player's account.
      if (!ok && _refresh_rejected) {
        log_warn(strf("Backend: saved login was rejected (%s) - creating a new guest", last_error.c_str()));
        _refresh_token.clear();
        _refresh_rejected = false;
      }
    }
    if (!ok && _refresh_token.empty()) {
      Pending<bool> p;
      start(_sign_up(p));
      ok = co_await p;
    }
    if (ok) break;
    // Said once, with what to do, and again only when the reason changes: the tries go on quietly.
    ++failed_sign_ins;
    if (last_error != _said_error) {
      _said_error = last_error;
      std::string hint = last_error.rfind("HTTP 0", 0) == 0
                             ? strf(" - no backend answers at %s: start it with scripts/run, or play with --offline;", url.c_str())
                             : std::string(";");
      log_warn("Backend: sign-in failed: " + last_error + hint + " trying again in the background");
    }
    co_await suspend_with([this, pause](TaskHandle h) { _wait(pause, h); });
    // The pauses run 2, 4, 8, 16, 30, 30... seconds, before wait_scale.
    pause = std::min(pause * 2.0, MAX_PAUSE);
  }
  // Set before the signal, so a handler can already make calls. It stays true from here on, even
  // when a later refresh fails.
  _online = true;
  status_changed.emit(true);
}

Task Backend::_sign_up(Pending<bool> out) {
  // Arguments are made before the await: g++ 12 mishandles literal temporaries inside co_await.
  Pending<Json> call = exchange("POST", "/auth/v1/signup", Json::object(), false);
  Json r = co_await call;
  int code = static_cast<int>(jint(r, "code"));
  const Json& data = jget(r, "data");
  // Status 200 is not enough: without an access_token string no session is taken and the try
  // counts as failed.
  if (code == 200 && data.is_object() && jget(data, "access_token").is_string()) {
    _take_session(data);
    out.set(true);
    co_return;
  }
  last_error = failure_text(r);
  out.set(false);
}

Pending<bool> Backend::refresh_session() {
  // Callers that arrive during a refresh share its result. Separate requests would send the same
  // refresh token twice, and the first success may already have replaced it.
  if (_refreshing) return _refreshed;
  _refreshing = true;
  // Each flight needs a new Pending, or its callers would get the previous flight's settled
  // result.
  _refreshed = Pending<bool>();
  Pending<bool> out = _refreshed;
  start(_refresh(out));
  return out;
}

Task Backend::_refresh(Pending<bool> out) {
  bool ok = false;
  // The pause grows with the number of the failed try: 1.5, 3, 4.5 and 6 seconds, before
  // wait_scale.
  for (int attempt = 1; attempt <= REFRESH_ATTEMPTS; ++attempt) {
    Pending<Json> call =
        exchange("POST", "/auth/v1/token?grant_type=refresh_token", Json{{"refresh_token", _refresh_token}}, false);
    Json r = co_await call;
    int code = static_cast<int>(jint(r, "code"));
    const Json& data = jget(r, "data");
    if (code == 200 && data.is_object() && jget(data, "access_token").is_string()) {
      _take_session(data);
      ok = true;
      break;
    }
    last_error = failure_text(r);
    if (refusal(code)) {
      _refresh_rejected = true;
      break;
    }
    // Busy, rate-limited or unreachable: the token may well be alive, so wait and try again.
    co_await suspend_with([this, attempt](TaskHandle h) { _wait(REFRESH_STEP * attempt, h); });
  }
  // Cleared before the result goes out, so a waiter that asks again at once starts a new refresh
  // instead of receiving this finished one.
  _refreshing = false;
  out.set(ok);
}

// With 45 seconds left this refreshes, as the margin is 60; with 90 left it returns a settled true
// and the caller goes on without an extra request.
Pending<bool> Backend::_keep_fresh() {
  if (!_refresh_token.empty() && _expires_at - Time::unix_time() < FRESH_MARGIN) return refresh_session();
  Pending<bool> done;
  done.set(true);
  return done;
}

Pending<Json> Backend::exchange(const std::string& method, const std::string& path, const Json& body, bool auth) {
  Pending<Json> out;
  start(_exchange(method, path, body, auth, out));
  return out;
}

// The arguments are taken by value because the coroutine can outlive the caller's strings that
// exchange() got by reference.
Task Backend::_exchange(std::string method, std::string path, Json body, bool auth, Pending<Json> out) {
  HttpRequest req;
  req.method = method;
  // ready() strips trailing slashes from url, so a path that begins with '/' joins with exactly
  // one.
  req.url = url + path;
  req.timeout_s = HTTP_TIMEOUT;
  req.headers.push_back("apikey: " + key);
  req.headers.push_back("Content-Type: application/json");
  // Sign-up and refresh pass auth as false, so they never carry an old access token.
  if (auth && !access_token.empty()) req.headers.push_back("Authorization: Bearer " + access_token);
  if (method != "GET") req.body = json_text(body);
  HttpResponse res = co_await _http.fetch(req);
  Json r = Json::object();
  // Code 0 stands for no HTTP answer at all. refusal() does not list it, so it is treated as a
  // passing outage.
  if (res.error == HttpError::REQUEST_FAILED && res.status == 0) {
    r["code"] = 0;
    r["data"] = nullptr;
    r["text"] = strf("request failed (%d)", static_cast<int>(res.error));
    out.set(r);
    co_return;
  }
  r["code"] = res.status;
  r["data"] = res.body.empty() ? Json() : json_parse(res.body);
  // A body that is not JSON, such as a proxy's HTML page, becomes null data, while text keeps it
  // for failure_text().
  if (r["data"].is_discarded()) r["data"] = nullptr;
  r["text"] = res.body;
  if (res.status == 0 && res.body.empty()) r["text"] = "";
  out.set(r);
}

Pending<Json> Backend::rpc_call(const std::string& fn, const Json& body) {
  Pending<Json> out;
  if (!_online) {
    out.set(Json{{"ok", false}, {"reason", "offline"}});
    return out;
  }
  start(_rpc(fn, body.is_object() ? body : Json::object(), out));
  return out;
}

Task Backend::_rpc(std::string fn, Json body, Pending<Json> out) {
  // The result is not checked: after a failed refresh the call still goes out with the present
  // token, and a 401 gets one more refresh and one repeat.
  co_await _keep_fresh();
  std::string path = "/rest/v1/rpc/" + fn;
  Pending<Json> call = exchange("POST", path, body, true);
  Json r = co_await call;
  int code = static_cast<int>(jint(r, "code"));
  if (code == 401) {
    bool ok = co_await refresh_session();
    if (ok) {
      Pending<Json> again = exchange("POST", path, body, true);
      r = co_await again;
      code = static_cast<int>(jint(r, "code"));
    }
  }
  if (code != 200 && code != 204) {
    last_error = failure_text(r);
    log_warn(strf("Backend: %s failed: %s", fn.c_str(), last_error.c_str()));
    out.set(Json{{"ok", false}, {"reason", "server"}, {"error", last_error}, {"code", code}});
    co_return;
  }
  // An object passes through unchanged, including any "ok" of its own. Other answers are wrapped:
  // 7 becomes {"ok": true, "value": 7}, and the empty body of a 204 gives a null value.
  const Json& data = jget(r, "data");
  if (data.is_object())
    out.set(data);
  else
    out.set(Json{{"ok", true}, {"value", data}});
}

Pending<Json> Backend::rest_get(const std::string& path) {
  Pending<Json> out;
  if (!_online) {
    out.set(Json::array());
    return out;
  }
  start(_rest(path, out));
  return out;
}

// A 401 is not repeated here as it is in _rpc(). The caller gets [] for a failed read as well as
// for an empty result.
Task Backend::_rest(std::string path, Pending<Json> out) {
  co_await _keep_fresh();
  Pending<Json> call = exchange("GET", path, Json(), true);
  Json r = co_await call;
  const Json& data = jget(r, "data");
  if (jint(r, "code") == 200 && data.is_array())
    out.set(data);
  else
    out.set(Json::array());
}

int Backend::bug_count_of(const Json& r) {
  if (!jbool(r, "ok")) return 0;
  const Json& v = jget(r, "value");
  if (!jis_number(v)) return 0;
  double n = jas_num(v);
  if (!std::isfinite(n)) return 0;
  // Clamped before the cast, since converting a double outside int's range is undefined: 2.7 gives
  // 2, -3 gives 0 and 1e9 gives 100000.
  return static_cast<int>(std::clamp(n, 0.0, static_cast<double>(BUG_MAX)));
}

bool Backend::bug_hunter_of(const Json& r) {
  const Json& v = jget(r, "value");
  return jbool(r, "ok") && v.is_boolean() && v.get<bool>();
}

Pending<bool> Backend::is_bug_hunter() {
  Pending<bool> out;
  // Copies of a Pending share one result, so the captured copy settles the one returned below.
  rpc_call("is_bug_hunter").then([out](const Json& r) mutable { out.set(bug_hunter_of(r)); });
  return out;
}

Pending<int> Backend::bug_hunter_count() {
  Pending<int> out;
  rpc_call("bug_hunter_count").then([this, out](const Json& r) mutable {
    // While offline the second call fails at once too, and the count is 0.
    if (jbool(r, "ok")) return out.set(bug_count_of(r));
    // A backend without the count still knows whether this player is a hunter.
    is_bug_hunter().then([out](bool hunter) mutable { out.set(hunter ? 1 : 0); });
  });
  return out;
}

}  // namespace vt
