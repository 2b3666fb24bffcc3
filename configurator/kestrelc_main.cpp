#include <iostream>

#include "configurator/kestrelc.h"

int main(int argc, char** argv) {
  return kestrel::RunKestrelc({argv + 1, argv + argc}, std::cout, std::cerr);
}
