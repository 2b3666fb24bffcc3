#pragma once
// Window tests: a machine of the test's own, its device files and the kernel's UART types under a
// scratch folder that the device lookup takes as the system root, and settings in a scratch folder.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/system_root.h"
#include "programmer/shell/scoped_config_home.h"

class TestMachine {
 public:
  TestMachine() {
    char pattern[] = "/tmp/burnix-machine-XXXXXX";
    if (::mkdtemp(pattern)) root_ = pattern;
    std::filesystem::create_directories(root_ / "dev/serial/by-id");
    SetSystemRoot(root_);
  }
  ~TestMachine() {
    SetSystemRoot("/");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  // A device file; its path.
  std::string Device(const std::string& name) {
    std::ofstream(root_ / "dev" / name) << "";
    return Path(name);
  }
  // A ttyS device with a UART of the given kernel type behind it (0: none).
  std::string Uart(const std::string& name, int type) {
    std::filesystem::create_directories(root_ / "sys/class/tty" / name);
    std::ofstream(root_ / "sys/class/tty" / name / "type") << type << "\n";
    return Device(name);
  }
  // A stable name for a device; its path.
  std::string ById(const std::string& link, const std::string& device) {
    std::filesystem::create_symlink("../../" + device, root_ / "dev/serial/by-id" / link);
    return (root_ / "dev/serial/by-id" / link).string();
  }
  std::string Path(const std::string& name) const { return (root_ / "dev" / name).string(); }
  const std::filesystem::path& Root() const { return root_; }
  const ScopedConfigHome& Config() const { return config_; }

 private:
  ScopedConfigHome config_;
  std::filesystem::path root_;
};
