#include "configurator/settings_block.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "configurator/code_page.h"
#include "configurator/test_support.h"

namespace kestrel {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

// Works on a copy of the sample firmware; `Record` reads back what a store wrote.
class SettingsTest : public ::testing::Test {
 protected:
  test::ScopedLanguage russian{Language::Russian};
  void SetUp() override {
    InputFileName = dir / "tracker.t43";
    OutputFileName = dir / "out.t43";
    WriteFile(InputFileName, ReadFile(test::SampleImagePath()));
  }

  SettingsBlock Loaded() {
    SettingsBlock block;
    EXPECT_TRUE(LoadSettings(block).Ok());
    return block;
  }
  RecordBytes Stored(const SettingsBlock& block) {
    TextResult result = MakeFile(block);
    EXPECT_TRUE(result.Ok()) << result.error;
    RecordBytes record{};
    EXPECT_TRUE(ReadRecord(OutputFileName, record).Ok());
    return record;
  }
  // Changes bytes of the input's record before a load.
  void Patch(std::size_t offset, std::vector<std::uint8_t> bytes) {
    const RecordWrite write{offset, std::move(bytes)};
    ASSERT_TRUE(ApplyWrites(InputFileName, std::span(&write, 1)).Ok());
  }

  ScratchDir dir;
};

unsigned Word(const RecordBytes& record, std::size_t offset) {
  return record[offset] | (record[offset + 1] << 8);
}

TEST_F(SettingsTest, LoadsTheSampleFirmware) {
  SettingsBlock block = Loaded();
  EXPECT_EQ(block.UnitNumber, "1");
  EXPECT_EQ(block.BasePeriod, 4);  // 1 min
  EXPECT_EQ(block.Server1Address, "192.0.2.10");
  EXPECT_EQ(block.Server1Port, "7000");
  EXPECT_EQ(block.Apn, "internet");
  EXPECT_EQ(block.AlarmPeriod, 1);  // 10 sec
  EXPECT_EQ(block.OptionFlags, OptionAutoanswer | OptionButtons | OptionAngle);
  EXPECT_EQ(block.SimPin, "0000");
  EXPECT_EQ(block.ParkingPeriod, 2);  // 10 min
  EXPECT_EQ(block.Server2Address, "198.51.100.20");
  EXPECT_EQ(block.SmsTexts[4], "Motion detected");
  RecordBytes record{};
  ASSERT_TRUE(ReadRecord(InputFileName, record).Ok());
  EXPECT_GE(FirmwareVersion(record), MinFirmwareVersion);
  EXPECT_EQ(FirmwareVersionText(record), "v10.41");
}

TEST_F(SettingsTest, EveryFieldSurvivesAStoreAndALoad) {
  SettingsBlock block;
  block.UnitNumber = "65000";
  block.BasePeriod = 8;
  block.Server1Address = "10.20.30.40";
  block.Server1Port = "65535";
  block.ControlSmsNumber = "+79161234567";
  block.Apn = "internet.beeline.ru";
  block.GprsUser = "beeline";
  block.GprsPassword = "пароль";
  block.AlarmPeriod = 4;
  block.OptionFlags = 0x5A;
  block.AinFunctionFlags = AinDoorFuel | AinSos;
  block.Phone1 = "+70000000001";
  block.Phone2 = "";
  block.SimPin = "12";
  block.ParkingPeriod = 7;
  block.Server2Address = "0.0.0.0";
  block.Server2Port = "0";
  block.SmsEventFlags = SmsAin1 | SmsAccel;
  block.GuardFlags = GuardAutoSecurity | GuardCallOwner;
  block.SmsTexts = {"Зажигание", "", "Тревога: дверь", "SOS", std::string(30, 'x')};
  Stored(block);
  InputFileName = OutputFileName;
  EXPECT_EQ(Loaded(), block);
}

TEST_F(SettingsTest, PeriodsFollowTheirTables) {
  SettingsBlock block = Loaded();
  block.BasePeriod = 8;     // NONE
  block.ParkingPeriod = 0;  // NONE
  block.AlarmPeriod = 4;
  RecordBytes record = Stored(block);
  EXPECT_EQ(Word(record, BasePeriodOffset), 18000u);
  EXPECT_EQ(Word(record, ParkingPeriodOffset), 0u);
  EXPECT_EQ(record[AlarmPeriodOffset], 60u);

  // A stored 0 shows the first entry and is stored back as 5 seconds.
  Patch(BasePeriodOffset, {0, 0});
  Patch(AlarmPeriodOffset, {0});
  block = Loaded();
  EXPECT_EQ(block.BasePeriod, 0);
  EXPECT_EQ(block.AlarmPeriod, 0);
  record = Stored(block);
  EXPECT_EQ(Word(record, BasePeriodOffset), 5u);
  EXPECT_EQ(record[AlarmPeriodOffset], 5u);
}

TEST_F(SettingsTest, AStoredPeriodOutsideItsTableKeepsTheListAndTheValue) {
  Patch(BasePeriodOffset, {7, 0});
  Patch(ParkingPeriodOffset, {0x10, 0x27});
  SettingsBlock block;
  block.BasePeriod = 3;
  ASSERT_TRUE(LoadSettings(block).Ok());
  EXPECT_EQ(block.BasePeriod, 3) << "the earlier selection stays";
  EXPECT_EQ(block.ParkingPeriod, std::nullopt) << "the list starts without a selection";
  RecordBytes record = Stored(block);
  EXPECT_EQ(Word(record, BasePeriodOffset), 30u);
  EXPECT_EQ(Word(record, ParkingPeriodOffset), 10000u) << "no selection leaves the value as it was";
}

TEST(AinLevelsTest, InputsInUseGetTheirLevels) {
  struct Case {
    std::uint8_t function, sms;
    std::array<std::uint16_t, 4> levels;
  } cases[] = {
      {0, 0, {1023, 1023, 1023, 1023}},
      {0, SmsAin2, {1023, 1023, 100, 1023}},
      {AinAlarm, 0, {1023, 1023, 100, 1023}},
      {AinEngine | AinDoorFuel, SmsAin3 | SmsAccel, {500, 500, 1023, 100}},
      {AinFunctionMask, SmsEventMask, {500, 500, 100, 100}},
  };
  for (const Case& c : cases) EXPECT_EQ(AinLevels(c.function, c.sms), c.levels);
}

TEST_F(SettingsTest, DerivedAndFlagBytesAreRebuiltFromTheBoxes) {
  Patch(AinLevelsBOffset, {1, 2, 3, 4, 5, 6, 7, 8});
  SettingsBlock block = Loaded();
  block.AinFunctionFlags = 0;
  block.SmsEventFlags = SmsAin2;
  RecordBytes record = Stored(block);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Word(record, AinLevelsAOffset + 2 * i), i == 2 ? 100u : 1023u) << i;
    EXPECT_EQ(Word(record, AinLevelsBOffset + 2 * i), 0u) << i;
  }
  EXPECT_EQ(record[SmsEventFlagsOffset], SmsAin2);
}

TEST_F(SettingsTest, AddressesAreStoredLowByteFirst) {
  SettingsBlock block = Loaded();
  block.Server1Address = "192.168.0.1";
  block.Server2Address = " 8.8.4.4 ";
  RecordBytes record = Stored(block);
  EXPECT_EQ(std::vector<int>(record.begin() + 14, record.begin() + 18), (std::vector<int>{1, 0, 168, 192}));
  EXPECT_EQ(std::vector<int>(record.begin() + 182, record.begin() + 186), (std::vector<int>{4, 4, 8, 8}));
  InputFileName = OutputFileName;
  EXPECT_EQ(Loaded().Server1Address, "192.168.0.1");
}

TEST_F(SettingsTest, TextFieldsKeepTheirBounds) {
  Patch(ApnOffset, std::vector<std::uint8_t>(30, 'A'));
  Patch(SmsTextsOffset + 32, std::vector<std::uint8_t>(32, 'B'));
  SettingsBlock block = Loaded();
  block.Apn = "inet";
  block.SimPin = "12";
  block.SmsTexts[1] = std::string(30, 'c');
  block.SmsTexts[2] = "Тревога";
  block.SmsTexts[3].clear();
  for (int i = 0; i < 30; ++i) block.SmsTexts[3] += "ж";  // 60 bytes of UTF-8, 30 in the record
  RecordBytes record = Stored(block);

  // A shorter APN leaves the old tail after its NUL.
  EXPECT_EQ(std::string(record.begin() + ApnOffset, record.begin() + ApnOffset + 6), std::string("inet\0A", 6));
  // A two-character PIN is padded with NULs; the next field is untouched.
  EXPECT_EQ(std::string(record.begin() + SimPinOffset, record.begin() + SimPinOffset + 4), std::string("12\0\0", 4));
  EXPECT_EQ(Word(record, ParkingPeriodOffset), 600u);
  // A 30-character SMS text is followed by a NUL and one cleared byte.
  const std::size_t slot1 = SmsTextsOffset + 32;
  EXPECT_EQ(std::string(record.begin() + slot1, record.begin() + slot1 + 32), std::string(30, 'c') + std::string(2, '\0'));
  // Texts go out in code page 1251, and the rest of the slot is cleared.
  const std::size_t slot2 = SmsTextsOffset + 64;
  EXPECT_EQ(std::string(record.begin() + slot2, record.begin() + slot2 + 8),
            std::string("\xD2\xF0\xE5\xE2\xEE\xE3\xE0\0", 8));
  EXPECT_EQ(record[slot2 + 31], 0);

  InputFileName = OutputFileName;
  EXPECT_EQ(Loaded().Apn, "inet");

  block.SimPin = "1234";
  record = Stored(block);
  EXPECT_EQ(std::string(record.begin() + SimPinOffset, record.begin() + SimPinOffset + 4), "1234");
  EXPECT_EQ(Word(record, ParkingPeriodOffset), 600u);
}

struct Refusal {
  const char* what;
  void (*change)(SettingsBlock&);
  const char* label;  // the field the message must name
  const char* text;   // and the refused text
};

TEST_F(SettingsTest, RefusedValuesWriteNothing) {
  const Refusal cases[] = {
      {"letters", [](SettingsBlock& b) { b.UnitNumber = "12a"; }, "Unit #", "12a"},
      {"unit 0", [](SettingsBlock& b) { b.UnitNumber = "0"; }, "Unit #", "0"},
      {"unit above range", [](SettingsBlock& b) { b.UnitNumber = "65001"; }, "Unit #", "65001"},
      {"empty unit", [](SettingsBlock& b) { b.UnitNumber = ""; }, "Unit #", "\"\""},
      {"port above 16 bits", [](SettingsBlock& b) { b.Server1Port = "70000"; }, "Port1", "70000"},
      {"negative port", [](SettingsBlock& b) { b.Server2Port = "-1"; }, "Port2", "-1"},
      {"three parts", [](SettingsBlock& b) { b.Server1Address = "1.2.3"; }, "IP1", "1.2.3"},
      {"five parts", [](SettingsBlock& b) { b.Server2Address = "1.2.3.4.5"; }, "IP2", "1.2.3.4.5"},
      {"part above 255", [](SettingsBlock& b) { b.Server1Address = "256.1.1.1"; }, "IP1", "256.1.1.1"},
      {"empty part", [](SettingsBlock& b) { b.Server1Address = "1..2.3"; }, "IP1", "1..2.3"},
      {"host name", [](SettingsBlock& b) { b.Server1Address = "example.org"; }, "IP1", "example.org"},
      {"long APN", [](SettingsBlock& b) { b.Apn = std::string(31, 'a'); }, "APN", "aaaa"},
      {"long user", [](SettingsBlock& b) { b.GprsUser = "123456789"; }, "User", "123456789"},
      {"long phone", [](SettingsBlock& b) { b.Phone2 = "+7916123456789"; }, "Phone #2", "+7916"},
      {"long control number", [](SettingsBlock& b) { b.ControlSmsNumber = "1234567890123"; }, "from  this # only", "123"},
      {"long PIN", [](SettingsBlock& b) { b.SimPin = "12345"; }, "PIN", "12345"},
      {"long SMS", [](SettingsBlock& b) { b.SmsTexts[3] = std::string(31, 's'); }, "Ain3 SMS", "sss"},
      {"31 Cyrillic letters", [](SettingsBlock& b) { b.SmsTexts[0].clear(); for (int i = 0; i < 31; ++i) b.SmsTexts[0] += "ж"; }, "Ain0 SMS", "жжж"},
      {"outside code page", [](SettingsBlock& b) { b.Apn = "网"; }, "APN", "网"},
      {"bad UTF-8", [](SettingsBlock& b) { b.Phone1 = "\xC3"; }, "Phone #1", "Phone1"},
  };
  const std::string original = ReadFile(InputFileName);
  for (const Refusal& refusal : cases) {
    SCOPED_TRACE(refusal.what);
    SettingsBlock block = Loaded();
    block.SmsTexts[4] = "changed before the bad value";
    refusal.change(block);
    OutputFileName = dir / "out.t43";
    TextResult result = MakeFile(block);
    EXPECT_NE(result.error.find(refusal.label), std::string::npos) << result.error;
    EXPECT_NE(result.error.find(refusal.text), std::string::npos) << result.error;
    EXPECT_FALSE(std::filesystem::exists(OutputFileName));
    OutputFileName = InputFileName;
    EXPECT_FALSE(MakeFile(block).Ok());
    EXPECT_EQ(ReadFile(InputFileName), original);
  }
}

TEST_F(SettingsTest, OpeningChecksPresenceAndVersion) {
  const std::string missing = dir / "missing.t43";
  EXPECT_EQ(CheckFirmware("").error, "Ошибка: Нет файла для программирования");
  EXPECT_EQ(CheckFirmware(missing).error, "Ошибка: Файл \"" + missing + "\" не существует");
  EXPECT_EQ(CheckFirmware(dir.path().string()).error, "Ошибка: \"" + dir.path().string() + "\" не обычный файл");
  {
    test::ScopedLanguage english{Language::English};
    EXPECT_EQ(CheckFirmware(missing).error, "Error: The file \"" + missing + "\" does not exist");
  }
  EXPECT_TRUE(CheckFirmware(InputFileName).Ok());
  Patch(FirmwareVersionOffset, {0xE7, 0x03});  // 999
  EXPECT_EQ(CheckFirmware(InputFileName).error, "Ошибка: Поддерживается прошивка только 1000 и старше");
  Patch(FirmwareVersionOffset, {0xE8, 0x03});  // 1000
  EXPECT_TRUE(CheckFirmware(InputFileName).Ok());
}

TEST_F(SettingsTest, StoreSettingsPatchesTheOutputInPlace) {
  OutputFileName = InputFileName;
  SettingsBlock block = Loaded();
  block.UnitNumber = "4242";
  ASSERT_TRUE(StoreSettings(block).Ok());
  EXPECT_EQ(Loaded().UnitNumber, "4242");
}

// srec_cat reads the patched copy as a TI-TXT image on its own: the record it finds at the first
// section's address must be the one we meant to write, and the code and vectors must be intact.
TEST_F(SettingsTest, AnIndependentReaderSeesThePatchedRecord) {
  if (std::system("srec_cat -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "srec_cat not installed";
  SettingsBlock block = Loaded();
  block.UnitNumber = "31337";
  block.SmsTexts[0] = "Тест";
  RecordBytes record = Stored(block);

  const std::string binary = dir / "image.bin";
  const std::string command = "srec_cat '" + OutputFileName + "' -ti_txt -fill 0xFF 0x1100 0x10000 -offset -0x1100 -o '" +
                              binary + "' -binary";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string image = ReadFile(binary);
  ASSERT_EQ(image.size(), 0x10000u - 0x1100u);
  EXPECT_EQ(image.substr(0, SettingsRecordSize), std::string(record.begin(), record.end()));
  EXPECT_EQ(Word(record, UnitNumberOffset), 31337u);
  // The reset vector still points at the code, and the code still starts by setting the stack.
  const std::size_t resetVector = 0xFFFE - 0x1100;
  const unsigned reset = static_cast<unsigned char>(image[resetVector]) |
                         static_cast<unsigned char>(image[resetVector + 1]) << 8;
  EXPECT_EQ(image.substr(reset - 0x1100, 4), std::string("\x31\x40\x00\x0A", 4));
}

TEST(CodePageTest, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int byte = 1; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
  EXPECT_EQ(Cp1251ToUtf8("\xC0\xFF\xA8\xB8\xB9"), "АяЁё№");
  EXPECT_EQ(Utf8ToCp1251("\xC0\xAF"), std::nullopt) << "overlong form";
}

}  // namespace
}  // namespace kestrel
