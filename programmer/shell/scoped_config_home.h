#pragma once
// Test helper: points XDG_CONFIG_HOME at a fresh temporary folder for its lifetime, so tests never
// touch the user's real settings.
#include <stdlib.h>

#include <filesystem>
#include <string>

class ScopedConfigHome {
 public:
  ScopedConfigHome() {
    char pattern[] = "/tmp/burnix-config-XXXXXX";
    if (::mkdtemp(pattern)) dir_ = pattern;
    if (const char* old = ::getenv("XDG_CONFIG_HOME")) {
      saved_ = old;
      hadSaved_ = true;
    }
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  ~ScopedConfigHome() {
    if (hadSaved_) {
      ::setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  ScopedConfigHome(const ScopedConfigHome&) = delete;
  ScopedConfigHome& operator=(const ScopedConfigHome&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string SettingsFile() const { return dir_ + "/Nord-IX/Burnix_15x.reg"; }

 private:
  std::string dir_;
  std::string saved_;
  bool hadSaved_ = false;
};
