#include "platform/profile_file.h"

#include "platform/file_replacement.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> ReadWhole(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> SplitLines(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The section name of a header line, or nothing.
std::optional<std::string_view> SectionOf(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line[0] != '[') return std::nullopt;
  const size_t close = line.find(']');
  return Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

// The key of an entry line, or nothing for comments and lines without "=".
std::optional<std::string_view> KeyOf(std::string_view line) {
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed[0] == ';') return std::nullopt;
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(0, equals));
}

std::string_view ValueOf(std::string_view line) {
  std::string_view value = Trim(line.substr(line.find('=') + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view defaultValue,
                              size_t maxChars) {
  std::string value(defaultValue);
  if (const auto content = ReadWhole(path)) {
    bool inSection = false;
    bool sectionSeen = false;
    for (const std::string& line : SplitLines(*content)) {
      if (const auto name = SectionOf(line)) {
        if (inSection) break;
        inSection = !sectionSeen && SameName(*name, section);
        sectionSeen = sectionSeen || inSection;
        continue;
      }
      const auto lineKey = inSection ? KeyOf(line) : std::nullopt;
      if (lineKey && SameName(*lineKey, key)) {
        value = ValueOf(line);
        break;
      }
    }
  }
  if (value.size() > maxChars) value.resize(maxChars);
  return value;
}

bool WriteProfileStrings(const std::string& path, std::string_view section,
                         const std::vector<std::pair<std::string, std::string>>& entries,
                         std::string* error) {
  const std::string content = ReadWhole(path).value_or(std::string());
  // Keep the file's own line ends; new files get the platform's CR LF.
  const size_t firstLf = content.find('\n');
  const char* eol = firstLf != std::string::npos && (firstLf == 0 || content[firstLf - 1] != '\r')
                        ? "\n"
                        : "\r\n";
  std::vector<std::string> lines = SplitLines(content);

  // The section's header and the line after its last entry.
  std::optional<size_t> header;
  size_t insertAt = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto name = SectionOf(lines[i]);
    if (!name) {
      if (header && !Trim(lines[i]).empty()) insertAt = i + 1;
      continue;
    }
    if (header) break;
    if (SameName(*name, section)) {
      header = i;
      insertAt = i + 1;
    }
  }
  if (!header) {
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + std::string(section) + "]");
    header = lines.size() - 1;
    insertAt = lines.size();
  }
  for (const auto& [key, value] : entries) {
    bool replaced = false;
    for (size_t i = *header + 1; i < insertAt && !replaced; ++i) {
      const auto lineKey = KeyOf(lines[i]);
      if (lineKey && SameName(*lineKey, key)) {
        lines[i] = key + "=" + value;
        replaced = true;
      }
    }
    if (!replaced) lines.insert(lines.begin() + static_cast<ptrdiff_t>(insertAt++), key + "=" + value);
  }

  std::string out;
  for (const std::string& line : lines) out += line + eol;
  return ReplaceFileContent(path, out, 0666, error);
}
