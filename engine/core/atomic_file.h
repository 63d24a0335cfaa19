#pragma once
// The one way the game writes a whole user file: text goes to a ".tmp" sibling, is flushed to disk,
// and a rename moves it over the target, so a crash leaves either the old file or the new one.
// Background writes run on the worker pool; a newer write of a path voids its older queued writes.
#include <functional>
#include <string>

#include "engine/core/config_file.h"
#include "engine/core/json.h"

namespace vt {

class AtomicFile {
 public:
  using Job = std::function<void(const std::string& path, const std::string& text, const Json& data)>;

  // Synchronous. True only when the rename over path succeeded; on failure the old file stays whole.
  static bool write(const std::string& path, const std::string& text);
  // Same for a configuration object, written by its own text writer.
  static bool save_cfg(const ConfigFile& cfg, const std::string& path);
  // Same, for a file that holds a secret: it is readable and writable by its owner only (0600),
  // from the moment the temporary sibling is made.
  static bool write_private(const std::string& path, const std::string& text);
  static bool save_cfg_private(const ConfigFile& cfg, const std::string& path);
  // The first half of a write: text goes straight into file (created or truncated) and is flushed
  // to disk, with no rename. For callers that check the sibling before they move it into place.
  static bool write_synced(const std::string& file, const std::string& text, bool owner_only = false);
  // A folder standing where a file (or its ".tmp" sibling) should be would block every write of it
  // for the whole run: it is moved aside as ".bad" (".bad.2" and on when that is taken), with one
  // line naming it. True when no folder stands at file any more.
  static bool clear_folder(const std::string& file);
  // Queues a background write and returns at once. With a job, the job does the writing.
  static void write_async(const std::string& path, const std::string& text, Job job = nullptr, Json data = Json());
  // Waits for every background write queued so far (each has landed or found itself outdated).
  static void flush();
};

}  // namespace vt
