#pragma once
// The programmer's persisted options, one plain record kept under the per-user registry key.
#include <cstdint>
#include <string>

#include "platform/registry_ports.h"

constexpr int kPortNameSize = 64;

struct ProgrammerSettings {
  const char* keyName = kBurnixKeyPath;
  uint32_t adapterType = 1;     // ADAPTER_TYPE: 0 FET library, 1 parallel-port JTAG, 2 bootstrap loader
  uint32_t autoProgramm = 0x1B; // AutoProgramm: job flags of the Auto command
  uint8_t gapByte = 0xFF;       // GAP_BYTE
  bool autoDetect = true;       // AutoDetect
  bool gapRemove = true;        // GAP_REMOVE
  bool eraseInfo = true;        // EraseInfo
  bool oneInstance = true;      // OneInstance
  bool bslPatch = true;         // BSL_PATCH
  bool bslInvRst = false;       // BSL_INV_RST
  bool bslInvTst = false;       // BSL_INV_TST
  bool bslHispeed = false;      // BSL_HISPEED
  bool fetApplyVcc = true;      // FET_APPLYVCC
  uint32_t overrideDev = 0;     // OverrideDev
  uint32_t language = 0;        // Language
  char bslPort[kPortNameSize] = "COM1";  // BSL_PORT
  // FET_PORT: the current FET library serves USB tools only, so the parallel port is no default here.
  char fetPort[kPortNameSize] = "TIUSB";
  char rawPort[kPortNameSize] = "LPT1";  // RAW_PORT

  // Reads every value that is there with its type; the others keep their defaults. False when the
  // key cannot be opened.
  bool Read();
  // Writes all values; false when the key cannot be opened or created or the file not written.
  bool Store() const;

  bool operator==(const ProgrammerSettings&) const = default;
};

// The language choice made before the window exists: reads "Language" (0 when missing or of another
// type); for 1 loads the "burnix_ru" translation, falling back to 0 when it is missing; writes the
// result back when store is set. Nothing happens when the key does not exist. translation names the
// file looked for; only tests name another.
uint32_t ChooseLanguage(bool store, const std::string& translation = "burnix_ru");
