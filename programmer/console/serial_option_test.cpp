// burnixc --serial and --read-serial end to end, against the stand-in FET library's simulated
// device (whose Verify works) kept in a state file between runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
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
  // The journal's lines, split at the tabs.
  std::vector<std::vector<std::string>> Journal(const std::string& name) {
    std::vector<std::vector<std::string>> lines;
    std::stringstream in(Read(name));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::stringstream fieldsIn(line);
      for (std::string field; std::getline(fieldsIn, field, '\t');) fields.push_back(field);
      lines.push_back(fields);
    }
    return lines;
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

    const std::string sprj = Read("s.sprj");
    const std::string journal = Read("s.sprj.log");
    const ProgramResult read = Burnixc({"-fet", "--read-serial=s.sprj"});
    EXPECT_EQ(read.exitCode, ExitOk) << read.out << read.err;
    EXPECT_TRUE(Logged(read, std::string("Device serial number: ") + c.readBack)) << read.out;
    EXPECT_EQ(Read("s.sprj"), sprj) << "reading writes nothing";
    EXPECT_EQ(Read("s.sprj.log"), journal);
  }
  EXPECT_EQ(Journal("s.sprj.log").size(), std::size(cases)) << "one line per device written";
}

TEST_F(SerialOptionTest, AFailedDeviceLeavesAGapNotedInTheJournal) {
  const struct {
    std::vector<std::string> arguments;
    const char* sprj;
    const char* logged;
    const char* journalResult;
  } cases[] = {
      {{"-fet", "--serial", "s.sprj"}, "[Options]\r\nAddress=0x0200\r\nSerial=SN7\r\n",
       "Error. Address 0x0200 not in flash memory space", "failed: Address 0x0200 not in flash memory space"},
      // The loader cannot verify, so its segment patch never gets past the backup.
      {{"-bsl", "--port", "sim", "--serial", "s.sprj"}, "[Options]\r\nAddress=0x1010\r\nSerial=SN7\r\n",
       "Can't read device memory.", "failed: Can't read device memory."},
      // A job that fails before the serial step.
      {{"-fet", "+v", "fw.txt", "--serial", "s.sprj"}, "[Options]\r\nAddress=0x1010\r\nSerial=SN7\r\n",
       "Verify failed. Found 6 errors", "failed: Verify failed. Found 6 errors"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    Write("s.sprj", c.sprj);
    fs::remove(dir_ + "/s.sprj.log");
    const ProgramResult r = Burnixc(c.arguments);
    EXPECT_NE(r.exitCode, ExitOk) << r.out << r.err;
    EXPECT_TRUE(Logged(r, c.logged)) << r.out;
    EXPECT_FALSE(Logged(r, "Serial number written: SN7")) << r.out;
    // The number was taken before the job: the next device gets SN8 whatever happened here.
    SerialConfig config;
    ASSERT_TRUE(LoadSerialConfig(dir_ + "/s.sprj", config));
    EXPECT_EQ(config.SerialText, "SN8");
    const std::vector<std::vector<std::string>> journal = Journal("s.sprj.log");
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0][3], "SN7");
    EXPECT_EQ(journal[0][5], c.journalResult);
  }
}

TEST_F(SerialOptionTest, ANumberThatCannotBeTakenStopsTheJobAndLeavesTheFile) {
  const struct {
    const char* sprj;
    int exitCode;
    const char* logged;  // on the log, or nullptr
    const char* error;   // on standard error, or nullptr
  } cases[] = {
      {"[Options]\r\nAddress=0x1010\r\nType=0\r\nSerial=KX4294967295B\r\n", ExitFileFailed,
       "The serial number KX4294967295B cannot be counted further", nullptr},
      {"[Options]\r\nAddress=0x1010\r\nType=4\r\nSerial=0xFFFFFFFF\r\n", ExitFileFailed,
       "The serial number 4294967295 cannot be counted further", nullptr},
      {"[Options]\r\nAddress=0x1010\r\nType=99\r\nSerial=SN7\r\n", ExitFileFailed, nullptr,
       "burnixc: Unknown placement in 's.sprj': Type is 0 to 4 (char *, char[], BYTE, WORD, DWORD)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sprj);
    fs::remove(dir_ + "/state.txt");
    Write("s.sprj", c.sprj);
    const ProgramResult r = Burnixc({"-fet", "+ep", "fw.txt", "--serial", "s.sprj"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    if (c.logged) {
      EXPECT_TRUE(Logged(r, c.logged)) << r.out;
    }
    if (c.error) {
      EXPECT_EQ(r.err, c.error);
    }
    EXPECT_FALSE(Logged(r, "Programming the device memory..OK")) << "no job without a number: " << r.out;
    EXPECT_EQ(Read("s.sprj"), c.sprj);
    EXPECT_FALSE(fs::exists(dir_ + "/s.sprj.log"));
  }
}

TEST_F(SerialOptionTest, StationsSharingOneFileNeverWriteTheSameNumber) {
  // Eight stations with five devices each start together on one file: six program through the
  // FET stand-in, two through the loader, which cannot write a serial (its devices fail).
  constexpr int kStations = 8;
  constexpr int kDevices = 5;
  Write("s.sprj", "[Options]\r\nAddress=0x1010\r\nType=0\r\nSerial=LN0100\r\n");
  const std::string script =
      "for i in 1 2 3 4 5 6 7 8; do\n"
      "  if [ $i -le 6 ]; then kind=-fet; else kind='-bsl --port sim'; fi\n"
      "  (printf '\\n\\n\\n\\n' | MSP430_SIM_STATE=state$i.txt \"$0\" $kind --serial s.sprj --repeat"
      "   >out$i.txt 2>&1; echo $? >rc$i.txt) &\n"
      "done\n"
      "wait\n";
  RunOptions options;
  options.environment = {{"XDG_CONFIG_HOME", dir_ + "/config"},
                         {"BURNIX_MSP430_LIBRARY", BURNIX_BIN_DIR "/libmsp430-sim.so"}};
  options.directory = dir_;
  const ProgramResult run = RunProgram("/bin/sh", {"-c", script, BURNIX_BIN_DIR "/burnixc"}, options);
  ASSERT_EQ(run.exitCode, 0) << run.err;

  std::set<std::string> written;
  int failures = 0;
  for (int i = 1; i <= kStations; ++i) {
    SCOPED_TRACE(i);
    const std::string out = Read("out" + std::to_string(i) + ".txt");
    EXPECT_EQ(Read("rc" + std::to_string(i) + ".txt"), i <= 6 ? "0\n" : "1\n") << out;
    std::string last;
    std::stringstream in(out);
    for (std::string line; std::getline(in, line);) {
      const std::string mark = "Serial number written: ";
      if (line.size() < 10 || line.compare(10, mark.size(), mark) != 0) continue;
      last = line.substr(10 + mark.size());
      EXPECT_TRUE(written.insert(last).second) << last << " written twice";
    }
    if (i <= 6) {
      // The station's device holds the last number written into it.
      std::vector<int> expected(last.begin(), last.end());
      expected.push_back(0);
      MemoryImage image;
      FileContext context(image);
      ReadImageFile(ImageFormat::TiTxt, context, dir_ + "/state" + std::to_string(i) + ".txt");
      std::vector<int> device;
      for (uint32_t a = 0x1010; a < 0x1010 + expected.size(); ++a) device.push_back(image.GetCell(a) & 0xFF);
      EXPECT_EQ(device, expected);
    } else {
      failures += kDevices;
    }
  }
  EXPECT_EQ(written.size(), 6u * kDevices);

  const std::vector<std::vector<std::string>> journal = Journal("s.sprj.log");
  ASSERT_EQ(journal.size(), static_cast<size_t>(kStations * kDevices));
  std::set<std::string> journalled;
  int journalFailures = 0;
  for (const auto& fields : journal) {
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_TRUE(journalled.insert(fields[3]).second) << fields[3] << " taken twice";
    EXPECT_EQ(fields[4], "0x1010");
    if (fields[5] == "written") {
      EXPECT_EQ(written.count(fields[3]), 1u) << fields[3];
    } else {
      ++journalFailures;
    }
  }
  EXPECT_EQ(journalFailures, failures);
  // Every number from the start on was taken once, and the file holds the next one.
  for (int n = 100; n < 100 + kStations * kDevices; ++n) {
    char text[16];
    std::snprintf(text, sizeof text, "LN%04d", n);
    EXPECT_EQ(journalled.count(text), 1u) << text;
  }
  SerialConfig config;
  ASSERT_TRUE(LoadSerialConfig(dir_ + "/s.sprj", config));
  EXPECT_EQ(config.SerialText, "LN0140");
}

TEST_F(SerialOptionTest, RepeatRunsTheJobOnDeviceAfterDevice) {
  Write("s.sprj", "[Options]\r\nAddress=0x1010\r\nType=1\r\nSerial=R07\r\n");
  RunOptions options;
  options.environment = {{"XDG_CONFIG_HOME", dir_ + "/config"},
                         {"BURNIX_MSP430_LIBRARY", BURNIX_BIN_DIR "/libmsp430-sim.so"},
                         {"MSP430_SIM_STATE", dir_ + "/state.txt"}};
  options.directory = dir_;
  options.timeoutSeconds = 20;
  options.terminalInput = "\n\nq\n";
  ProgramResult r = RunProgram(BURNIX_BIN_DIR "/burnixc",
                               {"-fet", "+ebp", "fw.txt", "--serial", "s.sprj", "--repeat"}, options);
  EXPECT_EQ(r.exitCode, ExitOk) << r.out << r.err;
  for (const char* line : {"Device 1: OK", "Device 2: OK", "Device 3: OK", "Devices done: 3, failed: 0",
                           "Serial numbers used: R07, R08, R09", "Serial number written: R09"}) {
    EXPECT_TRUE(Logged(r, line)) << line << "\n" << r.out;
  }
  EXPECT_FALSE(Logged(r, "Device 4: OK"));
  EXPECT_NE(r.err.find("Connect the next device and press Enter (q and Enter to stop)"), std::string::npos);
  EXPECT_EQ(DeviceBytes(0x1010, 3), (std::vector<int>{'R', '0', '9'}));
  EXPECT_EQ(Journal("s.sprj.log").size(), 3u);

  // The first device fails (its loader refuses the mass erase, the fourth command), the second
  // succeeds: the run ends with the failure's code; the end of the input (Ctrl-D) stops the loop.
  options.terminalInput = "\n\x04";
  r = RunProgram(BURNIX_BIN_DIR "/burnixc", {"-bsl", "--port", "sim:MSP430F149,fault=fail@4", "+e", "--repeat"},
                 options);
  EXPECT_NE(r.exitCode, ExitOk) << r.out << r.err;
  EXPECT_NE(r.exitCode, -1) << "the end of the input ends the loop";
  EXPECT_TRUE(Logged(r, "Device 1: failed, exit code " + std::to_string(r.exitCode))) << r.out;
  EXPECT_TRUE(Logged(r, "Device 2: OK")) << r.out;
  EXPECT_TRUE(Logged(r, "Devices done: 1, failed: 1")) << r.out;

  // A line that cannot run is not repeated.
  options.terminalInput = "\n\n";
  r = RunProgram(BURNIX_BIN_DIR "/burnixc", {"-fet", "+p", "missing.txt", "--repeat"}, options);
  EXPECT_EQ(r.exitCode, ExitFileFailed) << r.out << r.err;
  EXPECT_EQ(r.err.find("Connect the next device"), std::string::npos) << r.err;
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
