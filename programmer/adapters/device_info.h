#pragma once
// The job's device record. The first 104 bytes are the FET library's device record, written by the
// library directly, so their layout is fixed (little-endian); the reserved bytes are left as the
// library or the last fill left them.
#include <cstddef>
#include <cstdint>

struct DeviceInfo {
  uint16_t marker;         // 0x00: 0xAA55 after FillDeviceInfo
  uint16_t deviceIndex;    // 0x02: catalogue row (the FET library's own index with that adapter)
  char name[32];           // 0x04: NUL-terminated
  uint16_t mainStart;      // 0x24
  uint16_t infoStart;      // 0x26
  uint16_t ramEnd;         // 0x28: last RAM address
  uint8_t reserved2A[12];  // 0x2A
  uint16_t vcc;            // 0x36: supply for the FET library in mV
  uint16_t testPin;        // 0x38: 0 or 1
  uint8_t reserved3A[6];   // 0x3A
  uint16_t infoEnd;        // 0x40: last information memory address
  uint8_t reserved42[2];   // 0x42
  uint32_t mainEnd;        // 0x44: last main flash address
  uint8_t reserved48[32];  // 0x48

  // Written only by the JTAG identification, read only by the device-identification dump.
  uint8_t idBlock[16];     // target memory 0x0FF0..0x0FFF
  uint32_t configValue;    // configuration fuses
};

static_assert(offsetof(DeviceInfo, deviceIndex) == 0x02);
static_assert(offsetof(DeviceInfo, name) == 0x04);
static_assert(offsetof(DeviceInfo, mainStart) == 0x24);
static_assert(offsetof(DeviceInfo, infoStart) == 0x26);
static_assert(offsetof(DeviceInfo, ramEnd) == 0x28);
static_assert(offsetof(DeviceInfo, vcc) == 0x36);
static_assert(offsetof(DeviceInfo, testPin) == 0x38);
static_assert(offsetof(DeviceInfo, infoEnd) == 0x40);
static_assert(offsetof(DeviceInfo, mainEnd) == 0x44);
static_assert(offsetof(DeviceInfo, idBlock) == 104);

// The part of the record that the FET library writes.
constexpr size_t kFetDeviceRecordSize = 104;
