#include "programmer/jobs/worker_thread.h"

#include <chrono>
#include <system_error>

#include "platform/priority.h"

void StopEvent::Set() {
  std::lock_guard lock(mutex_);
  signalled_ = true;
}

bool StopEvent::TryWait() {
  std::lock_guard lock(mutex_);
  bool was = signalled_;
  signalled_ = false;
  return was;
}

WorkerThread::~WorkerThread() { StopAndWait(); }

void WorkerThread::Run() {
  while (!StopRequested()) {
    if (Step()) break;
  }
}

bool WorkerThread::Step() { return false; }

void WorkerThread::Entry(WorkerThread* self, Worker* worker, int32_t priority) {
  if (priority != kThreadPriorityNormal) SetCurrentThreadPriority(priority);
  self->Run();
  std::lock_guard lock(worker->mutex);
  worker->running = false;
  worker->ended.notify_all();
}

bool WorkerThread::WaitFor(Worker& worker, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // A worker may be blocked in a synchronous message to this very thread.
    Pump();
    std::unique_lock lock(worker.mutex);
    if (worker.ended.wait_for(lock, std::chrono::milliseconds(1), [&] { return !worker.running.load(); }))
      return true;
    if (timeoutMs >= 0 && Clock::now() >= deadline) return false;
  }
}

void WorkerThread::Reap(std::unique_ptr<Worker>& worker) {
  if (worker->thread.joinable()) worker->thread.join();
  worker.reset();
}

bool WorkerThread::IsThreadRunning() const { return thread_ && thread_->running.load(); }

bool WorkerThread::HasWorker() const {
  if (IsThreadRunning()) return true;
  for (const auto& worker : abandoned_)
    if (worker->running.load()) return true;
  return false;
}

bool WorkerThread::WaitForWorkers(int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto remaining = [&] {
    if (timeoutMs < 0) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  };
  for (auto it = abandoned_.begin(); it != abandoned_.end();) {
    if (!WaitFor(**it, remaining())) return false;
    Reap(*it);
    it = abandoned_.erase(it);
  }
  if (thread_) {
    if (!WaitFor(*thread_, remaining())) return false;
    Reap(thread_);
  }
  return true;
}

void WorkerThread::StopThread() {
  if (IsThreadRunning()) {
    thread_->stop.Set();
    WaitFor(*thread_, kStopWaitMs);
  }
  stopEvent_.store(nullptr);
  if (thread_) {
    if (thread_->running.load())
      abandoned_.push_back(std::move(thread_));
    else
      Reap(thread_);
  }
}

void WorkerThread::StopAndWait() {
  StopThread();
  WaitForWorkers(-1);
}

bool WorkerThread::StartThread() {
  if (!abandoned_.empty() && !WaitForWorkers(kAbandonedWaitMs)) return false;
  StopThread();
  auto worker = std::make_unique<Worker>();
  stopEvent_.store(&worker->stop);
  try {
    worker->thread = std::thread(Entry, this, worker.get(), threadPriority.load());
  } catch (const std::system_error&) {
    stopEvent_.store(nullptr);
    return false;
  }
  thread_ = std::move(worker);
  return true;
}

bool WorkerThread::StopRequested() {
  StopEvent* event = stopEvent_.load();
  return event == nullptr || event->TryWait();
}
