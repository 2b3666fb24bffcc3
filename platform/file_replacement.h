#pragma once
// Replacing a user's file so that a crash, a kill or a full disk leaves the old file or the new one,
// never a mixture, and so that a save cannot be turned against the user.
//
// - The new content goes into a temporary file beside the target, created with mode 0600 so a
//   record that holds passwords is never readable by others, and removed if the program is ended
//   by SIGINT, SIGTERM or SIGHUP. It is flushed to the disk, given the old file's owner, group and
//   mode (or the mode asked for a new file, less the umask), and renamed over the target.
// - A symbolic link is followed to the file it names, and that file is replaced; the link stays.
//   In a sticky folder that others may write (/tmp) a link is followed only when its owner is the
//   user or the folder's owner, as the kernel's protected links do; a dangling link is refused.
// - A target the user may not write is refused, as cp refuses it.
// - A character device or a pipe (/dev/null, /dev/stdout, a FIFO) is written in place; it is never
//   replaced by a regular file. Block devices, folders and sockets are refused.
// - SIGXFSZ is ignored from the first replacement on, so a file over the size limit fails with
//   a reason instead of ending the program without a word.
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  // Removes the temporary file when Commit was not reached.
  ~FileReplacement();

  // Checks the target and creates the temporary file. newFileMode: the permissions of a file that
  // does not exist yet, before the umask. False with Error() set when the save is refused.
  bool Begin(const std::string& path, mode_t newFileMode = 0666);
  // The file that receives the new content: readable, writable and seekable; owned by this
  // object and closed by Commit.
  int Descriptor() const { return fd_; }
  // A stream of its own over the new content (read and write, sharing the descriptor's position),
  // for a writer that reads back what it wrote; the caller closes it before Commit. Null with
  // Error() set when the system refuses.
  std::FILE* OpenStream();
  // Appends to the new content.
  bool Write(std::string_view data);
  // Makes the new content the target's. False with Error() set; the old file is then unchanged
  // (a device or pipe may have received part of the content).
  bool Commit();
  // Drops the new content.
  void Abandon();

  // Why the last step failed, in the system's words ("No space left on device"); empty otherwise.
  const std::string& Error() const { return error_; }
  // The file that is replaced: the target of the links followed.
  const std::string& Target() const { return target_; }

 private:
  bool Fail(int error);
  bool Fail(std::string reason);
  bool CopyIntoDevice();

  int fd_ = -1;
  int deviceFd_ = -1;  // the device or pipe that is written in place, else -1
  int slot_ = -1;      // where the temporary's name is kept for the signal handler
  bool replacesExisting_ = false;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  mode_t mode_ = 0;
  std::string target_;
  std::string temporary_;
  std::string error_;
};

// Replaces the whole content of path with data through a FileReplacement; on failure the reason
// goes to *error when it is given.
bool ReplaceFileContent(const std::string& path, std::string_view data, mode_t newFileMode,
                        std::string* error = nullptr);
