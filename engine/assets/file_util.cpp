#include "engine/assets/file_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/paths.h"

namespace vt {

bool write_file_atomic(const std::string& path_in, const uint8_t* bytes, size_t size, const char* who) {
  std::string path = Paths::globalize(path_in);
  std::string dir = Paths::parent(path);
  if (!dir.empty() && !Paths::is_dir(dir)) Paths::make_dirs(dir);
  std::string tmp = path + strf(".tmp%d", int(getpid()));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    log_error(strf("%s: cannot write %s: %s", who, path.c_str(), std::strerror(errno)));
    return false;
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      log_error(strf("%s: write failed for %s: %s", who, path.c_str(), std::strerror(errno)));
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += size_t(n);
  }
  ::fsync(fd);
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    log_error(strf("%s: cannot move %s into place: %s", who, path.c_str(), std::strerror(errno)));
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::string file_extension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace vt
