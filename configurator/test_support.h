#pragma once
// Scratch folders and small image texts for the configurator's tests.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "configurator/message_language.h"

namespace kestrel::test {

// Pins the message language while it lives.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(Language language) : old_(MessageLanguage()) { SetMessageLanguage(language); }
  ~ScopedLanguage() { SetMessageLanguage(old_); }
  ScopedLanguage(const ScopedLanguage&) = delete;
  ScopedLanguage& operator=(const ScopedLanguage&) = delete;

 private:
  Language old_;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device seed;
    path_ = std::filesystem::temp_directory_path() /
            ("kestrel-test-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A TI-TXT text: the address line, `bytes` in lines of `perLine`, then "q", with `eol` after each line.
inline std::string ImageText(const std::string& address, const std::vector<unsigned char>& bytes,
                             const std::string& eol = "\r\n", std::size_t perLine = 16) {
  std::ostringstream text;
  text << '@' << address << eol;
  static const char* digits = "0123456789ABCDEF";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text << digits[bytes[i] >> 4] << digits[bytes[i] & 15];
    text << ((i + 1) % perLine == 0 || i + 1 == bytes.size() ? eol : " ");
  }
  text << 'q' << eol;
  return text.str();
}

inline std::string SampleImagePath() { return std::string(BURNIX_SOURCE_DIR) + "/testdata/tracker.t43"; }

}  // namespace kestrel::test
