#include "simulators/bsl_rom_loader.h"

#include <cstdlib>

#include "simulators/device_model.h"

namespace {

constexpr uint8_t kSync = 0x80;
constexpr uint8_t kAck = 0x90;
constexpr uint8_t kNak = 0xA0;
constexpr uint8_t kFailed = 0x70;  // not a code real loaders send; only injected

constexpr uint64_t kSegmentEraseUs = 19'000;
constexpr uint64_t kMassEraseUs = 200'000;
constexpr uint64_t kOldMassEraseUs = 17'000;
// An old loader's mass erase is too short; this many in a row add up to a full erase.
constexpr uint32_t kOldMassErasesNeeded = 12;

struct FaultName {
  const char* name;
  BslFaultKind kind;
};
constexpr FaultName kFaultNames[] = {
    {"drop", BslFaultKind::Drop}, {"flip", BslFaultKind::Flip},     {"nak", BslFaultKind::Nak},
    {"fail", BslFaultKind::Fail}, {"silent", BslFaultKind::Silent}, {"hangup", BslFaultKind::HangUp},
};

bool ParseUnsigned(const std::string& text, uint32_t& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return true;
}

// Clock values (D1, D2) that give 38400 baud, by the family byte at 0x0FF0.
bool HighSpeedValues(uint8_t family, uint8_t& d1, uint8_t& d2) {
  switch (family) {
    case 0xF1: case 0x11: case 0x12: d1 = 0xE0; d2 = 0x87; return true;
    case 0xF4: d1 = 0x00; d2 = 0xC8; return true;
    case 0xF2: d1 = 0x80; d2 = 0x8C; return true;
    default: return false;
  }
}

}  // namespace

bool ParseBslFault(const std::string& text, BslFault& fault, std::string* error) {
  size_t mark = text.find_first_of("@%");
  bool ok = mark != std::string::npos;
  if (ok) {
    std::string kind = text.substr(0, mark);
    ok = false;
    for (const FaultName& f : kFaultNames) {
      if (kind == f.name) {
        fault.kind = f.kind;
        ok = true;
      }
    }
  }
  if (ok && text[mark] == '@') {
    ok = ParseUnsigned(text.substr(mark + 1), fault.command) && fault.command > 0;
  } else if (ok) {
    std::string rest = text.substr(mark + 1);
    size_t colon = rest.find(':');
    fault.command = 0;
    fault.seed = 1;
    ok = ParseUnsigned(rest.substr(0, colon), fault.percent) && fault.percent <= 100 &&
         (colon == std::string::npos || ParseUnsigned(rest.substr(colon + 1), fault.seed));
  }
  if (!ok && error) {
    *error = "bad fault \"" + text +
             "\": expected KIND@N or KIND%PERCENT[:SEED], KIND one of drop, flip, nak, fail, silent, hangup";
  }
  return ok;
}

void BslChecksum(const uint8_t* bytes, size_t count, uint8_t& low, uint8_t& high) {
  uint8_t even = 0, odd = 0;
  for (size_t i = 0; i < count; ++i) (i % 2 ? odd : even) ^= bytes[i];
  low = static_cast<uint8_t>(~even);
  high = static_cast<uint8_t>(~odd);
}

BslRomLoader::BslRomLoader(DeviceModel& device, BslLoaderOptions options)
    : device_(device), options_(std::move(options)) {
  for (const BslFault& f : options_.faults) randoms_.emplace_back(f.seed);
}

uint16_t BslRomLoader::Version() const { return device_.BslVersion(); }

void BslRomLoader::Enter(uint64_t atUs, BslLoaderLink& link) {
  mode_ = TargetMode::Loader;
  rx_ = Rx::Idle;
  frame_.clear();
  unlocked_ = false;
  massErases_ = 0;
  link.ResetBaud(9600, atUs);
}

void BslRomLoader::SetPins(bool rst, bool test, uint64_t atUs, BslLoaderLink& link) {
  if (!rst) {
    if (rst_ || mode_ != TargetMode::Reset) testEdges_ = 0;
    mode_ = TargetMode::Reset;
    if (test && !test_) ++testEdges_;
  } else if (!rst_) {
    // RST rising: with TEST high after at least two TEST pulses the ROM loader starts,
    // otherwise the user program.
    if (test && testEdges_ >= 2) {
      Enter(atUs, link);
    } else {
      mode_ = TargetMode::Application;
      link.ResetBaud(9600, atUs);
    }
  }
  rst_ = rst;
  test_ = test;
}

void BslRomLoader::Receive(uint8_t value, uint64_t atUs, BslLoaderLink& link) {
  if (mode_ != TargetMode::Loader || silent_) return;
  switch (rx_) {
    case Rx::Idle:
      if (value == kSync) {
        link.Send(&kAck, 1, atUs);
        rx_ = Rx::Synced;
      }
      return;
    case Rx::Synced:
      if (value == kSync) {
        frame_.assign(1, value);
        rx_ = Rx::Frame;
      } else {
        rx_ = Rx::Idle;
      }
      return;
    case Rx::Frame:
      frame_.push_back(value);
      if (frame_.size() == 4) {
        uint8_t l1 = frame_[2], l2 = frame_[3];
        if (l1 != l2 || (l1 & 1) || l1 < 4 || l1 > 254) {
          // Refused as soon as the lengths show the frame is broken.
          Dispatch(atUs, link);
          return;
        }
      }
      if (frame_.size() >= 4 && frame_.size() == 4u + frame_[2] + 2u) Dispatch(atUs, link);
      return;
  }
}

const BslFault* BslRomLoader::StrikingFault() {
  const BslFault* hit = nullptr;
  for (size_t i = 0; i < options_.faults.size(); ++i) {
    const BslFault& f = options_.faults[i];
    bool strikes = f.command ? f.command == commands_
                             : std::uniform_int_distribution<uint32_t>(0, 99)(randoms_[i]) < f.percent;
    if (strikes && !hit) hit = &f;
  }
  return hit;
}

void BslRomLoader::Dispatch(uint64_t atUs, BslLoaderLink& link) {
  rx_ = Rx::Idle;
  ++commands_;
  BslCommandRecord record{frame_[1], 0, 0, static_cast<uint8_t>(frame_[2] >= 4 ? frame_[2] - 4 : 0), 0};
  if (frame_.size() >= 8) {
    record.address = static_cast<uint16_t>(frame_[4] | (frame_[5] << 8));
    record.length = static_cast<uint16_t>(frame_[6] | (frame_[7] << 8));
  }
  log_.push_back(record);
  const BslFault* fault = StrikingFault();
  if (fault && fault->kind == BslFaultKind::Silent) {
    silent_ = true;
    return;
  }
  if (fault && fault->kind == BslFaultKind::HangUp) {
    silent_ = true;
    link.HangUp(atUs);
    return;
  }
  if (fault && (fault->kind == BslFaultKind::Nak || fault->kind == BslFaultKind::Fail)) {
    uint8_t answer = fault->kind == BslFaultKind::Nak ? kNak : kFailed;
    log_.back().answer = answer;
    link.Send(&answer, 1, atUs);
    return;
  }

  std::vector<uint8_t> answer;
  uint64_t delayUs = 0;
  bool wellFormed = frame_.size() >= 8 && frame_[2] == frame_[3] && frame_.size() == 4u + frame_[2] + 2u;
  if (wellFormed) {
    uint8_t low, high;
    BslChecksum(frame_.data(), frame_.size() - 2, low, high);
    wellFormed = low == frame_[frame_.size() - 2] && high == frame_.back();
  }
  if (wellFormed) {
    answer = Execute(delayUs);
  } else {
    answer.assign(1, kNak);
  }
  if (fault && fault->kind == BslFaultKind::Drop && !answer.empty()) answer.pop_back();
  if (fault && fault->kind == BslFaultKind::Flip && !answer.empty()) answer.back() ^= 0x01;
  if (!answer.empty()) {
    log_.back().answer = answer[0];
    link.Send(answer.data(), answer.size(), atUs + delayUs);
  }
  if (wellFormed && frame_[1] == 0x20 && answer.size() == 1 && answer[0] == kAck) {
    uint8_t d1 = frame_[4], d2 = frame_[5], d3 = frame_[6];
    static constexpr uint32_t kRates[] = {9600, 19200, 38400};
    uint32_t rate = kRates[d3];
    uint8_t e1, e2;
    if (d3 == 2 && HighSpeedValues(device_.ReadByte(kIdBlockStart), e1, e2) && (d1 != e1 || d2 != e2)) {
      rate = 0;  // clock registers set to values of another family
    }
    link.ChangeBaudAfterOutput(rate, atUs + delayUs);
  }
  if (wellFormed && frame_[1] == 0x1A && answer.size() == 1 && answer[0] == kAck) {
    mode_ = TargetMode::Application;
  }
}

std::vector<uint8_t> BslRomLoader::Execute(uint64_t& delayUs) {
  const std::vector<uint8_t> ack(1, kAck), nak(1, kNak);
  const uint8_t command = frame_[1];
  const uint32_t address = frame_[4] | (frame_[5] << 8);
  const uint32_t length = frame_[6] | (frame_[7] << 8);
  const uint8_t* data = frame_.data() + 8;
  const uint32_t dataCount = frame_[2] - 4u;
  const uint16_t version = Version();
  const bool newLoader = version >= 0x0160;

  if (command != 0x18) massErases_ = 0;
  switch (command) {
    case 0x10:  // receive password
      if (dataCount != 32) return nak;
      if (device_.PasswordMatches(data)) {
        unlocked_ = true;
        return ack;
      }
      return options_.wrongPassword == WrongPasswordAnswer::Nak ? nak : ack;

    case 0x12: {  // receive data block
      if (!unlocked_ || (address & 1) || (length & 1) || length != dataCount) return nak;
      bool verified = true;
      for (uint32_t i = 0; i < length; ++i) {
        uint32_t a = (address + i) & 0xFFFF;
        if (device_.IsFlash(a)) {
          device_.ProgramByte(a, data[i]);
        } else {
          device_.WriteByte(a, data[i]);
        }
        // From 1.40 on every byte written above the peripherals is read back at once.
        if (version >= 0x0140 && a >= 0x0200 && device_.ReadByte(a) != data[i]) verified = false;
      }
      return verified ? ack : nak;
    }

    case 0x14: {  // transmit data block
      if (!unlocked_ || length > 250) return nak;
      std::vector<uint8_t> reply = {0x80, 0x00, static_cast<uint8_t>(length), static_cast<uint8_t>(length)};
      for (uint32_t i = 0; i < length; ++i) reply.push_back(device_.ReadByte((address + i) & 0xFFFF));
      uint8_t low, high;
      BslChecksum(reply.data(), reply.size(), low, high);
      reply.push_back(low);
      reply.push_back(high);
      return reply;
    }

    case 0x16: {  // erase segment, or main/info erase
      if (!unlocked_) return nak;
      MemoryRegion region = device_.RegionOf(address);
      if (length == 0xA502) {
        delayUs = kSegmentEraseUs;
        if (!device_.IsFlash(address)) return ack;
        device_.EraseSegment(address);
        return (options_.quirks && region == MemoryRegion::Info) ? nak : ack;
      }
      if (length == 0xA504) {
        delayUs = kMassEraseUs;
        if (region == MemoryRegion::Main) device_.EraseMain();
        if (region == MemoryRegion::Info && !options_.quirks) device_.EraseAll();
        return ack;
      }
      return nak;
    }

    case 0x18:  // mass erase, no password needed
      if (length != 0xA506) return nak;
      if (version <= 0x0110) {
        delayUs = kOldMassEraseUs;
        if (++massErases_ >= kOldMassErasesNeeded) {
          device_.EraseAll();
          massErases_ = 0;
        }
        return ack;
      }
      delayUs = kMassEraseUs;
      device_.EraseAll();
      return ack;

    case 0x1A:  // load program counter and leave the loader
      return unlocked_ ? ack : nak;

    case 0x1C:  // erase check
      if (!newLoader || !unlocked_) return nak;
      return device_.IsBlank(address, length) ? ack : nak;

    case 0x1E: {  // transmit version
      if (!newLoader) return nak;
      std::vector<uint8_t> reply = {0x80, 0x00, 16, 16};
      for (uint32_t i = 0; i < 16; ++i) reply.push_back(device_.ReadByte(kIdBlockStart + i));
      uint8_t low, high;
      BslChecksum(reply.data(), reply.size(), low, high);
      reply.push_back(low);
      reply.push_back(high);
      return reply;
    }

    case 0x20:  // change baud rate
      if (!newLoader || frame_[6] > 2) return nak;
      return ack;

    default:
      return nak;
  }
}
