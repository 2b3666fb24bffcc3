#include "programmer/image/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader(ImageFormat::TiTxt, data, size);
  return 0;
}
