#include "programmer/jobs/recording_exchange.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

std::string TimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02i:%02i:%02i  ", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

constexpr size_t kTimeStampLength = 10;  // "hh:mm:ss  "

}  // namespace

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
    log_.push_back(TimeStamp() + message.text);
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
  for (auto& line : lines) line.erase(0, std::min(line.size(), kTimeStampLength));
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
