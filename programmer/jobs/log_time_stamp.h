#pragma once
// The time stamp that begins every log line, as the window, the console and the records show it.
#include <cstddef>
#include <string>

// "hh:mm:ss  " in local time.
std::string LogTimeStamp();
inline constexpr size_t kLogTimeStampLength = 10;
