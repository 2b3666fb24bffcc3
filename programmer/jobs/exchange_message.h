#pragma once
// The one channel through which the worker talks to its front end (window or console), and a few
// requests that are not worker reports. A code and one argument: a number, or a text for the codes
// that carry one. Send returns when the front end has handled the message, so a text only has to
// live for the call; Post queues it and returns at once.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

enum NotifyCode : uint32_t {
  NotifyStatus = 0,          // text: status text
  NotifyLog = 1,             // text: new log line
  NotifyLogAppend = 2,       // text: appended to the last log line
  NotifyJobState = 3,        // longest wait in ms for the worker to end (0 or 1000)
  NotifyProgressBegin = 4,   // range end (low 16 bits used)
  NotifyProgressStep = 5,
  NotifyProgressPos = 6,     // position
  NotifyProgressEnd = 7,
  NotifyShowAddress = 8,     // target address
  NotifyErrorMark = 9,       // 1 error colour, 0 normal colour
  NotifyReadSerial = 10,
  NotifyWriteSerial = 11,
  NotifySerialDone = 12,
  NotifyNewInstance = 13,
};

constexpr uint32_t kLastNotifyCode = NotifyNewInstance;

// "NotifyStatus" and so on; nullptr for a code above 13.
const char* NotifyCodeName(uint32_t code);
// True for the codes whose argument is a text.
bool NotifyCarriesText(uint32_t code);

inline intptr_t TextArgument(const char* text) { return reinterpret_cast<intptr_t>(text); }
inline const char* ArgumentText(intptr_t argument) { return reinterpret_cast<const char*>(argument); }

class ExchangeMessage {
 public:
  virtual ~ExchangeMessage() = default;
  // Synchronous: returns once the front end has handled the message, with its answer (1).
  virtual intptr_t Send(uint32_t code, intptr_t argument) = 0;
  // Queued: returns at once; a text argument must not be posted.
  virtual void Post(uint32_t code, intptr_t argument) = 0;
  // Called on the front end's thread while it waits for a worker: handles the synchronous
  // messages a worker is blocked in, so the wait cannot deadlock against them. Posted messages
  // stay queued for the front end's own loop.
  virtual void Pump() {}
};

// An exchange for a front end with its own thread (a window): messages from other threads are
// queued and handled on the owner thread, by Dispatch from the front end's loop, or by Pump while
// it waits for a worker. A Send from the owner thread is handled at once.
class QueuedExchange : public ExchangeMessage {
 public:
  using Handler = std::function<intptr_t(uint32_t code, intptr_t argument)>;
  // The handler runs on the owner thread, the thread that makes the exchange. wake, when given, is
  // called from the sending thread after each queued message, so the front end can schedule a
  // Dispatch on its loop.
  explicit QueuedExchange(Handler handler, std::function<void()> wake = {});
  ~QueuedExchange() override;

  intptr_t Send(uint32_t code, intptr_t argument) override;
  void Post(uint32_t code, intptr_t argument) override;
  void Pump() override;

  // Owner thread: handles every queued message in arrival order.
  void Dispatch();
  // Owner thread: handles the oldest queued message; false when none is queued. A loop that runs
  // one of these per wake stays free for its other events while a worker reports quickly.
  bool DispatchOne();
  // Owner thread: waits up to timeoutMs for a message, then dispatches; false when none came.
  bool WaitAndDispatch(int timeoutMs);

  // Makes the calling thread the owner.
  void BindToCurrentThread();

 private:
  struct Pending {
    uint32_t code;
    intptr_t argument;
    bool sent;
    bool handled = false;
    intptr_t answer = 0;
  };
  bool HandleOne(bool sendsOnly);

  Handler handler_;
  std::function<void()> wake_;
  std::thread::id owner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Pending>> queue_;
};
