#include "programmer/image/image_files.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file_system.h"
#include "programmer/image/parse_number.h"
#include "programmer/strings/string_table.h"
#include "programmer/strings/text_ids.h"

const char* FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::IntelHex: return "Intel HEX";
    case ImageFormat::TiTxt: return "TI TXT";
    default: return "Binary";
  }
}

const char* ResultText(int result) {
  // By FileResult.
  static constexpr int kResultString[] = {TextFileNoError,  TextFileInvalidFormat, TextFileIoError,
                                          TextFileCantOpen, TextFileBadChecksum,   TextFileIncomplete};
  if (result < 0 || result > 5) return LoadText(TextFileNoError);
  return LoadText(kResultString[result]);
}

const char* ResultText(FileResult result) { return ResultText(static_cast<int>(result)); }

namespace {

// Position of the extension's "." in name, or npos when its last part has none.
size_t ExtensionDot(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return dot;
  const size_t separator = name.find_last_of("\\/");
  if (separator != std::string_view::npos && separator > dot) return std::string_view::npos;
  return dot;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

ImageFormat DetectFormat(std::string_view name) {
  const size_t dot = ExtensionDot(name);
  if (dot == std::string_view::npos) return ImageFormat::None;
  const std::string_view extension = name.substr(dot + 1);
  if (EqualsNoCase(extension, "txt")) return ImageFormat::TiTxt;
  if (EqualsNoCase(extension, "hex") || EqualsNoCase(extension, "a43")) return ImageFormat::IntelHex;
  if (EqualsNoCase(extension, "bin") || EqualsNoCase(extension, "tsk") ||
      EqualsNoCase(extension, "dat"))
    return ImageFormat::Binary;
  return ImageFormat::None;
}

std::string ReplaceExtension(std::string_view name, ImageFormat format) {
  const size_t dot = ExtensionDot(name);
  std::string result(name.substr(0, dot == std::string_view::npos ? name.size() : dot));
  switch (format) {
    case ImageFormat::IntelHex: return result + ".hex";
    case ImageFormat::TiTxt: return result + ".txt";
    default: return result + ".bin";
  }
}

ImageFormat DetectFormatByContent(const std::string& path) {
  ImageInputFile file;
  if (!file.Open(path)) return ImageFormat::Binary;
  uint8_t byte = 0;
  while (file.ReadByte(byte)) {
    if (byte == '@') return ImageFormat::TiTxt;
    if (byte == ':') return ImageFormat::IntelHex;
    if (!IsLocaleSpace(static_cast<char>(byte))) break;
  }
  return ImageFormat::Binary;
}

namespace {

void NoteFailure(FileContext& context, int answer) {
  context.message = answer > 0 ? std::string() : ResultText(context.result);
  if (answer <= 0 && !context.reason.empty()) context.message += " (" + context.reason + ")";
}

// A load that found nothing says so rather than "No error"; a bad text file names its line.
void NoteLoadFailure(FileContext& context, int answer, const std::string& path) {
  NoteFailure(context, answer);
  if (answer > 0) return;
  if (context.result == FileResult::NoError) {
    std::error_code error;
    context.message = LoadText(std::filesystem::file_size(path, error) == 0 && !error ? TextFileEmpty : TextFileNoData);
  } else if (context.line != 0) {
    context.message = FormatText(TextInLine, ResultText(context.result), static_cast<unsigned>(context.line));
    if (!context.reason.empty()) context.message += " (" + context.reason + ")";
  }
}

}  // namespace

int ReadImageFile(ImageFormat format, FileContext& context, const std::string& path) {
  context.result = FileResult::NoError;
  context.reason.clear();
  context.ignored = 0;
  context.line = 0;
  int answer;
  switch (format) {
    case ImageFormat::IntelHex: answer = ReadIntelHex(context, path); break;
    case ImageFormat::TiTxt: answer = ReadTiTxt(context, path); break;
    default: answer = ReadBinary(context, path); break;
  }
  NoteLoadFailure(context, answer, path);
  return answer;
}

int WriteImageFile(ImageFormat format, FileContext& context, const std::string& path) {
  context.result = FileResult::NoError;
  context.reason.clear();
  int answer;
  switch (format) {
    case ImageFormat::IntelHex: answer = WriteIntelHex(context, path); break;
    case ImageFormat::TiTxt: answer = WriteTiTxt(context, path); break;
    default: answer = WriteBinary(context, path); break;
  }
  NoteFailure(context, answer);
  return answer;
}

bool ImageInputFile::Open(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  file_.reset(std::fopen(path.c_str(), "rb"));
  if (!file_) return false;
  const auto size = std::filesystem::file_size(path, error);
  if (error) {
    file_.reset();
    return false;
  }
  size_ = size;
  position_ = 0;
  next_ = filled_ = 0;
  return true;
}

bool ImageInputFile::SizeUnchanged() const {
  return OpenFileSize(file_.get()) == size_;
}

int LoadedSpan(FileContext& context, const ImageInputFile& file) {
  if (!file.SizeUnchanged()) {
    context.result = FileResult::IoError;
    context.reason = "the file changed while it was read";
    return 0;
  }
  return static_cast<int>(context.image->Span());
}

bool ImageInputFile::Refill() {
  if (!file_ || position_ >= size_) return false;
  const uint64_t left = size_ - position_;
  const size_t want = left < sizeof buffer_ ? static_cast<size_t>(left) : sizeof buffer_;
  filled_ = std::fread(buffer_, 1, want, file_.get());
  next_ = 0;
  return filled_ > 0;
}

bool ImageInputFile::AppendLine(std::string& line, size_t maximum) {
  while (line.size() < maximum && !AtEnd()) {
    if (next_ == filled_ && !Refill()) return false;
    size_t take = filled_ - next_;
    if (take > maximum - line.size()) take = maximum - line.size();
    const uint8_t* start = buffer_ + next_;
    const void* lf = std::memchr(start, '\n', take);
    if (lf) take = static_cast<size_t>(static_cast<const uint8_t*>(lf) - start) + 1;
    line.append(reinterpret_cast<const char*>(start), take);
    next_ += take;
    position_ += take;
    if (lf) break;
  }
  return true;
}

bool ReadLine(ImageInputFile& file, std::string& line, size_t maximum) {
  line.clear();
  return file.AppendLine(line, maximum);
}

