// Port traffic of the JTAG flash paths and the time to program and verify a whole F149 on the
// simulated parallel port. Port accesses are counted at the simulated port; "virtual ms" is the
// time the same traffic takes at one microsecond per port access, as on an ISA parallel port.
#include <benchmark/benchmark.h>

#include <vector>

#include "programmer/jtag/raw_jtag_adapter.h"
#include "simulators/parallel_port_sim.h"

namespace {

struct Target {
  Target() {
    adapter.SetPort("sim:MSP430F149");
    adapter.device = &info;
    if (!adapter.Open()) throw std::runtime_error("simulated target not found");
  }
  SimParallelPort& Sim() { return *AttachedSimPort(adapter.jtag.portAccess); }
  RawJtagAdapter adapter;
  DeviceInfo info{};
};

std::vector<uint16_t> Words(size_t n) {
  std::vector<uint16_t> words(n);
  for (size_t i = 0; i < n; ++i) words[i] = static_cast<uint16_t>(i * 40503u + 17);
  return words;
}

// Port accesses per word: the difference between a long and a short run, so the fixed cost of
// each call (stopping the CPU, the reset before a signature) drops out.
template <typename Run>
void PerWord(benchmark::State& state, Run run) {
  Target t;
  constexpr uint32_t kShort = 16, kLong = 528;
  auto traffic = [&](uint32_t count) {
    uint64_t w = t.Sim().Writes(), r = t.Sim().Reads();
    run(t, count);
    return std::pair{t.Sim().Writes() - w, t.Sim().Reads() - r};
  };
  std::pair<uint64_t, uint64_t> small{}, large{};
  for (auto _ : state) {
    small = traffic(kShort);
    large = traffic(kLong);
  }
  state.counters["writes/word"] = double(large.first - small.first) / (kLong - kShort);
  state.counters["reads/word"] = double(large.second - small.second) / (kLong - kShort);
  state.counters["writes/call"] = double(small.first) - state.counters["writes/word"] * kShort;
}

void BM_ProgramWord(benchmark::State& state) {
  std::vector<uint16_t> words = Words(528);
  PerWord(state, [&](Target& t, uint32_t n) {
    t.adapter.Erase(EraseSegment, 0xF000, 0);
    t.adapter.Erase(EraseSegment, 0xF200, 0);
    t.adapter.Erase(EraseSegment, 0xF400, 0);
    t.adapter.jtag.FlashProgram(0xF000, n, words.data());
  });
}

void BM_VerifyWord(benchmark::State& state) {
  std::vector<uint16_t> words = Words(528);
  PerWord(state, [&](Target& t, uint32_t n) { t.adapter.jtag.SignatureCompare(0xF000, n, nullptr); });
}

void BM_ReadWord(benchmark::State& state) {
  std::vector<uint16_t> words(528);
  PerWord(state, [&](Target& t, uint32_t n) { t.adapter.jtag.QuickRead(0xF000, n, words.data()); });
}

// Erase, program and verify the 60 KB main flash of an F149 the way the jobs call the adapter:
// 1 KB programming and verifying chunks.
void BM_ProgramAndVerify60K(benchmark::State& state) {
  constexpr uint32_t kStart = 0x1100, kSize = 0x10000 - kStart, kChunk = 1024;
  std::vector<uint8_t> image(kSize);
  for (uint32_t i = 0; i < kSize; ++i) image[i] = static_cast<uint8_t>(i * 151u + (i >> 9));
  double virtualMs = 0, programMs = 0;
  for (auto _ : state) {
    Target t;
    auto& clock = t.Sim().Clock();
    uint64_t start = clock.Nanoseconds();
    t.adapter.Erase(EraseMain, 0xFFFE, 0);
    for (uint32_t off = 0; off < kSize; off += kChunk) {
      uint32_t n = std::min(kChunk, kSize - off);
      t.adapter.Write(kStart + off, image.data() + off, n);
    }
    uint64_t programmed = clock.Nanoseconds();
    for (uint32_t off = 0; off < kSize; off += kChunk) {
      uint32_t n = std::min(kChunk, kSize - off);
      if (t.adapter.Verify(kStart + off, image.data() + off, n) != 0) state.SkipWithError("verify failed");
    }
    virtualMs = double(clock.Nanoseconds() - start) / 1e6;
    programMs = double(programmed - start) / 1e6;
  }
  state.counters["virtual ms"] = virtualMs;
  state.counters["virtual ms erase+program"] = programMs;
}

BENCHMARK(BM_ProgramWord)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyWord)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWord)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramAndVerify60K)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
