#include "configurator/firmware_text.h"

#include <gtest/gtest.h>

#include "configurator/test_support.h"

namespace kestrel {
namespace {

using test::ImageText;
using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// A whole record whose first bytes are 31 40 00 0A, the rest counting up.
std::vector<unsigned char> RecordBytes(std::size_t count = SettingsRecordSize + 8) {
  std::vector<unsigned char> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  bytes[0] = 0x31;
  bytes[1] = 0x40;
  bytes[2] = 0x00;
  bytes[3] = 0x0A;
  return bytes;
}

// The position of byte n by counting every digit from the file's start, one character at a time.
long CountedPosition(const std::string& text, std::size_t n) {
  long counter = -5;
  std::size_t position = 0;
  while (counter != static_cast<long>(2 * n)) {
    if (IsHexDigit(text.at(position++))) ++counter;
  }
  return static_cast<long>(position) - 1;
}

class FirmwareTextTest : public ::testing::Test {
 protected:
  test::ScopedLanguage russian{Language::Russian};
  void SetUp() override {
    InputFileName = dir / "in.t43";
    OutputFileName = dir / "out.t43";
  }
  ScratchDir dir;
};

TEST_F(FirmwareTextTest, ReadsLittleEndianNumbersAfterTheAddressLine) {
  WriteFile(InputFileName, ImageText("F000", RecordBytes()));
  unsigned value = 0;
  ASSERT_TRUE(ReadNumber(0, 2, value).Ok());
  EXPECT_EQ(value, 0x4031u);
  ASSERT_TRUE(ReadNumber(2, 2, value).Ok());
  EXPECT_EQ(value, 0x0A00u);
  ASSERT_TRUE(ReadNumber(1, 1, value).Ok());
  EXPECT_EQ(value, 0x40u);
}

TEST_F(FirmwareTextTest, PositionsMatchDigitCountingWhateverTheLayout) {
  // Ragged lines, tabs, runs of blanks, LF and CR LF mixed: the scan must land where counting does.
  std::string text = "@1100  \n";
  auto bytes = RecordBytes();
  const char* separators[] = {" ", "  ", "\t", "\r\n", "\n", " \r\n  "};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, i % 3 ? "%02X" : "%02x", bytes[i]);
    text += pair;
    text += separators[(i * 5 + i / 7) % 6];
  }
  text += "q\n";
  WriteFile(InputFileName, text);

  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 100u, 333u, 671u}) {
    long position = -1;
    ASSERT_TRUE(FindDataByte(InputFileName, n, position).Ok()) << n;
    EXPECT_EQ(position, CountedPosition(text, n)) << "byte " << n;
  }
  unsigned value = 0;
  ASSERT_TRUE(ReadNumber(15, 2, value).Ok());
  EXPECT_EQ(value, bytes[15] | (bytes[16] << 8));
}

TEST_F(FirmwareTextTest, BytesContinueOnTheNextLineInBothLineEndStyles) {
  for (const char* eol : {"\r\n", "\n"}) {
    WriteFile(InputFileName, ImageText("1100", RecordBytes(), eol));
    std::string text;
    ASSERT_TRUE(ReadText(14, 4, text).Ok());
    auto bytes = RecordBytes();
    EXPECT_EQ(text, std::string({char(bytes[14]), char(bytes[15]), char(bytes[16]), char(bytes[17])}));
  }
}

TEST_F(FirmwareTextTest, WriteBytesChangesOnlyTheTwoDigitsInLowerCase) {
  const std::string original = ImageText("F000", RecordBytes());
  WriteFile(OutputFileName, original);
  const std::uint8_t byte = 0xAB;
  ASSERT_TRUE(WriteBytes(1, std::span(&byte, 1)).Ok());

  std::string expected = original;
  expected.replace(expected.find("31 40") + 3, 2, "ab");
  EXPECT_EQ(ReadFile(OutputFileName), expected);
}

TEST_F(FirmwareTextTest, WriteTextAddsOneNulAndReadTextStopsThere) {
  WriteFile(OutputFileName, ImageText("1100", RecordBytes()));
  ASSERT_TRUE(WriteText(15, "ab", 2).Ok());  // crosses the line end after byte 15
  InputFileName = OutputFileName;
  unsigned first = 0, second = 0;
  ASSERT_TRUE(ReadNumber(15, 2, first).Ok());
  ASSERT_TRUE(ReadNumber(17, 1, second).Ok());
  EXPECT_EQ(first, 0x6261u);
  EXPECT_EQ(second, 0u);
  std::string text;
  ASSERT_TRUE(ReadText(15, 32, text).Ok());
  EXPECT_EQ(text, "ab");
}

struct BrokenImage {
  const char* what;
  std::string text;
  const char* message;  // part of the expected error
};

TEST_F(FirmwareTextTest, RefusesImagesWhoseRecordCannotBeFound) {
  const auto record = RecordBytes();
  const auto full = ImageText("1100", record);
  // Lines of 16 bytes take 49 characters after the 7 of the address line.
  std::string secondSection = full;
  secondSection.insert(7 + 20 * 49, "@1400\r\n");
  std::string split = full;
  split.insert(7 + 49 + 4 * 3 + 1, " ");  // byte 20 written as two lone digits
  const BrokenImage cases[] = {
      {"no address line", full.substr(7), "строки адреса"},
      {"three-digit address", ImageText("110", record), "строки адреса"},
      {"five-digit address", ImageText("11000", record), "строки адреса"},
      {"text after the address", "@1100 x\r\n" + full.substr(7), "строки адреса"},
      {"record crosses a second section", secondSection, "первую секцию"},
      {"file ends inside the record", ImageText("1100", std::vector<unsigned char>(record.begin(), record.begin() + 671)), "кончается"},
      {"byte split in two", split, "двумя цифрами"},
      {"empty file", "", "строки адреса"},
  };
  for (const BrokenImage& broken : cases) {
    SCOPED_TRACE(broken.what);
    WriteFile(OutputFileName, broken.text);
    const std::uint8_t byte = 0x55;
    TextResult result = WriteBytes(0, std::span(&byte, 1));
    EXPECT_NE(result.error.find(broken.message), std::string::npos) << result.error;
    EXPECT_EQ(ReadFile(OutputFileName), broken.text);
  }
  OutputFileName = dir / "missing.t43";
  const std::uint8_t byte = 0;
  EXPECT_NE(WriteBytes(0, std::span(&byte, 1)).error.find("Не удалось открыть"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(OutputFileName)) << "writing must never create the file";
}

TEST_F(FirmwareTextTest, CopyWritesEveryLineEndAsCrLf) {
  // LF alone, CR LF, and a lone CR that is not a line end in text mode.
  std::string text = ImageText("1100", RecordBytes(), "\n");
  text.replace(text.find('\n', 100), 1, "\r\n");
  text.insert(text.find("q"), "\r");
  WriteFile(InputFileName, text);
  const RecordWrite write{0, {0x12}};
  ASSERT_TRUE(PatchCopy(InputFileName, OutputFileName, std::span(&write, 1)).Ok());

  std::string expected;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) expected += '\r';
    expected += text[i];
  }
  expected.replace(expected.find("31"), 2, "12");
  EXPECT_EQ(ReadFile(OutputFileName), expected);
  EXPECT_EQ(ReadFile(InputFileName), text);
}

TEST_F(FirmwareTextTest, PatchingUnderTheInputNameEqualsPatchingInPlace) {
  const std::string text = ImageText("1100", RecordBytes(), "\n");  // LF kept: no copy is made
  const std::vector<RecordWrite> writes{{0, {0xDE, 0xAD}}, {15, {1, 2, 3}}, {671, {0xEF}}};
  WriteFile(OutputFileName, text);
  ASSERT_TRUE(ApplyWrites(OutputFileName, writes).Ok());

  WriteFile(InputFileName, text);
  ASSERT_TRUE(PatchCopy(InputFileName, InputFileName, writes).Ok());
  EXPECT_EQ(ReadFile(InputFileName), ReadFile(OutputFileName));
  EXPECT_NE(ReadFile(InputFileName), text);
  EXPECT_EQ(dir.Names().size(), 2u) << "no temporary file is left behind";
}

TEST_F(FirmwareTextTest, FailedCopyLeavesNothingBehind) {
  WriteFile(InputFileName, ImageText("1100", RecordBytes(100)));  // too short for the record
  const std::string previous = "an earlier output\r\n";
  WriteFile(OutputFileName, previous);
  const RecordWrite write{0, {0x12}};
  EXPECT_FALSE(PatchCopy(InputFileName, OutputFileName, std::span(&write, 1)).Ok());
  EXPECT_EQ(ReadFile(OutputFileName), previous);
  EXPECT_EQ(dir.Names().size(), 2u);
}

TEST_F(FirmwareTextTest, ReplacingAFileKeepsItsPermissionsAndFollowsLinks) {
  namespace fs = std::filesystem;
  WriteFile(InputFileName, ImageText("1100", RecordBytes()));
  const std::string target = dir / "target.t43";
  WriteFile(target, "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(target, OutputFileName);
  const RecordWrite write{0, {0x12}};
  ASSERT_TRUE(PatchCopy(InputFileName, OutputFileName, std::span(&write, 1)).Ok());
  EXPECT_TRUE(fs::is_symlink(OutputFileName));
  EXPECT_EQ(ReadFile(target).substr(0, 9), "@1100\r\n12");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
}  // namespace kestrel
