#include "platform/terminal.h"

#include <unistd.h>

bool IsTerminal(std::FILE* stream) {
  if (stream == nullptr) return false;
  const int descriptor = ::fileno(stream);
  return descriptor >= 0 && ::isatty(descriptor) == 1;
}
