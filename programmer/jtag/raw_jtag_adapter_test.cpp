// The RAW adapter end to end against the simulated parallel port and JTAG target.
#include "programmer/jtag/raw_jtag_adapter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "programmer/adapters/device_catalogue.h"
#include "simulators/parallel_port_sim.h"

namespace {

struct Raw {
  explicit Raw(const char* port) {
    adapter.SetPort(port);
    adapter.device = &info;
    info.vcc = 3600;
    adapter.jtag.SelectPort(port);  // so the simulated device can be prepared before Open
  }
  SimParallelPort& Sim() { return *AttachedSimPort(adapter.jtag.portAccess); }
  JtagTarget& Target() { return *Sim().Target(); }
  DeviceModel& Device() { return *Sim().Device(); }
  uint64_t VirtualMs() { return Sim().Clock().Nanoseconds() / 1'000'000; }

  RawJtagAdapter adapter;
  DeviceInfo info{};
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

TEST(RawJtagAdapter, OpenIdentifiesTheSimulatedDevice) {
  Raw raw("sim:MSP430F1611");
  ASSERT_TRUE(raw.adapter.Open()) << raw.adapter.ErrorText(raw.adapter.LastError());
  EXPECT_TRUE(raw.adapter.isOpen);
  EXPECT_STREQ(raw.info.name, "MSP430F1611");
  EXPECT_EQ(raw.info.deviceIndex, 42);
  EXPECT_EQ(raw.info.marker, 0xAA55);
  EXPECT_EQ(raw.info.mainStart, 0x4000);
  EXPECT_EQ(raw.info.idBlock[0], 0xF1);
  EXPECT_EQ(raw.info.idBlock[1], 0x6C);
  EXPECT_EQ(raw.info.configValue, raw.Device().ConfigFuses());
  EXPECT_EQ(raw.info.vcc, 3600) << "the supply value is the job's";
  EXPECT_EQ(raw.adapter.jtag.identifiedRow, 42u);
  EXPECT_LT(raw.VirtualMs(), 3000u) << "found at the reset pulse, no supply cycle";
}

TEST(RawJtagAdapter, IdentificationFailures) {
  struct Case {
    const char* port;
    int error;
    bool supplyCycle;
  } cases[] = {{"sim:none", 3, true}, {"sim:blown", 13, true}, {"sim:unknown", 4, false}};
  for (const auto& c : cases) {
    Raw raw(c.port);
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(raw.adapter.Open()) << c.port;
    EXPECT_FALSE(raw.adapter.isOpen);
    EXPECT_EQ(raw.adapter.LastError(), c.error) << c.port;
    EXPECT_EQ(raw.adapter.LastError(), 0) << "reading the number clears it";
    EXPECT_EQ(raw.VirtualMs() >= 3000, c.supplyCycle) << c.port << ": " << raw.VirtualMs() << " ms";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "virtual time";
  }
  Raw unknown("sim:unknown");
  unknown.adapter.Open();
  EXPECT_EQ(unknown.adapter.jtag.identifiedRow, 0u);
  EXPECT_STREQ(unknown.info.name, "Device_unknown");
  EXPECT_EQ(unknown.info.idBlock[1], 0x99);
}

TEST(RawJtagAdapter, ReadAndWriteBeforeIdentificationTouchNoLine) {
  Raw raw("sim");
  ASSERT_EQ(raw.adapter.jtag.SelectPort("sim"), 0);
  uint64_t writes = raw.Sim().Writes();
  uint8_t buffer[4] = {};
  EXPECT_EQ(raw.adapter.Read(0xF000, buffer, 4), -1);
  EXPECT_EQ(raw.adapter.LastError(), 5);
  EXPECT_EQ(raw.adapter.Write(0xF000, buffer, 4), -1);
  EXPECT_EQ(raw.adapter.LastError(), 6);
  EXPECT_EQ(raw.Sim().Writes(), writes);
  EXPECT_EQ(raw.Sim().Reads(), 0u);
}

TEST(RawJtagAdapter, EraseProgramVerifyAndReadBack) {
  Raw raw("sim:MSP430F149");
  ASSERT_TRUE(raw.adapter.Open());
  for (uint32_t a = 0x1000; a < 0x1100; ++a) raw.Device().Poke(a, 0x00);
  raw.Device().Poke(0x2000, 0x00);

  EXPECT_EQ(raw.adapter.Erase(EraseAll, 0xFFFE, 0), 0);
  EXPECT_EQ(raw.adapter.BlankCheck(0x1000, 0x100), 0) << "erase all takes information memory too";
  EXPECT_EQ(raw.adapter.BlankCheck(0x1100, 0xEF00), 0);

  std::vector<uint8_t> data = Pattern(1024, 3);
  ASSERT_EQ(raw.adapter.Write(0xF000, data.data(), 1024), 0);
  EXPECT_EQ(raw.adapter.Verify(0xF000, data.data(), 1024), 0);
  for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(raw.Device().ReadByte(0xF000 + i), data[i]) << i;

  std::vector<uint8_t> back(1024);
  ASSERT_EQ(raw.adapter.Read(0xF000, back.data(), 1024), 0);
  EXPECT_EQ(back, data);

  uint8_t odd[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(raw.adapter.Read(0xF001 - 1, odd, 3), 0);
  EXPECT_EQ(std::vector<uint8_t>(odd, odd + 4), std::vector<uint8_t>(data.begin(), data.begin() + 4))
      << "three bytes come back as two words";

  data[100] ^= 0x01;
  EXPECT_EQ(raw.adapter.Verify(0xF000, data.data(), 1024), -1);
  EXPECT_EQ(raw.adapter.LastError(), 11);
  EXPECT_EQ(raw.adapter.LastError(), 0);
  EXPECT_EQ(raw.adapter.BlankCheck(0xF000, 2), -1) << "one programmed word";
  EXPECT_EQ(raw.adapter.LastError(), 11);
  EXPECT_EQ(raw.adapter.BlankCheck(0xF400, 0x400), 0);
}

TEST(RawJtagAdapter, SegmentAndMainErase) {
  Raw raw("sim");
  ASSERT_TRUE(raw.adapter.Open());
  for (uint32_t a = 0x1000; a <= 0xFFFF; ++a) raw.Device().Poke(a, 0x00);
  EXPECT_EQ(raw.adapter.Erase(EraseSegment, 0xF234, 2), 0);
  EXPECT_TRUE(raw.Device().IsBlank(0xF200, 512));
  EXPECT_EQ(raw.Device().ReadByte(0xF1FF), 0);
  EXPECT_EQ(raw.Device().ReadByte(0xF400), 0);
  EXPECT_EQ(raw.adapter.Erase(EraseMain, 0xFFFE, 0), 0);
  EXPECT_TRUE(raw.Device().IsBlank(0x1100, 0xEF00));
  EXPECT_EQ(raw.Device().ReadByte(0x1000), 0) << "main erase leaves information memory";
  EXPECT_EQ(raw.adapter.Erase(3, 0xFFFE, 0), 0);
  EXPECT_TRUE(raw.Device().IsBlank(0x1000, 0x100)) << "any other type erases all flash";
}

// An erase that no device hears is no success.
TEST(RawJtagAdapter, EraseFailsWithNoDevice) {
  Raw raw("sim:none");
  ASSERT_EQ(raw.adapter.jtag.SelectPort("sim:none"), 0);
  EXPECT_EQ(raw.adapter.Erase(EraseSegment, 0xF000, 2), -1);
  EXPECT_EQ(raw.adapter.LastError(), 3);
}

// A reset that lets the device run hands it back to its own program; the memory operations after
// it take the device under JTAG again, and what they write is in the flash.
TEST(RawJtagAdapter, MemoryOperationsAfterAResetWorkOnTheRetakenDevice) {
  Raw raw("sim");
  ASSERT_TRUE(raw.adapter.Open());
  ASSERT_EQ(raw.adapter.Reset(7, 1, 1), 0);
  EXPECT_TRUE(raw.Target().Running());
  EXPECT_EQ(raw.adapter.Erase(EraseAll, 0xFFFE, 0), 0);
  EXPECT_TRUE(raw.Device().IsBlank(0x1000, 0x100));
  ASSERT_EQ(raw.adapter.Reset(7, 1, 1), 0);
  const std::vector<uint8_t> bytes = Pattern(64, 3);
  ASSERT_EQ(raw.adapter.Write(0xF000, bytes.data(), 64), 0);
  for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(raw.Device().ReadByte(static_cast<uint32_t>(0xF000 + i)), bytes[i]) << i;
  ASSERT_EQ(raw.adapter.Reset(7, 1, 1), 0);
  std::vector<uint8_t> back(64);
  ASSERT_EQ(raw.adapter.Read(0xF000, back.data(), 64), 0);
  EXPECT_EQ(back, bytes);
  ASSERT_EQ(raw.adapter.Reset(7, 1, 1), 0);
  EXPECT_EQ(raw.adapter.Verify(0xF000, bytes.data(), 64), 0);
  ASSERT_EQ(raw.adapter.Reset(7, 1, 1), 0);
  EXPECT_EQ(raw.adapter.BlankCheck(0xF000, 64), -1);
}

TEST(RawJtagAdapter, ProgrammingNoWordsStillSwitchesWriteModeOnAndOff) {
  Raw raw("sim");
  ASSERT_TRUE(raw.adapter.Open());
  raw.adapter.jtag.FlashProgram(0xF000, 0, nullptr);
  EXPECT_FALSE(raw.Target().FlashBusy());
  EXPECT_TRUE(raw.Device().IsBlank(0xF000, 0x1000));
  EXPECT_EQ(raw.adapter.jtag.SignatureCompare(0xF000, 0x800, nullptr), 0);
}

TEST(RawJtagAdapter, ResetVariants) {
  Raw raw("sim");
  raw.Device().Poke(0xFFFE, 0x00), raw.Device().Poke(0xFFFF, 0xE0);
  ASSERT_TRUE(raw.adapter.Open());
  EXPECT_EQ(raw.adapter.Reset(2, 0, 0), 0);
  EXPECT_FALSE(raw.Target().Running()) << "held under JTAG";
  EXPECT_EQ(raw.adapter.Reset(2, 1, 0), 0);
  EXPECT_TRUE(raw.Target().Running());

  uint64_t before = raw.VirtualMs();
  EXPECT_EQ(raw.adapter.Reset(7, 1, 1), 0);
  EXPECT_TRUE(raw.Target().Running());
  EXPECT_EQ(raw.Target().RunningFrom(), 0xE000);
  EXPECT_LT(raw.VirtualMs() - before, 100u) << "JTAG reset alone, no JTAG entry, no supply cycle";
  // The lines are at rest now: only a supply cycle ends in JTAG again, and not without connection.
  EXPECT_EQ(raw.adapter.Reset(2, 0, 0), -1);
  EXPECT_EQ(raw.adapter.LastError(), 8);

  EXPECT_EQ(raw.adapter.Reset(0, 1, 1), -1);
  EXPECT_EQ(raw.adapter.LastError(), 8);

  Raw none("sim:none");
  none.adapter.jtag.SelectPort("sim:none");
  EXPECT_EQ(none.adapter.Reset(4, 1, 0), -1);
  EXPECT_EQ(none.adapter.LastError(), 8);
}

TEST(RawJtagAdapter, CloseLeavesTheTargetRunningFromItsResetVectorWithSupply) {
  Raw raw("sim");
  raw.Device().Poke(0xFFFE, 0x10), raw.Device().Poke(0xFFFF, 0xE1);
  ASSERT_TRUE(raw.adapter.Open());
  EXPECT_TRUE(raw.adapter.Close());
  EXPECT_FALSE(raw.adapter.isOpen);
  EXPECT_TRUE(raw.Target().Powered());
  EXPECT_TRUE(raw.Target().Running());
  EXPECT_EQ(raw.Target().RunningFrom(), 0xE110);
  EXPECT_EQ(raw.adapter.jtag.controlShadow & 0x0F, 0u) << "lines at rest";
  // The same simulated device answers the next job.
  raw.Device().Poke(0xF000, 0x42);
  ASSERT_TRUE(raw.adapter.Open());
  uint8_t word[2];
  ASSERT_EQ(raw.adapter.Read(0xF000, word, 2), 0);
  EXPECT_EQ(word[0], 0x42);
}

TEST(RawJtagAdapter, ErrorTexts) {
  Raw raw("sim");
  struct Case {
    int number;
    const char* text;
  } cases[] = {{0, "No error"},           {3, "Could not find device (or device not supported)"},
               {11, "Verification error"}, {18, "Fuse not blown"},
               {19, "Invalid error number"}, {-1, "Invalid error number"}};
  for (const auto& c : cases) EXPECT_STREQ(raw.adapter.ErrorText(c.number), c.text) << c.number;
  EXPECT_STREQ(raw.adapter.Name(), "RAW");
  EXPECT_EQ(raw.adapter.BlockSize(), 256);

  raw.adapter.SetPort("sim:NoSuchChip");
  EXPECT_FALSE(raw.adapter.Open());
  EXPECT_EQ(raw.adapter.LastError(), 1);
  std::string text = raw.adapter.ErrorText(1);
  EXPECT_EQ(text.rfind("Could not initialize direct port access interface (", 0), 0u) << text;
  EXPECT_NE(text.find("NoSuchChip"), std::string::npos) << text;
}

}  // namespace
