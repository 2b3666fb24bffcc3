#include "simulators/device_model.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "simulators/device_facts.h"

namespace {

int ValidRow(int row) { return row >= 0 && row < kDeviceRowCount ? row : 0; }

bool Within(uint32_t a, uint32_t start, uint32_t end) { return a >= start && a <= end; }

uint8_t VacantByte(uint32_t address) { return (address & 1) ? 0x3F : 0xFF; }

}  // namespace

DeviceModel::DeviceModel(int row) : row_(ValidRow(row)) {
  for (uint32_t a = 0; a < kSimAddressSpace; ++a) {
    switch (RegionOf(a)) {
      case MemoryRegion::Info:
      case MemoryRegion::Main: memory_[a] = 0xFF; break;
      case MemoryRegion::BslRom: memory_[a] = VacantByte(a); break;
      default: memory_[a] = 0; break;
    }
  }
  const SiliconFacts& facts = SiliconFactsOf(row_);
  const std::array<uint8_t, 16> id = IdentificationBlock(facts);
  std::copy(id.begin(), id.end(), memory_.begin() + kIdBlockStart);
  configFuses_ = facts.fuses;
}

MemoryRegion DeviceModel::RegionOf(uint32_t a) const {
  if (a >= kSimAddressSpace) return MemoryRegion::Vacant;
  const MemoryLayout& l = Layout();
  if (l.mainEnd != 0) {  // layout 0 has no memory at all
    if (Within(a, l.infoStart, l.infoEnd)) return MemoryRegion::Info;
    if (Within(a, l.mainStart, l.mainEnd)) return MemoryRegion::Main;
    if (Within(a, l.ramStart, l.ramEnd)) return MemoryRegion::Ram;
    if (l.ram2End != 0 && Within(a, l.ram2Start, l.ram2End)) return MemoryRegion::Ram2;
  }
  if (a < 0x0200) return MemoryRegion::Peripheral;
  if (Within(a, kBslRomStart, kBslRomEnd)) return MemoryRegion::BslRom;
  return MemoryRegion::Vacant;
}

bool DeviceModel::IsFlash(uint32_t address) const {
  MemoryRegion r = RegionOf(address);
  return r == MemoryRegion::Info || r == MemoryRegion::Main;
}

MemorySegment DeviceModel::SegmentOf(uint32_t a) const {
  const MemoryLayout& l = Layout();
  switch (RegionOf(a)) {
    case MemoryRegion::Info: {
      uint32_t size = l.infoSegmentSize;
      return {l.infoStart + (a - l.infoStart) / size * size, size};
    }
    case MemoryRegion::Main: {
      uint32_t base = a & ~(kMainSegmentSize - 1);
      uint32_t start = std::max(base, l.mainStart);
      // Where main flash overlaps information memory, the information segments keep their bytes.
      if (Within(start, l.infoStart, l.infoEnd)) start = l.infoEnd + 1u;
      uint32_t end = std::min(base + kMainSegmentSize - 1, l.mainEnd);
      return {start, end - start + 1};
    }
    default: return {};
  }
}

uint8_t DeviceModel::ReadByte(uint32_t address) const {
  if (RegionOf(address) == MemoryRegion::Vacant) return VacantByte(address);
  return memory_[address];
}

uint16_t DeviceModel::ReadWord(uint32_t address) const {
  address &= ~1u;
  return static_cast<uint16_t>(ReadByte(address) | ReadByte(address + 1) << 8);
}

bool DeviceModel::WriteByte(uint32_t address, uint8_t value) {
  switch (RegionOf(address)) {
    case MemoryRegion::Peripheral:
    case MemoryRegion::Ram:
    case MemoryRegion::Ram2: memory_[address] = value; return true;
    default: return false;
  }
}

bool DeviceModel::WriteWord(uint32_t address, uint16_t value) {
  address &= ~1u;
  if (!WriteByte(address, static_cast<uint8_t>(value))) return false;
  return WriteByte(address + 1, static_cast<uint8_t>(value >> 8));
}

bool DeviceModel::ProgramByte(uint32_t address, uint8_t value) {
  if (!IsFlash(address)) return false;
  memory_[address] &= value;
  return true;
}

bool DeviceModel::ProgramWord(uint32_t address, uint16_t value) {
  address &= ~1u;
  if (!IsFlash(address) || !IsFlash(address + 1)) return false;
  memory_[address] &= static_cast<uint8_t>(value);
  memory_[address + 1] &= static_cast<uint8_t>(value >> 8);
  return true;
}

bool DeviceModel::EraseSegment(uint32_t address) {
  MemorySegment s = SegmentOf(address);
  if (s.size == 0) return false;
  std::fill_n(memory_.begin() + s.start, s.size, uint8_t{0xFF});
  return true;
}

void DeviceModel::EraseMain() {
  for (uint32_t a = 0; a < kSimAddressSpace; ++a)
    if (RegionOf(a) == MemoryRegion::Main) memory_[a] = 0xFF;
}

void DeviceModel::EraseAll() {
  for (uint32_t a = 0; a < kSimAddressSpace; ++a)
    if (IsFlash(a)) memory_[a] = 0xFF;
}

bool DeviceModel::Poke(uint32_t address, uint8_t value) {
  if (RegionOf(address) == MemoryRegion::Vacant) return false;
  memory_[address] = value;
  return true;
}

bool DeviceModel::IsBlank(uint32_t address, uint32_t length) const {
  for (uint32_t i = 0; i < length; ++i)
    if (ReadByte(address + i) != 0xFF) return false;
  return true;
}

uint16_t DeviceModel::BslVersion() const {
  return static_cast<uint16_t>(memory_[kIdBlockStart + 0xA] << 8 | memory_[kIdBlockStart + 0xB]);
}

void DeviceModel::SetBslVersion(uint16_t bcd) {
  memory_[kIdBlockStart + 0xA] = static_cast<uint8_t>(bcd >> 8);
  memory_[kIdBlockStart + 0xB] = static_cast<uint8_t>(bcd);
}

bool DeviceModel::PasswordMatches(const uint8_t password[32]) const {
  for (uint32_t i = 0; i < 32; ++i)
    if (ReadByte(kPasswordStart + i) != password[i]) return false;
  return true;
}

uint16_t DefaultBslVersion(int row) { return SiliconFactsOf(ValidRow(row)).bslVersion; }

int DeviceRowByName(const std::string& text) {
  if (text.empty()) return -1;
  if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    if (text.size() > 3) return -1;
    int row = std::atoi(text.c_str());
    return row < kDeviceRowCount ? row : -1;
  }
  auto names = DeviceNames();
  for (int row = 0; row < kDeviceRowCount; ++row) {
    const char* name = names[row];
    if (std::strlen(name) == text.size() &&
        std::equal(text.begin(), text.end(), name, [](unsigned char a, unsigned char b) {
          return std::toupper(a) == std::toupper(b);
        }))
      return row;
  }
  return -1;
}

int SimDeviceRow(int fallback) {
  const char* env = std::getenv("MSP430_SIM_DEVICE");
  int row = env ? DeviceRowByName(env) : -1;
  return row >= 0 ? row : fallback;
}

SimDevice::SimDevice(int row, std::string statePath)
    : model_(std::make_unique<DeviceModel>(row)), statePath_(std::move(statePath)) {
  std::error_code ignored;
  if (!statePath_.empty() && std::filesystem::exists(statePath_, ignored))
    stateReadable_ = model_->LoadFlashState(statePath_);
}

SimDevice::~SimDevice() { Save(); }

bool SimDevice::Save() {
  if (!model_ || statePath_.empty()) return true;
  // A state file we could not read may be someone's data: never replace it with a blank device.
  if (!stateReadable_) return false;
  return model_->DumpFlash(statePath_);
}

SimDevice OpenSimDevice(int row) {
  const char* state = std::getenv("MSP430_SIM_STATE");
  return SimDevice(row, state && *state ? state : "");
}
