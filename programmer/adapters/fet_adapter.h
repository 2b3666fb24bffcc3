#pragma once
// The target reached through TI's FET interface library, loaded at run time on first use:
// "libmsp430.so" through the system's library search, or the file that BURNIX_MSP430_LIBRARY names.
// Two generations are bound: the old interface with MSP430_Identify, and the current (version 3)
// one, which identifies through MSP430_OpenDevice and MSP430_GetFoundDevice instead.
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
using OpenDevice = int32_t (*)(const char* device, const char* password, int32_t passwordLength,
                               int32_t deviceCode, int32_t setId);
using GetFoundDevice = int32_t (*)(uint8_t* record, int32_t count);
}  // namespace fet

constexpr int kFetEntryCount = 14;
// The exported names, in binding order.
extern const char* const kFetEntryNames[kFetEntryCount];
// The library loaded: BURNIX_MSP430_LIBRARY when set, else libmsp430.so from the usual places.
const char* FetLibraryName();

class FetAdapter : public TargetAdapter {
 public:
  // The library blows the fuse; its interface tool makes the JTAG timing.
  static constexpr uint32_t kCapabilities = CapBlowsFuse;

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
  uint32_t Capabilities() const override { return kCapabilities; }

  // Loads the library and looks its functions up; done by Open and InfoText while it is not bound.
  bool BindLibrary();

  // The ends that a library may leave at 0 or out of reach: information memory by its start, main
  // flash 0xFFFF.
  static void FixRecordEnds(DeviceInfo& info);
  // The catalogue row of a device the version-3 library found: by its name among the rows that
  // match the identification block (id null: not read), else the first of those rows; "DEFAULT"
  // when none does. The library's own device number is no row.
  static int CatalogueRow(const char* name, const uint8_t* id);
  // The port name handed to the library: the port map's entry for the name when it is a USB FET's
  // tty (/dev/ttyACMn), else the name itself.
  static std::string LibraryPortFor(const std::string& name);

  bool applyVcc = true;
  int32_t libraryVersion = 0;
  void* entries[kFetEntryCount] = {};
  // The version-3 identification; bound only when MSP430_Identify is missing.
  void* openDevice = nullptr;
  void* getFoundDevice = nullptr;
  bool libraryLoaded = false;
  bool versionThree = false;

 private:
  bool OpenVersionThree();
  // False, with the adapter's own error set, when the tool cannot work with this library.
  bool UsableVersion();
  std::string LibraryPort() const;
  template <typename F>
  F Entry(int index) const {
    return reinterpret_cast<F>(entries[index]);
  }

  DynamicLibrary library_;
  std::string missingText_;
  // An error the adapter found itself (no library number explains it); read once.
  int ownError_ = 0;
};
