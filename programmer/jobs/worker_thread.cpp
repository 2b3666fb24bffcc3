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

bool WorkerThread::WaitFor(const std::shared_ptr<Worker>& worker, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // A worker may be blocked in a synchronous message to this very thread.
    Pump();
    std::unique_lock lock(worker->mutex);
    if (worker->ended.wait_for(lock, std::chrono::milliseconds(1), [&] { return !worker->running.load(); }))
      return true;
    if (timeoutMs >= 0 && Clock::now() >= deadline) return false;
  }
}

void WorkerThread::Join(Worker& worker) {
  if (worker.thread.joinable()) worker.thread.join();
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
  while (!abandoned_.empty()) {
    std::shared_ptr<Worker> worker = abandoned_.front();
    if (!WaitFor(worker, remaining())) return false;
    Join(*worker);
    std::erase(abandoned_, worker);
  }
  if (std::shared_ptr<Worker> worker = thread_) {
    if (!WaitFor(worker, remaining())) return false;
    Join(*worker);
    if (thread_ == worker) thread_.reset();
  }
  return !HasWorker();
}

void WorkerThread::StopThread() {
  std::shared_ptr<Worker> worker = thread_;
  if (!worker) {
    stopEvent_.store(nullptr);
    return;
  }
  if (worker->running.load()) {
    worker->stop.Set();
    WaitFor(worker, kStopWaitMs);
  }
  // A handler run during the wait may have replaced the worker; that one is not ours to stop.
  if (thread_ != worker) return;
  stopEvent_.store(nullptr);
  thread_.reset();
  if (worker->running.load()) {
    abandoned_.push_back(worker);
  } else {
    Join(*worker);
  }
}

void WorkerThread::StopAndWait() {
  StopThread();
  WaitForWorkers(-1);
}

bool WorkerThread::StartThread() {
  if (!abandoned_.empty() && !WaitForWorkers(kAbandonedWaitMs)) return false;
  StopThread();
  auto worker = std::make_shared<Worker>();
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
