// Writes a flash image through the bootstrap-loader adapter to the simulated target with wire-time
// emulation and reads it back, at 9600 and at 38400 baud, and sets the time taken against the
// wire-time floor: every byte that crossed the line (sync bytes and answers included) times
// 11 bits over the baud rate.
//
//   bsl_bench [--bytes N] [--rate 9600|38400]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "programmer/adapters/bsl_adapter.h"
#include "simulators/bsl_sim_target.h"

namespace {

struct Figures {
  double seconds = 0;
  double floorSeconds = 0;
  uint64_t bytesOnLine = 0;
  bool ok = false;
};

Figures Run(uint32_t rate, uint32_t count) {
  Figures f;
  // An MSP430F149: 60 KB of main flash from 0x1100, loader 1.61.
  const std::string spec = "sim:MSP430F149,wire-time";
  std::string error;
  auto target = AcquireSimulatedTarget(spec, &error);
  if (!target) {
    std::fprintf(stderr, "bsl_bench: %s\n", error.c_str());
    return f;
  }
  BslAdapter adapter;
  DeviceInfo info{};
  adapter.SetPort(spec.c_str());
  adapter.device = &info;
  adapter.SetOptions(false, false, false, rate == 38400);
  if (!adapter.Open() || adapter.Session().port.baudRate != rate) {
    std::fprintf(stderr, "bsl_bench: cannot open the simulated target at %u baud\n", rate);
    return f;
  }
  std::vector<uint8_t> data(count + 1), back(count + 1);
  for (uint32_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(i * 31 + (i >> 9));

  target->Line().ResetCounters();
  auto start = std::chrono::steady_clock::now();
  bool written = adapter.Write(0x1100, data.data(), count) == 0;
  bool read = written && adapter.Read(0x1100, back.data(), count) == 0;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const BslLineCounters& c = target->Line().Counters();
  f.bytesOnLine = c.toLoader + c.toHost;
  f.floorSeconds = static_cast<double>(f.bytesOnLine) * 11.0 / rate;
  f.ok = read && std::memcmp(data.data(), back.data(), count) == 0;
  if (!f.ok) std::fprintf(stderr, "bsl_bench: transfer failed: %s\n", adapter.ErrorText(adapter.LastError()));
  adapter.Close();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t count = 0xFFFF - 0x1100 + 1;  // the whole main flash of an F149: 60 KB
  std::vector<uint32_t> rates = {9600, 38400};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--bytes") == 0) count = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
    if (std::strcmp(argv[i], "--rate") == 0) rates = {static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0))};
  }
  if (count == 0 || count > 0xFFFF - 0x1100 + 1) {
    std::fprintf(stderr, "bsl_bench: --bytes must be 1 to %u\n", 0xFFFF - 0x1100 + 1);
    return 2;
  }
  std::printf("write %u bytes and read them back through the BSL adapter, simulated wire time\n", count);
  std::printf("%8s %12s %12s %14s %8s\n", "baud", "measured s", "floor s", "bytes on line", "ratio");
  int status = 0;
  for (uint32_t rate : rates) {
    Figures f = Run(rate, count);
    if (!f.ok) {
      status = 1;
      continue;
    }
    std::printf("%8u %12.3f %12.3f %14llu %8.4f\n", rate, f.seconds, f.floorSeconds,
                static_cast<unsigned long long>(f.bytesOnLine), f.seconds / f.floorSeconds);
    std::fflush(stdout);
  }
  return status;
}
