// Opening a tracker image and writing its patched copy, as the window's "File" and "Save" do.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "configurator/settings_block.h"

namespace {

const std::string Sample = std::string(BURNIX_SOURCE_DIR) + "/testdata/tracker.t43";

void BM_LoadSettings(benchmark::State& state) {
  kestrel::InputFileName = Sample;
  for (auto _ : state) {
    // As "File" does it: one read of the record for the checks and the fields.
    kestrel::SettingsBlock block;
    kestrel::RecordBytes record;
    if (!kestrel::CheckFirmware(Sample, &record).Ok()) state.SkipWithError("load failed");
    kestrel::DecodeSettings(record, block);
    benchmark::DoNotOptimize(block);
  }
}
BENCHMARK(BM_LoadSettings);

void BM_MakeFile(benchmark::State& state) {
  kestrel::InputFileName = Sample;
  kestrel::OutputFileName = (std::filesystem::temp_directory_path() / "kestrel-bench-out.t43").string();
  kestrel::SettingsBlock block;
  kestrel::LoadSettings(block);
  block.UnitNumber = "4711";
  for (auto _ : state) {
    if (!kestrel::MakeFile(block).Ok()) state.SkipWithError("store failed");
  }
  std::filesystem::remove(kestrel::OutputFileName);
}
BENCHMARK(BM_MakeFile);

}  // namespace

BENCHMARK_MAIN();
