#include "platform/port_devices.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "platform/system_root.h"

namespace fs = std::filesystem;

namespace {

// ttyUSB2 before ttyUSB10.
bool NumberOrder(const std::string& a, const std::string& b) {
  auto split = [](const std::string& name) {
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
    const long number = digits < name.size() ? std::stol(name.substr(digits, 9)) : -1;
    return std::pair(name.substr(0, digits), number);
  };
  return split(a) < split(b);
}

// Names in the folder that begin with prefix followed by digits only.
std::vector<std::string> NumberedNames(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end(), NumberOrder);
  return names;
}

// The 8250 driver makes a ttyS device for every possible port; the kernel's UART type tells which
// have hardware behind them (0 is none).
bool UartPresent(const std::string& name) {
  std::ifstream type(SystemRoot() / "sys/class/tty" / name / "type");
  int value = 0;
  return type >> value && value != 0;
}

// "usb-FTDI_FT232R_USB_UART_A9M5S7TZ-if00-port0" -> "FTDI FT232R USB UART A9M5S7TZ".
std::string ReadableById(std::string name) {
  for (const char* bus : {"usb-", "pci-", "platform-"}) {
    if (name.rfind(bus, 0) == 0) {
      name.erase(0, std::char_traits<char>::length(bus));
      break;
    }
  }
  for (const char* tail : {"-port0", "-if00"}) {
    const size_t at = name.rfind(tail);
    if (at != std::string::npos && at + std::char_traits<char>::length(tail) == name.size()) name.erase(at);
  }
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

AvailablePort Entry(const fs::path& path, std::string label, PortDeviceKind kind) {
  AvailablePort port;
  port.path = path.string();
  port.label = std::move(label);
  port.kind = kind;
  port.mayOpen = MayOpenDevice(port.path, port.group);
  return port;
}

}  // namespace

bool MayOpenDevice(const std::string& path, std::string& group) {
  group.clear();
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0) return true;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (const struct group* owner = ::getgrgid(st.st_gid)) group = owner->gr_name;
  }
  return false;
}

std::vector<AvailablePort> ListAvailablePorts() {
  const fs::path dev = SystemRoot() / "dev";
  std::vector<AvailablePort> ports;
  std::error_code ec;

  std::vector<fs::path> links;
  for (const auto& entry : fs::directory_iterator(dev / "serial/by-id", ec)) links.push_back(entry.path());
  std::sort(links.begin(), links.end());
  for (const fs::path& link : links) {
    std::error_code broken;
    const fs::path target = fs::canonical(link, broken);
    if (broken) continue;  // a cable unplugged while its link is still there
    ports.push_back(Entry(link, ReadableById(link.filename().string()) + " (" + target.filename().string() + ")",
                          PortDeviceKind::Serial));
  }
  for (const char* prefix : {"ttyUSB", "ttyACM"}) {
    for (const std::string& name : NumberedNames(dev, prefix)) ports.push_back(Entry(dev / name, name, PortDeviceKind::Serial));
  }
  for (const std::string& name : NumberedNames(dev, "ttyS")) {
    if (UartPresent(name)) ports.push_back(Entry(dev / name, name, PortDeviceKind::Serial));
  }
  for (const std::string& name : NumberedNames(dev, "parport")) {
    ports.push_back(Entry(dev / name, name, PortDeviceKind::Parallel));
  }
  return ports;
}
