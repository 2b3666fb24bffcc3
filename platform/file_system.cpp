#include "platform/file_system.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

std::string ProgramFolder() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.parent_path().string();
}

bool PathExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

std::optional<std::uint64_t> OpenFileSize(std::FILE* file) {
  if (file == nullptr) return std::nullopt;
  const int descriptor = ::fileno(file);
  struct stat info {};
  if (descriptor < 0 || ::fstat(descriptor, &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}
