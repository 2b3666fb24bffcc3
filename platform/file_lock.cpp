#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

ExclusiveFileLock::ExclusiveFileLock(const std::string& path) {
  for (;;) {
    // A write lock needs a descriptor open for writing, also over NFS.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      failure_ = std::strerror(errno);
      return;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLKW, &lock) != 0) {
      failure_ = std::strerror(errno);
      ::close(fd);
      return;
    }
    // The holder before us may have replaced the file: then we hold the lock of a file that is
    // gone from the folder, and the next process would lock the new one beside us.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && SameFile(held, named)) {
      fd_ = fd;
      return;
    }
    ::close(fd);
  }
}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor of the open file releases the lock
}
