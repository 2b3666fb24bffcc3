#include "platform/line_journal.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

class LineJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/line-journal-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(LineJournalTest, LinesFollowEachOtherInANewFileOthersMayAppendTo) {
  const std::string path = dir_ / "numbers.log";
  const mode_t mask = ::umask(022);
  std::string reason;
  EXPECT_TRUE(AppendJournalLine(path, "first\n", reason)) << reason;
  ::umask(mask);
  EXPECT_TRUE(AppendJournalLine(path, "second\n", reason)) << reason;
  std::ifstream in(path);
  const std::string content{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(content, "first\nsecond\n");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644)) << "0666 less the umask";
}

TEST_F(LineJournalTest, AFileThatCannotTakeTheLineSaysWhy) {
  std::string reason;
  EXPECT_FALSE(AppendJournalLine(dir_ / "missing" / "numbers.log", "x\n", reason));
  EXPECT_EQ(reason, "No such file or directory");
  EXPECT_FALSE(AppendJournalLine(dir_, "x\n", reason));
  EXPECT_EQ(reason, "Is a directory");
  // A device takes the line; it has nothing to flush.
  EXPECT_TRUE(AppendJournalLine("/dev/null", "x\n", reason)) << reason;
}

// Stations append at the same time: every line arrives whole, none mixed into another.
TEST_F(LineJournalTest, LinesOfStationsAppendingTogetherNeverMix) {
  const std::string path = dir_ / "shared.log";
  constexpr int kStations = 4;
  constexpr int kLines = 100;
  pid_t stations[kStations];
  for (int station = 0; station < kStations; ++station) {
    stations[station] = ::fork();
    ASSERT_GE(stations[station], 0);
    if (stations[station] == 0) {
      const std::string line = std::string(2000, static_cast<char>('a' + station)) + '\n';
      std::string reason;
      for (int i = 0; i < kLines; ++i) {
        if (!AppendJournalLine(path, line, reason)) ::_exit(1);
      }
      ::_exit(0);
    }
  }
  for (pid_t station : stations) {
    int status = 0;
    ::waitpid(station, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::ifstream in(path);
  std::map<char, int> whole;
  for (std::string line; std::getline(in, line);) {
    ASSERT_EQ(line.size(), 2000u);
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "a line mixed with another";
    ++whole[line[0]];
  }
  for (int station = 0; station < kStations; ++station) EXPECT_EQ(whole['a' + station], kLines);
}

TEST(StationNameTest, IsTheNameTheKernelGivesThisMachine) {
  std::ifstream in("/proc/sys/kernel/hostname");
  std::string name;
  std::getline(in, name);
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(StationName(), name);
}

}  // namespace
