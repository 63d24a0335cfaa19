#include "engine/core/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vt {

FileLock::FileLock(const std::string& path) {
  _fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (_fd >= 0 && ::flock(_fd, LOCK_EX) != 0) {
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
