#pragma once
// One running instance per user: the first start listens on a local socket that only its user can
// open, a later start hands its arguments over as a list and waits until the first one has
// processed them. A lock file held for the first instance's lifetime decides who is first, so
// parallel starts agree, and a socket left behind by a crashed instance is simply replaced.
//
// The channel lives in $XDG_RUNTIME_DIR, else in a 0700 folder "<tmp>/<name>-<uid>" of our own.
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Largest argument list a second start hands over, all texts together.
constexpr size_t kMaxForwardedBytes = 64 * 1024;

class InstanceServer {
 public:
  using Handler = std::function<void(const std::vector<std::string>& arguments)>;

  InstanceServer(int lockFd, int listenFd, std::string socketPath);
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Readable when a later start is waiting; watch it with the event loop.
  int Descriptor() const { return listenFd_; }
  // Takes one waiting start, if any: a peer of another user is dropped unread; otherwise its
  // arguments go to handle and the peer is told when handle has returned. False when nothing
  // was handed over.
  bool ServeOne(const Handler& handle);

 private:
  int lockFd_;
  int listenFd_;
  std::string socketPath_;
};

enum class InstanceRole {
  First,      // this start owns the channel; serve it
  Forwarded,  // the first instance processed our arguments
  TooLong,    // the arguments exceed kMaxForwardedBytes; nothing was sent
  Failed,     // the channel could not be made or reached; see error
};

struct InstanceStart {
  InstanceRole role = InstanceRole::Failed;
  std::unique_ptr<InstanceServer> server;  // for First
  std::string error;
};

// Becomes the first instance of name for this user, or hands arguments to the one running.
InstanceStart StartSingleInstance(const std::string& name, const std::vector<std::string>& arguments);

// The folder that holds the channel of name for this user, made if missing; empty with error set
// when no safe folder is available.
std::string InstanceDirectory(const std::string& name, std::string& error);
