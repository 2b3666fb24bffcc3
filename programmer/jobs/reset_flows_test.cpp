// A reset ahead of the other steps of a job, on every adapter kind against its simulated target:
// the steps after it work on the target taken again, and the device holds what they report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "programmer/adapters/bsl_adapter.h"
#include "programmer/adapters/fet_adapter.h"
#include "programmer/image/image_files.h"
#include "programmer/jobs/job_test_support.h"
#include "programmer/jtag/raw_jtag_adapter.h"

namespace {

constexpr uint32_t kCode = 0xC000;
constexpr uint32_t kCodeLength = 0x200;
constexpr uint32_t kVectors = 0xFFE0;

enum class Start { Blank, Other, Firmware };

struct ResetCase {
  const char* flags;
  Start start;
  bool ok;
  bool holdsFirmware;  // after the job; otherwise blank
};

// Every step a job can take after a reset that let the target run, each from the start it needs.
const ResetCase kCases[] = {
    {"e", Start::Other, true, false},   {"eb", Start::Other, true, false},     {"ep", Start::Other, true, true},
    {"ebp", Start::Other, true, true},  {"epv", Start::Other, true, true},     {"ebpv", Start::Other, true, true},
    {"p", Start::Blank, true, true},    {"pv", Start::Blank, true, true},      {"v", Start::Firmware, true, true},
    {"r", Start::Firmware, true, true}, {"b", Start::Firmware, false, true},   {"bv", Start::Blank, false, false},
};

uint32_t Flags(const char* letters) {
  uint32_t flags = JobReset;
  for (const char* c = letters; *c; ++c) {
    switch (*c) {
      case 'e': flags |= JobErase; break;
      case 'b': flags |= JobBlankCheck; break;
      case 'p': flags |= JobProgram; break;
      case 'v': flags |= JobVerify; break;
      case 'r': flags |= JobRead; break;
    }
  }
  return flags;
}

// Code and a vector table that starts it; "other" code keeps the vectors, so the loader's
// password is the same.
void FillFirmware(MemoryImage& image, uint8_t seed) {
  image.Clear();
  for (uint32_t a = 0; a < kCodeLength; ++a) image.SetByte(kCode + a, static_cast<uint8_t>(seed + a * 3));
  for (uint32_t a = kVectors; a <= 0xFFFF; a += 2) {
    image.SetByte(a, static_cast<uint8_t>(kCode));
    image.SetByte(a + 1, static_cast<uint8_t>(kCode >> 8));
  }
}

const char* KindName(int kind) { return kind == AdapterBsl ? "BSL" : kind == AdapterRaw ? "RAW" : "FET"; }

class ResetFlowsTest : public JobTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    state_ = (dir_ / "state.txt").string();
    setenv("MSP430_SIM_STATE", state_.c_str(), 1);
    setenv("BURNIX_MSP430_LIBRARY", BURNIX_BIN_DIR "/libmsp430-sim.so", 1);
  }
  void TearDown() override {
    JobTest::TearDown();
    adapter_.reset();
    unsetenv("MSP430_SIM_STATE");
    unsetenv("BURNIX_MSP430_LIBRARY");
  }

  // A new adapter of the kind on a device whose flash the state file holds.
  void Connect() {
    runner_.reset();
    probe_.reset();
    adapter_.reset();
    switch (GetParam()) {
      case AdapterBsl: {
        auto bsl = std::make_unique<BslAdapter>();
        uint8_t password[kBslPasswordSize];
        for (uint32_t i = 0; i < kBslPasswordSize; ++i) password[i] = static_cast<uint8_t>(image_.GetCell(kVectors + i));
        bsl->SetPassword(password);
        adapter_ = std::move(bsl);
        break;
      }
      case AdapterRaw: adapter_ = std::make_unique<RawJtagAdapter>(); break;
      default: adapter_ = std::make_unique<FetAdapter>(); break;
    }
    Attach(*adapter_, "sim:MSP430F149");
  }

  void WriteState(Start start) {
    std::remove(state_.c_str());
    if (start == Start::Blank) return;
    MemoryImage flash;
    FillFirmware(flash, start == Start::Firmware ? 0x10 : 0x80);
    FileContext context(flash);
    ASSERT_EQ(WriteTiTxt(context, state_), 1);
  }

  // The device's flash as the simulator left it in the state file.
  void ReadState(MemoryImage& flash) {
    flash.Clear();
    if (!std::ifstream(state_)) return;
    FileContext context(flash);
    ReadTiTxt(context, state_);
  }

  std::string state_;
  std::unique_ptr<TargetAdapter> adapter_;
};

TEST_P(ResetFlowsTest, StepsAfterAResetWorkOnTheTargetOrFail) {
  MemoryImage firmware;
  FillFirmware(firmware, 0x10);
  for (const ResetCase& c : kCases) {
    SCOPED_TRACE(std::string(KindName(GetParam())) + " +" + c.flags);
    WriteState(c.start);
    FillFirmware(image_, 0x10);
    Connect();
    RunJob(Flags(c.flags));
    auto log = exchange_.LogTexts();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[2], "Reset target..OK") << ::testing::PrintToString(log);
    const auto messages = exchange_.Messages();
    const bool failed = std::any_of(messages.begin(), messages.end(),
                                    [](const auto& m) { return m.code == NotifyErrorMark && m.argument == 1; });
    EXPECT_EQ(!failed && runner_->jobFlags == 0, c.ok) << ::testing::PrintToString(log);
    runner_.reset();
    probe_.reset();
    adapter_.reset();

    MemoryImage flash;
    ReadState(flash);
    bool holdsFirmware = true;
    bool blank = true;
    for (uint32_t a = 0x1000; a <= 0xFFFF; ++a) {
      const uint16_t cell = flash.GetCell(a);
      const bool erased = (cell & CellEmpty) || (cell & 0xFF) == 0xFF;
      const uint16_t expected = firmware.GetCell(a);
      const bool expectedErased = (expected & CellEmpty) || (expected & 0xFF) == 0xFF;
      if (!erased) blank = false;
      if (erased != expectedErased || (!erased && (cell & 0xFF) != (expected & 0xFF))) holdsFirmware = false;
    }
    EXPECT_EQ(holdsFirmware, c.holdsFirmware);
    EXPECT_EQ(blank, !c.holdsFirmware);
    if (std::string(c.flags) == "r") {
      for (uint32_t a = kCode; a < kCode + kCodeLength; ++a)
        ASSERT_EQ(image_.GetCell(a) & 0xFF, firmware.GetCell(a) & 0xFF) << std::hex << a;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryAdapterKind, ResetFlowsTest, ::testing::Values(AdapterBsl, AdapterRaw, AdapterFet),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(KindName(info.param)); });

}  // namespace
