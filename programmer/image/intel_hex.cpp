// Intel HEX: ":" records of count, 16-bit address, type, data and checksum. Addresses above
// 0xFFFF go through extended linear (04) or extended segment (02) address records.
#include <algorithm>
#include <memory>

#include "programmer/image/image_files.h"
#include "programmer/image/parse_number.h"

namespace {

constexpr size_t kMaxLine = 1023;
constexpr char kHexDigits[] = "0123456789ABCDEF";

enum RecordType : uint32_t {
  RecordData = 0,
  RecordEnd = 1,
  RecordSegmentAddress = 2,
  RecordLinearAddress = 4,
};

// A field of the record. The number parser also takes a sign, which would turn a count or an
// address into a huge number: a value wider than the field is no field.
ParsedNumber HexAt(std::string_view line, size_t position, int digits) {
  const ParsedNumber field = ParseHexDigits(line.substr(position), digits);
  if (field.value >> (4 * digits) != 0) return {};
  return field;
}

char* PutByte(char* put, uint32_t byte) {
  put[0] = kHexDigits[(byte >> 4) & 0xF];
  put[1] = kHexDigits[byte & 0xF];
  return put + 2;
}

// One record: count, address, type, data, and the checksum that makes them all sum to 0.
char* PutRecord(char* put, uint32_t address, uint32_t type, std::span<const uint8_t> data) {
  uint32_t sum = static_cast<uint32_t>(data.size()) + (address >> 8) + address + type;
  *put++ = ':';
  put = PutByte(put, static_cast<uint32_t>(data.size()));
  put = PutByte(put, address >> 8);
  put = PutByte(put, address);
  put = PutByte(put, type);
  for (uint8_t byte : data) {
    put = PutByte(put, byte);
    sum += byte;
  }
  put = PutByte(put, (0x100 - (sum & 0xFF)) & 0xFF);
  *put++ = '\r';
  *put++ = '\n';
  return put;
}

}  // namespace

int ReadIntelHex(FileContext& context, const std::string& path) {
  ImageInputFile file;
  if (!file.Open(path)) {
    context.result = FileResult::CantOpen;
    return 0;
  }
  MemoryImage& image = *context.image;
  image.Clear();
  uint32_t base = 0;  // from the last extended address record
  bool good = true;   // an empty file loads nothing, without a specific error
  std::string buffer;
  uint8_t data[255];
  uint32_t lineNumber = 0;
  while (!file.AtEnd()) {
    good = false;
    ++lineNumber;
    if (!ReadLine(file, buffer, kMaxLine)) {
      context.result = FileResult::IoError;
      context.line = lineNumber;
      return 0;
    }
    if (!buffer.empty() && (buffer.back() == '\n' || buffer.back() == '\r')) buffer.pop_back();
    const std::string_view line(buffer);
    if (line.empty() || line[0] != ':') break;
    const ParsedNumber count = HexAt(line, 1, 2);
    if (!count.ok || line.size() < 2 * count.value + 11) break;
    const ParsedNumber address = HexAt(line, 3, 4);
    if (!address.ok) break;
    const ParsedNumber type = HexAt(line, 7, 2);
    if (!type.ok) break;

    uint32_t sum = count.value + (address.value >> 8) + (address.value & 0xFF) + type.value;
    size_t position = 9;
    uint32_t read = 0;
    for (; read < count.value; ++read, position += 2) {
      const ParsedNumber byte = HexAt(line, position, 2);
      if (!byte.ok) break;
      data[read] = static_cast<uint8_t>(byte.value);
      sum += byte.value;
    }
    const ParsedNumber checksum = HexAt(line, position, 2);
    if (!checksum.ok) break;
    if (((sum + checksum.value) & 0xFF) != 0) {
      context.result = FileResult::BadChecksum;
      context.line = lineNumber;
      return 0;
    }

    if (type.value == RecordData) {
      for (uint32_t i = 0; i < read; ++i) {
        // Wide, so an address near the top of the 32-bit range does not wrap to 0.
        const uint64_t at = uint64_t{base} + address.value + i;
        if (at < ImageCellCount) {
          image.SetByte(static_cast<uint32_t>(at), data[i]);
        } else {
          ++context.ignored;
        }
      }
    } else if (type.value == RecordSegmentAddress || type.value == RecordLinearAddress) {
      if (read != 2) break;
      const uint32_t value = uint32_t{data[0]} << 8 | data[1];
      base = type.value == RecordLinearAddress ? value << 16 : value << 4;
    }
    good = true;
    if (type.value == RecordEnd) break;
  }
  if (!good) {
    // Reading stopped at the line that is no record.
    context.result = FileResult::InvalidFormat;
    context.line = lineNumber;
    return 0;
  }
  return LoadedSpan(context, file);
}

int WriteIntelHex(FileContext& context, const std::string& path) {
  ImageOutputFile file;
  if (!file.Create(path)) {
    context.result = FileResult::CantOpen;
    context.reason = file.Error();
    return 0;
  }
  const MemoryImage& image = *context.image;
  // Room for the worst case: a lone byte between empty cells in a 64 KB segment of its own.
  const uint64_t span = image.LoadedRange();
  const auto out = std::make_unique_for_overwrite<char[]>(span * 32 + 64);
  char* put = out.get();
  ImageRunReader runs(image.LowAddress(), image.HighAddress(), 32, true, nullptr, image);
  uint32_t start, length;
  uint32_t upper = 0;
  while (runs.Next(start, length)) {
    auto bytes = runs.Run();
    // A record's address wraps within its 64 KB segment, so a run is split where it crosses one.
    while (!bytes.empty()) {
      if (start >> 16 != upper) {
        upper = start >> 16;
        const uint8_t value[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
        put = PutRecord(put, 0, RecordLinearAddress, value);
      }
      const size_t room = 0x10000 - (start & 0xFFFF);
      const size_t chunk = bytes.size() < room ? bytes.size() : room;
      put = PutRecord(put, start & 0xFFFF, RecordData, bytes.first(chunk));
      bytes = bytes.subspan(chunk);
      start += static_cast<uint32_t>(chunk);
    }
  }
  put = std::copy_n(":00000001FF\r\n", 13, put);
  if (!file.Write(std::string_view(out.get(), static_cast<size_t>(put - out.get()))) ||
      !file.Commit()) {
    context.result = FileResult::IoError;
    context.reason = file.Error();
    return -1;
  }
  return 1;
}
