#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>

namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/instance-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    oldRuntime_ = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (oldRuntime_.empty())
      ::unsetenv("XDG_RUNTIME_DIR");
    else
      ::setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
    fs::remove_all(dir_);
  }

  // Serves one later start, waiting at most five seconds for it.
  static bool ServeNext(InstanceServer& server, std::vector<std::string>& received) {
    pollfd entry{server.Descriptor(), POLLIN, 0};
    if (::poll(&entry, 1, 5000) != 1) return false;
    return server.ServeOne([&](const std::vector<std::string>& arguments) { received = arguments; });
  }

  fs::path SocketPath() const { return dir_ / "burnix.instance"; }

  fs::path dir_;
  std::string oldRuntime_;
};

TEST_F(SingleInstanceTest, LaterStartHandsItsListOverAndReturnsOnlyWhenItWasProcessed) {
  InstanceStart first = StartSingleInstance("burnix", {"-bsl"});
  ASSERT_EQ(first.role, InstanceRole::First) << first.error;
  EXPECT_EQ(fs::status(SocketPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Blanks, quotes and an empty text travel as they are; a 40 KiB path is not cut.
  const std::string longPath = "/data/" + std::string(40 * 1024, 'x') + ".txt";
  const std::vector<std::string> lists[] = {
      {"-raw", "-c1", "+ebpv", "my firmware \"v2\".txt", ""},
      {longPath},
      {},  // an empty line still wakes the first instance
  };
  for (const auto& list : lists) {
    bool handled = false;
    auto second = std::async(std::launch::async, [&] { return StartSingleInstance("burnix", list); });
    pollfd entry{first.server->Descriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 5000), 1);
    std::vector<std::string> received{"unset"};
    ASSERT_TRUE(first.server->ServeOne([&](const std::vector<std::string>& arguments) {
      // The later start is still waiting while the line is processed.
      EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
      received = arguments;
      handled = true;
    }));
    InstanceStart result = second.get();
    EXPECT_EQ(result.role, InstanceRole::Forwarded) << result.error;
    EXPECT_TRUE(handled);
    EXPECT_EQ(received, list);
  }
}

TEST_F(SingleInstanceTest, TooLongALineIsRefusedWithoutReachingTheFirstInstance) {
  InstanceStart first = StartSingleInstance("burnix", {});
  ASSERT_EQ(first.role, InstanceRole::First) << first.error;
  InstanceStart second = StartSingleInstance("burnix", {std::string(kMaxForwardedBytes, 'a')});
  EXPECT_EQ(second.role, InstanceRole::TooLong);
  pollfd entry{first.server->Descriptor(), POLLIN, 0};
  EXPECT_EQ(::poll(&entry, 1, 0), 0);
}

TEST_F(SingleInstanceTest, SocketLeftByACrashedInstanceIsReplaced) {
  // A socket file nobody listens on, as a killed first instance leaves it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, SocketPath().c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);

  InstanceStart start = StartSingleInstance("burnix", {"x"});
  ASSERT_EQ(start.role, InstanceRole::First) << start.error;
  start.server.reset();
  EXPECT_FALSE(fs::exists(SocketPath()));
  // After the first instance ended, the next start is first again.
  EXPECT_EQ(StartSingleInstance("burnix", {}).role, InstanceRole::First);
}

TEST_F(SingleInstanceTest, ManyParallelStartsMakeExactlyOneFirstInstance) {
  constexpr int kStarts = 12;
  std::vector<pid_t> children;
  for (int i = 0; i < kStarts; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::alarm(20);  // two first instances would each wait for the others forever
      InstanceStart start = StartSingleInstance("burnix", {std::to_string(i)});
      if (start.role == InstanceRole::Forwarded) ::_exit(20);
      if (start.role != InstanceRole::First) ::_exit(1);
      for (int served = 0; served < kStarts - 1;) {
        std::vector<std::string> received;
        if (ServeNext(*start.server, received) && received.size() == 1) ++served;
      }
      ::_exit(10);
    }
    children.push_back(pid);
  }
  int firsts = 0, forwarded = 0;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    firsts += WEXITSTATUS(status) == 10;
    forwarded += WEXITSTATUS(status) == 20;
  }
  EXPECT_EQ(firsts, 1);
  EXPECT_EQ(forwarded, kStarts - 1);
}

TEST_F(SingleInstanceTest, AnotherUsersStartIsDroppedUnread) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start as another user";
  InstanceStart first = StartSingleInstance("burnix", {});
  ASSERT_EQ(first.role, InstanceRole::First) << first.error;
  // Open the way on purpose, so only the peer check stands between the other user and the window.
  fs::permissions(dir_, fs::perms::all);
  fs::permissions(SocketPath(), fs::perms::all);

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::alarm(10);
    ::signal(SIGPIPE, SIG_IGN);  // the first instance may hang up before we have written all
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, SocketPath().c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
    const uint32_t message[] = {1, 3};
    (void)!::write(fd, message, sizeof message);
    (void)!::write(fd, "-pi", 3);
    char answer = 0;
    ::_exit(::read(fd, &answer, 1) == 1 ? 5 : 0);  // closed or reset without an answer
  }
  bool handled = false;
  pollfd entry{first.server->Descriptor(), POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, 5000), 1);
  EXPECT_FALSE(first.server->ServeOne([&](const std::vector<std::string>&) { handled = true; }));
  EXPECT_FALSE(handled);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(SingleInstanceTest, FolderOthersCanEnterIsNotUsed) {
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec);
  char pattern[] = "/tmp/instance-tmp-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  ::setenv("TMPDIR", pattern, 1);
  std::string error;
  const std::string folder = InstanceDirectory("burnix", error);
  ::unsetenv("TMPDIR");
  EXPECT_EQ(folder, std::string(pattern) + "/burnix-" + std::to_string(::getuid())) << error;
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  fs::remove_all(pattern);
}

}  // namespace
