#pragma once
// Guest accounts and their sessions: sign-up, refresh-token rotation and the user check.
// Tokens are random and kept only as digests; an access token lives ACCESS_TTL seconds (a setting),
// a refresh token works once (plus a short grace for lost answers) and at most REFRESH_TTL seconds.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "backend/reply.h"
#include "backend/store.h"

namespace vt {

class Auth {
 public:
  static constexpr int64_t DEFAULT_ACCESS_TTL = 3600;
  static constexpr int64_t REFRESH_TTL = 90 * 24 * 3600;
  static constexpr size_t MAX_TOKEN = 4096;
  // A spent refresh token still works this long (a setting): the answer to its first use may have
  // been lost on the way.
  static constexpr int64_t DEFAULT_REUSE_GRACE = 10;

  Auth(Store& store, int64_t access_ttl, int64_t reuse_grace, int64_t signups_per_minute)
      : _store(store), _access_ttl(access_ttl), _reuse_grace(reuse_grace), _signups_per_minute(signups_per_minute) {}

  // POST /auth/v1/signup: a new anonymous account and its first session. Guest accounts are kept
  // for good, so one address makes at most signups_per_minute of them a minute (429 beyond),
  // counted in the database that every backend process of the world shares.
  Reply signup(const Json& body, const std::string& addr);
  // POST /auth/v1/token?grant_type=...: trades a live refresh token for a new session; the old
  // refresh token dies with the trade.
  Reply token(const std::string& grant_type, const Json& body);
  // GET /auth/v1/user: who holds this access token.
  Reply user(const std::string& bearer);

  // The account of a live access token; nothing for an unknown, expired or oversized one, and
  // nothing with *unreachable set when the database could not be asked.
  std::optional<std::string> uid_of(const std::string& access_token, bool* unreachable = nullptr);
  // The answer to a login that could not be checked: the client should wait and ask again, not
  // sign in anew (its login may well be good).
  static Reply unreachable();
  // The refusal of a login that was checked and is not live.
  static Reply bad_login() { return Reply::error(401, "invalid or expired token"); }

 private:
  Store& _store;
  int64_t _access_ttl;
  int64_t _reuse_grace;
  int64_t _signups_per_minute;
  // Issues a session for uid inside the caller's transaction; null on failure.
  Json issue(const std::string& uid, int64_t now);
  void sweep(int64_t now);
  // Access tokens this process found live, by digest: a token's account and expiry never change
  // and nothing ends one early, so a request with a known token needs no trip to the database.
  static constexpr size_t KNOWN_MAX = 100000;
  struct Known {
    std::string uid;
    int64_t expires = 0;
  };
  std::mutex _known_mutex;
  std::unordered_map<std::string, Known> _known;
};

}  // namespace vt
