#pragma once
// The one grammar of simulated port names, for every simulated target:
//   sim[:ROW][,OPTION[=VALUE]]...
// ROW is a catalogue row by name or number. After ":" the first item is taken as the row when it
// names one, else as an option ("sim:passive"); an empty row ("sim:" or "sim:,x") means none. The
// scheme name is compared without regard to case. What the options mean is the target's business.
#include <functional>
#include <string>

inline constexpr const char* kSimScheme = "sim";

// Takes one option; false, with the reason, when the target does not know it or its value.
using SimOptionHandler = std::function<bool(const std::string& key, const std::string& value, std::string& why)>;

// row is left as it is when the name gives none. False, with the reason, when the name is not in
// the scheme, an item is empty or the handler refuses an item.
bool ParseSimPortName(const std::string& name, int& row, const SimOptionHandler& option, std::string& why);
