#pragma once
// A worker thread with a stop event, run one at a time by its owner. The owner's thread starts
// and stops it; the worker asks between units of work whether a stop was requested.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Auto-reset: one Set is seen by one TryWait.
class StopEvent {
 public:
  void Set();
  bool TryWait();

 private:
  std::mutex mutex_;
  bool signalled_ = false;
};

class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  // A derived class calls StopAndWait in its own destructor, since the worker runs its Run.
  virtual ~WorkerThread();

  // The thread body: repeats Step until Step answers true or a stop is requested.
  virtual void Run();
  // One unit of work.
  virtual bool Step();

  // Owner thread: makes the stop event and starts the thread, which gets threadPriority. Waits
  // first for a worker that StopThread gave up on, so two workers never run side by side.
  // False when no worker was started.
  bool StartThread();
  // Owner thread: signals the stop event, waits kStopWaitMs for the worker, and lets go of the
  // event and the thread either way. A worker still running then sees every later stop check
  // answer true; it is kept, and waited for before the next start.
  void StopThread();
  // True while the started worker has not returned from Run.
  bool IsThreadRunning() const;
  // True while any worker, started or given up on, has not returned from Run.
  bool HasWorker() const;
  // Owner thread: waits until no worker is left, at most timeoutMs (-1: no limit), pumping
  // meanwhile. True when none is left.
  bool WaitForWorkers(int timeoutMs);
  // Owner thread: StopThread, then waits for every worker to end.
  void StopAndWait();

  // Worker side: true when no stop event is held any more, or the event was signalled since the
  // last check.
  bool StopRequested();

  // Priority the next worker gets (0 normal, 15 time-critical).
  std::atomic<int32_t> threadPriority{0};

  static constexpr int kStopWaitMs = 77;
  // How long a start waits for a worker that was given up on before it refuses to start.
  static constexpr int kAbandonedWaitMs = 30000;

 protected:
  // Called on the owner thread while it waits for a worker; a front end with synchronous messages
  // handles them here.
  virtual void Pump() {}

 private:
  struct Worker {
    StopEvent stop;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable ended;
    std::atomic<bool> running{true};
  };
  static void Entry(WorkerThread* self, Worker* worker, int32_t priority);
  bool WaitFor(const std::shared_ptr<Worker>& worker, int timeoutMs);
  static void Join(Worker& worker);

  // Waiting pumps the front end, whose handlers may start or stop jobs in turn: every wait holds
  // its own reference to the worker it waits for, and looks at these fields again afterwards.
  std::atomic<StopEvent*> stopEvent_{nullptr};
  std::shared_ptr<Worker> thread_;
  std::vector<std::shared_ptr<Worker>> abandoned_;
};
