// A stand-in for the FET interface library with its C interface, acting on the simulated device.
// The device row comes from the port name ("sim:ROW" or a row name), else from MSP430_SIM_DEVICE,
// else MSP430F149; its flash persists through MSP430_SIM_STATE. When MSP430_SIM_FET_LOG names a
// file, every call is appended to it as one line: "MSP430_Erase(2, 4096, 256) = 0".
// MSP430_SIM_FET_RECORD=packed writes the identify record as the newer libraries pack it (main
// flash end at offset 66), =short leaves both end fields alone, as libraries that do not know them,
// =empty makes the version-3 GetFoundDevice answer an empty record.
//
// Built with MSP430_SIM_FET_V3 it acts as the current (version 3) library does on Linux: no
// MSP430_Identify but MSP430_OpenDevice and MSP430_GetFoundDevice with the packed record and the
// library's own device numbers, verification mode refused, parallel-port names refused, Initialize
// dropping the open device, information segment A of 2xx parts locked until Configure(5, 1).
// Switches for both builds: MSP430_SIM_FET_VERSION=-1 or -2 makes Initialize report a tool that
// needs a firmware update or sits in its update loader; MSP430_SIM_FET_HANG=MSP430_Erase (any
// function name) makes that call never return; MSP430_SIM_FET_ABORT_AT_LOAD=1 ends the loading
// process, as a library that cannot start does.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include <strings.h>
#include <unistd.h>

#include "programmer/adapters/device_catalogue.h"
#include "simulators/device_model.h"

#define FET_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum FetError : int32_t {
  NoError = 0,
  InitError = 1,
  ParameterError = 3,
  NoDeviceError = 4,
  UnknownDeviceError = 5,
  ReadError = 6,
  WriteError = 7,
  VccError = 10,
  ResetError = 11,
  EraseError = 14,
  VerifyError = 28,
  BlowFuseError = 29,
  FuseBlownError = 30,
  CommError = 35,
  ParallelPortError = 91,
};

struct ErrorEntry {
  int32_t number;
  const char* text;
};

constexpr ErrorEntry kErrorTexts[] = {
    {NoError, "No error"},
    {InitError, "Could not initialize device interface"},
    {ParameterError, "Invalid parameter(s)"},
    {NoDeviceError, "Could not find device (or device not supported)"},
    {UnknownDeviceError, "Unknown device"},
    {ReadError, "Could not read device memory"},
    {WriteError, "Could not write device memory"},
    {VccError, "Could not set device Vcc"},
    {ResetError, "Could not reset device"},
    {EraseError, "Could not erase device memory"},
    {VerifyError, "Verification error"},
    {BlowFuseError, "Could not blow device security fuse"},
    {FuseBlownError, "Security fuse has been blown"},
    {CommError, "Communication error with the interface"},
    {ParallelPortError, "Parallel port FET (MSP-FETP430IF) is no longer supported."},
};

#ifdef MSP430_SIM_FET_V3
constexpr bool kVersion3 = true;
#else
constexpr bool kVersion3 = false;
#endif

constexpr int32_t kLibraryVersion = kVersion3 ? 31501001 : 30400;
constexpr int kDefaultRow = 7;  // MSP430F149
constexpr int32_t kResetPuc = 1, kResetRst = 2, kResetVcc = 4;
constexpr int32_t kEraseSegment = 0, kEraseMain = 1, kEraseAll = 2;
constexpr int32_t kConfigureVerification = 0, kConfigureLockedFlashAccess = 5;
// The version-3 record: packed, main flash end at 66, loader start at 70, and longer than 104 bytes.
[[maybe_unused]] constexpr int kPackedRecordSize = 128;
constexpr int kPackedMainEnd = 66, kPackedBslStart = 70;
// The library numbers devices in its own database (an MSP430F149 is 65), not by our rows.
constexpr int kDatabaseNumberOffset = 58;

// A library that cannot start ends the process that loads it.
[[maybe_unused]] const bool kAbortedAtLoad = [] {
  const char* abort = std::getenv("MSP430_SIM_FET_ABORT_AT_LOAD");
  if (abort && *abort) std::abort();
  return false;
}();

struct Library {
  std::mutex lock;
  std::optional<SimDevice> device;
  int32_t error = NoError;
  bool powered = true;  // a target on its own supply until the tool is told otherwise
  bool verifyWrites = false;
  bool initialised = false;  // Initialize was called once
  int32_t version = kLibraryVersion;
  // Version 3: the device identified by OpenDevice, dropped by the next Initialize.
  bool deviceOpen = false;
  int openRow = 0;
  bool segmentALocked = true;
};

Library& State() {
  static Library library;
  return library;
}

std::string FormatCall(const char* format, va_list args) {
  char line[256];
  std::vsnprintf(line, sizeof line, format, args);
  return line;
}

// Appends "call = status" to the log, opened and closed per line so a crash loses nothing.
int32_t Logged(int32_t status, const char* format, ...) {
  const char* path = std::getenv("MSP430_SIM_FET_LOG");
  if (path && *path) {
    va_list args;
    va_start(args, format);
    std::string call = FormatCall(format, args);
    va_end(args);
    if (FILE* log = std::fopen(path, "a")) {
      std::fprintf(log, "%s = %d\n", call.c_str(), static_cast<int>(status));
      std::fclose(log);
    }
  }
  return status;
}

// A tool that stopped answering: the named call never returns. The call log says so first.
void HangIfAsked(const char* function) {
  const char* hang = std::getenv("MSP430_SIM_FET_HANG");
  if (!hang || std::strcmp(hang, function) != 0) return;
  Logged(0, "%s hangs", function);
  for (;;) ::pause();
}

int32_t Fail(Library& lib, int32_t error) {
  lib.error = error;
  return -1;
}

int RowForPort(const char* port) {
  std::string name = port;
  if (name.rfind("sim:", 0) == 0) name = name.substr(4);
  int row = DeviceRowByName(name);
  return row >= 0 ? row : SimDeviceRow(kDefaultRow);
}

// Checks that the target is there and reachable over JTAG; sets the error when it is not.
bool Reachable(Library& lib) {
  if (!lib.device || lib.version < 0) return Fail(lib, InitError), false;
  if (kVersion3 && !lib.deviceOpen) return Fail(lib, NoDeviceError), false;
  if (!lib.powered) return Fail(lib, NoDeviceError), false;
  if ((*lib.device)->FuseBlown()) return Fail(lib, FuseBlownError), false;
  return true;
}

bool ValidRange(int32_t address, int32_t count) {
  return address >= 0 && count >= 0 && int64_t{address} + count <= int64_t{kSimAddressSpace};
}

void FillRecord(int row, char* buffer, int32_t count) {
  DeviceInfo info;
  std::memset(&info, 0, sizeof info);
  FillDeviceInfo(row, info);
  const MemoryLayout& layout = RowLayout(row);
  info.vcc = 3600;  // the highest supply the part takes
  std::memcpy(info.reserved3A, &layout.ramStart, sizeof layout.ramStart);
  const char* record = std::getenv("MSP430_SIM_FET_RECORD");
  std::string shape = record ? record : "";
  if (shape == "packed") {
    uint32_t mainEnd = info.mainEnd;
    info.mainEnd = 0;
    std::memcpy(reinterpret_cast<uint8_t*>(&info) + 66, &mainEnd, sizeof mainEnd);
  } else if (shape == "short") {
    info.infoEnd = 0;
    info.mainEnd = 0;
  }
  std::memcpy(buffer, &info, static_cast<size_t>(std::min<int32_t>(count, kFetDeviceRecordSize)));
}

// The version-3 record: the old fields up to the information end, then the packed tail.
[[maybe_unused]] void FillPackedRecord(int row, uint8_t* record) {
  DeviceInfo info;
  std::memset(&info, 0, sizeof info);
  FillRecord(row, reinterpret_cast<char*>(&info), kFetDeviceRecordSize);
  info.deviceIndex = static_cast<uint16_t>(row + kDatabaseNumberOffset);
  std::memcpy(record, &info, kPackedMainEnd);
  uint32_t mainEnd = RowLayout(row).mainEnd;
  uint32_t bslStart = kBslRomStart;
  std::memcpy(record + kPackedMainEnd, &mainEnd, sizeof mainEnd);
  std::memcpy(record + kPackedBslStart, &bslStart, sizeof bslStart);
}

int IdentifiedRow(const DeviceModel& dev) {
  uint8_t id[16];
  for (int i = 0; i < 16; ++i) id[i] = dev.ReadByte(kIdBlockStart + i);
  return FindDevice(id, dev.ConfigFuses());
}

// Information segment A of a 2xx part (64-byte information segments): the last one, locked by the
// flash controller unless the library was told to reach it.
bool InLockedSegmentA(const Library& lib, const DeviceModel& dev, uint32_t address) {
  const MemoryLayout& layout = dev.Layout();
  if (!kVersion3 || !lib.segmentALocked || layout.infoSegmentSize != 64) return false;
  return address >= layout.infoEnd + 1u - layout.infoSegmentSize && address <= layout.infoEnd;
}

bool ParallelPortName(const std::string& port) {
  return strncasecmp(port.c_str(), "LPT", 3) == 0 || (!port.empty() && port[0] >= '1' && port[0] <= '3');
}

int32_t VersionToReport() {
  const char* text = std::getenv("MSP430_SIM_FET_VERSION");
  return text && *text ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : kLibraryVersion;
}

}  // namespace

FET_EXPORT int32_t MSP430_Initialize(const char* port, int32_t* version) {
  Library& lib = State();
  std::lock_guard guard(lib.lock);
  if (!port || !version) return Logged(Fail(lib, ParameterError), "MSP430_Initialize(null)");
  HangIfAsked("MSP430_Initialize");
  lib.initialised = true;
  if (kVersion3 && ParallelPortName(port)) return Logged(Fail(lib, ParallelPortError), "MSP430_Initialize(\"%s\")", port);
  int row = RowForPort(port);
  if (kVersion3) {
    // A new session: whatever was open is closed first and must be identified again.
    lib.device.reset();
    lib.deviceOpen = false;
    lib.segmentALocked = true;
  }
  // The old library keeps the device it already holds on a second initialisation, as the tool
  // keeps its link.
  if (!lib.device || (*lib.device)->Row() != row) {
    lib.device.reset();
    lib.device.emplace(OpenSimDevice(row));
  }
  lib.version = VersionToReport();
  *version = lib.version;
  return Logged(0, "MSP430_Initialize(\"%s\")", port);
}

FET_EXPORT int32_t MSP430_Close(int32_t vccOff) {
  Library& lib = State();
  std::lock_guard guard(lib.lock);
  if (!lib.device) return Logged(Fail(lib, InitError), "MSP430_Close(%d)", vccOff);
  lib.device.reset();  // writes the flash back
  lib.powered = true;
  lib.verifyWrites = false;
  lib.deviceOpen = false;
  return Logged(0, "MSP430_Close(%d)", vccOff);
}

FET_EXPORT int32_t MSP430_VCC(int32_t millivolts) {
  Library& lib = State();
  std::lock_guard guard(lib.lock);
  if (!lib.device) return Logged(Fail(lib, InitError), "MSP430_VCC(%d)", millivolts);
  if (millivolts != 0 && (millivolts < 1800 || millivolts > 3600))
    return Logged(Fail(lib, VccError), "MSP430_VCC(%d)", millivolts);
  lib.powered = millivolts != 0;
  return Logged(0, "MSP430_VCC(%d)", millivolts);
}

#ifdef MSP430_SIM_FET_V3
FET_EXPORT int32_t MSP430_OpenDevice(const char* device, const char* password, int32_t passwordLength,
                                     int32_t deviceCode, int32_t setId) {
  // The real library takes the name into a string without looking: a null name ends the process.
  if (!device) std::abort();
  (void)password;
  Library& lib = State();
  std::lock_guard guard(lib.lock);
  const char* call = "MSP430_OpenDevice(\"%s\", %d, %d, %d)";
  HangIfAsked("MSP430_OpenDevice");
  if (!lib.device || lib.version < 0)
    return Logged(Fail(lib, InitError), call, device, passwordLength, deviceCode, setId);
  if (!lib.powered) return Logged(Fail(lib, NoDeviceError), call, device, passwordLength, deviceCode, setId);
  if ((*lib.device)->FuseBlown())
    return Logged(Fail(lib, FuseBlownError), call, device, passwordLength, deviceCode, setId);
  int row = IdentifiedRow(**lib.device);
  bool named = std::strcmp(device, "DEVICE_UNKNOWN") != 0;
  if (row == 0 || (named && strcasecmp(device, DeviceNames()[row]) != 0))
    return Logged(Fail(lib, UnknownDeviceError), call, device, passwordLength, deviceCode, setId);
  lib.deviceOpen = true;
  lib.openRow = row;
  return Logged(0, call, device, passwordLength, deviceCode, setId);
}

FET_EXPORT int32_t MSP430_GetFoundDevice(uint8_t* buffer, int32_t count) {
  Library& lib = State();
  std::lock_guard guard(lib.lock);
  const char* call = "MSP430_GetFoundDevice(%d)";
  if (!buffer || count < 0) return Logged(Fail(lib, ParameterError), call, count);
  // Nothing open: an all-zero record, and still success. MSP430_SIM_FET_RECORD=empty answers so
  // even when a device was found.
  uint8_t record[kPackedRecordSize] = {};
  const char* shape = std::getenv("MSP430_SIM_FET_RECORD");
  bool empty = shape && std::strcmp(shape, "empty") == 0;
  if (lib.deviceOpen && !empty) FillPackedRecord(lib.openRow, record);
  std::memcpy(buffer, record, static_cast<size_t>(std::min<int32_t>(count, kPackedRecordSize)));
  return Logged(0, call, count);
}
#else
FET_EXPORT int32_t MSP430_Identify(char* record, int32_t count, int32_t setId) {
  Library& lib = State();
  std::lock_guard guard(lib.lock);
  const char* call = "MSP430_Identify(%d, %d)";
  if (!record || count <= 0) return Logged(Fail(lib, ParameterError), call, count, setId);
  if (!Reachable(lib)) return Logged(-1, call, count, setId);
  int row = setId > 0 && setId < kDeviceRowCount ? setId : IdentifiedRow(**lib.device);
  if (row == 0) return Logged(Fail(lib, UnknownDeviceError), call, count, setId);
  FillRecord(row, record, count);
  return Logged(0, call, count, setId);
}

#endif

FET_EXPORT int32_t MSP430_Device(int32_t id, char* record, int32_t count) {
  Library& lib = State();
  std::lock_guard guard(lib.lock);
  const char* call = "MSP430_Device(%d, %d)";
  if (!record || count <= 0 || id < 0 || id >= kDeviceRowCount)
    return Logged(Fail(lib, ParameterError), call, id, count);
  FillRecord(id, record, count);
  return Logged(0, call, id, count);
}

FET_EXPORT int32_t MSP430_Configure(int32_t mode, int32_t value) {
  Library& lib = State();
  std::lock_guard guard(lib.lock);
  const char* call = "MSP430_Configure(%d, %d)";
  if (!lib.device) return Logged(Fail(lib, InitError), call, mode, value);
  if (kVersion3) {
    // Declared, but refused on every device.
    if (mode != kConfigureLockedFlashAccess) return Logged(Fail(lib, ParameterError), call, mode, value);
    lib.segmentALocked = value == 0;
    return Logged(0, call, mode, value);
  }
  if (mode != kConfigureVerification) return Logged(Fail(lib, ParameterError), call, mode, value);
  lib.verifyWrites = value != 0;
  return Logged(0, call, mode, value);
}

FET_EXPORT int32_t MSP430_Reset(int32_t method, int32_t execute, int32_t releaseJtag) {
  Library& lib = State();
  std::lock_guard guard(lib.lock);
  const char* call = "MSP430_Reset(%d, %d, %d)";
  if (!lib.device) return Logged(Fail(lib, InitError), call, method, execute, releaseJtag);
  if (method <= 0 || (method & ~(kResetPuc | kResetRst | kResetVcc)) != 0)
    return Logged(Fail(lib, ParameterError), call, method, execute, releaseJtag);
  // Reset by the RST line or by cycling the supply needs no JTAG, so it works on a secured part;
  // a PUC alone goes through JTAG.
  if (!lib.powered && !(method & kResetVcc))
    return Logged(Fail(lib, ResetError), call, method, execute, releaseJtag);
  if (method == kResetPuc && (*lib.device)->FuseBlown())
    return Logged(Fail(lib, FuseBlownError), call, method, execute, releaseJtag);
  return Logged(0, call, method, execute, releaseJtag);
}

FET_EXPORT int32_t MSP430_Erase(int32_t type, int32_t address, int32_t length) {
  Library& lib = State();
  std::lock_guard guard(lib.lock);
  const char* call = "MSP430_Erase(%d, %d, %d)";
  HangIfAsked("MSP430_Erase");
  if (!Reachable(lib)) return Logged(-1, call, type, address, length);
  DeviceModel& dev = **lib.device;
  const MemoryLayout& layout = dev.Layout();
  switch (type) {
    case kEraseSegment:
      if (InLockedSegmentA(lib, dev, static_cast<uint32_t>(address))) break;  // the controller ignores it
      if (!dev.EraseSegment(static_cast<uint32_t>(address)))
        return Logged(Fail(lib, EraseError), call, type, address, length);
      break;
    case kEraseMain: dev.EraseMain(); break;
    case kEraseAll: {
      // A locked segment A keeps its bytes through a mass erase.
      uint8_t segmentA[64];
      uint32_t startA = layout.infoEnd + 1u - sizeof segmentA;
      bool keepA = InLockedSegmentA(lib, dev, startA);
      for (uint32_t i = 0; keepA && i < sizeof segmentA; ++i) segmentA[i] = dev.ReadByte(startA + i);
      dev.EraseAll();
      for (uint32_t i = 0; keepA && i < sizeof segmentA; ++i) dev.Poke(startA + i, segmentA[i]);
      break;
    }
    default: return Logged(Fail(lib, ParameterError), call, type, address, length);
  }
  return Logged(0, call, type, address, length);
}

FET_EXPORT int32_t MSP430_Memory(int32_t address, char* buffer, int32_t count, int32_t rw) {
  Library& lib = State();
  std::lock_guard guard(lib.lock);
  const char* call = "MSP430_Memory(%d, %d, %d)";
  if (!buffer || !ValidRange(address, count) || (rw != 0 && rw != 1))
    return Logged(Fail(lib, ParameterError), call, address, count, rw);
  if (!Reachable(lib)) return Logged(-1, call, address, count, rw);
  DeviceModel& dev = **lib.device;
  auto* bytes = reinterpret_cast<uint8_t*>(buffer);
  uint32_t start = static_cast<uint32_t>(address);
  if (rw == 1) {
    for (int32_t i = 0; i < count; ++i) bytes[i] = dev.ReadByte(start + i);
    return Logged(0, call, address, count, rw);
  }
  for (int32_t i = 0; i < count; ++i) {
    uint32_t a = start + i;
    if (InLockedSegmentA(lib, dev, a)) continue;  // ignored by the flash controller, not refused
    bool written = dev.IsFlash(a) ? dev.ProgramByte(a, bytes[i]) : dev.WriteByte(a, bytes[i]);
    // Flash can only clear bits: in verification mode a byte that did not take is a failed write.
    if (!written || (lib.verifyWrites && dev.ReadByte(a) != bytes[i]))
      return Logged(Fail(lib, WriteError), call, address, count, rw);
  }
  return Logged(0, call, address, count, rw);
}

FET_EXPORT int32_t MSP430_VerifyMem(int32_t start, int32_t length, char* data) {
  Library& lib = State();
  std::lock_guard guard(lib.lock);
  const char* call = "MSP430_VerifyMem(%d, %d)";
  if (!data || !ValidRange(start, length)) return Logged(Fail(lib, ParameterError), call, start, length);
  if (!Reachable(lib)) return Logged(-1, call, start, length);
  DeviceModel& dev = **lib.device;
  auto* bytes = reinterpret_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < length; ++i)
    if (dev.ReadByte(static_cast<uint32_t>(start + i)) != bytes[i])
      return Logged(Fail(lib, VerifyError), call, start, length);
  return Logged(0, call, start, length);
}

FET_EXPORT int32_t MSP430_EraseCheck(int32_t start, int32_t length) {
  Library& lib = State();
  std::lock_guard guard(lib.lock);
  const char* call = "MSP430_EraseCheck(%d, %d)";
  if (!ValidRange(start, length)) return Logged(Fail(lib, ParameterError), call, start, length);
  if (!Reachable(lib)) return Logged(-1, call, start, length);
  if (!(*lib.device)->IsBlank(static_cast<uint32_t>(start), static_cast<uint32_t>(length)))
    return Logged(Fail(lib, VerifyError), call, start, length);
  return Logged(0, call, start, length);
}

FET_EXPORT int32_t MSP430_Secure(void) {
  Library& lib = State();
  std::lock_guard guard(lib.lock);
  if (!Reachable(lib)) return Logged(-1, "MSP430_Secure()");
  (*lib.device)->BlowFuse();
  return Logged(0, "MSP430_Secure()");
}

FET_EXPORT int32_t MSP430_Error_Number(void) {
  Library& lib = State();
  std::lock_guard guard(lib.lock);
  int32_t number = lib.error;
  lib.error = NoError;
  return Logged(number, "MSP430_Error_Number()");
}

FET_EXPORT const char* MSP430_Error_String(int32_t number) {
  Library& lib = State();
  std::lock_guard guard(lib.lock);
  Logged(0, "MSP430_Error_String(%d)", number);
  if (kVersion3 && !lib.initialised) return "MSP DebugStack not initialized";
  for (const ErrorEntry& e : kErrorTexts)
    if (e.number == number) return e.text;
  return "Invalid error number";
}
