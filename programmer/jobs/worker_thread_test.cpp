#include "programmer/jobs/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "programmer/jobs/exchange_message.h"
#include "programmer/jobs/recording_exchange.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A gate that a worker waits at, with a bound so a broken test cannot hang.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool Wait(std::chrono::milliseconds bound = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = 5s) {
  const auto deadline = Clock::now() + bound;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class CountingWorker : public WorkerThread {
 public:
  ~CountingWorker() override { StopAndWait(); }
  void Run() override {
    if (++active > 1) overlapped = true;
    WorkerThread::Run();
    --active;
  }
  bool Step() override {
    ++steps;
    if (blockInStep) {
      entered.Open();
      release.Wait();
      stopSeenAfterRelease = StopRequested();
    }
    std::this_thread::sleep_for(1ms);
    return stopAfter > 0 && steps >= stopAfter;
  }
  std::atomic<int> steps{0};
  int stopAfter = 0;
  bool blockInStep = false;
  Gate entered, release;
  std::atomic<bool> stopSeenAfterRelease{false};
  std::atomic<int> active{0};
  std::atomic<bool> overlapped{false};
};

TEST(StopEventTest, OneSignalIsSeenOnce) {
  StopEvent event;
  EXPECT_FALSE(event.TryWait());
  event.Set();
  event.Set();
  EXPECT_TRUE(event.TryWait());
  EXPECT_FALSE(event.TryWait());
}

TEST(WorkerThreadTest, WithoutWorkerEveryStopCheckAnswersTrue) {
  CountingWorker worker;
  EXPECT_TRUE(worker.StopRequested());
  EXPECT_FALSE(worker.IsThreadRunning());
  worker.StopThread();  // harmless without a worker
  EXPECT_FALSE(worker.HasWorker());
}

TEST(WorkerThreadTest, RunRepeatsStepUntilItAnswersTrue) {
  CountingWorker worker;
  worker.stopAfter = 5;
  ASSERT_TRUE(worker.StartThread());
  ASSERT_TRUE(Eventually([&] { return !worker.IsThreadRunning(); }));
  EXPECT_EQ(worker.steps, 5);
}

TEST(WorkerThreadTest, StopEndsAWorkerBetweenSteps) {
  CountingWorker worker;
  ASSERT_TRUE(worker.StartThread());
  ASSERT_TRUE(Eventually([&] { return worker.steps > 2; }));
  worker.StopThread();
  EXPECT_FALSE(worker.IsThreadRunning());
  EXPECT_FALSE(worker.HasWorker());
}

TEST(WorkerThreadTest, WorkerGivenUpOnIsWaitedForBeforeTheNextStarts) {
  CountingWorker worker;
  worker.blockInStep = true;
  ASSERT_TRUE(worker.StartThread());
  ASSERT_TRUE(worker.entered.Wait());

  const auto before = Clock::now();
  worker.StopThread();
  const auto waited = Clock::now() - before;
  EXPECT_GE(waited, std::chrono::milliseconds(WorkerThread::kStopWaitMs));
  EXPECT_LT(waited, 2s);
  EXPECT_FALSE(worker.IsThreadRunning());
  EXPECT_TRUE(worker.HasWorker());

  // The old worker is released a little later; the new one must not start before it has ended.
  worker.blockInStep = false;
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    worker.release.Open();
  });
  ASSERT_TRUE(worker.StartThread());
  EXPECT_TRUE(worker.stopSeenAfterRelease);
  releaser.join();
  ASSERT_TRUE(Eventually([&] { return worker.steps > 3; }));
  EXPECT_FALSE(worker.overlapped);
  EXPECT_TRUE(worker.IsThreadRunning());
  worker.StopAndWait();
  EXPECT_FALSE(worker.HasWorker());
}

// A worker blocked in a synchronous message to the owner thread, while the owner waits for the
// worker: the wait handles the message, so neither blocks the other.
class SendingWorker : public WorkerThread {
 public:
  explicit SendingWorker(QueuedExchange& exchange) : exchange_(exchange) {}
  ~SendingWorker() override { StopAndWait(); }
  bool Step() override {
    exchange_.Send(NotifyStatus, 0);
    return false;
  }

 protected:
  void Pump() override { exchange_.Pump(); }

 private:
  QueuedExchange& exchange_;
};

TEST(WorkerThreadTest, StoppingAWorkerBlockedInASendDoesNotDeadlock) {
  std::atomic<int> handled{0};
  QueuedExchange exchange([&](uint32_t, intptr_t) {
    ++handled;
    return intptr_t{1};
  });
  SendingWorker worker(exchange);
  ASSERT_TRUE(worker.StartThread());
  ASSERT_TRUE(exchange.WaitAndDispatch(5000));
  const auto before = Clock::now();
  worker.StopThread();
  EXPECT_LT(Clock::now() - before, 1s);
  EXPECT_FALSE(worker.HasWorker());
  EXPECT_GE(handled, 1);
}

TEST(QueuedExchangeTest, HandlesOnTheOwnerThreadAndKeepsPostsForTheLoop) {
  std::vector<std::pair<uint32_t, std::thread::id>> handled;
  QueuedExchange exchange([&](uint32_t code, intptr_t) {
    handled.emplace_back(code, std::this_thread::get_id());
    return intptr_t{1};
  });
  exchange.Post(NotifyJobState, 0);
  std::atomic<intptr_t> answer{0};
  std::thread sender([&] { answer = exchange.Send(NotifyLog, TextArgument("line")); });
  ASSERT_TRUE(Eventually([&] {
    exchange.Pump();
    return answer.load() != 0;
  }));
  sender.join();
  EXPECT_EQ(answer, 1);
  // Pump handled the send only; the post waits for the front end's loop.
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].first, NotifyLog);
  EXPECT_EQ(handled[0].second, std::this_thread::get_id());
  exchange.Dispatch();
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[1].first, NotifyJobState);
  // From the owner thread a send is handled at once.
  EXPECT_EQ(exchange.Send(NotifyProgressEnd, 0), 1);
  EXPECT_EQ(handled.size(), 3u);
}

TEST(QueuedExchangeTest, DispatchOneHandlesTheOldestMessageOnly) {
  std::vector<uint32_t> handled;
  QueuedExchange exchange([&](uint32_t code, intptr_t) {
    handled.push_back(code);
    return intptr_t{1};
  });
  exchange.Post(NotifyProgressBegin, 10);
  exchange.Post(NotifyProgressEnd, 0);
  EXPECT_TRUE(exchange.DispatchOne());
  EXPECT_EQ(handled, std::vector<uint32_t>{NotifyProgressBegin});
  EXPECT_TRUE(exchange.DispatchOne());
  EXPECT_EQ(handled, (std::vector<uint32_t>{NotifyProgressBegin, NotifyProgressEnd}));
  EXPECT_FALSE(exchange.DispatchOne());
}

TEST(ExchangeMessageTest, CodesKeepTheirNumbersAndNames) {
  const std::pair<uint32_t, const char*> table[] = {
      {NotifyStatus, "NotifyStatus"},         {NotifyLog, "NotifyLog"},
      {NotifyLogAppend, "NotifyLogAppend"},   {NotifyJobState, "NotifyJobState"},
      {NotifyProgressBegin, "NotifyProgressBegin"}, {NotifyProgressStep, "NotifyProgressStep"},
      {NotifyProgressPos, "NotifyProgressPos"}, {NotifyProgressEnd, "NotifyProgressEnd"},
      {NotifyShowAddress, "NotifyShowAddress"}, {NotifyErrorMark, "NotifyErrorMark"},
      {NotifyReadSerial, "NotifyReadSerial"}, {NotifyWriteSerial, "NotifyWriteSerial"},
      {NotifySerialDone, "NotifySerialDone"}, {NotifyNewInstance, "NotifyNewInstance"},
  };
  for (uint32_t code = 0; code < std::size(table); ++code) {
    EXPECT_EQ(table[code].first, code);
    EXPECT_STREQ(NotifyCodeName(code), table[code].second);
  }
  EXPECT_EQ(NotifyCodeName(14), nullptr);
}

TEST(RecordingExchangeTest, LogLinesAreTimeStampedAndAppendsJoinTheLastLine) {
  RecordingExchange exchange;
  exchange.Send(NotifyLog, TextArgument("Erasing flash memory.."));
  exchange.Send(NotifyLogAppend, TextArgument("OK"));
  exchange.Send(NotifyLog, TextArgument("Reset target.."));
  auto log = exchange.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(std::regex_match(log[0], std::regex(R"(\d\d:\d\d:\d\d  Erasing flash memory\.\.OK)"))) << log[0];
  EXPECT_EQ(exchange.LogTexts()[1], "Reset target..");
}

}  // namespace
