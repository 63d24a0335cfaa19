#pragma once
// Backend: the program's one client of the hosted backend service. It keeps an anonymous guest
// account across restarts ("account.cfg", owner-only), keeps the session's access token fresh and
// offers remote procedure calls and authenticated table reads. A process-wide node named "Backend"
// that exists before the main scene; the relay server has one too (it only reads url and key).
//
// The access token is never stored and no token is ever logged.
#include <string>

#include "engine/core/json.h"
#include "engine/core/node.h"
#include "engine/core/signal.h"
#include "engine/net/http_client.h"
#include "engine/core/pending.h"

namespace vt {

class Backend : public Node {
 public:
  static constexpr const char* CONFIG = "net/supabase.cfg";
  static constexpr const char* CONFIG_PRIVATE = "net/supabase_private.cfg";
  static constexpr const char* ACCOUNT_FILE = "account.cfg";
  static constexpr const char* NO_KEY = "no Supabase key in net/supabase.cfg";
  // The backend's address for this run, over the configuration file's (scripts/run names the one it
  // started): "http://host:port" or "https://...".
  static constexpr const char* URL_ENV = "VT_BACKEND_URL";
  static constexpr double HTTP_TIMEOUT = 10.0;
  static constexpr double FIRST_PAUSE = 2.0;
  static constexpr double MAX_PAUSE = 30.0;
  static constexpr int REFRESH_ATTEMPTS = 4;
  static constexpr double REFRESH_STEP = 1.5;
  static constexpr double FRESH_MARGIN = 60.0;
  static constexpr double DEFAULT_EXPIRES = 3600.0;
  static constexpr int BUG_MAX = 100000;

  // The process's instance (the last one made), or none.
  static Backend* main;
  // Creates the service under the tree's root (named "Backend") unless one exists; returns it.
  static Backend* install(SceneTree& tree);

  Backend();
  ~Backend() override;
  std::string class_name() const override { return "Backend"; }

  std::string url;
  std::string key;
  std::string uid;
  std::string last_error;
  std::string account_path;  // may be set before the node enters the tree; else from the arguments
  std::string access_token;

  // Set before the node enters the tree to read another configuration file (tests).
  std::string config_path;
  // Multiplies every retry pause (tests shorten the schedule; 1 in the game).
  double wait_scale = 1.0;

  // Emitted once, with true, when the sign-in succeeds.
  Signal<bool> status_changed;
  // Sign-in tries that failed so far; only the first failure and a change of reason are logged.
  int failed_sign_ins = 0;

  bool online() const { return _online; }
  bool has_refresh_token() const { return !_refresh_token.empty(); }
  double expires_at() const { return _expires_at; }

  // Loads the configuration and the account file and, unless the process stays offline, starts the
  // sign-in at the end of the frame. Runs when the node first enters the tree.
  void ready() override;
  void exit_tree() override;

  Task connect_account();

  // RpcResult: {"ok": false, "reason": "offline"}, {"ok": false, "reason": "server", "error", "code"},
  // the answer's object as it came, or {"ok": true, "value": answer}.
  Pending<Json> rpc_call(const std::string& fn, const Json& body = Json::object());
  // The answer's array on status 200; [] otherwise (offline, other status, not an array).
  Pending<Json> rest_get(const std::string& path);
  Pending<bool> is_bug_hunter();
  Pending<int> bug_hunter_count();

  static int bug_count_of(const Json& r);
  static bool bug_hunter_of(const Json& r);
  static bool private_net();

  // One exchange with the backend: HttpReply {"code", "data", "text"}.
  Pending<Json> exchange(const std::string& method, const std::string& path, const Json& body, bool auth);
  // Single-flight refresh of the session: true when a new session was taken.
  Pending<bool> refresh_session();
  // The failure text of an HttpReply.
  static std::string failure_text(const Json& reply);
  // Whether a refresh answer says the refresh token itself is dead (and not just that the service is
  // busy, rate-limited or away): only those answers may make a new guest replace the account.
  static bool refusal(int code);

 private:
  Task _rpc(std::string fn, Json body, Pending<Json> out);
  Task _rest(std::string path, Pending<Json> out);
  Task _exchange(std::string method, std::string path, Json body, bool auth, Pending<Json> out);
  Task _refresh(Pending<bool> out);
  Task _sign_up(Pending<bool> out);
  // Awaited by the calls: refreshes first when the token runs out within a minute.
  Pending<bool> _keep_fresh();
  void _take_session(const Json& data);
  void _load_account();
  bool _save_account();
  void _wait(double s, TaskHandle h);

  HttpClient _http;
  std::string _refresh_token;
  double _expires_at = 0.0;
  bool _refresh_rejected = false;
  bool _refreshing = false;
  bool _online = false;
  std::string _said_error;  // the last sign-in failure logged
  bool _started = false;
  Pending<bool> _refreshed;  // the running refresh's result
};

}  // namespace vt
