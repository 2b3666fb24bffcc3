#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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

}  // namespace
