#pragma once
// Initialisation ("profile") files: "[Section]" headers and "Key=Value" lines, read by the rules of
// the platform that made the format. Section and key names compare without regard to case; blanks
// around names and values are dropped, and so is one pair of quotes around a value; lines starting
// with ";" are comments; the first matching section and key count. A missing file, section or
// key reads as the default. Every call opens, uses and closes the file.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The value, cut to maxChars characters, or defaultValue.
std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view defaultValue, size_t maxChars);

// Sets keys of one section, keeping every other line of the file: a present key is rewritten in
// place, a new one goes after the section's last entry, a new section to the end of the file. The
// file is replaced whole (temporary file, then rename), so readers see the old or the new file.
// False when it could not be written (the reason goes to *error when given); the old file is
// then unchanged.
bool WriteProfileStrings(const std::string& path, std::string_view section,
                         const std::vector<std::pair<std::string, std::string>>& entries,
                         std::string* error = nullptr);
