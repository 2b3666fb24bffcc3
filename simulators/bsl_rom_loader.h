#pragma once
// The ROM bootstrap loader 1.x of a simulated MSP430, as the silicon behaves: entry sequence on
// RST and TEST, sync byte, frames with checksums, the password, the commands of its version, and
// injected faults. It sees bytes with the time they arrived and answers through the line.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

class DeviceModel;

enum class BslFaultKind { Drop, Flip, Nak, Fail, Silent, HangUp };

// One fault: strikes the answer to command number `command` (counting from 1), or, with
// command 0, each command with the chance `percent` out of 100 drawn from `seed`.
struct BslFault {
  BslFaultKind kind = BslFaultKind::Nak;
  uint32_t command = 0;
  uint32_t percent = 0;
  uint32_t seed = 1;
};

// "nak@3", "drop%5", "flip%10:42". False with a reason for anything else.
bool ParseBslFault(const std::string& text, BslFault& fault, std::string* error);

// What a real loader does with a wrong password is not settled: some refuse the password command
// itself, others accept it and refuse every protected command after it.
enum class WrongPasswordAnswer { Nak, AckThenRefuse };

struct BslLoaderOptions {
  WrongPasswordAnswer wrongPassword = WrongPasswordAnswer::Nak;
  // The known 1.x quirks: a main/info erase at an information address erases nothing; a segment
  // erase in information memory is answered NAK although it worked.
  bool quirks = true;
  std::vector<BslFault> faults;
};

// The loader's side of the line.
class BslLoaderLink {
 public:
  virtual ~BslLoaderLink() = default;
  // Answer bytes, ready to leave at readyUs.
  virtual void Send(const uint8_t* bytes, size_t count, uint64_t readyUs) = 0;
  // The loader's own rate changes once what it has sent so far has left (0: a clock no host rate
  // matches).
  virtual void ChangeBaudAfterOutput(uint32_t rate, uint64_t readyUs) = 0;
  // The rate after a reset, at once.
  virtual void ResetBaud(uint32_t rate, uint64_t atUs) = 0;
  virtual void HangUp(uint64_t atUs) = 0;
};

enum class TargetMode { Loader, Reset, Application };

// A frame as the loader received it, for those who watch the line.
struct BslCommandRecord {
  uint8_t command;
  uint16_t address;
  uint16_t length;
  uint8_t dataCount;
  uint8_t answer;  // first answer byte sent, 0 for none
};

class BslRomLoader {
 public:
  BslRomLoader(DeviceModel& device, BslLoaderOptions options);

  // One byte as the loader's receiver sampled it.
  void Receive(uint8_t value, uint64_t atUs, BslLoaderLink& link);
  // Pin levels at the device (true = high). TEST stands for TCK on devices without a TEST pin.
  void SetPins(bool rst, bool test, uint64_t atUs, BslLoaderLink& link);
  // The entry sequence as if it had been given (for lines the loader cannot see).
  void Enter(uint64_t atUs, BslLoaderLink& link);

  TargetMode Mode() const { return mode_; }
  bool Unlocked() const { return unlocked_; }
  uint32_t Commands() const { return commands_; }
  uint16_t Version() const;
  const std::vector<BslCommandRecord>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  BslLoaderOptions& Options() { return options_; }

 private:
  enum class Rx { Idle, Synced, Frame };

  void Dispatch(uint64_t atUs, BslLoaderLink& link);
  // The loader's answer to a well-formed frame, and how long it takes to get it ready.
  std::vector<uint8_t> Execute(uint64_t& delayUs);
  const BslFault* StrikingFault();

  DeviceModel& device_;
  BslLoaderOptions options_;
  TargetMode mode_ = TargetMode::Loader;
  Rx rx_ = Rx::Idle;
  std::vector<uint8_t> frame_;
  bool unlocked_ = false;
  bool silent_ = false;
  bool rst_ = true;
  bool test_ = false;
  int testEdges_ = 0;
  uint32_t commands_ = 0;
  uint32_t massErases_ = 0;
  std::vector<std::mt19937> randoms_;
  std::vector<BslCommandRecord> log_;
};

// Checksum of a frame as the loader computes it: the inverted XOR of the even and of the odd bytes.
void BslChecksum(const uint8_t* bytes, size_t count, uint8_t& low, uint8_t& high);
