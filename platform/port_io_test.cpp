#include "platform/port_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/clock.h"
#include "platform/registry_ports.h"

namespace {

class Recorder : public PortDevice {
 public:
  uint8_t Read(uint16_t port) override { return values[port]; }
  bool Write(uint16_t port, uint8_t value) override {
    values[port] = value;
    return true;
  }
  std::map<uint16_t, uint8_t> values;
};

// Hardware ports that cannot exist here, so no test ever reaches a real port.
void PointAtNothing(DirectPortAccess& access) {
  for (uint16_t base : {0x378, 0x278, 0x3BC}) access.MapPort(base, "/nonexistent/parport-" + std::to_string(base));
}

TEST(DirectPortAccess, OpenWithoutAnyWayFailsNamingTheDeviceAndClosedAccessReadsHigh) {
  DirectPortAccess access;
  PointAtNothing(access);
  access.SetIoPortsList("");
  EXPECT_EQ(access.ReadPort(0x379), 0xFF);
  EXPECT_FALSE(access.WritePort(0x378, 0x00));
  EXPECT_FALSE(access.Open());
  EXPECT_FALSE(access.IsOpen());
  EXPECT_NE(access.FailureReason().find("/nonexistent/parport-888"), std::string::npos) << access.FailureReason();
  EXPECT_EQ(access.ReadPort(0x379), 0xFF);
  EXPECT_FALSE(access.WritePort(0x378, 0x00));
}

TEST(DirectPortAccess, TheSettingsPortMapNamesTheDeviceOfAnLptName) {
  const std::string home = testing::TempDir() + "/port-io-config";
  const char* old = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  ASSERT_TRUE(StorePortMapping("LPT2", "/nonexistent/mapped-lpt2"));
  DirectPortAccess access;
  access.SetIoPortsList("");
  EXPECT_FALSE(access.Open());
  EXPECT_NE(access.FailureReason().find("/nonexistent/mapped-lpt2: "), std::string::npos) << access.FailureReason();
  access.MapPort(0x278, "/nonexistent/explicit");
  access.Open();
  EXPECT_NE(access.FailureReason().find("/nonexistent/explicit: "), std::string::npos) << access.FailureReason();
  old ? setenv("XDG_CONFIG_HOME", saved.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(home);
}

TEST(DirectPortAccess, IopermOnlyForAPortTheKernelListsAsParallel) {
  const std::string list = testing::TempDir() + "/ioports";
  std::ofstream(list) << "0000-001f : dma1\n  0060-0060 : keyboard\n";
  DirectPortAccess access;
  PointAtNothing(access);
  access.SetIoPortsList(list);
  EXPECT_FALSE(access.Open());
  EXPECT_NE(access.FailureReason().find("no parallel port listed"), std::string::npos) << access.FailureReason();
  std::remove(list.c_str());
}

TEST(DirectPortAccess, ADeviceThatOpensButCannotBeClaimedGivesNoAccess) {
  const std::string file = testing::TempDir() + "/not-a-parport";
  std::ofstream(file) << "";
  DirectPortAccess access;
  PointAtNothing(access);
  access.MapPort(0x378, file);
  access.SetIoPortsList("");
  ASSERT_TRUE(access.Open()) << access.FailureReason();
  EXPECT_FALSE(access.Claim(0x378));
  EXPECT_NE(access.FailureReason().find(file + " (claim): "), std::string::npos) << access.FailureReason();
  EXPECT_EQ(access.ReadPort(0x379), 0xFF);
  EXPECT_FALSE(access.WritePort(0x378, 0x01));
  EXPECT_FALSE(access.Claim(0x278));
  EXPECT_EQ(access.FailureReason(), "/nonexistent/parport-632: not available");
  access.Close();
  EXPECT_FALSE(access.IsOpen());
  std::remove(file.c_str());
}

TEST(DirectPortAccess, AnAttachedDeviceTakesEveryAccessUntilDetached) {
  DirectPortAccess access;
  PointAtNothing(access);
  access.SetIoPortsList("");
  Recorder device;
  access.Attach(&device);
  EXPECT_TRUE(access.IsOpen());
  EXPECT_TRUE(access.Claim(0x378));
  EXPECT_TRUE(access.WritePort(0x37A, 0x0C));
  EXPECT_EQ(device.values[0x37A], 0x0C);
  device.values[0x379] = 0x20;
  EXPECT_EQ(access.ReadPort(0x379), 0x20);
  access.Attach(nullptr);
  EXPECT_FALSE(access.IsOpen());
  EXPECT_EQ(access.ReadPort(0x379), 0xFF);
}

TEST(VirtualTimeClock, MovesOnlyWhenWaitedOnOrCharged) {
  VirtualTimeClock clock(100);
  uint64_t a = 0, b = 0;
  ASSERT_TRUE(clock.Counter(a));
  ASSERT_TRUE(clock.Counter(b));
  EXPECT_EQ(b - a, 100u);
  clock.Sleep(3000);
  EXPECT_EQ(clock.TickCount(), 3000u);
  clock.Advance(1500);
  EXPECT_EQ(clock.Nanoseconds(), 3'000'000'000ull + 200 + 1500);
  EXPECT_EQ(clock.CounterFrequency(), 1'000'000'000u);
}

TEST(MonotonicClock, SleepsAtLeastAsLongAsAsked) {
  Clock& clock = SystemClock();
  uint64_t a = 0, b = 0;
  ASSERT_TRUE(clock.Counter(a));
  clock.Sleep(2);
  ASSERT_TRUE(clock.Counter(b));
  EXPECT_GE(b - a, 2'000'000u * clock.CounterFrequency() / 1'000'000'000u);
}

}  // namespace
