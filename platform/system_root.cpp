#include "platform/system_root.h"

namespace {

std::filesystem::path& Root() {
  static std::filesystem::path root = "/";
  return root;
}

}  // namespace

const std::filesystem::path& SystemRoot() { return Root(); }

void SetSystemRoot(const std::filesystem::path& root) { Root() = root; }
