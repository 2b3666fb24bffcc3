// burnixc --serial and --read-serial end to end, against the stand-in FET library's simulated
// device (whose Verify works) kept in a state file between runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "programmer/console/console_front.h"
#include "programmer/console/run_program.h"
#include "programmer/image/image_files.h"
#include "programmer/serial/serial_number.h"

namespace {

namespace fs = std::filesystem;

class SerialOptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/burnixc-serial-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    Write("fw.txt", "@C000\r\nA1 A2 A3 A4\r\n@FFFE\r\n00 C0\r\nq\r\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  ProgramResult Burnixc(const std::vector<std::string>& arguments) {
    RunOptions options;
    options.environment = {{"XDG_CONFIG_HOME", dir_ + "/config"},
                           {"BURNIX_MSP430_LIBRARY", BURNIX_BIN_DIR "/libmsp430-sim.so"},
                           {"MSP430_SIM_STATE", dir_ + "/state.txt"}};
    options.directory = dir_;
    return RunProgram(BURNIX_BIN_DIR "/burnixc", arguments, options);
  }
  // What the simulated device's flash holds, from its state file.
  std::vector<int> DeviceBytes(uint32_t address, uint32_t count) {
    MemoryImage image;
    FileContext context(image);
    ReadImageFile(ImageFormat::TiTxt, context, dir_ + "/state.txt");
    std::vector<int> bytes;
    for (uint32_t a = address; a < address + count; ++a) {
      const uint16_t cell = image.GetCell(a);
      bytes.push_back(cell & CellEmpty ? 0xFF : cell & 0xFF);  // the state file leaves erased bytes out
    }
    return bytes;
  }
  static std::string Sprj(const char* address, int type, const char* serial) {
    return std::string("[Options]\r\nAddress=") + address + "\r\nType=" + std::to_string(type) +
           "\r\nSerial=" + serial + "\r\n";
  }
  static bool Logged(const ProgramResult& r, const std::string& text) {
    std::stringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (line.size() >= 10 && line.substr(10) == text) return true;
    return false;
  }

  std::string dir_;
};

TEST_F(SerialOptionTest, WritesAfterTheOtherStepsAndCountsTheFileOn) {
  const struct {
    const char* address;
    int type;
    const char* serial;
    const char* written;  // as the number placements format it
    uint32_t at;
    std::vector<int> bytes;
    const char* next;
    const char* readBack;
  } cases[] = {
      {"0x1010", 0, "SN00041X", "SN00041X", 0x1010, {'S', 'N', '0', '0', '0', '4', '1', 'X', 0},
       "SN00042X", "SN00041X"},
      {"4224", 1, "A8", "A8", 0x1080, {'A', '8'}, "A9", "A8"},
      {"0xE000", 3, "0x1234", "4660", 0xE000, {0x34, 0x12}, "4661", "1234"},
      {"0xE010", 4, "0xC0FFEE", "12648430", 0xE010, {0xEE, 0xFF, 0xC0, 0x00}, "12648431", "C0FFEE"},
      {"0xE020", 2, "0x1A5", "421", 0xE020, {0xA5}, "0", "A5"},  // low byte; counts over to 0
  };
  // The first case programs the firmware in the same job, so the serial is written after it.
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    Write("s.sprj", Sprj(c.address, c.type, c.serial));
    std::vector<std::string> arguments = {"-fet", "--serial", "s.sprj"};
    if (first) arguments.insert(arguments.end(), {"+ebpv", "fw.txt"});
    const ProgramResult r = Burnixc(arguments);
    ASSERT_EQ(r.exitCode, ExitOk) << r.out << r.err;
    EXPECT_TRUE(Logged(r, std::string("Serial number written: ") + c.written)) << r.out;
    EXPECT_TRUE(Logged(r, std::string("Next serial number: ") + c.next)) << r.out;
    EXPECT_EQ(DeviceBytes(c.at, static_cast<uint32_t>(c.bytes.size())), c.bytes);
    if (first) {
      EXPECT_EQ(DeviceBytes(0xC000, 2), (std::vector<int>{0xA1, 0xA2}));
    }
    first = false;

    SerialConfig config;
    ASSERT_TRUE(LoadSerialConfig(dir_ + "/s.sprj", config));
    EXPECT_EQ(config.SerialText, c.next);
    EXPECT_EQ(config.Address, c.at);
    EXPECT_EQ(config.Placement, c.type);

    const ProgramResult read = Burnixc({"-fet", "--read-serial=s.sprj"});
    EXPECT_EQ(read.exitCode, ExitOk) << read.out << read.err;
    EXPECT_TRUE(Logged(read, std::string("Device serial number: ") + c.readBack)) << read.out;
  }
}

TEST_F(SerialOptionTest, AFailedWriteLeavesTheFileAsItWas) {
  const struct {
    std::vector<std::string> arguments;
    const char* sprj;
    const char* logged;
  } cases[] = {
      {{"-fet", "--serial", "s.sprj"}, "[Options]\r\nAddress=0x0200\r\nSerial=SN7\r\n",
       "Error. Address 0x0200 not in flash memory space"},
      // The loader cannot verify, so its segment patch never gets past the backup.
      {{"-bsl", "--port", "sim", "--serial", "s.sprj"}, "[Options]\r\nAddress=0x1010\r\nSerial=SN7\r\n",
       "Can't read device memory."},
      // A job that fails before the serial step.
      {{"-fet", "+v", "fw.txt", "--serial", "s.sprj"}, "[Options]\r\nAddress=0x1010\r\nSerial=SN7\r\n",
       "Verify failed. Found 6 errors"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    Write("s.sprj", c.sprj);
    const ProgramResult r = Burnixc(c.arguments);
    EXPECT_NE(r.exitCode, ExitOk) << r.out << r.err;
    EXPECT_TRUE(Logged(r, c.logged)) << r.out;
    EXPECT_FALSE(Logged(r, "Serial number written: SN7")) << r.out;
    EXPECT_EQ(Read("s.sprj"), c.sprj);
  }
}

TEST_F(SerialOptionTest, RefusesBadSerialOptions) {
  Write("bad.sprj", "[Options]\r\nSerial=NODIGITS\r\n");
  Write("good.sprj", "[Options]\r\nSerial=SN1\r\n");
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    const char* error;
  } cases[] = {
      {{"-fet", "--serial"}, ExitRefused, "burnixc: Option '--serial' needs a value\n"},
      {{"-fet", "--serial=good.sprj", "--read-serial", "good.sprj"}, ExitRefused,
       "burnixc: Use either --serial or --read-serial\n"},
      {{"-fet", "--serial", "none.sprj"}, ExitFileFailed,
       "burnixc: Can't open serial configuration 'none.sprj'\n"},
      {{"-fet", "--serial", "bad.sprj"}, ExitFileFailed, "burnixc: No valid serial number in 'bad.sprj'\n"},
      {{"-fet", "--", "--serial", "good.sprj"}, ExitRefused, nullptr},  // after "--" it is a file token
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ProgramResult r = Burnixc(c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    if (c.error) {
      EXPECT_EQ(r.err, c.error);
    }
  }
  EXPECT_EQ(Read("good.sprj"), "[Options]\r\nSerial=SN1\r\n");
}

}  // namespace
