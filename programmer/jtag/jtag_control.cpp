// Taking an MSP430 under JTAG control, resetting, stopping and releasing its CPU, reaching its
// memory and identifying it.
#include <cstring>

#include "programmer/adapters/adapter_errors.h"
#include "programmer/adapters/device_catalogue.h"
#include "programmer/jtag/lpt_jtag_port.h"

namespace {

constexpr uint8_t kJtagId = 0x89;

constexpr uint8_t kIrControl = 0x13;
constexpr uint8_t kIrControlCapture = 0x14;
constexpr uint8_t kIrRelease = 0x15;
constexpr uint8_t kIrConfigFuses = 0x29;
constexpr uint8_t kIrData16 = 0x41;
constexpr uint8_t kIrDataQuick = 0x43;
constexpr uint8_t kIrAddress16 = 0x83;
constexpr uint8_t kIrAddressCapture = 0x84;
constexpr uint8_t kIrDataToAddress = 0x85;

constexpr uint16_t kJtagRead = 0x2401;
constexpr uint16_t kJtagReadHalted = 0x2409;
constexpr uint16_t kJtagWriteHalted = 0x2408;
constexpr uint16_t kJtagByteWriteHalted = 0x2418;
constexpr uint16_t kJtagPowerOnReset = 0x2C01;
constexpr uint16_t kJtagLoadPc = 0x3401;

constexpr uint16_t kSynchronised = 0x0200;
constexpr uint16_t kFetchState = 0x0080;

constexpr uint16_t kBranchImmediate = 0x4030;
constexpr uint16_t kJumpToSelf = 0x3FFF;
constexpr uint16_t kNop = 0x4303;

constexpr uint16_t kWatchdog = 0x0120;
constexpr uint16_t kWatchdogHold = 0x5A80;
constexpr uint16_t kIdBlock = 0x0FF0;
constexpr uint16_t kResetVector = 0xFFFE;

}  // namespace

bool LptJtagPort::FuseBlown() {
  for (int i = 0; i < 3; ++i) {
    ShiftIr(kIrControlCapture);
    if (ShiftDr(0xAAAA, 16) == 0x5555) return true;
  }
  ShiftDr(0, 16);
  return false;
}

int LptJtagPort::PowerOnReset() {
  ShiftIr(kIrControl);
  ShiftDr(kJtagPowerOnReset, 16);
  ShiftDr(kJtagRead, 16);
  TclkOp(2), TclkOp(2);
  SetTclk(false);
  uint8_t id = ShiftIr(kIrAddressCapture);
  SetTclk(true);
  PokeMemory(16, kWatchdog, kWatchdogHold);
  if (id != kJtagId) {
    lastError = RawBadJtagId;
    return -1;
  }
  return 0;
}

int LptJtagPort::WaitFetchState() {
  ShiftIr(kIrControlCapture);
  for (int i = 0; i < 50; ++i) {
    TclkOp(2);
    if (ShiftDr(0, 16) & kFetchState) return 0;
  }
  return -1;
}

void LptJtagPort::StopCpu() {
  WaitFetchState();
  SetTclk(false);
  ShiftIr(kIrControl), ShiftDr(kJtagRead, 16);
  ShiftIr(kIrData16), ShiftDr(kJumpToSelf, 16);
  TclkOp(3);
  ShiftIr(kIrControl), ShiftDr(kJtagReadHalted, 16);
  SetTclk(true);
}

void LptJtagPort::FreeCpu() {
  SetTclk(false);
  ShiftIr(kIrControl), ShiftDr(kJtagRead, 16);
  ShiftIr(kIrAddressCapture);
  SetTclk(true);
}

void LptJtagPort::Release() {
  ShiftIr(kIrRelease);
  targetHeld = false;
}

int LptJtagPort::LoadPc(uint16_t address) {
  WaitFetchState();
  ShiftIr(kIrControl), ShiftDr(kJtagLoadPc, 16);
  ShiftIr(kIrData16), ShiftDr(kBranchImmediate, 16);
  TclkOp(3);
  ShiftDr(address, 16);
  TclkOp(3), TclkOp(3);
  ShiftIr(kIrAddressCapture);
  if (ShiftDr(0, 16) != address) return -1;
  ShiftIr(kIrControl), ShiftDr(kJtagRead, 16);
  return 0;
}

void LptJtagPort::ReleaseTarget(uint16_t address) {
  targetHeld = false;
  if (address == kResetVector) {
    ShiftIr(kIrControl);
    ShiftDr(kJtagPowerOnReset, 16);
    ShiftDr(kJtagRead, 16);
  } else {
    LoadPc(address);
  }
  ShiftIr(kIrRelease);
}

void LptJtagPort::PokeMemory(int width, uint16_t address, uint16_t value) {
  StopCpu();
  SetTclk(false);
  ShiftIr(kIrControl), ShiftDr(width == 16 ? kJtagWriteHalted : kJtagByteWriteHalted, 16);
  ShiftIr(kIrAddress16), ShiftDr(address, 16);
  ShiftIr(kIrDataToAddress), ShiftDr(value, 16);
  SetTclk(true);
  FreeCpu();
}

void LptJtagPort::QuickRead(uint16_t start, uint32_t count, uint16_t* buffer) {
  LoadPc(static_cast<uint16_t>(start - 2));
  ShiftIr(kIrData16), ShiftDr(kJumpToSelf, 16);
  TclkOp(3);
  ShiftIr(kIrControl), ShiftDr(kJtagReadHalted, 16);
  ShiftIr(kIrDataQuick);
  for (uint32_t i = 0; i < count; ++i) {
    TclkOp(3);
    buffer[i] = ShiftDr(0, 16);
  }
  ShiftIr(kIrControl), ShiftDr(kJtagRead, 16);
}

int LptJtagPort::SyncCpu() {
  ShiftIr(kIrControlCapture);
  uint16_t v = ShiftDr(0, 16);
  SetTclk(true);
  if (!(v & kSynchronised)) {
    ShiftIr(kIrControl), ShiftDr(kJtagRead, 16);
    for (int i = 0;; ++i) {
      v = ShiftDr(0, 16);
      if (v & kSynchronised) break;
      if (i == 49) return -1;
      Sleep(1);
    }
  }
  if (v & 0x0002) {
    SetTclk(false);
    ShiftIr(kIrControl), ShiftDr(kJtagRead, 16);
    SetTclk(true);
  } else {
    ShiftIr(kIrControl), ShiftDr(kJtagRead, 16);
  }
  if (WaitFetchState() != 0) return -1;
  ShiftIr(kIrData16), ShiftDr(kNop, 16);
  TclkOp(2);
  ShiftIr(kIrControlCapture);
  return (ShiftDr(0, 16) & kFetchState) ? 0 : -1;
}

int LptJtagPort::EnterJtag() {
  TapReset();
  if (FuseBlown()) return -1;
  ShiftIr(kIrControl), ShiftDr(kJtagRead, 16);
  if (ShiftIr(kIrControlCapture) != kJtagId) return -1;
  for (int i = 0;; ++i) {
    if (ShiftDr(0, 16) & kSynchronised) break;
    if (i == 49) return -1;
    Sleep(1);
  }
  if (PowerOnReset() != 0) return -1;
  if (SyncCpu() != 0) return -1;
  targetHeld = true;
  return 0;
}

int LptJtagPort::ResetTarget(int methods, bool execute, bool release) {
  if (methods & 1) {
    ReleaseTarget(kResetVector);
    if (release) {
      RestLines();
      return 0;
    }
    if (EnterJtag() == 0) {
      if (execute) Release();
      return 0;
    }
  }
  if (methods & 2) {
    ResetPulse();
    if (release) {
      RestLines();
      return 0;
    }
    if (EnterJtag() == 0) {
      if (execute) Release();
      return 0;
    }
  }
  if (methods & 4) {
    SetSupply(false);
    Sleep(3000);
    SetSupply(true);
    Sleep(10);
    if (EnterJtag() != 0) {
      lastError = RawResetFailed;
      return -1;
    }
    if (!execute) return 0;
    Release();
    if (release) RestLines();
    return 0;
  }
  lastError = RawResetFailed;
  return -1;
}

int LptJtagPort::IdentifyTarget(DeviceInfo& info) {
  SetTms(true);
  TclkStrobes(50000);
  SetSupply(true);
  RestLines();
  ConnectLines();
  if (ResetTarget(2 | 4, false, false) != 0) {
    lastError = FuseBlown() ? RawFuseBlown : RawDeviceNotFound;
    return -1;
  }
  uint16_t words[8];
  QuickRead(kIdBlock, 8, words);
  uint8_t block[16];
  for (int i = 0; i < 8; ++i) {
    block[2 * i] = static_cast<uint8_t>(words[i]);
    block[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
  }
  if (ShiftIr(kIrConfigFuses) != kJtagId) {
    lastError = RawFuseReadFailed;
    return -1;
  }
  uint16_t fuses = ShiftDr(0, 8);
  std::memcpy(info.idBlock, block, sizeof block);
  info.configValue = fuses;
  int row = FindDevice(block, fuses);
  identifiedRow = static_cast<uint32_t>(row);
  FillDeviceInfo(row, info);
  if (row == 0) {
    lastError = RawUnknownDevice;
    return -1;
  }
  return 0;
}

void LptJtagPort::DisconnectTarget(bool supplyOff) {
  if (!portAccess.IsOpen()) return;
  ReleaseTarget(kResetVector);
  if (supplyOff) SetSupply(false);
  RestLines();
}
