#include "platform/port_schemes.h"

#include <cctype>
#include <map>
#include <mutex>

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

struct Schemes {
  std::mutex lock;
  std::map<std::string, PortScheme> byName;
};

Schemes& AllSchemes() {
  static Schemes schemes;
  return schemes;
}

}  // namespace

void RegisterPortScheme(const std::string& scheme, PortScheme factories) {
  Schemes& schemes = AllSchemes();
  std::lock_guard<std::mutex> hold(schemes.lock);
  schemes.byName[Lower(scheme)] = std::move(factories);
}

std::optional<PortScheme> FindPortScheme(std::string_view name) {
  std::string_view scheme = name.substr(0, name.find_first_of(":,"));
  if (scheme.empty()) return std::nullopt;
  Schemes& schemes = AllSchemes();
  std::lock_guard<std::mutex> hold(schemes.lock);
  auto found = schemes.byName.find(Lower(scheme));
  if (found == schemes.byName.end()) return std::nullopt;
  return found->second;
}
