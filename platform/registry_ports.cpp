#include "platform/registry_ports.h"

#include <cstdlib>

#include "platform/registry.h"

namespace {

bool AcceptableName(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == '\\' || c == '=') return false;
  }
  return true;
}

}  // namespace

bool LookupPortMapping(std::string_view name, std::string& path) {
  if (!AcceptableName(name)) return false;
  RegistryKey key;
  if (!key.Open(std::string(kBurnixKeyPath) + "\\" + kPortMapSubkey, false)) return false;
  return key.QueryString(name, path, kPortMapPathSize) && !path.empty();
}

bool StorePortMapping(std::string_view name, std::string_view path) {
  if (!AcceptableName(name) || path.empty() || path.size() + 1 > kPortMapPathSize) return false;
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  RegistryKey key;
  if (!key.Open(std::string(kBurnixKeyPath) + "\\" + kPortMapSubkey, true)) return false;
  key.SetString(name, path);
  return key.Close();
}

std::string ResolveSerialPortName(std::string_view name) {
  if (!name.empty() && name[0] == '/') return std::string(name);
  std::string mapped;
  if (LookupPortMapping(name, mapped)) return mapped;
  if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
      (name[2] == 'M' || name[2] == 'm')) {
    std::string digits(name.substr(3));
    char* end = nullptr;
    long n = std::strtol(digits.c_str(), &end, 10);
    if (end && *end == 0 && digits[0] >= '0' && digits[0] <= '9' && n >= 1 && n <= 256) {
      return "/dev/ttyS" + std::to_string(n - 1);
    }
  }
  return std::string(name);
}
