#pragma once
// The programmer's registry key and the port map kept under it: a COM or LPT name of the documents
// stands for a device path of this machine ("COM7" -> "/dev/ttyUSB0").
#include <map>
#include <string>
#include <string_view>

inline constexpr const char* kBurnixKeyPath = "Software\\Nord-IX\\Burnix_15x";
inline constexpr const char* kPortMapSubkey = "Ports";
// Longest device path a mapping may hold, its NUL included.
inline constexpr size_t kPortMapPathSize = 260;

// The device path stored for a port name; false when the name has no mapping.
bool LookupPortMapping(std::string_view name, std::string& path);
// Stores or replaces a mapping; false when the name or path is not acceptable or the store failed
// (then *error, when given, says why in the system's words).
bool StorePortMapping(std::string_view name, std::string_view path, std::string* error = nullptr);
// Drops a mapping, so the name follows the default rule again; true when none is left.
bool RemovePortMapping(std::string_view name);
// Every stored mapping, port name to device path.
std::map<std::string, std::string> ReadPortMappings();
