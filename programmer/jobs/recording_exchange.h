#pragma once
// A front end that records every message, for tests and for anything that wants the log as the
// window shows it. Safe to use from any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "programmer/jobs/exchange_message.h"

struct RecordedMessage {
  uint32_t code;
  intptr_t argument;  // for a text code, the pointer as it was (not to be followed)
  std::string text;   // a copy of the text for the codes that carry one
  bool posted;
};

class RecordingExchange : public ExchangeMessage {
 public:
  intptr_t Send(uint32_t code, intptr_t argument) override;
  void Post(uint32_t code, intptr_t argument) override;

  std::vector<RecordedMessage> Messages() const;
  // The log as the window shows it: one line per NotifyLog, "hh:mm:ss  text" in local time, with
  // the NotifyLogAppend texts added to the last line.
  std::vector<std::string> Log() const;
  // The log lines without their time stamps.
  std::vector<std::string> LogTexts() const;
  // The codes of every message, in order.
  std::vector<uint32_t> Codes() const;
  void Clear();

  // Waits at most timeout for a message that matches; true when one arrived (or was already there).
  bool WaitFor(const std::function<bool(const RecordedMessage&)>& match, std::chrono::milliseconds timeout);
  // Waits until count posted NotifyJobState messages with the job-end value 1000 have arrived.
  bool WaitForJobEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10), size_t count = 1);

  // Called on the sending thread before a sent message is recorded; lets a test hold a worker in
  // a synchronous send.
  std::function<void(uint32_t code, intptr_t argument)> onSend;

 private:
  void Record(uint32_t code, intptr_t argument, bool posted);

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<RecordedMessage> messages_;
  std::vector<std::string> log_;
};
