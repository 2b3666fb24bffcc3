#pragma once
// Serial numbers written into each device: where they go, how they are laid into memory, and how
// a text such as "TEST00001M2" is split, counted and formatted.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

enum SerialPlacement : int32_t {
  PlaceCharPointer = 0,  // the text and its NUL
  PlaceCharArray = 1,    // the text alone
  PlaceByte = 2,
  PlaceWord = 3,         // little-endian
  PlaceDword = 4,        // little-endian
};
constexpr int kSerialPlacementCount = 5;
// The names of the "Place as" list, by placement.
extern const char* const kSerialPlacementNames[kSerialPlacementCount];

bool IsKnownPlacement(int32_t placement);

constexpr size_t kMaxSerialAffix = 127;  // characters before or after the number
constexpr size_t kMaxSerialText = 255;

struct SerialConfig {
  uint32_t Address = 0x1000;
  int32_t Placement = PlaceCharPointer;
  std::string SerialText = "TEST00001M2";
};

struct SerialState {
  explicit SerialState(SerialConfig& config) : Config(&config) {}
  std::string Prefix;
  std::string Suffix;
  int32_t DigitCount = 0;  // zero-padded width of the number as it was typed
  uint32_t Number = 0;
  SerialConfig* Config;
};

// A serial-number write or read: the bytes, how many, and where. A read job overwrites the
// bytes with what the device holds; result tells whether the last write or read succeeded. The
// buffer holds the longest text with its NUL, rounded up to whole words.
struct SerialRequest {
  std::array<uint8_t, kMaxSerialText + 1> buffer{};
  uint32_t length = 0;
  uint32_t address = 0;
  bool result = false;
};

void ResetSerialConfig(SerialConfig& config);
// Reads the ".sprj" file; a missing file or key reads as its default (an empty text for the
// serial). A "Type" outside the placements is kept as it stands, so a save writes it back; such a
// placement writes no bytes. Answers whether the file exists.
bool LoadSerialConfig(const std::string& path, SerialConfig& config);
// Writes the three keys; false when the file could not be written (it is then unchanged), with
// the system's reason in *error when given.
bool SaveSerialConfig(const std::string& path, const SerialConfig& config, std::string* error = nullptr);

// Checks a serial text under the configuration's placement; with store, splits it into the
// state and rebuilds SerialText. A text that is refused leaves the state and SerialText as they
// were.
bool ParseSerial(SerialState& state, std::string_view text, bool store);
// SerialText := Prefix, Number zero-padded to DigitCount digits, Suffix. False (and SerialText
// unchanged) when that would be longer than 255 characters.
bool FormatSerial(SerialState& state);
// Counts up; "BYTE" and "WORD" wrap to 0. False, and the number unchanged, when no larger number
// fits 32 bits: the next one would come back as a number already given out.
bool NextSerial(SerialState& state);
void PreviousSerial(SerialState& state);
// Bytes the placement writes.
uint32_t SerialSize(const SerialConfig& config);
// Fills the request for a write or read job.
void PlaceSerial(const SerialState& state, SerialRequest& request);
// What the device holds, as text, or "???".
std::string RenderSerial(const SerialState& state, const SerialRequest& request);
