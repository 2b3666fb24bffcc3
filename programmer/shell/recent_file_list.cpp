#include "programmer/shell/recent_file_list.h"

#include <algorithm>
#include <cstdio>

#include "platform/registry.h"
#include "platform/registry_ports.h"

namespace {

constexpr const char* kSubkey = "Recent Document List";
// Values above the list's count are deleted up to this number when the list is written.
constexpr int kLastDeleted = 15;

std::string DocumentName(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "Document%i", n);
  return name;
}

}  // namespace

std::string RecentFileList::Entry(int n) const {
  if (n < 0 || n >= Count()) return {};
  return entries_[entries_.size() - 1 - static_cast<size_t>(n)];
}

void RecentFileList::Add(const std::string& path) {
  // File names on this system are case-sensitive, so only an identical path is the same file.
  auto same = std::find(entries_.begin(), entries_.end(), path);
  if (same != entries_.end()) entries_.erase(same);
  if (Count() >= maximum_) entries_.erase(entries_.begin(), entries_.begin() + (Count() - maximum_ + 1));
  entries_.push_back(path);
}

bool RecentFileList::RemoveEntry(int n) {
  if (n < 0 || n >= Count()) return false;
  entries_.erase(entries_.end() - 1 - n);
  return true;
}

bool RecentFileList::Read() {
  RegistryKey key;
  RegistryKey list;
  uint32_t count = 0;
  if (!key.Open(kBurnixKeyPath, false) || !list.OpenSubKey(key, kSubkey, false) ||
      !list.QueryDword("DocumentCount", count)) {
    return false;
  }
  maximum_ = static_cast<int>(std::clamp<uint32_t>(count, kSmallestMaximum, kLargestMaximum));
  entries_.clear();
  for (int n = maximum_; n >= 1; --n) {
    std::string path;
    if (list.QueryString(DocumentName(n), path, kPathSize) && !path.empty()) Add(path);
  }
  return true;
}

bool RecentFileList::Write() const {
  RegistryKey key;
  RegistryKey list;
  if (!key.Open(kBurnixKeyPath, true) || !list.OpenSubKey(key, kSubkey, true)) return false;
  list.SetDword("DocumentCount", static_cast<uint32_t>(maximum_));
  for (int n = Count(); n >= 1; --n) list.SetString(DocumentName(n), Entry(n - 1));
  for (int n = Count() + 1; n <= kLastDeleted; ++n) list.DeleteValue(DocumentName(n));
  return list.Close();
}
