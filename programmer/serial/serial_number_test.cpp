#include "programmer/serial/serial_number.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct SplitCase {
  int32_t placement;
  std::string text;
  bool ok;
  std::string prefix, suffix;
  int32_t digits;
  uint32_t number;
  std::string rebuilt;
};

TEST(SerialNumberTest, ParseSerialSplitsAndRebuilds) {
  const std::string long127(127, 'P');
  const SplitCase cases[] = {
      {PlaceCharPointer, "TEST00001M2", true, "TEST", "M2", 5, 1, "TEST00001M2"},
      {PlaceCharArray, "A7B12", true, "A", "B12", 1, 7, "A7B12"},
      {PlaceCharPointer, "0042", true, "", "", 4, 42, "0042"},
      {PlaceCharPointer, "0x10", true, "", "x10", 1, 0, "0x10"},  // text placements read decimal
      {PlaceCharPointer, "4294967295", true, "", "", 10, 4294967295u, "4294967295"},
      {PlaceCharPointer, "00000000000007", true, "", "", 14, 7, "00000000000007"},
      {PlaceWord, "0x1F", true, "", "", 0, 31, "31"},
      {PlaceDword, "  -1 trailing", true, "", "", 0, 0xFFFFFFFF, "4294967295"},
      {PlaceByte, "0", true, "", "", 0, 0, "0"},
      {PlaceCharPointer, "NODIGITS", false, "", "", 0, 0, ""},
      {PlaceWord, "TEST00001M2", false, "", "", 0, 0, ""},
      {PlaceCharPointer, "", false, "", "", 0, 0, ""},
      {PlaceCharPointer, "4294967296", false, "", "", 0, 0, ""},  // would come back as 0
      {PlaceCharPointer, long127 + "1", true, long127, "", 1, 1, long127 + "1"},
      {PlaceCharPointer, long127 + "P1", false, "", "", 0, 0, ""},
      {PlaceCharPointer, "1" + long127 + "S", false, "", "", 0, 0, ""},
      {PlaceCharPointer, long127 + "0000000001" + long127, false, "", "", 0, 0, ""},  // 264 long
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " as " + kSerialPlacementNames[c.placement]);
    SerialConfig config;
    config.Placement = c.placement;
    SerialState state(config);
    state.Prefix = "old";
    state.Number = 99;
    EXPECT_EQ(ParseSerial(state, c.text, false), c.ok);
    EXPECT_EQ(state.Prefix, "old") << "checking alone changes nothing";
    EXPECT_EQ(ParseSerial(state, c.text, true), c.ok);
    if (c.ok) {
      EXPECT_EQ(state.Prefix, c.prefix);
      EXPECT_EQ(state.Suffix, c.suffix);
      EXPECT_EQ(state.DigitCount, c.digits);
      EXPECT_EQ(state.Number, c.number);
      EXPECT_EQ(config.SerialText, c.rebuilt);
    } else {
      EXPECT_EQ(state.Prefix, "old") << "a refused text keeps the state";
      EXPECT_EQ(state.Number, 99u);
      EXPECT_EQ(config.SerialText, "TEST00001M2");
    }
  }
}

TEST(SerialNumberTest, CountingUpAndDown) {
  const struct {
    int32_t placement;
    const char* text;
    int steps;  // negative counts down
    const char* result;
  } cases[] = {
      {PlaceCharPointer, "TEST00001M2", 1, "TEST00002M2"},
      {PlaceCharPointer, "TEST00001M2", 3, "TEST00004M2"},
      {PlaceCharPointer, "SN999", 1, "SN1000"},
      {PlaceCharArray, "SN001", -2, "SN000"},  // stops at 0
      {PlaceByte, "255", 1, "0"},
      {PlaceWord, "65535", 1, "0"},
      {PlaceWord, "0", -1, "0"},
      {PlaceDword, "0xFFFF", 1, "65536"},
      {PlaceDword, "255", 1, "256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " as " + kSerialPlacementNames[c.placement]);
    SerialConfig config;
    config.Placement = c.placement;
    SerialState state(config);
    ASSERT_TRUE(ParseSerial(state, c.text, true));
    for (int i = 0; i < c.steps; ++i) EXPECT_TRUE(NextSerial(state));
    for (int i = 0; i > c.steps; --i) PreviousSerial(state);
    EXPECT_TRUE(FormatSerial(state));
    EXPECT_EQ(config.SerialText, c.result);
  }
}

TEST(SerialNumberTest, CountingPastTheWidestNumberIsRefused) {
  // Only the 32-bit placements stop: a byte and a word wrap to 0 as the dialog counts them.
  const struct {
    int32_t placement;
    const char* text;
  } cases[] = {
      {PlaceCharPointer, "KX4294967295B"},
      {PlaceCharArray, "4294967295"},
      {PlaceDword, "0xFFFFFFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " as " + kSerialPlacementNames[c.placement]);
    SerialConfig config;
    config.Placement = c.placement;
    SerialState state(config);
    ASSERT_TRUE(ParseSerial(state, c.text, true));
    const std::string before = config.SerialText;
    EXPECT_FALSE(NextSerial(state));
    EXPECT_EQ(state.Number, 0xFFFFFFFFu);
    EXPECT_TRUE(FormatSerial(state));
    EXPECT_EQ(config.SerialText, before);
  }
}

TEST(SerialNumberTest, FormatRefusesTextsBeyondTheLimit) {
  SerialConfig config;
  SerialState state(config);
  ASSERT_TRUE(ParseSerial(state, std::string(127, 'P') + "9" + std::string(127, 'S'), true));
  EXPECT_EQ(config.SerialText.size(), 255u);
  EXPECT_TRUE(NextSerial(state));
  EXPECT_FALSE(FormatSerial(state)) << "10 would make 256 characters";
  EXPECT_EQ(config.SerialText.size(), 255u);
}

TEST(SerialNumberTest, PlaceAndRenderEachPlacement) {
  const struct {
    int32_t placement;
    const char* text;
    std::vector<uint8_t> bytes;
    const char* shown;
  } cases[] = {
      {PlaceCharPointer, "TEST00001M2", {'T', 'E', 'S', 'T', '0', '0', '0', '0', '1', 'M', '2', 0},
       "TEST00001M2"},
      {PlaceCharArray, "TEST00001M2", {'T', 'E', 'S', 'T', '0', '0', '0', '0', '1', 'M', '2'},
       "TEST00001M2"},
      {PlaceByte, "0x1A5", {0xA5}, "A5"},
      {PlaceWord, "0x1234", {0x34, 0x12}, "1234"},
      {PlaceDword, "0x00C0FFEE", {0xEE, 0xFF, 0xC0, 0x00}, "C0FFEE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kSerialPlacementNames[c.placement]);
    SerialConfig config;
    config.Placement = c.placement;
    config.Address = 0x1010;
    SerialState state(config);
    ASSERT_TRUE(ParseSerial(state, c.text, true));
    EXPECT_EQ(SerialSize(config), c.bytes.size());
    SerialRequest request;
    PlaceSerial(state, request);
    EXPECT_EQ(request.address, 0x1010u);
    EXPECT_TRUE(request.result);
    ASSERT_EQ(request.length, c.bytes.size());
    EXPECT_THAT(std::vector<uint8_t>(request.buffer.begin(), request.buffer.begin() + request.length),
                ::testing::ElementsAreArray(c.bytes));
    EXPECT_EQ(RenderSerial(state, request), c.shown);
    request.result = false;
    EXPECT_EQ(RenderSerial(state, request), "???");
  }
}

TEST(SerialNumberTest, RenderShowsUnknownForBadOrShortReads) {
  SerialConfig config;
  SerialState state(config);
  SerialRequest request;
  request.result = true;
  request.length = 4;
  std::copy_n("\xFF\xFF\xFF\xFF", 4, request.buffer.begin());  // an erased device
  EXPECT_EQ(RenderSerial(state, request), "???");
  std::copy_n("AB12", 4, request.buffer.begin());
  EXPECT_EQ(RenderSerial(state, request), "AB12");

  config.Placement = PlaceDword;  // changed after a read of two bytes
  request.length = 2;
  EXPECT_EQ(RenderSerial(state, request), "???");
  config.Placement = 7;
  EXPECT_EQ(SerialSize(config), 0u);
  EXPECT_EQ(RenderSerial(state, request), "???");
}

class SerialConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          (std::string("sprj_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / "serial.sprj").string();
  }
  void TearDown() override { fs::remove_all(dir); }
  void Put(const std::string& content) { std::ofstream(path, std::ios::binary) << content; }
  fs::path dir;
  std::string path;
};

TEST_F(SerialConfigFileTest, RoundTripKeepsEveryField) {
  SerialConfig config{0xFFFF8000u, PlaceDword, "0x7FFF"};
  ASSERT_TRUE(SaveSerialConfig(path, config));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "[Options]\r\nAddress=-32768\r\nType=4\r\nSerial=0x7FFF\r\n");
  SerialConfig loaded{1, 1, "x"};
  EXPECT_TRUE(LoadSerialConfig(path, loaded));
  EXPECT_EQ(loaded.Address, 0xFFFF8000u);
  EXPECT_EQ(loaded.Placement, PlaceDword);
  EXPECT_EQ(loaded.SerialText, "0x7FFF");
}

TEST_F(SerialConfigFileTest, MissingOrBrokenValuesReadAsDefaults) {
  const struct {
    const char* content;
    uint32_t address;
    int32_t placement;
    const char* serial;
  } cases[] = {
      {"[Options]\r\nAddress=0x2000\r\nType=3\r\n", 0x2000, PlaceWord, ""},
      {"[Options]\r\nAddress=junk\r\nType=\r\nSerial=SN5\r\n", 4096, PlaceCharPointer, "SN5"},
      {"[Options]\r\nType=0x\r\n", 4096, PlaceCharPointer, ""},
      {"[Other]\r\nAddress=1\r\nSerial=X\r\n", 4096, PlaceCharPointer, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    Put(c.content);
    SerialConfig config;
    EXPECT_TRUE(LoadSerialConfig(path, config));
    EXPECT_EQ(config.Address, c.address);
    EXPECT_EQ(config.Placement, c.placement);
    EXPECT_EQ(config.SerialText, c.serial);
  }
  SerialConfig config;
  EXPECT_FALSE(LoadSerialConfig((dir / "none.sprj").string(), config));
  EXPECT_EQ(config.Address, 0x1000u);
  EXPECT_EQ(config.SerialText, "") << "a missing file has no serial, unlike New";
  ResetSerialConfig(config);
  EXPECT_EQ(config.SerialText, "TEST00001M2");
}

TEST_F(SerialConfigFileTest, AnUnknownTypeIsKeptThroughACountUp) {
  for (const int32_t type : {99, -1, 5}) {
    SCOPED_TRACE(type);
    Put("[Options]\r\nAddress=0x1010\r\nType=" + std::to_string(type) + "\r\nSerial=77\r\n");
    SerialConfig config;
    ASSERT_TRUE(LoadSerialConfig(path, config));
    EXPECT_EQ(config.Placement, type);
    EXPECT_FALSE(IsKnownPlacement(config.Placement));
    EXPECT_EQ(SerialSize(config), 0u) << "no bytes for a placement nobody knows";
    SerialState state(config);
    ASSERT_TRUE(ParseSerial(state, config.SerialText, true));
    EXPECT_TRUE(NextSerial(state));
    ASSERT_TRUE(FormatSerial(state));
    ASSERT_TRUE(SaveSerialConfig(path, config));
    SerialConfig again;
    ASSERT_TRUE(LoadSerialConfig(path, again));
    EXPECT_EQ(again.Placement, type);
    EXPECT_EQ(again.SerialText, "78");
  }
  for (int32_t type = 0; type < kSerialPlacementCount; ++type) EXPECT_TRUE(IsKnownPlacement(type));
}

}  // namespace
