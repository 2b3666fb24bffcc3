#pragma once
// kestrelc: the tracker settings record from a terminal. "show FILE" prints it, "set FILE [-o OUT]
// Name=value ..." writes a patched copy with the window's rules. Exit code 0 on success, 1 when a
// value or the file is refused (nothing written), 2 for a usage error.
#include <ostream>
#include <string>
#include <vector>

namespace kestrel {

int RunKestrelc(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kestrel
