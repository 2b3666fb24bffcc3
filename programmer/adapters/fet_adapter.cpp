#include "programmer/adapters/fet_adapter.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/registry_ports.h"
#include "programmer/adapters/device_catalogue.h"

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
constexpr const char* kLibraryVariable = "BURNIX_MSP430_LIBRARY";
constexpr const char* kDefaultLibrary = "libmsp430.so";
constexpr int32_t kWrite = 0;
constexpr int32_t kRead = 1;
constexpr int32_t kConfigureVerification = 0;
constexpr int32_t kConfigureLockedFlashAccess = 5;  // information segment A of 2xx parts

// What Initialize stores as the version when the tool cannot be used with this library.
constexpr int32_t kVersionNeedsFirmwareUpdate = -1;
constexpr int32_t kVersionInUpdateLoader = -2;

// The adapter's own error numbers, apart from every library number.
constexpr int kErrorFirmwareUpdate = -3001;
constexpr int kErrorUpdateLoader = -3002;
constexpr int kErrorNoDeviceRecord = -3003;

// The version-3 record: room for the library's whole record, which is longer than 104 bytes.
constexpr size_t kFoundRecordSize = 512;
constexpr size_t kFoundMainEndOffset = 66;
constexpr size_t kRecordNameOffset = 4;
constexpr uint16_t kRecordMarker = 0xAA55;
constexpr uint32_t kIdBlockAddress = 0x0FF0;
constexpr size_t kIdBlockSize = 16;

bool LibraryNamedByVariable() {
  const char* path = std::getenv(kLibraryVariable);
  return path && *path;
}

std::string LibraryName() { return LibraryNamedByVariable() ? std::getenv(kLibraryVariable) : kDefaultLibrary; }

// "msp430.dll not found" with the file tried, the system's reason and the variable that names it.
std::string BindingFailure(const std::string& name, const std::string& reason) {
  std::string where = LibraryNamedByVariable()
                          ? name + ", named by " + kLibraryVariable
                          : name + " in the system's library path; " + kLibraryVariable + " can name the file";
  return std::string(kLibraryMissing) + " (tried " + where + ": " + reason + ")";
}

int32_t I32(uint32_t value) { return static_cast<int32_t>(value); }

bool KeyMatches(uint16_t key, uint8_t value) { return key == kAnyKey || key == value; }

bool IdBlockMatches(const DeviceEntry& e, const uint8_t* id) {
  return KeyMatches(e.key0FF0, id[0x0]) && KeyMatches(e.key0FF1, id[0x1]) && KeyMatches(e.key0FF2, id[0x2]) &&
         KeyMatches(e.key0FF3, id[0x3]) && KeyMatches(e.key0FF8, id[0x8]) && KeyMatches(e.key0FF9, id[0x9]) &&
         KeyMatches(e.key0FFD, id[0xD]);
}

// A row name covers a device name when they are equal but for case, an "x" of the row standing for
// any one character ("MSP430F21x1" covers "MSP430F2131"). Names after a "/" are alternatives
// ("MSP430F12x2/F11x2").
bool NameCovers(const std::string& rowName, const std::string& name) {
  auto covers = [&name](const std::string& pattern) {
    if (pattern.size() != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      char p = static_cast<char>(std::toupper(static_cast<unsigned char>(pattern[i])));
      char n = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
      if (p != n && p != 'X') return false;
    }
    return true;
  };
  static const std::string kFamily = "MSP430";
  size_t begin = 0;
  for (;;) {
    size_t slash = rowName.find('/', begin);
    std::string alternative = rowName.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
    if (begin > 0 && alternative.rfind(kFamily, 0) != 0) alternative = kFamily + alternative;
    if (covers(alternative)) return true;
    if (slash == std::string::npos) return false;
    begin = slash + 1;
  }
}

}  // namespace

const char* FetLibraryName() { return LibraryNamedByVariable() ? std::getenv(kLibraryVariable) : kDefaultLibrary; }

FetAdapter::FetAdapter() : missingText_(kLibraryMissing) {}

bool FetAdapter::BindLibrary() {
  for (void*& entry : entries) entry = nullptr;
  openDevice = nullptr;
  getFoundDevice = nullptr;
  versionThree = false;
  libraryLoaded = false;
  missingText_ = kLibraryMissing;
  std::string name = LibraryName();
  if (!library_.Load(name)) {
    missingText_ = BindingFailure(name, library_.Error());
    return false;
  }
  for (int i = 0; i < kFetEntryCount; ++i) {
    entries[i] = library_.Symbol(kFetEntryNames[i]);
    if (entries[i]) continue;
    std::string reason = library_.Error();
    if (i == EntryIdentify) {
      // The current library identifies in two calls instead.
      openDevice = library_.Symbol("MSP430_OpenDevice");
      getFoundDevice = library_.Symbol("MSP430_GetFoundDevice");
      versionThree = openDevice && getFoundDevice;
      if (versionThree) continue;
      openDevice = getFoundDevice = nullptr;
    }
    // A library of another generation loads but lacks a function: name it, or the user is left
    // guessing why the library "is not found".
    missingText_ = BindingFailure(name, reason);
    return false;
  }
  libraryLoaded = true;
  return true;
}

void FetAdapter::FixRecordEnds(DeviceInfo& info) {
  if (info.infoEnd == 0)
    info.infoEnd = static_cast<uint16_t>(info.infoStart + ((info.infoStart & 0xFF) != 0 ? 127 : 255));
  // A record of another layout leaves other bytes where the end belongs.
  if (info.mainEnd == 0 || info.mainEnd < info.mainStart || info.mainEnd > 0xFFFFF) info.mainEnd = 0xFFFF;
}

int FetAdapter::CatalogueRow(const char* name, const uint8_t* id) {
  std::string wanted(name);
  auto rows = DeviceRows();
  // Rows 0 and "DEFAULT" stand for no device; neither names one.
  auto candidate = [](int row) { return row != 0 && row != kDefaultDeviceRow; };
  int firstById = 0;
  for (int row = 0; id && row < kDeviceRowCount; ++row) {
    if (!candidate(row) || !IdBlockMatches(rows[row], id)) continue;
    if (NameCovers(rows[row].name, wanted)) return row;
    if (firstById == 0) firstById = row;
  }
  if (firstById != 0) return firstById;
  for (int row = 0; row < kDeviceRowCount; ++row) {
    if (candidate(row) && NameCovers(rows[row].name, wanted)) return row;
  }
  return kDefaultDeviceRow;
}

std::string FetAdapter::LibraryPortFor(const std::string& name) {
  // A USB FET's tty: its place in the port map lets the user pick one of several tools. Other
  // entries (an LPT name's parallel port) belong to the other kinds.
  std::string path;
  if (LookupPortMapping(name, path) && path.rfind("/dev/ttyACM", 0) == 0) return path;
  return name;
}

std::string FetAdapter::LibraryPort() const { return LibraryPortFor(port); }

bool FetAdapter::UsableVersion() {
  if (libraryVersion == kVersionNeedsFirmwareUpdate) ownError_ = kErrorFirmwareUpdate;
  if (libraryVersion == kVersionInUpdateLoader) ownError_ = kErrorUpdateLoader;
  return ownError_ == 0;
}

const char* FetAdapter::Name() { return "FET"; }

int FetAdapter::BlockSize() { return 256; }

bool FetAdapter::Open() {
  isOpen = false;
  ownError_ = 0;
  if (!libraryLoaded && !BindLibrary()) return false;
  if (!device) return false;  // the job hands its record in before every Open
  std::string libraryPort = LibraryPort();
  if (Entry<fet::Initialize>(EntryInitialize)(libraryPort.c_str(), &libraryVersion) != 0) return false;
  if (!UsableVersion()) return false;
  if (applyVcc && Entry<fet::Vcc>(EntryVcc)(device->vcc) != 0) return false;
  if (versionThree) {
    // The library refuses verification mode; the verify step checks what was written.
    if (!OpenVersionThree()) return false;
  } else {
    if (Entry<fet::Identify>(EntryIdentify)(reinterpret_cast<char*>(device), kFetDeviceRecordSize, 0) != 0)
      return false;
    if (Entry<fet::Configure>(EntryConfigure)(kConfigureVerification, 1) != 0) return false;
  }
  FixRecordEnds(*device);
  isOpen = true;
  return true;
}

bool FetAdapter::OpenVersionThree() {
  // A null name would end the process inside the library; this one lets it identify the part.
  if (reinterpret_cast<fet::OpenDevice>(openDevice)("DEVICE_UNKNOWN", "", 0, 0, 0) != 0) return false;
  uint8_t record[kFoundRecordSize] = {};
  if (reinterpret_cast<fet::GetFoundDevice>(getFoundDevice)(record, static_cast<int32_t>(sizeof record)) != 0)
    return false;
  uint16_t marker = 0;
  std::memcpy(&marker, record, sizeof marker);
  // With nothing found the library still answers success, with an empty record.
  if (marker != kRecordMarker || record[kRecordNameOffset] == 0) {
    ownError_ = kErrorNoDeviceRecord;
    return false;
  }
  // Up to the information end the layouts agree; the main end sits two bytes earlier here.
  std::memcpy(reinterpret_cast<uint8_t*>(device), record, kFoundMainEndOffset);
  std::memcpy(&device->mainEnd, record + kFoundMainEndOffset, sizeof device->mainEnd);
  std::string name(device->name, strnlen(device->name, sizeof device->name));
  uint8_t id[kIdBlockSize] = {};
  bool idRead = Read(kIdBlockAddress, id, kIdBlockSize) == 0;
  if (!idRead) LastError();  // a part without that block: its number must not explain a later failure
  device->deviceIndex = static_cast<uint16_t>(CatalogueRow(name.c_str(), idRead ? id : nullptr));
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
  if (ownError_ != 0) return std::exchange(ownError_, 0);
  auto number = Entry<fet::ErrorNumber>(EntryErrorNumber);
  return number ? number() : 0;
}

const char* FetAdapter::ErrorText(int number) {
  switch (number) {
    case kErrorFirmwareUpdate:
      return "The FET's firmware must be updated to work with this library (MSP430_Initialize reported version -1)";
    case kErrorUpdateLoader:
      return "The FET is in its firmware update loader (MSP430_Initialize reported version -2): let the update "
             "finish, or reconnect the FET";
    case kErrorNoDeviceRecord: return "Could not find device: the library reported no device record";
    default: break;
  }
  auto text = Entry<fet::ErrorString>(EntryErrorString);
  return text ? text(number) : missingText_.c_str();
}

int FetAdapter::Erase(int type, uint32_t address, uint32_t length) {
  auto erase = Entry<fet::Erase>(EntryErase);
  if (!erase) return -1;
  if (versionThree && type == EraseAll) {
    // The current library keeps segment A of a 2xx part locked, so "all" would leave it unerased.
    auto configure = Entry<fet::Configure>(EntryConfigure);
    if (int status = configure(kConfigureLockedFlashAccess, 1); status != 0) return status;
  }
  return erase(type, I32(address), I32(length));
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
  ownError_ = 0;
  if (!libraryLoaded && !BindLibrary()) {
    isOpen = false;
    return -1;
  }
  // Initialize would drop the device a job holds open; the version it gave then still stands.
  if (!isOpen) {
    std::string libraryPort = LibraryPort();
    if (Entry<fet::Initialize>(EntryInitialize)(libraryPort.c_str(), &libraryVersion) != 0) return -1;
    if (!UsableVersion()) return -1;
  }
  std::snprintf(out, kInfoTextSize, "msp430.dll v%d", static_cast<int>(libraryVersion));
  return 0;
}
