#include "programmer/image/parse_number.h"

#include <array>
#include <cctype>

// The <cctype> classes follow the thread's locale (uselocale) as well as the global one.
bool IsLocaleDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool IsLocaleSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsLocaleLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

namespace {

bool StartsWithHexPrefix(std::string_view text, size_t pos) {
  return pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X');
}

// The value of a digit character, or -1.
int DigitValue(char c) {
  if (IsLocaleDigit(c)) return static_cast<unsigned char>(c) - '0';
  if (IsLocaleLetter(c)) return std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
  return -1;
}

}  // namespace

ParsedNumber ParseNumber(std::string_view text, int base, int digitCount) {
  size_t pos = 0;
  while (pos < text.size() && IsLocaleSpace(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
  if (base < 0 || base == 1 || base > 36) return {};
  if (base == 0) base = StartsWithHexPrefix(text, pos) ? 16 : 10;
  if (base == 16 && StartsWithHexPrefix(text, pos)) pos += 2;

  uint32_t value = 0;
  int digits = 0;
  for (; pos < text.size() && (digitCount == 0 || digits < digitCount); ++pos) {
    const int digit = DigitValue(text[pos]);
    if (digit < 0 || digit >= base) break;
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
    ++digits;
  }
  if (digits == 0 || (digitCount > 0 && digits < digitCount)) return {};
  return {negative ? 0u - value : value, true};
}

namespace {

// Value of each plain hexadecimal digit character, 0xFF for everything else.
constexpr auto kHexValue = [] {
  std::array<uint8_t, 256> table{};
  table.fill(0xFF);
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 10);
  return table;
}();

}  // namespace

ParsedNumber ParseHexDigits(std::string_view text, int count) {
  // Plain digits classify the same in every locale and are no sign or blank, so unless the text
  // starts with a "0x" (which the general parser skips) the result equals the general parser's.
  if (count > 0 && text.size() >= static_cast<size_t>(count) && !StartsWithHexPrefix(text, 0)) {
    uint32_t value = 0;
    uint32_t invalid = 0;
    for (int i = 0; i < count; ++i) {
      const uint8_t digit = kHexValue[static_cast<unsigned char>(text[i])];
      invalid |= digit & 0xF0;
      value = value << 4 | (digit & 0xF);
    }
    if (!invalid) return {value, true};
  }
  return ParseNumber(text, 16, count);
}
