// Plain binary: byte k of the file is address k.
#include <vector>

#include "programmer/image/image_files.h"

int ReadBinary(FileContext& context, const std::string& path) {
  ImageInputFile file;
  if (!file.Open(path)) {
    context.result = FileResult::CantOpen;
    return 0;
  }
  MemoryImage& image = *context.image;
  image.Clear();
  // Bytes beyond the last cell would be dropped, so they are not read at all, only counted.
  if (file.Size() > ImageCellCount) context.ignored = file.Size() - ImageCellCount;
  uint8_t byte;
  for (uint32_t address = 0; address < ImageCellCount && !file.AtEnd(); ++address) {
    if (!file.ReadByte(byte)) {
      // A file cut short while reading is not the file the user chose: load nothing of it.
      context.result = FileResult::IoError;
      return 0;
    }
    image.SetByte(address, byte);
  }
  return LoadedSpan(context, file);
}

int WriteBinary(FileContext& context, const std::string& path) {
  ImageOutputFile file;
  if (!file.Create(path)) {
    context.result = FileResult::CantOpen;
    context.reason = file.Error();
    return 0;
  }
  const MemoryImage& image = *context.image;
  std::vector<uint8_t> out(uint64_t{image.HighAddress()} + 1);
  for (uint32_t address = 0; address < out.size(); ++address)
    out[address] = static_cast<uint8_t>(image.GetCell(address));
  if (!file.Write(out) || !file.Commit()) {
    context.result = FileResult::IoError;
    context.reason = file.Error();
    return -1;
  }
  return 1;
}
