// The settings file is text a person may edit: whatever it holds, reading it must be safe, and a
// write must keep every value that was read, unchanged.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/registry.h"

namespace {

const char* kKeys[] = {"Software\\Nord-IX\\Burnix_15x", "Software\\Nord-IX\\Burnix_15x\\Recent Document List"};

std::map<std::string, RegistryValue> ReadAll(const char* path) {
  std::map<std::string, RegistryValue> values;
  RegistryKey key;
  if (!key.Open(path, false)) return values;
  for (const std::string& name : key.ValueNames()) {
    if (auto value = key.Query(name)) values[name] = *value;
  }
  return values;
}

bool Same(const RegistryValue& a, const RegistryValue& b) { return a.type == b.type && a.data == b.data; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    // Every write is flushed to the disk: TMPDIR may name a memory file system.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/registry-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
    std::string made = pattern;
    ::mkdir((made + "/Nord-IX").c_str(), 0700);
    return made;
  }();
  const std::string file = dir + "/Nord-IX/Burnix_15x.reg";
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  for (const char* path : kKeys) {
    std::map<std::string, RegistryValue> before = ReadAll(path);
    {
      RegistryKey key;
      if (!key.Open(path, true)) std::abort();
      key.SetDword("FuzzMarker", 1);
      if (!key.Close()) std::abort();
    }
    std::map<std::string, RegistryValue> after = ReadAll(path);
    for (const auto& [name, value] : before) {
      auto found = after.find(name);
      if (name == "FuzzMarker") continue;
      if (found == after.end() || !Same(found->second, value)) std::abort();
    }
    if (after.size() != before.size() + (before.count("FuzzMarker") ? 0 : 1)) std::abort();
  }
  ::unlink((file + ".bak").c_str());
  return 0;
}
