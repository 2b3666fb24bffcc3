#pragma once
// The controller of a simulated Tiber smart adapter: a one-wire slave on the parallel port's data
// bit 7 (from the host) and status bit 4 (to the host), with the slot times of the 1-Wire bus
// slowed down ten times, decoded by pulse width on the port's clock.
//
// - A low pulse of 3 ms or more is a link reset (answered by a presence pulse the host ignores);
//   one below 300 us is a 1 or a read slot, a longer one a 0. Bytes go least significant bit first.
// - Requests: 0x55, command, length n (at most 8), n payload bytes, checksum; anything else is
//   dropped while the controller hunts for the next 0x55. A bad checksum gets no answer.
// - The reply (0xAA, code, length, data, checksum) is ready a little after the request (longer for
//   the voltage commands); in a read slot the controller holds the input low for 300 us to send a 0.
//   A long (0) slot while replying means the host is talking: the reply is dropped.
// - Data bit 6 low holds the controller in reset; it answers 20 ms after the bit goes high. The link
//   passes only while control bit 1 (adapter in use) is set.
// - Commands: 1 identification (code 1, four bytes), 5 routes TDI for blowing, 6 and 7 switch the
//   programming voltage onto TEST or TDI (code 3 each). The voltage stays on until the next link
//   reset or adapter reset, at most one second.
#include <cstddef>
#include <cstdint>
#include <vector>

struct TiberOptions {
  uint8_t identity[4] = {0x21, 0x13, 0x25, 0x0A};  // hw 2.1, sw 1.3, 05/02, serial 0A
  bool wrongReplyCode = false;  // commands 5, 6 and 7 are answered with code 2
  bool neverBlows = false;      // answers the voltage commands but never switches the voltage
  int badLengthReplies = 0;     // this many first replies carry the length byte 9
  uint8_t identifyCode = 1;     // reply code of the identification
};

// The checksum both ends of the link use.
uint8_t TiberChecksum(const uint8_t* bytes, int count);

class TiberController {
 public:
  explicit TiberController(const TiberOptions& options) : options_(options) {}

  void LinkEnabled(bool enabled, uint64_t nowNs);
  void OutputChanged(bool level, uint64_t nowNs);
  void ResetLine(bool level, uint64_t nowNs);
  bool Input(uint64_t nowNs) const;
  // The host reads the input: counted as a read of the reply when it falls in a read slot.
  bool Sample(uint64_t nowNs);
  bool VoltageOnTest(uint64_t nowNs) const { return VoltageOn(nowNs) && voltageOnTest_; }
  bool VoltageOnTdi(uint64_t nowNs) const { return VoltageOn(nowNs) && !voltageOnTest_; }

  // Commands answered, oldest first; link resets seen; read slots the host sampled of each reply.
  const std::vector<uint8_t>& Commands() const { return commands_; }
  int LinkResets() const { return linkResets_; }
  const std::vector<int>& ReplyReadSlots() const { return replySlots_; }

 private:
  enum class State { Hunting, Receiving, Replying };
  void Bit(bool bit, uint64_t nowNs);
  void Request(uint64_t nowNs);
  void Reply(uint8_t code, const std::vector<uint8_t>& data, uint64_t readyNs);
  void DropReply();
  bool VoltageOn(uint64_t nowNs) const { return voltage_ && nowNs < voltageUntil_; }

  TiberOptions options_;
  bool enabled_ = false, inReset_ = true, output_ = true;
  uint64_t readyAt_ = 0, fallAt_ = 0, lastEdge_ = 0;
  State state_ = State::Hunting;
  uint8_t shift_ = 0;
  int bitCount_ = 0;
  std::vector<uint8_t> frame_;
  std::vector<uint8_t> reply_;
  size_t replyBit_ = 0;
  uint64_t replyReadyAt_ = 0;
  bool slotSendsZero_ = false, slotSampled_ = true;
  uint64_t slotAt_ = 0;
  uint64_t presenceFrom_ = 0, presenceUntil_ = 0;
  bool voltage_ = false, voltageOnTest_ = false;
  uint64_t voltageUntil_ = 0;
  std::vector<uint8_t> commands_;
  int linkResets_ = 0;
  std::vector<int> replySlots_;
  int repliesSent_ = 0;
};
