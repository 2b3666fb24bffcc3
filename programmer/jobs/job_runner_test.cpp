#include "programmer/jobs/job_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <regex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>

#include "platform/priority.h"
#include "programmer/jobs/job_test_support.h"

namespace {

using namespace std::chrono_literals;

using JobRunnerTest = FetJobTest;

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST_F(JobRunnerTest, ReportingActionsSendTheirNotificationsInOrder) {
  runner_->BeginStep(221, 3);
  runner_->ReportOk();
  probe_->fail = [](const AdapterCall&) { return true; };
  EXPECT_FALSE(runner_->ReportResult(probe_->Erase(EraseAll, 0, 0)));
  EXPECT_TRUE(runner_->ReportResult(0));
  runner_->SetErrorMark();
  runner_->LogLine(210, 0x1000u, 0x107Fu);

  struct Expected {
    uint32_t code;
    intptr_t value;
    const char* text;
  };
  const Expected expected[] = {
      {NotifyErrorMark, 0, nullptr}, {NotifyLog, 0, "Verify failed. Found 3 errors"},
      {NotifyStatus, 0, "Verify failed. Found 3 errors"},
      {NotifyErrorMark, 0, nullptr}, {NotifyLogAppend, 0, "OK"}, {NotifyStatus, 0, "OK"},
      {NotifyErrorMark, 1, nullptr}, {NotifyStatus, 0, "Error"}, {NotifyLog, 0, "Error. Injected failure"},
      {NotifyErrorMark, 0, nullptr}, {NotifyLogAppend, 0, "OK"}, {NotifyStatus, 0, "OK"},
      {NotifyErrorMark, 1, nullptr}, {NotifyLog, 0, "Prepare to patch. Backup (0x1000-0x107F) memory.."},
  };
  auto messages = exchange_.Messages();
  ASSERT_EQ(messages.size(), std::size(expected));
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(messages[i].code, expected[i].code);
    EXPECT_FALSE(messages[i].posted);
    if (expected[i].text != nullptr)
      EXPECT_EQ(messages[i].text, expected[i].text);
    else
      EXPECT_EQ(messages[i].argument, expected[i].value);
  }
}

TEST_F(JobRunnerTest, CancelWithoutAJobDoesNothing) {
  runner_->StartJob(JobCancel);
  runner_->StopJob();
  EXPECT_FALSE(runner_->IsJobRunning());
  EXPECT_FALSE(runner_->HasWorker());
  EXPECT_TRUE(exchange_.Messages().empty());
  EXPECT_TRUE(probe_->Calls().empty());
}

TEST_F(JobRunnerTest, JobStatePostedAtStartAtOpenAndAtEnd) {
  RunJob(JobReset);
  std::vector<intptr_t> states;
  for (const auto& m : exchange_.Messages())
    if (m.code == NotifyJobState) {
      EXPECT_TRUE(m.posted);
      states.push_back(m.argument);
    }
  // The start's post may come before or after the worker's first one.
  std::sort(states.begin(), states.end());
  EXPECT_EQ(states, (std::vector<intptr_t>{0, 0, 1000}));
  EXPECT_FALSE(runner_->IsJobRunning());
}

TEST_F(JobRunnerTest, CancelBetweenStepsLeavesTheTargetOpenForTheNextJob) {
  Gate erased, resume;
  // Held after the erase step's last message, so the stop comes between two steps.
  exchange_.onSend = [&](uint32_t code, intptr_t argument) {
    if (code == NotifyStatus && std::string(ArgumentText(argument)) == "OK" && !erased.Wait(0ms)) {
      erased.Open();
      resume.Wait();
    }
  };
  exchange_.Clear();
  runner_->StartJob(JobErase | JobBlankCheck);
  ASSERT_TRUE(erased.Wait());
  {
    DelayedOpen release(resume, 10ms);
    runner_->StartJob(JobCancel);
  }
  ASSERT_TRUE(exchange_.WaitForJobEnd());
  ASSERT_TRUE(runner_->WaitForWorkers(5000));
  auto log = exchange_.LogTexts();
  EXPECT_TRUE(HasLine(log, "Break operation..")) << ::testing::PrintToString(log);
  EXPECT_TRUE(HasLine(log, "Erasing flash memory..OK"));
  EXPECT_FALSE(HasLine(log, "Verifying device memory erasure..OK"));
  EXPECT_TRUE(probe_->isOpen);
  EXPECT_EQ(runner_->jobFlags, uint32_t{JobBlankCheck});  // a cancel leaves the flags alone

  exchange_.onSend = nullptr;
  probe_->ClearCalls();
  RunJob(JobBlankCheck);
  EXPECT_EQ(exchange_.LogTexts(), (std::vector<std::string>{"Verifying device memory erasure..OK"}));
  EXPECT_FALSE(probe_->isOpen);
  EXPECT_EQ(probe_->Calls().front().op, "BlankCheck");
}

TEST_F(JobRunnerTest, StartingADumpWhileAJobRunsStopsItFirst) {
  for (uint32_t a = 0x4000; a < 0x4000 + 3000; ++a) image_.SetByte(a, static_cast<uint8_t>(a));
  Gate programming, resume;
  exchange_.onSend = [&](uint32_t code, intptr_t) {
    if (code == NotifyProgressPos && !programming.Wait(0ms)) {
      programming.Open();
      resume.Wait();
    }
  };
  exchange_.Clear();
  runner_->StartJob(JobProgram);
  ASSERT_TRUE(programming.Wait());
  {
    DelayedOpen release(resume, 10ms);
    runner_->StartJob(JobDumpBsl);
  }
  ASSERT_TRUE(exchange_.WaitForJobEnd(10s, 2));
  ASSERT_TRUE(runner_->WaitForWorkers(5000));
  exchange_.onSend = nullptr;

  auto log = exchange_.LogTexts();
  ASSERT_GE(log.size(), 4u) << ::testing::PrintToString(log);
  // The program step saw the stop at its next run: no result, and the worker closed the target,
  // so the dump opens it again.
  EXPECT_EQ(log[2], "Programming the device memory..");
  EXPECT_EQ(log[3], "Break operation..");
  EXPECT_EQ(log.back(), "Dump device memory..OK");
  EXPECT_EQ(std::count(log.begin(), log.end(), "Initialize.."), 2);
  EXPECT_EQ(image_.LowAddress(), 0x0C00u);
  EXPECT_EQ(image_.HighAddress(), 0x0FEFu);
}

TEST_F(JobRunnerTest, AWorkerGivenUpOnNeverRunsBesideTheNextJob) {
  Gate inRead, resume;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  probe_->before = [&](const AdapterCall& call) {
    if (++inside > 1) overlapped = true;
    if (call.op == "Read" && !inRead.Wait(0ms)) {
      inRead.Open();
      resume.Wait();
    }
    --inside;
  };
  exchange_.Clear();
  runner_->StartJob(JobDumpRam);
  ASSERT_TRUE(inRead.Wait());

  const auto before = std::chrono::steady_clock::now();
  runner_->StopJob();
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, 77ms);
  EXPECT_LT(waited, 2s);
  EXPECT_FALSE(runner_->IsJobRunning());
  EXPECT_TRUE(runner_->HasWorker());

  {
    DelayedOpen release(resume, 100ms);
    runner_->StartJob(JobDumpRam);  // waits for the old worker first
  }
  ASSERT_TRUE(exchange_.WaitForJobEnd(10s, 2));
  ASSERT_TRUE(runner_->WaitForWorkers(5000));
  EXPECT_FALSE(overlapped);

  // The old worker ended (posting the job end) before the new one began its dump.
  auto messages = exchange_.Messages();
  auto firstEnd = std::find_if(messages.begin(), messages.end(), [](const RecordedMessage& m) {
    return m.code == NotifyJobState && m.argument == 1000;
  });
  ASSERT_EQ(std::count_if(firstEnd, messages.end(),
                          [](const RecordedMessage& m) { return m.code == NotifyJobState && m.argument == 1000; }),
            2);
  auto dumps = std::count_if(firstEnd, messages.end(), [](const RecordedMessage& m) {
    return m.code == NotifyLog && m.text == "Dump device memory..";
  });
  EXPECT_EQ(dumps, 1);
}

TEST_F(JobRunnerTest, AWorkerBlockedInASynchronousMessageCannotDeadlockAStart) {
  RecordingExchange recorder;
  QueuedExchange window([&](uint32_t code, intptr_t argument) { return recorder.Send(code, argument); });
  runner_->window = &window;
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 2000 && !finished; ++i) std::this_thread::sleep_for(10ms);
    if (!finished) {
      std::fprintf(stderr, "deadlock between the window thread and the worker\n");
      std::abort();
    }
  });
  // Nobody dispatches: the worker stays blocked in its first synchronous message.
  runner_->StartJob(JobDumpRam);
  std::this_thread::sleep_for(20ms);
  runner_->StartJob(JobDumpBsl);
  runner_->StopJobAndWait();
  window.Dispatch();
  finished = true;
  watchdog.join();
  runner_->window = &exchange_;
  EXPECT_TRUE(HasLine(recorder.LogTexts(), "Break operation.."));
}

// The wait handles the worker's message, and that handler stops the job in turn: the outer stop
// must cope with the worker it waited for being gone.
TEST_F(JobRunnerTest, AHandlerThatStopsTheJobDuringTheWaitIsSafe) {
  RecordingExchange recorder;
  bool stoppedInside = false;
  QueuedExchange window([&](uint32_t code, intptr_t argument) {
    if (code == NotifyLog && std::string(ArgumentText(argument)) == "Initialize.." && !stoppedInside) {
      stoppedInside = true;
      runner_->StopJob();
    }
    return recorder.Send(code, argument);
  });
  runner_->window = &window;
  runner_->StartJob(JobDumpRam);
  std::this_thread::sleep_for(20ms);
  runner_->StartJob(JobDumpBsl);
  runner_->StopJobAndWait();
  window.Dispatch();
  runner_->window = &exchange_;
  EXPECT_TRUE(stoppedInside);
  EXPECT_FALSE(runner_->HasWorker());
}

TEST_F(JobRunnerTest, DestroyingTheRunnerWaitsForItsWorker) {
  Gate inRead, resume;
  probe_->before = [&](const AdapterCall& call) {
    if (call.op == "Read") {
      inRead.Open();
      resume.Wait();
    }
  };
  runner_->StartJob(JobDumpBsl);
  ASSERT_TRUE(inRead.Wait());
  DelayedOpen release(resume, 100ms);
  runner_.reset();
  EXPECT_TRUE(exchange_.WaitForJobEnd(0ms));
}

// Starts and stops at random moments: every worker started ends once, and none is left.
TEST_F(JobRunnerTest, RandomStartsAndStopsLeaveNoWorkerBehind) {
  for (uint32_t a = 0x1100; a < 0x1100 + 8000; ++a) image_.SetByte(a, static_cast<uint8_t>(a));
  const uint32_t jobs[] = {kDefaultAutoFlags, JobRead, JobDumpRam | JobDumpBsl, JobVerify, JobCancel};
  std::mt19937 random(7);
  int started = 0;
  for (int i = 0; i < 60; ++i) {
    const uint32_t flags = jobs[random() % std::size(jobs)];
    runner_->StartJob(flags);
    if (flags != JobCancel) ++started;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    if (random() % 4 == 0) runner_->StopJob();
  }
  runner_->StopJobAndWait();
  EXPECT_FALSE(runner_->HasWorker());
  EXPECT_TRUE(exchange_.WaitForJobEnd(0ms, static_cast<size_t>(started)));
  size_t ends = 0;
  for (const auto& m : exchange_.Messages()) ends += m.code == NotifyJobState && m.argument == 1000;
  EXPECT_EQ(ends, static_cast<size_t>(started));
}

// The FET adapter claiming what the parallel-port kind can do: the runner goes by the
// capabilities, whatever the adapter's name.
class ClaimedCapabilitiesTest : public FetJobTest {
 protected:
  ClaimedCapabilitiesTest() { adapterCapabilities_ = CapRaisedPriority | CapDumpsDeviceId; }
};

int CurrentThreadNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }

TEST_F(ClaimedCapabilitiesTest, JobsOfAKindTimedBySoftwareRunRaisedAndEndNormal) {
  if (!SetProcessPriorityClass(PriorityRealtime)) GTEST_SKIP() << "the system keeps the priority here";
  std::atomic<uint32_t> classDuring{0};
  std::atomic<int> niceDuring{0};
  probe_->before = [&](const AdapterCall&) {
    classDuring = GetProcessPriorityClass();
    niceDuring = CurrentThreadNice();
  };
  RunJob(JobReset);
  EXPECT_EQ(classDuring, uint32_t{PriorityHigh});
  EXPECT_EQ(niceDuring, -20);  // time-critical
  EXPECT_EQ(GetProcessPriorityClass(), uint32_t{PriorityNormal});
  EXPECT_EQ(runner_->threadPriority, 0);
}

TEST_F(ClaimedCapabilitiesTest, TheDeviceIdDumpGoesByTheCapability) {
  RunJob(JobDumpDeviceId);
  const auto log = exchange_.LogTexts();
  ASSERT_EQ(log.size(), 2u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0], "Initialize..");
  EXPECT_EQ(log[1].rfind("Device: MSP430F149", 0), 0u) << log[1];
  EXPECT_EQ(image_.LowAddress(), 0x0FF0u);
  EXPECT_EQ(image_.HighAddress(), 0x1001u);
}

TEST_F(JobRunnerTest, OtherAdaptersRunAtNormalPriority) {
  std::atomic<uint32_t> classDuring{0};
  // The worker keeps the nice value it inherits: a run under nice(1) must not be raised.
  const int niceBefore = CurrentThreadNice();
  std::atomic<int> niceDuring{niceBefore + 1};
  probe_->before = [&](const AdapterCall&) {
    classDuring = GetProcessPriorityClass();
    niceDuring = CurrentThreadNice();
  };
  RunJob(JobReset);
  EXPECT_EQ(classDuring, uint32_t{PriorityNormal});
  EXPECT_EQ(niceDuring, niceBefore);
}

TEST_F(JobRunnerTest, EveryLogLineIsTimeStampedAndEndsInOkOrIsFollowedByAnError) {
  probe_->fail = [](const AdapterCall& call) { return call.op == "Reset"; };
  RunJob(JobErase | JobReset);
  auto log = exchange_.Log();
  ASSERT_EQ(log.size(), 4u) << ::testing::PrintToString(log);
  const std::regex stamped(R"(\d\d:\d\d:\d\d  .+)");
  for (const auto& line : log) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  EXPECT_EQ(log[1].substr(10, 8), "Device: ");
  EXPECT_EQ(log[2].substr(10), "Reset target..");
  EXPECT_EQ(log[3].substr(10), "Error. Injected failure");
  EXPECT_FALSE(probe_->isOpen);
}

}  // namespace
