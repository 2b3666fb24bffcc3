#pragma once
// Shared by the file-reader fuzzers: the input goes through a real file, and whatever loads must
// write and read back unchanged.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "programmer/image/image_files.h"

inline std::string FuzzFilePath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/" + name + "." + std::to_string(getpid());
}

inline void FuzzReader(ImageFormat format, const uint8_t* data, size_t size) {
  static MemoryImage image;
  static MemoryImage again;
  static const std::string input = FuzzFilePath("fuzz-in");
  static const std::string output = FuzzFilePath("fuzz-out");
  std::FILE* f = std::fopen(input.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  FileContext context(image);
  const int loaded = ReadImageFile(format, context, input);
  if (loaded < 0 || (loaded > 0 && context.result != FileResult::NoError)) std::abort();
  if (loaded > 0 && static_cast<uint32_t>(loaded) != image.Span()) std::abort();
  if (loaded <= 0) return;

  if (WriteImageFile(format, context, output) != 1) std::abort();
  FileContext back(again);
  if (ReadImageFile(format, back, output) != loaded) std::abort();
  // Nothing is ever stored outside the bounds, so equal bounds and equal cells within them
  // make equal images.
  if (again.LowAddress() != image.LowAddress() || again.HighAddress() != image.HighAddress())
    std::abort();
  for (uint32_t a = image.LowAddress(); a <= image.HighAddress(); ++a)
    if (image.GetCell(a) != again.GetCell(a)) std::abort();
}
