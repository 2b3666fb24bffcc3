#pragma once
// A simulated MSP430 with its ROM bootstrap loader at the end of a serial line: reachable in process
// through the port name "sim" / "sim:ROWNAME[,option...]", and served on a pseudo-terminal by
// msp430-sim. Options (the same for both):
//   bsl=X.YY          loader version (default: the device's)
//   image=FILE        flash contents from an image file (default: blank, or MSP430_SIM_STATE)
//   wire-time         every byte takes 11 bits at the current rate, in real time
//   fault=SPEC        KIND@N or KIND%PERCENT[:SEED]; KIND: drop, flip, nak, fail, silent, hangup
//   wrong-password=nak|ack   how a wrong password is refused (at once, or on the next command)
//   no-quirks         without the known 1.x erase quirks
//   invert-rst, invert-tst   the USB adapter inverts that line
// In process the simulation runs on virtual time unless wire-time is set, so time-outs cost nothing.
#include <memory>
#include <string>

#include "platform/serial_device.h"
#include "simulators/bsl_line.h"
#include "simulators/bsl_rom_loader.h"
#include "simulators/device_model.h"

struct BslSimOptions {
  int row = -1;  // -1: MSP430_SIM_DEVICE, else MSP430F149
  uint16_t bslVersion = 0;  // BCD; 0: the device's default
  std::string image;
  bool wireTime = false;
  bool invertRst = false;
  bool invertTst = false;
  BslLoaderOptions loader;
};

// One option as "key" or "key=value"; false with a reason.
bool ParseBslSimOption(const std::string& key, const std::string& value, BslSimOptions& options,
                       std::string* error);
// "sim", "sim:ROWNAME", "sim:ROWNAME,opt,opt=value", "sim,opt" (simulators/sim_port_name.h);
// false with the reason.
bool ParseSimPortSpec(const std::string& spec, BslSimOptions& options, std::string& why);
// "1.61" -> 0x0161.
bool ParseBslVersion(const std::string& text, uint16_t& bcd);

class BslSimTarget {
 public:
  // Virtual time unless the options ask for wire time, or realTime is set.
  explicit BslSimTarget(const BslSimOptions& options, bool realTime = false);
  ~BslSimTarget();

  // False with a reason when the image cannot be loaded.
  bool Ready(std::string* error) const;
  DeviceModel& Device() { return *device_; }
  SimDevice& Persistent() { return device_; }
  BslRomLoader& Loader() { return *loader_; }
  BslLine& Line() { return *line_; }
  SimClock& Clock() { return *clock_; }

  // One connection at a time; closing it writes the persistent state.
  bool Connect();
  void Disconnect();
  bool Connected() const { return connected_; }

 private:
  std::unique_ptr<SimClock> clock_;
  SimDevice device_;
  std::unique_ptr<BslRomLoader> loader_;
  std::unique_ptr<BslLine> line_;
  std::string loadError_;
  bool connected_ = false;
};

// The target a port name stands for: the one still alive under that name, or a new one.
std::shared_ptr<BslSimTarget> AcquireSimulatedTarget(const std::string& spec, std::string* error);
// A serial device connected to the target; null when another connection holds it.
std::unique_ptr<SerialDevice> ConnectSimulatedTarget(std::shared_ptr<BslSimTarget> target);
