#include "simulators/sim_port_name.h"

#include <cctype>
#include <cstring>

#include "simulators/device_model.h"

namespace {

bool InScheme(const std::string& name) {
  const size_t n = std::strlen(kSimScheme);
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != kSimScheme[i]) return false;
  }
  return name.size() == n || name[n] == ':' || name[n] == ',';
}

}  // namespace

bool ParseSimPortName(const std::string& name, int& row, const SimOptionHandler& option, std::string& why) {
  if (!InScheme(name)) {
    why = "not a simulated port: \"" + name + "\"";
    return false;
  }
  std::string rest = name.substr(std::strlen(kSimScheme));
  if (rest.empty()) return true;
  const bool rowFirst = rest[0] == ':';
  rest = rest.substr(1);
  bool first = true;
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    if (first && rowFirst && (item.empty() || DeviceRowByName(item) >= 0)) {
      if (!item.empty()) row = DeviceRowByName(item);
    } else if (item.empty()) {
      why = "empty item in the simulated port \"" + name + "\"";
      return false;
    } else {
      const size_t equals = item.find('=');
      const std::string key = item.substr(0, equals);
      const std::string value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
      if (!option(key, value, why)) {
        // Where a row may stand, a plain word that is no option was meant as a device.
        if (first && rowFirst && equals == std::string::npos) why = "unknown device \"" + item + "\"";
        return false;
      }
    }
    first = false;
    if (comma == std::string::npos) return true;
    rest = rest.substr(comma + 1);
  }
}
