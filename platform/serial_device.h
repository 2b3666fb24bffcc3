#pragma once
// The byte transport under the programmer's serial port: a terminal device on termios, or a
// simulated line that plugs in at the same place. Nothing above this seam includes a system header.
#include <cstdint>
#include <memory>
#include <string>

struct SerialLineSettings {
  uint32_t baudRate = 9600;
  bool parityEven = false;  // false: no parity
  // 8 data bits, one stop bit, no flow control always.
};

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  virtual bool Configure(const SerialLineSettings& settings) = 0;
  // Modem lines; a device that has none (a pseudo-terminal) ignores them.
  virtual void SetDtr(bool on) = 0;
  virtual void SetRts(bool on) = 0;
  // Bytes waiting in the input queue and not yet sent from the output queue. False when the
  // device can no longer report them (hung up).
  virtual bool Counters(uint32_t& input, uint32_t& output) = 0;
  // Reads what is waiting, at most count bytes; never blocks.
  virtual uint32_t Read(uint8_t* buffer, uint32_t count) = 0;
  // Queues bytes for sending; returns how many were taken.
  virtual uint32_t Write(const uint8_t* buffer, uint32_t count) = 0;
  virtual void PurgeInput() = 0;
  virtual void PurgeOutput() = 0;
  // Returns when at least `input` bytes are waiting, when something may have changed, or when
  // timeoutMs have passed, whichever comes first; it may return early. False when the line is
  // gone for good, so a caller need not sit out its time-out.
  virtual bool WaitForInput(uint32_t input, uint32_t timeoutMs) = 0;
  // Same for the output queue running empty.
  virtual bool WaitForOutputDrained(uint32_t timeoutMs) = 0;
  // The millisecond clock that the waits above run on (a simulated line may run on virtual time),
  // and a pause on the same clock.
  virtual uint32_t Ticks() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  virtual bool Close() = 0;
};

enum class SerialOpenError { None, NotFound, PermissionDenied, Busy, NotATerminal, ControllingTerminal, Other };

struct SerialOpenResult {
  std::unique_ptr<SerialDevice> device;
  SerialOpenError error = SerialOpenError::None;
  std::string group;  // for PermissionDenied: the group that owns the device, when known
};

// Opens a terminal device for exclusive use: a second open of the same device, by this or another
// program, fails with Busy. Raw mode, no flow control, 8 data bits, one stop bit; the settings it
// had are given back when it closes. The program's own controlling terminal is refused.
SerialOpenResult OpenTerminalDevice(const std::string& path, uint32_t queueSize);

// Millisecond tick of the monotonic clock, cut to 32 bits (differences are taken unsigned).
uint32_t MonotonicTicks();
