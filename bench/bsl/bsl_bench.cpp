// Writes a flash image through the bootstrap-loader adapter to the simulated target with wire-time
// emulation and reads it back, at 9600 and at 38400 baud, and sets the time taken against the
// wire-time floor: every byte that crossed the line (sync bytes and answers included) times
// 11 bits over the baud rate.
//
// With --pty the same transfer runs through the real serial port on a pseudo-terminal served by
// msp430-sim --wire-time; the bytes on the line are those of the in-process run (the protocol is the
// same byte for byte).
//
//   bsl_bench [--bytes N] [--rate 9600|38400] [--pty]
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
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

// msp430-sim on a pseudo-terminal; its path, or empty.
std::string StartSim(pid_t& pid) {
  int out[2];
  if (pipe(out) != 0) return std::string();
  std::string program = std::string(BURNIX_BIN_DIR) + "/msp430-sim";
  pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(program.c_str(), program.c_str(), "--device", "MSP430F149", "--wire-time", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string path;
  for (int i = 0; i < 50 && path.find('\n') == std::string::npos; ++i) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c[128];
    ssize_t n = read(out[0], c, sizeof(c));
    if (n <= 0) break;
    path.append(c, static_cast<size_t>(n));
  }
  close(out[0]);
  size_t end = path.find('\n');
  return end == std::string::npos ? std::string() : path.substr(0, end);
}

Figures Run(uint32_t rate, uint32_t count, const std::string& ptyPath) {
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
  adapter.SetPort(ptyPath.empty() ? spec.c_str() : ptyPath.c_str());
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
  if (!ptyPath.empty()) f.bytesOnLine = 0;  // counted by the in-process run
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
  bool pty = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pty") == 0) pty = true;
    if (i + 1 >= argc) continue;
    if (std::strcmp(argv[i], "--bytes") == 0) count = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
    if (std::strcmp(argv[i], "--rate") == 0) rates = {static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0))};
  }
  if (count == 0 || count > 0xFFFF - 0x1100 + 1) {
    std::fprintf(stderr, "bsl_bench: --bytes must be 1 to %u\n", 0xFFFF - 0x1100 + 1);
    return 2;
  }
  std::printf("write %u bytes and read them back through the BSL adapter, simulated wire time\n", count);
  std::printf("%-10s %8s %12s %12s %14s %8s\n", "line", "baud", "measured s", "floor s", "bytes on line",
              "ratio");
  std::fflush(stdout);
  int status = 0;
  for (uint32_t rate : rates) {
    Figures f = Run(rate, count, std::string());
    if (!f.ok) {
      status = 1;
      continue;
    }
    std::printf("%-10s %8u %12.3f %12.3f %14llu %8.4f\n", "in-process", rate, f.seconds, f.floorSeconds,
                static_cast<unsigned long long>(f.bytesOnLine), f.seconds / f.floorSeconds);
    std::fflush(stdout);
    if (!pty) continue;
    pid_t pid = -1;
    std::string path = StartSim(pid);
    Figures p = path.empty() ? Figures{} : Run(rate, count, path);
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!p.ok) {
      std::fprintf(stderr, "bsl_bench: the run through msp430-sim failed\n");
      status = 1;
      continue;
    }
    std::printf("%-10s %8u %12.3f %12.3f %14llu %8.4f\n", "pty", rate, p.seconds, f.floorSeconds,
                static_cast<unsigned long long>(f.bytesOnLine), p.seconds / f.floorSeconds);
    std::fflush(stdout);
  }
  return status;
}
