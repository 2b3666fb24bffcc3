#include "platform/serial_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// A pseudo-terminal pair; the far end plays the user's terminal program or the target.
struct PseudoTerminal {
  PseudoTerminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) name = ::ptsname(master);
  }
  ~PseudoTerminal() {
    if (master >= 0) ::close(master);
  }
  int master = -1;
  std::string name;
};

TEST(SerialDeviceTest, ClosingGivesTheTerminalBackAsItWasFound) {
  PseudoTerminal pty;
  ASSERT_FALSE(pty.name.empty());
  const int watcher = ::open(pty.name.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(watcher, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(watcher, &before), 0);
  before.c_lflag |= ECHO | ICANON;
  ::cfsetspeed(&before, B115200);
  ASSERT_EQ(::tcsetattr(watcher, TCSANOW, &before), 0);

  SerialOpenResult opened = OpenTerminalDevice(pty.name, 512);
  ASSERT_TRUE(opened.device) << static_cast<int>(opened.error);
  ASSERT_TRUE(opened.device->Configure(SerialLineSettings{9600, false}));
  termios during{};
  ASSERT_EQ(::tcgetattr(watcher, &during), 0);
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u) << "raw while in use";
  ASSERT_TRUE(opened.device->Close());

  termios after{};
  ASSERT_EQ(::tcgetattr(watcher, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B115200));
  ::close(watcher);
}

TEST(SerialDeviceTest, TheProgramsOwnTerminalIsRefused) {
  PseudoTerminal pty;
  ASSERT_FALSE(pty.name.empty());
  // A child in a session of its own whose controlling terminal is the pseudo-terminal, as a shell's is.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setsid() < 0) ::_exit(10);
    const int terminal = ::open(pty.name.c_str(), O_RDWR);  // becomes the controlling terminal
    if (terminal < 0) ::_exit(11);
    for (const std::string& path : {std::string("/dev/tty"), pty.name}) {
      SerialOpenResult opened = OpenTerminalDevice(path, 512);
      if (opened.device || opened.error != SerialOpenError::ControllingTerminal) ::_exit(12);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Anyone else's pseudo-terminal is a port like any other.
  SerialOpenResult opened = OpenTerminalDevice(pty.name, 512);
  EXPECT_TRUE(opened.device) << static_cast<int>(opened.error);
}

}  // namespace
