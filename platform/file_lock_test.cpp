#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Whether another open file holds a lock on path: a lock of our own that must wait says so.
bool LockedElsewhere(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const bool busy = ::fcntl(fd, F_OFD_SETLK, &lock) != 0;
  ::close(fd);
  return busy;
}

// Whether the kernel lists a lock request waiting on the file with this inode.
bool SomeoneWaitsOn(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string mark = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(mark) != std::string::npos) return true;
  }
  return false;
}

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("file_lock_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "serial.sprj").string();
    std::ofstream(path_) << "old";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string path_;
};

TEST_F(FileLockTest, HeldUntilDestroyedAndOnlyOnAFileThatExists) {
  {
    ExclusiveFileLock lock(path_);
    ASSERT_TRUE(lock.Held()) << lock.Failure();
    EXPECT_TRUE(LockedElsewhere(path_));
    // Another descriptor of the file opened and closed meanwhile leaves the lock held.
    { std::ifstream(path_).get(); }
    EXPECT_TRUE(LockedElsewhere(path_));
  }
  EXPECT_FALSE(LockedElsewhere(path_));

  ExclusiveFileLock missing((dir_ / "none.sprj").string());
  EXPECT_FALSE(missing.Held());
  EXPECT_EQ(missing.Failure(), "No such file or directory");
}

TEST_F(FileLockTest, AWaiterWhoseFileWasReplacedLocksTheNewOne) {
  if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "the kernel lists no locks here";
  struct stat old {};
  ASSERT_EQ(::stat(path_.c_str(), &old), 0);
  auto first = std::make_unique<ExclusiveFileLock>(path_);
  ASSERT_TRUE(first->Held());

  std::promise<bool> locked;
  std::promise<void> release;
  std::thread waiter([&] {
    ExclusiveFileLock second(path_);
    locked.set_value(second.Held());
    release.get_future().wait();
  });
  // The waiter blocks on the old file before the holder replaces it, as a second station does.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!SomeoneWaitsOn(old.st_ino) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(SomeoneWaitsOn(old.st_ino));

  const std::string temporary = path_ + ".new";
  std::ofstream(temporary) << "new";
  ASSERT_EQ(::rename(temporary.c_str(), path_.c_str()), 0);
  first.reset();

  auto result = locked.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(result.get());
  // The lock is on the file the name stands for now, so a third station has to wait.
  EXPECT_TRUE(LockedElsewhere(path_));
  release.set_value();
  waiter.join();
  EXPECT_FALSE(LockedElsewhere(path_));
}

}  // namespace
