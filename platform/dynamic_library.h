#pragma once
// A shared library loaded at run time, and its exported functions looked up by name.
#include <string>

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  ~DynamicLibrary();

  // A name without "/" goes through the system's library search; false when it cannot be loaded
  // (Error() then says why).
  bool Load(const std::string& name);
  bool IsLoaded() const { return handle_ != nullptr; }
  // The address of an exported symbol, or null (Error() then says why).
  void* Symbol(const char* name);
  // The system's reason for the last failed Load or Symbol.
  const std::string& Error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};
