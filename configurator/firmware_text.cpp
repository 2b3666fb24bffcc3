#include "configurator/firmware_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "configurator/message_language.h"
#include "platform/file_replacement.h"
#include "platform/file_system.h"

namespace kestrel {

std::string InputFileName;
std::string OutputFileName;

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The digit of the record's last byte, counted from the file's first digit: four address digits,
// then two per data byte.
constexpr std::size_t LastRecordDigit = 4 + 2 * SettingsRecordSize - 1;

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

TextResult CannotOpen(const std::string& name) {
  return TextResult::Fail(Say("Ошибка: Не удалось открыть файл ", "Error: Cannot open the file ") + Quoted(name));
}

TextResult CannotWrite(const std::string& name, const std::string& reason = {}) {
  return TextResult::Fail(Say("Ошибка: Не удалось записать файл ", "Error: Cannot write the file ") + Quoted(name) + (reason.empty() ? "" : ": " + reason));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

char LowerHexDigit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }

}  // namespace

bool IsHexDigit(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

TextResult RecordText::Scan(std::FILE* file, const std::string& name) {
  file_ = file;
  name_ = name;
  digits_.clear();
  text_.clear();

  // The address line: "@", exactly four digits, then only blanks up to the line end. Any other
  // first line would make its digits count as data.
  const auto badAddress = [&] {
    return TextResult::Fail(Say("Ошибка: Файл ", "Error: The file ") + Quoted(name) +
                            Say(" не начинается со строки адреса \"@\" из четырёх шестнадцатеричных цифр",
                                " does not start with an \"@\" address line of four hexadecimal digits"));
  };
  int c = std::getc(file);
  if (c != '@') return badAddress();
  text_.push_back('@');
  for (int i = 0; i < 4; ++i) {
    c = std::getc(file);
    if (!IsHexDigit(c)) return badAddress();
    digits_.push_back(static_cast<long>(text_.size()));
    text_.push_back(static_cast<char>(c));
  }
  while ((c = std::getc(file)) == ' ' || c == '\t') text_.push_back(static_cast<char>(c));
  if (c != '\r' && c != '\n') return badAddress();
  text_.push_back(static_cast<char>(c));

  while (digits_.size() <= LastRecordDigit && (c = std::getc(file)) != EOF) {
    long position = static_cast<long>(text_.size());
    text_.push_back(static_cast<char>(c));
    if (IsHexDigit(c)) {
      digits_.push_back(position);
    } else if (c == '@') {
      return TextResult::Fail(Say("Ошибка: Блок настроек в файле ", "Error: The settings record in the file ") +
                              Quoted(name) + Say(" не помещается в первую секцию", " does not fit its first section"));
    }
  }
  if (std::ferror(file)) return CannotOpen(name);
  if (digits_.size() <= LastRecordDigit) {
    return TextResult::Fail(Say("Ошибка: Файл ", "Error: The file ") + Quoted(name) +
                            Say(" кончается раньше блока настроек", " ends before the settings record"));
  }
  // A byte is two adjacent digits; a lone digit would shift every later field.
  for (std::size_t n = 0; n < SettingsRecordSize; ++n) {
    if (digits_[2 * n + 5] != digits_[2 * n + 4] + 1) {
      return TextResult::Fail(Say("Ошибка: В файле ", "Error: In the file ") + Quoted(name) +
                              Say(" байт блока настроек записан не двумя цифрами",
                                  " a byte of the settings record is not written as two digits"));
    }
  }
  return {};
}

long RecordText::FindDataByte(std::size_t n) const {
  // Counting from -5 makes the fifth digit of the file, the first after the address, digit 0 of
  // byte 0.
  return digits_[2 * n + 4];
}

long RecordText::NextByte(long position) const {
  auto next = std::lower_bound(digits_.begin(), digits_.end(), position + 2);
  return next == digits_.end() ? -1 : *next;
}

TextResult RecordText::Reach(std::size_t n, std::size_t count) const {
  if (n + count > SettingsRecordSize) {
    return TextResult::Fail(Say("Ошибка: Обращение за пределы блока настроек в файле ",
                              "Error: Access outside the settings record in the file ") + Quoted(name_));
  }
  return {};
}

TextResult RecordText::ReadDigits(std::size_t n, std::size_t count, std::string& digits) const {
  if (auto result = Reach(n, count); !result.Ok()) return result;
  digits.clear();
  long position = FindDataByte(n);
  for (std::size_t i = 0; i < count; ++i) {
    digits.push_back(text_[position]);
    digits.push_back(text_[position + 1]);
    if (i + 1 < count) position = NextByte(position);
  }
  return {};
}

TextResult RecordText::WriteDigits(std::size_t n, std::span<const std::uint8_t> bytes) const {
  if (auto result = Reach(n, bytes.size()); !result.Ok()) return result;
  long position = FindDataByte(n);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char pair[2] = {LowerHexDigit(bytes[i] >> 4), LowerHexDigit(bytes[i])};
    if (std::fseek(file_, position, SEEK_SET) != 0 || std::fwrite(pair, 1, 2, file_) != 2) {
      return CannotWrite(name_);
    }
    if (i + 1 < bytes.size()) position = NextByte(position);
  }
  return {};
}

TextResult CheckComplete(std::FILE* file, const std::string& name) {
  std::rewind(file);
  bool lineStart = true;
  for (int c; (c = std::getc(file)) != EOF;) {
    if (lineStart && c == 'q') return {};
    // Blanks and a stray CR before the "q" are still the start of its line.
    lineStart = c == '\n' || (lineStart && (c == ' ' || c == '\t' || c == '\r'));
  }
  if (std::ferror(file)) return CannotOpen(name);
  return TextResult::Fail(Say("Ошибка: Файл ", "Error: The file ") + Quoted(name) +
                          Say(" неполный: нет завершающей строки \"q\"", " is incomplete: it has no closing \"q\" line"));
}

namespace {

// Opens and scans one file for a single operation.
TextResult OpenRecord(const std::string& name, const char* mode, FilePtr& file, RecordText& record) {
  file.reset(std::fopen(name.c_str(), mode));
  if (!file) return CannotOpen(name);
  return record.Scan(file.get(), name);
}

std::uint8_t PairValue(const std::string& digits, std::size_t i) {
  return static_cast<std::uint8_t>(HexValue(digits[2 * i]) * 16 + HexValue(digits[2 * i + 1]));
}

}  // namespace

TextResult FindDataByte(const std::string& file, std::size_t n, long& position) {
  FilePtr handle;
  RecordText record;
  if (auto result = OpenRecord(file, "rb", handle, record); !result.Ok()) return result;
  std::string digits;
  if (auto result = record.ReadDigits(n, 1, digits); !result.Ok()) return result;
  position = record.FindDataByte(n);
  return {};
}

TextResult ReadNumber(std::size_t n, int width, unsigned& value) {
  FilePtr handle;
  RecordText record;
  if (auto result = OpenRecord(InputFileName, "rb", handle, record); !result.Ok()) return result;
  std::string digits;
  if (auto result = record.ReadDigits(n, static_cast<std::size_t>(width), digits); !result.Ok()) {
    return result;
  }
  value = 0;
  for (int i = width - 1; i >= 0; --i) value = value * 256 + PairValue(digits, static_cast<std::size_t>(i));
  return {};
}

TextResult ReadText(std::size_t n, std::size_t length, std::string& text) {
  FilePtr handle;
  RecordText record;
  if (auto result = OpenRecord(InputFileName, "rb", handle, record); !result.Ok()) return result;
  std::string digits;
  length = std::min(length, MaxTextRead);
  if (auto result = record.ReadDigits(n, length, digits); !result.Ok()) return result;
  text.clear();
  for (std::size_t i = 0; i < length; ++i) {
    std::uint8_t byte = PairValue(digits, i);
    if (byte == 0) break;
    text.push_back(static_cast<char>(byte));
  }
  return {};
}

TextResult WriteBytes(std::size_t n, std::span<const std::uint8_t> bytes) {
  const RecordWrite write{n, {bytes.begin(), bytes.end()}};
  return ApplyWrites(OutputFileName, std::span(&write, 1));
}

TextResult WriteText(std::size_t n, std::string_view text, std::size_t length) {
  std::vector<std::uint8_t> bytes(length + 1, 0);
  std::copy_n(text.begin(), std::min(length, text.size()), bytes.begin());
  return WriteBytes(n, bytes);
}

TextResult ApplyWrites(const std::string& file, std::span<const RecordWrite> writes) {
  FilePtr handle;
  RecordText record;
  if (auto result = OpenRecord(file, "r+b", handle, record); !result.Ok()) return result;
  for (const RecordWrite& write : writes) {
    if (auto result = record.WriteDigits(write.offset, write.bytes); !result.Ok()) return result;
  }
  if (std::fflush(handle.get()) != 0) return CannotWrite(file);
  if (std::fclose(handle.release()) != 0) return CannotWrite(file);
  return {};
}

namespace {

// The input's characters into `to`; when `lineEnds` is set, every LF that is not already the end
// of a CR LF pair gets its CR, as a text-mode copy writes it.
bool CopyText(std::FILE* from, std::FILE* to, bool lineEnds) {
  std::array<char, 16384> in;
  std::vector<char> out;
  bool afterCr = false;
  std::size_t count;
  while ((count = std::fread(in.data(), 1, in.size(), from)) > 0) {
    out.clear();
    for (std::size_t i = 0; i < count; ++i) {
      char c = in[i];
      if (lineEnds && c == '\n' && !afterCr) out.push_back('\r');
      out.push_back(c);
      afterCr = c == '\r';
    }
    if (std::fwrite(out.data(), 1, out.size(), to) != out.size()) return false;
  }
  return !std::ferror(from);
}

}  // namespace

TextResult PatchCopy(const std::string& input, const std::string& output,
                     std::span<const RecordWrite> writes) {
  FilePtr from{std::fopen(input.c_str(), "rb")};
  if (!from) return CannotOpen(input);

  FileReplacement replacement;
  if (!replacement.Begin(output)) return CannotWrite(output, replacement.Error());
  // The copy is read back to find the record's digits, so it goes through a stream of its own.
  FilePtr copy{replacement.OpenStream()};
  if (!copy) return CannotWrite(output, replacement.Error());

  const std::optional<std::uint64_t> openedSize = OpenFileSize(from.get());
  if (!openedSize) return CannotOpen(input);
  if (!CopyText(from.get(), copy.get(), input != output)) return CannotWrite(output, std::strerror(errno));
  // A file still being written (a download in progress) is not the image that was opened.
  const long copied = std::ftell(from.get());
  if (copied < 0 || static_cast<std::uint64_t>(copied) != *openedSize) {
    return TextResult::Fail(Say("Ошибка: Файл ", "Error: The file ") + Quoted(input) +
                            Say(" изменился во время чтения", " changed while it was read"));
  }
  from.reset();
  if (std::fflush(copy.get()) != 0) return CannotWrite(output, std::strerror(errno));
  if (auto result = CheckComplete(copy.get(), input); !result.Ok()) return result;
  std::rewind(copy.get());

  RecordText record;
  if (auto result = record.Scan(copy.get(), input); !result.Ok()) return result;
  for (const RecordWrite& write : writes) {
    if (auto result = record.WriteDigits(write.offset, write.bytes); !result.Ok()) return CannotWrite(output);
  }
  if (std::fclose(copy.release()) != 0) return CannotWrite(output, std::strerror(errno));
  if (!replacement.Commit()) return CannotWrite(output, replacement.Error());
  return {};
}

}  // namespace kestrel
