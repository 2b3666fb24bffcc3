#include "programmer/adapters/serial_port.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

#include "programmer/strings/string_table.h"
#include "programmer/strings/text_ids.h"

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

ResolvedPort ResolvePortName(const std::string& name, const PortMap& portMap) {
  ResolvedPort port;
  if (name.empty()) return port;
  if (name[0] == '/') {
    port.kind = PortKind::Device;
    port.path = name;
    return port;
  }
  if (FindPortScheme(name)) {
    port.kind = PortKind::Scheme;
    port.path = name;
    return port;
  }
  std::string upper = Upper(name);
  for (const auto& [key, path] : portMap) {
    if (Upper(key) == upper && !path.empty()) {
      port.kind = FindPortScheme(path) ? PortKind::Scheme : PortKind::Device;
      port.path = path;
      return port;
    }
  }
  if (upper.size() > 3 && upper.compare(0, 3, "COM") == 0 && upper.size() <= 6) {
    int number = 0;
    for (size_t i = 3; i < upper.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(upper[i]))) return port;
      number = number * 10 + (upper[i] - '0');
    }
    if (number < 1) return port;
    port.kind = PortKind::Device;
    port.path = "/dev/ttyS" + std::to_string(number - 1);
  }
  return port;
}

std::string SerialOpenFailureText(SerialOpenError error, const std::string& path, const std::string& group) {
  switch (error) {
    case SerialOpenError::PermissionDenied:
      // Joining the group root would hand out far more than one port.
      if (group == "root") return FormatText(TextPermissionDeniedRoot, path.c_str());
      return group.empty() ? FormatText(TextPermissionDenied, path.c_str()) : FormatText(TextPermissionDeniedGroup, path.c_str(), group.c_str());
    case SerialOpenError::NotFound:
      return FormatText(TextNoSuchPort, path.c_str());
    case SerialOpenError::Busy:
      return FormatText(TextPortInUse, path.c_str());
    case SerialOpenError::NotATerminal:
      return FormatText(TextNotSerialPort, path.c_str());
    case SerialOpenError::ControllingTerminal:
      return FormatText(TextOwnTerminal, path.c_str());
    case SerialOpenError::None:
    case SerialOpenError::Other:
      break;
  }
  return std::string();
}

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() { ClosePort(); }

void SerialPort::SetName(const char* text) {
  std::strncpy(name, text ? text : "", sizeof(name) - 1);
  name[sizeof(name) - 1] = '\0';
}

bool SerialPort::OpenPort() {
  ClosePort();
  openFailure_.clear();
  ResolvedPort resolved = ResolvePortName(name, portMap_);
  switch (resolved.kind) {
    case PortKind::Invalid:
      openFailure_ = FormatText(TextUnknownPortName, name);
      return false;
    case PortKind::Device: {
      SerialOpenResult opened = OpenTerminalDevice(resolved.path, queueSize);
      openFailure_ = SerialOpenFailureText(opened.error, resolved.path, opened.group);
      if (!opened.device) return false;
      handle = std::move(opened.device);
      break;
    }
    case PortKind::Scheme: {
      if (!endpoint_ || endpointName_ != resolved.path) {
        endpoint_.reset();
        endpointName_.clear();
        std::optional<PortScheme> scheme = FindPortScheme(resolved.path);
        if (!scheme || !scheme->openSerial) {
          openFailure_ = FormatText(TextUnknownPortName, name);
          return false;
        }
        std::string problem;
        endpoint_ = scheme->openSerial(resolved.path, problem);
        if (!endpoint_) {
          openFailure_ = problem;
          return false;
        }
        endpointName_ = resolved.path;
      }
      handle = endpoint_->Connect();
      if (!handle) {
        openFailure_ = FormatText(TextPortInUse, name);
        return false;
      }
      break;
    }
  }
  // A freshly opened port raises both lines.
  lineSettings.dtr = true;
  lineSettings.rts = true;
  if (!ApplyLineSettings()) {
    ClosePort();
    return false;
  }
  Purge(true, true);
  return true;
}

bool SerialPort::ClosePort() {
  if (!handle) return true;
  bool closed = handle->Close();
  handle.reset();
  return closed;
}

bool SerialPort::ApplyLineSettings() {
  if (!handle) return false;
  if (parity != kNoParity && parity != kEvenParity) return false;
  lineSettings.line.baudRate = baudRate;
  lineSettings.line.parityEven = parity == kEvenParity;
  if (!handle->Configure(lineSettings.line)) return false;
  // The lines keep their levels: on a rate change they may be holding the target in its loader.
  handle->SetDtr(lineSettings.dtr);
  handle->SetRts(lineSettings.rts);
  return true;
}

void SerialPort::SetDtr(bool on) {
  lineSettings.dtr = on;
  if (handle) handle->SetDtr(on);
}

void SerialPort::SetRts(bool on) {
  lineSettings.rts = on;
  if (handle) handle->SetRts(on);
}

bool SerialPort::Poll() {
  status = CommStatus{};
  return handle && handle->Counters(status.inQue, status.outQue);
}

uint32_t SerialPort::WaitForInput(uint32_t count, uint32_t timeoutMs) {
  if (!handle) return 0;
  const uint32_t start = Ticks();
  for (;;) {
    bool alive = Poll();
    if (status.inQue >= count) return status.inQue;
    uint32_t elapsed = Ticks() - start;
    if (elapsed >= timeoutMs || !alive) return status.inQue;
    // A dead line will bring nothing more: no point sitting out the time-out.
    if (!handle->WaitForInput(count, timeoutMs - elapsed)) return status.inQue;
  }
}

void SerialPort::WaitForOutputDrained(uint32_t timeoutMs) {
  if (!handle) return;
  const uint32_t start = Ticks();
  for (;;) {
    if (!Poll() || status.outQue == 0) return;
    uint32_t elapsed = Ticks() - start;
    if (elapsed >= timeoutMs) return;
    if (!handle->WaitForOutputDrained(timeoutMs - elapsed)) return;
  }
}

uint32_t SerialPort::ReadBytes(uint8_t* buffer, uint32_t count, uint32_t timeoutMs) {
  if (WaitForInput(count, timeoutMs) < count) return 0;
  return handle->Read(buffer, count);
}

uint32_t SerialPort::WriteBytes(const uint8_t* buffer, uint32_t count) {
  return handle ? handle->Write(buffer, count) : 0;
}

bool SerialPort::WriteByte(uint8_t value) { return WriteBytes(&value, 1) == 1; }

int SerialPort::ReadByte(uint32_t timeoutMs) {
  uint8_t value = 0;
  return ReadBytes(&value, 1, timeoutMs) == 1 ? value : -1;
}

void SerialPort::Purge(bool input, bool output) {
  if (!handle) return;
  if (output) handle->PurgeOutput();
  if (input) handle->PurgeInput();
}

uint32_t SerialPort::Ticks() { return handle ? handle->Ticks() : MonotonicTicks(); }

void SerialPort::Sleep(uint32_t ms) {
  if (handle) {
    handle->Sleep(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
