#include "programmer/image/memory_image.h"

#include <algorithm>

MemoryImage::MemoryImage() : cells_(std::make_unique<std::atomic<uint16_t>[]>(ImageCellCount)) {}

void MemoryImage::Clear() {
  const uint8_t gap = GapByte();
  uint32_t first = touchedLow_.load(std::memory_order_relaxed);
  uint32_t last = touchedHigh_.load(std::memory_order_relaxed);
  if (gap != clearedGap_.load(std::memory_order_relaxed)) {
    first = 0;
    last = ImageCellCount - 1;
  }
  const uint16_t empty = static_cast<uint16_t>(CellEmpty | gap);
  for (uint64_t a = first; a <= last; ++a) cells_[a].store(empty, std::memory_order_relaxed);
  clearedGap_.store(gap, std::memory_order_relaxed);
  touchedLow_.store(ImageCellCount, std::memory_order_relaxed);
  touchedHigh_.store(0, std::memory_order_relaxed);
  low_.store(0xFFFFFF, std::memory_order_relaxed);
  high_.store(0, std::memory_order_relaxed);
}

void MemoryImage::Touch(uint32_t first, uint32_t last) {
  if (first < touchedLow_.load(std::memory_order_relaxed))
    touchedLow_.store(first, std::memory_order_relaxed);
  if (last > touchedHigh_.load(std::memory_order_relaxed))
    touchedHigh_.store(last, std::memory_order_relaxed);
}

void MemoryImage::SetByte(uint32_t address, uint8_t byte) {
  if (address >= ImageCellCount) return;
  Touch(address, address);
  cells_[address].store(byte, std::memory_order_relaxed);
  if (address > HighAddress()) high_.store(address, std::memory_order_relaxed);
  if (address < LowAddress()) low_.store(address, std::memory_order_relaxed);
}

void MemoryImage::SetFlags(uint32_t address, uint32_t count, uint16_t flags) {
  if (count == 0 || address >= ImageCellCount) return;
  Touch(address, static_cast<uint32_t>(std::min<uint64_t>(uint64_t{address} + count, ImageCellCount)) - 1);
  for (uint64_t a = address; a < uint64_t{address} + count && a < ImageCellCount; ++a)
    cells_[a].fetch_or(flags, std::memory_order_relaxed);
}

void MemoryImage::ClearFlags(uint16_t flags) {
  // Cleared cells carry no flag but CellEmpty; only taking that one away changes them.
  if (flags & CellEmpty) Touch(0, ImageCellCount - 1);
  const uint16_t keep = static_cast<uint16_t>(~flags);
  for (uint32_t a = 0; a < ImageCellCount; ++a) {
    uint16_t cell = cells_[a].load(std::memory_order_relaxed);
    cells_[a].store(cell & keep, std::memory_order_relaxed);
  }
}

uint32_t MemoryImage::FirstErrorCell() const {
  for (uint32_t a = 0; a < ImageCellCount; ++a)
    if (cells_[a].load(std::memory_order_relaxed) & CellError) return a;
  return 0;
}

uint32_t MemoryImage::RemoveGaps() {
  const uint16_t gap = GapByte();
  const uint64_t high = HighAddress();
  uint32_t removed = 0;
  for (uint64_t block = LowAddress(); block <= high; block += 16) {
    if (block + 16 > ImageCellCount) break;
    bool allGap = true;
    for (uint64_t a = block; a < block + 16 && allGap; ++a)
      allGap = (cells_[a].load(std::memory_order_relaxed) & (CellEmpty | 0xFF)) == gap;
    if (!allGap) continue;
    SetFlags(static_cast<uint32_t>(block), 16, CellEmpty);
    removed += 16;
  }
  return removed;
}

uint32_t MemoryImage::CompareBytes(std::span<const uint8_t> device, uint32_t address,
                                   uint32_t count) {
  const uint32_t room = ImageCellCount - std::min(address, ImageCellCount);
  const uint64_t compared = std::min<uint64_t>({count, device.size(), room});
  if (compared == 0) return 0;
  Touch(address, static_cast<uint32_t>(address + compared - 1));
  uint32_t differences = 0;
  for (uint64_t i = 0; i < count && i < device.size() && address + i < ImageCellCount; ++i) {
    auto& cell = cells_[address + i];
    if ((cell.load(std::memory_order_relaxed) & 0xFF) == device[i]) {
      cell.fetch_or(CellVerified, std::memory_order_relaxed);
    } else {
      cell.fetch_or(CellError, std::memory_order_relaxed);
      ++differences;
    }
  }
  return differences;
}

CellRgb MemoryImage::CellColour(uint16_t cell) {
  if (cell & CellError) return {240, 0, 0};
  if (cell & CellEmpty) return {128, 128, 128};
  if (cell & CellVerified) return {0, 128, 0};
  return {0, 0, 128};
}

uint32_t MemoryImage::Span() const {
  const uint32_t low = LowAddress();
  const uint32_t high = HighAddress();
  return low < high ? high - low + 1 : 0;
}

uint64_t MemoryImage::LoadedRange() const {
  const uint32_t low = LowAddress();
  const uint32_t high = HighAddress();
  return low <= high ? uint64_t{high} - low + 1 : 0;
}

ImageRunReader::ImageRunReader(uint32_t start, uint32_t end, uint32_t maxRun, bool copy,
                               AddressFilter filter, const MemoryImage& image)
    : next_(start),
      end_(end),
      maxRun_(maxRun == 0 ? 1 : maxRun),
      buffer_(copy ? maxRun_ : 0),
      copy_(copy),
      filter_(std::move(filter)),
      image_(image) {}

bool ImageRunReader::Next(uint32_t& runStart, uint32_t& runLength) {
  length_ = 0;
  runStart = static_cast<uint32_t>(next_);
  while (next_ <= end_) {
    const uint32_t address = static_cast<uint32_t>(next_);
    const uint16_t cell = image_.GetCell(address);
    bool stop;
    if ((filter_ && !filter_(address)) || (cell & CellEmpty)) {
      stop = true;
    } else {
      if (length_ == 0) runStart = address;
      if (copy_) buffer_[length_] = static_cast<uint8_t>(cell);
      stop = ++length_ == maxRun_;
    }
    if (address == end_) stop = true;
    ++next_;
    if (stop && length_ > 0) {
      runLength = length_;
      return true;
    }
  }
  runLength = 0;
  return false;
}
