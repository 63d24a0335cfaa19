/*
 * Takes an exclusive flock on a file; the open descriptor carries the lock until the destructor
 * releases it.
 */
#include "engine/core/file_lock.h"

#include <fcntl.h>
#include <cerrno>
#include <sys/file.h>
#include <unistd.h>

namespace vt {

FileLock::FileLock(const std::string& path, Mode mode) {
  _fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (_fd < 0) return;
  int r;
  do {
    r = ::flock(_fd, mode == Mode::TRY ? LOCK_EX | LOCK_NB : LOCK_EX);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // errno is read before close, which may overwrite it.
    _taken = errno == EWOULDBLOCK;
    ::close(_fd);
    _fd = -1;
  }
}

FileLock::~FileLock() {
  if (_fd < 0) return;
  ::flock(_fd, LOCK_UN);
  ::close(_fd);
}

}  // namespace vt
