// The adapter against a line that answers with arbitrary bytes: whatever comes back, no command
// overruns a buffer, hangs, or ends without an error number of the table.
#include <cstdlib>
#include <memory>
#include <vector>

#include "programmer/adapters/bsl_adapter.h"

namespace {

// Each byte the adapter sends lets the next piece of the input arrive: a length (0 to 15), then
// that many bytes. Time is virtual: a wait that nothing can end jumps to its time-out.
class ScriptedLine : public SerialDevice {
 public:
  ScriptedLine(const uint8_t* data, size_t size) : script_(data, data + size) {}
  bool Configure(const SerialLineSettings&) override { return true; }
  void SetDtr(bool) override {}
  void SetRts(bool) override {}
  bool Counters(uint32_t& input, uint32_t& output) override {
    input = static_cast<uint32_t>(waiting_.size());
    output = 0;
    return true;
  }
  uint32_t Read(uint8_t* buffer, uint32_t count) override {
    uint32_t n = 0;
    while (n < count && !waiting_.empty()) {
      buffer[n++] = waiting_.front();
      waiting_.erase(waiting_.begin());
    }
    return n;
  }
  uint32_t Write(const uint8_t*, uint32_t count) override {
    for (uint32_t i = 0; i < count && next_ < script_.size(); ++i) {
      size_t n = script_[next_++] & 0x0F;
      for (; n > 0 && next_ < script_.size(); --n) waiting_.push_back(script_[next_++]);
    }
    return count;
  }
  void PurgeInput() override { waiting_.clear(); }
  void PurgeOutput() override {}
  bool WaitForInput(uint32_t, uint32_t timeoutMs) override {
    now_ += timeoutMs;
    return true;
  }
  bool WaitForOutputDrained(uint32_t) override { return true; }
  uint32_t Ticks() override { return now_; }
  void Sleep(uint32_t ms) override { now_ += ms; }
  bool Close() override { return true; }

 private:
  std::vector<uint8_t> script_;
  std::vector<uint8_t> waiting_;
  size_t next_ = 0;
  uint32_t now_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BslAdapter adapter;
  DeviceInfo info{};
  adapter.device = &info;
  adapter.Session().port.handle = std::make_unique<ScriptedLine>(data, size);
  std::vector<uint8_t> buffer(602, 0x5A);
  const int results[] = {
      adapter.Read(0x1000, buffer.data(), 601),
      adapter.Write(0x4000, buffer.data(), 301),
      adapter.BlankCheck(0x4000, 251),
      adapter.Erase(EraseAll, 0, 0),
  };
  for (int r : results) {
    int number = adapter.LastError();
    if (r != 0 && r != -1) std::abort();
    if (number < 0 || number > 13) std::abort();
  }
  return 0;
}
