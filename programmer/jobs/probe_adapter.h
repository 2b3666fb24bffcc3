#pragma once
// For tests: wraps a real adapter, records the calls that reach it, and can make chosen calls fail
// or hold the worker inside a call.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "programmer/adapters/target_adapter.h"

struct AdapterCall {
  std::string op;
  int type;  // erase type, or reset method
  uint32_t address;
  uint32_t length;
};

class ProbeAdapter : public TargetAdapter {
 public:
  explicit ProbeAdapter(TargetAdapter& inner) : inner_(inner) {}

  // Answers a non-zero result instead of calling through when it returns true.
  std::function<bool(const AdapterCall&)> fail;
  // Runs before every call that reaches the target, on the worker.
  std::function<void(const AdapterCall&)> before;
  // Capabilities claimed instead of the real adapter's; set between jobs.
  std::optional<uint32_t> capabilities;

  std::vector<AdapterCall> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  const char* Name() override { return inner_.Name(); }
  int BlockSize() override { return inner_.BlockSize(); }
  bool Open() override {
    Sync();
    if (Intercept({"Open", 0, 0, 0})) return isOpen = false;
    isOpen = Through(inner_.Open());
    return isOpen;
  }
  bool Close() override {
    Record({"Close", 0, 0, 0});
    inner_.Close();
    isOpen = false;
    return true;
  }
  int LastError() override { return injected_ ? (injected_ = false, kInjectedError) : inner_.LastError(); }
  const char* ErrorText(int number) override {
    return number == kInjectedError ? "Injected failure" : inner_.ErrorText(number);
  }
  int Erase(int type, uint32_t address, uint32_t length) override {
    return Intercept({"Erase", type, address, length}) ? -1 : Through(inner_.Erase(type, address, length));
  }
  int BlankCheck(uint32_t address, uint32_t length) override {
    return Intercept({"BlankCheck", 0, address, length}) ? -1 : Through(inner_.BlankCheck(address, length));
  }
  int Write(uint32_t address, const uint8_t* data, uint32_t length) override {
    return Intercept({"Write", 0, address, length}) ? -1 : Through(inner_.Write(address, data, length));
  }
  int Read(uint32_t address, uint8_t* data, uint32_t length) override {
    return Intercept({"Read", 0, address, length}) ? -1 : Through(inner_.Read(address, data, length));
  }
  int Verify(uint32_t address, const uint8_t* data, uint32_t length) override {
    return Intercept({"Verify", 0, address, length}) ? -1 : Through(inner_.Verify(address, data, length));
  }
  int Reset(int method, int execute, int release) override {
    return Intercept({"Reset", method, static_cast<uint32_t>(execute), static_cast<uint32_t>(release)})
               ? -1
               : Through(inner_.Reset(method, execute, release));
  }
  bool IsLinkError(int number) override { return number != kInjectedError && inner_.IsLinkError(number); }
  bool RefusesPassword(int number) const override { return number != kInjectedError && inner_.RefusesPassword(number); }
  bool TargetAnswered() const override { return inner_.TargetAnswered(); }
  uint32_t Capabilities() const override { return capabilities.value_or(inner_.Capabilities()); }
  int Secure() override { return Intercept({"Secure", 0, 0, 0}) ? -1 : Through(inner_.Secure()); }
  int InfoText(char* out) override {
    Sync();
    return Intercept({"InfoText", 0, 0, 0}) ? -1 : Through(inner_.InfoText(out));
  }

  static constexpr int kInjectedError = 9999;

 private:
  // The job writes the common state into this adapter; the real one needs it too.
  void Sync() {
    inner_.SetPort(port);
    inner_.device = device;
    inner_.deviceRow = deviceRow;
    inner_.notice = notice;
  }
  // The frames the real adapter had to send again are the job's to see.
  template <class Result>
  Result Through(Result result) {
    resentFrames += inner_.resentFrames;
    inner_.resentFrames = 0;
    return result;
  }
  void Record(const AdapterCall& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  bool Intercept(const AdapterCall& call) {
    Record(call);
    if (before) before(call);
    if (fail && fail(call)) {
      injected_ = true;
      return true;
    }
    injected_ = false;
    return false;
  }

  TargetAdapter& inner_;
  mutable std::mutex mutex_;
  std::vector<AdapterCall> calls_;
  bool injected_ = false;
};
