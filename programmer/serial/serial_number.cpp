#include "programmer/serial/serial_number.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "platform/profile_file.h"
#include "programmer/image/parse_number.h"

const char* const kSerialPlacementNames[kSerialPlacementCount] = {"char *", "char[]", "BYTE", "WORD",
                                                                  "DWORD"};

namespace {

constexpr const char* kSection = "Options";
constexpr size_t kMaxNumberText = 254;

bool IsTextPlacement(int32_t placement) {
  return placement == PlaceCharPointer || placement == PlaceCharArray;
}

// Bytes of a number placement, 0 for the others.
uint32_t NumberSize(int32_t placement) {
  switch (placement) {
    case PlaceByte: return 1;
    case PlaceWord: return 2;
    case PlaceDword: return 4;
    default: return 0;
  }
}

int32_t ReadNumberKey(const std::string& path, const char* key, int32_t defaultValue) {
  const ParsedNumber n = ParseNumber(ReadProfileString(path, kSection, key, "", kMaxNumberText), 0, 0);
  return n.ok ? static_cast<int32_t>(n.value) : defaultValue;
}

std::string Formatted(std::string_view prefix, uint32_t number, int32_t digits,
                      std::string_view suffix) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*u", digits > 10 ? 10 : digits, number);
  std::string out(prefix);
  // Widths beyond ten digits are zeros in front of the widest number.
  if (digits > 10) out.append(static_cast<size_t>(digits) - 10, '0');
  out += text;
  out += suffix;
  return out;
}

// A serial text taken apart; the number is still text.
struct SerialParts {
  std::string_view prefix;
  std::string_view number;
  std::string_view suffix;
  int32_t digitCount = 0;
  uint32_t value = 0;
  std::string formatted;
};

// Decimal digits whose value fits in 32 bits, leading zeros aside.
bool FitsInWord(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits.size() < 10 || (digits.size() == 10 && digits <= "4294967295");
}

std::optional<SerialParts> SplitSerial(int32_t placement, std::string_view text) {
  SerialParts parts;
  if (IsTextPlacement(placement)) {
    size_t first = 0;
    while (first < text.size() && !IsLocaleDigit(text[first])) ++first;
    size_t last = first;
    while (last < text.size() && IsLocaleDigit(text[last])) ++last;
    parts.prefix = text.substr(0, first);
    parts.number = text.substr(first, last - first);
    parts.suffix = text.substr(last);
    parts.digitCount = static_cast<int32_t>(last - first);
    // Longer parts would be cut, and a number beyond 32 bits would come back as another one.
    if (parts.prefix.size() > kMaxSerialAffix || parts.suffix.size() > kMaxSerialAffix) return {};
    if (!FitsInWord(parts.number)) return {};
  } else {
    parts.number = text.substr(0, kMaxSerialText);
  }
  const ParsedNumber value = ParseNumber(parts.number, 0, 0);
  if (!value.ok) return {};
  parts.value = value.value;
  parts.formatted = Formatted(parts.prefix, parts.value, parts.digitCount, parts.suffix);
  if (parts.formatted.size() > kMaxSerialText) return {};
  return parts;
}

}  // namespace

void ResetSerialConfig(SerialConfig& config) { config = SerialConfig(); }

bool LoadSerialConfig(const std::string& path, SerialConfig& config) {
  config.Address = static_cast<uint32_t>(ReadNumberKey(path, "Address", 4096));
  config.Placement = ReadNumberKey(path, "Type", PlaceCharPointer);
  config.SerialText = ReadProfileString(path, kSection, "Serial", "", kMaxSerialText);
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

bool SaveSerialConfig(const std::string& path, const SerialConfig& config, std::string* error) {
  return WriteProfileStrings(path, kSection,
                             {{"Address", std::to_string(static_cast<int32_t>(config.Address))},
                              {"Type", std::to_string(config.Placement)},
                              {"Serial", config.SerialText}},
                             error);
}

bool ParseSerial(SerialState& state, std::string_view text, bool store) {
  const auto parts = SplitSerial(state.Config->Placement, text);
  if (!parts) return false;
  if (store) {
    state.Prefix = parts->prefix;
    state.Suffix = parts->suffix;
    state.DigitCount = parts->digitCount;
    state.Number = parts->value;
    state.Config->SerialText = parts->formatted;
  }
  return true;
}

bool FormatSerial(SerialState& state) {
  std::string text = Formatted(state.Prefix, state.Number, state.DigitCount, state.Suffix);
  if (text.size() > kMaxSerialText) return false;
  state.Config->SerialText = std::move(text);
  return true;
}

bool IsKnownPlacement(int32_t placement) { return placement >= 0 && placement < kSerialPlacementCount; }

bool NextSerial(SerialState& state) {
  const bool wraps = state.Config->Placement == PlaceByte || state.Config->Placement == PlaceWord;
  if (state.Number == UINT32_MAX && !wraps) return false;
  ++state.Number;
  if (state.Config->Placement == PlaceByte && state.Number > 0xFF) state.Number = 0;
  if (state.Config->Placement == PlaceWord && state.Number > 0xFFFF) state.Number = 0;
  return true;
}

void PreviousSerial(SerialState& state) {
  if (state.Number > 0) --state.Number;
}

uint32_t SerialSize(const SerialConfig& config) {
  if (config.Placement == PlaceCharPointer) return static_cast<uint32_t>(config.SerialText.size() + 1);
  if (config.Placement == PlaceCharArray) return static_cast<uint32_t>(config.SerialText.size());
  return NumberSize(config.Placement);
}

void PlaceSerial(const SerialState& state, SerialRequest& request) {
  const SerialConfig& config = *state.Config;
  request.buffer.fill(0);
  const uint32_t size = std::min<uint32_t>(SerialSize(config), request.buffer.size());
  if (IsTextPlacement(config.Placement)) {
    std::copy_n(config.SerialText.begin(), std::min<size_t>(size, config.SerialText.size()),
                request.buffer.begin());
  } else {
    for (uint32_t i = 0; i < size; ++i) request.buffer[i] = static_cast<uint8_t>(state.Number >> (8 * i));
  }
  request.length = size;
  request.address = config.Address;
  request.result = true;
}

std::string RenderSerial(const SerialState& state, const SerialRequest& request) {
  const int32_t placement = state.Config->Placement;
  const uint32_t length = std::min<uint32_t>(request.length, request.buffer.size());
  if (!request.result) return "???";
  if (IsTextPlacement(placement)) {
    std::string text(request.buffer.begin(), request.buffer.begin() + length);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    return SplitSerial(placement, text) ? text : "???";
  }
  const uint32_t size = NumberSize(placement);
  // A read made under a shorter placement does not hold the whole number.
  if (size == 0 || length < size) return "???";
  uint32_t value = 0;
  for (uint32_t i = 0; i < size; ++i) value |= uint32_t{request.buffer[i]} << (8 * i);
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

