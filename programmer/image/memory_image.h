#pragma once
// The programmer's picture of the target's address space: one 16-bit cell per address, the byte
// in the low half and its flags in the high half.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

constexpr uint32_t ImageCellCount = 128000;

enum CellFlag : uint16_t {
  CellEmpty = 0x100,
  CellVerified = 0x200,
  CellError = 0x400,
};

struct CellRgb {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  bool operator==(const CellRgb&) const = default;
};

// The worker fills and flags cells while the window draws them: every cell, and both bounds, is a
// word of its own read and written whole (relaxed atomics), so no lock is needed.
class MemoryImage {
 public:
  MemoryImage();
  MemoryImage(const MemoryImage&) = delete;
  MemoryImage& operator=(const MemoryImage&) = delete;

  // Every cell becomes the gap byte, empty; the bounds are reset. Only the cells changed since the
  // last Clear are rewritten (all of them when the gap byte changed since), so loading a small
  // file costs what the file holds, not the whole address space.
  void Clear();
  // Above the last cell the image reads as a loaded gap byte.
  uint16_t GetCell(uint32_t address) const {
    if (address >= ImageCellCount) return GapByte();
    return cells_[address].load(std::memory_order_relaxed);
  }
  void SetByte(uint32_t address, uint8_t byte);
  void SetFlags(uint32_t address, uint32_t count, uint16_t flags);
  void ClearFlags(uint16_t flags);
  // 0 both when address 0 holds the first error and when there is none.
  uint32_t FirstErrorCell() const;
  // Empties 16-byte blocks (counted from LowAddress) that hold only the gap byte; answers how many
  // bytes were emptied.
  uint32_t RemoveGaps();
  // Flags the cells from address on as verified or in error against what the device holds;
  // answers the number of differences.
  uint32_t CompareBytes(std::span<const uint8_t> device, uint32_t address, uint32_t count);
  static CellRgb CellColour(uint16_t cell);

  // Lowest address stored since Clear; 0xFFFFFF after Clear.
  uint32_t LowAddress() const { return low_.load(std::memory_order_relaxed); }
  // Highest address stored since Clear; 0 after Clear.
  uint32_t HighAddress() const { return high_.load(std::memory_order_relaxed); }
  // HighAddress - LowAddress + 1 when LowAddress is below HighAddress, else 0 (one byte has span 0).
  uint32_t Span() const;
  // Cells from LowAddress to HighAddress, both included; 0 when nothing is loaded. Unlike the span,
  // a single byte counts: writers size their output by it.
  uint64_t LoadedRange() const;
  uint8_t GapByte() const { return gap_.load(std::memory_order_relaxed); }
  void SetGapByte(uint8_t gap) { gap_.store(gap, std::memory_order_relaxed); }

 private:
  // Widens the range of cells changed since the last Clear to take in first..last.
  void Touch(uint32_t first, uint32_t last);

  std::unique_ptr<std::atomic<uint16_t>[]> cells_;
  // Cells outside touchedLow_..touchedHigh_ hold what the last Clear left: empty, clearedGap_.
  // A new image has never been cleared, so all of it counts as touched.
  std::atomic<uint32_t> touchedLow_{0};
  std::atomic<uint32_t> touchedHigh_{ImageCellCount - 1};
  std::atomic<uint8_t> clearedGap_{0};
  std::atomic<uint32_t> low_{0xFFFFFF};
  std::atomic<uint32_t> high_{0};
  std::atomic<uint8_t> gap_{0xFF};
};

// Walks the loaded bytes of an image in runs of consecutive addresses, skipping empty cells and
// addresses the filter rejects.
class ImageRunReader {
 public:
  using AddressFilter = std::function<bool(uint32_t address)>;

  // end is inclusive. With copy off only positions are reported and Run() stays empty.
  ImageRunReader(uint32_t start, uint32_t end, uint32_t maxRun, bool copy, AddressFilter filter,
                 const MemoryImage& image);

  // The next run; false when no loaded byte is left up to the end address.
  bool Next(uint32_t& runStart, uint32_t& runLength);
  // The bytes of the last run when copying.
  std::span<const uint8_t> Run() const { return {buffer_.data(), copy_ ? length_ : 0}; }

 private:
  uint64_t next_;  // 64 bits so an end address of 0xFFFFFFFF still terminates
  uint32_t end_;
  uint32_t maxRun_;
  std::vector<uint8_t> buffer_;
  bool copy_;
  AddressFilter filter_;
  const MemoryImage& image_;
  uint32_t length_ = 0;
};
