#include "platform/registry_ports.h"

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

bool StorePortMapping(std::string_view name, std::string_view path, std::string* error) {
  if (!AcceptableName(name) || path.empty() || path.size() + 1 > kPortMapPathSize) return false;
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  RegistryKey key;
  if (!key.Open(std::string(kBurnixKeyPath) + "\\" + kPortMapSubkey, true)) return false;
  key.SetString(name, path);
  if (key.Close()) return true;
  if (error) *error = key.Error();
  return false;
}

bool RemovePortMapping(std::string_view name) {
  if (!AcceptableName(name)) return false;
  RegistryKey key;
  if (!key.Open(std::string(kBurnixKeyPath) + "\\" + kPortMapSubkey, false)) return true;
  key.DeleteValue(name);
  return key.Close();
}

std::map<std::string, std::string> ReadPortMappings() {
  std::map<std::string, std::string> mappings;
  RegistryKey key;
  if (!key.Open(std::string(kBurnixKeyPath) + "\\" + kPortMapSubkey, false)) return mappings;
  for (const std::string& name : key.ValueNames()) {
    std::string path;
    if (AcceptableName(name) && key.QueryString(name, path, kPortMapPathSize) && !path.empty()) mappings[name] = path;
  }
  return mappings;
}
