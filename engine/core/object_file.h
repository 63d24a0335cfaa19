#pragma once
// A JSON object kept in a file of its own (the stores' older per-system files, the skill file).
#include <optional>
#include <string>

#include "engine/core/json.h"

namespace vt {

// The file's object; none when the file is missing (silently) or does not parse to an object,
// which is logged once as "<who>: <path> is unreadable or not a JSON object; <fallback>".
std::optional<Json> read_object_file(const std::string& path, const char* who, const char* fallback);

}  // namespace vt
