// What the job machinery costs on top of the adapter, and how quickly a stop takes effect.
// Runs against the FET stand-in library (libmsp430-sim.so beside this program) on a simulated
// MSP430F149 with 60 KB of main flash:
//   1. Auto (erase, blank check, program, verify) through the runner, against the same adapter
//      calls made directly, with a recording front end and with a front end that handles every
//      synchronous message on its own thread;
//   2. the time StopJob takes while a read job runs, and the time from StartJob to the worker's
//      first message.
//
//   jobs_bench [--repeat N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/file_system.h"
#include "programmer/adapters/device_catalogue.h"
#include "programmer/adapters/fet_adapter.h"
#include "programmer/image/memory_image.h"
#include "programmer/jobs/job_runner.h"
#include "programmer/jobs/recording_exchange.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void FillImage(MemoryImage& image) {
  image.Clear();
  for (uint32_t a = 0x1100; a <= 0xFFDF; ++a) image.SetByte(a, static_cast<uint8_t>(a * 13 + (a >> 8)));
}

// The same adapter calls that Auto makes, without the runner.
double DirectAuto(FetAdapter& fet, MemoryImage& image) {
  DeviceInfo info{};
  info.vcc = 3600;
  fet.device = &info;
  auto start = Clock::now();
  if (!fet.Open()) return -1;
  bool ok = fet.Erase(EraseAll, info.mainStart, info.mainEnd - info.mainStart + 1) == 0 &&
            fet.BlankCheck(info.infoStart, info.infoEnd - info.infoStart + 1) == 0 &&
            fet.BlankCheck(info.mainStart, info.mainEnd - info.mainStart + 1) == 0;
  std::vector<uint8_t> back(1024);
  for (int pass = 0; pass < 2 && ok; ++pass) {
    ImageRunReader reader(image.LowAddress(), image.HighAddress(), 1024, true,
                          [&](uint32_t a) { return IsFlashAddress(info, a); }, image);
    uint32_t address, length;
    while (ok && reader.Next(address, length)) {
      if (pass == 0) {
        ok = fet.Write(address, reader.Run().data(), length) == 0;
      } else {
        ok = fet.Read(address, back.data(), length) == 0 &&
             std::equal(back.begin(), back.begin() + length, reader.Run().begin());
      }
    }
  }
  fet.Close();
  return ok ? Ms(Clock::now() - start) : -1;
}

double RunnerAuto(JobRunner& runner, RecordingExchange& front) {
  front.Clear();
  auto start = Clock::now();
  runner.StartJob(kDefaultAutoFlags);
  if (!front.WaitForJobEnd(std::chrono::seconds(60)) || !runner.WaitForWorkers(5000)) return -1;
  double ms = Ms(Clock::now() - start);
  auto log = front.LogTexts();
  return !log.empty() && log.back() == "Verifying device memory programming..OK" ? ms : -1;
}

// A front end on the main thread: every synchronous message waits for it.
double QueuedAuto(JobRunner& runner, size_t& messages) {
  bool ended = false;
  messages = 0;
  QueuedExchange front([&](uint32_t code, intptr_t argument) {
    ++messages;
    if (code == NotifyJobState && argument == kJobEndWaitMs) ended = true;
    return intptr_t{1};
  });
  runner.window = &front;
  auto start = Clock::now();
  runner.StartJob(kDefaultAutoFlags);
  while (!ended && Clock::now() - start < std::chrono::seconds(60)) front.WaitAndDispatch(100);
  runner.WaitForWorkers(5000);
  double ms = Ms(Clock::now() - start);
  runner.window = nullptr;
  return ended ? ms : -1;
}

struct Spread {
  double median, worst;
};

Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.back()};
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 20;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));

  const std::filesystem::path here = ProgramFolder();
  auto scratch = std::filesystem::temp_directory_path() / ("jobs_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  setenv("BURNIX_MSP430_LIBRARY", (here / "libmsp430-sim.so").c_str(), 1);
  setenv("MSP430_SIM_STATE", (scratch / "state.txt").c_str(), 1);

  FetAdapter fet;
  if (!fet.libraryLoaded) {
    std::fprintf(stderr, "jobs_bench: %s\n", fet.ErrorText(0));
    return 1;
  }
  fet.SetPort("sim:MSP430F149");
  MemoryImage image;
  FillImage(image);
  RecordingExchange front;
  JobRunner runner(&front);
  runner.adapter = &fet;
  runner.image = &image;

  std::vector<double> direct, recorded, queued;
  size_t messages = 0;
  for (int i = 0; i < repeat; ++i) {
    direct.push_back(DirectAuto(fet, image));
    recorded.push_back(RunnerAuto(runner, front));
    queued.push_back(QueuedAuto(runner, messages));
    runner.window = &front;
  }
  if (std::count(direct.begin(), direct.end(), -1) + std::count(recorded.begin(), recorded.end(), -1) +
          std::count(queued.begin(), queued.end(), -1) > 0) {
    std::fprintf(stderr, "jobs_bench: a job failed\n");
    return 1;
  }
  auto d = SpreadOf(direct), r = SpreadOf(recorded), q = SpreadOf(queued);
  std::printf("Auto, 60 KB on the FET stand-in (median / worst of %d, ms)\n", repeat);
  std::printf("  adapter calls alone          %8.2f / %8.2f\n", d.median, d.worst);
  std::printf("  runner, recording front end  %8.2f / %8.2f   overhead %+.2f ms\n", r.median, r.worst, r.median - d.median);
  std::printf("  runner, queued front end     %8.2f / %8.2f   overhead %+.2f ms, %zu messages\n", q.median, q.worst,
              q.median - d.median, messages);

  // Stop while a read job is between two of its runs, and the start-up of a worker.
  std::vector<double> stops, starts;
  for (int i = 0; i < repeat; ++i) {
    front.Clear();
    auto started = Clock::now();
    runner.StartJob(JobRead);
    front.WaitFor([](const RecordedMessage& m) { return m.code == NotifyLog; }, std::chrono::seconds(5));
    starts.push_back(Ms(Clock::now() - started));
    front.WaitFor([](const RecordedMessage& m) { return m.code == NotifyProgressPos; }, std::chrono::seconds(5));
    auto stopping = Clock::now();
    runner.StopJob();
    runner.WaitForWorkers(5000);
    stops.push_back(Ms(Clock::now() - stopping));
  }
  auto s = SpreadOf(stops), t = SpreadOf(starts);
  std::printf("StartJob to the worker's first message   %6.3f / %6.3f ms\n", t.median, t.worst);
  std::printf("StopJob during a read, worker ended      %6.3f / %6.3f ms (gives up at 77 ms)\n", s.median, s.worst);

  std::filesystem::remove_all(scratch);
  return 0;
}
