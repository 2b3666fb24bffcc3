#include "programmer/image/image_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class ImageFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::path(::testing::TempDir()) / (std::string("image_") + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    image.Clear();
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Put(const std::string& name, const std::string& content) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  int Load(ImageFormat format, const std::string& content) {
    FileContext context(image);
    const int bytes = ReadImageFile(format, context, Put("in", content));
    result = context.result;
    return bytes;
  }
  std::string Save(ImageFormat format) {
    FileContext context(image);
    const std::string path = (dir / "out").string();
    EXPECT_EQ(WriteImageFile(format, context, path), 1);
    EXPECT_EQ(context.result, FileResult::NoError);
    return Get(path);
  }
  void Fill(uint32_t from, uint32_t to, uint8_t first) {
    for (uint32_t a = from; a <= to; ++a) image.SetByte(a, static_cast<uint8_t>(first + a - from));
  }
  // The image's bytes as a binary file from address 0, holes as fill.
  std::string Flat(uint8_t fill) {
    std::string out(image.HighAddress() + 1, static_cast<char>(fill));
    for (uint32_t a = 0; a <= image.HighAddress(); ++a)
      if (!(image.GetCell(a) & CellEmpty)) out[a] = static_cast<char>(image.GetCell(a));
    return out;
  }
  // Runs srec_cat, our independent peer; fails the test when it does.
  static void SrecCat(const std::string& arguments) {
    const std::string command = "srec_cat " + arguments + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  fs::path dir;
  MemoryImage image;
  FileResult result = FileResult::NoError;
};

TEST(FileNamesTest, DetectFormatByExtension) {
  const struct {
    const char* name;
    ImageFormat format;
  } cases[] = {
      {"prog.a43", ImageFormat::IntelHex}, {"prog.TXT", ImageFormat::TiTxt},
      {"prog.Hex", ImageFormat::IntelHex}, {"a.b.tsk", ImageFormat::Binary},
      {"x.dat", ImageFormat::Binary},      {"x.bin", ImageFormat::Binary},
      {"dir.old\\prog", ImageFormat::None}, {"dir.old/prog", ImageFormat::None},
      {"prog.xyz", ImageFormat::None},     {"prog", ImageFormat::None},
      {"prog.", ImageFormat::None},        {"prog.txt2", ImageFormat::None},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectFormat(c.name), c.format) << c.name;
}

TEST(FileNamesTest, ReplaceExtensionAndNames) {
  EXPECT_EQ(ReplaceExtension("prog.xyz", ImageFormat::TiTxt), "prog.txt");
  EXPECT_EQ(ReplaceExtension("prog", ImageFormat::Binary), "prog.bin");
  EXPECT_EQ(ReplaceExtension("dir.old/prog", ImageFormat::IntelHex), "dir.old/prog.hex");
  EXPECT_EQ(ReplaceExtension("c:\\a.b\\prog.a43", ImageFormat::None), "c:\\a.b\\prog.bin");
  EXPECT_STREQ(FormatName(ImageFormat::TiTxt), "TI TXT");
  EXPECT_STREQ(FormatName(ImageFormat::IntelHex), "Intel HEX");
  EXPECT_STREQ(FormatName(ImageFormat::None), "Binary");
  EXPECT_STREQ(ResultText(FileResult::NoError), "No error");
  EXPECT_STREQ(ResultText(FileResult::InvalidFormat), "Invalid format");
  EXPECT_STREQ(ResultText(FileResult::IoError), "I\\O Error");
  EXPECT_STREQ(ResultText(FileResult::CantOpen), "Can't open");
  EXPECT_STREQ(ResultText(FileResult::BadChecksum), "Bad checksum");
  EXPECT_STREQ(ResultText(FileResult::Incomplete), "File is incomplete");
  EXPECT_STREQ(ResultText(7), "No error");
  EXPECT_STREQ(ResultText(-1), "No error");
}

struct ReadCase {
  const char* what;
  ImageFormat format;
  std::string content;
  int bytes;
  FileResult result;
  std::vector<std::pair<uint32_t, uint16_t>> cells;  // whole cells to check
};

TEST_F(ImageFilesTest, ReadsTextFiles) {
  const std::string line42 = [] {
    std::string s;
    for (int i = 0; i < 42; ++i) s += i ? " 5A" : "5A";
    return s;
  }();
  const ReadCase cases[] = {
      {"TI-TXT with CR LF", ImageFormat::TiTxt, "@1000\r\n01 02 03\r\nq\r\n", 3,
       FileResult::NoError, {{0x1000, 1}, {0x1002, 3}}},
      {"TI-TXT with LF alone keeps the last byte", ImageFormat::TiTxt, "@1000\n01 02 03\nq\n", 3,
       FileResult::NoError, {{0x1002, 3}}},
      {"TI-TXT cut in the middle of a line", ImageFormat::TiTxt, "@1000\n01 02 03", 0,
       FileResult::Incomplete, {}},
      {"TI-TXT without its end line", ImageFormat::TiTxt, "@1000\r\n01 02 03\r\n", 0,
       FileResult::Incomplete, {}},
      {"TI-TXT end line without line end", ImageFormat::TiTxt, "@1000\n01 02 03\nq", 3,
       FileResult::NoError, {{0x1002, 3}}},
      {"TI-TXT lower-case digits", ImageFormat::TiTxt, "@f000\r\n0a 0B\r\nq\r\n", 2,
       FileResult::NoError, {{0xF000, 0x0A}, {0xF001, 0x0B}}},
      {"TI-TXT five-digit address", ImageFormat::TiTxt, "@10000\r\n01 02\r\nq\r\n", 2,
       FileResult::NoError, {{0x10001, 2}}},
      {"TI-TXT data before any address", ImageFormat::TiTxt, "01 02\r\n@1000\r\nq\r\n", 0,
       FileResult::InvalidFormat, {}},
      {"TI-TXT bad pair keeps what came before", ImageFormat::TiTxt, "@1000\r\n01 02\r\n03 x4\r\nq\r\n", 0,
       FileResult::InvalidFormat, {{0x1000, 1}, {0x1002, 3}}},
      {"TI-TXT @ without digits is address 0", ImageFormat::TiTxt, "@\r\n01 02\r\nq\r\n", 2,
       FileResult::NoError, {{0x0000, 1}}},
      {"TI-TXT stops at q", ImageFormat::TiTxt, "@1000\r\n01 02\r\nq\r\nxx yy\r\n", 2,
       FileResult::NoError, {}},
      {"TI-TXT without data", ImageFormat::TiTxt, "@1000\r\nq\r\n", 0, FileResult::NoError, {}},
      {"TI-TXT line of 42 bytes", ImageFormat::TiTxt, "@1000\r\n" + line42 + "\r\nq\r\n", 42,
       FileResult::NoError, {{0x1029, 0x5A}}},
      {"TI-TXT line of 43 bytes fails rather than losing one", ImageFormat::TiTxt,
       "@1000\r\n" + line42 + " 5A\r\nq\r\n", 0, FileResult::InvalidFormat, {}},
      // Blanks where no pair can start any more end the line, also where the length limit cuts it.
      {"TI-TXT line of 42 bytes and blanks past the length limit", ImageFormat::TiTxt,
       "@1000\r\n" + line42 + "   \r\nq\r\n", 42, FileResult::NoError, {{0x1029, 0x5A}}},
      {"TI-TXT blanks after the last pair", ImageFormat::TiTxt,
       "@1000\n01 02 03   \n  \n04  \nq\n", 4, FileResult::NoError, {{0x1002, 3}, {0x1003, 4}}},
      {"TI-TXT last line of one pair without line end", ImageFormat::TiTxt, "@1000\r\n01\r\n02", 0,
       FileResult::Incomplete, {}},
      {"HEX data record", ImageFormat::IntelHex, ":0300300002337A1E\r\n:00000001FF\r\n", 3,
       FileResult::NoError, {{0x30, 0x02}, {0x31, 0x33}, {0x32, 0x7A}}},
      {"HEX lower-case record", ImageFormat::IntelHex, ":0300300002337a1e\n:00000001ff\n", 3,
       FileResult::NoError, {{0x32, 0x7A}}},
      {"HEX bad checksum", ImageFormat::IntelHex, ":0300300002337A1F\r\n:00000001FF\r\n", 0,
       FileResult::BadChecksum, {}},
      {"HEX blank line before the end", ImageFormat::IntelHex,
       ":0300300002337A1E\r\n\r\n:00000001FF\r\n", 0, FileResult::InvalidFormat, {}},
      {"HEX anything after the end is never read", ImageFormat::IntelHex,
       ":0300300002337A1E\r\n:00000001FF\r\n\r\nrubbish\r\n", 3, FileResult::NoError, {}},
      {"HEX without end record, last line good", ImageFormat::IntelHex, ":0300300002337A1E", 3,
       FileResult::NoError, {}},
      {"HEX record shorter than its count", ImageFormat::IntelHex, ":0400300002337A1E\r\n", 0,
       FileResult::InvalidFormat, {}},
      {"HEX unknown record types are skipped", ImageFormat::IntelHex,
       ":0400000300001000E9\r\n:0300300002337A1E\r\n:00000001FF\r\n", 3, FileResult::NoError, {}},
      {"HEX extended linear address", ImageFormat::IntelHex,
       ":020000040001F9\r\n:02F3FE00ABCD95\r\n:00000001FF\r\n", 2, FileResult::NoError,
       {{0x1F3FE, 0xAB}, {0x1F3FF, 0xCD}}},
      {"HEX extended segment address", ImageFormat::IntelHex,
       ":020000021000EC\r\n:020010001234A8\r\n:00000001FF\r\n", 2, FileResult::NoError,
       {{0x10010, 0x12}, {0x10011, 0x34}}},
      {"HEX extended address record of the wrong length", ImageFormat::IntelHex,
       ":0100000401FA\r\n", 0, FileResult::InvalidFormat, {}},
      {"HEX empty file", ImageFormat::IntelHex, "", 0, FileResult::NoError, {}},
      // The number parser takes signs; fields must not turn negative (found by fuzzing).
      {"HEX negative count", ImageFormat::IntelHex, ":-02101" + std::string(520, '\t') + "F3\r\n", 0,
       FileResult::InvalidFormat, {}},
      {"HEX negative address", ImageFormat::IntelHex, ":01-001000AA56\r\n", 0,
       FileResult::InvalidFormat, {}},
      {"TI-TXT bytes past the top of the address range do not wrap to 0", ImageFormat::TiTxt,
       "@FFFFFFFE\r\n01 02 03 04\r\n@1000\r\n05 06\r\nq\r\n", 2, FileResult::NoError,
       {{0x0000, 0x1FF}, {0x0001, 0x1FF}, {0x1000, 0x05}}},
      {"TI-TXT negative pair", ImageFormat::TiTxt, "@1000\r\n01 -12\r\nq\r\n", 0,
       FileResult::InvalidFormat, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Load(c.format, c.content), c.bytes);
    EXPECT_EQ(result, c.result);
    for (auto [address, byte] : c.cells) EXPECT_EQ(image.GetCell(address), byte) << std::hex << address;
  }
}

TEST_F(ImageFilesTest, BytesAboveTheLastCellAreCountedNotDroppedSilently) {
  const struct {
    ImageFormat format;
    std::string content;
    int loaded;
    uint64_t ignored;
  } cases[] = {
      {ImageFormat::TiTxt, "@1F3FE\r\n01 02 03 04 05\r\nq\r\n", 0, 3},  // two bytes: span 0+1
      {ImageFormat::TiTxt, "@1000\r\n01 02\r\n@20000\r\n01\r\nq\r\n", 2, 1},
      {ImageFormat::IntelHex, ":020000040001F9\r\n:04F3FE00ABCDEF01A3\r\n:00000001FF\r\n", 0, 2},
      {ImageFormat::IntelHex, ":02000004FFFFFC\r\n:02FFFF00ABCD88\r\n:00000001FF\r\n", 0, 2},
      {ImageFormat::Binary, std::string(ImageCellCount + 10, '\x5A'), static_cast<int>(ImageCellCount), 10},
  };
  for (const auto& c : cases) {
    FileContext context(image);
    const int loaded = ReadImageFile(c.format, context, Put("in", c.content));
    if (c.loaded) {
      EXPECT_EQ(loaded, c.loaded);
    }
    EXPECT_EQ(context.ignored, c.ignored) << c.content.substr(0, 40);
    EXPECT_EQ(image.GetCell(0) & CellEmpty, c.format == ImageFormat::Binary ? 0 : CellEmpty) << "nothing wraps to 0";
  }
}

TEST_F(ImageFilesTest, AFileThatChangesSizeWhileReadIsRefused) {
  const std::string path = Put("growing.txt", "@1000\r\n01 02\r\nq\r\n");
  ImageInputFile file;
  ASSERT_TRUE(file.Open(path));
  std::ofstream(path, std::ios::binary | std::ios::app) << "@2000\r\n03\r\n";  // still being written
  FileContext context(image);
  image.SetByte(0x1000, 1);
  EXPECT_EQ(LoadedSpan(context, file), 0);
  EXPECT_EQ(context.result, FileResult::IoError);
  EXPECT_EQ(context.reason, "the file changed while it was read");
}

// Every failed load says why: "No error" never explains a load that found nothing.
TEST_F(ImageFilesTest, AFailedLoadSaysWhyAndWhere) {
  std::string line42;
  for (int i = 0; i < 42; ++i) line42 += i ? " 5A" : "5A";
  const struct {
    ImageFormat format;
    std::string content;
    const char* message;
  } cases[] = {
      {ImageFormat::TiTxt, "", "The file is empty"},
      {ImageFormat::IntelHex, "", "The file is empty"},
      {ImageFormat::Binary, "", "The file is empty"},
      {ImageFormat::TiTxt, "@1000\r\nq\r\n", "The file holds no data"},
      {ImageFormat::IntelHex, ":00000001FF\r\n", "The file holds no data"},
      {ImageFormat::Binary, "x", "The file holds no data"},
      {ImageFormat::TiTxt, "@1000\r\n01 02\r\n03 x4\r\nq\r\n", "Invalid format in line 3"},
      {ImageFormat::TiTxt, "01 02\r\n", "Invalid format in line 1"},
      // A long line read in parts is still one line.
      {ImageFormat::TiTxt, "@1000\r\n" + line42 + "   \r\n01 0x\r\n", "Invalid format in line 3"},
      {ImageFormat::IntelHex, ":0300300002337A1E\r\n:0300300002337A1F\r\n", "Bad checksum in line 2"},
      {ImageFormat::IntelHex, ":0300300002337A1E\r\n\r\n:00000001FF\r\n", "Invalid format in line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    FileContext context(image);
    EXPECT_EQ(ReadImageFile(c.format, context, Put("in", c.content)), 0);
    EXPECT_EQ(context.message, c.message);
  }
}

TEST_F(ImageFilesTest, ContentNamesTheFormatWhereTheExtensionDoesNot) {
  const struct {
    std::string content;
    ImageFormat format;
  } cases[] = {
      {"@1000\r\n01\r\nq\r\n", ImageFormat::TiTxt},
      {" \r\n\t@f000\n", ImageFormat::TiTxt},
      {":00000001FF\r\n", ImageFormat::IntelHex},
      {"\n\n:0300300002337A1E\n", ImageFormat::IntelHex},
      {"\x01\x02@", ImageFormat::Binary},
      {"q\r\n", ImageFormat::Binary},
      {"", ImageFormat::Binary},
      {"   ", ImageFormat::Binary},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectFormatByContent(Put("tracker.t43", c.content)), c.format) << c.content;
  EXPECT_EQ(DetectFormatByContent((dir / "missing").string()), ImageFormat::Binary);
}

TEST_F(ImageFilesTest, ReadersReportAMissingFile) {
  for (ImageFormat format : {ImageFormat::TiTxt, ImageFormat::IntelHex, ImageFormat::Binary}) {
    FileContext context(image);
    EXPECT_EQ(ReadImageFile(format, context, (dir / "none.txt").string()), 0);
    EXPECT_EQ(context.result, FileResult::CantOpen);
    EXPECT_EQ(context.message, "Can't open");
    context.result = FileResult::NoError;
    EXPECT_EQ(ReadImageFile(format, context, dir.string()), 0) << "a folder is no image";
    EXPECT_EQ(context.result, FileResult::CantOpen);
  }
}

TEST_F(ImageFilesTest, ReadsBinaryFromAddressZero) {
  EXPECT_EQ(Load(ImageFormat::Binary, std::string(4096, '\x5A')), 4096);
  EXPECT_EQ(image.LowAddress(), 0u);
  EXPECT_EQ(image.HighAddress(), 0xFFFu);
  EXPECT_EQ(Load(ImageFormat::None, std::string(200000, '\x01')), static_cast<int>(ImageCellCount));
  EXPECT_EQ(Load(ImageFormat::Binary, "x"), 0) << "one byte has span 0";
  EXPECT_EQ(result, FileResult::NoError);
}

TEST_F(ImageFilesTest, WritesTiTxtLines) {
  Fill(0x1000, 0x1013, 0x00);
  EXPECT_EQ(Save(ImageFormat::TiTxt),
            "@1000\r\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\r\n10 11 12 13\r\nq\r\n");
  image.Clear();
  Fill(0x1000, 0x1004, 0xA0);
  Fill(0x1010, 0x1013, 0xB0);
  image.SetByte(0x12345, 0xC0);
  EXPECT_EQ(Save(ImageFormat::TiTxt),
            "@1000\r\nA0 A1 A2 A3 A4\r\n@1010\r\nB0 B1 B2 B3\r\n@12345\r\nC0\r\nq\r\n");
}

TEST_F(ImageFilesTest, WritesIntelHexRecordsWithExtendedAddresses) {
  Fill(0x0030, 0x0032, 0x02);
  image.SetByte(0x31, 0x33);
  image.SetByte(0x32, 0x7A);
  EXPECT_EQ(Save(ImageFormat::IntelHex), ":0300300002337A1E\r\n:00000001FF\r\n");

  image.Clear();
  Fill(0xFFFE, 0x10001, 0x11);  // one run across the 64 KB line
  image.SetByte(0x1F3FF, 0x99);
  EXPECT_EQ(Save(ImageFormat::IntelHex),
            ":02FFFE001112DE\r\n:020000040001F9\r\n:020000001314D7\r\n:01F3FF0099"
            "74\r\n:00000001FF\r\n");
}

TEST_F(ImageFilesTest, WritesBinaryFromAddressZeroWithGapBytes) {
  image.SetGapByte(0xEE);
  image.Clear();
  image.SetByte(0x1000, 1);
  image.SetByte(0x1001, 2);
  const std::string out = Save(ImageFormat::Binary);
  ASSERT_EQ(out.size(), 0x1002u);
  EXPECT_EQ(out.substr(0, 0x1000), std::string(0x1000, '\xEE'));
  EXPECT_EQ(out.substr(0x1000), "\x01\x02");
}

TEST_F(ImageFilesTest, AFailedSaveReportsAndKeepsTheOldFile) {
  FileContext context(image);
  Fill(0x1000, 0x1FFF, 0);
  EXPECT_EQ(WriteImageFile(ImageFormat::TiTxt, context, (dir / "no" / "such.txt").string()), 0);
  EXPECT_EQ(context.result, FileResult::CantOpen);

  // A file-size limit makes every write past it fail, as a full disk would.
  const std::string path = Put("old.txt", "previous content");
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int answers[3];
  FileResult results[3];
  const ImageFormat formats[] = {ImageFormat::TiTxt, ImageFormat::IntelHex, ImageFormat::Binary};
  for (int i = 0; i < 3; ++i) {
    context.result = FileResult::NoError;
    answers[i] = WriteImageFile(formats[i], context, path);
    results[i] = context.result;
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  for (int i = 0; i < 3; ++i) {
    EXPECT_LE(answers[i], 0) << i;
    EXPECT_EQ(results[i], FileResult::IoError) << i;
  }
  EXPECT_EQ(Get(path), "previous content");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

TEST_F(ImageFilesTest, SavingThroughALinkReplacesItsFileAndKeepsThePermissions) {
  const std::string target = Put("real.txt", "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string link = (dir / "link.txt").string();
  fs::create_symlink(target, link);
  Fill(0x1000, 0x1001, 0xA0);
  FileContext context(image);
  ASSERT_EQ(WriteImageFile(ImageFormat::TiTxt, context, link), 1);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Get(target), "@1000\r\nA0 A1\r\nq\r\n");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ImageFilesTest, SavingThroughALinkToAnotherFileSystem) {
  // The temporary file must sit beside the file the link names: a rename cannot cross file systems.
  const fs::path other = "/dev/shm";
  std::error_code error;
  if (!fs::is_directory(other, error))
    GTEST_SKIP() << "no second file system at " << other;
  struct stat here, there;
  if (stat(dir.c_str(), &here) != 0 || stat(other.c_str(), &there) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << other << " is on the same file system";
  const fs::path target = other / ("burnix_link_target_" + std::to_string(getpid()) + ".txt");
  std::ofstream(target) << "old";
  const std::string link = (dir / "link.txt").string();
  fs::create_symlink(target, link);
  Fill(0x1000, 0x1001, 0xA0);
  FileContext context(image);
  EXPECT_EQ(WriteImageFile(ImageFormat::TiTxt, context, link), 1);
  EXPECT_EQ(context.result, FileResult::NoError);
  EXPECT_EQ(Get(target.string()), "@1000\r\nA0 A1\r\nq\r\n");
  fs::remove(target);
}

// A sparse image over the whole address range: a bootable low part, the vectors, and bytes above
// 64 KB, with random content.
void FillSparse(MemoryImage& image, unsigned seed) {
  std::mt19937 random(seed);
  auto put = [&](uint32_t from, uint32_t to) {
    for (uint32_t a = from; a <= to; ++a) image.SetByte(a, static_cast<uint8_t>(random()));
  };
  put(0x1000, 0x10FF);
  put(0x1100, 0x2FF0);
  put(0x3001, 0x3001);
  put(0xFFC0, 0x1001F);
  put(0x1F000, 0x1F3FF);
}

TEST_F(ImageFilesTest, SrecCatReadsWhatWeWrite) {
  FillSparse(image, 1);
  const std::string expected = Flat(0xFF);
  const struct {
    ImageFormat format;
    const char* srecFormat;
  } cases[] = {{ImageFormat::TiTxt, "-ti-txt"}, {ImageFormat::IntelHex, "-intel"},
               {ImageFormat::Binary, "-binary"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatName(c.format));
    const std::string ours = (dir / "ours").string();
    const std::string theirs = (dir / "theirs.bin").string();
    FileContext context(image);
    ASSERT_EQ(WriteImageFile(c.format, context, ours), 1);
    SrecCat(ours + " " + c.srecFormat + " -fill 0xFF 0 " + std::to_string(expected.size()) +
            " -o " + theirs + " -binary");
    EXPECT_TRUE(Get(theirs) == expected);
  }
}

TEST_F(ImageFilesTest, WeReadWhatSrecCatWrites) {
  FillSparse(image, 2);
  const std::string flat = (dir / "flat.bin").string();
  std::ofstream(flat, std::ios::binary) << Flat(0xFF);
  const struct {
    ImageFormat format;
    const char* srecFormat;
  } cases[] = {{ImageFormat::TiTxt, "-ti-txt"}, {ImageFormat::IntelHex, "-intel"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatName(c.format));
    const std::string theirs = (dir / "theirs").string();
    // Only the loaded ranges, so the file has holes and address jumps.
    SrecCat(flat + " -binary -crop 0x1000 0x2FF1 0x3001 0x3002 0xFFC0 0x10020 0x1F000 0x1F400 -o " +
            theirs + " " + c.srecFormat);
    MemoryImage loaded;
    FileContext context(loaded);
    EXPECT_EQ(ReadImageFile(c.format, context, theirs), static_cast<int>(image.Span()));
    EXPECT_EQ(context.result, FileResult::NoError);
    uint32_t mismatches = 0;
    for (uint32_t a = 0; a < ImageCellCount; ++a) mismatches += loaded.GetCell(a) != image.GetCell(a);
    EXPECT_EQ(mismatches, 0u);
  }
}

TEST_F(ImageFilesTest, OurFilesReadBackUnchanged) {
  FillSparse(image, 3);
  for (ImageFormat format : {ImageFormat::TiTxt, ImageFormat::IntelHex}) {
    FileContext context(image);
    const std::string path = (dir / "round").string();
    ASSERT_EQ(WriteImageFile(format, context, path), 1);
    MemoryImage loaded;
    FileContext back(loaded);
    EXPECT_EQ(ReadImageFile(format, back, path), static_cast<int>(image.Span()));
    uint32_t mismatches = 0;
    for (uint32_t a = 0; a < ImageCellCount; ++a) mismatches += loaded.GetCell(a) != image.GetCell(a);
    EXPECT_EQ(mismatches, 0u) << FormatName(format);
  }
}

}  // namespace
