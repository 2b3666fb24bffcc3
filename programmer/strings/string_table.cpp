#include "programmer/strings/string_table.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "platform/file_system.h"

namespace {

// Loaded once at start-up, before any worker runs; read-only afterwards.
std::map<int, std::string>& Translation() {
  static std::map<int, std::string> table;
  return table;
}

// A translation line is "<id> <text>", the text with C escapes (\r \n \t \\ \").
bool Unescape(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == in.size()) return false;
    switch (in[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

const char* LoadText(int id) {
  const auto& translation = Translation();
  if (auto it = translation.find(id); it != translation.end()) return it->second.c_str();
  const StringEntry* end = kEnglishStrings + kEnglishStringCount;
  const StringEntry* entry =
      std::lower_bound(kEnglishStrings, end, id, [](const StringEntry& e, int v) { return e.id < v; });
  return (entry != end && entry->id == id) ? entry->text : "";
}

std::string FormatTextV(int id, va_list args) {
  const char* format = LoadText(id);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string FormatText(int id, ...) {
  va_list args;
  va_start(args, id);
  std::string text = FormatTextV(id, args);
  va_end(args);
  return text;
}

bool LoadTranslationFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::map<int, std::string> table;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits == 0 || digits == line.size() || line[digits] != ' ') return false;
    std::string text;
    if (!Unescape(line.substr(digits + 1), text)) return false;
    table[std::stoi(line.substr(0, digits))] = std::move(text);
  }
  Translation() = std::move(table);
  return true;
}

bool LoadTranslation(const std::string& name) {
  const std::filesystem::path dir = ProgramFolder();
  std::vector<std::filesystem::path> candidates;
  if (!dir.empty()) {
    candidates.push_back(dir / (name + ".txt"));
    candidates.push_back(dir.parent_path() / "share" / "burnix" / (name + ".txt"));
  }
  candidates.emplace_back(name);
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && LoadTranslationFile(candidate.string()))
      return true;
  }
  return false;
}

bool IsTranslated(int id) { return Translation().count(id) != 0; }

void UnloadTranslation() { Translation().clear(); }
