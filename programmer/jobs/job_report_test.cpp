// The report a job leaves for its front end, after jobs against the simulated loader and JTAG target.
#include <gtest/gtest.h>

#include "programmer/adapters/adapter_errors.h"
#include "programmer/jobs/job_test_support.h"
#include "programmer/jtag/raw_jtag_adapter.h"

namespace {

class JobReportTest : public LoaderJobTest {
 protected:
  void SetUp() override {
    LoaderJobTest::SetUp();
    for (uint32_t a = 0xC000; a < 0xC000 + 300; ++a) image_.SetByte(a, static_cast<uint8_t>(a * 3 + 1));
  }
  const JobReport& Report() const { return runner_->report; }

  std::unique_ptr<RawJtagAdapter> raw_;
};

TEST_F(JobReportTest, AGoodJobLeavesNoFailureAndEveryStepTaken) {
  UseLoader("sim:MSP430F149");
  RunJob(kDefaultAutoFlags);
  EXPECT_EQ(Report().failedStep, 0u);
  EXPECT_EQ(Report().adapterError, 0);
  EXPECT_EQ(Report().failureText, "");
  EXPECT_FALSE(Report().notBlank);
  EXPECT_EQ(Report().verifyMismatches, 0u);
  EXPECT_TRUE(Report().targetAnswered);
  EXPECT_EQ(Report().lastStep, static_cast<uint32_t>(JobVerify));
  EXPECT_EQ(Report().pendingFlags, 0u);
  EXPECT_FALSE(Report().cancelled);
}

TEST_F(JobReportTest, FindingsOfTheStepsAreCountedNotRead) {
  UseLoader("sim:MSP430F149");
  RunJob(JobErase | JobProgram);
  ASSERT_EQ(Report().failedStep, 0u);

  image_.SetByte(0xC005, 0x00);
  image_.SetByte(0xC100, 0x00);
  RunJob(JobVerify | JobRead);
  EXPECT_EQ(Report().failedStep, static_cast<uint32_t>(JobVerify));
  EXPECT_EQ(Report().verifyMismatches, 2u);
  EXPECT_EQ(Report().adapterError, 0) << "the adapter did not fail: the device differs";
  EXPECT_EQ(Report().failureText, "Verify failed. Found 2 errors");
  EXPECT_EQ(Report().pendingFlags, static_cast<uint32_t>(JobRead)) << "the job ends at the failed step";

  RunJob(JobBlankCheck);
  EXPECT_EQ(Report().failedStep, static_cast<uint32_t>(JobBlankCheck));
  EXPECT_TRUE(Report().notBlank);
  EXPECT_EQ(Report().verifyMismatches, 0u) << "a new job starts a new report";
}

TEST_F(JobReportTest, TheLoadersErrorsAreKeptByNumber) {
  UseLoader("sim:MSP430F149,fault=silent@1");
  RunJob(kDefaultAutoFlags);
  EXPECT_EQ(Report().failedStep, static_cast<uint32_t>(JobErase));
  EXPECT_EQ(Report().adapterError, BslSyncFailed);
  EXPECT_FALSE(Report().targetAnswered) << "the port opened, the target never answered";
  EXPECT_FALSE(Report().passwordRefused);
  EXPECT_EQ(Report().failureText, "Erasing flash memory..");

  // A device with programmed vectors refuses a password of other vectors.
  UseLoader("sim:MSP430F149");
  for (uint32_t a = 0xFFE0; a <= 0xFFFF; ++a) target_->Device().Poke(a, static_cast<uint8_t>(a));
  uint8_t password[kBslPasswordSize];
  for (uint8_t& b : password) b = 0x55;
  bsl_->SetPassword(password);
  RunJob(JobRead);
  EXPECT_EQ(Report().failedStep, static_cast<uint32_t>(JobRead));
  EXPECT_EQ(Report().adapterError, BslPasswordMismatch);
  EXPECT_TRUE(Report().passwordRefused);
}

TEST_F(JobReportTest, ATargetThatCannotBeOpenedFailsTheIdentifyStep) {
  raw_ = std::make_unique<RawJtagAdapter>();
  Attach(*raw_, "sim:none");
  RunJob(JobErase | JobProgram);
  EXPECT_EQ(Report().failedStep, kIdentifyStep);
  EXPECT_EQ(Report().lastStep, kIdentifyStep);
  EXPECT_NE(Report().adapterError, 0);
  EXPECT_EQ(Report().failureText, "Initialize..");
  EXPECT_EQ(Report().pendingFlags, static_cast<uint32_t>(JobErase | JobProgram));
}

}  // namespace
