#pragma once
// Image files: TI-TXT, Intel HEX and plain binary, chosen by extension.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_replacement.h"
#include "programmer/image/memory_image.h"

enum class ImageFormat : int {
  None = -1,
  Binary = 0,
  IntelHex = 1,
  TiTxt = 2,
};

enum class FileResult : int {
  NoError = 0,
  InvalidFormat = 1,
  IoError = 2,
  CantOpen = 3,
  BadChecksum = 4,
  Incomplete = 5,  // a text file cut short: no end line
};

// "Binary", "Intel HEX", "TI TXT"; None and unknown values read as "Binary".
const char* FormatName(ImageFormat format);
// The string-table text of a result; unknown values give the text of NoError.
const char* ResultText(FileResult result);
const char* ResultText(int result);

// By the extension of the name's last part ("/" and "\" both separate folders); case is ignored.
ImageFormat DetectFormat(std::string_view name);
// The name with its extension (or its end) replaced by the format's saving extension.
std::string ReplaceExtension(std::string_view name, ImageFormat format);
// By the file's first character that is not white space: "@" TI-TXT, ":" Intel HEX, anything
// else (also a file that cannot be read) Binary.
ImageFormat DetectFormatByContent(const std::string& path);

// One load or save. After the call, result holds why it failed and message its text: the
// result's text, with the line of a text file where reading failed and the system's reason when
// there is one ("I\O Error (No space left on device)"), or why a load that found nothing failed.
struct FileContext {
  explicit FileContext(MemoryImage& target) : image(&target) {}
  std::string message;
  std::string reason;  // the system's words, empty when the format alone failed
  uint64_t ignored = 0;  // bytes of a loaded file above the image's last cell, left out
  MemoryImage* image;
  FileResult result = FileResult::NoError;
  // Line of a text file where reading failed, counted from 1; 0 when it is not known.
  uint32_t line = 0;
};

// Loads a file into the cleared image. Answers the number of bytes loaded (the image's span);
// 0 is a failure whose reason is in context.result (NoError when the file held too little).
int ReadImageFile(ImageFormat format, FileContext& context, const std::string& path);
// Saves the image. Answers 1 on success, 0 or less on failure (reason in context.result). The
// file is replaced only once the whole new content is written.
int WriteImageFile(ImageFormat format, FileContext& context, const std::string& path);

int ReadTiTxt(FileContext& context, const std::string& path);
int ReadIntelHex(FileContext& context, const std::string& path);
int ReadBinary(FileContext& context, const std::string& path);
int WriteTiTxt(FileContext& context, const std::string& path);
int WriteIntelHex(FileContext& context, const std::string& path);
int WriteBinary(FileContext& context, const std::string& path);

// A file read front to back; its size is taken when it is opened and reading stops there.
class ImageInputFile {
 public:
  // False when the path is not an existing regular file or cannot be opened.
  bool Open(const std::string& path);
  uint64_t Size() const { return size_; }
  uint64_t Position() const { return position_; }
  bool AtEnd() const { return position_ >= size_; }
  // False when the file no longer has the size it had when it was opened: someone is writing it.
  bool SizeUnchanged() const;
  // False when the read delivers no byte (the end of the file or a read error).
  // Appends bytes to line up to and including a LF, at most maximum in all, stopping at the
  // size; false when a read delivers no byte.
  bool AppendLine(std::string& line, size_t maximum);
  bool ReadByte(uint8_t& byte) {
    if (next_ == filled_ && !Refill()) return false;
    byte = buffer_[next_++];
    ++position_;
    return true;
  }

 private:
  bool Refill();
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  size_t next_ = 0;
  size_t filled_ = 0;
  uint8_t buffer_[65536];
};

// What a reader answers at the end: the image's span, or 0 with IoError when the file changed size
// while it was read (a download still being written).
int LoadedSpan(FileContext& context, const ImageInputFile& file);

// Reads one line into line: up to and including a LF, or maximum bytes, or up to the size taken
// at opening. Fails only when a read delivers no byte.
bool ReadLine(ImageInputFile& file, std::string& line, size_t maximum);

// A file written whole beside its destination and renamed over it on Commit, so a failed save
// never leaves a half-written file under the user's name.
class ImageOutputFile {
 public:
  // False when the save is refused or the temporary file cannot be created.
  bool Create(const std::string& path) { return replacement_.Begin(path); }
  bool Write(std::span<const uint8_t> bytes) {
    return Write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  bool Write(std::string_view text) { return replacement_.Write(text); }
  // Flushes to the disk and renames; false when any of it (or an earlier write) failed.
  bool Commit() { return replacement_.Commit(); }
  // Why the save failed, in the system's words.
  const std::string& Error() const { return replacement_.Error(); }

 private:
  FileReplacement replacement_;
};
