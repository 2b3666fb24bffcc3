// The Tiber smart adapter: a one-wire link to its controller on data bit 7 and status bit 4, with
// the 1-Wire slot times slowed down ten times, and the fuse blowing built on it.
#include <cstdio>
#include <cstring>
#include <vector>

#include "programmer/adapters/adapter_errors.h"
#include "programmer/adapters/device_catalogue.h"
#include "programmer/jtag/lpt_jtag_port.h"

namespace {

constexpr uint8_t kRequestStart = 0x55;
constexpr uint8_t kReplyStart = 0xAA;
constexpr uint8_t kMaxReplyData = 8;
constexpr int kAttempts = 3;

constexpr uint8_t kIdentify = 1;
constexpr uint8_t kPrepareTdi = 5;
constexpr uint8_t kVoltageOnTest = 6;
constexpr uint8_t kVoltageOnTdi = 7;
constexpr uint8_t kCommandDone = 3;

constexpr uint32_t kDataBit3 = 0x08;
constexpr uint32_t kAdapterReset = 0x40;  // data bit 6
constexpr uint32_t kTiberInUse = 0x02;    // control bit 1

}  // namespace

uint8_t TiberCrc8(const uint8_t* bytes, int count) {
  uint8_t crc = 0;
  for (int i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int b = 0; b < 8; ++b) {
      if (crc & 1) crc ^= 0x30;
      crc >>= 1;
    }
  }
  return crc;
}

void LptJtagPort::LinkReset() {
  SetDataBits(kTiberOut, false);
  WaitMicroseconds(4800);
  SetDataBits(kTiberOut, true);
  WaitMicroseconds(700);
  ReadStatus(kTiberIn);  // the presence pulse is not needed
  WaitMicroseconds(4100);
}

void LptJtagPort::WriteLinkBit(bool bit) {
  SetDataBits(kTiberOut, false);
  WaitMicroseconds(bit ? 60 : 600);
  SetDataBits(kTiberOut, true);
  WaitMicroseconds(bit ? 640 : 100);
}

bool LptJtagPort::ReadLinkBit() {
  SetDataBits(kTiberOut, false);
  WaitMicroseconds(60);
  SetDataBits(kTiberOut, true);
  WaitMicroseconds(90);
  bool bit = ReadStatus(kTiberIn);
  WaitMicroseconds(550);
  return bit;
}

void LptJtagPort::WriteLinkByte(uint8_t byte) {
  for (int i = 0; i < 8; ++i) WriteLinkBit((byte >> i) & 1);
}

uint8_t LptJtagPort::ReadLinkByte() {
  uint8_t byte = 0;
  for (int i = 0; i < 8; ++i) byte = static_cast<uint8_t>(byte | (ReadLinkBit() ? 1 << i : 0));
  return byte;
}

void LptJtagPort::RestartAdapter() {
  SetDataBits(kDataBit3, false);
  SetDataBits(kAdapterReset, false);
  Sleep(10);
  SetDataBits(kAdapterReset, true);
  Sleep(50);
  LinkReset();
  Sleep(10);
}

int LptJtagPort::TiberExchange(uint8_t command, uint32_t waitMs, const uint8_t* payload, int length,
                               uint8_t* reply) {
  std::vector<uint8_t> request{kRequestStart, command, static_cast<uint8_t>(length)};
  request.insert(request.end(), payload, payload + length);
  request.push_back(TiberCrc8(request.data() + 1, int(request.size()) - 1));
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt == 2) {
      LinkReset();
      Sleep(10);
    }
    for (uint8_t byte : request) {
      WaitMicroseconds(700);
      WriteLinkByte(byte);
    }
    Sleep(waitMs);
    reply[0] = ReadLinkByte();
    if (reply[0] != kReplyStart) continue;
    reply[1] = ReadLinkByte();
    reply[2] = ReadLinkByte();
    if (reply[2] > kMaxReplyData) continue;
    for (int i = 0; i <= reply[2]; ++i) reply[3 + i] = ReadLinkByte();
    if (TiberCrc8(reply + 1, 3 + reply[2]) != 0) continue;
    return 0;
  }
  lastError = RawTiberNotFound;
  return -1;
}

int LptJtagPort::TiberIdentify(char* text) {
  uint8_t reply[4 + kMaxReplyData];
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    RestartAdapter();
    if (TiberExchange(kIdentify, 1, nullptr, 0, reply) != 0) continue;
    if (reply[1] != kIdentify || reply[2] < 4) {
      lastError = RawTiberSyncFailed;
      continue;
    }
    const uint8_t* d = reply + 3;
    char line[128];
    std::snprintf(line, sizeof line, "Tiber! adapter hw %d.%d sw %d.%d sn %.2X %.2d/%.2d", d[0] >> 4, d[0] & 15,
                  d[1] >> 4, d[1] & 15, d[3], d[2] & 15, d[2] >> 4);
    if (text) std::strcpy(text, line);
    return 0;
  }
  return -1;
}

int LptJtagPort::TiberCommand(uint8_t command, uint32_t waitMs) {
  uint8_t reply[4 + kMaxReplyData];
  Sleep(1);
  if (TiberExchange(command, waitMs, nullptr, 0, reply) != 0) return -1;
  if (reply[1] != kCommandDone) {
    lastError = RawTiberSyncFailed;
    return -1;
  }
  return 0;
}

int LptJtagPort::BlowFuse() {
  SetDataBits(kTiberOut, true);
  SetControlBits(kTiberInUse, true);
  const bool testPin = HasTestPin(static_cast<int>(identifiedRow)) != 0;
  bool failed = TiberIdentify(nullptr) != 0;
  if (!failed && !testPin) {
    ShiftIr(0x13), ShiftDr(0x7201, 16);
    failed = TiberCommand(kPrepareTdi, 3) != 0;
  }
  if (!failed) {
    Sleep(1);
    ShiftIr(0x22);
    if (TiberCommand(testPin ? kVoltageOnTest : kVoltageOnTdi, 120) != 0) {
      lastError = lastError == RawTiberSyncFailed ? RawVoltageError : RawTiberSyncFailed;
      failed = true;
    }
  }
  if (!failed) {
    Sleep(200);
    ShiftIr(0x24);
    Sleep(10);
  }
  RestartAdapter();
  TapReset();
  SetSupply(false);
  RestLines();
  if (failed) return -1;
  SetSupply(true);
  RestLines();
  ConnectLines();
  if (ResetTarget(2 | 4, false, false) == 0) {
    lastError = RawFuseNotBlown;
    return -1;
  }
  return FuseBlown() ? 0 : -1;
}
