#include "platform/profile_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

class ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          (std::string("profile_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / "a.sprj").string();
  }
  void TearDown() override { fs::remove_all(dir); }
  void Put(const std::string& content) { std::ofstream(path, std::ios::binary) << content; }
  std::string Get() {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string Read(const char* key, size_t max = 255) {
    return ReadProfileString(path, "Options", key, "<default>", max);
  }
  fs::path dir;
  std::string path;
};

TEST_F(ProfileFileTest, ReadsByThePlatformRules) {
  EXPECT_EQ(Read("Address"), "<default>") << "missing file";
  Put("; made by hand\r\n"
      "[Other]\r\nAddress=1\r\n"
      "  [ options ]  \r\n"
      "  address  =  0x2000  \r\n"
      ";Type=3\r\n"
      "Serial=\"  SN 01 \"\r\n"
      "Quote='x\"\r\n"
      "Empty=\r\n"
      "NoEquals\r\n"
      "Long=0123456789\r\n"
      "[Options]\r\nLate=1\r\n");
  EXPECT_EQ(Read("ADDRESS"), "0x2000");
  EXPECT_EQ(Read("Type"), "<default>") << "commented out";
  EXPECT_EQ(Read("Serial"), "  SN 01 ") << "quotes keep the blanks inside";
  EXPECT_EQ(Read("Quote"), "'x\"") << "unmatched quotes stay";
  EXPECT_EQ(Read("Empty"), "");
  EXPECT_EQ(Read("NoEquals"), "<default>");
  EXPECT_EQ(Read("Long", 4), "0123");
  EXPECT_EQ(Read("Late"), "<default>") << "only the first section of a name counts";
  EXPECT_EQ(ReadProfileString(path, "Missing", "Address", "d", 10), "d");
}

TEST_F(ProfileFileTest, WritesANewFileInOrder) {
  ASSERT_TRUE(WriteProfileStrings(path, "Options", {{"Address", "4096"}, {"Type", "0"}, {"Serial", "X1"}}));
  EXPECT_EQ(Get(), "[Options]\r\nAddress=4096\r\nType=0\r\nSerial=X1\r\n");
  EXPECT_EQ(Read("Serial"), "X1");
}

TEST_F(ProfileFileTest, UpdatesInPlaceAndKeepsEverythingElse) {
  Put("; note\n[Options]\nType=2\n; keep me\n\n[Other]\nType=9\n");
  ASSERT_TRUE(WriteProfileStrings(path, "options", {{"Address", "16"}, {"Type", "3"}}));
  EXPECT_EQ(Get(), "; note\n[Options]\nType=3\n; keep me\nAddress=16\n\n[Other]\nType=9\n");

  Put("[Other]\r\nA=1");
  ASSERT_TRUE(WriteProfileStrings(path, "Options", {{"Serial", "Z9"}}));
  EXPECT_EQ(Get(), "[Other]\r\nA=1\r\n\r\n[Options]\r\nSerial=Z9\r\n");
}

TEST_F(ProfileFileTest, AFailedWriteLeavesNothingBehind) {
  EXPECT_FALSE(WriteProfileStrings((dir / "no" / "x.sprj").string(), "Options", {{"A", "1"}}));
  EXPECT_FALSE(WriteProfileStrings(dir.string(), "Options", {{"A", "1"}})) << "a folder";
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);
}

TEST_F(ProfileFileTest, WritesThroughASymbolicLinkAndKeepsTheMode) {
  Put("[Options]\r\nType=1\r\n");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string link = (dir / "link.sprj").string();
  fs::create_symlink(path, link);
  ASSERT_TRUE(WriteProfileStrings(link, "Options", {{"Type", "4"}}));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Get(), "[Options]\r\nType=4\r\n");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
