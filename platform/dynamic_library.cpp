#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <utility>

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_) dlclose(handle_);
}

bool DynamicLibrary::Load(const std::string& name) {
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error_ = why ? why : "cannot load " + name;
    return false;
  }
  if (handle_) dlclose(handle_);
  handle_ = handle;
  error_.clear();
  return true;
}

void* DynamicLibrary::Symbol(const char* name) {
  if (!handle_) {
    error_ = std::string("no library loaded to look up ") + name;
    return nullptr;
  }
  dlerror();  // a null symbol is legal: only a new error says the lookup failed
  void* address = dlsym(handle_, name);
  if (!address) {
    const char* why = dlerror();
    error_ = why ? why : std::string("no symbol ") + name;
  }
  return address;
}
