// The blank check of the default job on the sample tracker's device (information memory and main
// flash of the record the loader identification gives an MSP430F149) at 9600 baud with wire-time
// emulation, done two ways in one run: by a 1.10 loader, which has no erase check and so reads the
// ranges back, and by a 1.60 loader with its erase-check command. Prints the time each took, the
// bytes that crossed the line, the wire-time floor (11 bits per byte) and the ratio of the two.
//
// The simulated loader answers an erase check at once; silicon spends a few cycles per byte on it,
// a millisecond or so per 250-byte block, which the 1.60 figure leaves out.
//
//   bsl_blank_check_bench
#include <chrono>
#include <cstdio>
#include <string>

#include "programmer/adapters/bsl_adapter.h"
#include "simulators/bsl_sim_target.h"
#include "simulators/sim_port_schemes.h"

namespace {

struct Figures {
  double seconds = 0;
  uint64_t bytesOnLine = 0;
  uint32_t commands = 0;
  uint32_t checkedBytes = 0;
  bool ok = false;
};

Figures Run(const char* loader) {
  Figures f;
  const std::string spec = std::string("sim:MSP430F149,bsl=") + loader + ",wire-time";
  std::string error;
  auto target = AcquireSimulatedTarget(spec, &error);
  if (!target) {
    std::fprintf(stderr, "bsl_blank_check_bench: %s\n", error.c_str());
    return f;
  }
  BslAdapter adapter;
  DeviceInfo info{};
  adapter.SetPort(spec.c_str());
  adapter.device = &info;
  if (!adapter.Open()) {
    std::fprintf(stderr, "bsl_blank_check_bench: cannot open %s\n", spec.c_str());
    return f;
  }
  // The ranges the job's blank check asks for, with the information memory included.
  const uint32_t infoLength = info.infoEnd - info.infoStart + 1u;
  const uint32_t mainLength = info.mainEnd - info.mainStart + 1u;
  target->Line().ResetCounters();
  target->Loader().ClearLog();
  auto start = std::chrono::steady_clock::now();
  f.ok = adapter.BlankCheck(info.infoStart, infoLength) == 0 && adapter.BlankCheck(info.mainStart, mainLength) == 0;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const BslLineCounters& c = target->Line().Counters();
  f.bytesOnLine = c.toLoader + c.toHost;
  f.commands = static_cast<uint32_t>(target->Loader().Log().size());
  f.checkedBytes = infoLength + mainLength;
  if (!f.ok) std::fprintf(stderr, "bsl_blank_check_bench: %s: %s\n", loader, adapter.ErrorText(adapter.LastError()));
  adapter.Close();
  return f;
}

}  // namespace

int main() {
  constexpr double kRate = 9600;
  RegisterSimulatorPortSchemes();
  std::printf("blank check of the sample's ranges at 9600 baud, simulated wire time\n");
  std::printf("%-26s %8s %10s %14s %10s\n", "loader", "commands", "measured s", "bytes on line", "floor s");
  std::fflush(stdout);
  Figures readBack = Run("1.10");
  Figures eraseCheck = Run("1.60");
  if (!readBack.ok || !eraseCheck.ok) return 1;
  for (auto [name, f] : {std::pair{"1.10, read back (0x14)", readBack}, std::pair{"1.60, erase check (0x1C)", eraseCheck}}) {
    std::printf("%-26s %8u %10.2f %14llu %10.2f\n", name, f.commands, f.seconds,
                static_cast<unsigned long long>(f.bytesOnLine), static_cast<double>(f.bytesOnLine) * 11 / kRate);
  }
  std::printf("%u bytes checked; read back / erase check: %.1f measured, %.1f on the line\n", readBack.checkedBytes,
              readBack.seconds / eraseCheck.seconds,
              static_cast<double>(readBack.bytesOnLine) / static_cast<double>(eraseCheck.bytesOnLine));
  return 0;
}
