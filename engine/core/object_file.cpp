/*
 * Loads one JSON file in a single call.
 */
#include "engine/core/object_file.h"

#include "engine/core/log.h"
#include "engine/core/paths.h"

namespace vt {

std::optional<Json> read_object_file(const std::string& path, const char* who, const char* fallback) {
  if (!Paths::exists(path)) return std::nullopt;
  auto text = Paths::read_text(path);
  // A failed read leaves a default Json, so it takes the same warning path as text that parses to
  // an array.
  Json j = text ? json_parse(*text) : Json();
  if (!j.is_object()) {
    log_warn(strf("%s: %s is unreadable or not a JSON object; %s", who, path.c_str(), fallback));
    return std::nullopt;
  }
  return j;
}

}  // namespace vt
