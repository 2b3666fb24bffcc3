#pragma once
// A simulated PC parallel port with a JTAG target and, optionally, a Tiber adapter behind it, for
// DirectPortAccess::Attach; the port scheme "sim" stands for one. The data and control registers drive the target's lines as the JTAG
// interface wires them; the status register reads TDO (bit 5) and the adapter's link (bit 4).
//
// Wiring: data bit 0 TDI/TCLK, 1 TMS, 2 TCK; the target is supplied while any of data bits 4 to 6
// is high (bit 7 alone, the rest level and the adapter's link line, does not supply it); data bit 6
// low holds the adapter's controller in reset; control bits 0 and 1 both set assert RST, bit 1
// enables the adapter's link, bits 2 and 3 together enable the JTAG buffer. Inputs that nothing
// drives read high. Every register access costs one microsecond of the port's clock, as an ISA
// port access does.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/port_io.h"
#include "platform/port_schemes.h"
#include "simulators/device_model.h"
#include "simulators/jtag_target.h"
#include "simulators/tiber_controller.h"

struct SimPortOptions {
  bool device = true;  // false: no target on the port
  JtagTargetOptions target;
  bool tiber = true;  // false: a passive JTAG interface
  TiberOptions tiberOptions;
  std::string image;  // an image file loaded into the device's memory when it is created
};

// A name of the simulated port scheme (simulators/sim_port_name.h) with these options: "none" (no
// target), "unknown" (identification of no catalogue row), "blown" (security fuse blown),
// "passive" (no smart adapter), "wrong-reply", "no-blow", "image=FILE" (loaded into the device).
// Without a row the target is the row that MSP430_SIM_DEVICE names, else an MSP430F149. False,
// with the reason, for anything else.
bool ParseSimParallelPortName(const std::string& name, SimPortOptions& options, std::string& why);

class SimParallelPort final : public ParallelPortStandIn {
 public:
  // On a clock of the caller's, or on one of its own.
  SimParallelPort(VirtualTimeClock& clock, const SimPortOptions& options);
  explicit SimParallelPort(const SimPortOptions& options);

  uint8_t Read(uint16_t port) override;
  bool Write(uint16_t port, uint8_t value) override;
  ::Clock& TimingClock() override { return clock_; }
  // The adapter closed: the device's flash goes to MSP430_SIM_STATE.
  void Close() override { SaveState(); }

  VirtualTimeClock& Clock() { return clock_; }
  JtagTarget* Target() { return target_.get(); }
  TiberController* Tiber() { return tiber_.get(); }
  DeviceModel* Device() { return device_ ? device_->get() : nullptr; }
  // Writes the device's flash to MSP430_SIM_STATE, if set.
  bool SaveState() { return device_ ? device_->Save() : true; }

  // What the host did to the smart adapter's lines: resets of its controller (data bit 6 falling)
  // and link resets (data bit 7 low for 3 ms or more), whether or not a controller listens.
  int AdapterRestarts() const { return adapterRestarts_; }
  int LinkResets() const { return linkResets_; }

  uint64_t Reads() const { return reads_; }
  uint64_t Writes() const { return writes_; }

 private:
  void Build(const SimPortOptions& options);
  void Update();

  std::unique_ptr<VirtualTimeClock> ownClock_;
  VirtualTimeClock& clock_;
  std::unique_ptr<SimDevice> device_;
  std::unique_ptr<JtagTarget> target_;
  std::unique_ptr<TiberController> tiber_;
  uint8_t data_ = 0, control_ = 0;
  uint64_t reads_ = 0, writes_ = 0;
  uint64_t linkFall_ = ~uint64_t{0};
  int adapterRestarts_ = 0, linkResets_ = 0;
};

// The simulated port a port access is attached to, for tests and benchmarks that look at the device
// behind a "sim" name; null when none is.
SimParallelPort* AttachedSimPort(const DirectPortAccess& access);
