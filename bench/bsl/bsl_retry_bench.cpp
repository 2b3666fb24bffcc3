// Whole loader jobs (erase, blank check, program, verify of the sample firmware) against the
// simulated MSP430F149 with random answer faults, one seed per job: how many succeed, whether any
// job that reported success left the device different from the image (its flash is compared
// byte by byte after every job), and how long the jobs take on the line.
//
// Line time is the simulator's virtual time (waits, time-outs, flash timing) plus every byte that
// crossed the line at 11 bits over 9600 baud: what the job would take on a real cable, without
// waiting for it. The fault-free job is the yardstick.
//
//   bsl_retry_bench [--jobs N] [--percent P] [--image FILE] [--kinds flip,drop,nak,silent,hangup]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "programmer/adapters/bsl_adapter.h"
#include "programmer/image/image_files.h"
#include "programmer/image/memory_image.h"
#include "programmer/jobs/job_runner.h"
#include "programmer/jobs/recording_exchange.h"
#include "simulators/bsl_sim_target.h"
#include "simulators/sim_port_schemes.h"

namespace {

constexpr double kBitsPerByte = 11.0;
constexpr double kBaud = 9600.0;
constexpr uint32_t kFlashStart = 0x1100;
constexpr uint32_t kFlashEnd = 0xFFFF;

struct JobFigures {
  bool reportedOk = false;
  bool deviceMatches = false;
  bool ended = false;
  double lineSeconds = 0;
  int resent = 0;
  std::string lastLine;
};

struct KindFigures {
  int jobs = 0;
  int ok = 0;
  int okButDiffers = 0;
  int failed = 0;
  int hung = 0;
  int resent = 0;
  double maxSeconds = 0;
  double sumSeconds = 0;
};

bool DeviceHoldsImage(BslSimTarget& target, const MemoryImage& image) {
  for (uint32_t a = kFlashStart; a <= kFlashEnd; ++a) {
    const uint16_t cell = image.GetCell(a);
    const uint8_t expected = (cell & CellEmpty) ? 0xFF : static_cast<uint8_t>(cell & 0xFF);
    if (target.Device().ReadByte(a) != expected) return false;
  }
  return true;
}

JobFigures RunJob(const std::string& spec, MemoryImage& image) {
  JobFigures f;
  std::string error;
  auto target = AcquireSimulatedTarget(spec, &error);
  if (!target) {
    std::fprintf(stderr, "bsl_retry_bench: %s\n", error.c_str());
    return f;
  }
  BslAdapter adapter;
  adapter.SetPort(spec.c_str());
  // The password a front end takes from the image's vectors; a blank device takes the blank one.
  uint8_t password[kBslPasswordSize];
  for (int i = 0; i < kBslPasswordSize; ++i) password[i] = static_cast<uint8_t>(image.GetCell(0xFFE0 + i) & 0xFF);
  adapter.SetPassword(password);
  RecordingExchange front;
  JobRunner runner(&front);
  runner.adapter = &adapter;
  runner.image = &image;
  target->Line().ResetCounters();
  const uint64_t startUs = target->Clock().NowUs();
  runner.StartJob(JobErase | JobBlankCheck | JobProgram | JobVerify);
  f.ended = front.WaitForJobEnd(std::chrono::seconds(60)) && runner.WaitForWorkers(5000);
  const BslLineCounters& c = target->Line().Counters();
  f.lineSeconds = static_cast<double>(target->Clock().NowUs() - startUs) / 1e6 +
                  static_cast<double>(c.toLoader + c.toHost) * kBitsPerByte / kBaud;
  bool errorMark = false;
  for (const RecordedMessage& m : front.Messages()) {
    if (m.code == NotifyErrorMark && m.argument != 0) errorMark = true;
  }
  const std::vector<std::string> log = front.LogTexts();
  for (const std::string& line : log) {
    int n = 0;
    if (std::sscanf(line.c_str(), "Frames resent after line faults: %d", &n) == 1) f.resent += n;
  }
  f.lastLine = log.empty() ? std::string() : log.back();
  f.reportedOk = f.ended && !errorMark && runner.jobFlags == 0;
  f.deviceMatches = DeviceHoldsImage(*target, image);
  return f;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  RegisterSimulatorPortSchemes();
  int jobs = 200;
  int percent = 1;
  std::string imagePath = BURNIX_SOURCE_DIR "/testdata/tracker.t43";
  std::vector<std::string> kinds = {"flip", "drop", "nak", "silent", "hangup"};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--jobs") == 0) jobs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--percent") == 0) percent = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--image") == 0) imagePath = argv[i + 1];
    if (std::strcmp(argv[i], "--kinds") == 0) kinds = Split(argv[i + 1]);
  }
  MemoryImage image;
  FileContext context(image);
  if (ReadImageFile(ImageFormat::TiTxt, context, imagePath) <= 0) {
    std::fprintf(stderr, "bsl_retry_bench: cannot read %s\n", imagePath.c_str());
    return 2;
  }

  const auto wallStart = std::chrono::steady_clock::now();
  const JobFigures clean = RunJob("sim:MSP430F149", image);
  if (!clean.reportedOk || !clean.deviceMatches) {
    std::fprintf(stderr, "bsl_retry_bench: the fault-free job failed: %s\n", clean.lastLine.c_str());
    return 1;
  }
  std::printf("erase, blank check, program and verify of %s, %d jobs per fault kind at %d %%\n",
              imagePath.c_str(), jobs, percent);
  std::printf("fault-free job: %.1f s on the line\n\n", clean.lineSeconds);
  std::printf("%-7s %5s %9s %9s %16s %6s %13s %13s %9s\n", "fault", "jobs", "succeeded", "failed",
              "OK but differs", "hung", "mean time/ff", "max time/ff", "resent");
  int status = 0;
  for (const std::string& kind : kinds) {
    KindFigures k;
    for (int seed = 1; seed <= jobs; ++seed) {
      const std::string spec = "sim:MSP430F149,fault=" + kind + "%" + std::to_string(percent) + ":" + std::to_string(seed);
      const JobFigures f = RunJob(spec, image);
      ++k.jobs;
      if (!f.ended) ++k.hung;
      if (f.reportedOk) {
        ++k.ok;
        if (!f.deviceMatches) ++k.okButDiffers;
      } else {
        ++k.failed;
      }
      k.resent += f.resent;
      k.maxSeconds = std::max(k.maxSeconds, f.lineSeconds);
      k.sumSeconds += f.lineSeconds;
    }
    std::printf("%-7s %5d %8.1f%% %9d %16d %6d %13.2f %13.2f %9d\n", kind.c_str(), k.jobs,
                100.0 * k.ok / k.jobs, k.failed, k.okButDiffers, k.hung, k.sumSeconds / k.jobs / clean.lineSeconds,
                k.maxSeconds / clean.lineSeconds, k.resent);
    std::fflush(stdout);
    if (k.okButDiffers > 0 || k.hung > 0) status = 1;
  }
  std::printf("\nwall time %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count());
  return status;
}
