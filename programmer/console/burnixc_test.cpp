#include "programmer/console/burnixc.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "programmer/console/console_front.h"
#include "programmer/console/run_program.h"
#include "programmer/jobs/job_runner.h"

// The case tables name only the fields that matter for each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;

const std::string kBurnixc = BURNIX_BIN_DIR "/burnixc";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The log lines without their "hh:mm:ss  " stamps; fails the test on a line without one.
std::vector<std::string> LogTexts(const std::string& out) {
  static const std::regex stamp("^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]  (.*)$");
  std::vector<std::string> texts;
  for (const std::string& line : Lines(out)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, stamp)) << "not a log line: " << line;
    texts.push_back(m.size() > 1 ? m[1].str() : line);
  }
  return texts;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// A firmware with code in main flash and a vector table, as a tracker image has.
std::string Firmware(uint8_t fill, uint8_t vectors) {
  std::string text = "@C000\r\n";
  char pair[4];
  for (int i = 0; i < 64; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", static_cast<uint8_t>(fill + i));
    text += pair;
    text += (i % 16 == 15) ? "\r\n" : " ";
  }
  text += "@FFE0\r\n";
  for (int i = 0; i < 32; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", i == 30 ? 0x00 : i == 31 ? 0xC0 : vectors);
    text += pair;
    text += (i % 16 == 15) ? "\r\n" : " ";
  }
  return text + "q\r\n";
}

class BurnixcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/burnixc-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ + "/config");
    Write("fw.txt", Firmware(0x10, 0x10));
    // The same vectors, so the same password, but other code.
    Write("other.txt", Firmware(0x20, 0x10));
    Write("foreign.txt", Firmware(0x10, 0x30));
    Write("fw.t43", Firmware(0x10, 0x10));
    Write("fw.hex", Firmware(0x10, 0x10));
    Write("empty.t43", "");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  ProgramResult Burnixc(const std::vector<std::string>& arguments, RunOptions options = {}) {
    options.environment.emplace_back("XDG_CONFIG_HOME", dir_ + "/config");
    options.directory = dir_;
    return RunProgram(kBurnixc, arguments, options);
  }

  std::string dir_;
};

TEST_F(BurnixcTest, FlashesThroughTheLoaderAndLogsAsTheWindowDoes) {
  ProgramResult r = Burnixc({"-bsl", "--port", "sim", "+ebpv", "fw.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  std::vector<std::string> log = LogTexts(r.out);
  const std::vector<std::string> expected = {
      "BSL(sim) on a simulated target",
      "Ready",
      "Process command line..",
      "Loading TI TXT file \"fw.txt\"..",
      "Load 16384 bytes",
      "Initialize..",
  };
  ASSERT_GE(log.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 6), expected);
  EXPECT_TRUE(Contains(log, "Erasing flash memory..OK")) << r.out;
  EXPECT_TRUE(Contains(log, "Verifying device memory erasure..OK"));
  EXPECT_TRUE(Contains(log, "Programming the device memory..OK"));
  EXPECT_TRUE(Contains(log, "Verifying device memory programming..OK"));
  // No terminal on standard error: no progress line.
  EXPECT_EQ(r.err, "");
  // A run stores nothing.
  EXPECT_FALSE(fs::exists(dir_ + "/config/Nord-IX"));
}

TEST_F(BurnixcTest, ExitCodesTellWhatWentWrong) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* logged = nullptr;  // a log line, or a text on standard error
  } cases[] = {
      {{"-bsl", "--port", "sim", "+e"}, ExitOk, "Erasing flash memory..OK"},
      {{"+ebpx", "fw.txt"}, ExitRefused, "Illegal flow specifier - 'x'"},
      {{"-bls", "+e"}, ExitRefused, "Illegal options argument - 'bls'"},
      {{"+p"}, ExitRefused, "Error. Specify filename"},
      {{"--frobnicate"}, ExitRefused, "burnixc: Unknown option - '--frobnicate'"},
      {{"--format", "cobol", "fw.txt"}, ExitRefused, "burnixc: Unknown file format - 'cobol' (ti-txt, intel-hex or binary)"},
      {{"--device", "MSP430X999", "+e"}, ExitRefused, "burnixc: Unknown device - 'MSP430X999'"},
      {{"--port"}, ExitRefused, "burnixc: Option '--port' needs a value"},
      {{}, ExitRefused, "burnixc: Nothing to do. Try --help"},
      {{"+e", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p"}, ExitRefused,
       "burnixc: Too many arguments - at most 16 tokens"},
      {{"--secure"}, ExitRefused,
       "burnixc: Blowing the fuse needs a confirmation: run on a terminal or add --yes"},
      {{"-bsl", "--port", "sim", "+ebpv", "missing.txt"}, ExitFileFailed, "Invalid file specifier - 'missing.txt'"},
      {{"-bsl", "--port", "sim", "+p", "config"}, ExitFileFailed, "Load failed. Can't open"},
      {{"fw.txt", "--save", "no/such/dir/out.txt"}, ExitFileFailed, "Save failed. Can't open (No such file or directory)"},
      {{"-bsl", "--save", "empty.txt"}, ExitFileFailed, "burnixc: Nothing to save: the image is empty"},
      {{"--port", "sim," + std::string(60, 'x'), "+e"}, ExitRefused, nullptr},
      {{"-bsl", "--port", "/dev/null/none", "+e"}, ExitNoTarget, "Initialize.."},
      {{"-bsl", "--port", "sim,image=" + Path("other.txt"), "+v", "fw.txt"}, ExitVerifyFailed,
       "Verify failed. Found 64 errors"},
      {{"-bsl", "--port", "sim,image=" + Path("fw.txt"), "+b", "fw.txt"}, ExitNotBlank, "Error.  Device is not erased"},
      {{"-bsl", "--port", "sim", "--secure", "--yes"}, ExitStepFailed, "Error. This function not implemented"},
      // A name without a format: the content decides, and a given format wins over name and content.
      {{"-bsl", "--port", "sim", "+ebpv", "fw.t43"}, ExitOk, "Loading TI TXT file \"fw.t43\".."},
      {{"-bsl", "--port", "sim", "--format", "binary", "+p", "fw.t43"}, ExitStepFailed,
       "Error. The image (0x0000-0x0136) holds no byte of the device's flash: Info(0x1000-0x10FF), "
       "Main:(0x1100-0xFFFF)"},
      {{"-bsl", "--port", "sim", "--format", "ti-txt", "+p", "fw.hex"}, ExitOk, "Loading TI TXT file \"fw.hex\".."},
      {{"-bsl", "--port", "sim", "+p", "empty.t43"}, ExitFileFailed, "Load failed. The file is empty"},
      {{"+p", "fw.txt", "other.txt"}, ExitRefused, "burnixc: One file at a time - 'fw.txt' and 'other.txt'"},
      // The loader shows an F1611 with the F169's bytes: the F169's flash reaches into the F1611's
      // RAM, which is no erased flash. Naming the device settles it; naming another is refused.
      {{"-bsl", "--port", "sim:MSP430F1611", "+ebpv", "fw.txt"}, ExitNotBlank, "Error.  Device is not erased"},
      {{"-bsl", "--port", "sim:MSP430F1611", "--device", "MSP430F1611", "+ebpv", "fw.txt"}, ExitOk,
       "Device: MSP430F1611. Info(0x1000-0x10FF), Main:(0x4000-0xFFFF)"},
      {{"-bsl", "--port", "sim:MSP430F1611", "--device", "MSP430F149", "+e"}, ExitNoTarget,
       "Error. The target is no MSP430F149: it identifies as MSP430F169 (0xF1 0x6C)"},
      // A device path for the parallel port must be one, or the job would go to parport0.
      {{"-raw", "--port", "/dev/null", "+e"}, ExitNoTarget,
       "Error. Could not initialize direct port access interface (/dev/null: not a parallel port)"},
  };
  for (const Case& c : cases) {
    ProgramResult r = Burnixc(c.arguments);
    std::string shown = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << shown << "\n" << r.out << r.err;
    if (c.logged) {
      bool found = Contains(Lines(r.err), c.logged) || Contains(LogTexts(r.out), c.logged);
      EXPECT_TRUE(found) << shown << " lacks " << c.logged << "\n" << r.out << r.err;
    }
  }
}

TEST_F(BurnixcTest, ThePasswordComesFromTheImagesVectors) {
  // The device holds fw.txt: its vectors are the password. A job with that image gets in; one
  // with another image's vectors is refused.
  std::string port = "sim,image=" + Path("fw.txt");
  ProgramResult same = Burnixc({"-bsl", "--port", port, "+v", "fw.txt"});
  EXPECT_EQ(same.exitCode, ExitOk) << same.out;
  ProgramResult other = Burnixc({"-bsl", "--port", port, "+r", "foreign.txt"});
  EXPECT_EQ(other.exitCode, ExitStepFailed) << other.out;
  EXPECT_TRUE(Contains(LogTexts(other.out), "Error. Protected function. Password not match")) << other.out;
}

TEST_F(BurnixcTest, ReadsAndDumpsIntoFiles) {
  std::string port = "sim,image=" + Path("fw.txt");
  // Reading a device with a vector table needs its password, so the file comes along.
  ProgramResult read = Burnixc({"-bsl", "--port", port, "+r", "fw.txt", "--save", "read.txt"});
  ASSERT_EQ(read.exitCode, ExitOk) << read.out << read.err;
  std::ifstream in(Path("read.txt"));
  std::stringstream text;
  text << in.rdbuf();
  // Gap removal drops the erased blocks; the firmware's first line is there as written.
  EXPECT_NE(text.str().find("@C000\r\n10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F\r\n"), std::string::npos)
      << text.str().substr(0, 400);
  EXPECT_TRUE(Contains(LogTexts(read.out), "Save complete"));

  ProgramResult dump = Burnixc({"-bsl", "--port", "sim", "--dump", "bsl", "--save", "bsl.dump", "--format", "intel-hex"});
  ASSERT_EQ(dump.exitCode, ExitOk) << dump.out << dump.err;
  EXPECT_TRUE(Contains(LogTexts(dump.out), "Saving Intel HEX file \"bsl.hex\".."));
  EXPECT_TRUE(fs::exists(Path("bsl.hex")));

  ProgramResult info = Burnixc({"-bsl", "--port", "sim", "--adapter-info"});
  EXPECT_EQ(info.exitCode, ExitOk) << info.out;
}

TEST_F(BurnixcTest, ShowsProgressOnATerminalAndStopsOnInterrupt) {
  // A firmware filling the main flash, sent at the loader's real 9600 baud: long enough to watch
  // and to interrupt.
  std::string text = "@1100\r\n";
  for (int line = 0; line < (0x10000 - 0x1100) / 16; ++line) text += "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF\r\n";
  Write("big.txt", text + "q\r\n");
  // Ctrl-C and SIGTERM each have their own code, apart from a failed step; the last line says
  // what the stop left on the device.
  for (auto [signal, code] : {std::pair{SIGINT, ExitInterrupted}, std::pair{SIGTERM, ExitTerminated}}) {
    RunOptions options;
    options.errorIsTerminal = true;
    options.interruptAfterMs = 1500;
    options.interruptSignal = signal;
    ProgramResult r = Burnixc({"-bsl", "--port", "sim,wire-time", "+p", "big.txt"}, options);
    EXPECT_EQ(r.exitCode, code) << r.out << r.err;
    std::vector<std::string> log = LogTexts(r.out);
    EXPECT_TRUE(Contains(log, "Break operation..")) << r.out;
    EXPECT_FALSE(Contains(log, "Programming the device memory..OK")) << r.out;
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Interrupted. The device may be partly erased or programmed: erase and program it again");
    EXPECT_NE(r.err.find("Programming the device memory.. ["), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("KiB/s"), std::string::npos) << r.err;
  }
  // A stop while only reading leaves the flash as it was: no such line.
  RunOptions reading;
  reading.interruptAfterMs = 1000;
  ProgramResult r = Burnixc({"-bsl", "--port", "sim,wire-time", "+r", "big.txt"}, reading);
  EXPECT_EQ(r.exitCode, ExitInterrupted) << r.out << r.err;
  EXPECT_FALSE(Contains(LogTexts(r.out), "Interrupted. The device may be partly erased or programmed: erase and program it again"));
}

// The reset comes after the other steps, whichever order the options stand in.
TEST_F(BurnixcTest, ResetRunsAfterTheOtherSteps) {
  ProgramResult r = Burnixc({"--reset", "-bsl", "--port", "sim", "+ep", "fw.txt"});
  EXPECT_EQ(r.exitCode, ExitOk) << r.out << r.err;
  std::vector<std::string> log = LogTexts(r.out);
  auto program = std::find(log.begin(), log.end(), "Programming the device memory..OK");
  auto reset = std::find(log.begin(), log.end(), "Reset target..OK");
  ASSERT_NE(program, log.end()) << r.out;
  ASSERT_NE(reset, log.end()) << r.out;
  EXPECT_LT(program, reset);
  ProgramResult verify = Burnixc({"-bsl", "--port", "sim,image=" + Path("fw.txt"), "+v", "--reset", "fw.txt"});
  EXPECT_EQ(verify.exitCode, ExitOk) << verify.out;
  EXPECT_EQ(LogTexts(verify.out).back(), "Reset target..OK");
}

TEST_F(BurnixcTest, TheFuseIsBlownOnlyWhenThePersonSaysYes) {
  RunOptions no;
  no.terminalInput = "n\n";
  ProgramResult declined = Burnixc({"-raw", "--port", "sim", "--secure"}, no);
  EXPECT_EQ(declined.exitCode, ExitStepFailed) << declined.out << declined.err;
  EXPECT_NE(declined.err.find("Warning, blow fuse operation is irreversible!\n"), std::string::npos) << declined.err;
  EXPECT_NE(declined.err.find("(y/N)"), std::string::npos);
  EXPECT_FALSE(Contains(LogTexts(declined.out), "Blowing secure fuse..")) << declined.out;

  RunOptions yes;
  yes.terminalInput = "y\n";
  ProgramResult confirmed = Burnixc({"-raw", "--port", "sim", "--secure"}, yes);
  std::vector<std::string> log = LogTexts(confirmed.out);
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Blowing secure fuse..", 0) == 0; }))
      << confirmed.out << confirmed.err;
}

TEST_F(BurnixcTest, StoresPortMappingsAndNothingElse) {
  ProgramResult r = Burnixc({"--map-port", "COM9=/dev/ttyUSB7"});
  EXPECT_EQ(r.exitCode, ExitOk) << r.err;
  std::ifstream in(dir_ + "/config/Nord-IX/Burnix_15x.reg");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Nord-IX\\Burnix_15x\\Ports]\n\"COM9\"=\"/dev/ttyUSB7\"\n");
  EXPECT_EQ(Burnixc({"--map-port", "COM9"}).exitCode, ExitRefused);
  EXPECT_EQ(Burnixc({"--map-port", "COM9=relative"}).exitCode, ExitRefused);

  // A mapped name leads to its device: COM9 now opens a path that does not exist, and the run's
  // first line says so.
  ProgramResult mapped = Burnixc({"-bsl", "--port", "COM9", "+e"});
  EXPECT_EQ(mapped.exitCode, ExitNoTarget) << mapped.out;
  ASSERT_FALSE(LogTexts(mapped.out).empty());
  EXPECT_EQ(LogTexts(mapped.out)[0], "BSL(COM9) on /dev/ttyUSB7");

  // Alone the option lists the mappings; with an empty path it removes one.
  EXPECT_EQ(Burnixc({"--map-port", "LPT2=/dev/parport1"}).exitCode, ExitOk);
  ProgramResult listed = Burnixc({"--map-port"});
  EXPECT_EQ(listed.exitCode, ExitOk) << listed.err;
  EXPECT_EQ(listed.out, "COM9=/dev/ttyUSB7\nLPT2=/dev/parport1\n");
  ProgramResult removed = Burnixc({"--map-port", "COM9="});
  EXPECT_EQ(removed.exitCode, ExitOk) << removed.err;
  EXPECT_EQ(removed.err, "burnixc: Port mapping removed: COM9\n");
  EXPECT_EQ(Burnixc({"--map-port"}).out, "LPT2=/dev/parport1\n");
  EXPECT_EQ(LogTexts(Burnixc({"-raw", "-c3", "+e"}).out)[0], "RAW(LPT2) on /dev/parport1");
}

TEST_F(BurnixcTest, ShortOptionsAndTheDeviceList) {
  EXPECT_EQ(Burnixc({"-h"}).out, Burnixc({"--help"}).out);
  EXPECT_NE(Burnixc({"-h"}).out.find("Usage: burnixc"), std::string::npos);
  EXPECT_EQ(Burnixc({"-V"}).out, Burnixc({"--version"}).out);
  EXPECT_EQ(Burnixc({"-V"}).exitCode, ExitOk);
  ProgramResult list = Burnixc({"--list-devices"});
  EXPECT_EQ(list.exitCode, ExitOk);
  std::vector<std::string> lines = Lines(list.out);
  ASSERT_EQ(lines.size(), 50u) << list.out;  // a heading and rows 1 to 49
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      " 42  MSP430F1611              0x1000-0x10FF  0x4000-0xFFFF  0x0200-0x09FF, 0x1100-0x38FF"),
            lines.end())
      << list.out;
}

TEST_F(BurnixcTest, ASilentTargetOnAPseudoTerminalIsNoTarget) {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ProgramResult r = Burnixc({"-bsl", "--port", name, "+e"});
  EXPECT_EQ(r.exitCode, ExitNoTarget) << r.out << r.err;
  EXPECT_TRUE(Contains(LogTexts(r.out), "Error. Synchronization error")) << r.out;
  // A blank check that hears nothing logs as the window does, but is no device holding data.
  r = Burnixc({"-bsl", "--port", name, "+b"});
  EXPECT_EQ(r.exitCode, ExitNoTarget) << r.out << r.err;
  EXPECT_TRUE(Contains(LogTexts(r.out), "Error.  Device is not erased")) << r.out;
  ::close(slave);
  ::close(master);
}

TEST_F(BurnixcTest, AStepInProgressIsInTheLogWhenTheRunIsKilled) {
  // A line's time-out kills a run whose target does not answer while it is still trying.
  int master = -1;
  int slave = -1;
  char name[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  RunOptions options;
  options.timeoutSeconds = 1;
  ProgramResult r = Burnixc({"-bsl", "--port", name, "+e"}, options);
  ::close(slave);
  ::close(master);
  EXPECT_EQ(r.exitCode, -1) << "killed while it was still trying";
  const std::vector<std::string> log = LogTexts(r.out);
  ASSERT_FALSE(log.empty()) << r.out;
  EXPECT_EQ(log.back(), "Initialize..") << r.out;
}

// msp430-sim serving a simulated target on a pseudo-terminal for the length of a test.
class SimulatorProcess {
 public:
  explicit SimulatorProcess(const std::vector<std::string>& arguments) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      std::vector<char*> argv = {const_cast<char*>(kProgram.c_str())};
      for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(kProgram.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    // The first line names the terminal.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string line;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p = {out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c[256];
      ssize_t n = ::read(out_, c, sizeof c);
      if (n <= 0) break;
      line.append(c, static_cast<size_t>(n));
    }
    if (line.find('\n') != std::string::npos) path_ = line.substr(0, line.find('\n'));
  }
  ~SimulatorProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  const std::string& Path() const { return path_; }

 private:
  static inline const std::string kProgram = BURNIX_BIN_DIR "/msp430-sim";
  pid_t pid_ = -1;
  int out_ = -1;
  std::string path_;
};

TEST_F(BurnixcTest, RunsAgainstTheSimulatorOnAPseudoTerminal) {
  if (!fs::exists(BURNIX_BIN_DIR "/msp430-sim")) GTEST_SKIP() << "msp430-sim is not built";
  struct Case {
    std::vector<std::string> simulator;
    std::vector<std::string> arguments;  // the port comes first
    int exitCode;
    const char* logged;
  } cases[] = {
      {{}, {"+ebpv", "fw.txt"}, ExitOk, "Verifying device memory programming..OK"},
      {{}, {"+ebpx", "fw.txt"}, ExitRefused, "Illegal flow specifier - 'x'"},
      {{}, {"+ebpv", "missing.txt"}, ExitFileFailed, "Invalid file specifier - 'missing.txt'"},
      {{"--fault", "silent%100"}, {"+e"}, ExitNoTarget, "Erasing flash memory.."},
      {{"--image", Path("other.txt")}, {"+v", "fw.txt"}, ExitVerifyFailed, "Verify failed. Found 64 errors"},
  };
  for (const Case& c : cases) {
    SimulatorProcess sim(c.simulator);
    ASSERT_FALSE(sim.Path().empty()) << "msp430-sim did not name its terminal";
    std::vector<std::string> arguments = {"-bsl", "--port", sim.Path()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ProgramResult r = Burnixc(arguments);
    std::string shown = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(r.exitCode, c.exitCode) << shown << "\n" << r.out << r.err;
    EXPECT_TRUE(Contains(LogTexts(r.out), c.logged)) << shown << " lacks " << c.logged << "\n" << r.out;
  }
}

TEST(BurnixcArguments, LongOptionsStandAnywhere) {
  BurnixcArguments a = ParseBurnixcArguments(
      {"-bsl", "--port=sim:MSP430F149", "+ebpv", "--device", "7", "fw.txt", "--save", "o.hex", "--format=binary",
       "--dump", "ram", "--reset", "--", "--odd-name.txt"});
  ASSERT_EQ(a.errorId, 0);
  EXPECT_EQ(a.options.tokens, (std::vector<std::string>{"-bsl", "+ebpv", "fw.txt", "--odd-name.txt"}));
  EXPECT_EQ(a.options.port, "sim:MSP430F149");
  EXPECT_EQ(a.options.device, 7);
  EXPECT_EQ(a.options.save, "o.hex");
  EXPECT_EQ(a.options.format, ImageFormat::Binary);
  EXPECT_EQ(a.options.extraFlags, static_cast<uint32_t>(JobDumpRam | JobReset));

  EXPECT_EQ(ParseBurnixcArguments({"--device", "msp430f149"}).options.device, 7);
  EXPECT_EQ(ParseBurnixcArguments({"--device", "50"}).errorId, 703);
  EXPECT_EQ(ParseBurnixcArguments({"--help=1"}).errorId, 700);
  EXPECT_EQ(ParseBurnixcArguments({"--dump", "rom"}).errorId, 707);
}

}  // namespace
