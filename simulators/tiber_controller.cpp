#include "simulators/tiber_controller.h"

namespace {

constexpr uint64_t kUs = 1000;
constexpr uint64_t kShortSlot = 300 * kUs;
constexpr uint64_t kResetPulse = 3000 * kUs;
constexpr uint64_t kZeroHold = 300 * kUs;
constexpr uint64_t kBootTime = 20'000 * kUs;
constexpr uint64_t kFrameGap = 2000 * kUs;
constexpr uint64_t kVoltageLimit = 1'000'000 * kUs;

uint64_t ReplyDelay(uint8_t command) {
  switch (command) {
    case 6:
    case 7: return 100'000 * kUs;  // the programming voltage settles
    case 5: return 1000 * kUs;
    default: return 300 * kUs;
  }
}

}  // namespace

uint8_t TiberChecksum(const uint8_t* bytes, int count) {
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

void TiberController::LinkEnabled(bool enabled, uint64_t nowNs) {
  if (enabled == enabled_) return;
  // The host's output reaches the controller only through the enabled link.
  if (!enabled && !output_) OutputChanged(true, nowNs);
  enabled_ = enabled;
}

void TiberController::ResetLine(bool level, uint64_t nowNs) {
  if (!level) {
    inReset_ = true;
    voltage_ = false;
    state_ = State::Hunting;
    reply_.clear();
    frame_.clear();
    bitCount_ = 0;
  } else if (inReset_) {
    inReset_ = false;
    readyAt_ = nowNs + kBootTime;
  }
}

bool TiberController::Sample(uint64_t nowNs) {
  if (!slotSampled_ && state_ == State::Replying) {
    slotSampled_ = true;
    ++replySlots_.back();
  }
  return Input(nowNs);
}

bool TiberController::Input(uint64_t nowNs) const {
  if (!enabled_ || inReset_) return true;
  if (nowNs >= presenceFrom_ && nowNs < presenceUntil_) return false;
  if (slotSendsZero_ && nowNs - slotAt_ < kZeroHold) return false;
  return true;
}

void TiberController::OutputChanged(bool level, uint64_t nowNs) {
  if (!enabled_ || level == output_) return;
  output_ = level;
  if (inReset_ || nowNs < readyAt_) return;
  if (!level) {
    fallAt_ = nowNs;
    slotSendsZero_ = false;
    if (state_ == State::Replying && nowNs >= replyReadyAt_ && replyBit_ < reply_.size() * 8) {
      // A read slot: the host samples while we hold the input.
      slotSendsZero_ = !((reply_[replyBit_ / 8] >> (replyBit_ % 8)) & 1);
      slotAt_ = nowNs;
      slotSampled_ = false;
      ++replyBit_;
    }
    return;
  }
  uint64_t width = nowNs - fallAt_;
  if (width >= kResetPulse) {
    ++linkResets_;
    DropReply();
    state_ = State::Hunting;
    frame_.clear();
    bitCount_ = 0;
    voltage_ = false;
    presenceFrom_ = nowNs + 300 * kUs;
    presenceUntil_ = nowNs + 1500 * kUs;
    lastEdge_ = nowNs;
    return;
  }
  bool bit = width < kShortSlot;
  if (state_ == State::Replying) {
    if (bit) {
      if (replyBit_ >= reply_.size() * 8) state_ = State::Hunting;
      lastEdge_ = nowNs;
      return;
    }
    DropReply();  // the host is talking again
    state_ = State::Hunting;
  }
  if (state_ == State::Receiving && fallAt_ - lastEdge_ > kFrameGap) {
    state_ = State::Hunting;
    frame_.clear();
    bitCount_ = 0;
  }
  lastEdge_ = nowNs;
  Bit(bit, nowNs);
}

void TiberController::DropReply() {
  reply_.clear();
  replyBit_ = 0;
  slotSendsZero_ = false;
}

void TiberController::Bit(bool bit, uint64_t nowNs) {
  shift_ = static_cast<uint8_t>((shift_ >> 1) | (bit ? 0x80 : 0));
  if (++bitCount_ < 8) return;
  bitCount_ = 0;
  uint8_t byte = shift_;
  if (state_ == State::Hunting) {
    if (byte != 0x55) return;  // wait for a start byte
    state_ = State::Receiving;
    frame_.assign(1, byte);
    return;
  }
  frame_.push_back(byte);
  if (frame_.size() == 3 && frame_[2] > 8) {
    state_ = State::Hunting;
    frame_.clear();
    return;
  }
  if (frame_.size() >= 4 && frame_.size() == size_t(frame_[2]) + 4) Request(nowNs);
}

void TiberController::Request(uint64_t nowNs) {
  std::vector<uint8_t> frame;
  frame.swap(frame_);
  state_ = State::Hunting;
  if (TiberChecksum(frame.data() + 1, int(frame.size()) - 1) != 0) return;
  uint8_t command = frame[1];
  commands_.push_back(command);
  uint64_t ready = nowNs + ReplyDelay(command);
  switch (command) {
    case 1: Reply(options_.identifyCode, {options_.identity, options_.identity + 4}, ready); break;
    case 5:
    case 6:
    case 7:
      if (options_.wrongReplyCode) {
        Reply(2, {}, ready);
        break;
      }
      if (command != 5 && !options_.neverBlows) {
        voltage_ = true;
        voltageOnTest_ = command == 6;
        voltageUntil_ = ready + kVoltageLimit;
      }
      Reply(3, {}, ready);
      break;
    default: Reply(2, {}, ready); break;
  }
}

void TiberController::Reply(uint8_t code, const std::vector<uint8_t>& data, uint64_t readyNs) {
  reply_.assign({0xAA, code, static_cast<uint8_t>(data.size())});
  reply_.insert(reply_.end(), data.begin(), data.end());
  reply_.push_back(TiberChecksum(reply_.data() + 1, int(reply_.size()) - 1));
  if (repliesSent_++ < options_.badLengthReplies) reply_[2] = 9;
  replyBit_ = 0;
  replyReadyAt_ = readyNs;
  replySlots_.push_back(0);
  state_ = State::Replying;
}
