#pragma once
// An exclusive advisory lock on a file (created owner-only when missing), held for as long as the
// object lives. For several processes that share a folder of small files.
#include <string>

namespace vt {

class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // False when the lock file could not be opened (the caller goes on unlocked).
  bool held() const { return _fd >= 0; }

 private:
  int _fd = -1;
};

}  // namespace vt
