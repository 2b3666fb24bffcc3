#include "programmer/image/image_files.h"
#include "programmer/image/memory_image.h"
#include "simulators/device_model.h"

namespace {

bool ReadInto(ImageFormat format, const std::string& path, MemoryImage& image) {
  image.Clear();
  FileContext context(image);
  ReadImageFile(format, context, path);
  // A file of one byte has span 0: judge by the result, not by the count.
  return context.result == FileResult::NoError;
}

}  // namespace

bool DeviceModel::LoadFile(const std::string& path) {
  ImageFormat format = DetectFormat(path);
  MemoryImage image;
  if (!ReadInto(format == ImageFormat::None ? ImageFormat::TiTxt : format, path, image)) return false;
  for (uint32_t a = 0; a < kSimAddressSpace; ++a) {
    uint16_t cell = image.GetCell(a);
    if (!(cell & CellEmpty)) Poke(a, static_cast<uint8_t>(cell));
  }
  return true;
}

bool DeviceModel::LoadFlashState(const std::string& path) {
  MemoryImage image;
  if (!ReadInto(ImageFormat::TiTxt, path, image)) return false;
  EraseAll();
  for (uint32_t a = 0; a < kSimAddressSpace; ++a) {
    uint16_t cell = image.GetCell(a);
    if (!(cell & CellEmpty) && IsFlash(a)) Poke(a, static_cast<uint8_t>(cell));
  }
  return true;
}

bool DeviceModel::DumpFlash(const std::string& path) const {
  MemoryImage image;
  image.Clear();
  for (uint32_t a = 0; a < kSimAddressSpace; ++a)
    if (IsFlash(a) && memory_[a] != 0xFF) image.SetByte(a, memory_[a]);
  // The reset vector always goes in, so a blank device still gives a file with one section.
  uint32_t end = Layout().mainEnd;
  if (end != 0) image.SetByte(end - 1, memory_[end - 1]), image.SetByte(end, memory_[end]);
  FileContext context(image);
  return WriteImageFile(ImageFormat::TiTxt, context, path) > 0;
}
