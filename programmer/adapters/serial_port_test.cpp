// The serial port on a real pseudo-terminal: the test holds the far end.
#include "programmer/adapters/serial_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
  }
  ~PseudoTerminal() { HangUp(); }
  void HangUp() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  bool Send(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> v(bytes);
    return write(master_, v.data(), v.size()) == static_cast<ssize_t>(v.size());
  }
  // What reached the far end, waiting a bounded while for count bytes.
  std::vector<uint8_t> Receive(size_t count) {
    std::vector<uint8_t> got;
    for (int i = 0; i < 100 && got.size() < count; ++i) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      uint8_t buffer[64];
      ssize_t n = read(master_, buffer, std::min(sizeof(buffer), count - got.size()));
      if (n > 0) got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }
  termios Settings() const {
    termios tio{};
    tcgetattr(master_, &tio);  // a pseudo-terminal's master reports the far end's settings
    return tio;
  }
  const std::string& Path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
};

class SerialPortTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pty.Path().empty());
    port.SetName(pty.Path().c_str());
    port.parity = kEvenParity;
    ASSERT_TRUE(port.OpenPort());
  }

  static uint32_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - since)
                                     .count());
  }

  PseudoTerminal pty;
  SerialPort port;
};

TEST_F(SerialPortTest, OpenSetsRawEightBitsEvenParityOneStopBit) {
  termios tio = pty.Settings();
  EXPECT_EQ(cfgetospeed(&tio), B9600);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // A pseudo-terminal drops the parity bit from its settings; the receiver's check stays.
  EXPECT_TRUE(tio.c_iflag & INPCK);
  EXPECT_FALSE(tio.c_cflag & (PARODD | CSTOPB | CRTSCTS));
  EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF));
  EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));

  port.baudRate = 38400;
  port.parity = kNoParity;
  ASSERT_TRUE(port.ApplyLineSettings());
  tio = pty.Settings();
  EXPECT_EQ(cfgetospeed(&tio), B38400);
  EXPECT_FALSE(tio.c_iflag & INPCK);
}

TEST_F(SerialPortTest, AShortReadTakesNothingAndLeavesTheBytesQueued) {
  ASSERT_TRUE(pty.Send({0x11, 0x22}));
  ASSERT_EQ(port.WaitForInput(2, 1000), 2u);
  uint8_t buffer[3] = {};
  EXPECT_EQ(port.ReadBytes(buffer, 3, 50), 0u);
  EXPECT_EQ(port.WaitForInput(0, 0), 2u);
  EXPECT_EQ(port.ReadBytes(buffer, 2, 50), 2u);
  EXPECT_EQ(buffer[0], 0x11);
  EXPECT_EQ(buffer[1], 0x22);
  EXPECT_EQ(port.ReadByte(0), -1);
}

TEST_F(SerialPortTest, TimeOutsAreKeptNeitherShortNorLong) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.WaitForInput(1, 0), 0u);
  EXPECT_LT(ElapsedMs(start), 20u);  // a time-out of 0 polls once

  start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.ReadByte(150), -1);
  uint32_t waited = ElapsedMs(start);
  EXPECT_GE(waited, 150u);
  EXPECT_LT(waited, 1000u);
}

TEST_F(SerialPortTest, BytesCrossInBothDirections) {
  const uint8_t frame[] = {0x80, 0x10, 0x24, 0x24};
  EXPECT_EQ(port.WriteBytes(frame, 4), 4u);
  EXPECT_TRUE(port.WriteByte(0x55));
  port.WaitForOutputDrained(100);
  std::vector<uint8_t> got = pty.Receive(5);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], 0x80);
  EXPECT_EQ(got[4], 0x55);

  ASSERT_TRUE(pty.Send({0x90}));
  EXPECT_EQ(port.ReadByte(100), 0x90);
}

TEST_F(SerialPortTest, PurgeDiscardsWaitingInput) {
  ASSERT_TRUE(pty.Send({1, 2, 3}));
  ASSERT_EQ(port.WaitForInput(3, 1000), 3u);
  port.Purge(true, false);
  EXPECT_EQ(port.WaitForInput(0, 0), 0u);
}

TEST_F(SerialPortTest, ASecondOpenOfAHeldPortFailsAndStaysClosed) {
  SerialPort other;
  other.SetName(pty.Path().c_str());
  EXPECT_FALSE(other.OpenPort());
  EXPECT_FALSE(other.IsOpen());
  EXPECT_NE(other.OpenFailure().find("in use"), std::string::npos) << other.OpenFailure();

  EXPECT_TRUE(port.ClosePort());
  EXPECT_TRUE(port.ClosePort());  // closed already: nothing to do
  EXPECT_TRUE(other.OpenPort());  // free again
}

TEST_F(SerialPortTest, AHungUpLineEndsAWaitAtOnce) {
  pty.HangUp();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.WaitForInput(1, 5000), 0u);
  EXPECT_LT(ElapsedMs(start), 1000u);
}

TEST(SerialPortNames, ResolveByTheRules) {
  const PortMap map = {{"COM7", "/dev/ttyUSB0"}, {"COM5", "sim:MSP430F149"}, {"COM6", "SIM"}};
  struct Case {
    const char* name;
    PortKind kind;
    const char* path;
  };
  const Case cases[] = {
      {"COM1", PortKind::Device, "/dev/ttyS0"},
      {"com8", PortKind::Device, "/dev/ttyS7"},
      {"COM7", PortKind::Device, "/dev/ttyUSB0"},
      {"com7", PortKind::Device, "/dev/ttyUSB0"},
      {"/dev/ttyACM0", PortKind::Device, "/dev/ttyACM0"},
      {"sim", PortKind::Scheme, "sim"},
      {"sim:MSP430F149", PortKind::Scheme, "sim:MSP430F149"},
      {"Sim,wire-time", PortKind::Scheme, "Sim,wire-time"},
      {"com5", PortKind::Scheme, "sim:MSP430F149"},
      {"COM6", PortKind::Scheme, "SIM"},
      {"COM0", PortKind::Invalid, ""},
      {"COM", PortKind::Invalid, ""},
      {"COM1x", PortKind::Invalid, ""},
      {"LPT1", PortKind::Invalid, ""},
      {"simulator", PortKind::Invalid, ""},
      {"", PortKind::Invalid, ""},
  };
  for (const Case& c : cases) {
    ResolvedPort r = ResolvePortName(c.name, map);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    if (c.kind != PortKind::Invalid) {
      EXPECT_EQ(r.path, c.path) << c.name;
    }
  }
}

TEST(SerialPortOpen, PermissionDeniedNamesTheGroupThatOwnsThePort) {
  // A terminal of this user, opened by one who may not: as root, a child that gives up root.
  PseudoTerminal pty;
  ASSERT_FALSE(pty.Path().empty());
  if (geteuid() != 0) GTEST_SKIP() << "needs root to open the terminal as another user";
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    SerialPort port;
    port.SetName(pty.Path().c_str());
    if (port.OpenPort()) _exit(1);
    const std::string& why = port.OpenFailure();
    // A terminal of group root is root's alone: then the advice is a udev rule, never that group.
    bool named = why.find("permission denied") != std::string::npos &&
                 (why.find("group \"") != std::string::npos || why.find("Only root may open it") != std::string::npos) &&
                 why.find("group \"root\"") == std::string::npos;
    _exit(named ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened anyway, 2: reason not named, 3: could not drop root";
}

// The advice fits the owner: a group of users to join, or for a root-only port a udev rule, never
// the group root.
TEST(SerialPortOpen, PermissionAdviceFitsTheOwner) {
  const std::string dialout = SerialOpenFailureText(SerialOpenError::PermissionDenied, "/dev/ttyUSB0", "dialout");
  EXPECT_EQ(dialout, "/dev/ttyUSB0: permission denied. Add the user to the group \"dialout\" that owns the port, then log in again");
  const std::string root = SerialOpenFailureText(SerialOpenError::PermissionDenied, "/dev/ttyS0", "root");
  EXPECT_EQ(root.find("group \"root\""), std::string::npos) << root;
  EXPECT_NE(root.find("Only root may open it"), std::string::npos) << root;
  EXPECT_NE(root.find("udev rule"), std::string::npos) << root;
  EXPECT_EQ(SerialOpenFailureText(SerialOpenError::PermissionDenied, "/dev/ttyS1", ""),
            "/dev/ttyS1: permission denied. Add the user to the group that owns the port, then log in again");
}

}  // namespace
