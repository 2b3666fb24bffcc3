#include "programmer/adapters/device_catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

struct Lookup {
  uint8_t b0, b1, b2, b3, b8, b9, b13;
  uint16_t config;
  int row;
};

TEST(DeviceCatalogue, FindDeviceTable) {
  const Lookup cases[] = {
      {0x00, 0xF1, 0x49, 0x12, 0x34, 0x56, 0x78, 0x0000, 0},   // 0x00 at 0x0FF0: always row 0
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFFFF, 0},
      {0xF1, 0x49, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFFFF, 0},   // masked rows need JTAG's fuses
      {0xF1, 0x6C, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFFFF, 44},  // value covers its whole mask
      {0xF1, 0x49, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0012, 5},   // only the low four bits count
      {0xF1, 0x49, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0000, 7},
      {0xF1, 0x49, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0003, 0},   // no row for this fuse value
      {0xF1, 0x12, 0x00, 0x43, 0x00, 0x08, 0x00, 0xFFFF, 1},
      {0xF1, 0x12, 0x00, 0x43, 0x00, 0x09, 0x00, 0xFFFF, 0},   // 0x0FF9 differs
      {0xF1, 0x12, 0x13, 0x40, 0x00, 0x00, 0xAA, 0xFFFF, 10},
      {0x12, 0x32, 0x00, 0x40, 0x00, 0x00, 0x00, 0xFFFF, 15},  // preliminary before the general
      {0x12, 0x32, 0x10, 0x40, 0x00, 0x00, 0x00, 0xFFFF, 17},
      {0xF1, 0x69, 0x00, 0x40, 0x00, 0x00, 0x00, 0x0001, 18},  // keyed row before the fuse rows
      {0xF1, 0x69, 0x10, 0x40, 0x00, 0x00, 0x00, 0x0001, 39},
      {0xF4, 0x27, 0x00, 0x00, 0x00, 0x00, 0x45, 0x0002, 19},
      {0xF4, 0x27, 0x10, 0x00, 0x00, 0x00, 0x45, 0x0001, 23},
      {0xF4, 0x27, 0x20, 0x00, 0x00, 0x00, 0x45, 0x0000, 27},
      {0xF4, 0x27, 0x20, 0x00, 0x00, 0x00, 0x45, 0x0026, 28},  // mask 0x1F drops bit 5
      {0xF4, 0x27, 0x20, 0x00, 0x00, 0x00, 0x45, 0x0003, 0},
      {0xF4, 0x27, 0x00, 0x00, 0x00, 0x00, 0x57, 0xFFFF, 31},
      {0xF4, 0x27, 0x00, 0x00, 0x00, 0x00, 0x47, 0x00FE, 32},  // mask 0x3
      {0xF4, 0x27, 0x00, 0x00, 0x00, 0x00, 0x47, 0xFFFF, 0},
      {0xF4, 0x39, 0x00, 0x00, 0x00, 0x00, 0x47, 0xFFFF, 45},
      {0xF4, 0x39, 0x00, 0x00, 0x00, 0x00, 0x46, 0xFFFF, 0},
      {0xF1, 0x6C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0000, 42},
      {0xF2, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFFFF, 46},
      {0xAF, 0x13, 0x90, 0x00, 0x00, 0x00, 0x00, 0xFFFF, 47},
      {0xAF, 0x12, 0x50, 0x00, 0x00, 0x00, 0x00, 0xFFFF, 48},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFFFF, 0},   // blank block
  };
  for (const Lookup& c : cases) {
    uint8_t id[16] = {};
    std::memset(id, 0x5A, sizeof id);
    id[0] = c.b0, id[1] = c.b1, id[2] = c.b2, id[3] = c.b3, id[8] = c.b8, id[9] = c.b9, id[13] = c.b13;
    EXPECT_EQ(FindDevice(id, c.config), c.row)
        << std::hex << int(c.b0) << " " << int(c.b1) << " " << int(c.b2) << " config " << c.config;
  }
}

TEST(DeviceCatalogue, TablesHoldTheirShape) {
  ASSERT_EQ(DeviceRows().size(), 50u);
  ASSERT_EQ(DeviceTypes().size(), 41u);
  ASSERT_EQ(MemoryLayouts().size(), 20u);
  std::set<int> usedLayouts;
  for (const DeviceEntry& e : DeviceRows()) {
    ASSERT_LT(e.type, 41);
    usedLayouts.insert(DeviceTypes()[e.type].layout);
  }
  EXPECT_EQ(usedLayouts.size(), 17u);
  for (int unused : {2, 3, 6}) EXPECT_EQ(usedLayouts.count(unused), 0u) << unused;
  for (size_t i = 0; i < MemoryLayouts().size(); ++i) {
    const MemoryLayout& l = MemoryLayouts()[i];
    EXPECT_EQ(l.infoSegmentSize, i == 0 ? 0 : i == 17 ? 64 : 128) << i;
    EXPECT_EQ(l.ram2Start == 0, l.ram2End == 0) << i;
  }
  EXPECT_EQ(std::string(DeviceNames()[12]), DeviceNames()[13]);
  EXPECT_EQ(std::string(DeviceNames()[40]), DeviceNames()[44]);
  EXPECT_STREQ(DeviceNames()[49], "DEFAULT");
}

TEST(DeviceCatalogue, FillDeviceInfoSetsOnlyItsFields) {
  DeviceInfo info;
  std::memset(&info, 0xCC, sizeof info);
  info.vcc = 3600;
  FillDeviceInfo(42, info);
  EXPECT_EQ(info.marker, 0xAA55);
  EXPECT_EQ(info.deviceIndex, 42);
  EXPECT_STREQ(info.name, "MSP430F1611");
  EXPECT_EQ(info.mainStart, 0x4000);
  EXPECT_EQ(info.mainEnd, 0xFFFFu);
  EXPECT_EQ(info.infoStart, 0x1000);
  EXPECT_EQ(info.infoEnd, 0x10FF);
  EXPECT_EQ(info.ramEnd, 0x09FF);
  EXPECT_EQ(info.testPin, 0);
  EXPECT_EQ(info.vcc, 3600);
  EXPECT_EQ(info.reserved2A[0], 0xCC);
  EXPECT_EQ(info.reserved48[31], 0xCC);
  EXPECT_EQ(info.idBlock[0], 0xCC);
  EXPECT_EQ(info.configValue, 0xCCCCCCCCu);

  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&info);
  EXPECT_EQ(raw[0x00], 0x55);
  EXPECT_EQ(raw[0x01], 0xAA);
  EXPECT_EQ(raw[0x24], 0x00);
  EXPECT_EQ(raw[0x25], 0x40);

  FillDeviceInfo(50, info);  // out of range: row 0
  EXPECT_EQ(info.deviceIndex, 0);
  EXPECT_STREQ(info.name, "Device_unknown");
  EXPECT_EQ(info.testPin, 1);
  FillDeviceInfo(46, info);
  EXPECT_EQ(info.testPin, 1);
  EXPECT_EQ(info.mainStart, 0xE000);
}

TEST(DeviceCatalogue, SizeTexts) {
  struct {
    int bytes;
    const char* text;
  } sizes[] = {{0, "0B"}, {15, "0B"}, {16, "16B"}, {1023, "1023B"}, {1024, "1KB"}, {1536, "1KB"},
               {1537, "2KB"}, {61440, "60KB"}, {1048064, "1023KB"}, {1048065, "1MB"}, {3 << 20, "3MB"}};
  for (const auto& c : sizes) {
    char out[32];
    EXPECT_EQ(FormatSize(c.bytes, out), int(std::strlen(c.text))) << c.bytes;
    EXPECT_STREQ(out, c.text) << c.bytes;
  }
  struct {
    int row;
    const char* text;
  } rows[] = {{7, "60KB+256B Flash, 2KB RAM"}, {42, "48KB+256B Flash, 10KB RAM"},
              {48, "16KB+128B Flash, 768B RAM"}, {43, "55KB+256B Flash, 5KB RAM"},
              {1, "4KB+256B Flash, 256B RAM"}, {0, ""}, {50, ""}, {1000, ""}};
  for (const auto& c : rows) {
    char out[64] = "junk";
    DeviceSizeText(c.row, out);
    EXPECT_STREQ(out, c.text) << c.row;
  }
}

TEST(DeviceCatalogue, TestPinByType) {
  const std::set<int> withPin = {0, 1, 2, 10, 11, 15, 16, 17, 46};
  for (int row = 0; row < 52; ++row)
    EXPECT_EQ(HasTestPin(row), withPin.count(row >= 50 ? 0 : row) ? 1 : 0) << row;
}

TEST(DeviceCatalogue, FlashAddressChecksInfoThenMain) {
  DeviceInfo info{};
  FillDeviceInfo(47, info);  // main 0x1000-0xFFFF overlaps info 0x1000-0x107F
  for (uint32_t a : {0x1000u, 0x107Fu, 0x1080u, 0xFFFFu}) EXPECT_TRUE(IsFlashAddress(info, a)) << a;
  for (uint32_t a : {0x0FFFu, 0x10000u}) EXPECT_FALSE(IsFlashAddress(info, a)) << a;
  FillDeviceInfo(7, info);
  struct {
    uint32_t address;
    bool flash;
  } cases[] = {{0x0FFF, false}, {0x1000, true}, {0x10FF, true}, {0x1100, true},
               {0x10FF + 1, true}, {0x0200, false}, {0xFFFF, true}, {0x10000, false}};
  for (const auto& c : cases) EXPECT_EQ(IsFlashAddress(info, c.address), c.flash) << c.address;
  FillDeviceInfo(5, info);  // 0x8000-0xFFFF
  EXPECT_FALSE(IsFlashAddress(info, 0x7FFF));
  EXPECT_TRUE(IsFlashAddress(info, 0x8000));
  EXPECT_FALSE(IsFlashAddress(info, 0x1100));
}

TEST(DeviceCatalogue, EveryRowButTheShadowedOnesIsFoundFromItsOwnKeys) {
  // A block built from a row's keys, with its configuration value, finds that row; only row 49 hides
  // behind row 0.
  const std::set<int> shadowed = {49};
  for (int row = 1; row < kDeviceRowCount; ++row) {
    const DeviceEntry& e = DeviceRows()[row];
    uint8_t id[16] = {};
    auto put = [&](int i, uint16_t key) { id[i] = key == kAnyKey ? 0x77 : uint8_t(key); };
    put(0, e.key0FF0), put(1, e.key0FF1), put(2, e.key0FF2), put(3, e.key0FF3);
    put(8, e.key0FF8), put(9, e.key0FF9), put(13, e.key0FFD);
    int found = FindDevice(id, e.configValue);
    if (shadowed.count(row))
      EXPECT_LT(found, row) << row;
    else
      EXPECT_EQ(found, row) << row;
  }
}

}  // namespace
