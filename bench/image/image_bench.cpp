// Loads and saves a full image in the three formats and times srec_cat doing the same
// conversion (read the format, write it again) on the same files in the same run.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "programmer/image/image_files.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double MedianMs(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

bool RunSrecCat(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string program = "srec_cat";
  argv.push_back(program.data());
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "srec_cat", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/image_bench.XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::filesystem::path dir = pattern;

  const struct {
    const char* name;
    uint32_t low;
    uint32_t high;
  } ranges[] = {{"0x1100-0xFFFF", 0x1100, 0xFFFF}, {"all 128000 cells", 0, ImageCellCount - 1}};
  const struct {
    ImageFormat format;
    const char* srec;
  } formats[] = {
      {ImageFormat::TiTxt, "-ti-txt"}, {ImageFormat::IntelHex, "-intel"}, {ImageFormat::Binary, "-binary"}};

  std::printf("%-17s %-9s %9s %9s %11s %7s\n", "range", "format", "load ms", "save ms", "srec_cat ms",
              "ratio");
  int failures = 0;
  for (const auto& range : ranges) {
    MemoryImage image;
    image.Clear();
    std::mt19937 random(7);
    for (uint32_t a = range.low; a <= range.high; ++a) image.SetByte(a, static_cast<uint8_t>(random()));
    for (const auto& f : formats) {
      const std::string in = (dir / "in").string();
      const std::string out = (dir / "out").string();
      const std::string theirs = (dir / "theirs").string();
      FileContext context(image);
      if (WriteImageFile(f.format, context, in) != 1) return 1;

      MemoryImage loaded;
      FileContext loadContext(loaded);
      const double load = MedianMs(21, [&] { ReadImageFile(f.format, loadContext, in); });
      const double save = MedianMs(21, [&] { WriteImageFile(f.format, loadContext, out); });
      const double srec = MedianMs(5, [&] {
        if (!RunSrecCat({in, f.srec, "-o", theirs, f.srec})) ++failures;
      });
      std::printf("%-17s %-9s %9.3f %9.3f %11.3f %6.1fx\n", range.name, FormatName(f.format), load,
                  save, srec, srec / (load + save));
    }
  }
  std::filesystem::remove_all(dir);
  if (failures) std::fprintf(stderr, "srec_cat failed %d times\n", failures);
  return failures ? 1 : 0;
}
