#include <cstdlib>
#include <string_view>

#include "programmer/image/parse_number.h"

// The first two bytes choose base and digit count; the rest is the text. Besides crashes, checks
// that a failure always gives 0, that a given digit count is never overrun, and that the short
// way for hexadecimal fields agrees with the general parser.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int base = static_cast<int8_t>(data[0]) % 40;
  const int count = data[1] % 12;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  const ParsedNumber result = ParseNumber(text, base, count);
  if (!result.ok && result.value != 0) std::abort();
  // The readers' short way must agree with the general parser on every input.
  const ParsedNumber hex = ParseHexDigits(text, count);
  const ParsedNumber general = ParseNumber(text, 16, count);
  if (hex.ok != general.ok || hex.value != general.value) std::abort();
  if (result.ok && base == 16 && count > 0 && count <= 8 && text.find_first_of("+-xX") == text.npos &&
      result.value >= (uint64_t{1} << (4 * count)))
    std::abort();
  return 0;
}
