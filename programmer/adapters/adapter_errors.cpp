#include "programmer/adapters/adapter_errors.h"

namespace {

// By error number. Numbers 12 and 13 take their texts in this crossed order.
constexpr int kBslErrorStrings[] = {600, 601, 602, 603, 604, 605, 606, 607, 608, 609, 610, 611, 613, 612, 615};
constexpr int kBslErrorCount = sizeof(kBslErrorStrings) / sizeof(kBslErrorStrings[0]);
constexpr int kBslInvalidNumber = 614;

constexpr int kRawFirstString = 500;
constexpr int kRawErrorCount = 19;
constexpr int kRawInvalidNumber = 519;

}  // namespace

int BslErrorStringId(int number) {
  return (number >= 0 && number < kBslErrorCount) ? kBslErrorStrings[number] : kBslInvalidNumber;
}

int RawErrorStringId(int number) {
  return (number >= 0 && number < kRawErrorCount) ? kRawFirstString + number : kRawInvalidNumber;
}
