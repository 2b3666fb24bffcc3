#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(FileSystemTest, ProgramFolderIsWhereTheTestProgramLies) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(fs::equivalent(folder, BURNIX_BIN_DIR));
}

TEST(FileSystemTest, PathExistsFollowsLinksAndAGoneTargetLeadsNowhere) {
  char pattern[] = "/tmp/file-system-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  std::ofstream(dir / "file") << "x";
  fs::create_symlink(dir / "file", dir / "to-file");
  fs::create_symlink(dir / "gone", dir / "to-gone");

  EXPECT_TRUE(PathExists(dir.string()));
  EXPECT_TRUE(PathExists((dir / "file").string()));
  EXPECT_TRUE(PathExists((dir / "to-file").string()));
  EXPECT_TRUE(PathExists("/dev/null"));
  EXPECT_FALSE(PathExists((dir / "to-gone").string()));
  EXPECT_FALSE(PathExists((dir / "gone").string()));
  EXPECT_FALSE(PathExists((dir / "file" / "below").string())) << "a file holds no names";
  EXPECT_FALSE(PathExists(""));
  fs::remove_all(dir);
}

// A reader tells a file that is still being written by its size now against the size it started from.
TEST(FileSystemTest, OpenFileSizeIsTheSizeNowNotWhatWasRead) {
  char name[] = "/tmp/file-system-test-XXXXXX";
  const int descriptor = ::mkstemp(name);
  ASSERT_GE(descriptor, 0);
  ::close(descriptor);
  std::ofstream(name, std::ios::binary) << "0123456789";
  std::FILE* reading = std::fopen(name, "rb");
  ASSERT_NE(reading, nullptr);
  char first[4];
  ASSERT_EQ(std::fread(first, 1, sizeof first, reading), sizeof first);
  EXPECT_EQ(OpenFileSize(reading), 10u);
  std::ofstream(name, std::ios::binary | std::ios::app) << "more";
  EXPECT_EQ(OpenFileSize(reading), 14u) << "another program's writing shows";
  std::fclose(reading);
  fs::remove(name);
  EXPECT_EQ(OpenFileSize(nullptr), std::nullopt);
}

}  // namespace
