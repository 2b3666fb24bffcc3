// Any text as a firmware image: either it is refused with a message, or its record reads, a
// patched copy keeps every character but the rewritten digits and the added CRs, and the copy
// reads back as what was written.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "configurator/settings_block.h"

namespace {

std::string Temporary(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/" + name + "." + std::to_string(getpid());
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrel;
  static const std::string input = Temporary("kestrel-fuzz-in.t43");
  static const std::string output = Temporary("kestrel-fuzz-out.t43");
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::ofstream(input, std::ios::binary) << text;

  RecordBytes record;
  TextResult read = ReadRecord(input, record);
  InputFileName = input;
  OutputFileName = output;
  SettingsBlock block;
  if (!read.Ok()) {
    if (read.error.empty() || MakeFile(block).Ok()) std::abort();
    return 0;
  }
  DecodeSettings(record, block);
  block.UnitNumber = "4711";
  // Loaded texts may be too long for their fields; then nothing may be written.
  std::remove(output.c_str());
  if (!MakeFile(block).Ok()) {
    if (std::ifstream(output)) std::abort();
    return 0;
  }
  const std::string copy = Read(output);
  std::size_t addedCr = 0;
  for (std::size_t i = 0; i < text.size(); ++i) addedCr += text[i] == '\n' && (i == 0 || text[i - 1] != '\r');
  if (copy.size() != text.size() + addedCr) std::abort();
  InputFileName = output;
  SettingsBlock again;
  again.BasePeriod = block.BasePeriod;
  again.ParkingPeriod = block.ParkingPeriod;
  again.AlarmPeriod = block.AlarmPeriod;
  if (!LoadSettings(again).Ok() || again.UnitNumber != "4711") std::abort();
  return 0;
}
