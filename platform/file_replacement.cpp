#include "platform/file_replacement.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Names of the temporary files in use, for the signal handler: a fixed table, since a handler may
// neither allocate nor lock.
constexpr int kSlotCount = 32;
char slotNames[kSlotCount][PATH_MAX];
std::atomic<int> slotStates[kSlotCount];  // 0 free, 1 being filled, 2 names a temporary file
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void RemoveTemporariesAndEnd(int signal) {
  for (int i = 0; i < kSlotCount; ++i) {
    if (slotStates[i].load(std::memory_order_acquire) == 2) ::unlink(slotNames[i]);
  }
  // The ending the signal would have had without us.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void InstallHandlersOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    // A program that handles a signal itself ends cleanly, and the destructors remove the files;
    // one that ignores it keeps going. Only the default ending needs help.
    for (int signal : kEndingSignals) {
      if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = RemoveTemporariesAndEnd;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal, &action, nullptr);
    }
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGXFSZ, SIG_IGN);
  });
}

int RegisterTemporary(const std::string& name) {
  if (name.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlotCount; ++i) {
    int expected = 0;
    if (!slotStates[i].compare_exchange_strong(expected, 1)) continue;
    std::memcpy(slotNames[i], name.c_str(), name.size() + 1);
    slotStates[i].store(2, std::memory_order_release);
    return i;
  }
  return -1;
}

void ReleaseSlot(int& slot) {
  if (slot >= 0) slotStates[slot].store(0, std::memory_order_release);
  slot = -1;
}

mode_t CurrentUmask() {
  // Reading the mask through umask() would change it for a moment under other threads.
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask);
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr const char* kDanglingLink = "the link names a file that does not exist";
constexpr const char* kForeignLink = "the link belongs to another user in a shared folder and is not followed";

// Follows the links from path as far as the files exist. Each link must pass the protected-links
// rule. last: the first name that is not a link, or the name a link points to that does not exist
// (then dangling is set).
bool FollowLinks(const std::string& path, std::string& last, bool& dangling, std::string& reason) {
  last = path;
  dangling = false;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat link {};
    if (::lstat(last.c_str(), &link) != 0) {
      if (errno != ENOENT) {
        reason = std::strerror(errno);
        return false;
      }
      dangling = hop > 0;
      return true;
    }
    if (!S_ISLNK(link.st_mode)) return true;
    const std::string folder = FolderOf(last);
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) == 0 && (folderInfo.st_mode & S_ISVTX) &&
        (folderInfo.st_mode & S_IWOTH) && link.st_uid != ::geteuid() && link.st_uid != folderInfo.st_uid) {
      reason = kForeignLink;
      return false;
    }
    char text[PATH_MAX];
    const ssize_t length = ::readlink(last.c_str(), text, sizeof text - 1);
    if (length < 0) {
      reason = std::strerror(errno);
      return false;
    }
    const std::string next(text, static_cast<size_t>(length));
    last = next.starts_with('/') ? next : folder + "/" + next;
  }
  reason = std::strerror(ELOOP);
  return false;
}

// A file without a name for content bound for a device: nothing to clean up if the program ends.
int AnonymousFile() {
  const char* folder = std::getenv("TMPDIR");
  if (!folder || folder[0] != '/') folder = "/tmp";
  int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = std::string(folder) + "/replacement.XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

FileReplacement::~FileReplacement() { Abandon(); }

bool FileReplacement::Fail(int error) { return Fail(std::string(std::strerror(error))); }

bool FileReplacement::Fail(std::string reason) {
  const std::string kept = std::move(reason);
  Abandon();
  error_ = kept;
  return false;
}

void FileReplacement::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  if (deviceFd_ >= 0) ::close(deviceFd_);
  fd_ = deviceFd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  ReleaseSlot(slot_);
}

bool FileReplacement::Begin(const std::string& path, mode_t newFileMode) {
  Abandon();
  error_.clear();
  InstallHandlersOnce();
  if (path.empty()) return Fail(ENOENT);

  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  std::string last;
  bool dangling = false;
  std::string reason;
  if (!FollowLinks(path, last, dangling, reason)) return Fail(reason);

  if (exists && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) {
    // Reopened by its own name: links the kernel resolves itself (/dev/stdout to a pipe) work too.
    // Without a reader a pipe fails at once instead of waiting forever.
    deviceFd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (deviceFd_ < 0) return errno == ENXIO ? Fail("no program reads from the pipe") : Fail(errno);
    struct stat opened {};
    if (::fstat(deviceFd_, &opened) != 0 || !(S_ISCHR(opened.st_mode) || S_ISFIFO(opened.st_mode))) {
      return Fail("the file changed while it was opened");
    }
    ::fcntl(deviceFd_, F_SETFL, ::fcntl(deviceFd_, F_GETFL) & ~O_NONBLOCK);
    fd_ = AnonymousFile();
    if (fd_ < 0) return Fail(errno);
    target_ = path;
    return true;
  }
  if (dangling) return Fail(kDanglingLink);

  target_ = last;
  struct stat old {};
  replacesExisting_ = ::lstat(target_.c_str(), &old) == 0;
  if (replacesExisting_) {
    if (S_ISDIR(old.st_mode)) return Fail(EISDIR);
    if (!S_ISREG(old.st_mode)) return Fail("not a regular file, a character device or a pipe");
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) return Fail(errno);
    owner_ = old.st_uid;
    group_ = old.st_gid;
    mode_ = old.st_mode & 07777;
  } else {
    mode_ = newFileMode & ~CurrentUmask() & 07777;
  }

  std::string name = FolderOf(target_) + "/." + NameOf(target_) + ".XXXXXX";
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
  if (fd_ < 0) return Fail(errno);
  temporary_ = name;
  slot_ = RegisterTemporary(temporary_);
  return true;
}

std::FILE* FileReplacement::OpenStream() {
  if (fd_ < 0) return nullptr;
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  std::FILE* stream = copy >= 0 ? ::fdopen(copy, "w+b") : nullptr;
  if (stream == nullptr) {
    const int error = errno;
    if (copy >= 0) ::close(copy);
    Fail(error);
  }
  return stream;
}

bool FileReplacement::Write(std::string_view data) {
  if (fd_ < 0) return false;
  if (!WriteAll(fd_, data.data(), data.size())) return Fail(errno);
  return true;
}

bool FileReplacement::CopyIntoDevice() {
  if (::lseek(fd_, 0, SEEK_SET) != 0) return Fail(errno);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (!WriteAll(deviceFd_, buffer, static_cast<size_t>(n))) return Fail(errno);
  }
  const int closed = ::close(deviceFd_);
  deviceFd_ = -1;
  if (closed != 0 && errno != EINTR) return Fail(errno);
  Abandon();
  return true;
}

bool FileReplacement::Commit() {
  if (fd_ < 0) {
    if (error_.empty()) error_ = std::strerror(EBADF);
    return false;
  }
  if (deviceFd_ >= 0) return CopyIntoDevice();
  if (::fsync(fd_) != 0) return Fail(errno);
  // Owner first: changing it clears the set-id bits that the mode may then restore.
  if (replacesExisting_ && ::fchown(fd_, owner_, group_) != 0) {
    [[maybe_unused]] int ignored = ::fchown(fd_, static_cast<uid_t>(-1), group_);
  }
  if (::fchmod(fd_, mode_) != 0) return Fail(errno);
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) return Fail(errno);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return Fail(errno);
  temporary_.clear();
  ReleaseSlot(slot_);
  // The rename itself reaches the disk with the folder.
  const int folder = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

bool ReplaceFileContent(const std::string& path, std::string_view data, mode_t newFileMode, std::string* error) {
  FileReplacement replacement;
  const bool ok = replacement.Begin(path, newFileMode) && replacement.Write(data) && replacement.Commit();
  if (!ok && error) *error = replacement.Error();
  return ok;
}
