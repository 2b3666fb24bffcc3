#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace {

uint64_t MonotonicNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

}  // namespace

bool MonotonicClock::Counter(uint64_t& ticks) {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
  ticks = uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
  return true;
}

uint64_t MonotonicClock::CounterFrequency() { return 1'000'000'000; }

uint32_t MonotonicClock::TickCount() { return static_cast<uint32_t>(MonotonicNanoseconds() / 1'000'000); }

void MonotonicClock::Sleep(uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1'000'000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

Clock& SystemClock() {
  static MonotonicClock clock;
  return clock;
}

bool VirtualTimeClock::Counter(uint64_t& ticks) {
  now_ += readCost_;
  ticks = now_;
  return true;
}
