#include "programmer/adapters/fet_adapter.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/registry_ports.h"
#include "programmer/adapters/device_catalogue.h"

namespace {

const std::string kSimLibrary = BURNIX_BIN_DIR "/libmsp430-sim.so";
const std::string kOldLibrary = BURNIX_BIN_DIR "/libmsp430-sim-old.so";
const std::string kV3Library = BURNIX_BIN_DIR "/libmsp430-sim-v3.so";

const char* const kSwitches[] = {"BURNIX_MSP430_LIBRARY", "MSP430_SIM_FET_LOG",     "MSP430_SIM_STATE",
                                 "MSP430_SIM_DEVICE",     "MSP430_SIM_FET_RECORD",  "MSP430_SIM_FET_VERSION",
                                 "XDG_CONFIG_HOME"};

// The stand-in library with a call log, a state file and the settings in a scratch folder.
class FetAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("fet_adapter_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    log_ = (dir_ / "calls.log").string();
    for (const char* name : kSwitches) unsetenv(name);
    setenv("BURNIX_MSP430_LIBRARY", kSimLibrary.c_str(), 1);
    setenv("MSP430_SIM_FET_LOG", log_.c_str(), 1);
    setenv("MSP430_SIM_STATE", (dir_ / "state.txt").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override {
    // A stand-in left holding a device by a failed Open must not hand it to the next test.
    for (const std::string& path : {kSimLibrary, kV3Library}) {
      if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        if (auto close = reinterpret_cast<fet::Close>(dlsym(handle, "MSP430_Close"))) close(0);
        dlclose(handle);
      }
    }
    for (const char* name : kSwitches) unsetenv(name);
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
  void Prepare(FetAdapter& fet, const char* port = "TIUSB") {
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

TEST_F(FetAdapterTest, WithoutTheLibraryEverySlotFailsAndSaysWhy) {
  std::string missing = (dir_ / "libmsp430.so").string();
  setenv("BURNIX_MSP430_LIBRARY", missing.c_str(), 1);
  FetAdapter fet;
  Prepare(fet);
  EXPECT_FALSE(fet.libraryLoaded);
  EXPECT_FALSE(fet.Open());
  EXPECT_FALSE(fet.isOpen);
  EXPECT_EQ(fet.LastError(), 0);
  // The path tried, the system's reason and the variable that named it.
  EXPECT_EQ(std::string(fet.ErrorText(fet.LastError())),
            "msp430.dll not found (tried " + missing + ", named by BURNIX_MSP430_LIBRARY: " + missing +
                ": cannot open shared object file: No such file or directory)");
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
  if (plain.BindLibrary()) GTEST_SKIP() << "this machine has a libmsp430.so";
  std::string text2 = plain.ErrorText(0);
  EXPECT_EQ(text2.rfind("msp430.dll not found (tried libmsp430.so in the system's library path; "
                        "BURNIX_MSP430_LIBRARY can name the file: libmsp430.so: cannot open shared object file",
                        0),
            0u)
      << text2;
}

TEST_F(FetAdapterTest, TheLibraryIsLoadedOnlyWhenFirstUsed) {
  FetAdapter fet;
  EXPECT_FALSE(fet.libraryLoaded);
  EXPECT_STREQ(fet.ErrorText(0), "msp430.dll not found");  // nothing tried yet
  Prepare(fet);
  char text[kInfoTextSize];
  ASSERT_EQ(fet.InfoText(text), 0);
  EXPECT_TRUE(fet.libraryLoaded);
}

TEST_F(FetAdapterTest, LibraryLackingAFunctionFailsTheBindingAndNamesIt) {
  setenv("BURNIX_MSP430_LIBRARY", kOldLibrary.c_str(), 1);
  FetAdapter fet;
  Prepare(fet);
  EXPECT_FALSE(fet.BindLibrary());
  EXPECT_FALSE(fet.libraryLoaded);
  for (int i = 0; i < kFetEntryCount; ++i) EXPECT_EQ(fet.entries[i] != nullptr, i < 11) << kFetEntryNames[i];
  EXPECT_EQ(std::string(fet.ErrorText(0)), "msp430.dll not found (tried " + kOldLibrary +
                                               ", named by BURNIX_MSP430_LIBRARY: " + kOldLibrary +
                                               ": undefined symbol: MSP430_Secure)");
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

TEST(FetRecordTest, EndAddressFixUps) {
  struct {
    uint16_t infoStart, infoEnd, mainStart;
    uint32_t mainEnd;
    uint16_t wantInfoEnd;
    uint32_t wantMainEnd;
  } cases[] = {
      {0x1000, 0, 0x1100, 0, 0x10FF, 0xFFFF},
      {0x1080, 0, 0x1100, 0, 0x10FF, 0xFFFF},
      {0xEF00, 0, 0xF000, 0xF7FF, 0xEFFF, 0xF7FF},
      {0x1000, 0x107F, 0x1100, 0, 0x107F, 0xFFFF},
      {0x1000, 0x10FF, 0x1100, 0x1FFFF, 0x10FF, 0x1FFFF},
      {0x1000, 0x10FF, 0x1100, 0xFFFFF, 0x10FF, 0xFFFFF},
      // A record read at the wrong offset: the loader start, or a main end below the main start.
      {0x1000, 0x10FF, 0x1100, 0x0C000000, 0x10FF, 0xFFFF},
      {0x1000, 0x10FF, 0x1100, 0x100000, 0x10FF, 0xFFFF},
      {0x1000, 0x10FF, 0x4000, 0x3FFF, 0x10FF, 0xFFFF},
  };
  for (const auto& c : cases) {
    DeviceInfo info{};
    info.infoStart = c.infoStart, info.infoEnd = c.infoEnd, info.mainStart = c.mainStart, info.mainEnd = c.mainEnd;
    FetAdapter::FixRecordEnds(info);
    EXPECT_EQ(info.infoEnd, c.wantInfoEnd) << std::hex << c.infoStart << " " << c.mainEnd;
    EXPECT_EQ(info.mainEnd, c.wantMainEnd) << std::hex << c.infoStart << " " << c.mainEnd;
  }
}

TEST(FetRecordTest, CatalogueRowByNameAndIdentificationBytes) {
  auto id = [](std::vector<uint8_t> head) {
    std::vector<uint8_t> block(16, 0xFF);
    std::copy(head.begin(), head.end(), block.begin());
    return block;
  };
  std::vector<uint8_t> f427 = id({0xF4, 0x27, 0x00});
  f427[0xD] = 0x45;
  struct {
    const char* name;
    std::vector<uint8_t> id;  // empty: not read
    int row;
  } cases[] = {
      {"MSP430F149", id({0xF1, 0x49}), 7},
      {"MSP430F147", id({0xF1, 0x49}), 5},
      {"msp430f149", id({0xF1, 0x49}), 7},
      {"MSP430F169", id({0xF1, 0x69}), 40},  // two rows of that name, told apart by their bytes
      {"MSP430F169", id({0xF1, 0x6C}), 44},
      {"MSP430F1611", id({0xF1, 0x6C}), 42},
      {"MSP430F2131", id({0xF2, 0x13}), 46},                  // "MSP430F21x1"
      {"MSP430F1132", id({0x12, 0x32, 0x10, 0x40}), 17},      // "MSP430F12x2/F11x2"
      {"MSP430F4270", id({0xF4, 0x27}), 34},                  // "MSP430F42x0", by its name alone
      {"MSP430F4999", f427, 19},                              // no row of that name: the first by the bytes
      {"MSP430F149", {}, 7},
      {"MSP430F5438A", {}, kDefaultDeviceRow},
      {"MSP430F5438A", id({0x80, 0x54}), kDefaultDeviceRow},
      {"Device_unknown", id({0x00}), kDefaultDeviceRow},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FetAdapter::CatalogueRow(c.name, c.id.empty() ? nullptr : c.id.data()), c.row) << c.name;
}

// Both generations of the library, through the one adapter.
struct Generation {
  const char* name;
  std::string library;
  std::vector<std::string> identification;  // the calls after Initialize and VCC
  int32_t version;
};

std::ostream& operator<<(std::ostream& out, const Generation& g) { return out << g.name; }

const Generation kGenerations[] = {
    {"Old", kSimLibrary, {"MSP430_Identify(104, 0)", "MSP430_Configure(0, 1)"}, 30400},
    // No verification mode: the library refuses it.
    {"Version3",
     kV3Library,
     {"MSP430_OpenDevice(\"DEVICE_UNKNOWN\", 0, 0, 0)", "MSP430_GetFoundDevice(512)", "MSP430_Memory(4080, 16, 1)"},
     31501001},
};

class FetLibraryTest : public FetAdapterTest, public ::testing::WithParamInterface<Generation> {
 protected:
  void SetUp() override {
    FetAdapterTest::SetUp();
    setenv("BURNIX_MSP430_LIBRARY", GetParam().library.c_str(), 1);
  }
  bool V3() const { return GetParam().version == 31501001; }
};

INSTANTIATE_TEST_SUITE_P(Generations, FetLibraryTest, ::testing::ValuesIn(kGenerations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(FetLibraryTest, OpenInitialisesSuppliesAndIdentifies) {
  FetAdapter fet;
  Prepare(fet);
  std::memset(info_.idBlock, 0x5C, sizeof info_.idBlock);
  info_.configValue = 0x12345678;
  ASSERT_TRUE(fet.Open());
  EXPECT_TRUE(fet.isOpen);
  EXPECT_EQ(fet.versionThree, V3());
  std::vector<std::string> want = {"MSP430_Initialize(\"TIUSB\")", "MSP430_VCC(3600)"};
  want.insert(want.end(), GetParam().identification.begin(), GetParam().identification.end());
  EXPECT_EQ(Calls(), want);
  EXPECT_EQ(info_.marker, 0xAA55);
  EXPECT_EQ(info_.deviceIndex, 7);  // a catalogue row, also where the library numbers its own way
  EXPECT_STREQ(info_.name, "MSP430F149");
  EXPECT_EQ(info_.mainStart, 0x1100);
  EXPECT_EQ(info_.mainEnd, 0xFFFFu);
  EXPECT_EQ(info_.infoStart, 0x1000);
  EXPECT_EQ(info_.infoEnd, 0x10FF);
  EXPECT_EQ(info_.ramEnd, 0x09FF);
  EXPECT_EQ(info_.idBlock[0], 0x5C);  // past the library's 104 bytes nothing changes
  EXPECT_EQ(info_.configValue, 0x12345678u);
  EXPECT_EQ(fet.libraryVersion, GetParam().version);

  ClearLog();
  EXPECT_TRUE(fet.Close());
  EXPECT_FALSE(fet.isOpen);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"MSP430_Reset(7, 1, 1)", "MSP430_Close(0)"}));
  ClearLog();
  EXPECT_TRUE(fet.Close());  // closed already: no call
  EXPECT_TRUE(Calls().empty());
}

TEST_P(FetLibraryTest, RecordOfEachPart) {
  struct {
    const char* port;
    int row;
    uint16_t mainStart, infoEnd, ramEnd;
  } cases[] = {
      {"sim:MSP430F1611", 42, 0x4000, 0x10FF, 0x09FF},
      {"sim:44", 44, 0x1100, 0x10FF, 0x09FF},  // MSP430F169, the second row of that name
      {"sim:MSP430F21x1", 46, 0xE000, 0x10FF, 0x02FF},
      {"sim:MSP430F11x1", 2, 0xF000, 0x10FF, 0x02FF},
  };
  for (const auto& c : cases) {
    FetAdapter fet;
    Prepare(fet, c.port);
    ASSERT_TRUE(fet.Open()) << c.port;
    EXPECT_EQ(info_.deviceIndex, c.row) << c.port;
    EXPECT_STREQ(info_.name, DeviceNames()[c.row]) << c.port;
    EXPECT_EQ(info_.mainStart, c.mainStart) << c.port;
    EXPECT_EQ(info_.mainEnd, 0xFFFFu) << c.port;
    EXPECT_EQ(info_.infoEnd, c.infoEnd) << c.port;
    EXPECT_EQ(info_.ramEnd, c.ramEnd) << c.port;
    EXPECT_TRUE(fet.Close());
  }
}

TEST_P(FetLibraryTest, WithoutApplyVccTheSupplyIsNeverTouched) {
  FetAdapter fet;
  fet.applyVcc = false;
  Prepare(fet);
  ASSERT_TRUE(fet.Open());
  char text[kInfoTextSize];
  EXPECT_EQ(fet.InfoText(text), 0);
  EXPECT_TRUE(fet.Close());
  EXPECT_TRUE(CallsNamed("MSP430_VCC").empty());
  EXPECT_EQ(CallsNamed(V3() ? "MSP430_OpenDevice" : "MSP430_Identify").size(), 1u);
}

TEST_P(FetLibraryTest, FailedStepEndsOpenWithTheLibrarysError) {
  FetAdapter fet;
  Prepare(fet);
  info_.vcc = 5000;  // more than the tool gives
  EXPECT_FALSE(fet.Open());
  EXPECT_FALSE(fet.isOpen);
  EXPECT_EQ(Calls().size(), 2u);  // nothing after the supply
  int number = fet.LastError();
  EXPECT_EQ(number, 10);
  EXPECT_STREQ(fet.ErrorText(number), "Could not set device Vcc");
  EXPECT_EQ(fet.LastError(), 0);  // the library clears its number when asked

  Prepare(fet, "sim:Device_unknown");  // a part that no row describes
  EXPECT_FALSE(fet.Open());
  EXPECT_EQ(fet.LastError(), 5);
  EXPECT_TRUE(CallsNamed("MSP430_Configure").empty());
  EXPECT_TRUE(CallsNamed("MSP430_GetFoundDevice").empty());
  EXPECT_TRUE(CallsNamed("MSP430_Close").empty());  // nothing is closed after a failed Open
}

TEST_P(FetLibraryTest, ToolThatNeedsItsFirmwareFailsAtInitialize) {
  struct {
    const char* version;
    const char* text;
  } cases[] = {
      {"-1", "The FET's firmware must be updated to work with this library (MSP430_Initialize reported version -1)"},
      {"-2", "The FET is in its firmware update loader (MSP430_Initialize reported version -2): let the update "
             "finish, or reconnect the FET"},
  };
  for (const auto& c : cases) {
    setenv("MSP430_SIM_FET_VERSION", c.version, 1);
    ClearLog();
    FetAdapter fet;
    Prepare(fet);
    EXPECT_FALSE(fet.Open());
    EXPECT_EQ(Calls(), std::vector<std::string>{"MSP430_Initialize(\"TIUSB\")"});  // no further call
    EXPECT_STREQ(fet.ErrorText(fet.LastError()), c.text);
    char text[kInfoTextSize] = "";
    EXPECT_EQ(fet.InfoText(text), -1);
    EXPECT_STREQ(fet.ErrorText(fet.LastError()), c.text);
    EXPECT_FALSE(fet.isOpen);
  }
}

TEST_P(FetLibraryTest, InfoTextInitialisesOnlyAClosedAdapter) {
  FetAdapter fet;
  Prepare(fet);
  char text[kInfoTextSize];
  ASSERT_EQ(fet.InfoText(text), 0);
  EXPECT_EQ(text, "msp430.dll v" + std::to_string(GetParam().version));
  EXPECT_FALSE(fet.isOpen);
  EXPECT_TRUE(CallsNamed("MSP430_Close").empty());
  ClearLog();
  ASSERT_TRUE(fet.Open());  // a job after the information still opens
  EXPECT_EQ(Calls().front(), "MSP430_Initialize(\"TIUSB\")");

  // Asked while a job holds the device: Initialize would drop it, so the version already known is told.
  ClearLog();
  ASSERT_EQ(fet.InfoText(text), 0);
  EXPECT_EQ(text, "msp430.dll v" + std::to_string(GetParam().version));
  EXPECT_TRUE(Calls().empty());
  uint8_t byte = 0;
  EXPECT_EQ(fet.Read(0x1100, &byte, 1), 0);  // the device is still there
  fet.Close();
}

TEST_P(FetLibraryTest, PortMapNamesTheUsbToolsTerminal) {
  ASSERT_TRUE(StorePortMapping("FET2", "/dev/ttyACM3"));
  ASSERT_TRUE(StorePortMapping("TIUSB", "/dev/parport0"));  // not a FET's: the name goes as it is
  FetAdapter fet;
  Prepare(fet, "FET2");
  ASSERT_TRUE(fet.Open());
  EXPECT_EQ(Calls().front(), "MSP430_Initialize(\"/dev/ttyACM3\")");
  fet.Close();
  ClearLog();
  Prepare(fet, "TIUSB");
  ASSERT_TRUE(fet.Open());
  EXPECT_EQ(Calls().front(), "MSP430_Initialize(\"TIUSB\")");
  fet.Close();
}

TEST_P(FetLibraryTest, MemorySlotsActOnTheDevice) {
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

  // Flash takes no 0 -> 1 without an erase. In verification mode the write itself fails; the
  // current library has no such mode, and only the verify finds it.
  uint8_t ones[2] = {0xFF, 0xFF};
  if (V3()) {
    EXPECT_EQ(fet.Write(0x4000, ones, 2), 0);
    EXPECT_EQ(fet.Verify(0x4000, ones, 2), -1);
    EXPECT_EQ(fet.LastError(), 28);
  } else {
    EXPECT_EQ(fet.Write(0x4000, ones, 2), -1);
    EXPECT_EQ(fet.LastError(), 7);
  }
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

TEST_P(FetLibraryTest, SecureBlowsTheFuseAndLocksJtagOut) {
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

TEST_P(FetLibraryTest, FlashPersistsFromOneRunToTheNext) {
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
  Prepare(fet, "USB");
  ASSERT_TRUE(fet.Open());
  EXPECT_EQ(fet.Verify(0x1000, serial, 4), 0);
  EXPECT_EQ(fet.BlankCheck(0x1100, 0xEF00), 0);
  EXPECT_TRUE(fet.Close());
}

TEST_F(FetAdapterTest, OldRecordShapesStillGiveAUsableMap) {
  // Libraries that leave the ends out, or pack the record tighter, behind MSP430_Identify.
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

// The current library on its own ground.
class FetVersion3Test : public FetAdapterTest {
 protected:
  void SetUp() override {
    FetAdapterTest::SetUp();
    setenv("BURNIX_MSP430_LIBRARY", kV3Library.c_str(), 1);
  }
};

TEST_F(FetVersion3Test, ParallelPortToolIsRefusedWithTheLibrarysText) {
  FetAdapter fet;
  Prepare(fet, "LPT1");
  EXPECT_FALSE(fet.Open());
  int number = fet.LastError();
  EXPECT_EQ(number, 91);
  EXPECT_STREQ(fet.ErrorText(number), "Parallel port FET (MSP-FETP430IF) is no longer supported.");
  EXPECT_EQ(CallsNamed("MSP430_Initialize"), std::vector<std::string>{"MSP430_Initialize(\"LPT1\")"});
  EXPECT_TRUE(CallsNamed("MSP430_VCC").empty());
}

TEST_F(FetVersion3Test, FoundRecordWithoutDeviceIsNoDevice) {
  setenv("MSP430_SIM_FET_RECORD", "empty", 1);
  FetAdapter fet;
  Prepare(fet);
  EXPECT_FALSE(fet.Open());
  EXPECT_FALSE(fet.isOpen);
  EXPECT_STREQ(fet.ErrorText(fet.LastError()), "Could not find device: the library reported no device record");
  EXPECT_EQ(info_.marker, 0);  // the job's record is left as it was
  EXPECT_TRUE(CallsNamed("MSP430_Memory").empty());
}

TEST_F(FetVersion3Test, EraseAllReachesTheLockedSegmentAOf2xxParts) {
  // Information memory and code programmed before, as the state file holds them.
  std::ofstream(dir_ / "state.txt") << "@10C0\n12 34 56 78\n@E000\nAA 55\nq\n";
  FetAdapter fet;
  Prepare(fet, "sim:MSP430F21x1");
  ASSERT_TRUE(fet.Open());
  EXPECT_EQ(fet.BlankCheck(0x10C0, 4), -1);
  fet.LastError();

  // The library by itself leaves segment A alone in a mass erase...
  void* handle = dlopen(kV3Library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto erase = reinterpret_cast<fet::Erase>(dlsym(handle, "MSP430_Erase"));
  ASSERT_NE(erase, nullptr);
  EXPECT_EQ(erase(EraseAll, 0xE000, 0x2000), 0);
  dlclose(handle);
  EXPECT_EQ(fet.BlankCheck(0xE000, 0x2000), 0);
  EXPECT_EQ(fet.BlankCheck(0x1000, 0xC0), 0);
  EXPECT_EQ(fet.BlankCheck(0x10C0, 4), -1);
  fet.LastError();

  // ...the adapter's "erase all" unlocks it first, so the blank check after it passes.
  ClearLog();
  EXPECT_EQ(fet.Erase(EraseAll, 0xE000, 0x2000), 0);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"MSP430_Configure(5, 1)", "MSP430_Erase(2, 57344, 8192)"}));
  EXPECT_EQ(fet.BlankCheck(0x1000, 0x100), 0);
  ClearLog();
  EXPECT_EQ(fet.Erase(EraseMain, 0xE000, 0x2000), 0);  // the main erase needs no unlocking
  EXPECT_TRUE(CallsNamed("MSP430_Configure").empty());
  EXPECT_TRUE(fet.Close());
}

}  // namespace
