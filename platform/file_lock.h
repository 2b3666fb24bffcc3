#pragma once
// An exclusive advisory lock on a file that several processes, possibly on several machines
// sharing a network folder, read and replace. The lock belongs to the open file, not to the
// process, so other descriptors of the same file opened and closed meanwhile keep it held. A file
// replaced by rename while a process waited is locked again under its new identity.
#include <string>

class ExclusiveFileLock {
 public:
  // Waits for the lock on the existing file path (a signal ends the wait).
  explicit ExclusiveFileLock(const std::string& path);
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

  bool Held() const { return fd_ >= 0; }
  // The system's reason when the lock is not held.
  const std::string& Failure() const { return failure_; }

 private:
  int fd_ = -1;
  std::string failure_;
};
