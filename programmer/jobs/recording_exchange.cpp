#include "programmer/jobs/recording_exchange.h"

#include <algorithm>

#include "programmer/jobs/log_time_stamp.h"

intptr_t RecordingExchange::Send(uint32_t code, intptr_t argument) {
  if (onSend) onSend(code, argument);
  Record(code, argument, false);
  return 1;
}

void RecordingExchange::Post(uint32_t code, intptr_t argument) { Record(code, argument, true); }

void RecordingExchange::Record(uint32_t code, intptr_t argument, bool posted) {
  std::lock_guard lock(mutex_);
  RecordedMessage message{code, argument, {}, posted};
  if (NotifyCarriesText(code) && argument != 0) message.text = ArgumentText(argument);
  if (code == NotifyLog) {
    log_.push_back(LogTimeStamp() + message.text);
  } else if (code == NotifyLogAppend) {
    if (log_.empty()) log_.emplace_back();
    log_.back() += message.text;
  }
  messages_.push_back(std::move(message));
  arrived_.notify_all();
}

std::vector<RecordedMessage> RecordingExchange::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> RecordingExchange::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> RecordingExchange::LogTexts() const {
  std::vector<std::string> lines = Log();
  for (auto& line : lines) line.erase(0, std::min(line.size(), kLogTimeStampLength));
  return lines;
}

std::vector<uint32_t> RecordingExchange::Codes() const {
  std::lock_guard lock(mutex_);
  std::vector<uint32_t> codes;
  for (const auto& message : messages_) codes.push_back(message.code);
  return codes;
}

void RecordingExchange::Clear() {
  std::lock_guard lock(mutex_);
  messages_.clear();
  log_.clear();
}

bool RecordingExchange::WaitFor(const std::function<bool(const RecordedMessage&)>& match,
                                std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout,
                           [&] { return std::any_of(messages_.begin(), messages_.end(), match); });
}

bool RecordingExchange::WaitForJobEnd(std::chrono::milliseconds timeout, size_t count) {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::count_if(messages_.begin(), messages_.end(), [](const RecordedMessage& m) {
             return m.posted && m.code == NotifyJobState && m.argument == 1000;
           })) >= count;
  });
}
