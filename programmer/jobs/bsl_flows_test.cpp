// Whole jobs through the bootstrap-loader adapter against the simulated ROM loader, in process.
#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <regex>

#include "programmer/image/image_files.h"
#include "programmer/jobs/job_test_support.h"

namespace {

constexpr uint8_t kRxDataBlock = 0x12;

class BslJobTest : public LoaderJobTest {
 protected:
  void Fill(uint32_t start, uint32_t count) {
    for (uint32_t a = start; a < start + count; ++a) image_.SetByte(a, static_cast<uint8_t>(a * 5 + 1));
  }

  // The pattern's byte at an address, as the verify lines print it.
  static std::string Hex2(uint32_t address) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", static_cast<uint8_t>(address * 5 + 1));
    return text;
  }

  std::vector<std::string> Tail(size_t count) {
    auto log = exchange_.LogTexts();
    return std::vector<std::string>(log.end() - static_cast<long>(std::min(count, log.size())), log.end());
  }

  size_t Count(const std::string& op) {
    auto calls = probe_->Calls();
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](auto& c) { return c.op == op; }));
  }

};

// The loader gives no configuration fuses, so an F149 is found as no row and taken as "DEFAULT".
const std::string kDeviceLine = "Device: DEFAULT. Info(0x1000-0x10FF), Main:(0x1100-0xFFFF)";

TEST_F(BslJobTest, AutoRunsIdentificationEraseBlankCheckProgramAndVerifyInThatOrder) {
  UseLoader("sim:MSP430F149");
  Fill(0x1000, 0x80);
  Fill(0xC000, 2500);
  RunJob(kDefaultAutoFlags);
  EXPECT_EQ(exchange_.LogTexts(),
            (std::vector<std::string>{"Initialize..", kDeviceLine, "Erasing flash memory..OK",
                                      "Verifying device memory erasure..OK", "Programming the device memory..OK",
                                      "Verifying device memory programming..OK"}));
  const std::regex stamped(R"(\d\d:\d\d:\d\d  \S.*)");
  for (const auto& line : exchange_.Log()) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  EXPECT_FALSE(probe_->isOpen);
  // The loader moves runs of 1000 bytes.
  auto calls = probe_->Calls();
  std::vector<uint32_t> writes;
  for (const auto& c : calls)
    if (c.op == "Write") writes.push_back(c.length);
  EXPECT_EQ(writes, (std::vector<uint32_t>{0x80, 1000, 1000, 500}));
  for (uint32_t a : {0x1000u, 0xC000u, 0xC9C3u}) EXPECT_EQ(target_->Device().ReadByte(a), static_cast<uint8_t>(a * 5 + 1));
}

// The loader takes whole words: the byte after an odd run is sent too, and must not change a flash
// byte the image does not hold.
TEST_F(BslJobTest, AnOddRunLeavesTheByteAfterItErased) {
  UseLoader("sim:MSP430F149");
  Fill(0xC000, 4);
  Fill(0xC100, 3);
  RunJob(JobErase | JobProgram);
  EXPECT_EQ(Tail(1), (std::vector<std::string>{"Programming the device memory..OK"}));
  EXPECT_EQ(target_->Device().ReadByte(0xC102), static_cast<uint8_t>(0xC102 * 5 + 1));
  EXPECT_EQ(target_->Device().ReadByte(0xC103), 0xFF);
}

TEST_F(BslJobTest, CancelBetweenJobsKeepsTheLoaderOpenForTheNext) {
  UseLoader("sim:MSP430F149");
  Gate erased, resume;
  exchange_.onSend = [&](uint32_t code, intptr_t argument) {
    if (code == NotifyStatus && std::string(ArgumentText(argument)) == "OK" && !erased.Wait(std::chrono::milliseconds(0))) {
      erased.Open();
      resume.Wait();
    }
  };
  exchange_.Clear();
  runner_->StartJob(JobErase | JobBlankCheck);
  ASSERT_TRUE(erased.Wait());
  {
    DelayedOpen release(resume, std::chrono::milliseconds(10));
    runner_->StartJob(JobCancel);
  }
  ASSERT_TRUE(exchange_.WaitForJobEnd());
  ASSERT_TRUE(runner_->WaitForWorkers(5000));
  exchange_.onSend = nullptr;
  EXPECT_TRUE(probe_->isOpen);

  Fill(0x2000, 16);
  RunJob(JobProgram | JobVerify);
  EXPECT_EQ(exchange_.LogTexts(), (std::vector<std::string>{"Programming the device memory..OK",
                                                            "Verifying device memory programming..OK"}));
  EXPECT_EQ(Count("Open"), 1u);
  EXPECT_FALSE(probe_->isOpen);
}

TEST_F(BslJobTest, VerifyFindsTheBytesTheDeviceDoesNotHold) {
  UseLoader("sim:MSP430F149");
  Fill(0x8000, 300);
  RunJob(JobErase | JobProgram);
  image_.SetByte(0x8005, 0x00);
  image_.SetByte(0x8100, 0x00);
  image_.SetByte(0x8101, 0x00);
  RunJob(JobVerify);
  EXPECT_EQ(Tail(5), (std::vector<std::string>{"Verifying device memory programming..", "Verify failed. Found 3 errors",
                                                "  0x8005: device 0x" + Hex2(0x8005) + ", file 0x00",
                                                "  0x8100: device 0x" + Hex2(0x8100) + ", file 0x00",
                                                "  0x8101: device 0x" + Hex2(0x8101) + ", file 0x00"}));
  EXPECT_EQ(image_.FirstErrorCell(), 0x8005u);
}

TEST_F(BslJobTest, AFailedRunFlagsItsCellsWithTheLoadersError) {
  // Count the commands of a clean run, then let the loader refuse the first block of the second run.
  UseLoader("sim:MSP430F149");
  Fill(0x4000, 2500);
  RunJob(JobProgram);
  const auto& log = target_->Loader().Log();
  auto second = std::find_if(log.begin(), log.end(),
                             [](const BslCommandRecord& r) { return r.command == kRxDataBlock && r.address == 0x4000 + 1000; });
  ASSERT_NE(second, log.end());
  const long failing = second - log.begin() + 1;

  // Refused at every sending: a single refusal would be taken for line noise and sent again.
  UseLoader("sim:MSP430F149,fault=nak@" + std::to_string(failing) + ",fault=nak@" + std::to_string(failing + 1) +
      ",fault=nak@" + std::to_string(failing + 2));
  RunJob(JobProgram);
  EXPECT_EQ(Tail(2), (std::vector<std::string>{"Programming the device memory..", "Error. NAK received"}));
  for (uint32_t a : {0x4000u + 999, 0x4000u + 2000}) EXPECT_EQ(image_.GetCell(a) & CellError, 0) << std::hex << a;
  for (uint32_t a : {0x4000u + 1000, 0x4000u + 1999}) EXPECT_EQ(image_.GetCell(a) & CellError, CellError) << std::hex << a;
  EXPECT_FALSE(probe_->isOpen);
}

TEST_F(BslJobTest, AStepThatResentFramesSaysHowManyAndTheDeviceHoldsTheImage) {
  // Count the commands of a clean run, then garble the answer to the second block of a new one.
  UseLoader("sim:MSP430F149");
  Fill(0x4000, 2500);
  RunJob(JobErase | JobProgram | JobVerify);
  const auto& log = target_->Loader().Log();
  auto second = std::find_if(log.begin(), log.end(),
                             [](const BslCommandRecord& r) { return r.command == kRxDataBlock && r.address == 0x4000 + 250; });
  ASSERT_NE(second, log.end());
  const long garbled = second - log.begin() + 1;

  UseLoader("sim:MSP430F149,fault=flip@" + std::to_string(garbled) + ",fault=drop@" + std::to_string(garbled + 3));
  RunJob(JobErase | JobProgram | JobVerify);
  EXPECT_EQ(exchange_.LogTexts(),
            (std::vector<std::string>{"Initialize..", kDeviceLine, "Erasing flash memory..OK",
                                      "Programming the device memory..OK", "Frames resent after line faults: 2",
                                      "Verifying device memory programming..OK"}));
  for (uint32_t a = 0x4000; a < 0x4000 + 2500; ++a) ASSERT_EQ(target_->Device().ReadByte(a), static_cast<uint8_t>(a * 5 + 1)) << std::hex << a;
}

TEST_F(BslJobTest, ReadAndDumpsFillTheImageFromTheDevice) {
  UseLoader("sim:MSP430F149");
  Fill(0x1010, 4);
  Fill(0xFF00, 4);
  RunJob(JobErase | JobProgram);
  image_.Clear();
  RunJob(JobRead);
  EXPECT_EQ(Tail(1), (std::vector<std::string>{"Reading device memory..OK"}));
  EXPECT_EQ(image_.GetCell(0x1010), static_cast<uint8_t>(0x1010 * 5 + 1));
  EXPECT_EQ(image_.GetCell(0xFF03), static_cast<uint8_t>(0xFF03 * 5 + 1));
  EXPECT_EQ(image_.GetCell(0x1100), 0xFF);
  EXPECT_EQ(image_.HighAddress(), 0xFFFFu);

  RunJob(JobDumpBsl);
  EXPECT_EQ(Tail(1), (std::vector<std::string>{"Dump device memory..OK"}));
  EXPECT_EQ(image_.LowAddress(), 0x0C00u);
  EXPECT_EQ(image_.HighAddress(), 0x0FEFu);
  EXPECT_EQ(image_.GetCell(0x0C00), target_->Device().ReadByte(0x0C00));

  RunJob(JobDumpRam);
  EXPECT_EQ(Tail(1), (std::vector<std::string>{"Dump device memory..OK"}));
  EXPECT_EQ(image_.LowAddress(), 0x0200u);
  EXPECT_EQ(image_.HighAddress(), 0x09FFu);
}

TEST_F(BslJobTest, WithoutInfoMemoryTheEraseAsksForMainOnly) {
  UseLoader("sim:MSP430F149");
  runner_->eraseInfoMemory = false;
  RunJob(JobErase | JobBlankCheck);
  auto calls = probe_->Calls();
  auto erase = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.op == "Erase"; });
  ASSERT_NE(erase, calls.end());
  EXPECT_EQ(erase->type, EraseMain);
  EXPECT_EQ(Count("BlankCheck"), 1u);
  EXPECT_EQ(Tail(2), (std::vector<std::string>{"Erasing flash memory..OK", "Verifying device memory erasure..OK"}));
}

TEST_F(BslJobTest, SerialWriteEndsAfterFiveBackupAttemptsSinceTheLoaderCannotVerify) {
  UseLoader("sim:MSP430F149");
  uint8_t serial[4] = {1, 2, 3, 4};
  runner_->serialAddress = 0x1010;
  runner_->serialLength = 4;
  runner_->serialBuffer = serial;
  RunJob(JobWriteSerial);
  EXPECT_EQ(Tail(4), (std::vector<std::string>{"Writing device serialization number to 0x1010..",
                                               "Prepare to patch. Backup (0x1000-0x107F) memory..",
                                               "Can't read device memory.", "Error. This function not implemented"}));
  EXPECT_EQ(Count("Verify"), 5u);
  EXPECT_EQ(Count("Erase"), 0u);
  EXPECT_FALSE(runner_->report.serialResult);
  EXPECT_EQ(target_->Device().ReadByte(0x1010), 0xFF);

  // Reading one works.
  RunJob(JobReadSerial);
  EXPECT_EQ(Tail(1), (std::vector<std::string>{"Reading device serialization number at 0x1010..OK"}));
  EXPECT_TRUE(runner_->report.serialResult);
  EXPECT_EQ(serial[0], 0xFF);
}

// A 1.10 loader has no erase check: the default job reads the memory back instead and flashes the
// sample tracker firmware end to end.
TEST_F(BslJobTest, AnOldLoaderTakesTheDefaultJobWithTheSampleFirmware) {
  UseLoader("sim:MSP430F149,bsl=1.10");
  FileContext file(image_);
  ASSERT_GT(ReadTiTxt(file, BURNIX_SOURCE_DIR "/testdata/tracker.t43"), 0) << file.message;
  RunJob(kDefaultAutoFlags);
  EXPECT_EQ(exchange_.LogTexts(),
            (std::vector<std::string>{"Initialize..", kDeviceLine, "Erasing flash memory..OK",
                                      "Verifying device memory erasure..",
                                      "Old BSL version (<=1.10): checking erasure by reading the memory back..OK",
                                      "Programming the device memory..OK", "Verifying device memory programming..OK"}));
  EXPECT_EQ(std::count_if(target_->Loader().Log().begin(), target_->Loader().Log().end(),
                          [](const BslCommandRecord& r) { return r.command == 0x1C; }),
            0);
  for (uint32_t a = image_.LowAddress(); a <= image_.HighAddress(); ++a) {
    if (image_.GetCell(a) & CellEmpty) continue;
    ASSERT_EQ(target_->Device().ReadByte(a), image_.GetCell(a) & 0xFF) << std::hex << a;
  }
}

TEST_F(BslJobTest, AnOldLoaderNamesTheFirstByteThatIsNotErased) {
  UseLoader("sim:MSP430F149,bsl=1.10");
  ASSERT_TRUE(target_->Device().ProgramByte(0x8123, 0xFE));
  Fill(0xC000, 16);
  RunJob(JobBlankCheck | JobProgram);
  EXPECT_EQ(Tail(4), (std::vector<std::string>{"Verifying device memory erasure..",
                                               "Old BSL version (<=1.10): checking erasure by reading the memory back..",
                                               "First byte not erased at 0x8123", "Error.  Device is not erased"}));
  EXPECT_EQ(Count("Write"), 0u);
  for (const BslCommandRecord& r : target_->Loader().Log()) EXPECT_NE(r.command, 0x1C);
}

TEST_F(BslJobTest, AdapterInformationNamesTheLoaderVersion) {
  UseLoader("sim:MSP430F149,bsl=1.61");
  RunJob(JobAdapterInfo);
  EXPECT_EQ(exchange_.LogTexts(), (std::vector<std::string>{"Get adapter information:", "Adapter: BSL v1.61"}));
}

// The loader's Open succeeds on the port alone; the first memory command finds the silence.
TEST_F(BslJobTest, ASilentTargetFailsTheFirstStepWithTheLoadersError) {
  UseLoader("sim:MSP430F149,fault=silent@1");
  RunJob(kDefaultAutoFlags);
  EXPECT_EQ(exchange_.LogTexts(), (std::vector<std::string>{"Initialize..", kDeviceLine, "Erasing flash memory..",
                                                            "Error. Synchronization error"}));
  EXPECT_EQ(Count("BlankCheck"), 0u);
  EXPECT_FALSE(probe_->isOpen);
}

}  // namespace
