#include "programmer/adapters/adapter_errors.h"

#include "programmer/strings/text_ids.h"

namespace {

// By BSL error number. The string table numbers the texts of 12 and 13 the other way round.
constexpr int kBslErrorStrings[] = {
    TextBslNoError,         TextBslUnspecificError, TextBslOpenFailed,     TextBslSyncFailed,
    TextBslHeaderTimeout,   TextBslFrameTimeout,    TextBslBadChecksum,    TextBslNakReceived,
    TextBslCommandFailed,   TextBslCloseFailed,     TextBslNotImplemented, TextBslPatchFailed,
    TextBslOldVersion,      TextBslPasswordMismatch, TextBslWrongDevice,
};
constexpr int kBslErrorCount = sizeof(kBslErrorStrings) / sizeof(kBslErrorStrings[0]);
static_assert(kBslErrorCount == BslWrongDevice + 1);

constexpr int kRawErrorCount = RawFuseNotBlown + 1;

}  // namespace

int BslErrorStringId(int number) {
  return (number >= 0 && number < kBslErrorCount) ? kBslErrorStrings[number] : TextBslInvalidErrorNumber;
}

int RawErrorStringId(int number) {
  return (number >= 0 && number < kRawErrorCount) ? TextRawErrors + number : TextRawInvalidErrorNumber;
}
