#include "platform/registry.h"

#include "platform/file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr std::string_view kHive = "HKEY_CURRENT_USER";
constexpr auto kLockWait = std::chrono::seconds(5);
// Far above any settings file the programs write; a larger one is not theirs.
constexpr size_t kLargestSettingsFile = 1 << 20;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = Lower(c);
  return lower;
}

// One key's values in file order, found by name through an index, so that a file of many values
// is read and changed in time that grows with their number, not its square.
struct Section {
  std::string header;  // as written between the brackets
  std::string path;    // key path below the current user's hive; empty for other hives
  std::vector<std::pair<std::string, RegistryValue>> values;
  std::unordered_map<std::string, size_t> index;  // lower-case name -> position in values

  const RegistryValue* Find(std::string_view name) const {
    auto found = index.find(LowerName(name));
    return found == index.end() ? nullptr : &values[found->second].second;
  }
  // A present value keeps its place and its spelling.
  void Set(std::string name, RegistryValue value) {
    auto [found, added] = index.emplace(LowerName(name), values.size());
    if (added) {
      values.emplace_back(std::move(name), std::move(value));
    } else {
      values[found->second].second = std::move(value);
    }
  }
  void Remove(std::string_view name) {
    auto found = index.find(LowerName(name));
    if (found == index.end()) return;
    values.erase(values.begin() + static_cast<ptrdiff_t>(found->second));
    index.clear();
    for (size_t i = 0; i < values.size(); ++i) index.emplace(LowerName(values[i].first), i);
  }
};

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool IsBelow(std::string_view path, std::string_view key) {
  return path.size() > key.size() && path[key.size()] == '\\' && SameName(path.substr(0, key.size()), key);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Reads a quoted text from the start of s (after its opening quote); the rest follows the closing
// quote. False when the quote is not closed.
bool ReadQuoted(std::string_view& s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      out += s[++i];
    } else if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    } else {
      out += c;
    }
  }
  return false;
}

bool ParseHexBytes(std::string_view s, std::vector<uint8_t>& out) {
  out.clear();
  s = Trim(s);
  while (!s.empty()) {
    size_t comma = s.find(',');
    std::string_view item = Trim(s.substr(0, comma));
    if (item.size() != 2 || HexDigit(item[0]) < 0 || HexDigit(item[1]) < 0) return false;
    out.push_back(static_cast<uint8_t>(HexDigit(item[0]) * 16 + HexDigit(item[1])));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
    if (Trim(s).empty()) return false;
  }
  return true;
}

// One value line, continuation lines already joined. False when it is not a value.
bool ParseValue(std::string_view line, std::string& name, RegistryValue& value, bool& isDeletion) {
  isDeletion = false;
  if (line.empty()) return false;
  if (line[0] == '@') {
    name.clear();
    line.remove_prefix(1);
  } else if (line[0] == '"') {
    line.remove_prefix(1);
    if (!ReadQuoted(line, name)) return false;
  } else {
    return false;
  }
  line = Trim(line);
  if (line.empty() || line[0] != '=') return false;
  line = Trim(line.substr(1));
  if (line == "-") {
    isDeletion = true;
    return true;
  }
  if (!line.empty() && line[0] == '"') {
    line.remove_prefix(1);
    std::string text;
    if (!ReadQuoted(line, text) || !Trim(line).empty()) return false;
    value.type = RegString;
    value.data.assign(text.begin(), text.end());
    value.data.push_back(0);
    return true;
  }
  if (line.substr(0, 6) == "dword:") {
    std::string_view digits = line.substr(6);
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t number = 0;
    for (char c : digits) {
      if (HexDigit(c) < 0) return false;
      number = number * 16 + static_cast<uint32_t>(HexDigit(c));
    }
    value.type = RegDword;
    value.data = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                  static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
    return true;
  }
  if (line.substr(0, 3) == "hex") {
    line.remove_prefix(3);
    uint32_t type = RegBinary;
    if (!line.empty() && line[0] == '(') {
      size_t close = line.find(')');
      if (close == std::string_view::npos || close == 1 || close > 9) return false;
      type = 0;
      for (char c : line.substr(1, close - 1)) {
        if (HexDigit(c) < 0) return false;
        type = type * 16 + static_cast<uint32_t>(HexDigit(c));
      }
      line.remove_prefix(close + 1);
    }
    if (line.empty() || line[0] != ':') return false;
    value.type = type;
    return ParseHexBytes(line.substr(1), value.data);
  }
  return false;
}

}  // namespace

struct RegistryKey::Snapshot {
  bool exists = false;   // the file was there
  bool damaged = false;  // some line could not be understood
  std::string text;      // the file as read
  std::vector<Section> sections;
};

namespace {

using Snapshot = RegistryKey::Snapshot;

void Parse(Snapshot& snap) {
  std::string_view rest = snap.text;
  bool first = true;
  Section* current = nullptr;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string line(Trim(rest.substr(0, end)));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // A value may continue on the next lines after a trailing backslash.
    while (!line.empty() && line.back() == '\\' && !rest.empty()) {
      line.pop_back();
      end = rest.find('\n');
      line += Trim(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (first) {
      first = false;
      if (line.size() >= 3 && static_cast<uint8_t>(line[0]) == 0xEF) line.erase(0, 3);  // UTF-8 mark
      if (line == "REGEDIT4" || line == "Windows Registry Editor Version 5.00") continue;
      snap.damaged = true;
    }
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      current = nullptr;
      if (line.back() != ']' || line.size() < 3) {
        snap.damaged = true;
        continue;
      }
      std::string header = line.substr(1, line.size() - 2);
      if (header[0] == '-') continue;  // a deletion request of an import file: nothing to keep
      Section section;
      section.header = header;
      if (header.size() > kHive.size() + 1 && header[kHive.size()] == '\\' &&
          SameName(std::string_view(header).substr(0, kHive.size()), kHive)) {
        section.path = header.substr(kHive.size() + 1);
      }
      snap.sections.push_back(std::move(section));
      current = &snap.sections.back();
      continue;
    }
    std::string name;
    RegistryValue value;
    bool isDeletion = false;
    if (!current || !ParseValue(line, name, value, isDeletion)) {
      snap.damaged = true;
      continue;
    }
    if (isDeletion) continue;
    current->Set(std::move(name), std::move(value));
  }
}

bool PrintableString(const RegistryValue& value) {
  if (value.type != RegString || value.data.empty() || value.data.back() != 0) return false;
  for (size_t i = 0; i + 1 < value.data.size(); ++i) {
    uint8_t c = value.data[i];
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

std::string Format(const Snapshot& snap) {
  std::string out = "REGEDIT4\n";
  char buffer[32];
  for (const Section& section : snap.sections) {
    out += "\n[" + section.header + "]\n";
    for (const auto& [name, value] : section.values) {
      size_t lineStart = out.size();
      if (name.empty()) {
        out += '@';
      } else {
        AppendQuoted(out, name);
      }
      out += '=';
      if (PrintableString(value)) {
        AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1));
      } else if (value.type == RegDword && value.data.size() == 4) {
        uint32_t number = value.data[0] | value.data[1] << 8 | value.data[2] << 16 | uint32_t{value.data[3]} << 24;
        std::snprintf(buffer, sizeof buffer, "dword:%08x", number);
        out += buffer;
      } else {
        if (value.type == RegBinary) {
          out += "hex:";
        } else {
          std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
          out += buffer;
        }
        for (size_t i = 0; i < value.data.size(); ++i) {
          std::snprintf(buffer, sizeof buffer, "%02x", value.data[i]);
          out += buffer;
          if (i + 1 < value.data.size()) {
            out += ',';
            if (out.size() - lineStart > 76) {
              out += "\\\n  ";
              lineStart = out.size();
            }
          }
        }
      }
      out += '\n';
    }
  }
  return out;
}

// Reads the file into snap. An absent file is an empty registry; false (with the reason) when it
// exists but cannot be used: unreadable, not a regular file, or larger than any settings file.
// Opened without blocking, so a FIFO or a device in its place cannot stop the program.
bool Load(const std::string& file, Snapshot& snap, std::string& reason) {
  snap = Snapshot();
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    reason = std::strerror(errno);
    return false;
  }
  snap.exists = true;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0;
  if (!ok) reason = std::strerror(errno);
  if (ok && !S_ISREG(info.st_mode)) {
    reason = "not a regular file";
    ok = false;
  }
  char buffer[4096];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      ok = false;
    } else if (snap.text.size() + static_cast<size_t>(n) > kLargestSettingsFile) {
      reason = "larger than 1 MiB";
      ok = false;
    } else {
      snap.text.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (ok) Parse(snap);
  return ok;
}

std::mutex warningLock;
RegistryWarningHandler warningHandler;
std::set<std::string> warnedFiles;

// Tells the user once per run and file that the settings there are not used.
void WarnUnusable(const std::string& file, const std::string& reason) {
  std::lock_guard lock(warningLock);
  if (!warnedFiles.insert(file).second) return;
  const std::string message = "settings file " + file + " not used (" + reason + "); going on with the defaults";
  if (warningHandler) {
    warningHandler(message);
  } else {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
  }
}

bool MakeDirectories(const std::string& dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') {
      std::string part = dir.substr(0, pos);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      reason_ = std::strerror(errno);
      return;
    }
    auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
        reason_ = errno == EWOULDBLOCK ? "locked by another process" : std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return fd_ >= 0; }
  const std::string& Reason() const { return reason_; }

 private:
  int fd_ = -1;
  std::string reason_;
};

Section* FindSection(Snapshot& snap, std::string_view path) {
  for (Section& s : snap.sections) {
    if (!s.path.empty() && SameName(s.path, path)) return &s;
  }
  return nullptr;
}

bool KeyExists(const Snapshot& snap, std::string_view path) {
  for (const Section& s : snap.sections) {
    if (!s.path.empty() && (SameName(s.path, path) || IsBelow(s.path, path))) return true;
  }
  return false;
}

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    size_t slash = path.find('\\');
    std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

bool ValidName(std::string_view name) {
  for (char c : name) {
    if (static_cast<uint8_t>(c) < 0x20) return false;
  }
  return true;
}

std::string ExistingSpelling(const std::string& dir, const std::string& name) {
  struct stat info {};
  if (::stat((dir + "/" + name).c_str(), &info) == 0) return name;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return name;
  std::string found = name;
  while (const dirent* entry = ::readdir(d)) {
    if (SameName(entry->d_name, name)) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

void SetRegistryWarningHandler(RegistryWarningHandler handler) {
  std::lock_guard lock(warningLock);
  warningHandler = std::move(handler);
}

std::string RegistryDirectory() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return config;
  const char* home = std::getenv("HOME");
  std::string base;
  if (home && home[0] == '/') {
    base = home;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    base = pw->pw_dir;
  } else {
    base = "/tmp";
  }
  return base + "/.config";
}

std::string RegistryFileFor(std::string_view path) {
  std::vector<std::string> parts = SplitPath(path);
  if (parts.size() < 3 || !SameName(parts[0], "Software")) return {};
  for (size_t i = 1; i < 3; ++i) {
    if (parts[i] == "." || parts[i] == ".." || parts[i].find('/') != std::string::npos) return {};
  }
  // Key names ignore case, file names do not: an existing folder or file of another spelling is the
  // one meant.
  std::string dir = RegistryDirectory();
  dir += "/" + ExistingSpelling(dir, parts[1]);
  return dir + "/" + ExistingSpelling(dir, parts[2] + ".reg");
}

RegistryKey::~RegistryKey() { Close(); }

bool RegistryKey::Open(std::string_view path, bool create) {
  Close();
  std::vector<std::string> parts = SplitPath(path);
  std::string file = RegistryFileFor(path);
  if (file.empty()) return false;
  std::string joined;
  for (const std::string& part : parts) {
    if (!ValidName(part)) return false;
    joined += (joined.empty() ? "" : "\\") + part;
  }
  auto snap = std::make_shared<Snapshot>();
  if (std::string reason; !Load(file, *snap, reason)) {
    WarnUnusable(file, reason);
    return false;
  }
  bool exists = KeyExists(*snap, joined);
  if (!exists && !create) return false;
  path_ = joined;
  file_ = file;
  snapshot_ = std::move(snap);
  createKey_ = !exists;
  open_ = true;
  return true;
}

bool RegistryKey::OpenSubKey(const RegistryKey& parent, std::string_view name, bool create) {
  if (!parent.open_ || name.empty()) return false;
  std::string path = parent.path_ + "\\" + std::string(name);
  return Open(path, create);
}

bool RegistryKey::Close() {
  if (!open_) return true;
  error_.clear();
  open_ = false;
  snapshot_.reset();
  if (changes_.empty() && !createKey_) return true;
  std::vector<Change> changes = std::move(changes_);
  changes_.clear();
  createKey_ = false;

  std::string dir = file_.substr(0, file_.rfind('/'));
  if (!MakeDirectories(dir)) return Failed(std::strerror(errno));
  FileLock lock(file_ + ".lock");
  if (!lock.Held()) return Failed(lock.Reason());
  Snapshot current;
  if (std::string reason; !Load(file_, current, reason)) {
    WarnUnusable(file_, reason);
    return Failed(reason);
  }
  if (current.damaged) {
    // Keep what we could not understand where the user can find it.
    ReplaceFileContent(file_ + ".bak", current.text, 0600);
  }
  Section* section = FindSection(current, path_);
  if (!section) {
    Section fresh;
    fresh.header = std::string(kHive) + "\\" + path_;
    fresh.path = path_;
    current.sections.push_back(std::move(fresh));
    section = &current.sections.back();
  }
  for (Change& change : changes) {
    if (change.remove) {
      section->Remove(change.name);
    } else {
      section->Set(std::move(change.name), std::move(change.value));
    }
  }
  return ReplaceFileContent(file_, Format(current), 0600, &error_) || Failed(error_);
}

bool RegistryKey::Failed(std::string reason) {
  error_ = std::move(reason);
  return false;
}

std::optional<RegistryValue> RegistryKey::Query(std::string_view name) const {
  if (!open_) return std::nullopt;
  for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
    if (SameName(change->name, name)) {
      if (change->remove) return std::nullopt;
      return change->value;
    }
  }
  for (const Section& s : snapshot_->sections) {
    if (s.path.empty() || !SameName(s.path, path_)) continue;
    if (const RegistryValue* value = s.Find(name)) return *value;
  }
  return std::nullopt;
}

bool RegistryKey::QueryDword(std::string_view name, uint32_t& out) const {
  auto value = Query(name);
  if (!value || value->type != RegDword || value->data.size() != 4) return false;
  const auto& d = value->data;
  out = d[0] | d[1] << 8 | d[2] << 16 | uint32_t{d[3]} << 24;
  return true;
}

bool RegistryKey::QueryString(std::string_view name, std::string& out, size_t maxBytes) const {
  auto value = Query(name);
  if (!value || (value->type != RegString && value->type != RegExpandString)) return false;
  const auto& d = value->data;
  if (d.empty() || d.size() > maxBytes || d.back() != 0) return false;
  // A NUL inside the data ends the text, as a C string read would.
  out.assign(reinterpret_cast<const char*>(d.data()));
  return true;
}

std::vector<std::string> RegistryKey::ValueNames() const {
  std::vector<std::string> names;
  if (!open_) return names;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& name) {
    if (seen.insert(LowerName(name)).second && Query(name)) names.push_back(name);
  };
  for (const Section& s : snapshot_->sections) {
    if (s.path.empty() || !SameName(s.path, path_)) continue;
    for (const auto& value : s.values) add(value.first);
  }
  for (const Change& change : changes_) add(change.name);
  return names;
}

void RegistryKey::SetValue(std::string_view name, uint32_t type, std::span<const uint8_t> data) {
  if (!open_ || !ValidName(name)) return;
  Change change;
  change.name = std::string(name);
  change.value.type = type;
  change.value.data.assign(data.begin(), data.end());
  changes_.push_back(std::move(change));
}

void RegistryKey::SetDword(std::string_view name, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  SetValue(name, RegDword, bytes);
}

void RegistryKey::SetString(std::string_view name, std::string_view text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  SetValue(name, RegString, bytes);
}

void RegistryKey::DeleteValue(std::string_view name) {
  if (!open_) return;
  Change change;
  change.remove = true;
  change.name = std::string(name);
  changes_.push_back(std::move(change));
}
