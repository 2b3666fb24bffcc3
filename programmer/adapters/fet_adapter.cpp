#include "programmer/adapters/fet_adapter.h"

#include <cstdio>
#include <cstdlib>

const char* const kFetEntryNames[kFetEntryCount] = {
    "MSP430_Initialize", "MSP430_Close",     "MSP430_Identify",   "MSP430_Device",
    "MSP430_Configure",  "MSP430_VCC",       "MSP430_Reset",      "MSP430_Erase",
    "MSP430_Memory",     "MSP430_VerifyMem", "MSP430_EraseCheck", "MSP430_Secure",
    "MSP430_Error_Number", "MSP430_Error_String",
};

namespace {

enum FetEntry {
  EntryInitialize, EntryClose, EntryIdentify, EntryDevice, EntryConfigure, EntryVcc, EntryReset,
  EntryErase, EntryMemory, EntryVerifyMem, EntryEraseCheck, EntrySecure, EntryErrorNumber,
  EntryErrorString,
};

constexpr const char* kLibraryMissing = "msp430.dll not found";
constexpr int32_t kWrite = 0;
constexpr int32_t kRead = 1;

const char* LibraryName() {
  const char* path = std::getenv("BURNIX_MSP430_LIBRARY");
  return path && *path ? path : "libmsp430.so";
}

int32_t I32(uint32_t value) { return static_cast<int32_t>(value); }

}  // namespace

FetAdapter::FetAdapter() { BindLibrary(); }

bool FetAdapter::BindLibrary() {
  for (void*& entry : entries) entry = nullptr;
  missingText_ = kLibraryMissing;
  libraryLoaded = false;
  std::string name = LibraryName();
  if (!library_.Load(name)) return false;
  for (int i = 0; i < kFetEntryCount; ++i) {
    entries[i] = library_.Symbol(kFetEntryNames[i]);
    if (!entries[i]) {
      // A library of another generation loads but lacks a function: name it, or the user is left
      // guessing why the library "is not found".
      missingText_ = std::string(kLibraryMissing) + " (" + name + " has no " + kFetEntryNames[i] + ")";
      return false;
    }
  }
  libraryLoaded = true;
  return true;
}

void FetAdapter::FixRecordEnds(DeviceInfo& info) {
  if (info.infoEnd == 0)
    info.infoEnd = static_cast<uint16_t>(info.infoStart + ((info.infoStart & 0xFF) != 0 ? 127 : 255));
  if (info.mainEnd == 0) info.mainEnd = 0xFFFF;
}

const char* FetAdapter::Name() { return "FET"; }

int FetAdapter::BlockSize() { return 256; }

bool FetAdapter::Open() {
  isOpen = false;
  if (!libraryLoaded && !BindLibrary()) return false;
  if (!device) return false;  // the job hands its record in before every Open
  if (Entry<fet::Initialize>(EntryInitialize)(port, &libraryVersion) != 0) return false;
  if (applyVcc && Entry<fet::Vcc>(EntryVcc)(device->vcc) != 0) return false;
  if (Entry<fet::Identify>(EntryIdentify)(reinterpret_cast<char*>(device), kFetDeviceRecordSize, 0) != 0)
    return false;
  if (Entry<fet::Configure>(EntryConfigure)(0, 1) != 0) return false;
  FixRecordEnds(*device);
  isOpen = true;
  return true;
}

bool FetAdapter::Close() {
  if (!isOpen) return true;
  Reset(7, 1, 1);
  isOpen = false;
  auto close = Entry<fet::Close>(EntryClose);
  return close && close(0) == 0;
}

int FetAdapter::LastError() {
  auto number = Entry<fet::ErrorNumber>(EntryErrorNumber);
  return number ? number() : 0;
}

const char* FetAdapter::ErrorText(int number) {
  auto text = Entry<fet::ErrorString>(EntryErrorString);
  return text ? text(number) : missingText_.c_str();
}

int FetAdapter::Erase(int type, uint32_t address, uint32_t length) {
  auto erase = Entry<fet::Erase>(EntryErase);
  return erase ? erase(type, I32(address), I32(length)) : -1;
}

int FetAdapter::BlankCheck(uint32_t address, uint32_t length) {
  auto check = Entry<fet::EraseCheck>(EntryEraseCheck);
  return check ? check(I32(address), I32(length)) : -1;
}

int FetAdapter::Write(uint32_t address, const uint8_t* data, uint32_t length) {
  auto memory = Entry<fet::Memory>(EntryMemory);
  // The library takes a plain char* for both directions; it does not write when asked to program.
  return memory ? memory(I32(address), reinterpret_cast<char*>(const_cast<uint8_t*>(data)), I32(length), kWrite)
                : -1;
}

int FetAdapter::Read(uint32_t address, uint8_t* data, uint32_t length) {
  auto memory = Entry<fet::Memory>(EntryMemory);
  return memory ? memory(I32(address), reinterpret_cast<char*>(data), I32(length), kRead) : -1;
}

int FetAdapter::Verify(uint32_t address, const uint8_t* data, uint32_t length) {
  auto verify = Entry<fet::VerifyMem>(EntryVerifyMem);
  return verify ? verify(I32(address), I32(length), reinterpret_cast<char*>(const_cast<uint8_t*>(data))) : -1;
}

int FetAdapter::Reset(int method, int execute, int release) {
  auto reset = Entry<fet::Reset>(EntryReset);
  return reset ? reset(method, execute, release) : -1;
}

int FetAdapter::Secure() {
  auto secure = Entry<fet::Secure>(EntrySecure);
  return secure ? secure() : -1;
}

int FetAdapter::InfoText(char* out) {
  if (!libraryLoaded && !BindLibrary()) {
    isOpen = false;
    return -1;
  }
  if (Entry<fet::Initialize>(EntryInitialize)(port, &libraryVersion) != 0) return -1;
  std::snprintf(out, kInfoTextSize, "msp430.dll v%d", static_cast<int>(libraryVersion));
  return 0;
}
