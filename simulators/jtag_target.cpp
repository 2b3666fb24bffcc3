#include "simulators/jtag_target.h"

#include "programmer/adapters/device_catalogue.h"

namespace {

constexpr uint8_t kJtagIdReversed = 0x91;  // 0x89 leaves most significant bit first

constexpr uint16_t kTce1 = 0x0400;
constexpr uint16_t kPor = 0x0800;
constexpr uint16_t kSwitch = 0x4000;
constexpr uint16_t kLiveBits = 0x0280;
constexpr uint16_t kControlDefault = 0x2000;

constexpr uint16_t kWatchdog = 0x0120;
constexpr uint16_t kFctl1 = 0x0128, kFctl2 = 0x012A, kFctl3 = 0x012C;
constexpr uint8_t kErase = 0x02, kMeras = 0x04, kWrt = 0x40;
constexpr uint8_t kKeyv = 0x02, kAccvifg = 0x04, kLock = 0x10;

constexpr uint32_t kWriteCycles = 35;
constexpr uint32_t kSegmentEraseCycles = 4819;
constexpr uint32_t kMassEraseCycles = 5297;
constexpr uint32_t kMassEraseTotal = 95200;  // 200 ms at 476 kHz
constexpr uint16_t kBusyRead = 0x3FFF;
constexpr uint32_t kResetCycles = 3;

}  // namespace

JtagTarget::JtagTarget(DeviceModel& device, const JtagTargetOptions& options)
    : device_(device), options_(options) {
  if (options_.fuseBlown) device_.BlowFuse();
  if (options_.unknownDevice) {
    // A family code no catalogue row knows.
    device_.Poke(kIdBlockStart, 0xF1);
    device_.Poke(kIdBlockStart + 1, 0x99);
  }
}

bool JtagTarget::Tdo() const { return !(powered_ && pins_.connected) || tdo_; }

void JtagTarget::Drive(const JtagPins& in) {
  if (in.powered != powered_) in.powered ? PowerUp() : PowerDown();
  if (!powered_ || !in.connected) {
    pins_ = in;
    seen_ = false;
    return;
  }
  if (!seen_) {
    // A freshly enabled buffer passes the levels on without edges.
    seen_ = true;
    pins_ = in;
    if (in.reset != rstPin_) {
      rstPin_ = in.reset;
      if (rstPin_) ResetCpu();
    }
    return;
  }
  if (in.reset != rstPin_) {
    rstPin_ = in.reset;
    if (rstPin_) {
      ResetCpu();
      cntrl_ = kControlDefault;
      released_ = true;
    } else {
      ReleaseCpu();
    }
  }
  JtagPins old = pins_;
  pins_ = in;
  if (in.tdi != old.tdi && tap_ == Tap::RunTestIdle) TclkEdge(in.tdi);
  if (in.tck != old.tck) in.tck ? TckRise() : TckFall();
}

void JtagTarget::PowerUp() {
  powered_ = true;
  seen_ = false;
  tap_ = Tap::TestLogicReset;
  ir_ = 0xFF;
  tdo_ = true;
  cntrl_ = kControlDefault;
  flash_ = FlashState{.massCycles = flash_.massCycles};
  wdt_ = 0x6900;
  phase_ = Phase::ResetSequence;
  resetCycles_ = kResetCycles;
  released_ = false;
  ReleaseCpu();
}

void JtagTarget::PowerDown() {
  if (flash_.busy) FinishFlashOp(false);
  // RAM keeps nothing without supply; it comes back with a content of its own.
  for (uint32_t a = 0; a < kSimAddressSpace; ++a) {
    MemoryRegion region = device_.RegionOf(a);
    if (region == MemoryRegion::Ram || region == MemoryRegion::Ram2) {
      device_.Poke(a, static_cast<uint8_t>(a * 0x9D + 0x5B));
    }
  }
  powered_ = false;
  seen_ = false;
  released_ = true;
  rstPin_ = false;
  tdo_ = true;
}

// --- TAP -------------------------------------------------------------------------------------

void JtagTarget::TckRise() {
  const bool tms = pins_.tms;
  switch (tap_) {
    case Tap::CaptureDr: Capture(); break;
    case Tap::ShiftDr: {
      uint16_t mask = static_cast<uint16_t>((1u << drLength_) - 1);
      drShift_ = static_cast<uint16_t>(((drShift_ << 1) | (pins_.tdi ? 1 : 0)) & mask);
      break;
    }
    case Tap::CaptureIr: irShift_ = kJtagIdReversed; break;
    case Tap::ShiftIr: irShift_ = static_cast<uint8_t>((irShift_ >> 1) | (pins_.tdi ? 0x80 : 0)); break;
    default: break;
  }
  static constexpr Tap kNext[16][2] = {
      {Tap::RunTestIdle, Tap::TestLogicReset}, {Tap::RunTestIdle, Tap::SelectDr},
      {Tap::CaptureDr, Tap::SelectIr},         {Tap::ShiftDr, Tap::Exit1Dr},
      {Tap::ShiftDr, Tap::Exit1Dr},            {Tap::PauseDr, Tap::UpdateDr},
      {Tap::PauseDr, Tap::Exit2Dr},            {Tap::ShiftDr, Tap::UpdateDr},
      {Tap::RunTestIdle, Tap::SelectDr},       {Tap::CaptureIr, Tap::TestLogicReset},
      {Tap::ShiftIr, Tap::Exit1Ir},            {Tap::ShiftIr, Tap::Exit1Ir},
      {Tap::PauseIr, Tap::UpdateIr},           {Tap::PauseIr, Tap::Exit2Ir},
      {Tap::ShiftIr, Tap::UpdateIr},           {Tap::RunTestIdle, Tap::SelectDr},
  };
  Tap next = kNext[static_cast<int>(tap_)][tms ? 1 : 0];
  bool enteringReset = next == Tap::TestLogicReset && tap_ != Tap::TestLogicReset;
  tap_ = next;
  if (enteringReset) EnterTestLogicReset();
  if (tap_ == Tap::RunTestIdle && pins_.tdi != tclk_) TclkEdge(pins_.tdi);
}

void JtagTarget::TckFall() {
  switch (tap_) {
    case Tap::ShiftDr: tdo_ = (drShift_ >> (drLength_ - 1)) & 1; break;
    case Tap::ShiftIr: tdo_ = irShift_ & 1; break;
    case Tap::UpdateDr: tdo_ = true, UpdateDr(); break;
    case Tap::UpdateIr: tdo_ = true, UpdateIr(); break;
    default: tdo_ = true; break;
  }
  if (cntrl_ & kSwitch) tdo_ = true;  // TDO is an input now
}

void JtagTarget::EnterTestLogicReset() {
  ir_ = 0xFF;
  if (device_.FuseBlown()) return;
  cntrl_ = kControlDefault;
  ReleaseCpu();
}

void JtagTarget::Capture() {
  drLength_ = 16;
  if (device_.FuseBlown()) {
    drLength_ = 1;
    drShift_ = 0;
    return;
  }
  switch (ir_) {
    case 0x13:
    case 0x14:
      drShift_ = static_cast<uint16_t>((cntrl_ & ~kLiveBits) | (InstrLoad() ? 0x0080 : 0) |
                                       (UnderJtag() ? 0x0200 : 0));
      break;
    case 0x29: drLength_ = 8, drShift_ = device_.ConfigFuses(); break;
    case 0x41:
    case 0x85: drShift_ = mdb_; break;
    case 0x43: drShift_ = BusRead(mab_, false); break;
    case 0x44:
    case 0x46: drShift_ = psa_; break;
    case 0x83:
    case 0x84: drShift_ = mab_; break;
    default: drLength_ = 1, drShift_ = 0; break;
  }
}

void JtagTarget::UpdateIr() {
  uint8_t previous = ir_;
  ir_ = irShift_;
  if (device_.FuseBlown()) return;
  switch (ir_) {
    case 0x15:
    case 0xFF: ReleaseCpu(); break;
    case 0x44: psa_ = mab_; break;
    case 0x24: CheckFuseBlow(previous); break;
    default: break;
  }
}

void JtagTarget::UpdateDr() {
  if (device_.FuseBlown() || drLength_ != 16) return;
  uint16_t value = drShift_;
  switch (ir_) {
    case 0x13: {
      uint16_t old = cntrl_;
      cntrl_ = value;
      controlWrites_.push_back(value);
      if ((value & kPor) && !(old & kPor)) {
        ResetCpu();
        phase_ = Phase::ResetHeld;
      } else if (!(value & kPor) && phase_ == Phase::ResetHeld) {
        phase_ = Phase::ResetSequence;
        resetCycles_ = kResetCycles;
      }
      if (value & kTce1) {
        if (released_ && phase_ != Phase::ResetHeld && phase_ != Phase::ResetSequence) phase_ = Phase::Fetch;
        released_ = false;
      } else {
        ReleaseCpu();
      }
      break;
    }
    case 0x41:
    case 0x85: jtagData_ = value, mdb_ = value; break;
    case 0x43: jtagData_ = value; break;
    case 0x83: mab_ = value; break;
    case 0x44:
      if (tclk_) {
        uint16_t next = (psa_ & 0x8000) ? static_cast<uint16_t>(((psa_ ^ 0x0805) << 1) | 1)
                                         : static_cast<uint16_t>(psa_ << 1);
        psa_ = next ^ BusRead(mab_, false);
      }
      break;
    default: break;
  }
}

void JtagTarget::CheckFuseBlow(uint8_t previous) {
  if (previous != 0x22) return;
  bool blown = HasTestPin(device_.Row()) ? hvTest_ : (hvTdi_ && (cntrl_ & kSwitch));
  if (blown) device_.BlowFuse();
}

// --- CPU and TCLK ----------------------------------------------------------------------------

void JtagTarget::ReleaseCpu() {
  if (!powered_) return;
  if (phase_ == Phase::ResetHeld && (cntrl_ & kPor)) return;
  if (!released_) {
    released_ = true;
  }
  // Left alone, the CPU finishes a pending reset and starts from the reset vector.
  if (phase_ == Phase::ResetHeld || phase_ == Phase::ResetSequence) {
    pc_ = device_.ReadWord(0xFFFE);
    phase_ = Phase::Fetch;
  }
  runFrom_ = pc_;
}

void JtagTarget::ResetCpu() {
  if (flash_.busy) FinishFlashOp(false);
  flash_.fctl1 = 0;
  flash_.fctl2 = 0x42;
  flash_.fctl3 = kLock;
  wdt_ = 0x6900;
  phase_ = Phase::ResetSequence;
  resetCycles_ = kResetCycles;
}

void JtagTarget::TclkEdge(bool level) {
  if (level == tclk_) return;
  tclk_ = level;
  if (!UnderJtag()) return;
  level ? TclkRise() : TclkFall();
}

uint16_t JtagTarget::DataBus() { return ir_ == 0x41 ? jtagData_ : BusRead(mab_, false); }

void JtagTarget::TclkRise() {
  if (flash_.busy) FlashClock();
  const bool read = cntrl_ & 0x0001;
  const bool byte = cntrl_ & 0x0010;
  if (ir_ == 0x43 || ir_ == 0x44) {
    mab_ = pc_;
    // Quick access cannot write flash.
    if (ir_ == 0x43 && !read && !device_.IsFlash(mab_)) BusWrite(mab_, jtagData_, false);
    return;
  }
  if (Halted()) {
    if (ir_ == 0x85) {
      if (read) {
        mdb_ = BusRead(mab_, byte);
      } else {
        BusWrite(mab_, jtagData_, byte);
      }
    }
    return;
  }
  switch (phase_) {
    case Phase::ResetHeld: return;
    case Phase::ResetSequence: mab_ = 0xFFFE; break;
    default: mab_ = pc_; break;
  }
  mdb_ = ir_ == 0x41 ? jtagData_ : BusRead(mab_, false);
}

void JtagTarget::TclkFall() {
  if (ir_ == 0x43 || ir_ == 0x44) {
    pc_ = static_cast<uint16_t>(pc_ + 2);
    return;
  }
  if (Halted()) return;
  uint16_t bus = DataBus();
  switch (phase_) {
    case Phase::ResetHeld: break;
    case Phase::ResetSequence:
      if (--resetCycles_ <= 0) {
        pc_ = device_.ReadWord(0xFFFE);
        phase_ = Phase::Fetch;
      }
      break;
    case Phase::Fetch:
      opcode_ = bus;
      pc_ = static_cast<uint16_t>(pc_ + 2);
      if (opcode_ == 0x4030) {
        phase_ = Phase::Operand;
      } else if ((opcode_ & 0xFC00) == 0x3C00) {
        phase_ = Phase::Jump;
      }
      break;
    case Phase::Operand:
      pc_ = bus;
      phase_ = Phase::Refill;
      break;
    case Phase::Refill: phase_ = Phase::Fetch; break;
    case Phase::Jump: {
      int offset = opcode_ & 0x03FF;
      if (offset & 0x0200) offset -= 0x0400;
      pc_ = static_cast<uint16_t>(pc_ + 2 * offset);
      phase_ = Phase::Fetch;
      break;
    }
  }
}

// --- Bus and flash controller ----------------------------------------------------------------

uint16_t JtagTarget::BusRead(uint16_t address, bool byte) {
  uint16_t value;
  switch (address & ~1u) {
    case kWatchdog: value = wdt_; break;
    case kFctl1: value = 0x9600 | flash_.fctl1; break;
    case kFctl2: value = 0x9600 | flash_.fctl2; break;
    case kFctl3: value = Fctl3(); break;
    default:
      if (flash_.busy && device_.IsFlash(address)) return kBusyRead;
      if (byte) return device_.ReadByte(address);
      return device_.ReadWord(address);
  }
  if (byte) return (address & 1) ? value >> 8 : value & 0xFF;
  return value;
}

void JtagTarget::BusWrite(uint16_t address, uint16_t value, bool byte) {
  switch (address & ~1u) {
    case kWatchdog:
      if (byte) break;
      if ((value >> 8) != 0x5A) {
        ResetCpu();  // password violation
      } else {
        wdt_ = 0x6900 | (value & 0xFF);
      }
      return;
    case kFctl1:
    case kFctl2:
    case kFctl3:
      if (!byte) WriteFlashRegister(address & ~1u, value);
      return;
    default: break;
  }
  if (device_.IsFlash(address)) {
    StartFlashOp(address, value, byte);
  } else if (byte) {
    device_.WriteByte(address, static_cast<uint8_t>(value));
  } else {
    device_.WriteWord(address, value);
  }
}

void JtagTarget::WriteFlashRegister(uint16_t address, uint16_t value) {
  if ((value >> 8) != 0xA5) {
    flash_.fctl3 |= kKeyv;
    ResetCpu();
    flash_.fctl3 |= kKeyv;
    return;
  }
  uint8_t low = static_cast<uint8_t>(value);
  if (address == kFctl1) {
    if (flash_.busy) {
      flash_.fctl3 |= kAccvifg;
      return;
    }
    flash_.fctl1 = low & (kErase | kMeras | kWrt | 0x80);
  } else if (address == kFctl2) {
    flash_.fctl2 = low;
  } else {
    // BUSY and WAIT are read-only; KEYV and ACCVIFG are cleared by writing 0.
    flash_.fctl3 = low & (kKeyv | kAccvifg | kLock | 0x20);
  }
}

void JtagTarget::StartFlashOp(uint16_t address, uint16_t value, bool byte) {
  if (flash_.busy || (flash_.fctl3 & kLock)) {
    flash_.fctl3 |= kAccvifg;
    return;
  }
  FlashOp op = FlashOp::None;
  uint32_t needed = 0;
  if (flash_.fctl1 & kMeras) {
    op = (flash_.fctl1 & kErase) ? FlashOp::EraseAll : FlashOp::EraseMain;
    needed = kMassEraseCycles;
  } else if (flash_.fctl1 & kErase) {
    op = FlashOp::EraseSegment;
    needed = kSegmentEraseCycles;
  } else if (flash_.fctl1 & kWrt) {
    op = FlashOp::Write;
    needed = kWriteCycles;
  } else {
    flash_.fctl3 |= kAccvifg;
    return;
  }
  flash_.busy = true;
  flash_.op = op;
  flash_.address = address;
  flash_.value = value;
  flash_.byte = byte;
  flash_.cycles = 0;
  flash_.needed = needed;
  flash_.divider = 0;
  // The rising edge that starts the operation is its first flash clock.
  FlashClock();
}

void JtagTarget::FlashClock() {
  uint32_t divide = (flash_.fctl2 & 0x3F) + 1u;
  if (++flash_.divider < divide) return;
  flash_.divider = 0;
  if (++flash_.cycles >= flash_.needed) FinishFlashOp(true);
}

void JtagTarget::EraseShare(uint32_t start, uint32_t end, uint64_t done, uint64_t needed) {
  uint64_t count = 0;
  for (uint32_t a = start; a <= end; ++a) count += device_.IsFlash(a) ? 1 : 0;
  uint64_t share = done >= needed ? count : count * done / needed;
  for (uint32_t a = start; a <= end && share > 0; ++a) {
    if (!device_.IsFlash(a)) continue;
    device_.Poke(a, 0xFF);
    --share;
  }
}

void JtagTarget::FinishFlashOp(bool complete) {
  const MemoryLayout& layout = device_.Layout();
  switch (flash_.op) {
    case FlashOp::Write:
      if (complete) {
        if (flash_.byte) {
          device_.ProgramByte(flash_.address, static_cast<uint8_t>(flash_.value));
        } else {
          device_.ProgramWord(flash_.address, flash_.value);
        }
        ++programmed_;
      }
      break;
    case FlashOp::EraseSegment: {
      MemorySegment s = device_.SegmentOf(flash_.address);
      if (s.size) EraseShare(s.start, s.start + s.size - 1, flash_.cycles, flash_.needed);
      break;
    }
    case FlashOp::EraseMain:
    case FlashOp::EraseAll: {
      flash_.massCycles += flash_.cycles;
      bool all = flash_.op == FlashOp::EraseAll;
      if (flash_.massCycles >= kMassEraseTotal) {
        all ? device_.EraseAll() : device_.EraseMain();
        flash_.massCycles = 0;
      } else {
        if (all) EraseShare(layout.infoStart, layout.infoEnd, flash_.massCycles, kMassEraseTotal);
        // Main flash may overlap information memory; only its own part is erased here.
        for (uint32_t a = layout.mainStart; a <= layout.mainEnd && layout.mainEnd; ++a) {
          if (device_.RegionOf(a) == MemoryRegion::Main) {
            EraseShare(a, layout.mainEnd, flash_.massCycles, kMassEraseTotal);
            break;
          }
        }
      }
      break;
    }
    case FlashOp::None: break;
  }
  flash_.busy = false;
  flash_.op = FlashOp::None;
}
