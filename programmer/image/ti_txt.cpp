// TI-TXT: "@ADDR" lines, data lines of hexadecimal byte pairs at fixed positions, "q" at the end.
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

void AppendByte(std::string& out, uint8_t byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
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
  std::optional<uint32_t> address;
  std::string line;
  while (!file.AtEnd()) {
    if (!ReadLine(file, line, kMaxLine)) {
      context.result = FileResult::IoError;
      return 0;
    }
    if (IsEndLine(line)) break;
    if (line.size() < 3) continue;
    if (IsAddressLine(line)) {
      address = ParseNumber(std::string_view(line).substr(1), 16, 0).value;
      continue;
    }
    // Pairs sit at positions 0, 3, 6, ...; the last one ends right before the line end, whether
    // that is CR LF or LF alone. A line cut at the length limit (or the file's end) is read to its
    // last character, so a pair split by the cut fails rather than vanishing.
    const std::string_view text(line);
    const bool terminated = line.back() == '\n';
    const size_t content = ContentLength(line);
    const size_t limit = terminated ? content : content + 1;
    for (size_t p = 0; p + 1 < limit; p += 3) {
      const ParsedNumber byte = ParseNumber(text.substr(p), 16, 2);
      if (!byte.ok || !address) {
        context.result = FileResult::InvalidFormat;
        return 0;
      }
      image.SetByte((*address)++, static_cast<uint8_t>(byte.value));
    }
  }
  return static_cast<int>(image.Span());
}

int WriteTiTxt(FileContext& context, const std::string& path) {
  ImageOutputFile file;
  if (!file.Create(path)) {
    context.result = FileResult::CantOpen;
    return 0;
  }
  const MemoryImage& image = *context.image;
  std::string out;
  out.reserve(image.LowAddress() <= image.HighAddress()
                  ? (image.HighAddress() - image.LowAddress() + 1) * 3 + 64
                  : 16);
  ImageRunReader runs(image.LowAddress(), image.HighAddress(), 16, true, nullptr, image);
  uint32_t start, length;
  uint64_t expected = ~uint64_t{0};
  char addressLine[24];
  while (runs.Next(start, length)) {
    if (start != expected) {
      std::snprintf(addressLine, sizeof addressLine, "@%04X\r\n", start);
      out += addressLine;
    }
    const auto bytes = runs.Run();
    for (uint32_t i = 0; i < length; ++i) {
      AppendByte(out, bytes[i]);
      out += i + 1 < length ? " " : "\r\n";
    }
    expected = uint64_t{start} + length;
  }
  out += "q\r\n";
  if (!file.Write(out) || !file.Commit()) {
    context.result = FileResult::IoError;
    return -1;
  }
  return 1;
}
