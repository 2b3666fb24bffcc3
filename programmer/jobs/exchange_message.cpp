#include "programmer/jobs/exchange_message.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr const char* kNotifyNames[] = {
    "NotifyStatus",        "NotifyLog",          "NotifyLogAppend",   "NotifyJobState",
    "NotifyProgressBegin", "NotifyProgressStep", "NotifyProgressPos", "NotifyProgressEnd",
    "NotifyShowAddress",   "NotifyErrorMark",    "NotifyReadSerial",  "NotifyWriteSerial",
    "NotifySerialDone",    "NotifyNewInstance",
};
static_assert(std::size(kNotifyNames) == kLastNotifyCode + 1);

}  // namespace

const char* NotifyCodeName(uint32_t code) { return code <= kLastNotifyCode ? kNotifyNames[code] : nullptr; }

bool NotifyCarriesText(uint32_t code) {
  return code == NotifyStatus || code == NotifyLog || code == NotifyLogAppend;
}

QueuedExchange::QueuedExchange(Handler handler, std::function<void()> wake)
    : handler_(std::move(handler)), wake_(std::move(wake)), owner_(std::this_thread::get_id()) {}

QueuedExchange::~QueuedExchange() {
  // Nobody may stay blocked on a front end that is gone.
  std::lock_guard lock(mutex_);
  for (auto& pending : queue_) pending->handled = true;
  changed_.notify_all();
}

void QueuedExchange::BindToCurrentThread() {
  std::lock_guard lock(mutex_);
  owner_ = std::this_thread::get_id();
}

intptr_t QueuedExchange::Send(uint32_t code, intptr_t argument) {
  std::unique_lock lock(mutex_);
  if (std::this_thread::get_id() == owner_) {
    lock.unlock();
    return handler_(code, argument);
  }
  auto pending = std::make_shared<Pending>(Pending{code, argument, true});
  queue_.push_back(pending);
  changed_.notify_all();
  lock.unlock();
  if (wake_) wake_();
  lock.lock();
  changed_.wait(lock, [&] { return pending->handled; });
  return pending->answer;
}

void QueuedExchange::Post(uint32_t code, intptr_t argument) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::make_shared<Pending>(Pending{code, argument, false}));
    changed_.notify_all();
  }
  if (wake_) wake_();
}

bool QueuedExchange::HandleOne(bool sendsOnly) {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(mutex_);
    auto it = sendsOnly ? std::find_if(queue_.begin(), queue_.end(), [](auto& p) { return p->sent; })
                        : queue_.begin();
    if (it == queue_.end()) return false;
    pending = *it;
    queue_.erase(it);
  }
  // The handler may start or stop jobs and so pump again; nothing is held while it runs.
  intptr_t answer = handler_(pending->code, pending->argument);
  if (pending->sent) {
    std::lock_guard lock(mutex_);
    pending->answer = answer;
    pending->handled = true;
    changed_.notify_all();
  }
  return true;
}

void QueuedExchange::Pump() {
  if (std::this_thread::get_id() != owner_) return;
  while (HandleOne(true)) {
  }
}

void QueuedExchange::Dispatch() {
  while (HandleOne(false)) {
  }
}

bool QueuedExchange::DispatchOne() { return HandleOne(false); }

bool QueuedExchange::WaitAndDispatch(int timeoutMs) {
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !queue_.empty(); }))
      return false;
  }
  Dispatch();
  return true;
}
