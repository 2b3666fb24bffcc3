// End to end: the adapter on the real serial port, through a pseudo-terminal, against msp430-sim
// running as its own process. The dump it leaves is read back with srec_cat.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "programmer/adapters/bsl_adapter.h"

namespace {

// msp430-sim as a child process; its first output line is the terminal to use.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0) return;
    std::string program = std::string(BURNIX_BIN_DIR) + "/msp430-sim";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      argv.push_back(program.data());
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    stdout_ = out[0];
    // The first line, within a bounded wait.
    for (int waited = 0; waited < 100 && path_.find('\n') == std::string::npos; ++waited) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c[128];
      ssize_t n = read(stdout_, c, sizeof(c));
      if (n <= 0) break;
      path_.append(c, static_cast<size_t>(n));
    }
    if (path_.find('\n') != std::string::npos) path_.resize(path_.find('\n'));
    else path_.clear();
  }

  ~SimProcess() { Stop(); }

  // SIGTERM, then wait for the exit (bounded); the exit status, or -1.
  int Stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        close(stdout_);
        return status_;
      }
      usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    close(stdout_);
    return status_;
  }

  const std::string& Path() const { return path_; }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  int status_ = -1;
  std::string path_;
};

// Unique per process: other test runs may share the temporary folder.
std::string Temp(const char* name) { return testing::TempDir() + std::to_string(getpid()) + "." + name; }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(BslOverPseudoTerminal, ProgramReadEraseAndDumpEndToEnd) {
  unsetenv("MSP430_SIM_STATE");
  const std::string image = Temp("bsl_e2e_image.txt");
  const std::string dump = Temp("bsl_e2e_dump.txt");
  std::remove(dump.c_str());
  {
    std::ofstream out(image);
    out << "@1000\nAA BB CC DD\n@fffe\n00 40\nq\n";
  }
  SimProcess sim({"--device", "MSP430F1611", "--image", image, "--dump", dump});
  ASSERT_FALSE(sim.Path().empty());

  BslAdapter adapter;
  DeviceInfo info{};
  adapter.SetPort(sim.Path().c_str());
  adapter.device = &info;
  uint8_t vectors[32];
  std::memset(vectors, 0xFF, sizeof(vectors));
  vectors[30] = 0x00;
  vectors[31] = 0x40;
  adapter.SetPassword(vectors);
  ASSERT_TRUE(adapter.Open());
  ASSERT_EQ(adapter.LastError(), 0);
  EXPECT_EQ(adapter.Session().loaderVersion, 0x0161u);

  uint8_t head[4] = {};
  ASSERT_EQ(adapter.Read(0x1000, head, 4), 0);
  EXPECT_EQ(head[0], 0xAA);
  EXPECT_EQ(head[3], 0xDD);

  std::vector<uint8_t> data(600);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
  ASSERT_EQ(adapter.Write(0x4000, data.data(), 600), 0);
  std::vector<uint8_t> back(600);
  ASSERT_EQ(adapter.Read(0x4000, back.data(), 600), 0);
  EXPECT_EQ(back, data);
  EXPECT_EQ(adapter.BlankCheck(0x8000, 0x1000), 0);
  EXPECT_EQ(adapter.BlankCheck(0x4000, 0x100), -1);

  char text[kInfoTextSize] = {};
  ASSERT_EQ(adapter.InfoText(text), 0) << adapter.ErrorText(adapter.LastError());  // reopens the port: the simulator keeps serving
  EXPECT_STREQ(text, "BSL v1.61");
  ASSERT_TRUE(adapter.Close());
  ASSERT_EQ(sim.Stop(), 0);

  // srec_cat reads the dump independently (erased bytes are left out of it, hence the fill).
  const std::string bin = Temp("bsl_e2e_dump.bin");
  std::string command = "srec_cat " + dump + " -ti_txt -fill 0xFF 0x4000 0x4258 -crop 0x4000 0x4258 -offset -0x4000 -o " + bin +
                        " -binary 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<uint8_t> dumped = ReadFile(bin);
  ASSERT_EQ(dumped.size(), 600u);
  EXPECT_EQ(dumped, data);
  for (const std::string& file : {image, dump, bin}) std::remove(file.c_str());
}

TEST(BslOverPseudoTerminal, AnInjectedRefusalReachesTheAdapter) {
  // A refusal that every sending of the frame earns.
  SimProcess sim({"--device", "MSP430F21x1", "--fault", "nak@3", "--fault", "nak@4", "--fault", "nak@5"});
  ASSERT_FALSE(sim.Path().empty());
  BslAdapter adapter;
  adapter.SetPort(sim.Path().c_str());
  ASSERT_TRUE(adapter.Open());
  uint8_t data[2] = {1, 2};
  EXPECT_EQ(adapter.Write(0xE000, data, 2), -1);
  EXPECT_EQ(adapter.LastError(), 7);
  EXPECT_EQ(adapter.Write(0xE000, data, 2), 0);
}

TEST(BslOverPseudoTerminal, AHangUpEndsTheWaitAtOnce) {
  SimProcess sim({"--device", "MSP430F21x1", "--fault", "hangup@3"});
  ASSERT_FALSE(sim.Path().empty());
  BslAdapter adapter;
  adapter.SetPort(sim.Path().c_str());
  ASSERT_TRUE(adapter.Open());
  uint8_t data[2] = {1, 2};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(adapter.Write(0xE000, data, 2), -1);
  EXPECT_EQ(adapter.LastError(), 4);
  EXPECT_EQ(adapter.Read(0xE000, data, 2), -1);
  EXPECT_EQ(adapter.LastError(), 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(adapter.Close());
}

TEST(BslOverPseudoTerminal, OnlyTheOpeningThatBeginsASessionEntersTheLoader) {
  SimProcess sim({"--device", "MSP430F1611"});
  ASSERT_FALSE(sim.Path().empty());
  BslAdapter adapter;
  adapter.SetPort(sim.Path().c_str());
  ASSERT_TRUE(adapter.Open());
  std::vector<uint8_t> data(64, 0x5A), back(64);
  ASSERT_EQ(adapter.Write(0x4000, data.data(), 64), 0);

  // A second programmer is refused the port, and another program only looks at it.
  BslAdapter second;
  second.SetPort(sim.Path().c_str());
  EXPECT_FALSE(second.Open());
  const int look = ::open(sim.Path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(look, 0);
  ::close(look);

  // The loader the job unlocked is still unlocked.
  ASSERT_EQ(adapter.Read(0x4000, back.data(), 64), 0) << adapter.ErrorText(adapter.LastError());
  EXPECT_EQ(back, data);
  EXPECT_EQ(adapter.resentFrames, 0u) << "nothing had to be sent again";
  EXPECT_TRUE(adapter.Close());
}

TEST(BslOverPseudoTerminal, HighSpeedChangesTheRateOnBothEnds) {
  SimProcess sim({"--device", "MSP430F1611", "--wire-time"});
  ASSERT_FALSE(sim.Path().empty());
  BslAdapter adapter;
  adapter.SetPort(sim.Path().c_str());
  adapter.SetOptions(false, false, false, true);
  ASSERT_TRUE(adapter.Open());
  EXPECT_EQ(adapter.Session().port.baudRate, 38400u);
  std::vector<uint8_t> data(300, 0x5A), back(300);
  ASSERT_EQ(adapter.Write(0x4000, data.data(), 300), 0);
  ASSERT_EQ(adapter.Read(0x4000, back.data(), 300), 0);
  EXPECT_EQ(back, data);
  // Reopening the port is a new entry: both ends start again at 9600 and change again.
  char text[kInfoTextSize] = {};
  ASSERT_EQ(adapter.InfoText(text), 0) << adapter.ErrorText(adapter.LastError());
  EXPECT_STREQ(text, "BSL v1.61");
  EXPECT_EQ(adapter.Session().port.baudRate, 38400u);
  ASSERT_EQ(adapter.Read(0x4000, back.data(), 300), 0);
  EXPECT_EQ(back, data);
}

TEST(BslOverPseudoTerminal, BadArgumentsAreRefused) {
  std::string program = std::string(BURNIX_BIN_DIR) + "/msp430-sim";
  for (const char* args : {"--fault bogus@1", "--bsl-version 161", "--device NoSuchChip", "--frobnicate"}) {
    std::string command = program + " " + args + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args;
  }
}

}  // namespace
