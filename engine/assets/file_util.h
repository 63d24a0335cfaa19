#pragma once
// Whole-file writes for the asset writers: through AtomicFile (temp sibling, flushed, then renamed), so a
// crash never leaves half a file; missing folders are made first.
#include <cstdint>
#include <string>
#include <vector>

namespace vt {

bool write_file_atomic(const std::string& path, const uint8_t* bytes, size_t size, const char* who);
inline bool write_file_atomic(const std::string& path, const std::vector<uint8_t>& bytes, const char* who) {
  return write_file_atomic(path, bytes.data(), bytes.size(), who);
}
// Lower-case extension without the dot ("glb"), empty when none.
std::string file_extension(const std::string& path);

}  // namespace vt
