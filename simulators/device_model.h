#pragma once
// The simulated MSP430 (1xx/2xx/4xx generation) that every simulated path shares: the bootstrap
// loader target, the JTAG target and the FET library stand-in all act on one DeviceModel.
//
// What it is: the device's memory and fuses, with the primitives the silicon offers. No protocol.
//
//   DeviceModel dev(row);            any catalogue row 0..49 (others are taken as 0)
//   dev.ReadByte(a) / ReadWord(a)    any address; vacant space reads as JMP $ (0x3FFF)
//   dev.WriteByte(a, v) / WriteWord  RAM, second RAM and the peripheral page 0x0000-0x01FF only;
//                                    false (nothing written) for flash, ROM and vacant space
//   dev.ProgramByte(a, v) / Word     flash only; clears bits (old AND new), never sets one
//   dev.EraseSegment(a)              the flash segment holding a becomes 0xFF (512-byte main
//                                    segments on 512-byte boundaries, information segments of the
//                                    layout's size, 128 or 64)
//   dev.EraseMain() / EraseAll()     main flash / main and information memory
//   dev.Poke(a, v)                   store any byte anywhere mapped, flash and ROM included (loading)
//   dev.RegionOf(a), SegmentOf(a)    memory map queries; IsBlank(a, n) for erase checks
//   dev.SetBslVersion(0x0161)        BCD, major first at 0x0FFA/0x0FFB (default from the family)
//   dev.ConfigFuses()                what the JTAG configuration-fuse register reads
//   dev.BlowFuse() / FuseBlown()     the JTAG security fuse (the model only keeps it)
//   dev.PasswordMatches(pw)          the 32 bytes of 0xFFE0-0xFFFF, the loader's password
//   dev.LoadFile(path) / DumpFlash(path)   our image files (format from the extension; dump: TI-TXT)
//
// The identification block 0x0FF0-0x0FFF and the configuration fuses are the silicon's, from the
// simulator's own device facts (device_facts.h), not from the catalogue's keys (row 49 "DEFAULT" is
// built as an MSP430F149; row 0 has no memory at all). The memory map is the catalogue row's. The
// rest of the loader ROM 0x0C00-0x0FEF reads as JMP $ words.
//
// Persistence: OpenSimDevice(row) gives a SimDevice handle. When MSP430_SIM_STATE names a file,
// the flash is loaded from it (TI-TXT) if it exists, and written back to it when the handle is
// destroyed, so a sequence of runs acts on one device. MSP430_SIM_DEVICE (a row name or number)
// chooses the row for callers that have none (SimDeviceRow).
//
// A DeviceModel has no lock: one thread acts on it at a time.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "programmer/adapters/device_catalogue.h"

enum class MemoryRegion { Vacant, Peripheral, Ram, Ram2, BslRom, Info, Main };

struct MemorySegment {
  uint32_t start = 0;
  uint32_t size = 0;  // 0: the address lies in no flash segment
};

constexpr uint32_t kSimAddressSpace = 0x10000;
constexpr uint16_t kBslRomStart = 0x0C00;
constexpr uint16_t kBslRomEnd = 0x0FFF;
constexpr uint16_t kIdBlockStart = 0x0FF0;
constexpr uint16_t kPasswordStart = 0xFFE0;
constexpr uint32_t kMainSegmentSize = 512;

class DeviceModel {
 public:
  explicit DeviceModel(int row);

  int Row() const { return row_; }
  const MemoryLayout& Layout() const { return RowLayout(row_); }

  uint8_t ReadByte(uint32_t address) const;
  uint16_t ReadWord(uint32_t address) const;  // bit 0 of the address is ignored, as on the bus
  bool WriteByte(uint32_t address, uint8_t value);
  bool WriteWord(uint32_t address, uint16_t value);
  bool ProgramByte(uint32_t address, uint8_t value);
  bool ProgramWord(uint32_t address, uint16_t value);
  bool EraseSegment(uint32_t address);
  void EraseMain();
  void EraseAll();
  bool Poke(uint32_t address, uint8_t value);

  MemoryRegion RegionOf(uint32_t address) const;
  bool IsFlash(uint32_t address) const;
  MemorySegment SegmentOf(uint32_t address) const;
  bool IsBlank(uint32_t address, uint32_t length) const;

  uint16_t BslVersion() const;
  void SetBslVersion(uint16_t bcd);
  uint8_t ConfigFuses() const { return configFuses_; }
  void SetConfigFuses(uint8_t value) { configFuses_ = value; }
  bool FuseBlown() const { return fuseBlown_; }
  void BlowFuse() { fuseBlown_ = true; }
  bool PasswordMatches(const uint8_t password[32]) const;

  // Loads the bytes of an image file (format from the extension) into the mapped memory; bytes at
  // unmapped addresses are skipped. False when the file cannot be read.
  bool LoadFile(const std::string& path);
  // Writes information memory and main flash as TI-TXT; erased bytes are left out, so loading the
  // dump into a blank device gives this flash back. False when the file cannot be written.
  bool DumpFlash(const std::string& path) const;
  // The flash to blank, then the file's bytes programmed over it.
  bool LoadFlashState(const std::string& path);

 private:
  int row_;
  uint8_t configFuses_ = 0;
  bool fuseBlown_ = false;
  std::array<uint8_t, kSimAddressSpace> memory_{};
};

// The default per row: BCD, major first (0x0161 = 1.61).
uint16_t DefaultBslVersion(int row);
// A row by its catalogue name (first row of that name, case ignored) or by its number; -1 if none.
int DeviceRowByName(const std::string& text);
// The row named by MSP430_SIM_DEVICE, else the given fallback.
int SimDeviceRow(int fallback);

// One connection's device, persistent through MSP430_SIM_STATE.
class SimDevice {
 public:
  SimDevice(int row, std::string statePath);
  SimDevice(SimDevice&&) noexcept = default;
  SimDevice& operator=(SimDevice&&) noexcept = default;
  ~SimDevice();

  DeviceModel& operator*() { return *model_; }
  DeviceModel* operator->() { return model_.get(); }
  DeviceModel* get() { return model_.get(); }
  // Writes the state file now (the destructor does it too). True without a state file; false when
  // it cannot be written, or when it existed but could not be read (it is then left untouched).
  bool Save();
  const std::string& StatePath() const { return statePath_; }

 private:
  std::unique_ptr<DeviceModel> model_;
  std::string statePath_;
  bool stateReadable_ = true;
};

SimDevice OpenSimDevice(int row);
