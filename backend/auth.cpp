/*
 * Creates guest accounts and turns tokens into sessions or account ids. signup and token each do
 * their work in one store transaction that ends in issue, so the account or the spent refresh
 * token is written together with the new session. The lambdas hand results out through captured
 * variables, which the code after the transaction turns into a reply. uid_of answers from an
 * in-memory map under a mutex first and asks the store on a miss. Times are whole Unix seconds,
 * and tokens are looked up by digest.
 */
#include "backend/auth.h"

#include "backend/tokens.h"
#include "engine/core/log.h"
#include "engine/core/time.h"

namespace vt {

namespace {
int64_t now_s() { return static_cast<int64_t>(Time::unix_time()); }

// Shared by issue and user, so a client sees the same user object at sign-up, refresh and lookup.
Json user_record(const std::string& uid) {
  return Json{{"id", uid}, {"aud", "authenticated"}, {"role", "authenticated"}, {"is_anonymous", true}};
}
}  // namespace

Json Auth::issue(const std::string& uid, int64_t now) {
  std::string access = Tokens::random_token();
  std::string refresh = Tokens::random_token();
  // An empty token means the random source failed; giving up here leaves nothing written.
  if (access.empty() || refresh.empty()) return Json();
  if (!_store.prepare("INSERT INTO access_tokens(hash, uid, expires) VALUES(?, ?, ?)")
           .bind(1, Tokens::digest(access))
           .bind(2, uid)
           .bind(3, now + _access_ttl)
           .exec())
    return Json();
  if (!_store.prepare("INSERT INTO refresh_tokens(hash, uid, expires) VALUES(?, ?, ?)")
           .bind(1, Tokens::digest(refresh))
           .bind(2, uid)
           .bind(3, now + REFRESH_TTL)
           .exec())
    return Json();
  // The reply is the one place the clear tokens appear, as the tables hold digests. Expiry is
  // given both ways: with a lifetime of 3600 at time 1000000, expires_in is 3600 and expires_at
  // 1003600.
  return Json{{"access_token", access},
              {"token_type", "bearer"},
              {"expires_in", _access_ttl},
              {"expires_at", now + _access_ttl},
              {"refresh_token", refresh},
              {"user", user_record(uid)}};
}

void Auth::sweep(int64_t now) {
  _store.prepare("DELETE FROM access_tokens WHERE expires <= ?").bind(1, now).exec();
  // The limits mirror the SELECT in token. With a grace of 10, a token spent at 100 still works at
  // 109, and at 110 it is both refused and deleted. An unspent row has a NULL spent_at, which
  // fails the comparison, so only its expiry can remove it.
  _store.prepare("DELETE FROM refresh_tokens WHERE expires <= ? OR spent_at <= ?")
      .bind(1, now)
      .bind(2, now - _reuse_grace)
      .exec();
}

Reply Auth::signup(const Json& body, const std::string& addr) {
  if (!body.is_object()) return Reply::error(400, "the sign-up body must be a JSON object");
  int64_t now = now_s();
  std::string uid = Tokens::random_uuid();
  if (uid.empty()) return Reply::error(500, "no random source");
  Json session;
  bool flood = false;
  bool done = _store.transact([&] {
    // Captured results are reset on entry so that nothing from an earlier run of the lambda can
    // leak into the reply.
    session = Json();
    flood = false;
    // Seconds older than the window no longer count, for any address.
    if (!_store.prepare("DELETE FROM signup_rate WHERE sec <= ?").bind(1, now - 60).exec()) return false;
    {
      Stmt q = _store.prepare("SELECT COALESCE(SUM(n), 0) FROM signup_rate WHERE addr = ?");
      q.bind(1, addr);
      if (!q.step()) return false;
      // Checked before this sign-up is counted: with a limit of 60, the 60th sees 59 and passes,
      // the next sees 60 and is refused. A refused attempt returns before the insert and so does
      // not prolong the block.
      if (q.col_int(0) >= _signups_per_minute) {
        flood = true;
        return true;
      }
    }
    // One row per address and second, with n counting the sign-ups inside that second.
    if (!_store
             .prepare("INSERT INTO signup_rate(addr, sec, n) VALUES(?, ?, 1) ON CONFLICT(addr, sec) "
                      "DO UPDATE SET n = signup_rate.n + 1")
             .bind(1, addr)
             .bind(2, now)
             .exec())
      return false;
    sweep(now);
    if (!_store.prepare("INSERT INTO users(id, created) VALUES(?, ?)").bind(1, uid).bind(2, now).exec()) return false;
    session = issue(uid, now);
    // A null session fails the transaction, as an account without tokens could never be logged in
    // to.
    return !session.is_null();
  });
  if (!done) return Reply::error(500, "could not create the account");
  if (flood) return Reply::error(429, "too many new accounts from this address - try again in a minute");
  return Reply::json(session);
}

Reply Auth::token(const std::string& grant_type, const Json& body) {
  if (grant_type != "refresh_token")
    return Reply::json(Json{{"error", "unsupported_grant_type"}, {"error_description", "unsupported grant type"}}, 400);
  if (!body.is_object()) return Reply::error(400, "the token body must be a JSON object");
  const Json& rt = jget(body, "refresh_token");
  // One answer for malformed, unknown, spent and expired tokens, so the reply does not tell which
  // it was.
  auto invalid = [] {
    return Reply::json(Json{{"error", "invalid_grant"}, {"error_description", "Invalid Refresh Token"}}, 400);
  };
  if (!rt.is_string()) return invalid();
  std::string token = rt.get<std::string>();
  if (token.empty() || token.size() > MAX_TOKEN) return invalid();
  int64_t now = now_s();
  std::string hash = Tokens::digest(token);
  Json session;
  bool known = false;
  bool done = _store.transact([&] {
    session = Json();
    known = false;
    std::string uid;
    {
      Stmt q = _store.prepare(
          "SELECT uid FROM refresh_tokens WHERE hash = ? AND expires > ? AND (spent_at IS NULL OR spent_at > ?)");
      q.bind(1, hash).bind(2, now).bind(3, now - _reuse_grace);
      if (q.step()) uid = q.col_text(0);
      // step() is false both for no row and for a failed query; ok() separates them, so a database
      // error becomes a 500 and not an invalid token that would cost the client its login.
      if (!q.ok()) return false;
    }
    if (uid.empty()) return true;  // unknown, spent or expired: nothing to change
    known = true;
    // Rotation: the presented token is spent (its first spending time is kept for the grace).
    if (!_store.prepare("UPDATE refresh_tokens SET spent_at = ? WHERE hash = ? AND spent_at IS NULL")
             .bind(1, now)
             .bind(2, hash)
             .exec())
      return false;
    sweep(now);
    session = issue(uid, now);
    return !session.is_null();
  });
  if (!done) return Reply::error(500, "could not refresh the session");
  if (!known) return invalid();
  return Reply::json(session);
}

std::optional<std::string> Auth::uid_of(const std::string& access_token, bool* unreachable) {
  if (unreachable) *unreachable = false;
  if (access_token.empty() || access_token.size() > MAX_TOKEN) return std::nullopt;
  const std::string hash = Tokens::digest(access_token);
  const int64_t now = now_s();
  {
    // The lock covers the map alone and is released before the query. Two threads may miss on the
    // same token and both store it, which is harmless as they write equal entries.
    std::lock_guard<std::mutex> lock(_known_mutex);
    auto it = _known.find(hash);
    if (it != _known.end()) {
      if (it->second.expires > now) return it->second.uid;
      _known.erase(it);
    }
  }
  Stmt q = _store.prepare("SELECT uid, expires FROM access_tokens WHERE hash = ? AND expires > ?");
  q.bind(1, hash).bind(2, now);
  if (q.step()) {
    Known k{q.col_text(0), q.col_int(1)};
    std::lock_guard<std::mutex> lock(_known_mutex);
    if (_known.size() >= KNOWN_MAX) _known.clear();  // a plain bound: the next requests fill it again
    _known[hash] = k;
    return k.uid;
  }
  // Set for a failed query only; a token that is simply not found leaves it false.
  if (!q.ok() && unreachable) *unreachable = true;
  return std::nullopt;
}

Reply Auth::unreachable() {
  return Reply::error(503, "the database is out of reach for a moment - try again shortly; the login is kept");
}

Reply Auth::user(const std::string& bearer) {
  bool down = false;
  auto uid = uid_of(bearer, &down);
  // Tested before uid, which is empty in both cases: a 401 here would make the client drop a login
  // that may be good.
  if (down) return unreachable();
  if (!uid) return bad_login();
  return Reply::json(user_record(*uid));
}

}  // namespace vt
