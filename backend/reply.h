#pragma once
// What one handler answers: a status and a JSON body (or no body at all, for 204).
#include <string>

#include "engine/core/json.h"

namespace vt {

struct Reply {
  int status = 200;
  Json body;
  bool no_body = false;

  static Reply json(Json b, int status = 200) { return Reply{status, std::move(b), false}; }
  // The error shape the game's client reads its failure text from ("message" first).
  static Reply error(int status, const std::string& message) {
    return Reply{status, Json{{"message", message}}, false};
  }
  static Reply empty() { return Reply{204, Json(), true}; }
  // A procedure's own refusal: status 200, so callers see the reason rather than a transport error.
  static Reply refuse(const std::string& reason) { return json(Json{{"ok", false}, {"reason", reason}}); }
};

// Who is calling: the account of a verified bearer token (empty when none was needed or given).
struct Caller {
  std::string uid;
  std::string remote_addr;
};

}  // namespace vt
