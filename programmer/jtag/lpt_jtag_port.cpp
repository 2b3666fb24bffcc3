// The parallel port's lines, the fixed line sequences and the JTAG primitives.
#include "programmer/jtag/lpt_jtag_port.h"

#include <cstring>

#include "platform/registry_ports.h"
#include "programmer/adapters/adapter_errors.h"
#include "programmer/strings/string_table.h"
#include "programmer/strings/text_ids.h"

namespace {

constexpr uint32_t kSupplyFirst = 0xE0;  // bits 5 to 7
constexpr uint32_t kSupplyLast = 0x10;   // bit 4
constexpr uint32_t kSupplyAll = 0xF0;
constexpr uint32_t kResetPair = 0x03;
constexpr uint32_t kTiberInUse = 0x02;
constexpr uint32_t kConnectB = 0x04;
constexpr uint32_t kConnectA = 0x08;

constexpr uint16_t kFirstBase = 0x378;

}  // namespace

LptJtagPort::LptJtagPort(Clock& clock) : hardwareClock_(clock), clock_(&clock) {
  portAccess.Open();
  portFailure_ = portAccess.FailureReason();
  UseClock(clock);
}

LptJtagPort::~LptJtagPort() {
  portAccess.Attach(nullptr);
  if (portAccess.IsOpen()) portAccess.Close();
}

void LptJtagPort::UseClock(Clock& clock) {
  clock_ = &clock;
  ticksPerMicrosecond = double(clock.CounterFrequency()) * 0.000001;
}

std::string LptJtagPort::StandInName(const std::string& name, uint32_t atBase) const {
  if (FindPortScheme(name)) return name;
  std::string mapped;
  const char* lpt = LptPortName(static_cast<uint16_t>(atBase));
  if (lpt && LookupPortMapping(lpt, mapped) && FindPortScheme(mapped)) return mapped;
  return {};
}

bool LptJtagPort::SelectStandIn(const std::string& name) {
  if (standIn_ && name == standInName_) return true;
  portAccess.Attach(nullptr);
  standIn_.reset();
  standInName_.clear();
  std::optional<PortScheme> scheme = FindPortScheme(name);
  if (!scheme || !scheme->openParallel) {
    portFailure_ = "no parallel port behind \"" + name + "\"";
    return false;
  }
  standIn_ = scheme->openParallel(name, portFailure_);
  if (!standIn_) return false;
  standInName_ = name;
  return true;
}

int LptJtagPort::SelectPort(const char* name) {
  std::string text = name ? name : "";
  uint32_t selected = 0x378;
  if (text.find("LPT2") != std::string::npos) {
    selected = 0x278;
  } else if (text.find("LPT3") != std::string::npos) {
    selected = 0x3BC;
  }
  if (std::string standIn = StandInName(text, selected); !standIn.empty()) {
    if (!SelectStandIn(standIn)) {
      lastError = RawPortAccessFailed;
      return -1;
    }
    portAccess.Attach(standIn_.get());
    UseClock(standIn_->TimingClock());
  } else {
    // A device path is that device, and only a parallel port will do: any other would quietly
    // leave the job to parport0.
    if (!text.empty() && text[0] == '/') {
      if (!IsParallelPortDevice(text)) {
        portFailure_ = FormatText(TextNotParallelPort, text.c_str());
        lastError = RawPortAccessFailed;
        return -1;
      }
      if (text != devicePath_) {
        portAccess.Close();
        portAccess.MapPort(kFirstBase, text);
        devicePath_ = text;
      }
    }
    // A port of our own (a test's) stays attached; the stand-in gives way to the hardware.
    if (standIn_ && portAccess.Attached() == standIn_.get()) portAccess.Attach(nullptr);
    UseClock(hardwareClock_);
    if (!portAccess.IsOpen() && !portAccess.Open()) {
      portFailure_ = portAccess.FailureReason();
      lastError = RawPortAccessFailed;
      return -1;
    }
  }
  base = selected;
  // On this system the port must also be ours alone: a busy or missing device is no port access.
  if (!portAccess.Claim(static_cast<uint16_t>(base))) {
    portFailure_ = portAccess.FailureReason();
    lastError = RawPortAccessFailed;
    return -1;
  }
  return 0;
}

void LptJtagPort::ClosePort() {
  if (standIn_) standIn_->Close();
}

void LptJtagPort::WriteData() { portAccess.WritePort(static_cast<uint16_t>(base), static_cast<uint8_t>(dataShadow)); }

void LptJtagPort::WriteControl() {
  portAccess.WritePort(static_cast<uint16_t>(base + 2), static_cast<uint8_t>(controlShadow));
}

void LptJtagPort::SetDataBits(uint32_t mask, bool level) {
  dataShadow = level ? (dataShadow | mask) : (dataShadow & ~mask);
  WriteData();
}

void LptJtagPort::SetControlBits(uint32_t mask, bool level) {
  controlShadow = level ? (controlShadow | mask) : (controlShadow & ~mask);
  WriteControl();
}

bool LptJtagPort::ReadStatus(uint8_t mask) { return portAccess.ReadPort(static_cast<uint16_t>(base + 1)) & mask; }

void LptJtagPort::SetSupply(bool on) {
  if (on) {
    SetDataBits(kSupplyFirst, true);
    SetDataBits(kSupplyLast, true);
  } else {
    SetDataBits(kSupplyAll, false);
  }
  Sleep(10);
}

void LptJtagPort::RestLines() {
  targetHeld = false;
  SetControlBits(kTiberInUse | kConnectA, false);
  SetTdi(false);
  SetTms(true);
  SetTck(true);
  SetTdi(true);
  SetControlBits(kResetPair, false);
  Sleep(10);
  Sleep(10);
  SetControlBits(kConnectB, false);
  Sleep(10);
  SetDataBits(kTiberOut, true);
}

void LptJtagPort::ConnectLines() {
  SetControlBits(kConnectA, true);
  Sleep(10);
  SetControlBits(kConnectB, true);
  Sleep(10);
}

void LptJtagPort::ResetPulse() {
  SetControlBits(kResetPair, true);
  Sleep(50);
  SetControlBits(kResetPair, false);
  Sleep(10);
}

void LptJtagPort::TckOp(int op) {
  switch (op) {
    case 0: SetTck(false); break;
    case 1: SetTck(true); break;
    case 2: SetTck(false), SetTck(true); break;
    case 3: SetTck(true), SetTck(false); break;
    default: break;
  }
}

void LptJtagPort::TclkOp(int op) {
  auto spin = [this] {
    volatile uint32_t i = 0;
    while (i < spinCount) i = i + 1;
  };
  switch (op) {
    case 0: SetTclk(false); break;
    case 1: SetTclk(true); break;
    case 2: SetTclk(false), spin(), SetTclk(true); break;
    case 3: SetTclk(true), spin(), SetTclk(false); break;
    default: break;
  }
}

void LptJtagPort::TclkStrobes(uint32_t count) {
  for (uint32_t i = 1; i < count; ++i) TclkOp(3);
}

uint8_t LptJtagPort::ShiftIr(uint8_t code) {
  const bool tdi = dataShadow & kTdi;
  SetTms(true);
  TckOp(2), TckOp(2);
  SetTms(false);
  TckOp(2), TckOp(2);
  uint8_t result = 0;
  for (int i = 0; i < 8; ++i) {
    SetTdi((code >> i) & 1);
    if (i == 7) SetTms(true);
    TckOp(2);
    result = static_cast<uint8_t>(result << 1 | (ReadStatus(kTdo) ? 1 : 0));
  }
  SetTdi(tdi);
  TckOp(2);
  SetTms(false);
  TckOp(2);
  SetTms(true);
  return result;
}

uint16_t LptJtagPort::ShiftDr(uint16_t value, int bits) {
  if (bits > 16) bits = 16;
  if (bits < 1) bits = 1;
  const bool tdi = dataShadow & kTdi;
  SetTms(true);
  TckOp(2);
  SetTms(false);
  TckOp(2), TckOp(2);
  uint16_t result = 0;
  for (int i = bits - 1; i >= 0; --i) {
    SetTdi((value >> i) & 1);
    if (i == 0) SetTms(true);
    TckOp(2);
    result = static_cast<uint16_t>(result << 1 | (ReadStatus(kTdo) ? 1 : 0));
  }
  SetTdi(tdi);
  TckOp(2);
  SetTms(false);
  TckOp(2);
  SetTms(true);
  return result;
}

void LptJtagPort::TapReset() {
  SetTck(false);
  SetTms(false);
  Sleep(50);
  SetTms(true), Sleep(50);
  SetTms(false), Sleep(50);
  SetTms(true), Sleep(50);
  for (int i = 0; i < 6; ++i) TckOp(2);
  SetTck(false);
  SetTms(false);
  SetTck(true);
}

void LptJtagPort::WaitMicroseconds(uint32_t microseconds) {
  uint64_t start = 0, now = 0;
  if (!clock_->Counter(start)) return;
  do {
    if (!clock_->Counter(now)) return;
  } while (double(now - start) / ticksPerMicrosecond < microseconds);
}
