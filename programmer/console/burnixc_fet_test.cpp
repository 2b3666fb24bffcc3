// burnixc with the FET kind, end to end: the program run against the stand-in library, whose
// call log shows what reached the library and whose state file is the device's flash.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "programmer/console/console_front.h"
#include "programmer/console/run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string kBurnixc = BURNIX_BIN_DIR "/burnixc";
const std::string kSimLibrary = BURNIX_BIN_DIR "/libmsp430-sim.so";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Log lines without their "hh:mm:ss  " stamps.
std::vector<std::string> LogTexts(const std::string& out) {
  std::vector<std::string> texts;
  for (const std::string& line : Lines(out)) texts.push_back(line.size() > 10 ? line.substr(10) : line);
  return texts;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// Code at 0xC000 and a vector table.
std::string Firmware(uint8_t fill) {
  std::string text = "@C000\r\n";
  char pair[4];
  for (int i = 0; i < 64; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", static_cast<uint8_t>(fill + i));
    text += pair;
    text += (i % 16 == 15) ? "\r\n" : " ";
  }
  text += "@FFFE\r\n00 C0\r\nq\r\n";
  return text;
}

class BurnixcFetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/burnixc-fet-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ + "/fw.txt", std::ios::binary) << Firmware(0x10);
    std::ofstream(dir_ + "/other.txt", std::ios::binary) << Firmware(0x20);
  }
  void TearDown() override { fs::remove_all(dir_); }

  ProgramResult Burnixc(const std::vector<std::string>& arguments, const std::string& library = kSimLibrary) {
    RunOptions options;
    options.environment = {{"XDG_CONFIG_HOME", dir_ + "/config"},
                           {"BURNIX_MSP430_LIBRARY", library},
                           {"MSP430_SIM_STATE", dir_ + "/state.txt"},
                           {"MSP430_SIM_FET_LOG", Log()},
                           {"MSP430_SIM_DEVICE", ""}};
    options.directory = dir_;
    options.timeoutSeconds = 30;
    return RunProgram(kBurnixc, arguments, options);
  }
  std::string Log() const { return dir_ + "/calls.log"; }
  std::vector<std::string> Calls() const {
    std::ifstream in(Log());
    std::stringstream text;
    text << in.rdbuf();
    return Lines(text.str());
  }

  std::string dir_;
};

TEST_F(BurnixcFetTest, AutoJobFlashesTheDeviceThroughTheLibrary) {
  ProgramResult r = Burnixc({"-fet", "+ebpv", "fw.txt"});
  ASSERT_EQ(r.exitCode, ExitOk) << r.out << r.err;
  std::vector<std::string> log = LogTexts(r.out);
  EXPECT_TRUE(Contains(log, "Device: MSP430F149. Info(0x1000-0x10FF), Main:(0x1100-0xFFFF)")) << r.out;
  for (const char* step : {"Erasing flash memory..OK", "Verifying device memory erasure..OK",
                           "Programming the device memory..OK", "Verifying device memory programming..OK"})
    EXPECT_TRUE(Contains(log, step)) << step << "\n" << r.out;

  std::vector<std::string> calls = Calls();
  ASSERT_GE(calls.size(), 6u);
  const std::vector<std::string> open = {"MSP430_Initialize(\"LPT1\") = 0", "MSP430_VCC(3600) = 0",
                                         "MSP430_Identify(104, 0) = 0", "MSP430_Configure(0, 1) = 0"};
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4), open);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"MSP430_Reset(7, 1, 1) = 0", "MSP430_Close(0) = 0"}));
  EXPECT_TRUE(Contains(calls, "MSP430_Memory(49152, 64, 0) = 0")) << r.out;

  // The next runs meet the same flash.
  EXPECT_EQ(Burnixc({"-fet", "+v", "fw.txt"}).exitCode, ExitOk);
  ProgramResult other = Burnixc({"-fet", "+v", "other.txt"});
  EXPECT_EQ(other.exitCode, ExitVerifyFailed) << other.out;
  EXPECT_EQ(Burnixc({"-fet", "+b"}).exitCode, ExitNotBlank);
  ProgramResult read = Burnixc({"-fet", "+r", "--save", "read.txt"});
  ASSERT_EQ(read.exitCode, ExitOk) << read.out;
  std::ifstream in(dir_ + "/read.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("@C000"), std::string::npos) << text.str();
}

TEST_F(BurnixcFetTest, AdapterInformationAndFuse) {
  ProgramResult info = Burnixc({"-fet", "--adapter-info"});
  EXPECT_EQ(info.exitCode, ExitOk) << info.out;
  EXPECT_TRUE(Contains(LogTexts(info.out), "Adapter: msp430.dll v30400")) << info.out;
  EXPECT_FALSE(Contains(Calls(), "MSP430_Identify(104, 0) = 0"));  // information opens nothing

  ProgramResult fuse = Burnixc({"-fet", "--secure", "--yes"});
  EXPECT_EQ(fuse.exitCode, ExitOk) << fuse.out;
  EXPECT_TRUE(Contains(LogTexts(fuse.out), "Blowing secure fuse..OK")) << fuse.out;
  EXPECT_TRUE(Contains(Calls(), "MSP430_Secure() = 0"));
}

TEST_F(BurnixcFetTest, MissingLibraryOrFunctionIsReportedAndNothingIsCalled) {
  struct {
    std::string library;
    std::string error;
  } cases[] = {
      {dir_ + "/libmsp430.so", "Error. msp430.dll not found"},
      {BURNIX_BIN_DIR "/libmsp430-sim-old.so",
       "Error. msp430.dll not found (" BURNIX_BIN_DIR "/libmsp430-sim-old.so has no MSP430_Secure)"},
  };
  for (const auto& c : cases) {
    ProgramResult r = Burnixc({"-fet", "+ebpv", "fw.txt"}, c.library);
    EXPECT_EQ(r.exitCode, ExitNoTarget) << r.out;
    EXPECT_TRUE(Contains(LogTexts(r.out), c.error)) << r.out;
    ProgramResult info = Burnixc({"-fet", "--adapter-info"}, c.library);
    EXPECT_EQ(info.exitCode, ExitStepFailed) << info.out;
    EXPECT_TRUE(Contains(LogTexts(info.out), c.error)) << info.out;
  }
  EXPECT_FALSE(fs::exists(Log()));
}

}  // namespace
