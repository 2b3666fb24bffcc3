#include "platform/process_launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls for at most five seconds.
template <typename Condition>
bool WaitFor(Condition condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class ProcessLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/launch-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "work");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A stand-in that writes its arguments, one a line, its working directory and its open
  // descriptors into record.txt.
  fs::path StandIn(const std::string& name) {
    const fs::path path = dir_ / "bin" / name;
    std::ofstream(path) << "#!/bin/sh\n"
                           "out=\"" << (dir_ / "record.tmp").string() << "\"\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out\"\n"
                           "pwd >> \"$out\"\n"
                           "ls /proc/$$/fd | tr '\\n' ' ' >> \"$out\"\n"
                           "mv \"$out\" \"" << (dir_ / "record.txt").string() << "\"\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  fs::path dir_;
};

TEST_F(ProcessLaunchTest, PassesArgumentsLiterallyInTheCurrentDirectory) {
  const fs::path program = StandIn("programmer");
  const fs::path previous = fs::current_path();
  fs::current_path(dir_ / "work");
  // A descriptor without close-on-exec, as a careless library might leave one.
  const int opened = ::open("/dev/null", O_RDONLY);
  const int leaked = ::dup2(opened, 57);  // far above what the shell uses for itself
  ::close(opened);
  LaunchResult launched = LaunchProgram(program.string(), {"burnix.exe", "-bsl", "a b", "$HOME;`id`", "*"});
  fs::current_path(previous);
  ::close(leaked);
  ASSERT_TRUE(launched.Ok()) << launched.error;

  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ / "record.txt"); }));
  const std::string record = ReadAll(dir_ / "record.txt");
  const std::string expected = "-bsl\na b\n$HOME;`id`\n*\n" + (dir_ / "work").string() + "\n";
  EXPECT_EQ(record.substr(0, expected.size()), expected);
  EXPECT_EQ(record.find(" " + std::to_string(leaked) + " "), std::string::npos) << record;
}

TEST_F(ProcessLaunchTest, LeavesNoZombieBehind) {
  LaunchResult launched = LaunchProgram("/bin/true", {"true"});
  ASSERT_TRUE(launched.Ok()) << launched.error;
  // A zombie keeps its /proc entry until someone collects it.
  EXPECT_TRUE(WaitFor([&] { return !fs::exists("/proc/" + std::to_string(launched.pid)); }));
}

TEST_F(ProcessLaunchTest, ReportsAProgramThatCannotBeStarted) {
  LaunchResult launched = LaunchProgram((dir_ / "bin" / "missing").string(), {"missing"});
  EXPECT_FALSE(launched.Ok());
  EXPECT_NE(launched.error.find("missing"), std::string::npos);
}

TEST_F(ProcessLaunchTest, FindsProgramsBesideThenAlongThePath) {
  const fs::path onPath = dir_ / "path";
  fs::create_directories(onPath);
  std::ofstream(onPath / "tool") << "#!/bin/sh\n";
  fs::permissions(onPath / "tool", fs::perms::owner_all);
  std::ofstream(onPath / "data") << "not a program\n";
  const char* saved = std::getenv("PATH");
  const std::string previous = saved ? saved : "";
  ::setenv("PATH", ("/nonexistent::" + onPath.string()).c_str(), 1);

  EXPECT_EQ(FindProgram("tool", (dir_ / "bin").string()), (onPath / "tool").string());
  StandIn("tool");
  EXPECT_EQ(FindProgram("tool", (dir_ / "bin").string()), (dir_ / "bin" / "tool").string());
  EXPECT_EQ(FindProgram("data", ""), std::nullopt) << "a file without execute permission";
  EXPECT_EQ(FindProgram("nothing", (dir_ / "bin").string()), std::nullopt);
  ::setenv("PATH", previous.c_str(), 1);
}

}  // namespace
