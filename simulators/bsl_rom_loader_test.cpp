// The simulated ROM loader on its own, spoken to byte by byte as the hardware facts describe it,
// without our adapter.
#include "simulators/bsl_rom_loader.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "simulators/bsl_line.h"
#include "simulators/bsl_sim_target.h"
#include "simulators/device_model.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kAck = 0x90;
constexpr uint8_t kNak = 0xA0;

Bytes Frame(uint8_t command, uint16_t address, uint16_t length, const Bytes& data = {}) {
  uint8_t l1 = static_cast<uint8_t>(4 + data.size());
  Bytes f = {0x80, command, l1, l1, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
             static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  f.insert(f.end(), data.begin(), data.end());
  uint8_t low, high;
  BslChecksum(f.data(), f.size(), low, high);
  f.push_back(low);
  f.push_back(high);
  return f;
}

class LoaderTest : public testing::Test {
 protected:
  void Make(const char* row, uint16_t version = 0, BslLoaderOptions options = {}, bool wireTime = false) {
    device = std::make_unique<DeviceModel>(DeviceRowByName(row));
    if (version) device->SetBslVersion(version);
    loader = std::make_unique<BslRomLoader>(*device, options);
    line = std::make_unique<BslLine>(*loader, clock, wireTime);
    line->HostConfigure(9600, true);
  }
  void SetUp() override { Make("MSP430F1611"); }

  // Sends bytes and collects what comes back within a while.
  Bytes Send(const Bytes& bytes, uint32_t expect = 1, uint64_t timeoutUs = 100'000) {
    line->HostPurgeInput();
    line->HostSend(bytes.data(), static_cast<uint32_t>(bytes.size()));
    line->HostWait(expect, timeoutUs);
    Bytes got(line->HostAvailable());
    line->HostRead(got.data(), static_cast<uint32_t>(got.size()));
    return got;
  }
  // One command with its sync byte; the answer (erases take their time).
  Bytes Command(const Bytes& frame, uint32_t expect = 1) {
    Bytes sync = Send({0x80});
    EXPECT_EQ(sync, Bytes{kAck});
    return Send(frame, expect, 1'000'000);
  }
  Bytes Unlock() { return Command(Frame(0x10, 0xFFE0, 32, Bytes(32, 0xFF))); }

  VirtualSimClock clock;
  std::unique_ptr<DeviceModel> device;
  std::unique_ptr<BslRomLoader> loader;
  std::unique_ptr<BslLine> line;
};

TEST(BslChecksum, MatchesTheDocumentedCheckValue) {
  const uint8_t frame[] = {0x80, 0x14, 0x04, 0x04, 0x00, 0x0F, 0x0E, 0x00};
  uint8_t low, high;
  BslChecksum(frame, sizeof(frame), low, high);
  EXPECT_EQ(low, 0x75);
  EXPECT_EQ(high, 0xE0);
}

TEST_F(LoaderTest, SyncIsAnsweredAndOtherBytesAreIgnored) {
  EXPECT_EQ(Send({0x55}), Bytes{});
  EXPECT_EQ(Send({0x80}), Bytes{kAck});
}

TEST_F(LoaderTest, ReadReplyCarriesTheIdentificationBlockWithAValidChecksum) {
  Make("MSP430F21x1");
  ASSERT_EQ(Unlock(), Bytes{kAck});
  Bytes reply = Command(Frame(0x14, 0x0FF0, 16), 22);
  ASSERT_EQ(reply.size(), 22u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 6), (Bytes{0x80, 0x00, 16, 16, 0xF2, 0x13}));
  uint8_t low, high;
  BslChecksum(reply.data(), 20, low, high);
  EXPECT_EQ(reply[20], low);
  EXPECT_EQ(reply[21], high);
}

TEST_F(LoaderTest, BrokenFramesAreRefused) {
  Bytes badSum = Frame(0x10, 0xFFE0, 32, Bytes(32, 0xFF));
  badSum.back() ^= 1;
  EXPECT_EQ(Command(badSum), Bytes{kNak});
  EXPECT_FALSE(loader->Unlocked());

  // Lengths that differ are refused as soon as they are seen, before the rest of the frame.
  EXPECT_EQ(Send({0x80}), Bytes{kAck});
  EXPECT_EQ(Send({0x80, 0x10, 0x24, 0x22}), Bytes{kNak});

  EXPECT_EQ(Send({0x80}), Bytes{kAck});
  EXPECT_EQ(Send({0x80, 0x14, 0x05, 0x05}), Bytes{kNak});  // odd length
}

TEST_F(LoaderTest, ProtectedCommandsNeedThePassword) {
  const Bytes protectedFrames[] = {
      Frame(0x12, 0x4000, 2, {1, 2}), Frame(0x14, 0x4000, 2), Frame(0x16, 0x4000, 0xA502),
      Frame(0x1A, 0x4000, 0),         Frame(0x1C, 0x4000, 2),
  };
  for (const Bytes& f : protectedFrames) EXPECT_EQ(Command(f), Bytes{kNak}) << int(f[1]);
  EXPECT_EQ(Command(Frame(0x18, 0xFF00, 0xA506)), Bytes{kAck});  // mass erase is always allowed
  EXPECT_EQ(Command(Frame(0x1E, 0, 0), 22).size(), 22u);         // and so is the version
  ASSERT_EQ(Unlock(), Bytes{kAck});
  EXPECT_EQ(Command(Frame(0x14, 0x4000, 2), 8).size(), 8u);
}

TEST_F(LoaderTest, WrongPasswordIsRefusedAtOnceOrLater) {
  for (uint32_t a = 0xFFE0; a <= 0xFFFF; ++a) device->Poke(a, 0x12);
  EXPECT_EQ(Unlock(), Bytes{kNak});

  BslLoaderOptions later;
  later.wrongPassword = WrongPasswordAnswer::AckThenRefuse;
  Make("MSP430F1611", 0, later);
  for (uint32_t a = 0xFFE0; a <= 0xFFFF; ++a) device->Poke(a, 0x12);
  EXPECT_EQ(Unlock(), Bytes{kAck});
  EXPECT_EQ(Command(Frame(0x14, 0x4000, 2)), Bytes{kNak});
  EXPECT_EQ(Command(Frame(0x10, 0xFFE0, 32, Bytes(32, 0x12))), Bytes{kAck});
  EXPECT_EQ(Command(Frame(0x14, 0x4000, 2), 8).size(), 8u);
}

TEST_F(LoaderTest, CommandsArriveWithTheirVersions) {
  struct Case {
    uint16_t version;
    bool newCommands;  // erase check, version, baud change
    bool verifies;     // online verification of writes
  };
  const Case cases[] = {{0x0110, false, false}, {0x0130, false, false}, {0x0140, false, true},
                        {0x0160, true, true},   {0x0161, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Make("MSP430F1611", c.version);
    ASSERT_EQ(Unlock(), Bytes{kAck});
    EXPECT_EQ(Command(Frame(0x1C, 0x4000, 16)) == Bytes{kAck}, c.newCommands);
    EXPECT_EQ(Command(Frame(0x1E, 0, 0), 22).size() == 22u, c.newCommands);
    EXPECT_EQ(Command(Frame(0x20, 0x87E0, 0)) == Bytes{kAck}, c.newCommands);  // to 9600: harmless
    // Flash programs only 1 to 0: writing 0xFF over 0x00 does not take.
    ASSERT_EQ(Command(Frame(0x12, 0x4000, 2, {0x00, 0x00})), Bytes{kAck});
    EXPECT_EQ(Command(Frame(0x12, 0x4000, 2, {0xFF, 0xFF})), Bytes{c.verifies ? kNak : kAck});
    EXPECT_EQ(device->ReadByte(0x4000), 0x00);
  }
}

TEST_F(LoaderTest, WritesMustBeWordAligned) {
  ASSERT_EQ(Unlock(), Bytes{kAck});
  EXPECT_EQ(Command(Frame(0x12, 0x4001, 2, {1, 2})), Bytes{kNak});
  EXPECT_EQ(Command(Frame(0x12, 0x4000, 3, {1, 2})), Bytes{kNak});
  EXPECT_EQ(Command(Frame(0x12, 0x0200, 2, {1, 2})), Bytes{kAck});  // RAM
  EXPECT_EQ(device->ReadByte(0x0201), 2);
}

TEST_F(LoaderTest, EraseCommandsAndTheKnownQuirks) {
  ASSERT_EQ(Unlock(), Bytes{kAck});
  auto program = [&]() {
    for (uint32_t a : {0x1000u, 0x1080u, 0x4000u, 0x4200u}) device->ProgramByte(a, 0x00);
  };
  program();
  EXPECT_EQ(Command(Frame(0x16, 0x4000, 0xA502)), Bytes{kAck});  // one segment
  EXPECT_EQ(device->ReadByte(0x4000), 0xFF);
  EXPECT_EQ(device->ReadByte(0x4200), 0x00);
  // A segment erase in information memory works but is answered as a failure.
  EXPECT_EQ(Command(Frame(0x16, 0x1000, 0xA502)), Bytes{kNak});
  EXPECT_EQ(device->ReadByte(0x1000), 0xFF);
  EXPECT_EQ(device->ReadByte(0x1080), 0x00);
  // Main/info erase at an information address leaves information memory alone.
  EXPECT_EQ(Command(Frame(0x16, 0x1080, 0xA504)), Bytes{kAck});
  EXPECT_EQ(device->ReadByte(0x1080), 0x00);
  EXPECT_EQ(Command(Frame(0x16, 0x4000, 0xA504)), Bytes{kAck});
  EXPECT_EQ(device->ReadByte(0x4200), 0xFF);
  EXPECT_EQ(device->ReadByte(0x1080), 0x00);

  BslLoaderOptions plain;
  plain.quirks = false;
  Make("MSP430F1611", 0, plain);
  ASSERT_EQ(Unlock(), Bytes{kAck});
  program();
  EXPECT_EQ(Command(Frame(0x16, 0x1000, 0xA502)), Bytes{kAck});
}

TEST_F(LoaderTest, OldLoaderMassEraseMustBeRepeated) {
  Make("MSP430F135");  // 1.10
  device->ProgramByte(0xC000, 0x00);
  for (int i = 0; i < 11; ++i) ASSERT_EQ(Command(Frame(0x18, 0xFF00, 0xA506)), Bytes{kAck});
  EXPECT_EQ(device->ReadByte(0xC000), 0x00);
  ASSERT_EQ(Command(Frame(0x18, 0xFF00, 0xA506)), Bytes{kAck});
  EXPECT_EQ(device->ReadByte(0xC000), 0xFF);
}

TEST_F(LoaderTest, LoadProgramCounterLeavesTheLoader) {
  ASSERT_EQ(Unlock(), Bytes{kAck});
  EXPECT_EQ(Command(Frame(0x1A, 0x4000, 0)), Bytes{kAck});
  EXPECT_EQ(Send({0x80}), Bytes{});
}

TEST_F(LoaderTest, EntrySequenceOnTheModemLines) {
  // Asserted DTR holds RST high, asserted RTS holds TEST low.
  auto sequence = [&](std::initializer_list<std::pair<bool, bool>> steps) {
    for (auto [dtr, rts] : steps) line->HostSetLines(dtr, rts);
  };
  // Two TEST pulses with RST low, then RST rises with TEST high: the loader.
  sequence({{true, true}, {false, true}, {false, false}, {false, true}, {false, false}, {true, false}, {true, true}});
  EXPECT_EQ(loader->Mode(), TargetMode::Loader);
  EXPECT_EQ(Send({0x80}), Bytes{kAck});
  // RST rising with TEST low: the user program, which does not answer.
  sequence({{false, true}, {true, true}});
  EXPECT_EQ(loader->Mode(), TargetMode::Application);
  EXPECT_EQ(Send({0x80}), Bytes{});
  // A single TEST pulse is not enough.
  sequence({{false, true}, {false, false}, {true, false}});
  EXPECT_EQ(loader->Mode(), TargetMode::Application);
  // Held in reset, nothing answers.
  sequence({{false, true}});
  EXPECT_EQ(Send({0x80}), Bytes{});
}

TEST_F(LoaderTest, BaudChangeNeedsTheFamilysClockValues) {
  ASSERT_EQ(Command(Frame(0x20, 0x87E0, 2)), Bytes{kAck});
  clock.SleepUntilUs(clock.NowUs() + 10'000);
  EXPECT_NE(Send({0x80}), Bytes{kAck});  // still talking 9600 to a 38400 loader
  line->HostConfigure(38400, true);
  EXPECT_EQ(Send({0x80}), Bytes{kAck});
  // An entry brings the loader back to 9600 (the sync above left it waiting for a frame).
  loader->Enter(clock.NowUs(), *line);
  line->HostConfigure(9600, true);

  // The F4xx values on an F1xx clock: no rate the host can pick works any more.
  ASSERT_EQ(Command(Frame(0x20, 0xC800, 2)), Bytes{kAck});
  clock.SleepUntilUs(clock.NowUs() + 10'000);
  for (uint32_t rate : {9600u, 19200u, 38400u}) {
    line->HostConfigure(rate, true);
    EXPECT_NE(Send({0x80}), Bytes{kAck}) << rate;
  }
}

TEST_F(LoaderTest, WrongFramingGarblesTheLine) {
  line->HostConfigure(9600, false);  // no parity against an 8E1 loader
  EXPECT_NE(Send({0x80}), Bytes{kAck});
}

TEST_F(LoaderTest, WireTimeIsElevenBitsPerByteAtTheCurrentRate) {
  Make("MSP430F1611", 0, {}, /*wireTime=*/true);
  uint64_t start = clock.NowUs();
  ASSERT_EQ(Send({0x80}, 1, 1'000'000), Bytes{kAck});
  // Each direction is late by less than a microsecond.
  EXPECT_NEAR(static_cast<double>(clock.NowUs() - start), 2 * 11e6 / 9600, 2.0);
  EXPECT_EQ(line->Counters().toLoader, 1u);
  EXPECT_EQ(line->Counters().toHost, 1u);
  // Over many bytes the whole microseconds add up to the exact time.
  start = clock.NowUs();
  Bytes many(960, 0x55);
  line->HostSend(many.data(), static_cast<uint32_t>(many.size()));
  line->HostWaitDrained(5'000'000);
  EXPECT_NEAR(static_cast<double>(clock.NowUs() - start), 960 * 11e6 / 9600, 1.0);
}

TEST(BslFaultSpec, ParsesTheTwoFormsAndRefusesTheRest) {
  BslFault f;
  ASSERT_TRUE(ParseBslFault("nak@3", f, nullptr));
  EXPECT_EQ(f.kind, BslFaultKind::Nak);
  EXPECT_EQ(f.command, 3u);
  ASSERT_TRUE(ParseBslFault("flip%10:42", f, nullptr));
  EXPECT_EQ(f.kind, BslFaultKind::Flip);
  EXPECT_EQ(f.command, 0u);
  EXPECT_EQ(f.percent, 10u);
  EXPECT_EQ(f.seed, 42u);
  ASSERT_TRUE(ParseBslFault("hangup@1", f, nullptr));
  EXPECT_EQ(f.kind, BslFaultKind::HangUp);
  std::string error;
  for (const char* bad : {"nak", "nak@0", "nak@x", "boom@1", "drop%101", "drop%5:", ""}) {
    EXPECT_FALSE(ParseBslFault(bad, f, &error)) << bad;
  }
  EXPECT_NE(error.find("KIND@N"), std::string::npos);
}

TEST(SimPortSpec, RowAndOptions) {
  BslSimOptions o;
  std::string error;
  ASSERT_TRUE(ParseSimPortSpec("sim:MSP430F1611,bsl=1.10,wire-time,fault=nak@2,wrong-password=ack", o, error))
      << error;
  EXPECT_EQ(o.row, DeviceRowByName("MSP430F1611"));
  EXPECT_EQ(o.bslVersion, 0x0110);
  EXPECT_TRUE(o.wireTime);
  ASSERT_EQ(o.loader.faults.size(), 1u);
  EXPECT_EQ(o.loader.wrongPassword, WrongPasswordAnswer::AckThenRefuse);

  BslSimOptions plain;
  ASSERT_TRUE(ParseSimPortSpec("sim", plain, error));
  EXPECT_EQ(plain.row, -1);
  for (const char* bad : {"sim:Nothing", "sim:MSP430F149,bsl=2", "sim:MSP430F149,volume=11", "sim;x"}) {
    BslSimOptions o2;
    EXPECT_FALSE(ParseSimPortSpec(bad, o2, error)) << bad;
  }
}

}  // namespace
