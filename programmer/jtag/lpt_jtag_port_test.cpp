// The signal layer against a recording port: which lines move, in which order, how often.
#include "programmer/jtag/lpt_jtag_port.h"
#include "programmer/shell/scoped_config_home.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

class RecordingPort : public PortDevice {
 public:
  uint8_t Read(uint16_t port) override {
    ++reads;
    return port == 0x379 ? status : 0xFF;
  }
  bool Write(uint16_t port, uint8_t value) override {
    writes.push_back({port, value});
    return true;
  }
  // Rising edges of a data line since the last Clear.
  int Rises(uint8_t mask) const {
    int n = 0;
    uint8_t last = start;
    for (const auto& w : writes) {
      if (w.port != 0x378) continue;
      if ((w.value & mask) && !(last & mask)) ++n;
      last = w.value;
    }
    return n;
  }
  void Clear(uint8_t data) {
    writes.clear();
    start = data;
  }
  struct Access {
    uint16_t port;
    uint8_t value;
  };
  std::vector<Access> writes;
  uint8_t status = 0xFF;
  uint8_t start = 0;
  int reads = 0;
};

struct Fixture {
  Fixture() : jtag(clock) {
    jtag.portAccess.Attach(&port);
    port.Clear(0);
  }
  VirtualTimeClock clock;
  LptJtagPort jtag;
  RecordingPort port;
};

TEST(LptJtagPort, PortNameSelectsTheBaseAddress) {
  struct Case {
    const char* name;
    uint32_t base;
  } cases[] = {{"LPT1", 0x378}, {"LPT2", 0x278}, {"LPT3", 0x3BC}, {"lpt2", 0x378},
               {"", 0x378},     {"my LPT2 port", 0x278}, {"sim", 0x378}};
  for (const auto& c : cases) {
    Fixture f;
    if (std::string(c.name) != "sim") f.jtag.portAccess.Attach(&f.port);
    ASSERT_EQ(f.jtag.SelectPort(c.name), 0) << c.name;
    EXPECT_EQ(f.jtag.base, c.base) << c.name;
  }
}

// A device path names the port itself; a device that is no parallel port is refused before any
// line moves, rather than the job going to parport0.
TEST(LptJtagPort, ADevicePathMustBeAParallelPort) {
  for (const char* path : {"/dev/null", "/nonexistent/ttyS0"}) {
    Fixture f;
    EXPECT_EQ(f.jtag.SelectPort(path), -1) << path;
    EXPECT_EQ(f.jtag.lastError, 1u);
    EXPECT_EQ(f.jtag.PortFailure(), std::string(path) + ": not a parallel port");
  }
  EXPECT_FALSE(IsParallelPortDevice("/dev/null"));
}

TEST(LptJtagPort, SelectPortWithoutPortAccessFailsWithErrorOne) {
  // A port map in the user's settings (LPT1=sim) would reach a port after all.
  ScopedConfigHome home;
  VirtualTimeClock clock;
  LptJtagPort jtag(clock);
  jtag.portAccess.Close();
  for (uint16_t base : {0x378, 0x278, 0x3BC}) jtag.portAccess.MapPort(base, "/nonexistent/parport");
  jtag.portAccess.SetIoPortsList("");
  EXPECT_EQ(jtag.SelectPort("LPT1"), -1);
  EXPECT_EQ(jtag.lastError, 1u);
  EXPECT_NE(jtag.PortFailure().find("/nonexistent/parport"), std::string::npos);
  // A device that opens but is not a parallel port cannot be claimed: no access either.
  const std::string file = testing::TempDir() + "/not-a-parport";
  std::ofstream(file) << "";
  jtag.portAccess.MapPort(0x278, file);
  jtag.lastError = 0;
  EXPECT_EQ(jtag.SelectPort("LPT2"), -1);
  EXPECT_EQ(jtag.lastError, 1u);
  EXPECT_NE(jtag.PortFailure().find("(claim)"), std::string::npos) << jtag.PortFailure();
  std::remove(file.c_str());
  jtag.portAccess.Close();
  // With no access every read is high, so the JTAG ID reads as 0xFF.
  EXPECT_EQ(jtag.ShiftIr(0x13), 0xFF);
}

TEST(LptJtagPort, ShiftsRestoreTdiLeaveTmsHighAndClampTheBitCount) {
  for (bool tdi : {false, true}) {
    Fixture f;
    f.jtag.SetTdi(tdi);
    f.jtag.SetTck(true);
    f.port.Clear(static_cast<uint8_t>(f.jtag.dataShadow));
    f.jtag.ShiftDr(0xFFFF, 20);
    EXPECT_EQ(f.port.Rises(kTck), 3 + 16 + 2) << "16 data bits, not 20";
    EXPECT_EQ(f.jtag.dataShadow & kTdi, tdi ? kTdi : 0u);
    EXPECT_TRUE(f.jtag.dataShadow & kTms);
    EXPECT_EQ(f.port.reads, 16);
    f.port.Clear(static_cast<uint8_t>(f.jtag.dataShadow));
    f.port.reads = 0;
    f.jtag.ShiftIr(0x00);
    EXPECT_EQ(f.port.Rises(kTck), 4 + 8 + 2);
    EXPECT_EQ(f.port.reads, 8);
    EXPECT_EQ(f.jtag.dataShadow & kTdi, tdi ? kTdi : 0u);
    EXPECT_TRUE(f.jtag.dataShadow & kTms);
  }
}

TEST(LptJtagPort, ShiftIrSendsLeastSignificantBitFirstAndReadsMostSignificantFirst) {
  Fixture f;
  f.port.status = 0xFF;
  f.jtag.SetTck(true);
  f.port.Clear(static_cast<uint8_t>(f.jtag.dataShadow));
  EXPECT_EQ(f.jtag.ShiftIr(0x83), 0xFF);
  // TDI at each rising TCK edge of the eight shift clocks.
  std::vector<int> bits;
  uint8_t last = f.port.start;
  for (const auto& w : f.port.writes) {
    if ((w.value & kTck) && !(last & kTck)) bits.push_back(w.value & kTdi);
    last = w.value;
  }
  ASSERT_EQ(bits.size(), 14u);
  EXPECT_EQ(std::vector<int>(bits.begin() + 4, bits.begin() + 12), (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 1}));
}

TEST(LptJtagPort, TclkStrobesGiveOnePulseFewerThanTheirCount) {
  for (auto [count, pulses] : {std::pair{1u, 0}, {2u, 1}, {39u, 38}, {4820u, 4819}}) {
    Fixture f;
    f.jtag.TclkStrobes(count);
    EXPECT_EQ(f.port.Rises(kTdi), pulses) << count;
    EXPECT_EQ(f.port.writes.size(), size_t(2 * pulses));
  }
}

TEST(LptJtagPort, LineSequencesWaitOnTheClock) {
  Fixture f;
  f.jtag.SetSupply(true);
  EXPECT_EQ(f.jtag.dataShadow & 0xF0, 0xF0u);
  ASSERT_EQ(f.port.writes.size(), 2u);
  EXPECT_EQ(f.port.writes[0].value, 0xE0) << "bits 5 to 7 before bit 4";
  f.jtag.RestLines();
  f.jtag.ConnectLines();
  EXPECT_EQ(f.jtag.controlShadow, 0x0Cu);
  f.jtag.ResetPulse();
  EXPECT_EQ(f.jtag.controlShadow, 0x0Cu);
  EXPECT_EQ(f.clock.TickCount(), 10u + 30u + 20u + 60u);
  f.jtag.TapReset();
  EXPECT_EQ(f.clock.TickCount(), 120u + 200u);
  EXPECT_EQ(f.jtag.dataShadow & (kTck | kTms), kTck);
}

TEST(LptJtagPort, WaitMicrosecondsBusyWaitsOnTheCounter) {
  Fixture f;
  uint64_t before = f.clock.Nanoseconds();
  f.jtag.WaitMicroseconds(700);
  uint64_t waited = f.clock.Nanoseconds() - before;
  EXPECT_GE(waited, 700'000u);
  EXPECT_LT(waited, 701'000u);
}

}  // namespace
