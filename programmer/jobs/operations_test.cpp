#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "programmer/jobs/job_test_support.h"

namespace {

using OperationsTest = FetJobTest;

const std::string kDeviceLine = "Device: MSP430F149. Info(0x1000-0x10FF), Main:(0x1100-0xFFFF)";

std::vector<AdapterCall> CallsOf(const ProbeAdapter& probe, const std::string& op) {
  std::vector<AdapterCall> found;
  for (const auto& call : probe.Calls())
    if (call.op == op) found.push_back(call);
  return found;
}

std::vector<intptr_t> ArgumentsOf(const RecordingExchange& exchange, uint32_t code) {
  std::vector<intptr_t> found;
  for (const auto& m : exchange.Messages())
    if (m.code == code) found.push_back(m.argument);
  return found;
}

std::string Hex2(uint16_t cell) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", cell & 0xFF);
  return text;
}

// Bytes of a pattern over [start, start + count).
void Fill(MemoryImage& image, uint32_t start, uint32_t count) {
  for (uint32_t a = start; a < start + count; ++a) image.SetByte(a, static_cast<uint8_t>(a * 7 + 3));
}

TEST_F(OperationsTest, AutoIdentifiesThenErasesChecksProgramsAndVerifies) {
  Fill(image_, 0x1000, 0x40);
  Fill(image_, 0xF000, 3000);
  RunJob(kDefaultAutoFlags);
  EXPECT_EQ(exchange_.LogTexts(),
            (std::vector<std::string>{"Initialize..", kDeviceLine, "Erasing flash memory..OK",
                                      "Verifying device memory erasure..OK", "Programming the device memory..OK",
                                      "Verifying device memory programming..OK"}));
  EXPECT_EQ(runner_->requestedDevice, 7u);
  EXPECT_EQ(runner_->jobFlags, 0u);
  EXPECT_FALSE(probe_->isOpen);
  EXPECT_EQ(probe_->Calls().back().op, "Close");
  // Runs of four blocks at most, information memory first.
  auto writes = CallsOf(*probe_, "Write");
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].address, 0x1000u);
  EXPECT_EQ(writes[1].address, 0xF000u);
  EXPECT_EQ(writes[1].length, 1024u);
  EXPECT_EQ(writes[3].length, 3000u - 2048u);
  EXPECT_EQ(image_.GetCell(0xF123) & CellVerified, CellVerified);
}

TEST_F(OperationsTest, AFailingStepEndsTheJobAndClosesTheTarget) {
  Fill(image_, 0x1100, 16);
  RunJob(JobProgram);  // not erased first, so the bytes now differ from blank
  probe_->ClearCalls();
  RunJob(JobBlankCheck | JobProgram | JobVerify);
  EXPECT_EQ(exchange_.LogTexts(), (std::vector<std::string>{"Initialize..", kDeviceLine,
                                                            "Verifying device memory erasure..",
                                                            "Error.  Device is not erased"}));
  EXPECT_TRUE(CallsOf(*probe_, "Write").empty());
  EXPECT_FALSE(probe_->isOpen);
  EXPECT_EQ(ArgumentsOf(exchange_, NotifyErrorMark).back(), 1);
}

TEST_F(OperationsTest, AFailedProgrammingRunFlagsItsCellsAndShowsThem) {
  Fill(image_, 0x1100, 3000);
  probe_->fail = [](const AdapterCall& call) { return call.op == "Write" && call.address == 0x1500; };
  RunJob(JobProgram);
  EXPECT_EQ(exchange_.LogTexts().back(), "Error. Injected failure");
  for (uint32_t a : {0x1100u, 0x14FFu, 0x1900u})
    EXPECT_EQ(image_.GetCell(a) & CellError, 0) << std::hex << a;
  for (uint32_t a : {0x1500u, 0x18FFu}) EXPECT_EQ(image_.GetCell(a) & CellError, CellError) << std::hex << a;
  EXPECT_EQ(ArgumentsOf(exchange_, NotifyShowAddress), (std::vector<intptr_t>{0x1500}));
  EXPECT_EQ(CallsOf(*probe_, "Write").size(), 2u);
  EXPECT_EQ(ArgumentsOf(exchange_, NotifyProgressEnd).size(), 1u);
}

TEST_F(OperationsTest, VerifyCountsAndFlagsTheDifferingBytes) {
  Fill(image_, 0xE000, 600);
  RunJob(JobErase | JobProgram);
  image_.SetByte(0xE010, static_cast<uint8_t>(image_.GetCell(0xE010) ^ 0xFF));
  image_.SetByte(0xE200, static_cast<uint8_t>(image_.GetCell(0xE200) ^ 0x01));
  RunJob(JobVerify);
  auto log = exchange_.LogTexts();
  // The first differences follow the count: address, what the device holds, what the file says.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
            (std::vector<std::string>{"Verifying device memory programming..", "Verify failed. Found 2 errors",
                                      "  0xE010: device 0x" + Hex2(image_.GetCell(0xE010) ^ 0xFF) + ", file 0x" +
                                          Hex2(image_.GetCell(0xE010)),
                                      "  0xE200: device 0x" + Hex2(image_.GetCell(0xE200) ^ 0x01) + ", file 0x" +
                                          Hex2(image_.GetCell(0xE200))}));
  EXPECT_EQ(image_.GetCell(0xE010) & CellError, CellError);
  EXPECT_EQ(image_.GetCell(0xE200) & CellError, CellError);
  EXPECT_EQ(image_.GetCell(0xE011) & (CellError | CellVerified), CellVerified);
  EXPECT_EQ(ArgumentsOf(exchange_, NotifyShowAddress), (std::vector<intptr_t>{0xE010}));
  EXPECT_EQ(ArgumentsOf(exchange_, NotifyErrorMark).back(), 1);
}

TEST_F(OperationsTest, AFailedVerifyListsAtMostEightDifferences) {
  Fill(image_, 0xE000, 16);  // no byte of the pattern is 0xFF there
  RunJob(JobErase | JobVerify);
  auto log = exchange_.LogTexts();
  auto count = std::find(log.begin(), log.end(), "Verify failed. Found 16 errors");
  ASSERT_NE(count, log.end());
  EXPECT_EQ(log.end() - count - 1, 8);
  EXPECT_EQ(log.back(), "  0xE007: device 0xFF, file 0x" + Hex2(image_.GetCell(0xE007)));
}

// Nothing programmed or compared is no success: an empty image, or one wholly outside the flash
// (a text file loaded as binary lands at 0 to the file's size).
TEST_F(OperationsTest, AnImageWithoutFlashBytesFailsProgramAndVerify) {
  struct Case {
    uint32_t start, count;
    const char* message;
  } cases[] = {
      {0, 0, "Error. The image holds no data"},
      {0, 2493,
       "Error. The image (0x0000-0x09BC) holds no byte of the device's flash: Info(0x1000-0x10FF), "
       "Main:(0x1100-0xFFFF)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    image_.Clear();
    Fill(image_, c.start, c.count);
    for (uint32_t flag : {JobProgram, JobVerify}) {
      probe_->ClearCalls();
      RunJob(flag);
      EXPECT_EQ(exchange_.LogTexts().back(), c.message);
      EXPECT_EQ(ArgumentsOf(exchange_, NotifyErrorMark).back(), 1);
      EXPECT_TRUE(CallsOf(*probe_, "Write").empty());
    }
  }
}

TEST_F(OperationsTest, ImageBeyondTheDeviceIsClampedWithWarnings) {
  Fill(image_, 0x0200, 16);   // RAM
  Fill(image_, 0x1000, 16);
  Fill(image_, 0xFFF0, 16);
  Fill(image_, 0x10000, 16);  // beyond 64 KB
  RunJob(JobErase | JobProgram);
  auto log = exchange_.LogTexts();
  EXPECT_EQ(std::vector<std::string>(log.begin() + 3, log.end()),
            (std::vector<std::string>{"Programming the device memory..", "Warning: Device memory started at 0x1000",
                                      "Warning: Device memory end at 0xFFFFOK"}))
      << "the result goes to the step's last line, as the window shows it";
  auto writes = CallsOf(*probe_, "Write");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].address, 0x1000u);
  EXPECT_EQ(writes[1].address, 0xFFF0u);
  EXPECT_EQ(writes[1].length, 16u);
  EXPECT_EQ(ArgumentsOf(exchange_, NotifyProgressBegin), (std::vector<intptr_t>{0xFFFF}));
}

// Erase info memory on and off: the erase type, the ranges checked, where programming starts and
// what verifying compares.
TEST_F(OperationsTest, EraseInfoMemoryDecidesWhatIsErasedCheckedAndProgrammed) {
  struct Case {
    bool eraseInfo;
    int eraseType;
    size_t blankChecks;
    uint32_t firstWrite;
    const char* verifyResult;
  };
  const Case cases[] = {
      {true, EraseAll, 2, 0x1000, "Verifying device memory programming..OK"},
      // The information bytes are not programmed but still compared: blank against the image.
      {false, EraseMain, 1, 0x2000, "Verify failed. Found 32 errors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.eraseInfo);
    // The device's information memory is blank for both cases.
    runner_->eraseInfoMemory = true;
    RunJob(JobErase);
    image_.Clear();
    Fill(image_, 0x1000, 32);
    Fill(image_, 0x2000, 32);
    runner_->eraseInfoMemory = c.eraseInfo;
    probe_->ClearCalls();
    RunJob(kDefaultAutoFlags);
    auto erases = CallsOf(*probe_, "Erase");
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(erases[0].type, c.eraseType);
    EXPECT_EQ(erases[0].address, 0x1100u);
    EXPECT_EQ(erases[0].length, 0xEF00u);
    auto checks = CallsOf(*probe_, "BlankCheck");
    ASSERT_EQ(checks.size(), c.blankChecks);
    EXPECT_EQ(checks.back().address, 0x1100u);
    if (c.blankChecks == 2) {
      EXPECT_EQ(checks[0].address, 0x1000u);
    }
    EXPECT_EQ(CallsOf(*probe_, "Write").front().address, c.firstWrite);
    auto log = exchange_.LogTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), c.verifyResult), log.end());
  }
}

TEST_F(OperationsTest, ReadFillsTheImageWithInformationMemoryAndMainFlash) {
  Fill(image_, 0x1040, 8);
  Fill(image_, 0xC000, 8);
  RunJob(JobErase | JobProgram);
  MemoryImage expected;
  expected.Clear();
  Fill(expected, 0x1040, 8);
  Fill(expected, 0xC000, 8);
  image_.Clear();
  image_.SetByte(0x0300, 1);  // a read starts from a clear image
  RunJob(JobRead);
  EXPECT_EQ(exchange_.LogTexts().back(), "Reading device memory..OK");
  EXPECT_EQ(image_.LowAddress(), 0x1000u);
  EXPECT_EQ(image_.HighAddress(), 0xFFFFu);
  EXPECT_EQ(image_.GetCell(0x0300) & CellEmpty, CellEmpty);
  for (uint32_t a : {0x1040u, 0x1047u, 0xC000u, 0xC007u}) EXPECT_EQ(image_.GetCell(a), expected.GetCell(a));
  EXPECT_EQ(image_.GetCell(0xC008), 0xFF);
  auto reads = CallsOf(*probe_, "Read");
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads[0].address, 0x1000u);
  EXPECT_EQ(reads[0].length, 0x100u);
  EXPECT_EQ(reads[1].address, 0x1100u);
  EXPECT_EQ(reads[1].length, 512u);
  EXPECT_EQ(reads.back().address + reads.back().length, 0x10000u);
  // A byte count as its range, addresses as its positions.
  EXPECT_EQ(ArgumentsOf(exchange_, NotifyProgressBegin), (std::vector<intptr_t>{0xFF + 0xEEFF + 2}));
  EXPECT_EQ(ArgumentsOf(exchange_, NotifyProgressPos).back(), 0x10000);
  EXPECT_EQ(ArgumentsOf(exchange_, NotifyShowAddress), (std::vector<intptr_t>{0x1000}));
}

TEST_F(OperationsTest, DumpsLeaveOnlyTheDumpedRangeInTheImage) {
  struct Case {
    uint32_t flag;
    uint32_t start, length;
  };
  // The F149's last RAM address is 0x09FF.
  for (Case c : {Case{JobDumpRam, 0x0200, 0x0800}, Case{JobDumpBsl, 0x0C00, 0x03F0}}) {
    SCOPED_TRACE(c.flag);
    Fill(image_, 0x1100, 16);
    probe_->ClearCalls();
    RunJob(c.flag);
    EXPECT_EQ(exchange_.LogTexts().back(), "Dump device memory..OK");
    auto reads = CallsOf(*probe_, "Read");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].address, c.start);
    EXPECT_EQ(reads[0].length, c.length);
    EXPECT_EQ(image_.LowAddress(), c.start);
    EXPECT_EQ(image_.HighAddress(), c.start + c.length - 1);
    EXPECT_EQ(image_.GetCell(0x1100) & CellEmpty, CellEmpty);
  }
}

TEST_F(OperationsTest, AdapterInformationNeedsNoOpenTarget) {
  RunJob(JobAdapterInfo);
  auto log = exchange_.LogTexts();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "Get adapter information:");
  EXPECT_EQ(log[1].rfind("Adapter: msp430.dll v", 0), 0u) << log[1];
  EXPECT_TRUE(CallsOf(*probe_, "Open").empty());
}

// A flag that names no step still has the closed target identified before the job ends.
TEST_F(OperationsTest, AJobWithoutAKnownStepStillIdentifiesTheTarget) {
  RunJob(0x20);
  EXPECT_EQ(exchange_.LogTexts(), (std::vector<std::string>{"Initialize..", kDeviceLine}));
  EXPECT_EQ(runner_->requestedDevice, 7u);
  EXPECT_EQ(CallsOf(*probe_, "Open").size(), 1u);
  EXPECT_FALSE(probe_->isOpen);
}

TEST_F(OperationsTest, DeviceIdDumpIsForTheParallelPortOnly) {
  RunJob(JobDumpDeviceId | JobReset);
  EXPECT_EQ(exchange_.LogTexts(), (std::vector<std::string>{"Avaiable only in RAW mode.."}));
  EXPECT_EQ(ArgumentsOf(exchange_, NotifyErrorMark), (std::vector<intptr_t>{0, 1}));
  EXPECT_TRUE(CallsOf(*probe_, "Open").empty());
}

TEST_F(OperationsTest, ResetAndFuseCallTheAdapterOnce) {
  RunJob(JobReset | JobSecure);
  auto log = exchange_.LogTexts();
  EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.end()),
            (std::vector<std::string>{"Reset target..OK", "Blowing secure fuse..OK"}));
  auto resets = CallsOf(*probe_, "Reset");
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].type, 7);
  EXPECT_EQ(resets[0].address, 1u);
  EXPECT_EQ(resets[0].length, 1u);
}

TEST_F(OperationsTest, ATargetThatCannotBeOpenedEndsTheJob) {
  runner_->requestedDevice = 7;
  probe_->fail = [](const AdapterCall& call) { return call.op == "Open"; };
  RunJob(JobErase | JobProgram);
  EXPECT_EQ(exchange_.LogTexts(), (std::vector<std::string>{"Initialize..", "Error. Injected failure"}));
  EXPECT_EQ(runner_->requestedDevice, 0u);
  EXPECT_EQ(runner_->jobFlags, uint32_t{JobErase | JobProgram});
  EXPECT_EQ(runner_->device.vcc, 3600);
}

TEST_F(OperationsTest, AnUnexpectedFailureInAStepIsCaughtAndEndsTheJob) {
  runner_->image = nullptr;
  RunJob(JobRead | JobSecure);
  EXPECT_EQ(exchange_.LogTexts().back(), "Unhandled exception detected!");
  EXPECT_TRUE(CallsOf(*probe_, "Secure").empty());
  EXPECT_FALSE(probe_->isOpen);
  runner_->image = &image_;
}

TEST_F(OperationsTest, CancelDuringProgrammingEndsTheStepWithoutAResult) {
  Fill(image_, 0x4000, 4000);
  Gate programming, resume;
  exchange_.onSend = [&](uint32_t code, intptr_t) {
    if (code == NotifyProgressPos && !programming.Wait(std::chrono::milliseconds(0))) {
      programming.Open();
      resume.Wait();
    }
  };
  exchange_.Clear();
  runner_->StartJob(JobErase | JobProgram | JobVerify);
  ASSERT_TRUE(programming.Wait());
  {
    DelayedOpen release(resume, std::chrono::milliseconds(10));
    runner_->StopJob();
  }
  ASSERT_TRUE(exchange_.WaitForJobEnd());
  ASSERT_TRUE(runner_->WaitForWorkers(5000));
  EXPECT_EQ(exchange_.LogTexts().back(), "Programming the device memory..");
  EXPECT_EQ(CallsOf(*probe_, "Write").size(), 1u);
  EXPECT_EQ(ArgumentsOf(exchange_, NotifyProgressEnd).size(), 1u);
  EXPECT_FALSE(probe_->isOpen);  // the step ended the job, so the worker closed the target
}

}  // namespace
