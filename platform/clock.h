#pragma once
// Waiting and time stamps for code whose timing is made by software (JTAG edges, the smart
// adapter's bit slots). The real clock runs on the monotonic system clock; the virtual clock only
// moves when someone waits or a simulated device charges time for an access, so bit timing on a
// simulator does not depend on how busy the machine is.
#include <cstdint>

class Clock {
 public:
  virtual ~Clock() = default;
  // High-resolution counter and its ticks per second; false when the counter cannot be read.
  virtual bool Counter(uint64_t& ticks) = 0;
  virtual uint64_t CounterFrequency() = 0;
  // Milliseconds since an arbitrary start, wrapping like a 32-bit tick count.
  virtual uint32_t TickCount() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
};

class MonotonicClock final : public Clock {
 public:
  bool Counter(uint64_t& ticks) override;
  uint64_t CounterFrequency() override;
  uint32_t TickCount() override;
  void Sleep(uint32_t milliseconds) override;
};

// The process-wide real clock.
Clock& SystemClock();

// Time in nanoseconds that advances only through Sleep, Advance and counter reads.
class VirtualTimeClock final : public Clock {
 public:
  // Each counter read costs this much virtual time, so a busy wait on the counter ends.
  explicit VirtualTimeClock(uint64_t counterReadNanoseconds = 100) : readCost_(counterReadNanoseconds) {}

  bool Counter(uint64_t& ticks) override;
  uint64_t CounterFrequency() override { return 1'000'000'000; }
  uint32_t TickCount() override { return static_cast<uint32_t>(now_ / 1'000'000); }
  void Sleep(uint32_t milliseconds) override { now_ += uint64_t{milliseconds} * 1'000'000; }

  void Advance(uint64_t nanoseconds) { now_ += nanoseconds; }
  uint64_t Nanoseconds() const { return now_; }
  uint64_t Microseconds() const { return now_ / 1000; }

 private:
  uint64_t now_ = 0;
  uint64_t readCost_;
};
