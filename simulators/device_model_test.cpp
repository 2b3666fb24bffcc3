#include "simulators/device_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int FoundRow(const DeviceModel& dev, uint16_t config) {
  uint8_t id[16];
  for (int i = 0; i < 16; ++i) id[i] = dev.ReadByte(kIdBlockStart + i);
  return FindDevice(id, config);
}

TEST(DeviceModel, IdentificationBlockLeadsBackToTheRow) {
  for (int row = 0; row < kDeviceRowCount; ++row) {
    DeviceModel dev(row);
    int expected = row == kDefaultDeviceRow ? 7 : row;  // "DEFAULT" is built as an F149
    EXPECT_EQ(FoundRow(dev, dev.ConfigFuses()), expected) << row;
    if (DeviceRows()[expected].configValue == kAnyKey) {  // the loader passes no fuses
      EXPECT_EQ(FoundRow(dev, 0xFFFF), expected) << row;
    }
    EXPECT_EQ(dev.BslVersion(), DefaultBslVersion(row)) << row;
  }
  EXPECT_EQ(DeviceModel(99).Row(), 0);
}

TEST(DeviceModel, FamilyBytesFuseValuesAndLoaderVersion) {
  DeviceModel f149(7), f1611(42), fe425(26), f169b(44);
  EXPECT_EQ(f149.ReadWord(0x0FF0), 0x49F1);
  EXPECT_EQ(f149.ConfigFuses(), 0);
  EXPECT_EQ(f1611.ConfigFuses(), 0);
  EXPECT_EQ(fe425.ConfigFuses(), 1);
  EXPECT_EQ(fe425.ReadByte(0x0FFD), 0x45);
  EXPECT_EQ(f169b.ConfigFuses(), 7);
  EXPECT_EQ(f149.ReadByte(0x0FFA), 0x01);
  EXPECT_EQ(f149.ReadByte(0x0FFB), 0x61);
  EXPECT_EQ(DeviceModel(3).BslVersion(), 0x0110);
  EXPECT_EQ(DeviceModel(11).BslVersion(), 0x0140);
  f149.SetBslVersion(0x0130);
  EXPECT_EQ(f149.ReadWord(0x0FFA), 0x3001);
  EXPECT_EQ(FoundRow(f149, 0), 7);  // the version bytes take no part in the lookup
}

TEST(DeviceModel, MemoryMapOfALayout) {
  struct {
    int row;
    uint32_t address;
    MemoryRegion region;
  } cases[] = {
      {7, 0x0000, MemoryRegion::Peripheral}, {7, 0x01FF, MemoryRegion::Peripheral},
      {7, 0x0200, MemoryRegion::Ram},        {7, 0x09FF, MemoryRegion::Ram},
      {7, 0x0A00, MemoryRegion::Vacant},     {7, 0x0BFF, MemoryRegion::Vacant},
      {7, 0x0C00, MemoryRegion::BslRom},     {7, 0x0FFF, MemoryRegion::BslRom},
      {7, 0x1000, MemoryRegion::Info},       {7, 0x10FF, MemoryRegion::Info},
      {7, 0x1100, MemoryRegion::Main},       {7, 0xFFFF, MemoryRegion::Main},
      {7, 0x10000, MemoryRegion::Vacant},    {42, 0x1100, MemoryRegion::Ram2},
      {42, 0x38FF, MemoryRegion::Ram2},      {42, 0x3900, MemoryRegion::Vacant},
      {42, 0x4000, MemoryRegion::Main},      {1, 0xEF00, MemoryRegion::Info},
      {1, 0x1000, MemoryRegion::Vacant},     {47, 0x1000, MemoryRegion::Info},
      {47, 0x1080, MemoryRegion::Main},      {47, 0x0C00, MemoryRegion::Ram},
      {47, 0x0D00, MemoryRegion::BslRom},    {0, 0x0000, MemoryRegion::Peripheral},
      {0, 0x0200, MemoryRegion::Vacant},     {0, 0xFFFF, MemoryRegion::Vacant},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DeviceModel(c.row).RegionOf(c.address), c.region) << c.row << " " << std::hex << c.address;
}

TEST(DeviceModel, SegmentsFollowTheLayout) {
  struct {
    int row;
    uint32_t address, start, size;
  } cases[] = {
      {7, 0xFFFF, 0xFE00, 512}, {7, 0x1234, 0x1200, 512}, {7, 0x1100, 0x1100, 256},
      {7, 0x1080, 0x1080, 128}, {7, 0x107F, 0x1000, 128}, {46, 0x10C5, 0x10C0, 64},
      {43, 0x2500, 0x2500, 256}, {47, 0x1100, 0x1080, 384}, {47, 0x1010, 0x1000, 128},
      {7, 0x0200, 0, 0},        {7, 0x0FF0, 0, 0},
  };
  for (const auto& c : cases) {
    MemorySegment s = DeviceModel(c.row).SegmentOf(c.address);
    EXPECT_EQ(s.start, c.start) << c.row << " " << std::hex << c.address;
    EXPECT_EQ(s.size, c.size) << c.row << " " << std::hex << c.address;
  }
}

TEST(DeviceModel, FlashProgramsOnlyOneToZeroAndErasesBySegment) {
  DeviceModel dev(7);
  EXPECT_TRUE(dev.IsBlank(0x1000, 0xF000));
  EXPECT_TRUE(dev.ProgramWord(0xFE00, 0x1234));
  EXPECT_TRUE(dev.ProgramWord(0xFE00, 0xFF0F));  // bits already cleared stay cleared
  EXPECT_EQ(dev.ReadWord(0xFE00), 0x1204);
  EXPECT_TRUE(dev.ProgramByte(0xFDFF, 0x00));
  EXPECT_TRUE(dev.ProgramByte(0x1000, 0x5A));
  EXPECT_TRUE(dev.ProgramByte(0x1080, 0xA5));
  EXPECT_FALSE(dev.IsBlank(0xFE00, 2));

  EXPECT_TRUE(dev.EraseSegment(0xFFFF));
  EXPECT_EQ(dev.ReadWord(0xFE00), 0xFFFF);
  EXPECT_EQ(dev.ReadByte(0xFDFF), 0x00);  // neighbouring segment untouched
  EXPECT_TRUE(dev.EraseSegment(0x1000));
  EXPECT_EQ(dev.ReadByte(0x1000), 0xFF);
  EXPECT_EQ(dev.ReadByte(0x1080), 0xA5);
  EXPECT_FALSE(dev.EraseSegment(0x0200));

  dev.EraseMain();
  EXPECT_EQ(dev.ReadByte(0xFDFF), 0xFF);
  EXPECT_EQ(dev.ReadByte(0x1080), 0xA5);  // information memory survives a main erase
  dev.EraseAll();
  EXPECT_TRUE(dev.IsBlank(0x1000, 0xF000));
  EXPECT_EQ(dev.ReadWord(0x0FF0), 0x49F1);  // the ROM survives everything
}

TEST(DeviceModel, WritesReachOnlyRamAndPeripherals) {
  DeviceModel dev(42);
  EXPECT_TRUE(dev.WriteWord(0x0200, 0xBEEF));
  EXPECT_EQ(dev.ReadWord(0x0200), 0xBEEF);
  EXPECT_TRUE(dev.WriteByte(0x38FF, 0x11));
  EXPECT_TRUE(dev.WriteWord(0x0120, 0x5A80));
  EXPECT_EQ(dev.ReadWord(0x0121), 0x5A80);  // the bus ignores bit 0 of a word address
  EXPECT_FALSE(dev.WriteByte(0x4000, 0x00));
  EXPECT_EQ(dev.ReadByte(0x4000), 0xFF);
  EXPECT_FALSE(dev.WriteByte(0x0FF0, 0x00));
  EXPECT_EQ(dev.ReadByte(0x0FF0), 0xF1);
  EXPECT_FALSE(dev.ProgramByte(0x0FF0, 0x00));
  EXPECT_FALSE(dev.ProgramByte(0x0200, 0x00));
  EXPECT_FALSE(dev.WriteByte(0x3900, 0x00));
  EXPECT_EQ(dev.ReadWord(0x3900), 0x3FFF);  // vacant space
  EXPECT_FALSE(dev.Poke(0x3900, 0x00));
  EXPECT_TRUE(dev.Poke(0x0FF0, 0x12));  // loading may set anything mapped
  EXPECT_EQ(dev.ReadByte(0x0FF0), 0x12);
  EXPECT_TRUE(dev.Poke(0x4000, 0x00));
  EXPECT_TRUE(dev.Poke(0x4000, 0x7F));
  EXPECT_EQ(dev.ReadByte(0x4000), 0x7F);
}

TEST(DeviceModel, PasswordIsTheVectorTable) {
  DeviceModel dev(7);
  uint8_t password[32];
  std::memset(password, 0xFF, sizeof password);
  EXPECT_TRUE(dev.PasswordMatches(password));  // blank device
  dev.ProgramWord(0xFFFE, 0x1100);
  EXPECT_FALSE(dev.PasswordMatches(password));
  password[30] = 0x00, password[31] = 0x11;
  EXPECT_TRUE(dev.PasswordMatches(password));
  password[0] = 0xFE;
  EXPECT_FALSE(dev.PasswordMatches(password));
}

TEST(DeviceModel, FusesAreKept) {
  DeviceModel dev(7);
  EXPECT_FALSE(dev.FuseBlown());
  dev.BlowFuse();
  EXPECT_TRUE(dev.FuseBlown());
  dev.SetConfigFuses(2);
  EXPECT_EQ(FoundRow(dev, dev.ConfigFuses()), 5);
}

TEST(DeviceModel, RowsByNameOrNumber) {
  struct {
    const char* text;
    int row;
  } cases[] = {{"MSP430F149", 7}, {"msp430f1611", 42}, {"MSP430F169", 40}, {"44", 44},
               {"0", 0},          {"49", 49},          {"50", -1},         {"", -1},
               {"F149", -1},      {"-1", -1},          {"00007", -1},      {"DEFAULT", 49}};
  for (const auto& c : cases) EXPECT_EQ(DeviceRowByName(c.text), c.row) << c.text;
}

// A scratch folder per test, and MSP430_SIM_STATE pointing into it.
class DeviceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("device_model_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    state_ = (dir_ / "state.txt").string();
    setenv("MSP430_SIM_STATE", state_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("MSP430_SIM_STATE");
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void Spill(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::filesystem::path dir_;
  std::string state_;
};

TEST_F(DeviceFiles, DumpHoldsTheFlashAndLoadsBack) {
  DeviceModel dev(7);
  dev.ProgramWord(0x1100, 0x4031);
  dev.ProgramByte(0x1080, 0x00);
  dev.ProgramWord(0xFFFE, 0x1100);
  dev.WriteWord(0x0200, 0x1234);  // RAM is not flash: not in the dump
  ASSERT_TRUE(dev.DumpFlash(Path("dump.txt")));
  std::string dump = Slurp(Path("dump.txt"));
  EXPECT_NE(dump.find("@1080"), std::string::npos);
  EXPECT_EQ(dump.find("@0200"), std::string::npos);
  EXPECT_EQ(dump.find("@1000"), std::string::npos);  // erased bytes are left out

  DeviceModel copy(7);
  ASSERT_TRUE(copy.LoadFile(Path("dump.txt")));
  for (uint32_t a = 0x1000; a < 0x10000; ++a) ASSERT_EQ(copy.ReadByte(a), dev.ReadByte(a)) << a;
  EXPECT_EQ(copy.ReadWord(0x0200), 0);

  DeviceModel blank(7);
  ASSERT_TRUE(blank.DumpFlash(Path("blank.txt")));  // the reset vector keeps the file readable
  ASSERT_TRUE(copy.LoadFlashState(Path("blank.txt")));
  EXPECT_TRUE(copy.IsBlank(0x1000, 0xF000));
}

TEST_F(DeviceFiles, LoadFileTakesTheFormatFromTheNameAndSkipsUnmappedBytes) {
  // Intel HEX: two bytes in RAM, two in vacant space, two in flash.
  Spill(Path("image.hex"),
        ":020200001234B6\r\n:020A0000ABCD7C\r\n:02FFFE0000F011\r\n:00000001FF\r\n");
  DeviceModel dev(7);
  ASSERT_TRUE(dev.LoadFile(Path("image.hex")));
  EXPECT_EQ(dev.ReadWord(0x0200), 0x3412);
  EXPECT_EQ(dev.ReadWord(0x0A00), 0x3FFF);
  EXPECT_EQ(dev.ReadWord(0xFFFE), 0xF000);
  EXPECT_FALSE(dev.LoadFile(Path("missing.txt")));
  Spill(Path("bad.txt"), "@1100\nZZ\nq\n");
  EXPECT_FALSE(dev.LoadFile(Path("bad.txt")));
}

TEST_F(DeviceFiles, StateCarriesFlashFromOneConnectionToTheNext) {
  {
    SimDevice dev = OpenSimDevice(42);
    EXPECT_EQ(dev.StatePath(), state_);
    EXPECT_TRUE(dev->ProgramWord(0x4000, 0xA55A));
    EXPECT_TRUE(dev->WriteWord(0x0200, 0x7777));
  }
  ASSERT_TRUE(std::filesystem::exists(state_));
  {
    SimDevice dev = OpenSimDevice(42);
    EXPECT_EQ(dev->ReadWord(0x4000), 0xA55A);
    EXPECT_EQ(dev->ReadWord(0x0200), 0);  // RAM starts afresh
    dev->EraseAll();
    EXPECT_TRUE(dev.Save());
  }
  SimDevice dev = OpenSimDevice(42);
  EXPECT_TRUE(dev->IsBlank(0x1000, 0x100));
  EXPECT_TRUE(dev->IsBlank(0x4000, 0xC000));

  unsetenv("MSP430_SIM_STATE");
  SimDevice volatileDevice = OpenSimDevice(42);
  EXPECT_EQ(volatileDevice.StatePath(), "");
  EXPECT_TRUE(volatileDevice.Save());
}

TEST_F(DeviceFiles, UnreadableStateFileIsNeverOverwritten) {
  Spill(state_, "this is not a flash image\n");
  {
    SimDevice dev = OpenSimDevice(7);
    EXPECT_TRUE(dev->IsBlank(0x1100, 0xEF00));
    dev->ProgramByte(0x1100, 0);
    EXPECT_FALSE(dev.Save());
  }
  EXPECT_EQ(Slurp(state_), "this is not a flash image\n");
}

}  // namespace
