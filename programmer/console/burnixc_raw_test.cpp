// burnixc with the RAW adapter on the simulated parallel port: the command lines a technician runs
// against a JTAG interface, with srec_cmp as an independent judge of what was read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "programmer/console/run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string kBurnixc = BURNIX_BIN_DIR "/burnixc";

// The log lines without their "hh:mm:ss  " stamps.
std::vector<std::string> LogTexts(const std::string& out) {
  static const std::regex stamp("^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]  (.*)$");
  std::vector<std::string> texts;
  std::stringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    texts.push_back(std::regex_match(line, m, stamp) ? m[1].str() : line);
  }
  return texts;
}

bool Logged(const ProgramResult& r, const std::string& text) {
  auto log = LogTexts(r.out);
  return std::find(log.begin(), log.end(), text) != log.end();
}

class BurnixcRawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/burnixc-raw-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ + "/config");
    fs::copy_file(BURNIX_SOURCE_DIR "/testdata/tracker.t43", dir_ + "/bb-out.txt");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every run of a test acts on one simulated device, kept in a state file between runs.
  ProgramResult Burnixc(const std::vector<std::string>& arguments) {
    RunOptions options;
    options.environment = {{"XDG_CONFIG_HOME", dir_ + "/config"}, {"MSP430_SIM_STATE", dir_ + "/device.txt"}};
    options.directory = dir_;
    return RunProgram(kBurnixc, arguments, options);
  }
  // The saved read leaves out erased runs, so they are filled back with 0xFF over main flash
  // before the bytes at the firmware's addresses are compared.
  int SrecCmp(const std::string& firmware, const std::string& read) {
    std::string f = "'" + dir_ + "/" + firmware + "' -ti_txt";
    std::string command = "srec_cmp " + f + " '(' '" + dir_ + "/" + read +
                          "' -ti_txt -fill 0xFF 0x1100 0x10000 ')' -crop -within " + f + " >/dev/null 2>&1";
    return std::system(command.c_str());
  }

  std::string dir_;
};

TEST_F(BurnixcRawTest, AutoJobOnTheSampleFirmwareThenAReadGivesTheSameBytes) {
  ProgramResult job = Burnixc({"-raw", "--port", "sim", "+ebpv", "bb-out.txt"});
  ASSERT_EQ(job.exitCode, 0) << job.out << job.err;
  for (const char* step : {"Erasing flash memory..OK", "Verifying device memory erasure..OK",
                           "Programming the device memory..OK", "Verifying device memory programming..OK"}) {
    EXPECT_TRUE(Logged(job, step)) << step << "\n" << job.out;
  }

  ProgramResult read = Burnixc({"-raw", "--port", "sim", "+r", "--save", "read.txt"});
  ASSERT_EQ(read.exitCode, 0) << read.out << read.err;
  EXPECT_EQ(SrecCmp("bb-out.txt", "read.txt"), 0) << "the read-back differs from the firmware";
  // The judge itself tells a difference.
  std::ofstream(dir_ + "/other.txt") << "@1100\n02\nq\n";
  EXPECT_NE(SrecCmp("other.txt", "read.txt"), 0);

  // A second job on the programmed device: verify alone passes, the blank check does not.
  EXPECT_EQ(Burnixc({"-raw", "--port", "sim", "+v", "bb-out.txt"}).exitCode, 0);
  ProgramResult blank = Burnixc({"-raw", "--port", "sim", "+b", "bb-out.txt"});
  EXPECT_NE(blank.exitCode, 0) << blank.out;
}

TEST_F(BurnixcRawTest, AdapterInfoPrintsTheSmartAdaptersIdentification) {
  ProgramResult info = Burnixc({"-raw", "--port", "sim", "--adapter-info"});
  EXPECT_EQ(info.exitCode, 0) << info.out << info.err;
  EXPECT_NE(info.out.find("Tiber! adapter hw 2.1 sw 1.3 sn 0A 05/02"), std::string::npos) << info.out;

  ProgramResult passive = Burnixc({"-raw", "--port", "sim,passive", "--adapter-info"});
  EXPECT_NE(passive.exitCode, 0);
  EXPECT_NE(passive.out.find("Tiber adapter not found"), std::string::npos) << passive.out;
}

TEST_F(BurnixcRawTest, TargetsThatCannotBeOpenedSayWhy) {
  struct Case {
    const char* port;
    const char* text;
  } cases[] = {{"sim:none", "Could not find device (or device not supported)"},
               {"sim:blown", "Could not access device - security fuse is blown"},
               {"sim:unknown", "Unknown device"}};
  for (const auto& c : cases) {
    ProgramResult r = Burnixc({"-raw", "--port", c.port, "+e"});
    EXPECT_NE(r.exitCode, 0) << c.port;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.port << "\n" << r.out << r.err;
  }
}

TEST_F(BurnixcRawTest, ThePortMapLeadsTheConfiguratorsLinesToTheSimulators) {
  // Unmapped, the configurator's lines reach hardware that is not there.
  EXPECT_NE(Burnixc({"-raw", "-c1", "+e"}).exitCode, 0);

  EXPECT_EQ(Burnixc({"--map-port", "COM7=simulator"}).exitCode, 2) << "not a path and not a simulator";
  ProgramResult mapped = Burnixc({"--map-port", "COM7=sim:MSP430F149,bsl=1.61", "--map-port", "LPT1=sim"});
  ASSERT_EQ(mapped.exitCode, 0) << mapped.err;
  std::ifstream stored(dir_ + "/config/Nord-IX/Burnix_15x.reg");
  std::stringstream text;
  text << stored.rdbuf();
  EXPECT_NE(text.str().find("\"COM7\"=\"sim:MSP430F149,bsl=1.61\"\n\"LPT1\"=\"sim\""), std::string::npos) << text.str();

  // "USB->COM7" programs through the loader; "LPT1" (sent as LPT0) reads the same device over JTAG.
  ProgramResult bsl = Burnixc({"-bsl", "-c8", "+ebpv", "bb-out.txt"});
  ASSERT_EQ(bsl.exitCode, 0) << bsl.out << bsl.err;
  EXPECT_TRUE(Logged(bsl, "Programming the device memory..OK")) << bsl.out;
  ProgramResult raw = Burnixc({"-raw", "-c1", "+r", "--save", "read.txt"});
  ASSERT_EQ(raw.exitCode, 0) << raw.out << raw.err;
  EXPECT_EQ(SrecCmp("bb-out.txt", "read.txt"), 0) << "the device read over JTAG differs from the firmware";
  EXPECT_EQ(Burnixc({"-raw", "-c1", "+v", "bb-out.txt"}).exitCode, 0);
}

}  // namespace
