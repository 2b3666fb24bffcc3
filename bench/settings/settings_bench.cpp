// Times reading and changing a settings file that holds many values (a port map grown by a script):
// the work must grow with the number of values, not with its square. Prints the figures for a few
// sizes; a linear store keeps the time per value flat.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry_ports.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/settings-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  std::filesystem::create_directories(dir + "/Nord-IX");
  std::printf("%8s %12s %12s %14s\n", "values", "read s", "store s", "us per value");
  for (int i = 1; i < argc || i == 1; ++i) {
    const int count = argc > 1 ? std::atoi(argv[i]) : 20000;
    {
      std::ofstream file(dir + "/Nord-IX/Burnix_15x.reg");
      file << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Nord-IX\\Burnix_15x\\Ports]\n";
      for (int n = 0; n < count; ++n) file << "\"COM" << n << "\"=\"/dev/ttyUSB" << n << "\"\n";
    }
    auto start = std::chrono::steady_clock::now();
    const size_t read = ReadPortMappings().size();
    const double readTime = Seconds(std::chrono::steady_clock::now() - start);
    start = std::chrono::steady_clock::now();
    const bool stored = StorePortMapping("COM7", "/dev/ttyACM0");
    const double storeTime = Seconds(std::chrono::steady_clock::now() - start);
    std::printf("%8d %12.3f %12.3f %14.2f%s\n", count, readTime, storeTime, 1e6 * (readTime + storeTime) / count,
                read == static_cast<size_t>(count) && stored ? "" : "  (wrong result)");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
