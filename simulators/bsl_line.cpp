#include "simulators/bsl_line.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What a receiver makes of a byte sent at another rate or framing: something else.
uint8_t Garble(uint8_t value) {
  return static_cast<uint8_t>(((value >> 1) | (value << 7)) ^ 0xA5);
}

}  // namespace

RealSimClock::RealSimClock() : originNs_(SteadyNs()) {}

uint64_t RealSimClock::NowUs() { return static_cast<uint64_t>((SteadyNs() - originNs_) / 1000); }

void RealSimClock::SleepUntilUs(uint64_t t) {
  uint64_t now = NowUs();
  if (t > now) std::this_thread::sleep_for(std::chrono::microseconds(t - now));
}

BslLine::BslLine(BslRomLoader& loader, SimClock& clock, bool wireTime)
    : loader_(loader), clock_(clock), wireTime_(wireTime) {}

uint64_t BslLine::ByteUs(uint32_t rate, uint64_t& remainder) const {
  if (!wireTime_) return 0;
  const uint64_t perSecond = rate ? rate : 9600;
  uint64_t units = 11'000'000u + remainder;
  remainder = units % perSecond;
  return units / perSecond;
}

uint32_t BslLine::LoaderRateAt(uint64_t t) const {
  for (auto it = loaderRates_.rbegin(); it != loaderRates_.rend(); ++it) {
    if (it->atUs <= t) return it->rate;
  }
  return 9600;
}

void BslLine::AdvanceTo(uint64_t t) {
  while (!toLoader_.empty() && toLoader_.front().atUs <= t) {
    TimedByte b = toLoader_.front();
    toLoader_.pop_front();
    // The loader's UART always frames 8E1.
    bool matches = b.rate == LoaderRateAt(b.atUs) && b.parityEven;
    loader_.Receive(matches ? b.value : Garble(b.value), b.atUs, *this);
  }
  while (!toHost_.empty() && toHost_.front().atUs <= t) {
    TimedByte b = toHost_.front();
    toHost_.pop_front();
    bool matches = b.rate == hostRate_ && hostParityEven_;
    hostInput_.push_back(matches ? b.value : Garble(b.value));
  }
}

void BslLine::Advance() { AdvanceTo(clock_.NowUs()); }

void BslLine::RunLoaderAhead() {
  while (!toLoader_.empty()) {
    TimedByte b = toLoader_.front();
    toLoader_.pop_front();
    bool matches = b.rate == LoaderRateAt(b.atUs) && b.parityEven;
    loader_.Receive(matches ? b.value : Garble(b.value), b.atUs, *this);
  }
}

uint64_t BslLine::NextEventUs() const {
  uint64_t next = UINT64_MAX;
  if (!toLoader_.empty()) next = toLoader_.front().atUs;
  if (!toHost_.empty()) next = std::min(next, toHost_.front().atUs);
  return next;
}

bool BslLine::HungUp() { return clock_.NowUs() >= hangUpUs_; }

void BslLine::HostConfigure(uint32_t baudRate, bool parityEven) {
  Advance();
  hostRate_ = baudRate;
  hostParityEven_ = parityEven;
}

void BslLine::HostSetLines(bool dtr, bool rts) {
  Advance();
  bool rst = dtr != invertRst_;
  bool test = !(rts != invertTst_);
  loader_.SetPins(rst, test, clock_.NowUs(), *this);
}

uint32_t BslLine::HostSend(const uint8_t* bytes, uint32_t count) {
  Advance();
  if (HungUp()) return 0;
  const uint64_t now = clock_.NowUs();
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t start = std::max(now, toLoaderFreeUs_);
    uint64_t at = start + ByteUs(hostRate_, toLoaderRemainder_);
    toLoaderFreeUs_ = at;
    toLoader_.push_back({start, at, bytes[i], hostRate_, hostParityEven_});
    ++counters_.toLoader;
  }
  Advance();
  return count;
}

uint32_t BslLine::HostAvailable() {
  Advance();
  return static_cast<uint32_t>(hostInput_.size());
}

uint32_t BslLine::HostRead(uint8_t* buffer, uint32_t count) {
  Advance();
  uint32_t n = 0;
  while (n < count && !hostInput_.empty()) {
    buffer[n++] = hostInput_.front();
    hostInput_.pop_front();
  }
  return n;
}

uint32_t BslLine::HostOutputPending() {
  Advance();
  return static_cast<uint32_t>(toLoader_.size());
}

void BslLine::HostPurgeInput() {
  Advance();
  hostInput_.clear();
}

void BslLine::HostPurgeOutput() {
  Advance();
  const uint64_t now = clock_.NowUs();
  // A byte whose start bit is out already finishes; the rest of the queue is discarded.
  while (!toLoader_.empty() && toLoader_.back().startUs > now) toLoader_.pop_back();
  toLoaderFreeUs_ = toLoader_.empty() ? now : toLoader_.back().atUs;
}

void BslLine::HostWait(uint32_t count, uint64_t timeoutUs) {
  const uint64_t deadline = clock_.NowUs() + timeoutUs;
  for (;;) {
    Advance();
    if (hostInput_.size() >= count || HungUp()) return;
    // The host is idle until it wakes, so the loader may run ahead to that moment; but no
    // further, in case the host then purges or switches lines.
    size_t missing = count - hostInput_.size();
    uint64_t hostDue = missing <= toHost_.size() ? toHost_[missing - 1].atUs : UINT64_MAX;
    uint64_t wake = std::min({hostDue, deadline, hangUpUs_});
    if (!toLoader_.empty() && toLoader_.front().atUs < wake) {
      TimedByte b = toLoader_.front();
      toLoader_.pop_front();
      bool matches = b.rate == LoaderRateAt(b.atUs) && b.parityEven;
      loader_.Receive(matches ? b.value : Garble(b.value), b.atUs, *this);
      continue;
    }
    clock_.SleepUntilUs(wake);
    if (wake != hostDue && clock_.NowUs() >= wake) {
      Advance();
      return;
    }
  }
}

void BslLine::HostWaitDrained(uint64_t timeoutUs) {
  const uint64_t now = clock_.NowUs();
  clock_.SleepUntilUs(std::min(now + timeoutUs, std::max(now, toLoaderFreeUs_)));
  Advance();
}

void BslLine::Send(const uint8_t* bytes, size_t count, uint64_t readyUs) {
  for (size_t i = 0; i < count; ++i) {
    uint64_t start = std::max(readyUs, toHostFreeUs_);
    if (start >= hangUpUs_) return;
    uint32_t rate = LoaderRateAt(start);
    uint64_t at = start + ByteUs(rate, toHostRemainder_);
    toHostFreeUs_ = at;
    toHost_.push_back({start, at, bytes[i], rate, true});
    ++counters_.toHost;
  }
}

void BslLine::ChangeBaudAfterOutput(uint32_t rate, uint64_t readyUs) {
  // The new clock takes over a moment after the acknowledgement has left.
  uint64_t at = std::max(readyUs, toHostFreeUs_) + 2000;
  loaderRates_.push_back({at, rate});
}

void BslLine::ResetBaud(uint32_t rate, uint64_t atUs) {
  while (!loaderRates_.empty() && loaderRates_.back().atUs >= atUs) loaderRates_.pop_back();
  loaderRates_.push_back({atUs, rate});
}

void BslLine::HangUp(uint64_t atUs) {
  hangUpUs_ = std::min(hangUpUs_, atUs);
  while (!toHost_.empty() && toHost_.back().atUs > hangUpUs_) toHost_.pop_back();
}
