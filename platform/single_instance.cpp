#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A later start that connected sends its list within this time or is dropped.
constexpr auto kReceiveLimit = std::chrono::seconds(2);
// How long a later start waits for the first instance to listen, and then to finish the line.
constexpr auto kConnectLimit = std::chrono::seconds(5);
constexpr auto kAnswerLimit = std::chrono::seconds(120);
constexpr char kDone = 'K';

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// A folder only this user can enter or change.
bool IsPrivateFolder(const std::string& path, std::string& error) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    error = SystemError(path);
    return false;
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    error = path + ": not a private folder of this user";
    return false;
  }
  return true;
}

int Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for fd to become ready for events until the deadline.
bool WaitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, Remaining(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

bool ReadExactly(int fd, void* buffer, size_t size, Clock::time_point deadline) {
  auto* bytes = static_cast<char*>(buffer);
  while (size > 0) {
    if (!WaitReady(fd, POLLIN, deadline)) return false;
    ssize_t got = ::recv(fd, bytes, size, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const void* buffer, size_t size) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// The list as it travels: the count, then each text as its length and its bytes.
std::string Encode(const std::vector<std::string>& arguments) {
  std::string message;
  auto put = [&](uint32_t value) { message.append(reinterpret_cast<const char*>(&value), sizeof value); };
  put(static_cast<uint32_t>(arguments.size()));
  for (const auto& argument : arguments) {
    put(static_cast<uint32_t>(argument.size()));
    message += argument;
  }
  return message;
}

bool Receive(int fd, std::vector<std::string>& arguments) {
  const auto deadline = Clock::now() + kReceiveLimit;
  uint32_t count = 0;
  if (!ReadExactly(fd, &count, sizeof count, deadline)) return false;
  size_t total = sizeof count;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    if (!ReadExactly(fd, &length, sizeof length, deadline)) return false;
    total += length + sizeof length;
    if (total > kMaxForwardedBytes) return false;
    std::string argument(length, '\0');
    if (!ReadExactly(fd, argument.data(), length, deadline)) return false;
    arguments.push_back(std::move(argument));
  }
  return true;
}

sockaddr_un SocketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Takes the lock without waiting; -1 when another process holds it.
int TryLock(const std::string& lockPath, std::string& error) {
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = SystemError(lockPath);
    return -1;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) error = SystemError(lockPath);
    ::close(fd);
    return -1;
  }
  return fd;
}

// With the lock held: whatever socket is left from an earlier holder goes, ours takes its place.
InstanceStart Listen(int lockFd, const std::string& socketPath) {
  InstanceStart start;
  ::unlink(socketPath.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address = SocketAddress(socketPath);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(fd, 64) != 0) {
    start.error = SystemError(socketPath);
    if (fd >= 0) ::close(fd);
    ::close(lockFd);
    return start;
  }
  start.role = InstanceRole::First;
  start.server = std::make_unique<InstanceServer>(lockFd, fd, socketPath);
  return start;
}

enum class Handover { Done, NoListener, Failed };

Handover Forward(const std::string& socketPath, const std::string& message, std::string& error) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = SystemError("socket");
    return Handover::Failed;
  }
  sockaddr_un address = SocketAddress(socketPath);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const bool absent = errno == ECONNREFUSED || errno == ENOENT;
    error = SystemError(socketPath);
    ::close(fd);
    return absent ? Handover::NoListener : Handover::Failed;
  }
  char answer = 0;
  const bool done = WriteAll(fd, message.data(), message.size()) &&
                    ReadExactly(fd, &answer, 1, Clock::now() + kAnswerLimit) && answer == kDone;
  if (!done) error = "the running instance did not take the command line";
  ::close(fd);
  return done ? Handover::Done : Handover::Failed;
}

}  // namespace

InstanceServer::InstanceServer(int lockFd, int listenFd, std::string socketPath)
    : lockFd_(lockFd), listenFd_(listenFd), socketPath_(std::move(socketPath)) {}

InstanceServer::~InstanceServer() {
  // The socket goes before the lock, so no later start finds the lock free and our socket named.
  ::unlink(socketPath_.c_str());
  ::close(listenFd_);
  ::close(lockFd_);
}

bool InstanceServer::ServeOne(const Handler& handle) {
  int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  ucred peer{};
  socklen_t size = sizeof peer;
  // Nothing is read from a peer that is not this user.
  std::vector<std::string> arguments;
  bool ours = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
  bool received = ours && Receive(fd, arguments);
  if (received) {
    handle(arguments);
    WriteAll(fd, &kDone, 1);
  }
  ::close(fd);
  return received;
}

std::string InstanceDirectory(const std::string& name, std::string& error) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    std::string folder = runtime;
    if (IsPrivateFolder(folder, error)) return folder;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/" + name + "-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = SystemError(folder);
    return {};
  }
  if (!IsPrivateFolder(folder, error)) return {};
  error.clear();
  return folder;
}

InstanceStart StartSingleInstance(const std::string& name, const std::vector<std::string>& arguments) {
  InstanceStart start;
  const std::string message = Encode(arguments);
  const std::string folder = InstanceDirectory(name, start.error);
  if (folder.empty()) return start;
  const std::string socketPath = folder + "/" + name + ".instance";
  const std::string lockPath = folder + "/" + name + ".lock";
  if (socketPath.size() >= sizeof(sockaddr_un{}.sun_path)) {
    start.error = socketPath + ": path too long for a local socket";
    return start;
  }

  // The lock holder listens soon after it took the lock; a lock that comes free means it is gone.
  const auto deadline = Clock::now() + kConnectLimit;
  for (;;) {
    if (int lockFd = TryLock(lockPath, start.error); lockFd >= 0) return Listen(lockFd, socketPath);
    if (!start.error.empty()) return start;
    if (message.size() > kMaxForwardedBytes) {
      start.role = InstanceRole::TooLong;
      return start;
    }
    switch (Forward(socketPath, message, start.error)) {
      case Handover::Done:
        start.role = InstanceRole::Forwarded;
        start.error.clear();
        return start;
      case Handover::Failed: return start;
      case Handover::NoListener: break;
    }
    if (Clock::now() >= deadline) return start;
    start.error.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
