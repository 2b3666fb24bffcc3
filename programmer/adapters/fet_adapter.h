#pragma once
// The target reached through TI's FET interface library, loaded at run time: "libmsp430.so" through
// the system's library search, or the file that BURNIX_MSP430_LIBRARY names.
#include <cstdint>
#include <string>

#include "platform/dynamic_library.h"
#include "programmer/adapters/target_adapter.h"

// The library's C interface; every integer is 32 bits wide on Linux.
namespace fet {
using Initialize = int32_t (*)(const char* port, int32_t* version);
using Close = int32_t (*)(int32_t vccOff);
using Identify = int32_t (*)(char* record, int32_t count, int32_t setId);
using Device = int32_t (*)(int32_t id, char* record, int32_t count);
using Configure = int32_t (*)(int32_t mode, int32_t value);
using Vcc = int32_t (*)(int32_t millivolts);
using Reset = int32_t (*)(int32_t method, int32_t execute, int32_t releaseJtag);
using Erase = int32_t (*)(int32_t type, int32_t address, int32_t length);
using Memory = int32_t (*)(int32_t address, char* buffer, int32_t count, int32_t rw);
using VerifyMem = int32_t (*)(int32_t start, int32_t length, char* data);
using EraseCheck = int32_t (*)(int32_t start, int32_t length);
using Secure = int32_t (*)();
using ErrorNumber = int32_t (*)();
using ErrorString = const char* (*)(int32_t number);
}  // namespace fet

constexpr int kFetEntryCount = 14;
// The exported names, in binding order.
extern const char* const kFetEntryNames[kFetEntryCount];

class FetAdapter : public TargetAdapter {
 public:
  FetAdapter();

  const char* Name() override;
  int BlockSize() override;
  bool Open() override;
  bool Close() override;
  int LastError() override;
  const char* ErrorText(int number) override;
  int Erase(int type, uint32_t address, uint32_t length) override;
  int BlankCheck(uint32_t address, uint32_t length) override;
  int Write(uint32_t address, const uint8_t* data, uint32_t length) override;
  int Read(uint32_t address, uint8_t* data, uint32_t length) override;
  int Verify(uint32_t address, const uint8_t* data, uint32_t length) override;
  int Reset(int method, int execute, int release) override;
  int Secure() override;
  int InfoText(char* out) override;

  // The ends that a library may leave at 0: information memory by its start, main flash 0xFFFF.
  static void FixRecordEnds(DeviceInfo& info);

  bool applyVcc = true;
  int32_t libraryVersion = 0;
  void* entries[kFetEntryCount] = {};
  bool libraryLoaded = false;

 private:
  bool BindLibrary();
  template <typename F>
  F Entry(int index) const {
    return reinterpret_cast<F>(entries[index]);
  }

  DynamicLibrary library_;
  std::string missingText_;
};
