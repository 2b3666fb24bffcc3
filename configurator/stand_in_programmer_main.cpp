// Stands in for the programmer in the window's tests: writes its argument list, one a line, and
// its working directory into the file named by KESTREL_STAND_IN_RECORD, then ends.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("KESTREL_STAND_IN_RECORD");
  if (!record) return 1;
  const std::string partial = std::string(record) + ".part";
  {
    std::ofstream out(partial);
    for (int i = 0; i < argc; ++i) out << argv[i] << '\n';
    out << "cwd " << std::filesystem::current_path().string() << '\n';
  }
  // Appears whole or not at all for the test that polls for it.
  return std::rename(partial.c_str(), record) == 0 ? 0 : 1;
}
