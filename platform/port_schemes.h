#pragma once
// Port names that stand for something other than this machine's hardware: a scheme name, then
// nothing, ":" or "," and what the scheme makes of the rest ("sim", "sim:MSP430F149,image=fw.txt").
// Whoever provides a scheme registers its factories once at start-up (the program mains do); the
// serial port and the parallel port look names up here and know nothing of what stands behind them.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/port_io.h"
#include "platform/serial_device.h"

// The far end of a serial line that a scheme name stands for. The port keeps it while it keeps
// that name, so every reopening reaches the same device.
class SerialEndpoint {
 public:
  virtual ~SerialEndpoint() = default;
  // A connection to the endpoint; null when another connection holds it.
  virtual std::unique_ptr<SerialDevice> Connect() = 0;
};

// A parallel port that stands in for the hardware, with the clock the JTAG timing must run on
// when it is used.
class ParallelPortStandIn : public PortDevice {
 public:
  virtual Clock& TimingClock() = 0;
  // The host is done with the port for now (the adapter closed): a simulated device keeps its
  // state here.
  virtual void Close() {}
};

struct PortScheme {
  // Either may be empty: the scheme then has no port of that kind. `name` is the whole port name.
  std::function<std::shared_ptr<SerialEndpoint>(const std::string& name, std::string& why)> openSerial;
  std::function<std::unique_ptr<ParallelPortStandIn>(const std::string& name, std::string& why)> openParallel;
};

// Adds a scheme, or replaces the one of that name. Scheme names are compared without regard to case.
void RegisterPortScheme(const std::string& scheme, PortScheme factories);
// The scheme a port name is written in, when it is registered: the name is the scheme's name alone
// or followed by ":" or ",".
std::optional<PortScheme> FindPortScheme(std::string_view name);
