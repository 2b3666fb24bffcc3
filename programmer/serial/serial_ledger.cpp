#include "programmer/serial/serial_ledger.h"

#include <cstdio>
#include <ctime>

#include "platform/file_lock.h"
#include "platform/line_journal.h"

namespace {

// Tabs and line ends inside a field would break the journal's one line per device.
std::string Field(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string LocalTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return text;
}

}  // namespace

SerialTakeFailure CheckSerialConfig(SerialConfig& config) {
  if (!IsKnownPlacement(config.Placement)) return SerialTakeFailure::UnknownPlacement;
  SerialState state(config);
  if (!ParseSerial(state, config.SerialText, true) || SerialSize(config) == 0)
    return SerialTakeFailure::InvalidSerial;
  return SerialTakeFailure::None;
}

SerialTake TakeSerialNumber(const std::string& path) {
  SerialTake take;
  ExclusiveFileLock lock(path);
  if (!lock.Held()) {
    take.failure = SerialTakeFailure::Unreadable;
    take.reason = lock.Failure();
    return take;
  }
  SerialConfig& config = take.taken;
  if (!LoadSerialConfig(path, config)) {
    take.failure = SerialTakeFailure::Unreadable;
    return take;
  }
  take.failure = CheckSerialConfig(config);
  if (take.failure != SerialTakeFailure::None) return take;
  SerialConfig next = config;
  SerialState state(next);
  ParseSerial(state, next.SerialText, true);
  if (!NextSerial(state) || !FormatSerial(state)) {
    take.failure = SerialTakeFailure::CannotCount;
    return take;
  }
  if (!SaveSerialConfig(path, next, &take.reason)) {
    take.failure = SerialTakeFailure::CannotSave;
    return take;
  }
  take.next = next.SerialText;
  return take;
}

std::string SerialJournalPath(const std::string& path) { return path + ".log"; }

bool AppendSerialJournal(const std::string& path, const SerialJournalEntry& entry, std::string& reason) {
  ExclusiveFileLock lock(path);
  if (!lock.Held()) {
    reason = lock.Failure();
    return false;
  }
  char address[16];
  std::snprintf(address, sizeof address, "0x%X", entry.address);
  const std::string line = LocalTime() + '\t' + Field(StationName()) + '\t' + Field(entry.port) + '\t' +
                           Field(entry.serial) + '\t' + address + '\t' + Field(entry.result) + '\n';
  return AppendJournalLine(SerialJournalPath(path), line, reason);
}
