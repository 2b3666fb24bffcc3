// A stand-in for the FET interface library with its C interface, acting on the simulated device.
// The device row comes from the port name ("sim:ROW" or a row name), else from MSP430_SIM_DEVICE,
// else MSP430F149; its flash persists through MSP430_SIM_STATE. When MSP430_SIM_FET_LOG names a
// file, every call is appended to it as one line: "MSP430_Erase(2, 4096, 256) = 0".
// MSP430_SIM_FET_RECORD=packed writes the identify record as the newer libraries pack it (main
// flash end at offset 66), =short leaves both end fields alone, as libraries that do not know them.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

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
};

constexpr int32_t kLibraryVersion = 30400;
constexpr int kDefaultRow = 7;  // MSP430F149
constexpr int32_t kResetPuc = 1, kResetRst = 2, kResetVcc = 4;
constexpr int32_t kEraseSegment = 0, kEraseMain = 1, kEraseAll = 2;

struct Library {
  std::mutex lock;
  std::optional<SimDevice> device;
  int32_t error = NoError;
  bool powered = true;  // a target on its own supply until the tool is told otherwise
  bool verifyWrites = false;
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
  if (!lib.device) return Fail(lib, InitError), false;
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

int IdentifiedRow(const DeviceModel& dev) {
  uint8_t id[16];
  for (int i = 0; i < 16; ++i) id[i] = dev.ReadByte(kIdBlockStart + i);
  return FindDevice(id, dev.ConfigFuses());
}

}  // namespace

FET_EXPORT int32_t MSP430_Initialize(const char* port, int32_t* version) {
  Library& lib = State();
  std::lock_guard guard(lib.lock);
  if (!port || !version) return Logged(Fail(lib, ParameterError), "MSP430_Initialize(null)");
  int row = RowForPort(port);
  // A second initialisation keeps the device it already holds, as the real tool keeps its link.
  if (!lib.device || (*lib.device)->Row() != row) {
    lib.device.reset();
    lib.device.emplace(OpenSimDevice(row));
  }
  *version = kLibraryVersion;
  return Logged(0, "MSP430_Initialize(\"%s\")", port);
}

FET_EXPORT int32_t MSP430_Close(int32_t vccOff) {
  Library& lib = State();
  std::lock_guard guard(lib.lock);
  if (!lib.device) return Logged(Fail(lib, InitError), "MSP430_Close(%d)", vccOff);
  lib.device.reset();  // writes the flash back
  lib.powered = true;
  lib.verifyWrites = false;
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
  if (mode != 0) return Logged(Fail(lib, ParameterError), call, mode, value);  // verification only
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
  if (!Reachable(lib)) return Logged(-1, call, type, address, length);
  DeviceModel& dev = **lib.device;
  switch (type) {
    case kEraseSegment:
      if (!dev.EraseSegment(static_cast<uint32_t>(address)))
        return Logged(Fail(lib, EraseError), call, type, address, length);
      break;
    case kEraseMain: dev.EraseMain(); break;
    case kEraseAll: dev.EraseAll(); break;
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
  Logged(0, "MSP430_Error_String(%d)", number);
  for (const ErrorEntry& e : kErrorTexts)
    if (e.number == number) return e.text;
  return "Invalid error number";
}
