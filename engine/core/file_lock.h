#pragma once
// An exclusive advisory lock on a file (created owner-only when missing), held for as long as the
// object lives. For several processes that share a folder of small files.
#include <string>

namespace vt {

class FileLock {
 public:
  enum class Mode { WAIT, TRY };
  // WAIT blocks until the lock is free; TRY gives up at once when another process holds it.
  explicit FileLock(const std::string& path, Mode mode = Mode::WAIT);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // False when the lock file could not be opened (the caller goes on unlocked).
  bool held() const { return _fd >= 0; }
  // TRY only: another process holds the lock.
  bool taken() const { return _taken; }

 private:
  int _fd = -1;
  bool _taken = false;
};

}  // namespace vt
