// Serial-number writes and reads, and the segment patch under them, on a target whose Verify works.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "programmer/jobs/job_test_support.h"

namespace {

class SerialJobTest : public FetJobTest {
 protected:
  void SetUp() override {
    FetJobTest::SetUp();
    // Information memory and the top of main flash hold a pattern that a patch must keep.
    for (uint32_t a = 0x1000; a < 0x1100; ++a) image_.SetByte(a, static_cast<uint8_t>(a ^ 0x5A));
    for (uint32_t a = 0xF000; a < 0xF400; ++a) image_.SetByte(a, static_cast<uint8_t>(a ^ 0xA5));
    RunJob(JobErase | JobProgram);
    ASSERT_EQ(exchange_.LogTexts().back(), "Programming the device memory..OK");
    probe_->ClearCalls();
  }

  void Request(uint32_t address, std::vector<uint8_t> bytes) {
    serial_ = bytes;
    serial_.resize(bytes.size() + (bytes.size() & 1));
    runner_->serialAddress = address;
    runner_->serialLength = static_cast<uint32_t>(bytes.size());
    runner_->serialBuffer = serial_.data();
  }

  // What the device holds, by a read job into a second image.
  std::vector<uint8_t> DeviceBytes(uint32_t address, uint32_t count) {
    RunJob(JobRead);
    std::vector<uint8_t> bytes;
    for (uint32_t a = address; a < address + count; ++a) bytes.push_back(static_cast<uint8_t>(image_.GetCell(a)));
    return bytes;
  }

  std::vector<uint8_t> Pattern(uint32_t address, uint32_t count, uint8_t mask) {
    std::vector<uint8_t> bytes;
    for (uint32_t a = address; a < address + count; ++a) bytes.push_back(static_cast<uint8_t>(a ^ mask));
    return bytes;
  }

  size_t Count(const std::string& op) {
    auto calls = probe_->Calls();
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](auto& c) { return c.op == op; }));
  }

  bool SerialDoneSent() {
    for (const auto& m : exchange_.Messages())
      if (m.code == NotifySerialDone) return true;
    return false;
  }

  std::vector<uint8_t> serial_;
};

TEST_F(SerialJobTest, WriteMergesTheNumberIntoItsInformationSegment) {
  Request(0x1010, {0x12, 0x34, 0x56, 0x78});
  RunJob(JobWriteSerial);
  EXPECT_EQ(exchange_.LogTexts(),
            (std::vector<std::string>{"Initialize..",
                                      "Device: MSP430F149. Info(0x1000-0x10FF), Main:(0x1100-0xFFFF)",
                                      "Writing device serialization number to 0x1010..",
                                      "Prepare to patch. Backup (0x1000-0x107F) memory..",
                                      "Process patch. Erase segment..", "Final patch. Write memory..OK"}));
  EXPECT_TRUE(runner_->report.serialResult);
  EXPECT_TRUE(SerialDoneSent());
  auto calls = probe_->Calls();
  auto erase = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.op == "Erase"; });
  ASSERT_NE(erase, calls.end());
  EXPECT_EQ(erase->type, EraseSegment);
  EXPECT_EQ(erase->address, 0x1000u);
  EXPECT_EQ(erase->length, 128u);

  auto expected = Pattern(0x1000, 0x80, 0x5A);
  std::memcpy(expected.data() + 0x10, "\x12\x34\x56\x78", 4);
  EXPECT_EQ(DeviceBytes(0x1000, 0x80), expected);
  // The next segment was left alone.
  EXPECT_EQ(DeviceBytes(0x1080, 0x80), Pattern(0x1080, 0x80, 0x5A));
}

TEST_F(SerialJobTest, WriteInMainFlashPatchesA512ByteSegment) {
  Request(0xF1F0, {0xAB, 0xCD});
  RunJob(JobWriteSerial);
  EXPECT_EQ(exchange_.LogTexts()[3], "Prepare to patch. Backup (0xF000-0xF1FF) memory..");
  EXPECT_TRUE(runner_->report.serialResult);
  auto expected = Pattern(0xF000, 0x200, 0xA5);
  expected[0x1F0] = 0xAB;
  expected[0x1F1] = 0xCD;
  EXPECT_EQ(DeviceBytes(0xF000, 0x200), expected);
}

// Each phase retries five times; its failure ends the write with its own text and leaves the
// device as it was.
TEST_F(SerialJobTest, PhaseFailuresEndTheWriteAndKeepTheOldBytes) {
  struct Case {
    const char* name;
    std::function<bool(const AdapterCall&)> fail;
    std::vector<std::string> tail;
    const char* countedOp;
    size_t count;
  };
  const Case cases[] = {
      {"backup", [](const AdapterCall& c) { return c.op == "Verify"; },
       {"Prepare to patch. Backup (0x1000-0x107F) memory..", "Can't read device memory.", "Error. Injected failure"},
       "Read", 5},
      {"erase", [](const AdapterCall& c) { return c.op == "BlankCheck"; },
       {"Process patch. Erase segment..", "Erase failed. Restore memory.", "Final patch. Write memory..",
        "Error. Patch not written. Memory restored"},
       "Erase", 5},
      {"write", [](const AdapterCall& c) { return c.op == "Write"; },
       {"Process patch. Erase segment..", "Final patch. Write memory..", "Error. Injected failure"}, "Write", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    probe_->ClearCalls();
    Request(0x1010, {0x01, 0x02, 0x03, 0x04});
    runner_->report.serialResult = true;  // left from an earlier write
    probe_->fail = c.fail;
    RunJob(JobWriteSerial);
    probe_->fail = nullptr;
    auto log = exchange_.LogTexts();
    ASSERT_GE(log.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<long>(c.tail.size()), log.end()), c.tail);
    EXPECT_EQ(Count(c.countedOp), c.count);
    EXPECT_FALSE(runner_->report.serialResult);
    EXPECT_FALSE(probe_->isOpen);
    if (std::string(c.name) != "write") {
      EXPECT_EQ(DeviceBytes(0x1000, 0x80), Pattern(0x1000, 0x80, 0x5A));
    }
  }
}

TEST_F(SerialJobTest, ARetriedEraseThatSucceedsWritesTheNumber) {
  int checks = 0;
  probe_->fail = [&](const AdapterCall& c) { return c.op == "BlankCheck" && ++checks <= 2; };
  Request(0x1010, {0x42, 0x43});
  RunJob(JobWriteSerial);
  EXPECT_EQ(exchange_.LogTexts().back(), "Final patch. Write memory..OK");
  EXPECT_EQ(Count("Erase"), 3u);
  EXPECT_TRUE(runner_->report.serialResult);
}

TEST_F(SerialJobTest, RequestsOutsideOneFlashSegmentAreRefused) {
  struct Case {
    uint32_t address;
    uint32_t length;
    const char* last;
  };
  const Case cases[] = {
      {0x107E, 4, "Error. Patch 0x107E-0x1081 crosses the segment end"},
      {0x0200, 4, "Error. Address 0x0200 not in flash memory space"},
      {0x1010, 0, "Unhandled exception detected!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    probe_->ClearCalls();
    Request(c.address, std::vector<uint8_t>(c.length, 0x00));
    runner_->serialLength = c.length;
    RunJob(JobWriteSerial);
    EXPECT_EQ(exchange_.LogTexts().back(), c.last);
    EXPECT_EQ(Count("Erase"), 0u);
    EXPECT_EQ(Count("Write"), 0u);
    EXPECT_FALSE(runner_->report.serialResult);
  }
  EXPECT_EQ(DeviceBytes(0x1000, 0x100), Pattern(0x1000, 0x100, 0x5A));
}

TEST_F(SerialJobTest, ReadFetchesTheNumberIntoTheBuffer) {
  Request(0x1021, {0, 0, 0});
  RunJob(JobReadSerial);
  EXPECT_EQ(exchange_.LogTexts().back(), "Reading device serialization number at 0x1021..OK");
  EXPECT_TRUE(runner_->report.serialResult);
  EXPECT_TRUE(SerialDoneSent());
  EXPECT_EQ(std::vector<uint8_t>(serial_.begin(), serial_.begin() + 3), Pattern(0x1021, 3, 0x5A));
}

}  // namespace
