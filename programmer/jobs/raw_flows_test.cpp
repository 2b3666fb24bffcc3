// Jobs through the parallel-port JTAG adapter against the simulated port and target.
#include <gtest/gtest.h>

#include "programmer/jobs/job_test_support.h"
#include "programmer/jtag/raw_jtag_adapter.h"
#include "simulators/parallel_port_sim.h"

namespace {

class RawJobTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    unsetenv("MSP430_SIM_STATE");
    raw_.jtag.SelectPort("sim:MSP430F1611");
    Attach(raw_, "sim:MSP430F1611");
  }
  DeviceModel& Device() { return *AttachedSimPort(raw_.jtag.portAccess)->Device(); }

  RawJtagAdapter raw_;
};

TEST_F(RawJobTest, DeviceIdDumpShowsTheIdentificationBlockAndTheFuses) {
  image_.SetByte(0x4000, 0x12);
  RunJob(JobDumpDeviceId);
  EXPECT_EQ(exchange_.LogTexts(), (std::vector<std::string>{
                                      "Initialize..", "Device: MSP430F1611. Info(0x1000-0x10FF), Main:(0x4000-0xFFFF)"}));
  EXPECT_EQ(image_.LowAddress(), 0x0FF0u);
  EXPECT_EQ(image_.HighAddress(), 0x1001u);
  for (uint32_t a = 0x0FF0; a <= 0x0FFF; ++a) EXPECT_EQ(image_.GetCell(a), Device().ReadByte(a)) << std::hex << a;
  EXPECT_EQ(image_.GetCell(0x1000), Device().ConfigFuses());
  EXPECT_EQ(image_.GetCell(0x1001), 0x00);
  EXPECT_EQ(image_.GetCell(0x4000) & CellEmpty, CellEmpty);
  EXPECT_FALSE(probe_->isOpen);
}

TEST_F(RawJobTest, AutoProgramsAndVerifiesOverJtag) {
  for (uint32_t a = 0xF000; a < 0xF000 + 600; ++a) image_.SetByte(a, static_cast<uint8_t>(a ^ 0x3C));
  RunJob(kDefaultAutoFlags);
  auto log = exchange_.LogTexts();
  ASSERT_EQ(log.size(), 6u) << ::testing::PrintToString(log);
  EXPECT_EQ(log.back(), "Verifying device memory programming..OK");
  EXPECT_EQ(Device().ReadByte(0xF123), static_cast<uint8_t>(0xF123 ^ 0x3C));
  EXPECT_EQ(runner_->requestedDevice, 42u);
}

}  // namespace
