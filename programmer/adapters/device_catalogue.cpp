#include "programmer/adapters/device_catalogue.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t A = kAnyKey;

// Rows in lookup order: the first match wins, so the generic rows stand after the specific ones.
//   0x0FF0 0x0FF1 0x0FF2 0x0FF3 0x0FF8 0x0FF9 0x0FFD  config  mask  type  name
constexpr DeviceEntry kRows[kDeviceRowCount] = {
    {0x00, A, A, A, A, A, A, A, 0x0000, 0, "Device_unknown"},
    {0xF1, 0x12, 0x00, 0x43, 0x00, 0x08, A, A, 0x0000, 1, "Prototype_MSP430F11x1"},
    {0xF1, 0x12, 0x10, 0x40, 0x00, 0x00, A, A, 0x0000, 2, "MSP430F11x1"},
    {0xF1, 0x49, A, A, A, A, A, 0x5, 0xF, 3, "MSP430F133"},
    {0xF1, 0x49, A, A, A, A, A, 0x4, 0xF, 4, "MSP430F135"},
    {0xF1, 0x49, A, A, A, A, A, 0x2, 0xF, 5, "MSP430F147"},
    {0xF1, 0x49, A, A, A, A, A, 0x1, 0xF, 6, "MSP430F148"},
    {0xF1, 0x49, A, A, A, A, A, 0x0, 0xF, 7, "MSP430F149"},
    {0xF4, 0x03, 0x00, 0x40, A, A, A, A, 0x0000, 8, "Preliminary_MSP430F413"},
    {0xF4, 0x13, 0x02, 0x40, A, A, A, A, 0x0000, 9, "MSP430F41x"},
    {0xF1, 0x12, 0x13, 0x40, 0x00, 0x00, A, A, 0x0000, 10, "MSP430F11x1A"},
    {0xF1, 0x23, A, A, A, A, A, A, 0x0000, 11, "MSP430F12x"},
    {0xF4, 0x37, A, A, A, A, A, A, 0x0000, 12, "MSP430F43x"},
    {0xF4, 0x49, A, A, A, A, A, 0x2, 0xF, 12, "MSP430F43x"},
    {0xF4, 0x49, A, A, A, A, A, 0x0, 0xF, 13, "MSP430F44x"},
    {0x12, 0x32, 0x00, 0x40, A, A, A, A, 0x0000, 14, "Preliminary_MSP430F12x2"},
    {0x11, 0x32, A, A, A, A, A, A, 0x0000, 15, "MSP430F11x2"},
    {0x12, 0x32, 0x10, 0x40, A, A, A, A, 0x0000, 16, "MSP430F12x2/F11x2"},
    {0xF1, 0x69, 0x00, 0x40, A, A, A, A, 0x0000, 17, "Preliminary_MSP430F16x"},
    {0xF4, 0x27, 0x00, A, A, A, 0x45, 0x2, 0x1F, 18, "MSP430FE423_P"},
    {0xF4, 0x27, 0x00, A, A, A, 0x45, 0x1, 0x1F, 19, "MSP430FE425_P"},
    {0xF4, 0x27, 0x00, A, A, A, 0x45, 0x0, 0x1F, 20, "MSP430FE427_P"},
    {0xF4, 0x27, 0x10, A, A, A, 0x45, 0x2, 0x1F, 18, "MSP430FE423_N"},
    {0xF4, 0x27, 0x10, A, A, A, 0x45, 0x1, 0x1F, 19, "MSP430FE425_N"},
    {0xF4, 0x27, 0x10, A, A, A, 0x45, 0x0, 0x1F, 20, "MSP430FE427_N"},
    {0xF4, 0x27, A, A, A, A, 0x45, 0x2, 0x1F, 18, "MSP430FE423"},
    {0xF4, 0x27, A, A, A, A, 0x45, 0x1, 0x1F, 19, "MSP430FE425"},
    {0xF4, 0x27, A, A, A, A, 0x45, 0x0, 0x1F, 20, "MSP430FE427"},
    {0xF4, 0x27, A, A, A, A, 0x45, 0x6, 0x1F, 21, "MSP430F423"},
    {0xF4, 0x27, A, A, A, A, 0x45, 0x5, 0x1F, 22, "MSP430F425"},
    {0xF4, 0x27, A, A, A, A, 0x45, 0x4, 0x1F, 23, "MSP430F427"},
    {0xF4, 0x27, A, A, A, A, 0x57, A, 0x0000, 24, "MSP430FW42x/F41x"},
    {0xF4, 0x27, A, A, A, A, 0x47, 0x2, 0x3, 25, "MSP430F4230"},
    {0xF4, 0x27, A, A, A, A, 0x47, 0x1, 0x3, 26, "MSP430F4250"},
    {0xF4, 0x27, A, A, A, A, 0x47, 0x0, 0x3, 27, "MSP430F42x0"},
    {0xF1, 0x69, A, A, A, A, A, 0x6, 0xF, 28, "MSP430F155"},
    {0xF1, 0x69, A, A, A, A, A, 0x5, 0xF, 29, "MSP430F156"},
    {0xF1, 0x69, A, A, A, A, A, 0x4, 0xF, 30, "MSP430F157"},
    {0xF1, 0x69, A, A, A, A, A, 0x2, 0xF, 31, "MSP430F167"},
    {0xF1, 0x69, A, A, A, A, A, 0x1, 0xF, 32, "MSP430F168"},
    {0xF1, 0x69, A, A, A, A, A, 0x0, 0xF, 33, "MSP430F169"},
    {0xF1, 0x6C, A, A, A, A, A, 0x3, 0x7, 34, "MSP430F1610"},
    {0xF1, 0x6C, A, A, A, A, A, 0x0, 0x7, 35, "MSP430F1611"},
    {0xF1, 0x6C, A, A, A, A, A, 0x6, 0x7, 36, "MSP430F1612"},
    {0xF1, 0x6C, A, A, A, A, A, 0x7, 0x7, 33, "MSP430F169"},
    {0xF4, 0x39, A, A, A, A, 0x47, A, 0x0000, 37, "MSP430FG43x"},
    {0xF2, 0x13, A, A, A, A, A, A, 0x0000, 38, "MSP430F21x1"},
    {0xAF, 0x13, 0x90, A, A, A, A, A, 0x0000, 39, "TMS430FCAS001"},
    {0xAF, 0x12, 0x50, A, A, A, A, A, 0x0000, 40, "TMS430FCAS003"},
    {0x00, A, A, A, A, A, A, A, 0x0000, 7, "DEFAULT"},
};

//   TEST pin, layout
constexpr DeviceType kTypes[kDeviceTypeCount] = {
    {1, 0},  {1, 1},  {1, 4},  {0, 5},  {0, 7},  {0, 9},  {0, 10}, {0, 11}, {0, 5},  {0, 5},
    {1, 4},  {1, 5},  {0, 9},  {0, 11}, {1, 5},  {1, 5},  {1, 5},  {0, 11}, {0, 5},  {0, 7},
    {0, 9},  {0, 5},  {0, 7},  {0, 9},  {0, 9},  {0, 5},  {0, 18}, {0, 19}, {0, 7},  {0, 8},
    {0, 9},  {0, 9},  {0, 10}, {0, 11}, {0, 12}, {0, 13}, {0, 14}, {0, 11}, {1, 17}, {0, 15},
    {0, 16},
};

//   main flash      information memory + segment   RAM             second RAM
constexpr MemoryLayout kLayouts[kMemoryLayoutCount] = {
    {0x0000, 0x0000, 0x0000, 0x0000, 0, 0x0000, 0x0000, 0x0000, 0x0000},      // 0
    {0xF000, 0xFFFF, 0xEF00, 0xEFFF, 128, 0x0200, 0x02FF, 0x0000, 0x0000},    // 1
    {0xFC00, 0xFFFF, 0x1080, 0x10FF, 128, 0x0200, 0x027F, 0x0000, 0x0000},    // 2
    {0xF800, 0xFFFF, 0x1000, 0x10FF, 128, 0x0200, 0x027F, 0x0000, 0x0000},    // 3
    {0xF000, 0xFFFF, 0x1000, 0x10FF, 128, 0x0200, 0x02FF, 0x0000, 0x0000},    // 4
    {0xE000, 0xFFFF, 0x1000, 0x10FF, 128, 0x0200, 0x02FF, 0x0000, 0x0000},    // 5
    {0xD000, 0xFFFF, 0x1000, 0x10FF, 128, 0x0200, 0x03FF, 0x0000, 0x0000},    // 6
    {0xC000, 0xFFFF, 0x1000, 0x10FF, 128, 0x0200, 0x03FF, 0x0000, 0x0000},    // 7
    {0xA000, 0xFFFF, 0x1000, 0x10FF, 128, 0x0200, 0x05FF, 0x0000, 0x0000},    // 8
    {0x8000, 0xFFFF, 0x1000, 0x10FF, 128, 0x0200, 0x05FF, 0x0000, 0x0000},    // 9
    {0x4000, 0xFFFF, 0x1000, 0x10FF, 128, 0x0200, 0x09FF, 0x0000, 0x0000},    // 10
    {0x1100, 0xFFFF, 0x1000, 0x10FF, 128, 0x0200, 0x09FF, 0x0000, 0x0000},    // 11
    {0x8000, 0xFFFF, 0x1000, 0x10FF, 128, 0x0200, 0x09FF, 0x1100, 0x24FF},    // 12
    {0x4000, 0xFFFF, 0x1000, 0x10FF, 128, 0x0200, 0x09FF, 0x1100, 0x38FF},    // 13
    {0x2500, 0xFFFF, 0x1000, 0x10FF, 128, 0x0200, 0x09FF, 0x1100, 0x24FF},    // 14
    {0x1000, 0xFFFF, 0x1000, 0x107F, 128, 0x0500, 0x0CFF, 0x0000, 0x0000},    // 15
    {0xC000, 0xFFFF, 0x1000, 0x107F, 128, 0x0500, 0x07FF, 0x0000, 0x0000},    // 16
    {0xE000, 0xFFFF, 0x1000, 0x10FF, 64, 0x0200, 0x02FF, 0x0000, 0x0000},     // 17
    {0xC000, 0xFFFF, 0x1000, 0x10FF, 128, 0x0200, 0x02FF, 0x0000, 0x0000},    // 18
    {0x8000, 0xFFFF, 0x1000, 0x10FF, 128, 0x0200, 0x02FF, 0x0000, 0x0000},    // 19
};

constexpr const char* const kNames[kDeviceRowCount] = {
    kRows[0].name,  kRows[1].name,  kRows[2].name,  kRows[3].name,  kRows[4].name,
    kRows[5].name,  kRows[6].name,  kRows[7].name,  kRows[8].name,  kRows[9].name,
    kRows[10].name, kRows[11].name, kRows[12].name, kRows[13].name, kRows[14].name,
    kRows[15].name, kRows[16].name, kRows[17].name, kRows[18].name, kRows[19].name,
    kRows[20].name, kRows[21].name, kRows[22].name, kRows[23].name, kRows[24].name,
    kRows[25].name, kRows[26].name, kRows[27].name, kRows[28].name, kRows[29].name,
    kRows[30].name, kRows[31].name, kRows[32].name, kRows[33].name, kRows[34].name,
    kRows[35].name, kRows[36].name, kRows[37].name, kRows[38].name, kRows[39].name,
    kRows[40].name, kRows[41].name, kRows[42].name, kRows[43].name, kRows[44].name,
    kRows[45].name, kRows[46].name, kRows[47].name, kRows[48].name, kRows[49].name,
};

int ValidRow(int row) { return row >= 0 && row < kDeviceRowCount ? row : 0; }

bool KeyMatches(uint16_t key, uint8_t value) { return key == kAnyKey || key == value; }

}  // namespace

std::span<const DeviceEntry> DeviceRows() { return kRows; }
std::span<const DeviceType> DeviceTypes() { return kTypes; }
std::span<const MemoryLayout> MemoryLayouts() { return kLayouts; }

const MemoryLayout& RowLayout(int row) { return kLayouts[kTypes[kRows[ValidRow(row)].type].layout]; }

bool RowMatchesId(int row, const uint8_t id[16]) {
  if (row < 0 || row >= kDeviceRowCount) return false;
  const DeviceEntry& e = kRows[row];
  return KeyMatches(e.key0FF0, id[0x0]) && KeyMatches(e.key0FF1, id[0x1]) && KeyMatches(e.key0FF2, id[0x2]) &&
         KeyMatches(e.key0FF3, id[0x3]) && KeyMatches(e.key0FF8, id[0x8]) && KeyMatches(e.key0FF9, id[0x9]) &&
         KeyMatches(e.key0FFD, id[0xD]);
}

int FindDevice(const uint8_t id[16], uint16_t config) {
  for (int row = 0; row < kDeviceRowCount; ++row) {
    const DeviceEntry& e = kRows[row];
    if (!RowMatchesId(row, id)) continue;
    if (e.configValue == kAnyKey || (config & e.configMask) == (e.configValue & e.configMask))
      return row;
  }
  return 0;
}

void FillDeviceInfo(int row, DeviceInfo& info) {
  row = ValidRow(row);
  const MemoryLayout& layout = RowLayout(row);
  info.marker = 0xAA55;
  info.deviceIndex = static_cast<uint16_t>(row);
  std::memset(info.name, 0, sizeof info.name);
  std::strncpy(info.name, kRows[row].name, sizeof info.name - 1);
  info.mainStart = static_cast<uint16_t>(layout.mainStart);
  info.infoStart = layout.infoStart;
  info.ramEnd = layout.ramEnd;
  info.infoEnd = layout.infoEnd;
  info.mainEnd = layout.mainEnd;
  info.testPin = HasTestPin(row);
}

int FormatSize(int bytes, char* out) {
  if (bytes < 16) bytes = 0;
  if (bytes < 1024) return std::sprintf(out, "%d%s", bytes, "B");
  int k = (bytes + 511) / 1024;
  if (k < 1024) return std::sprintf(out, "%d%s", k, "KB");
  return std::sprintf(out, "%d%s", k / 1024, "MB");
}

void DeviceSizeText(int row, char* out) {
  row = row > kDeviceRowCount - 1 ? 0 : row;
  out[0] = '\0';
  if (row <= 0) return;
  const MemoryLayout& l = RowLayout(row);
  int main = static_cast<int>(l.mainEnd - l.mainStart + 1);
  int info = l.infoEnd - l.infoStart + 1;
  int ram = l.ramEnd - l.ramStart + 1;
  int ram2 = l.ram2End - l.ram2Start + 1;
  if (ram2 > ram) ram = ram2;
  char* p = out;
  p += FormatSize(main, p);
  p += std::sprintf(p, "+");
  p += FormatSize(info, p);
  p += std::sprintf(p, " Flash, ");
  p += FormatSize(ram, p);
  std::sprintf(p, " RAM");
}

uint8_t HasTestPin(int row) { return kTypes[kRows[ValidRow(row)].type].testPin; }

std::span<const char* const> DeviceNames() { return kNames; }

bool IsFlashAddress(const DeviceInfo& info, uint32_t address) {
  if (address >= info.infoStart && address <= info.infoEnd) return true;
  return address >= info.mainStart && address <= info.mainEnd;
}
