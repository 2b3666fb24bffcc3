#pragma once
// The programmer's one text-to-number conversion, shared by the file readers, the serial numbers
// and the command line.
#include <cstdint>
#include <string_view>

// Character classes of the calling thread's locale, for one single-byte character.
bool IsLocaleDigit(char c);
bool IsLocaleSpace(char c);
bool IsLocaleLetter(char c);

struct ParsedNumber {
  uint32_t value = 0;  // 0 whenever ok is false
  bool ok = false;
};

// Leading white space, an optional sign, then digits in base (2..36; 0 = 16 after "0x", else 10).
// digitCount 0 reads any number of digits, otherwise exactly that many. Arithmetic wraps at 32
// bits; "-" negates the result.
ParsedNumber ParseNumber(std::string_view text, int base, int digitCount);

// ParseNumber(text, 16, count) with a short way for plain ASCII hexadecimal digits, for the file
// readers' fixed-width fields.
ParsedNumber ParseHexDigits(std::string_view text, int count);
