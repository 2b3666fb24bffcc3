#pragma once
// The COM port of the bootstrap-loader adapter: exclusive use, line settings, the two modem lines
// that drive the target's RST and TEST pins, and byte transfers that wait by polling the driver's
// queue counters against a millisecond clock.
//
// Port names: "COMn" goes through the port map handed in by the owner, else to /dev/ttyS{n-1};
// a name that starts with "/" is a device path; a name in a registered port scheme ("sim",
// "sim:ROWNAME,options"), given or mapped, is whatever that scheme stands for.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/port_schemes.h"
#include "platform/serial_device.h"

// Parity codes as the port's owner gives them.
constexpr uint8_t kNoParity = 0;
constexpr uint8_t kEvenParity = 2;

// "COM7" -> "/dev/ttyUSB0" or "sim:MSP430F149"; names compared without regard to case.
using PortMap = std::map<std::string, std::string>;

struct CommStatus {
  uint32_t inQue = 0;   // bytes waiting in the input queue
  uint32_t outQue = 0;  // bytes not yet sent from the output queue
};

struct LineControl {
  SerialLineSettings line;
  bool dtr = true;
  bool rts = true;
};

enum class PortKind { Invalid, Device, Scheme };

struct ResolvedPort {
  PortKind kind = PortKind::Invalid;
  std::string path;  // the device path, or the name in a port scheme
};

ResolvedPort ResolvePortName(const std::string& name, const PortMap& portMap);

// Why a device could not be opened, in words for the user, with the remedy where there is one (the
// group to join); empty when there is nothing to add to "Could not open port".
std::string SerialOpenFailureText(SerialOpenError error, const std::string& path, const std::string& group);

class SerialPort {
 public:
  SerialPort();
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  bool OpenPort();
  bool ClosePort();
  bool ApplyLineSettings();
  void SetDtr(bool on);
  void SetRts(bool on);
  uint32_t WaitForInput(uint32_t count, uint32_t timeoutMs);
  void WaitForOutputDrained(uint32_t timeoutMs);
  uint32_t ReadBytes(uint8_t* buffer, uint32_t count, uint32_t timeoutMs);
  uint32_t WriteBytes(const uint8_t* buffer, uint32_t count);
  bool WriteByte(uint8_t value);
  int ReadByte(uint32_t timeoutMs);

  // The driver's purge: discard what waits in the input and/or the output queue.
  void Purge(bool input, bool output);
  // The clock the waits run on, and a pause on it.
  uint32_t Ticks();
  void Sleep(uint32_t ms);

  bool IsOpen() const { return handle != nullptr; }
  void SetName(const char* text);
  void SetPortMap(PortMap map) { portMap_ = std::move(map); }
  // Why the last OpenPort failed, in words for the user; empty when it did not fail or there is
  // nothing to add to "Could not open port".
  const std::string& OpenFailure() const { return openFailure_; }

  std::unique_ptr<SerialDevice> handle;
  LineControl lineSettings;
  uint32_t baudRate = 9600;
  uint32_t queueSize = 2048;
  uint8_t parity = kNoParity;
  CommStatus status;
  char name[64] = {};

 private:
  bool Poll();

  PortMap portMap_;
  std::string openFailure_;
  // What a scheme name stands for stays the same device while this port lives, across reopenings.
  std::shared_ptr<SerialEndpoint> endpoint_;
  std::string endpointName_;
};
