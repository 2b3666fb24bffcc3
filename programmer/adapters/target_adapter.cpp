#include "programmer/adapters/target_adapter.h"

#include <cstring>

void TargetAdapter::SetPort(const char* name) {
  std::strncpy(port, name ? name : "", sizeof(port) - 1);
  port[sizeof(port) - 1] = '\0';
}
