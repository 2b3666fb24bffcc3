// The Tiber smart adapter's link and the fuse blowing, against the simulated adapter on the
// simulated parallel port.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "programmer/jtag/raw_jtag_adapter.h"
#include "simulators/parallel_port_sim.h"

namespace {

// A port with a simulated adapter built from explicit options.
struct Bench {
  explicit Bench(SimPortOptions options) : sim(clock, options), jtag(clock) { jtag.portAccess.Attach(&sim); }
  VirtualTimeClock clock;
  SimParallelPort sim;
  LptJtagPort jtag;
};

struct Raw {
  explicit Raw(const char* port) {
    adapter.SetPort(port);
    adapter.device = &info;
  }
  SimParallelPort& Sim() { return *AttachedSimPort(adapter.jtag.portAccess); }
  RawJtagAdapter adapter;
  DeviceInfo info{};
};

TEST(TiberCrc8, CheckValuesAndTheSimulatorAgree) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(TiberCrc8(abc, 3), 0x0F);
  const uint8_t identify[] = {0x01, 0x00};
  EXPECT_EQ(TiberCrc8(identify, 2), 0x11);
  const uint8_t framed[] = {0x01, 0x00, 0x11};
  EXPECT_EQ(TiberCrc8(framed, 3), 0) << "a frame with its checksum sums to zero";
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 200; ++i) bytes.push_back(static_cast<uint8_t>(i * 37 + 5));
  EXPECT_EQ(TiberChecksum(bytes.data(), 200), TiberCrc8(bytes.data(), 200));
}

TEST(TiberIdentify, FormatsTheIdentificationFromTheReplyBytes) {
  struct Case {
    uint8_t id[4];
    const char* text;
  } cases[] = {{{0x21, 0x13, 0x25, 0x0A}, "Tiber! adapter hw 2.1 sw 1.3 sn 0A 05/02"},
               {{0xF0, 0x0F, 0x9C, 0xFF}, "Tiber! adapter hw 15.0 sw 0.15 sn FF 12/09"}};
  for (const auto& c : cases) {
    SimPortOptions options;
    std::memcpy(options.tiberOptions.identity, c.id, 4);
    Bench bench(options);
    bench.jtag.SetDataBits(kTiberOut, true);
    bench.jtag.SetControlBits(0x02, true);
    char text[256] = {};
    ASSERT_EQ(bench.jtag.TiberIdentify(text), 0);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(bench.sim.Tiber()->Commands(), std::vector<uint8_t>{1});
  }
}

TEST(TiberIdentify, InfoTextThroughTheRawAdapter) {
  Raw raw("sim");
  char text[kInfoTextSize] = {};
  ASSERT_EQ(raw.adapter.InfoText(text), 0);
  EXPECT_STREQ(text, "Tiber! adapter hw 2.1 sw 1.3 sn 0A 05/02");
  EXPECT_FALSE(raw.adapter.isOpen);
  EXPECT_EQ(raw.adapter.jtag.controlShadow & 0x02, 0u) << "the adapter's in-use line is released";
}

TEST(TiberIdentify, PassiveInterfaceFailsAfterThreeRestartsOfThreeAttempts) {
  Raw raw("sim:passive");
  ASSERT_EQ(raw.adapter.jtag.SelectPort("sim:passive"), 0);
  uint64_t before = raw.Sim().Clock().Nanoseconds();
  char text[kInfoTextSize] = "untouched";
  EXPECT_EQ(raw.adapter.InfoText(text), -1);
  EXPECT_EQ(raw.adapter.LastError(), 14);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(raw.Sim().AdapterRestarts(), 3);
  EXPECT_EQ(raw.Sim().LinkResets(), 3 + 3) << "one per restart and one before each third attempt";
  EXPECT_EQ(raw.adapter.jtag.controlShadow & 0x0F, 0u);
  EXPECT_EQ(raw.adapter.jtag.dataShadow & 0x87, 0x87u) << "lines at rest, data bit 7 high";
  uint64_t ms = (raw.Sim().Clock().Nanoseconds() - before) / 1'000'000;
  EXPECT_GT(ms, 9 * 25u) << "nine exchanges of bit slots";
}

TEST(TiberIdentify, AValidReplyWithAnotherCodeIsASynchronizationFailure) {
  SimPortOptions options;
  options.tiberOptions.identifyCode = 3;
  Bench bench(options);
  bench.jtag.SetControlBits(0x02, true);
  EXPECT_EQ(bench.jtag.TiberIdentify(nullptr), -1);
  EXPECT_EQ(bench.jtag.lastError, 17u);
  EXPECT_EQ(bench.sim.Tiber()->Commands(), (std::vector<uint8_t>{1, 1, 1}));
}

TEST(TiberExchange, ALengthAboveEightEndsTheAttemptAtOnce) {
  SimPortOptions options;
  options.tiberOptions.badLengthReplies = 1;
  Bench bench(options);
  bench.jtag.SetDataBits(kTiberOut | 0x40, true);
  bench.jtag.SetControlBits(0x02, true);
  bench.jtag.Sleep(50);
  uint8_t reply[16] = {};
  ASSERT_EQ(bench.jtag.TiberExchange(1, 1, nullptr, 0, reply), 0);
  EXPECT_EQ(reply[2], 4);
  const auto& slots = bench.sim.Tiber()->ReplyReadSlots();
  ASSERT_GE(slots.size(), 2u);
  EXPECT_EQ(slots.front(), 3 * 8) << "start byte, code and length only";
  EXPECT_EQ(bench.sim.Tiber()->LinkResets(), 1) << "the third attempt starts with a link reset";
}

TEST(TiberExchange, NoAnswerIsErrorFourteen) {
  SimPortOptions options;
  options.tiber = false;
  Bench bench(options);
  uint8_t reply[16];
  EXPECT_EQ(bench.jtag.TiberExchange(6, 120, nullptr, 0, reply), -1);
  EXPECT_EQ(bench.jtag.lastError, 14u);
  EXPECT_EQ(bench.jtag.TiberCommand(5, 3), -1);
}

TEST(BlowFuse, FollowsTheDevicesPinAndLeavesJtagClosed) {
  struct Case {
    const char* port;
    std::vector<uint8_t> commands;
    bool switchWord;
  } cases[] = {{"sim:MSP430F11x1", {1, 6}, false}, {"sim:MSP430F149", {1, 5, 7}, true}};
  for (const auto& c : cases) {
    Raw raw(c.port);
    ASSERT_TRUE(raw.adapter.Open()) << c.port;
    EXPECT_EQ(raw.adapter.Secure(), 0) << c.port << ": " << raw.adapter.ErrorText(raw.adapter.LastError());
    EXPECT_TRUE(raw.Sim().Device()->FuseBlown());
    EXPECT_EQ(raw.Sim().Tiber()->Commands(), c.commands) << c.port;
    const auto& words = raw.Sim().Target()->ControlWrites();
    EXPECT_EQ(std::count(words.begin(), words.end(), 0x7201) > 0, c.switchWord) << c.port;
    raw.adapter.Close();
    EXPECT_FALSE(raw.adapter.Open());
    EXPECT_EQ(raw.adapter.LastError(), 13);
  }
}

TEST(BlowFuse, FaultyAdapters) {
  struct Case {
    const char* port;
    int error;
    bool supplyOn;
  } cases[] = {{"sim:MSP430F11x1,no-blow", 18, true},
               {"sim:MSP430F11x1,wrong-reply", 16, false},
               {"sim:MSP430F149,wrong-reply", 17, false},
               {"sim:MSP430F11x1,passive", 14, false}};
  for (const auto& c : cases) {
    Raw raw(c.port);
    ASSERT_TRUE(raw.adapter.Open()) << c.port;
    EXPECT_EQ(raw.adapter.Secure(), -1) << c.port;
    EXPECT_EQ(raw.adapter.LastError(), c.error) << c.port;
    EXPECT_FALSE(raw.Sim().Device()->FuseBlown());
    EXPECT_EQ(raw.Sim().Target()->Powered(), c.supplyOn) << c.port;
    EXPECT_EQ(raw.adapter.jtag.controlShadow & 0x02, 0u) << "the adapter's in-use line is released";
  }
}

}  // namespace
