#pragma once
// The tracker's firmware image is never parsed: the settings record is reached by counting the
// hexadecimal digits of the TI-TXT text, and written by overwriting digit pairs in place, so the
// file keeps its length, its line ends and every other character.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// The image the technician opened (all reads) and the copy being patched (all writes).
extern std::string InputFileName;
extern std::string OutputFileName;

inline constexpr std::size_t SettingsRecordSize = 672;
// No text field of the record is read with more than this many bytes.
inline constexpr std::size_t MaxTextRead = 32;

// Outcome of a file or value operation; the error is a finished Russian message for the
// technician, empty on success.
struct TextResult {
  std::string error;
  bool Ok() const { return error.empty(); }
  static TextResult Fail(std::string message) { return {std::move(message)}; }
};

bool IsHexDigit(int c);

// The positions of the record's digits in one open file, found in one pass over the text and
// checked: the first line is an "@" line with exactly four digits, the file holds the whole
// record, and no later "@" line starts before the record ends.
class RecordText {
 public:
  // `file` must be positioned at its start; `name` is only used in messages.
  TextResult Scan(std::FILE* file, const std::string& name);

  // File position of the first digit of data byte n.
  long FindDataByte(std::size_t n) const;
  // From the first digit of one byte to the first digit of the next one.
  long NextByte(long position) const;

  // The two digit characters of `count` bytes from data byte n, byte by byte.
  TextResult ReadDigits(std::size_t n, std::size_t count, std::string& digits) const;
  // Overwrites the digits of bytes n to n + bytes.size() - 1 with lower-case digits.
  TextResult WriteDigits(std::size_t n, std::span<const std::uint8_t> bytes) const;

 private:
  TextResult Reach(std::size_t n, std::size_t count) const;

  std::FILE* file_ = nullptr;
  std::string name_;
  std::vector<long> digits_;  // positions of every hexadecimal digit up to the record's end
  std::vector<char> text_;    // the characters scanned, to read digits without seeking
};

// Refuses a text cut short (a download broken off): a TI-TXT text ends with a line that starts
// with "q". Reads `file` from its start.
TextResult CheckComplete(std::FILE* file, const std::string& name);

// File position of the first digit of data byte n of `file`.
TextResult FindDataByte(const std::string& file, std::size_t n, long& position);
// The little-endian number in data bytes n .. n + width - 1 of the input file (width 1 or 2).
TextResult ReadNumber(std::size_t n, int width, unsigned& value);
// The bytes from data byte n up to the first NUL, at most `length` (≤ 32) of them.
TextResult ReadText(std::size_t n, std::size_t length, std::string& text);
// Overwrites data bytes n .. n + bytes.size() - 1 of the output file in place.
TextResult WriteBytes(std::size_t n, std::span<const std::uint8_t> bytes);
// Writes `length` characters of `text` and one NUL from data byte n of the output file.
TextResult WriteText(std::size_t n, std::string_view text, std::size_t length);

// Where a patch goes: one run of bytes from one record offset.
struct RecordWrite {
  std::size_t offset;
  std::vector<std::uint8_t> bytes;
};

// Writes every run into `file` in place, after one scan of it.
TextResult ApplyWrites(const std::string& file, std::span<const RecordWrite> writes);

// Builds the patched file under `output` without ever leaving a half-written one there: the input
// is copied to a temporary file beside the output (verbatim when the names are equal, otherwise
// with every line end written as CR LF), the runs are written into it, and it is renamed over the
// output. On failure nothing has changed on disk.
TextResult PatchCopy(const std::string& input, const std::string& output,
                     std::span<const RecordWrite> writes);

}  // namespace kestrel
