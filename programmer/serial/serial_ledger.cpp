#include "programmer/serial/serial_ledger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/file_lock.h"

namespace {

// Tabs and line ends inside a field would break the journal's one line per device.
std::string Field(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "?";
  return name;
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
  const std::string line = LocalTime() + '\t' + Field(HostName()) + '\t' + Field(entry.port) + '\t' +
                           Field(entry.serial) + '\t' + address + '\t' + Field(entry.result) + '\n';
  // Stations of other users append to it too: the umask decides, as for any new file.
  const int fd = ::open(SerialJournalPath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  // One write: an appended line is never interleaved with another station's.
  const ssize_t written = ::write(fd, line.data(), line.size());
  bool ok = written == static_cast<ssize_t>(line.size());
  if (!ok) reason = written < 0 ? std::strerror(errno) : "short write";
  ok = ::close(fd) == 0 && ok;
  return ok;
}
