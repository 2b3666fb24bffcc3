#pragma once
// The most recently loaded or saved image files, kept under the programmer's key in the subkey
// "Recent Document List".
#include <string>
#include <vector>

class RecentFileList {
 public:
  static constexpr int kDefaultMaximum = 4;
  static constexpr int kSmallestMaximum = 2;
  static constexpr int kLargestMaximum = 16;
  // Longest path kept, its NUL included.
  static constexpr size_t kPathSize = 4096;

  int Maximum() const { return maximum_; }
  int Count() const { return static_cast<int>(entries_.size()); }
  // Entry n counted from the most recent (0); empty when there is none.
  std::string Entry(int n) const;

  // An equal path leaves its old place; when the list is full the oldest goes; the path becomes the
  // most recent.
  void Add(const std::string& path);
  // Removes entry n counted from the most recent; false when there is none.
  bool RemoveEntry(int n);

  // Reads the list; it stays as it is when the key, the subkey or "DocumentCount" is missing.
  bool Read();
  // Writes the maximum and the entries; false when the key cannot be opened or created.
  bool Write() const;

 private:
  int maximum_ = kDefaultMaximum;
  std::vector<std::string> entries_;  // oldest first
};
