#pragma once
// The game's three roots and small file helpers.
//   user://  per-user data: $VANTORRA_USER_DIR, else $XDG_DATA_HOME/vantorra, else ~/.local/share/vantorra
//   res://   read-only game data: $VANTORRA_RES_DIR, the source tree, then the build tree's generated assets
//   temp     $TMPDIR or /tmp
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt {

class Paths {
 public:
  static std::string user_dir();
  static std::string temp_dir();
  static std::vector<std::string> res_roots();
  // Turns "user://x" and "res://x" into file-system paths; other paths pass through.
  // A res:// path resolves to the first root where it exists (the first root when none has it).
  static std::string globalize(const std::string& path);
  static std::string user(const std::string& rel) { return globalize("user://" + rel); }
  static std::string res(const std::string& rel) { return globalize("res://" + rel); }
  // Forget cached roots (tests change the environment).
  static void reset();

  static bool exists(const std::string& path);
  static bool is_dir(const std::string& path);
  static std::optional<std::string> read_text(const std::string& path);
  static std::optional<std::vector<uint8_t>> read_bytes(const std::string& path);
  static bool make_dirs(const std::string& path);
  static bool remove(const std::string& path);
  static bool rename(const std::string& from, const std::string& to);
  // Files under dir (recursive), as paths relative to dir, sorted.
  static std::vector<std::string> list_files(const std::string& dir, bool recursive = true);
  static std::string file_name(const std::string& path);
  static std::string parent(const std::string& path);
  static std::string join(const std::string& a, const std::string& b);
  // The file's modification time and size folded into one number, or none when it is missing: a
  // reader that keeps it can tell cheaply whether the file changed since it read it.
  static std::optional<int64_t> stamp(const std::string& path);
};

}  // namespace vt
