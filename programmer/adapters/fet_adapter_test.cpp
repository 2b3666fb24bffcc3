#include "programmer/adapters/fet_adapter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const std::string kSimLibrary = BURNIX_BIN_DIR "/libmsp430-sim.so";
const std::string kOldLibrary = BURNIX_BIN_DIR "/libmsp430-sim-old.so";

// The stand-in library with a call log and a state file in a scratch folder.
class FetAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("fet_adapter_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    log_ = (dir_ / "calls.log").string();
    setenv("BURNIX_MSP430_LIBRARY", kSimLibrary.c_str(), 1);
    setenv("MSP430_SIM_FET_LOG", log_.c_str(), 1);
    setenv("MSP430_SIM_STATE", (dir_ / "state.txt").c_str(), 1);
    unsetenv("MSP430_SIM_DEVICE");
    unsetenv("MSP430_SIM_FET_RECORD");
  }
  void TearDown() override {
    for (const char* name : {"BURNIX_MSP430_LIBRARY", "MSP430_SIM_FET_LOG", "MSP430_SIM_STATE",
                             "MSP430_SIM_DEVICE", "MSP430_SIM_FET_RECORD"})
      unsetenv(name);
    std::filesystem::remove_all(dir_);
  }

  // The logged calls, without their status.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) calls.push_back(line.substr(0, line.rfind(" = ")));
    return calls;
  }
  std::vector<std::string> CallsNamed(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& c : Calls())
      if (c.rfind(prefix, 0) == 0) found.push_back(c);
    return found;
  }
  void ClearLog() const { std::filesystem::remove(log_); }

  // An adapter prepared as the job prepares it before Open.
  void Prepare(FetAdapter& fet, const char* port = "LPT1") {
    std::memset(&info_, 0, sizeof info_);
    info_.vcc = 3600;
    fet.SetPort(port);
    fet.device = &info_;
    fet.deviceRow = 0;
  }

  std::filesystem::path dir_;
  std::string log_;
  DeviceInfo info_{};
};

TEST_F(FetAdapterTest, WithoutTheLibraryEverySlotFailsAndSaysSo) {
  setenv("BURNIX_MSP430_LIBRARY", (dir_ / "libmsp430.so").c_str(), 1);
  FetAdapter fet;
  Prepare(fet);
  EXPECT_FALSE(fet.libraryLoaded);
  EXPECT_FALSE(fet.Open());
  EXPECT_FALSE(fet.isOpen);
  EXPECT_EQ(fet.LastError(), 0);
  EXPECT_STREQ(fet.ErrorText(fet.LastError()), "msp430.dll not found");
  uint8_t buffer[4] = {};
  EXPECT_EQ(fet.Erase(EraseAll, 0, 0), -1);
  EXPECT_EQ(fet.BlankCheck(0x1100, 4), -1);
  EXPECT_EQ(fet.Write(0x1100, buffer, 4), -1);
  EXPECT_EQ(fet.Read(0x1100, buffer, 4), -1);
  EXPECT_EQ(fet.Verify(0x1100, buffer, 4), -1);
  EXPECT_EQ(fet.Reset(7, 1, 1), -1);
  EXPECT_EQ(fet.Secure(), -1);
  char text[kInfoTextSize] = "untouched";
  EXPECT_EQ(fet.InfoText(text), -1);
  EXPECT_STREQ(text, "untouched");
  EXPECT_FALSE(fet.isOpen);
  EXPECT_TRUE(fet.Close());
  EXPECT_STREQ(fet.Name(), "FET");
  EXPECT_EQ(fet.BlockSize(), 256);

  unsetenv("BURNIX_MSP430_LIBRARY");  // the plain name goes through the system's search
  FetAdapter plain;
  EXPECT_FALSE(plain.libraryLoaded);
  EXPECT_STREQ(plain.ErrorText(0), "msp430.dll not found");
}

TEST_F(FetAdapterTest, LibraryLackingAFunctionFailsTheBindingAndNamesIt) {
  setenv("BURNIX_MSP430_LIBRARY", kOldLibrary.c_str(), 1);
  FetAdapter fet;
  Prepare(fet);
  EXPECT_FALSE(fet.libraryLoaded);
  for (int i = 0; i < kFetEntryCount; ++i) EXPECT_EQ(fet.entries[i] != nullptr, i < 11) << kFetEntryNames[i];
  std::string text = fet.ErrorText(0);
  EXPECT_EQ(text.rfind("msp430.dll not found", 0), 0u) << text;
  EXPECT_NE(text.find("MSP430_Secure"), std::string::npos) << text;
  EXPECT_EQ(fet.LastError(), 0);
  EXPECT_EQ(fet.Secure(), -1);
  EXPECT_FALSE(fet.Open());  // binds again, fails again, calls nothing
  EXPECT_EQ(fet.InfoText(nullptr), -1);
  EXPECT_TRUE(Calls().empty());

  // A bound entry before the missing one still works: the slot passes its call on.
  uint8_t byte = 0;
  EXPECT_EQ(fet.Read(0x1100, &byte, 1), -1);  // not initialised: the library refuses
  EXPECT_EQ(CallsNamed("MSP430_Memory").size(), 1u);
}

TEST_F(FetAdapterTest, OpenInitialisesSuppliesIdentifiesAndConfigures) {
  FetAdapter fet;
  ASSERT_TRUE(fet.libraryLoaded);
  Prepare(fet);
  std::memset(info_.idBlock, 0x5C, sizeof info_.idBlock);
  info_.configValue = 0x12345678;
  ASSERT_TRUE(fet.Open());
  EXPECT_TRUE(fet.isOpen);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"MSP430_Initialize(\"LPT1\")", "MSP430_VCC(3600)",
                                               "MSP430_Identify(104, 0)", "MSP430_Configure(0, 1)"}));
  EXPECT_EQ(info_.marker, 0xAA55);
  EXPECT_EQ(info_.deviceIndex, 7);
  EXPECT_STREQ(info_.name, "MSP430F149");
  EXPECT_EQ(info_.mainStart, 0x1100);
  EXPECT_EQ(info_.mainEnd, 0xFFFFu);
  EXPECT_EQ(info_.infoStart, 0x1000);
  EXPECT_EQ(info_.infoEnd, 0x10FF);
  EXPECT_EQ(info_.ramEnd, 0x09FF);
  EXPECT_EQ(info_.idBlock[0], 0x5C);  // past the library's 104 bytes nothing changes
  EXPECT_EQ(info_.configValue, 0x12345678u);
  EXPECT_EQ(fet.libraryVersion, 30400);

  ClearLog();
  EXPECT_TRUE(fet.Close());
  EXPECT_FALSE(fet.isOpen);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"MSP430_Reset(7, 1, 1)", "MSP430_Close(0)"}));
  ClearLog();
  EXPECT_TRUE(fet.Close());  // closed already: no call
  EXPECT_TRUE(Calls().empty());
}

TEST_F(FetAdapterTest, WithoutApplyVccTheSupplyIsNeverTouched) {
  FetAdapter fet;
  fet.applyVcc = false;
  Prepare(fet);
  ASSERT_TRUE(fet.Open());
  char text[kInfoTextSize];
  EXPECT_EQ(fet.InfoText(text), 0);
  EXPECT_TRUE(fet.Close());
  EXPECT_TRUE(CallsNamed("MSP430_VCC").empty());
  EXPECT_EQ(CallsNamed("MSP430_Identify").size(), 1u);
}

TEST_F(FetAdapterTest, FailedStepEndsOpenWithTheLibrarysError) {
  FetAdapter fet;
  Prepare(fet);
  info_.vcc = 5000;  // more than the tool gives
  EXPECT_FALSE(fet.Open());
  EXPECT_FALSE(fet.isOpen);
  EXPECT_TRUE(CallsNamed("MSP430_Identify").empty());
  int number = fet.LastError();
  EXPECT_EQ(number, 10);
  EXPECT_STREQ(fet.ErrorText(number), "Could not set device Vcc");
  EXPECT_EQ(fet.LastError(), 0);  // the library clears its number when asked

  Prepare(fet, "sim:Device_unknown");  // a part that no row describes
  EXPECT_FALSE(fet.Open());
  EXPECT_EQ(fet.LastError(), 5);
  EXPECT_TRUE(CallsNamed("MSP430_Configure").empty());
  EXPECT_TRUE(CallsNamed("MSP430_Close").empty());  // nothing is closed after a failed Open
}

TEST_F(FetAdapterTest, EndAddressFixUps) {
  struct {
    uint16_t infoStart, infoEnd;
    uint32_t mainEnd;
    uint16_t wantInfoEnd;
    uint32_t wantMainEnd;
  } cases[] = {
      {0x1000, 0, 0, 0x10FF, 0xFFFF},      {0x1080, 0, 0, 0x10FF, 0xFFFF},
      {0xEF00, 0, 0xF7FF, 0xEFFF, 0xF7FF}, {0x1000, 0x107F, 0, 0x107F, 0xFFFF},
      {0x1000, 0x10FF, 0x1FFFF, 0x10FF, 0x1FFFF},
  };
  for (const auto& c : cases) {
    DeviceInfo info{};
    info.infoStart = c.infoStart, info.infoEnd = c.infoEnd, info.mainEnd = c.mainEnd;
    FetAdapter::FixRecordEnds(info);
    EXPECT_EQ(info.infoEnd, c.wantInfoEnd) << std::hex << c.infoStart;
    EXPECT_EQ(info.mainEnd, c.wantMainEnd) << std::hex << c.infoStart;
  }

  // Libraries that leave the ends out, or pack the record tighter, still give a usable map.
  for (const char* shape : {"short", "packed"}) {
    setenv("MSP430_SIM_FET_RECORD", shape, 1);
    FetAdapter fet;
    Prepare(fet, "sim:MSP430F1611");
    ASSERT_TRUE(fet.Open()) << shape;
    EXPECT_EQ(info_.mainEnd, 0xFFFFu) << shape;
    EXPECT_EQ(info_.infoEnd, 0x10FF) << shape;
    EXPECT_EQ(info_.mainStart, 0x4000) << shape;
    fet.Close();
  }
}

TEST_F(FetAdapterTest, InfoTextInitialisesWithoutOpening) {
  FetAdapter fet;
  Prepare(fet, "TIUSB");
  char text[kInfoTextSize];
  ASSERT_EQ(fet.InfoText(text), 0);
  EXPECT_STREQ(text, "msp430.dll v30400");
  EXPECT_FALSE(fet.isOpen);
  EXPECT_TRUE(CallsNamed("MSP430_Close").empty());
  ClearLog();
  ASSERT_TRUE(fet.Open());  // a job after the information still opens
  EXPECT_EQ(Calls().front(), "MSP430_Initialize(\"TIUSB\")");
  fet.Close();
}

TEST_F(FetAdapterTest, MemorySlotsActOnTheDevice) {
  FetAdapter fet;
  Prepare(fet, "sim:MSP430F1611");
  ASSERT_TRUE(fet.Open());
  EXPECT_STREQ(info_.name, "MSP430F1611");
  EXPECT_EQ(info_.deviceIndex, 42);

  std::vector<uint8_t> data(1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  EXPECT_EQ(fet.Erase(EraseAll, 0x1000, 0), 0);
  EXPECT_EQ(fet.BlankCheck(0x1000, 0x100), 0);
  EXPECT_EQ(fet.BlankCheck(0x4000, 0xC000), 0);
  EXPECT_EQ(fet.Write(0x4000, data.data(), 1024), 0);
  EXPECT_EQ(fet.Verify(0x4000, data.data(), 1024), 0);
  std::vector<uint8_t> back(1024);
  EXPECT_EQ(fet.Read(0x4000, back.data(), 1024), 0);
  EXPECT_EQ(back, data);
  EXPECT_EQ(fet.BlankCheck(0x4000, 2), -1);
  EXPECT_EQ(fet.LastError(), 28);

  data[5] ^= 0x10;
  EXPECT_EQ(fet.Verify(0x4000, data.data(), 1024), -1);
  EXPECT_EQ(fet.LastError(), 28);
  EXPECT_STREQ(fet.ErrorText(28), "Verification error");

  // Flash takes no 0 -> 1 without an erase: the verifying write refuses.
  uint8_t ones[2] = {0xFF, 0xFF};
  EXPECT_EQ(fet.Write(0x4000, ones, 2), -1);
  EXPECT_EQ(fet.LastError(), 7);
  EXPECT_EQ(fet.Erase(EraseSegment, 0x4000, 512), 0);
  EXPECT_EQ(fet.BlankCheck(0x4000, 512), 0);
  EXPECT_EQ(fet.BlankCheck(0x4200, 2), -1);  // the next segment keeps its bytes
  EXPECT_EQ(fet.Erase(EraseSegment, 0x0200, 512), -1);
  EXPECT_EQ(fet.LastError(), 14);
  EXPECT_EQ(fet.Erase(EraseMain, 0, 0), 0);
  EXPECT_EQ(fet.BlankCheck(0x4200, 0xBE00), 0);

  uint8_t info[2] = {0x12, 0x34};
  EXPECT_EQ(fet.Write(0x1000, info, 2), 0);
  EXPECT_EQ(fet.Erase(EraseMain, 0, 0), 0);
  EXPECT_EQ(fet.Verify(0x1000, info, 2), 0);  // information memory outlives a main erase
  EXPECT_EQ(fet.Erase(EraseAll, 0, 0), 0);
  EXPECT_EQ(fet.BlankCheck(0x1000, 2), 0);

  EXPECT_EQ(fet.Write(0x0200, info, 2), 0);  // RAM takes anything
  EXPECT_EQ(fet.Read(0x0200, back.data(), 2), 0);
  EXPECT_EQ(back[1], 0x34);
  EXPECT_EQ(fet.Write(0x0FF0, info, 2), -1);  // ROM
  EXPECT_EQ(fet.Read(0xFFFF, back.data(), 2), -1);
  EXPECT_EQ(fet.LastError(), 3);
  EXPECT_EQ(fet.Reset(7, 1, 1), 0);
  EXPECT_EQ(fet.Reset(8, 1, 1), -1);
  EXPECT_EQ(fet.LastError(), 3);

  EXPECT_EQ(CallsNamed("MSP430_VerifyMem(16384, 1024)").size(), 2u);
  EXPECT_EQ(CallsNamed("MSP430_Memory(16384, 1024, 1)").size(), 1u);
  EXPECT_EQ(CallsNamed("MSP430_Memory(16384, 1024, 0)").size(), 1u);
  EXPECT_EQ(CallsNamed("MSP430_Erase(0, 16384, 512)").size(), 1u);
  EXPECT_TRUE(fet.Close());
}

TEST_F(FetAdapterTest, SecureBlowsTheFuseAndLocksJtagOut) {
  FetAdapter fet;
  Prepare(fet);
  ASSERT_TRUE(fet.Open());
  EXPECT_EQ(fet.Secure(), 0);
  uint8_t byte;
  EXPECT_EQ(fet.Read(0x1100, &byte, 1), -1);
  EXPECT_EQ(fet.LastError(), 30);
  EXPECT_EQ(fet.Secure(), -1);
  EXPECT_TRUE(fet.Close());  // reset by line and power still works
}

TEST_F(FetAdapterTest, FlashPersistsFromOneRunToTheNext) {
  const uint8_t serial[4] = {0x31, 0x32, 0x33, 0x34};
  {
    FetAdapter fet;
    Prepare(fet);
    ASSERT_TRUE(fet.Open());
    ASSERT_EQ(fet.Erase(EraseAll, 0, 0), 0);
    ASSERT_EQ(fet.Write(0x1000, serial, 4), 0);
    ASSERT_TRUE(fet.Close());
  }
  setenv("MSP430_SIM_DEVICE", "MSP430F149", 1);
  FetAdapter fet;
  Prepare(fet, "LPT2");
  ASSERT_TRUE(fet.Open());
  EXPECT_EQ(fet.Verify(0x1000, serial, 4), 0);
  EXPECT_EQ(fet.BlankCheck(0x1100, 0xEF00), 0);
  EXPECT_TRUE(fet.Close());
}

}  // namespace
