/*
 * Writes whole asset files, creating the parent folder first and logging failures under the
 * caller's name, and picks the extension out of a path.
 */
#include "engine/assets/file_util.h"

#include "engine/core/atomic_file.h"
#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/text.h"

namespace vt {

bool write_file_atomic(const std::string& path, const uint8_t* bytes, size_t size, const char* who) {
  std::string dir = Paths::parent(Paths::globalize(path));
  if (!dir.empty() && !Paths::is_dir(dir)) Paths::make_dirs(dir);
  if (AtomicFile::write(path, std::string(reinterpret_cast<const char*>(bytes), size))) return true;
  log_error(strf("%s: cannot write %s", who, path.c_str()));
  return false;
}

std::string file_extension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder, so "a.b/c" gives an empty extension, while
  // "x.tar.gz" gives "gz".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return text_lower(path.substr(dot + 1));
}

}  // namespace vt
