#pragma once
// Built-in knowledge of MSP430 devices: 50 rows, 41 types, 20 memory layouts, as constant data.
#include <cstdint>
#include <span>

#include "programmer/adapters/device_info.h"

constexpr uint16_t kAnyKey = 0xFFFF;
constexpr int kDeviceRowCount = 50;
constexpr int kDeviceTypeCount = 41;
constexpr int kMemoryLayoutCount = 20;
constexpr int kDefaultDeviceRow = 49;

struct DeviceEntry {
  uint16_t key0FF0, key0FF1, key0FF2, key0FF3, key0FF8, key0FF9, key0FFD;
  uint16_t configValue;
  uint16_t configMask;
  uint16_t type;
  const char* name;
};

struct DeviceType {
  uint8_t testPin;
  uint8_t layout;
};

struct MemoryLayout {
  uint32_t mainStart;
  uint32_t mainEnd;
  uint16_t infoStart;
  uint16_t infoEnd;
  uint16_t infoSegmentSize;
  uint16_t ramStart;
  uint16_t ramEnd;
  uint16_t ram2Start;
  uint16_t ram2End;
};

// The constant tables, in row, type and layout order.
std::span<const DeviceEntry> DeviceRows();
std::span<const DeviceType> DeviceTypes();
std::span<const MemoryLayout> MemoryLayouts();
// The memory layout of a row (a row of 50 or more is taken as 0).
const MemoryLayout& RowLayout(int row);

// Row whose keys match the identification block (id[i] = memory 0x0FF0 + i) and configuration
// value; 0 when none does.
int FindDevice(const uint8_t id[16], uint16_t config);
// True when the row's identification keys match the block, whatever its configuration value.
bool RowMatchesId(int row, const uint8_t id[16]);
void FillDeviceInfo(int row, DeviceInfo& info);
void DeviceSizeText(int row, char* out);
int FormatSize(int bytes, char* out);
uint8_t HasTestPin(int row);
// The 50 row names in row order.
std::span<const char* const> DeviceNames();
bool IsFlashAddress(const DeviceInfo& info, uint32_t address);
