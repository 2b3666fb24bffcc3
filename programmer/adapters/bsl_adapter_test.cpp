// The bootstrap-loader adapter against the simulated ROM loader, in process on virtual time.
#include "programmer/adapters/bsl_adapter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <numeric>
#include <unistd.h>
#include <vector>

#include "programmer/adapters/adapter_errors.h"
#include "programmer/adapters/device_catalogue.h"
#include "programmer/strings/string_table.h"
#include "simulators/bsl_sim_target.h"

namespace {

class BslAdapterTest : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("MSP430_SIM_STATE");
    unsetenv("MSP430_SIM_DEVICE");
  }

  // The adapter on the simulated target the port name stands for.
  void Use(const std::string& spec) {
    std::string error;
    target = AcquireSimulatedTarget(spec, &error);
    ASSERT_TRUE(target) << error;
    adapter.SetPort(spec.c_str());
    adapter.device = &info;
  }

  std::vector<BslCommandRecord> Commands(uint8_t command) const {
    std::vector<BslCommandRecord> found;
    for (const BslCommandRecord& r : target->Loader().Log()) {
      if (r.command == command) found.push_back(r);
    }
    return found;
  }

  uint32_t NowMs() { return static_cast<uint32_t>(target->Clock().NowUs() / 1000); }

  BslAdapter adapter;
  DeviceInfo info{};
  std::shared_ptr<BslSimTarget> target;
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

TEST(BslErrorTable, NumbersSelectTheirTextsWithTwelveAndThirteenCrossed) {
  struct Case {
    int number;
    const char* text;
  };
  const Case cases[] = {
      {0, "No Error"},
      {2, "Could not open port"},
      {6, "Bad frame checksum"},
      {10, "This function not implemented"},
      {12, "Old BSL version (<=1.10). Require patch"},
      {13, "Protected function. Password not match"},
      {15, "Invalid error number"},
      {-1, "Invalid error number"},
  };
  BslAdapter adapter;
  for (const Case& c : cases) EXPECT_STREQ(adapter.ErrorText(c.number), c.text) << c.number;
}

TEST(RawErrorTable, NumbersMapToFiveHundredsAndOutsideToInvalid) {
  EXPECT_EQ(RawErrorStringId(0), 500);
  EXPECT_EQ(RawErrorStringId(13), 513);
  EXPECT_EQ(RawErrorStringId(18), 518);
  EXPECT_EQ(RawErrorStringId(19), 519);
  EXPECT_EQ(RawErrorStringId(-3), 519);
  EXPECT_STREQ(LoadText(RawErrorStringId(0)), "No error");
  EXPECT_STREQ(LoadText(RawErrorStringId(40)), "Invalid error number");
}

TEST(BslAdapterSlots, FixedAnswersWithoutATarget) {
  BslAdapter adapter;
  EXPECT_STREQ(adapter.Name(), "BSL");
  EXPECT_EQ(adapter.BlockSize(), 250);
  EXPECT_TRUE(adapter.Close());
  uint8_t data[2] = {};
  EXPECT_EQ(adapter.Verify(0x1000, data, 2), -1);
  EXPECT_EQ(adapter.LastError(), 10);
  EXPECT_EQ(adapter.LastError(), 0);  // reading the number clears it
  EXPECT_EQ(adapter.Secure(), -1);
  EXPECT_EQ(adapter.LastError(), 10);
}

// A loader that acknowledges every sync byte and answers every frame with the given bytes.
class ScriptedLoader : public SerialDevice {
 public:
  explicit ScriptedLoader(std::vector<uint8_t> answer) : answer_(std::move(answer)) {}
  bool Configure(const SerialLineSettings&) override { return true; }
  void SetDtr(bool) override {}
  void SetRts(bool) override {}
  bool Counters(uint32_t& input, uint32_t& output) override {
    input = static_cast<uint32_t>(waiting_.size());
    output = 0;
    return true;
  }
  uint32_t Read(uint8_t* buffer, uint32_t count) override {
    uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(waiting_.size()));
    std::copy(waiting_.begin(), waiting_.begin() + n, buffer);
    waiting_.erase(waiting_.begin(), waiting_.begin() + n);
    return n;
  }
  uint32_t Write(const uint8_t* buffer, uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i) {
      if (frame_.empty() && !synced_) {
        synced_ = buffer[i] == 0x80;
        if (synced_) waiting_.push_back(0x90);
        continue;
      }
      frame_.push_back(buffer[i]);
      if (frame_.size() >= 4 && frame_.size() == 4u + frame_[2] + 2u) {
        waiting_.insert(waiting_.end(), answer_.begin(), answer_.end());
        frame_.clear();
        synced_ = false;
      }
    }
    return count;
  }
  void PurgeInput() override { waiting_.clear(); }
  void PurgeOutput() override {}
  bool WaitForInput(uint32_t, uint32_t timeoutMs) override {
    now_ += timeoutMs;
    return true;
  }
  bool WaitForOutputDrained(uint32_t) override { return true; }
  uint32_t Ticks() override { return now_; }
  void Sleep(uint32_t ms) override { now_ += ms; }
  bool Close() override { return true; }

 private:
  std::vector<uint8_t> answer_;
  std::vector<uint8_t> frame_;
  std::vector<uint8_t> waiting_;
  bool synced_ = false;
  uint32_t now_ = 0;
};

std::vector<uint8_t> AnswerFrame(std::vector<uint8_t> head, size_t dataCount) {
  std::vector<uint8_t> f = std::move(head);
  for (size_t i = 0; i < dataCount; ++i) f.push_back(static_cast<uint8_t>(i));
  uint8_t even = 0, odd = 0;
  for (size_t i = 0; i < f.size(); ++i) (i % 2 ? odd : even) ^= f[i];
  f.push_back(static_cast<uint8_t>(~even));
  f.push_back(static_cast<uint8_t>(~odd));
  return f;
}

TEST(BslAdapterAnswers, EveryAnswerEndsInItsNumber) {
  struct Case {
    const char* what;
    std::vector<uint8_t> answer;
    int error;  // of a two-byte read
  };
  std::vector<uint8_t> badSum = AnswerFrame({0x80, 0x00, 2, 2}, 2);
  badSum.back() ^= 0x40;
  std::vector<uint8_t> cut = AnswerFrame({0x80, 0x00, 2, 2}, 2);
  cut.pop_back();
  const Case cases[] = {
      {"data frame", AnswerFrame({0x80, 0x00, 2, 2}, 2), 0},
      {"length bytes differ", AnswerFrame({0x80, 0x00, 2, 3}, 2), 6},
      {"bad checksum", badSum, 6},
      {"frame cut short", cut, 5},
      {"header only", {0x80, 0x00}, 5},
      {"refusal", {0xA0}, 7},
      {"failure", {0x70}, 8},
      {"no answer", {}, 4},
      {"a byte no loader sends", {0x91}, 6},
      // A read answered without its data must not leave the buffer as it was and call that done.
      {"acknowledged without data", {0x90}, 6},
      {"fewer bytes than asked", AnswerFrame({0x80, 0x00, 0, 0}, 0), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BslAdapter adapter;
    adapter.Session().passwordPending = false;
    adapter.Session().identifyPending = false;
    adapter.Session().loaderVersion = 0x0161;
    adapter.Session().port.handle = std::make_unique<ScriptedLoader>(c.answer);
    uint8_t buffer[2] = {0xEE, 0xEE};
    EXPECT_EQ(adapter.Read(0x1000, buffer, 2), c.error ? -1 : 0);
    EXPECT_EQ(adapter.LastError(), c.error);
    if (c.error == 0) {
      EXPECT_EQ(buffer[0], 0);
      EXPECT_EQ(buffer[1], 1);
    }
  }
}

TEST_F(BslAdapterTest, OpenIdentifiesTheDeviceAndFillsTheRecord) {
  Use("sim:MSP430F21x1");
  ASSERT_TRUE(adapter.Open());
  EXPECT_TRUE(adapter.isOpen);
  EXPECT_EQ(adapter.LastError(), 0);
  EXPECT_EQ(adapter.Session().identifiedRow, 46);
  EXPECT_EQ(info.deviceIndex, 46);
  EXPECT_STREQ(info.name, "MSP430F21x1");
  EXPECT_EQ(adapter.Session().loaderVersion, 0x0161u);
  EXPECT_FALSE(adapter.PasswordPending());
  EXPECT_TRUE(adapter.Close());
  EXPECT_FALSE(adapter.isOpen);
}

TEST_F(BslAdapterTest, UnidentifiedDeviceKeepsTheAssumedRow) {
  // Through the loader the configuration fuses are unknown, so an F149 matches no row.
  Use("sim:MSP430F149");
  adapter.deviceRow = 0;
  ASSERT_TRUE(adapter.Open());
  EXPECT_EQ(adapter.deviceRow, kDefaultDeviceRow);
  EXPECT_EQ(info.deviceIndex, kDefaultDeviceRow);
  EXPECT_STREQ(info.name, "DEFAULT");
}

// The loader cannot read the fuses, so an F1611 shows the bytes of the F169 row. A device the
// user names settles it when its bytes are the target's, and is refused when they are not.
TEST_F(BslAdapterTest, ANamedDeviceSettlesWhatTheLoaderCannotTellApart) {
  const struct {
    const char* target;
    int named;
    bool opens;
    const char* name;  // the record after Open, or the refusal
  } cases[] = {
      {"sim:MSP430F1611", 0, true, "MSP430F169"},
      {"sim:MSP430F1611", 42, true, "MSP430F1611"},
      {"sim:MSP430F1611", 41, true, "MSP430F1610"},
      {"sim:MSP430F149", 7, true, "MSP430F149"},
      {"sim:MSP430F1611", 7, false, "The target is no MSP430F149: it identifies as MSP430F169 (0xF1 0x6C)"},
      {"sim:MSP430F149", 42, false, "The target is no MSP430F1611: it identifies as Device_unknown (0xF1 0x49)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " named " + std::to_string(c.named));
    Use(c.target);
    adapter.deviceRow = c.named;
    EXPECT_EQ(adapter.Open(), c.opens);
    if (c.opens) {
      EXPECT_STREQ(info.name, c.name);
    } else {
      EXPECT_FALSE(adapter.isOpen);
      EXPECT_STREQ(adapter.ErrorText(adapter.LastError()), c.name);
      // Nothing is written to a device that is not the one named.
      // Write sends whole words, so an odd length reads the caller's next byte too.
      uint8_t word[2] = {0, 0xFF};
      EXPECT_EQ(adapter.Write(0x4000, word, 1), -1);
    }
    adapter.Close();
  }
}

TEST_F(BslAdapterTest, WriteAndReadBackIncludingOddLengthsAndBlockBoundaries) {
  Use("sim:MSP430F1611");
  ASSERT_TRUE(adapter.Open());
  uint32_t address = 0x4000;
  for (uint32_t length : {1u, 5u, 250u, 251u, 1000u, 1001u}) {
    SCOPED_TRACE(length);
    address += 0x800;
    std::vector<uint8_t> data = Pattern(length + 1, static_cast<uint8_t>(length));
    ASSERT_EQ(adapter.Write(address, data.data(), length), 0);
    std::vector<uint8_t> back(length + 1, 0);
    ASSERT_EQ(adapter.Read(address, back.data(), length), 0);
    // Words move whole: the byte after an odd length goes along (Write sends the caller's next byte).
    uint32_t moved = length + (length & 1);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + moved, back.begin()));
    for (uint32_t i = 0; i < moved; ++i) ASSERT_EQ(target->Device().ReadByte(address + i), data[i]) << i;
  }
}

TEST_F(BslAdapterTest, BlockLoopsSplitAndRoundAsTheWireSeesIt) {
  Use("sim:MSP430F1611");
  ASSERT_TRUE(adapter.Open());
  std::vector<uint8_t> data = Pattern(252);

  target->Loader().ClearLog();
  ASSERT_EQ(adapter.Write(0x5000, data.data(), 5), 0);
  auto writes = Commands(0x12);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].length, 6);
  EXPECT_EQ(writes[0].dataCount, 6);

  target->Loader().ClearLog();
  ASSERT_EQ(adapter.Write(0x5100, data.data(), 251), 0);
  writes = Commands(0x12);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].address, 0x5100);
  EXPECT_EQ(writes[0].length, 250);
  EXPECT_EQ(writes[1].address, 0x5100 + 250);
  EXPECT_EQ(writes[1].length, 2);

  target->Loader().ClearLog();
  ASSERT_EQ(adapter.BlankCheck(0x8000, 251), 0);
  auto checks = Commands(0x1C);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].length, 250);
  EXPECT_EQ(checks[1].address, 0x8000 + 250);
  EXPECT_EQ(checks[1].length, 1);
}

TEST_F(BslAdapterTest, BlankCheckFindsProgrammedBytes) {
  Use("sim:MSP430F1611");
  ASSERT_TRUE(adapter.Open());
  EXPECT_EQ(adapter.BlankCheck(0x4000, 0xC000), 0);
  uint8_t word[2] = {0x12, 0x34};
  ASSERT_EQ(adapter.Write(0x9000, word, 2), 0);
  EXPECT_EQ(adapter.BlankCheck(0x4000, 0xC000), -1);
  EXPECT_EQ(adapter.LastError(), 7);
}

TEST_F(BslAdapterTest, EraseMainAndAllAreBothOneMassEraseButSegmentEraseKeepsTheRest) {
  Use("sim:MSP430F1611");
  ASSERT_TRUE(adapter.Open());
  std::vector<uint8_t> data = Pattern(1024);
  for (int type : {EraseMain, EraseAll}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(adapter.Write(0x1000, data.data(), 256), 0);
    ASSERT_EQ(adapter.Write(0x8000, data.data(), 1024), 0);
    target->Loader().ClearLog();
    ASSERT_EQ(adapter.Erase(type, 0x4000, 0xC000), 0);
    EXPECT_EQ(Commands(0x18).size(), 1u);
    EXPECT_TRUE(target->Device().IsBlank(0x1000, 0x100));
    EXPECT_TRUE(target->Device().IsBlank(0x4000, 0xC000));
  }

  ASSERT_EQ(adapter.Write(0x8000, data.data(), 1024), 0);
  ASSERT_EQ(adapter.Erase(EraseSegment, 0x8200, 512), 0);
  EXPECT_TRUE(target->Device().IsBlank(0x8200, 512));
  EXPECT_EQ(target->Device().ReadByte(0x8000), data[0]);
  EXPECT_EQ(target->Device().ReadByte(0x81FF), data[0x1FF]);
}

// A 1.10 loader has no erase check: the adapter reads the range back instead, says so once per
// connection, and names the first byte that is not 0xFF.
TEST_F(BslAdapterTest, OldLoaderWithoutPatchChecksErasureByReadingBackAndRepeatsTheMassErase) {
  Use("sim:MSP430F135");  // loader 1.10
  std::vector<std::pair<int, uint32_t>> notices;
  adapter.notice = [&](int id, uint32_t argument) { notices.emplace_back(id, argument); };
  ASSERT_TRUE(adapter.Open());
  EXPECT_EQ(adapter.Session().loaderVersion, 0x0110u);
  target->Loader().ClearLog();
  EXPECT_EQ(adapter.BlankCheck(0x1000, 0x100), 0);
  EXPECT_EQ(adapter.BlankCheck(0xC000, 0x4000), 0);
  EXPECT_EQ(notices, (std::vector<std::pair<int, uint32_t>>{{240, 0}}));
  EXPECT_EQ(Commands(0x1C).size(), 0u);
  // Blocks of 250 bytes: 2 for the information memory, 66 for the main flash.
  EXPECT_EQ(Commands(0x14).size(), 2u + 66u);

  // One byte programmed in the middle of a block, at an odd address, in a range of odd length.
  ASSERT_TRUE(target->Device().ProgramByte(0xD0C3, 0x7F));
  notices.clear();
  EXPECT_EQ(adapter.BlankCheck(0xC001, 0x3FFF), -1);
  EXPECT_EQ(adapter.LastError(), 7);
  EXPECT_EQ(notices, (std::vector<std::pair<int, uint32_t>>{{241, 0xD0C3}}));
  EXPECT_EQ(adapter.BlankCheck(0xD0C4, 0x2F3C), 0);  // the rest after it is blank
  EXPECT_EQ(adapter.BlankCheck(0xD0C3, 1), -1);

  // A new connection explains the read-back again.
  ASSERT_TRUE(adapter.Close());
  ASSERT_TRUE(adapter.Open());
  notices.clear();
  EXPECT_EQ(adapter.BlankCheck(0xC000, 0x100), 0);
  EXPECT_EQ(notices, (std::vector<std::pair<int, uint32_t>>{{240, 0}}));

  target->Loader().ClearLog();
  ASSERT_EQ(adapter.Erase(EraseAll, 0, 0), 0);
  EXPECT_EQ(Commands(0x18).size(), 20u);
  EXPECT_EQ(target->Device().ReadByte(0xD0C3), 0xFF);
  EXPECT_EQ(adapter.BlankCheck(0xC000, 0x4000), 0);
}

// Loaders from 1.60 on check erasure themselves: nothing is read back, nothing explained.
TEST_F(BslAdapterTest, NewLoaderChecksErasureWithItsOwnCommand) {
  Use("sim:MSP430F1611");
  bool noticed = false;
  adapter.notice = [&](int, uint32_t) { noticed = true; };
  ASSERT_TRUE(adapter.Open());
  target->Loader().ClearLog();
  EXPECT_EQ(adapter.BlankCheck(0x4000, 0xC000), 0);
  EXPECT_EQ(Commands(0x14).size(), 0u);
  EXPECT_FALSE(noticed);
}

TEST_F(BslAdapterTest, AFailedPatchUploadIsErrorElevenAndTheOldLoaderStillNeedsIt) {
  Use("sim:MSP430F135");  // loader 1.10
  std::vector<uint8_t> patch(kBslPatchSize, 0x3F);
  patch[0] = 0x24;
  patch[1] = 0x02;
  adapter.SetPatchImage(patch);
  adapter.SetOptions(true, false, false, true);
  ASSERT_TRUE(adapter.Open());  // the upload's failure does not fail Open
  EXPECT_EQ(adapter.LastError(), 11);
  // The ROM loader took the jump to 0x0C22 as the end of its session; nothing answers now.
  EXPECT_EQ(target->Loader().Mode(), TargetMode::Application);
  EXPECT_EQ(adapter.Session().patchEntry, 0u);
  EXPECT_EQ(adapter.Session().port.baudRate, 9600u);
}

TEST_F(BslAdapterTest, BlankVectorTableTakesTheSecondPasswordAttempt) {
  Use("sim:MSP430F1611");
  uint8_t password[32];
  for (int i = 0; i < 32; ++i) password[i] = static_cast<uint8_t>(i);
  adapter.SetPassword(password);
  ASSERT_TRUE(adapter.Open());
  EXPECT_FALSE(adapter.PasswordPending());
  for (uint8_t b : adapter.Session().password) EXPECT_EQ(b, 0xFF);
  EXPECT_EQ(Commands(0x10).size(), 2u);
}

TEST_F(BslAdapterTest, WrongPasswordIsReportedAsSuchInBothLoaderVariants) {
  struct Case {
    const char* spec;
    int openError;   // what Open's password attempt leaves
    int readError;   // what the next protected command reports
  };
  const Case cases[] = {
      {"sim:MSP430F1611", 13, 13},                     // refused at once
      // Accepted, then every protected command refused, the identification read first.
      {"sim:MSP430F1611,wrong-password=ack", 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    BslAdapter local;
    DeviceInfo record{};
    std::string error;
    auto sim = AcquireSimulatedTarget(c.spec, &error);
    ASSERT_TRUE(sim) << error;
    for (uint32_t a = 0xFFE0; a <= 0xFFFF; ++a) sim->Device().Poke(a, static_cast<uint8_t>(a));
    local.SetPort(c.spec);
    local.device = &record;
    ASSERT_TRUE(local.Open());  // a refused password does not fail Open
    EXPECT_EQ(local.LastError(), c.openError);
    uint8_t buffer[2];
    EXPECT_EQ(local.Read(0x4000, buffer, 2), -1);
    EXPECT_EQ(local.LastError(), c.readError);
    std::string text = local.ErrorText(c.readError);
    EXPECT_FALSE(text.empty());
  }
}

TEST_F(BslAdapterTest, RightPasswordFromTheImageUnlocksAProgrammedDevice) {
  Use("sim:MSP430F1611");
  uint8_t vectors[32];
  for (int i = 0; i < 32; ++i) {
    vectors[i] = static_cast<uint8_t>(0x40 + i);
    target->Device().Poke(0xFFE0 + i, vectors[i]);
  }
  adapter.SetPassword(vectors);
  ASSERT_TRUE(adapter.Open());
  EXPECT_EQ(Commands(0x10).size(), 1u);
  uint8_t buffer[32];
  ASSERT_EQ(adapter.Read(0xFFE0, buffer, 32), 0);
  EXPECT_EQ(0, std::memcmp(buffer, vectors, 32));
}

TEST_F(BslAdapterTest, MassEraseResetsThePasswordToTheErasedVectors) {
  Use("sim:MSP430F1611");
  uint8_t vectors[32];
  for (int i = 0; i < 32; ++i) {
    vectors[i] = static_cast<uint8_t>(i);
    target->Device().Poke(0xFFE0 + i, vectors[i]);
  }
  // A device programmed with someone else's firmware: only a mass erase gets in.
  ASSERT_TRUE(adapter.Open());
  ASSERT_EQ(adapter.Erase(EraseAll, 0, 0), 0);
  uint8_t buffer[2];
  ASSERT_EQ(adapter.Reset(7, 1, 0), 0);  // back into the loader: password pending again
  EXPECT_TRUE(adapter.PasswordPending());
  EXPECT_EQ(adapter.Read(0xFFFE, buffer, 2), 0);
  EXPECT_EQ(buffer[0], 0xFF);
}

TEST_F(BslAdapterTest, InfoTextReopensAndNamesTheLoaderVersion) {
  Use("sim:MSP430F1611");
  uint8_t data[4] = {1, 2, 3, 4};
  ASSERT_TRUE(adapter.Open());
  ASSERT_EQ(adapter.Write(0x4000, data, 4), 0);
  ASSERT_TRUE(adapter.Close());

  char text[kInfoTextSize] = {};
  ASSERT_EQ(adapter.InfoText(text), 0);
  EXPECT_STREQ(text, "BSL v1.61");
  EXPECT_TRUE(adapter.isOpen);  // it opened itself and stays open
  uint8_t back[4] = {};
  ASSERT_EQ(adapter.Read(0x4000, back, 4), 0);  // the same device across the reopening
  EXPECT_EQ(0, std::memcmp(back, data, 4));
}

TEST_F(BslAdapterTest, InfoTextShowsZeroesWhenIdentificationFailed) {
  // Open: 1 password, 2 identification read, sent three times; InfoText's own try: 5 to 7. (Too
  // many faults for a port name of 63 characters.)
  Use("sim:MSP430F1611");
  for (uint32_t command = 2; command <= 7; ++command)
    target->Loader().Options().faults.push_back({BslFaultKind::Nak, command, 0, 1});
  char text[kInfoTextSize] = {};
  ASSERT_EQ(adapter.InfoText(text), 0);
  EXPECT_STREQ(text, "BSL v0.0");
}

TEST_F(BslAdapterTest, ResetLetsTheTargetRunOrReentersTheLoader) {
  Use("sim:MSP430F1611");
  ASSERT_TRUE(adapter.Open());
  ASSERT_EQ(adapter.Reset(7, 1, 1), 0);
  EXPECT_EQ(target->Loader().Mode(), TargetMode::Application);
  // A command after it enters the loader again rather than talking to a running program.
  target->Device().Poke(0x4000, 0x5A);
  uint8_t buffer[2];
  EXPECT_EQ(adapter.Read(0x4000, buffer, 2), 0) << adapter.ErrorText(adapter.LastError());
  EXPECT_EQ(buffer[0], 0x5A);
  EXPECT_EQ(target->Loader().Mode(), TargetMode::Loader);

  ASSERT_EQ(adapter.Reset(7, 1, 1), 0);
  EXPECT_EQ(adapter.Erase(EraseAll, 0xFFFE, 0), 0);
  EXPECT_TRUE(target->Device().IsBlank(0x4000, 0x100));

  ASSERT_EQ(adapter.Reset(7, 1, 0), 0);
  EXPECT_EQ(target->Loader().Mode(), TargetMode::Loader);
  EXPECT_EQ(adapter.Read(0x4000, buffer, 2), 0);
}

TEST_F(BslAdapterTest, InvertOptionsMatchAnAdapterThatInvertsALine) {
  struct Case {
    const char* spec;
    bool invertRst, invertTst;
    bool highSpeed;  // the rate change must not touch the lines that hold the target in the loader
    bool works;
  };
  const Case cases[] = {
      {"sim:MSP430F1611", false, false, false, true},
      {"sim:MSP430F1611,invert-rst", false, false, false, false},
      {"sim:MSP430F1611,invert-rst", true, false, false, true},
      {"sim:MSP430F1611,invert-tst", false, true, false, true},
      {"sim:MSP430F1611,invert-tst", false, false, false, false},
      {"sim:MSP430F1611,invert-rst,invert-tst", true, true, false, true},
      {"sim:MSP430F1611,invert-rst,invert-tst", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec + std::string(c.invertRst ? " +rst" : "") + (c.invertTst ? " +tst" : "") +
                 (c.highSpeed ? " 38400" : ""));
    BslAdapter local;
    DeviceInfo record{};
    local.SetPort(c.spec);
    local.device = &record;
    local.SetOptions(false, c.invertRst, c.invertTst, c.highSpeed);
    ASSERT_TRUE(local.Open());
    EXPECT_EQ(local.Session().port.baudRate, c.highSpeed ? 38400u : 9600u);
    uint8_t buffer[2];
    EXPECT_EQ(local.Read(0x4000, buffer, 2) == 0, c.works);
  }
}

TEST_F(BslAdapterTest, HighSpeedSwitchesNewLoadersTo38400AndLeavesOldOnesAt9600) {
  struct Case {
    const char* spec;
    uint32_t rate;
    uint16_t clock;  // address field of the change-baud command, 0 when none is sent
  };
  const Case cases[] = {
      {"sim:MSP430F1611", 38400, 0x87E0},
      {"sim:MSP430F43x", 38400, 0xC800},
      {"sim:MSP430F21x1", 38400, 0x8C80},
      {"sim:MSP430F12x", 9600, 0},    // loader 1.40
      {"sim:MSP430F135", 9600, 0},    // loader 1.10, no patch shipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    BslAdapter local;
    DeviceInfo record{};
    std::string error;
    auto sim = AcquireSimulatedTarget(c.spec, &error);
    ASSERT_TRUE(sim) << error;
    local.SetPort(c.spec);
    local.device = &record;
    local.SetOptions(true, false, false, true);
    ASSERT_TRUE(local.Open());
    EXPECT_EQ(local.Session().port.baudRate, c.rate);
    std::vector<BslCommandRecord> changes;
    for (const auto& r : sim->Loader().Log()) {
      if (r.command == 0x20) changes.push_back(r);
    }
    ASSERT_EQ(changes.size(), c.clock ? 1u : 0u);
    if (c.clock) {
      EXPECT_EQ(changes[0].address, c.clock);
      EXPECT_EQ(changes[0].length, 2);
    }
    std::vector<uint8_t> data = Pattern(600);
    ASSERT_EQ(local.Write(0xE000, data.data(), 600), 0);
    std::vector<uint8_t> back(600);
    ASSERT_EQ(local.Read(0xE000, back.data(), 600), 0);
    EXPECT_EQ(back, data);
    // Re-entering the loader brings both ends back to 9600 before the next change.
    ASSERT_EQ(local.Reset(7, 1, 0), 0);
    ASSERT_EQ(local.Read(0xE000, back.data(), 2), 0);
    EXPECT_EQ(local.Session().port.baudRate, c.rate);
  }
}

TEST_F(BslAdapterTest, AFrameHitByLineNoiseIsSentAgainUpToTwice) {
  // Open sends the password (command 1) and the identification read (command 2); from command 3
  // on the frames are those of the call under test.
  struct Case {
    const char* faults;
    bool read;  // a read (answered by a frame) rather than a write (answered by one byte)
    int result;
    int error;
    uint32_t resent;
  };
  const Case cases[] = {
      // One fault: the frame goes again after a fresh sync and gets through.
      {"nak@3", false, 0, 0, 1},
      {"drop@3", false, 0, 0, 1},
      {"flip@3", false, 0, 0, 1},
      {"nak@3", true, 0, 0, 1},
      {"drop@3", true, 0, 0, 1},
      {"flip@3", true, 0, 0, 1},
      {"flip@3,drop@4", true, 0, 0, 2},
      // Three faults in a row: the last one's error.
      {"drop@3,flip@4,drop@5", false, -1, 4, 2},
      {"drop@3,drop@4,flip@5", true, -1, 6, 2},
      // A NAK to every sending is the loader's answer, not noise: no resend is reported.
      {"nak@3,nak@4,nak@5", false, -1, 7, 0},
      // Not worth sending again: a failed command, a line gone silent or hung up.
      {"fail@3", false, -1, 8, 0},
      {"silent@3", false, -1, 4, 0},
      {"silent@3", true, -1, 4, 0},
      {"hangup@3", false, -1, 4, 0},
  };
  for (const Case& c : cases) {
    std::string spec = "sim:MSP430F1611";
    for (std::string faults = c.faults; !faults.empty();) {
      const size_t comma = faults.find(',');
      spec += ",fault=" + faults.substr(0, comma);
      faults = comma == std::string::npos ? "" : faults.substr(comma + 1);
    }
    SCOPED_TRACE(spec + (c.read ? " read" : " write"));
    BslAdapter local;
    DeviceInfo record{};
    std::string error;
    auto sim = AcquireSimulatedTarget(spec, &error);
    ASSERT_TRUE(sim) << error;
    const std::vector<uint8_t> pattern = Pattern(200);
    if (c.read) {
      for (uint32_t i = 0; i < 200; ++i) sim->Device().ProgramByte(0x4000 + i, pattern[i]);
    }
    local.SetPort(spec.c_str());
    local.device = &record;
    ASSERT_TRUE(local.Open());
    ASSERT_EQ(local.LastError(), 0);
    ASSERT_EQ(local.resentFrames, 0u);
    std::vector<uint8_t> data = c.read ? std::vector<uint8_t>(200) : pattern;
    const uint64_t start = sim->Clock().NowUs();
    int result = c.read ? local.Read(0x4000, data.data(), 200) : local.Write(0x4000, data.data(), 200);
    const uint64_t elapsedMs = (sim->Clock().NowUs() - start) / 1000;
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(local.LastError(), c.error);
    EXPECT_EQ(local.resentFrames, c.resent);
    if (result == 0) {
      EXPECT_EQ(data, pattern);
      for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(sim->Device().ReadByte(0x4000 + i), pattern[i]) << i;
    }
    // Three sendings at most, each one sync (at most 10 x 100 ms) and one answer (3000 ms header,
    // 500 ms per further wait); a dead line gives up after one more sync.
    EXPECT_LE(elapsedMs, 3 * (1000u + 3000u + 2 * 500u));
    // A line that stays dead is a sync failure from then on, again without hanging.
    if (std::string(c.faults).rfind("silent", 0) == 0 || std::string(c.faults).rfind("hangup", 0) == 0) {
      EXPECT_LE(elapsedMs, 1000u + 500u + 1000u) << "a data command's answer is awaited 500 ms";
      EXPECT_EQ(local.Read(0x4000, data.data(), 2), -1);
      EXPECT_EQ(local.LastError(), 3);
    }
    EXPECT_TRUE(local.Close());
  }
}

TEST_F(BslAdapterTest, OnlyTheErasesAreAwaitedThreeSeconds) {
  // The answer to command 3 is lost; the frame goes again and gets through.
  for (const bool erase : {false, true}) {
    SCOPED_TRACE(erase ? "mass erase" : "write");
    const std::string spec = "sim:MSP430F1611,fault=drop@3";
    BslAdapter local;
    DeviceInfo record{};
    std::string error;
    auto sim = AcquireSimulatedTarget(spec, &error);
    ASSERT_TRUE(sim) << error;
    local.SetPort(spec.c_str());
    local.device = &record;
    ASSERT_TRUE(local.Open());
    std::vector<uint8_t> data = Pattern(20);
    const uint64_t start = sim->Clock().NowUs();
    EXPECT_EQ(erase ? local.Erase(EraseAll, 0, 0) : local.Write(0x4000, data.data(), 20), 0);
    const uint64_t elapsedMs = (sim->Clock().NowUs() - start) / 1000;
    if (erase) {
      EXPECT_GE(elapsedMs, 3000u);
    } else {
      EXPECT_GE(elapsedMs, 500u);
      EXPECT_LT(elapsedMs, 1000u);
    }
    EXPECT_TRUE(local.Close());
  }
}

TEST_F(BslAdapterTest, APasswordRefusedIsNeverSentAgain) {
  Use("sim:MSP430F1611");
  std::vector<uint8_t> vectors = Pattern(32, 9);
  for (uint32_t i = 0; i < 32; ++i) target->Device().ProgramByte(0xFFE0 + i, vectors[i]);
  ASSERT_TRUE(adapter.Open());  // with the blank password, which the device refuses
  uint8_t data[2];
  EXPECT_EQ(adapter.Read(0x4000, data, 2), -1);
  EXPECT_EQ(adapter.LastError(), 13);
  // Each Open and each later try: the given password once, the blank one once.
  EXPECT_EQ(Commands(0x10).size(), 4u);
  EXPECT_EQ(adapter.resentFrames, 0u);
}

TEST_F(BslAdapterTest, RandomFaultsNeverHangAndEveryFailureIsExplained) {
  Use("sim:MSP430F1611,fault=drop%3:11,fault=flip%3:12,fault=nak%2:13");
  ASSERT_TRUE(adapter.Open());
  adapter.LastError();
  std::vector<uint8_t> data = Pattern(1000);
  std::vector<uint8_t> back(1000);
  int failures = 0;
  for (int round = 0; round < 40; ++round) {
    const bool written = adapter.Write(0x4000, data.data(), 1000) == 0;
    const bool read = written && adapter.Read(0x4000, back.data(), 1000) == 0;
    if (!read) {
      ++failures;
      int number = adapter.LastError();
      EXPECT_TRUE(number >= 4 && number <= 7) << number;
    } else {
      EXPECT_EQ(back, data) << "a round that succeeded moved the bytes it claims";
    }
  }
  EXPECT_GT(adapter.resentFrames, 0u);
  EXPECT_LT(failures, 4) << "8 % faulty answers, and nearly every round gets through";
}

TEST_F(BslAdapterTest, UnopenablePortsGiveErrorTwoWithTheReason) {
  struct Case {
    const char* port;
    const char* text;
  };
  const Case cases[] = {
      {"COM200", "Could not open port. /dev/ttyS199: no such port"},
      {"LPT1", "Could not open port. LPT1: unknown port name"},
      {"sim:NoSuchChip", "Could not open port. unknown device \"NoSuchChip\""},
      {"/dev/null", "Could not open port. /dev/null: not a serial port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    BslAdapter local;
    local.SetPort(c.port);
    EXPECT_FALSE(local.Open());
    EXPECT_FALSE(local.isOpen);
    int number = local.LastError();
    EXPECT_EQ(number, 2);
    EXPECT_STREQ(local.ErrorText(number), c.text);
    char text[kInfoTextSize];
    EXPECT_EQ(local.InfoText(text), -1);
    EXPECT_EQ(local.LastError(), 2);
  }
}

TEST_F(BslAdapterTest, TheSimulatedDeviceKeepsItsFlashAcrossRunsThroughTheStateFile) {
  // Unique per process: other test runs may share the temporary folder.
  std::string state = testing::TempDir() + "bsl_state." + std::to_string(getpid()) + ".txt";
  std::remove(state.c_str());
  setenv("MSP430_SIM_STATE", state.c_str(), 1);
  uint8_t data[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  {
    BslAdapter first;
    first.SetPort("sim:MSP430F1611");
    ASSERT_TRUE(first.Open());
    ASSERT_EQ(first.Write(0x4000, data, 4), 0);
    ASSERT_TRUE(first.Close());
  }
  {
    BslAdapter second;
    second.SetPort("sim:MSP430F1611");
    ASSERT_TRUE(second.Open());
    uint8_t back[4] = {};
    ASSERT_EQ(second.Read(0x4000, back, 4), 0);
    EXPECT_EQ(0, std::memcmp(back, data, 4));
  }
  unsetenv("MSP430_SIM_STATE");
  std::remove(state.c_str());
}

}  // namespace
