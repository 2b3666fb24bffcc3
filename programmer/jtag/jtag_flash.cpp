// Flash erase and programming through the device's own flash controller, and the signature check
// that stands in for reading a range back. The flash timing comes from counted TCLK pulses.
#include "programmer/adapters/adapter_errors.h"
#include "programmer/jtag/lpt_jtag_port.h"

namespace {

constexpr uint16_t kFctl1 = 0x0128;
constexpr uint16_t kFctl2 = 0x012A;
constexpr uint16_t kFctl3 = 0x012C;
constexpr uint16_t kSegmentErase = 0xA502;
constexpr uint16_t kMainErase = 0xA504;
constexpr uint16_t kAllErase = 0xA506;
constexpr uint16_t kWriteMode = 0xA540;
constexpr uint16_t kModeOff = 0xA500;
constexpr uint16_t kFlashClock = 0xA540;
constexpr uint16_t kUnlock = 0xA500;
constexpr uint16_t kDummyWrite = 0x55AA;

constexpr uint32_t kSegmentEraseStrobes = 4820;
constexpr uint32_t kMassEraseStrobes = 10000;
constexpr int kMassEraseRepetitions = 19;
constexpr uint32_t kWordStrobes = 39;

constexpr uint16_t kPsaPolynomial = 0x0805;

}  // namespace

void LptJtagPort::MemoryWrite(uint16_t address, uint16_t word) {
  ShiftIr(0x83), ShiftDr(address, 16);
  ShiftIr(0x85), ShiftDr(word, 16);
  TclkOp(3);
}

void LptJtagPort::FlashErase(int type, uint16_t address) {
  uint16_t mode = kAllErase;
  uint32_t strobes = kMassEraseStrobes;
  int repetitions = kMassEraseRepetitions;
  if (type == 0) {
    mode = kSegmentErase, strobes = kSegmentEraseStrobes, repetitions = 1;
  } else if (type == 1) {
    mode = kMainErase;
  }
  for (int r = 0; r < repetitions; ++r) {
    StopCpu();
    SetTclk(false);
    ShiftIr(0x13), ShiftDr(0x2408, 16);
    MemoryWrite(kFctl1, mode);
    MemoryWrite(kFctl2, kFlashClock);
    MemoryWrite(kFctl3, kUnlock);
    MemoryWrite(address, kDummyWrite);
    ShiftIr(0x13), ShiftDr(0x2409, 16);
    TclkStrobes(strobes);
    ShiftIr(0x13), ShiftDr(0x2408, 16);
    ShiftIr(0x83), ShiftDr(kFctl1, 16);
    ShiftIr(0x85), ShiftDr(kModeOff, 16);
    SetTclk(true);
    FreeCpu();
  }
}

void LptJtagPort::FlashProgram(uint16_t start, uint32_t count, const uint16_t* words) {
  StopCpu();
  SetTclk(false);
  ShiftIr(0x13), ShiftDr(0x2408, 16);
  MemoryWrite(kFctl1, kWriteMode);
  MemoryWrite(kFctl2, kFlashClock);
  MemoryWrite(kFctl3, kUnlock);
  for (uint32_t i = 0; i < count; ++i) {
    ShiftIr(0x13), ShiftDr(0x2408, 16);
    MemoryWrite(static_cast<uint16_t>(start + 2 * i), words[i]);
    ShiftIr(0x13), ShiftDr(0x2409, 16);
    TclkStrobes(kWordStrobes);
  }
  ShiftIr(0x13), ShiftDr(0x2408, 16);
  ShiftIr(0x83), ShiftDr(kFctl1, 16);
  ShiftIr(0x85), ShiftDr(kModeOff, 16);
  SetTclk(true);
  FreeCpu();
}

int LptJtagPort::SignatureCompare(uint16_t start, uint32_t count, const uint16_t* words) {
  PowerOnReset();
  ShiftIr(0x13), ShiftDr(0x2401, 16);
  WaitFetchState();
  ShiftIr(0x41), ShiftDr(0x4030, 16);
  TclkOp(3);
  ShiftDr(static_cast<uint16_t>(start - 2), 16);
  TclkOp(3), TclkOp(3), TclkOp(3);
  ShiftIr(0x84);
  ShiftDr(0, 16);
  ShiftIr(0x44);
  uint16_t expected = static_cast<uint16_t>(start - 2);
  for (uint32_t i = 0; i < count; ++i) {
    if (expected & 0x8000) {
      expected = static_cast<uint16_t>(((expected ^ kPsaPolynomial) << 1) | 1);
    } else {
      expected = static_cast<uint16_t>(expected << 1);
    }
    expected ^= words ? words[i] : 0xFFFF;
    // One pass through Capture-DR and Update-DR while TCLK is high compresses the word.
    SetTclk(true);
    SetTck(false);
    SetTms(true);
    TckOp(3);
    SetTms(false);
    TckOp(3);
    TckOp(3);
    SetTms(true);
    TckOp(3);
    SetTck(true);
    SetTms(false);
    TckOp(2);
    SetTclk(false);
  }
  ShiftIr(0x46);
  uint16_t v = ShiftDr(0, 16);
  SetTclk(true);
  if (v != expected) {
    lastError = RawVerifyFailed;
    return -1;
  }
  return 0;
}
