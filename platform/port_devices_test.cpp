#include "platform/port_devices.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/system_root.h"

namespace {

namespace fs = std::filesystem;

// A machine of our own: device files and the kernel's UART types under a scratch folder.
class PortDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/port-devices-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "dev/serial/by-id");
    SetSystemRoot(root_);
  }
  void TearDown() override {
    SetSystemRoot("/");
    fs::remove_all(root_);
  }
  void Device(const std::string& name) { std::ofstream(root_ / "dev" / name) << ""; }
  void Uart(const std::string& name, int type) {
    fs::create_directories(root_ / "sys/class/tty" / name);
    std::ofstream(root_ / "sys/class/tty" / name / "type") << type << "\n";
  }
  void ById(const std::string& link, const std::string& target) {
    fs::create_symlink(target, root_ / "dev/serial/by-id" / link);
  }
  fs::path root_;
};

TEST_F(PortDevicesTest, StableNamesFirstThenKernelNamesInNumberOrder) {
  for (const char* name : {"ttyUSB10", "ttyUSB1", "ttyUSB0", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1", "ttyS5",
                           "ttyS7", "parport1", "parport0", "tty1", "ttyUSBx", "console"}) {
    Device(name);
  }
  Uart("ttyS0", 4);
  Uart("ttyS1", 0);  // the driver's placeholder without a UART
  Uart("ttyS5", 16);
  ById("usb-FTDI_FT232R_USB_UART_A9M5S7TZ-if00-port0", "../../ttyUSB1");
  ById("usb-Texas_Instruments_MSP-FET430UIF_ABC-if00", "../../ttyACM0");
  ById("usb-Gone_Cable-if00-port0", "../../ttyUSB9");  // unplugged, its link left behind

  const auto ports = ListAvailablePorts();
  std::vector<std::string> paths, labels;
  for (const AvailablePort& port : ports) {
    paths.push_back(fs::path(port.path).lexically_relative(root_).string());
    labels.push_back(port.label);
    EXPECT_TRUE(port.mayOpen) << port.path;
    EXPECT_EQ(port.kind, port.label.rfind("parport", 0) == 0 ? PortDeviceKind::Parallel : PortDeviceKind::Serial);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9M5S7TZ-if00-port0",
                       "dev/serial/by-id/usb-Texas_Instruments_MSP-FET430UIF_ABC-if00", "dev/ttyUSB0", "dev/ttyUSB1",
                       "dev/ttyUSB2", "dev/ttyUSB10", "dev/ttyACM0", "dev/ttyS0", "dev/ttyS5", "dev/parport0",
                       "dev/parport1"}));
  EXPECT_EQ(labels[0], "FTDI FT232R USB UART A9M5S7TZ (ttyUSB1)");
  EXPECT_EQ(labels[1], "Texas Instruments MSP-FET430UIF ABC (ttyACM0)");
  EXPECT_EQ(labels[2], "ttyUSB0");
}

TEST_F(PortDevicesTest, AMachineWithoutDevicesListsNone) {
  fs::remove_all(root_ / "dev");
  EXPECT_TRUE(ListAvailablePorts().empty());
}

// A device the user may not open carries the group that owns it. Root may open anything, so the check
// runs in a child that has given up root, where there is root to give up.
TEST_F(PortDevicesTest, ADeviceThatMayNotBeOpenedNamesItsGroup) {
  Device("ttyUSB0");
  Device("ttyUSB1");
  const std::string denied = (root_ / "dev/ttyUSB0").string();
  std::string expectedGroup;
  if (::geteuid() == 0) {
    const struct group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    ASSERT_EQ(::chown(denied.c_str(), 0, dialout->gr_gid), 0);
    expectedGroup = "dialout";
    fs::permissions(root_, fs::perms::all);  // the child must still reach the folder
  } else {
    expectedGroup = ::getgrgid(::getegid())->gr_name;
  }
  ASSERT_EQ(::chmod(denied.c_str(), 0660), 0);
  ASSERT_EQ(::chmod((root_ / "dev/ttyUSB1").c_str(), 0666), 0);
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(denied.c_str(), 0), 0);
  }

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setegid(65534) != 0 || ::seteuid(65534) != 0)) std::_Exit(3);
        const auto ports = ListAvailablePorts();
        bool ok = ports.size() == 2 && !ports[0].mayOpen && ports[0].group == expectedGroup && ports[1].mayOpen;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
