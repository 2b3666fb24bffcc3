#pragma once
// The per-user registry, kept as REGEDIT4 text. A key path such as "Software\Maker\Product\Sub" lives in
// the file $XDG_CONFIG_HOME/Maker/Product.reg (default ~/.config), together with every subkey of
// "Software\Maker\Product". An absent file or section is an absent key.
//
// A key handle reads its file once when it is opened and answers from that snapshot plus its own
// changes. Changes are kept in the handle and written by Close (or the destructor): under an exclusive
// lock the file is read again, the changes are applied to what is there now, and the result replaces
// the file through a temporary file and a rename. A crash therefore leaves the old or the new file,
// and two processes writing at once each keep the other's values.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Value types with the registry's numbers.
enum RegistryType : uint32_t {
  RegNone = 0,
  RegString = 1,
  RegExpandString = 2,
  RegBinary = 3,
  RegDword = 4,
  RegMultiString = 7,
};

struct RegistryValue {
  uint32_t type = RegNone;
  std::vector<uint8_t> data;  // strings include their terminating NUL, as the registry stores them
};

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens a key of the current user. Without create an absent key fails; with create it is made
  // (written at Close) together with the keys above it.
  bool Open(std::string_view path, bool create);
  // Opens a subkey of an open key; the subkey shares the parent's file but not its pending changes.
  bool OpenSubKey(const RegistryKey& parent, std::string_view name, bool create);
  // Writes the pending changes; false when they could not be written (Error() says why). Idempotent.
  bool Close();
  // Why the last Close failed, in the system's words; empty when it did not.
  const std::string& Error() const { return error_; }
  bool IsOpen() const { return open_; }
  const std::string& Path() const { return path_; }

  std::optional<RegistryValue> Query(std::string_view name) const;
  // A 32-bit number: only a value of that type and exactly four bytes counts.
  bool QueryDword(std::string_view name, uint32_t& out) const;
  // A string or expandable string that fits in maxBytes (its NUL included) and ends with a NUL.
  bool QueryString(std::string_view name, std::string& out, size_t maxBytes) const;
  std::vector<std::string> ValueNames() const;

  void SetValue(std::string_view name, uint32_t type, std::span<const uint8_t> data);
  void SetDword(std::string_view name, uint32_t value);
  // Stores the text and its NUL.
  void SetString(std::string_view name, std::string_view text);
  void DeleteValue(std::string_view name);

  struct Change {
    bool remove = false;
    std::string name;
    RegistryValue value;
  };
  struct Snapshot;

 private:
  bool Failed(std::string reason);

  std::string path_;      // full key path without the hive
  std::string file_;      // the file that holds it
  bool open_ = false;
  bool createKey_ = false;
  std::vector<Change> changes_;
  std::shared_ptr<const Snapshot> snapshot_;
  std::string error_;
};

// A settings file that exists but cannot be used (unreadable, not a regular file, over 1 MiB) reads
// as absent, and the user is told once per run and file: through this handler, or by default with a
// line on standard error.
using RegistryWarningHandler = std::function<void(const std::string& message)>;
void SetRegistryWarningHandler(RegistryWarningHandler handler);

// Where the registry files of the current user live: $XDG_CONFIG_HOME when it is an absolute path,
// else $HOME/.config.
std::string RegistryDirectory();
// The file that holds a key path, or empty when the path does not name a "Software\Maker\Product" key.
std::string RegistryFileFor(std::string_view path);
