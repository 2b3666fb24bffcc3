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
const std::string kV3Library = BURNIX_BIN_DIR "/libmsp430-sim-v3.so";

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
    fs::copy_file(BURNIX_SOURCE_DIR "/testdata/tracker.t43", dir_ + "/tracker.t43");
  }
  void TearDown() override { fs::remove_all(dir_); }

  ProgramResult Burnixc(const std::vector<std::string>& arguments, const std::string& library = kSimLibrary,
                        RunOptions options = {}) {
    options.environment.insert(options.environment.begin(), {{"XDG_CONFIG_HOME", dir_ + "/config"},
                                                             {"BURNIX_MSP430_LIBRARY", library},
                                                             {"MSP430_SIM_STATE", dir_ + "/state.txt"},
                                                             {"MSP430_SIM_FET_LOG", Log()},
                                                             {"MSP430_SIM_DEVICE", ""}});
    options.directory = dir_;
    if (options.timeoutSeconds == RunOptions{}.timeoutSeconds) options.timeoutSeconds = 30;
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

// Both generations of the library: the calls that open the device differ, nothing else does.
struct Generation {
  const char* name;
  std::string library;
  std::vector<std::string> open;
  const char* info;
};

std::ostream& operator<<(std::ostream& out, const Generation& g) { return out << g.name; }

const Generation kGenerations[] = {
    {"Old",
     kSimLibrary,
     {"MSP430_Initialize(\"TIUSB\") = 0", "MSP430_VCC(3600) = 0", "MSP430_Identify(104, 0) = 0",
      "MSP430_Configure(0, 1) = 0"},
     "Adapter: msp430.dll v30400"},
    {"Version3",
     kV3Library,
     {"MSP430_Initialize(\"TIUSB\") = 0", "MSP430_VCC(3600) = 0", "MSP430_OpenDevice(\"DEVICE_UNKNOWN\", 0, 0, 0) = 0",
      "MSP430_GetFoundDevice(512) = 0"},
     "Adapter: msp430.dll v31501001"},
};

class BurnixcFetLibraryTest : public BurnixcFetTest, public ::testing::WithParamInterface<Generation> {
 protected:
  ProgramResult Run(const std::vector<std::string>& arguments) { return Burnixc(arguments, GetParam().library); }
};

INSTANTIATE_TEST_SUITE_P(Generations, BurnixcFetLibraryTest, ::testing::ValuesIn(kGenerations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(BurnixcFetLibraryTest, SampleFlashesThroughTheLibrary) {
  ProgramResult r = Run({"-fet", "--port", "TIUSB", "--format", "ti-txt", "+ebpv", "tracker.t43"});
  ASSERT_EQ(r.exitCode, ExitOk) << r.out << r.err;
  std::vector<std::string> log = LogTexts(r.out);
  EXPECT_TRUE(Contains(log, "Device: MSP430F149. Info(0x1000-0x10FF), Main:(0x1100-0xFFFF)")) << r.out;
  for (const char* step : {"Erasing flash memory..OK", "Verifying device memory erasure..OK",
                           "Programming the device memory..OK", "Verifying device memory programming..OK"})
    EXPECT_TRUE(Contains(log, step)) << step << "\n" << r.out;

  std::vector<std::string> calls = Calls();
  const std::vector<std::string>& open = GetParam().open;
  ASSERT_GE(calls.size(), open.size() + 2);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + static_cast<long>(open.size())), open);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"MSP430_Reset(7, 1, 1) = 0", "MSP430_Close(0) = 0"}));
  // The sample's first run, at 0x1100, written.
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
    return call.rfind("MSP430_Memory(4352, ", 0) == 0 && call.find(", 0) = 0") != std::string::npos;
  })) << r.out;

  // The next runs meet the same flash; the library is the one place the default port goes to.
  EXPECT_EQ(Run({"-fet", "--format", "ti-txt", "+v", "tracker.t43"}).exitCode, ExitOk);
  ProgramResult other = Run({"-fet", "+v", "other.txt"});
  EXPECT_EQ(other.exitCode, ExitVerifyFailed) << other.out;
  EXPECT_EQ(Run({"-fet", "+b"}).exitCode, ExitNotBlank);
  ProgramResult read = Run({"-fet", "+r", "--save", "read.txt"});
  ASSERT_EQ(read.exitCode, ExitOk) << read.out;
  std::ifstream in(dir_ + "/read.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("@1100"), std::string::npos) << text.str();
}

TEST_P(BurnixcFetLibraryTest, AdapterInformationAndFuse) {
  ProgramResult info = Run({"-fet", "--adapter-info"});
  EXPECT_EQ(info.exitCode, ExitOk) << info.out;
  EXPECT_TRUE(Contains(LogTexts(info.out), GetParam().info)) << info.out;
  EXPECT_EQ(Calls().size(), 1u);  // information opens nothing

  ProgramResult fuse = Run({"-fet", "--secure", "--yes"});
  EXPECT_EQ(fuse.exitCode, ExitOk) << fuse.out;
  EXPECT_TRUE(Contains(LogTexts(fuse.out), "Blowing secure fuse..OK")) << fuse.out;
  EXPECT_TRUE(Contains(Calls(), "MSP430_Secure() = 0"));
}

TEST_F(BurnixcFetTest, ParallelPortToolReportsTheCurrentLibrarysText) {
  // -c2 names LPT1 for the FET kind, as the configurator's command lines expect of it.
  ProgramResult r = Burnixc({"-fet", "-c2", "+e", "fw.txt"}, kV3Library);
  EXPECT_EQ(r.exitCode, ExitNoTarget) << r.out;
  EXPECT_TRUE(Contains(LogTexts(r.out), "Error. Parallel port FET (MSP-FETP430IF) is no longer supported.")) << r.out;
  EXPECT_EQ(Calls(), (std::vector<std::string>{"MSP430_Initialize(\"LPT1\") = -1", "MSP430_Error_Number() = 91",
                                               "MSP430_Error_String(91) = 0"}));
}

TEST_F(BurnixcFetTest, MissingLibraryOrFunctionIsReportedAndNothingIsCalled) {
  const std::string missing = dir_ + "/libmsp430.so";
  const std::string old = BURNIX_BIN_DIR "/libmsp430-sim-old.so";
  struct {
    std::string library;
    std::string error;
  } cases[] = {
      {missing, "Error. msp430.dll not found (tried " + missing + ", named by BURNIX_MSP430_LIBRARY: " + missing +
                    ": cannot open shared object file: No such file or directory)"},
      {old, "Error. msp430.dll not found (tried " + old + ", named by BURNIX_MSP430_LIBRARY: " + old +
                ": undefined symbol: MSP430_Secure)"},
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

TEST_F(BurnixcFetTest, OnlyTheFetKindLoadsTheLibrary) {
  // A library that ends the process as it loads: jobs of the other kinds never meet it.
  RunOptions options;
  options.environment = {{"MSP430_SIM_FET_ABORT_AT_LOAD", "1"}};
  ProgramResult bsl = Burnixc({"-bsl", "--port", "sim", "+ebpv", "fw.txt"}, kSimLibrary, options);
  EXPECT_EQ(bsl.exitCode, ExitOk) << bsl.out << bsl.err;
  ProgramResult convert = Burnixc({"fw.txt", "--save", "fw.hex"}, kSimLibrary, options);
  EXPECT_EQ(convert.exitCode, ExitOk) << convert.out << convert.err;
  EXPECT_TRUE(fs::exists(dir_ + "/fw.hex"));
  ProgramResult fet = Burnixc({"-fet", "+e", "fw.txt"}, kSimLibrary, options);
  EXPECT_EQ(fet.exitCode, -1);  // the FET kind does load it, and the library ends the run
}

TEST_F(BurnixcFetTest, CtrlCEndsARunWhoseLibraryHangs) {
  RunOptions options;
  options.environment = {{"MSP430_SIM_FET_HANG", "MSP430_Erase"}};
  options.timeoutSeconds = 15;
  // Ctrl-C once the library is stuck in its call, and again, as a person would.
  options.interruptWhen = [this] { return Contains(Calls(), "MSP430_Erase hangs = 0"); };
  options.interruptRepeatMs = 300;
  ProgramResult r = Burnixc({"-fet", "+e", "fw.txt"}, kSimLibrary, options);
  EXPECT_EQ(r.exitCode, 130) << r.out << r.err;
  EXPECT_TRUE(Contains(Calls(), "MSP430_Erase hangs = 0"));
}

}  // namespace
