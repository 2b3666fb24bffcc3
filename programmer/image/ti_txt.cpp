// TI-TXT: "@ADDR" lines, data lines of hexadecimal byte pairs at fixed positions, "q" at the end.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "programmer/image/image_files.h"
#include "programmer/image/parse_number.h"

namespace {

constexpr size_t kMaxLine = 127;
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsEndLine(const std::string& line) { return !line.empty() && line[0] == 'q'; }
bool IsAddressLine(const std::string& line) { return line[0] == '@'; }

// Characters of the line before its line end (LF, or CR LF).
size_t ContentLength(const std::string& line) {
  size_t length = line.size();
  if (length > 0 && line[length - 1] == '\n') --length;
  if (length > 0 && line[length - 1] == '\r') --length;
  return length;
}

bool IsBlankTail(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return IsLocaleSpace(c); });
}

}  // namespace

int ReadTiTxt(FileContext& context, const std::string& path) {
  ImageInputFile file;
  if (!file.Open(path)) {
    context.result = FileResult::CantOpen;
    return 0;
  }
  MemoryImage& image = *context.image;
  image.Clear();
  std::optional<uint64_t> address;  // wide, so a run past 0xFFFFFFFF does not wrap to 0
  std::string line;
  bool ended = false;
  // A line longer than the read limit arrives in parts; only a part after a LF starts a new line.
  uint32_t lineNumber = 0;
  bool lineEnded = true;
  while (!file.AtEnd()) {
    if (lineEnded) ++lineNumber;
    if (!ReadLine(file, line, kMaxLine)) {
      context.result = FileResult::IoError;
      context.line = lineNumber;
      return 0;
    }
    lineEnded = !line.empty() && line.back() == '\n';
    if (IsEndLine(line)) {
      ended = true;
      break;
    }
    const bool terminated = line.back() == '\n';
    // Too short for a pair and its line end; the file's last line may hold a pair without one.
    if (line.size() < (terminated ? 3 : 2)) continue;
    if (IsAddressLine(line)) {
      address = ParseNumber(std::string_view(line).substr(1), 16, 0).value;
      continue;
    }
    // Pairs sit at positions 0, 3, 6, ... up to three characters before the line's end. Past
    // that, a pair is still read when it ends right before a LF alone, or is cut by the length
    // limit or the file's end, so it fails rather than vanishing; blanks there end the line.
    const std::string_view text(line);
    const size_t content = ContentLength(line);
    const size_t limit = terminated ? content : content + 1;
    for (size_t p = 0; p + 1 < limit; p += 3) {
      if (p + 3 >= line.size() && IsBlankTail(text.substr(p))) break;
      const ParsedNumber byte = ParseHexDigits(text.substr(p), 2);
      // A signed pair ("-1") is no byte.
      if (!byte.ok || byte.value > 0xFF || !address) {
        // A pair cut by the file's end is a file cut short, not a bad one.
        context.result = !terminated && file.AtEnd() && address ? FileResult::Incomplete : FileResult::InvalidFormat;
        context.line = lineNumber;
        return 0;
      }
      if (*address < ImageCellCount) {
        image.SetByte(static_cast<uint32_t>(*address), static_cast<uint8_t>(byte.value));
      } else {
        ++context.ignored;
      }
      ++*address;
    }
  }
  // Without its "q" line the file was cut short (a download broken off): flashing what came
  // would leave the device without the rest, its reset vector among it. An empty file is left
  // to the "nothing loaded" answer.
  if (!ended && file.Size() > 0) {
    context.result = FileResult::Incomplete;
    return 0;
  }
  return LoadedSpan(context, file);
}

int WriteTiTxt(FileContext& context, const std::string& path) {
  ImageOutputFile file;
  if (!file.Create(path)) {
    context.result = FileResult::CantOpen;
    context.reason = file.Error();
    return 0;
  }
  const MemoryImage& image = *context.image;
  // Room for the worst case: a lone byte between empty cells takes an address line of its own.
  const uint64_t span = image.LoadedRange();
  const auto out = std::make_unique_for_overwrite<char[]>(span * 12 + 16);
  char* put = out.get();
  ImageRunReader runs(image.LowAddress(), image.HighAddress(), 16, true, nullptr, image);
  uint32_t start, length;
  uint64_t expected = ~uint64_t{0};
  while (runs.Next(start, length)) {
    if (start != expected) put += std::sprintf(put, "@%04X\r\n", start);
    const auto bytes = runs.Run();
    for (uint32_t i = 0; i < length; ++i) {
      *put++ = kHexDigits[bytes[i] >> 4];
      *put++ = kHexDigits[bytes[i] & 0xF];
      *put++ = ' ';
    }
    put[-1] = '\r';
    *put++ = '\n';
    expected = uint64_t{start} + length;
  }
  put = std::copy_n("q\r\n", 3, put);
  if (!file.Write(std::string_view(out.get(), static_cast<size_t>(put - out.get()))) ||
      !file.Commit()) {
    context.result = FileResult::IoError;
    context.reason = file.Error();
    return -1;
  }
  return 1;
}
