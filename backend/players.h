#pragma once
// Per-account standing: whether an account is a bug hunter and how many bugs it reported (kept in
// the "bug_hunters" table, which the operator fills), and the moderator log that relay servers add to.
#include <string>

#include "backend/reply.h"
#include "backend/store.h"

namespace vt {

class Players {
 public:
  static constexpr int64_t MAX_BUGS = 100000;

  explicit Players(Store& store) : _store(store) {}

  Reply is_bug_hunter(const std::string& uid);
  Reply bug_hunter_count(const std::string& uid);
  // uid may be empty when the caller sent no player login with its server token.
  Reply log_moderator(const std::string& uid, const Json& args);

 private:
  Store& _store;
};

}  // namespace vt
