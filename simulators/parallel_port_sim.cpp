#include "simulators/parallel_port_sim.h"

#include "simulators/sim_port_name.h"

namespace {

constexpr uint64_t kAccessNanoseconds = 1000;
constexpr uint64_t kNever = ~uint64_t{0};
constexpr uint16_t kBases[] = {0x378, 0x278, 0x3BC};

int RegisterOf(uint16_t port) {
  for (uint16_t base : kBases) {
    if (port >= base && port < base + 3) return port - base;
  }
  return -1;
}

}  // namespace

bool ParseSimParallelPortName(const std::string& name, SimPortOptions& options, std::string& why) {
  options = SimPortOptions{};
  options.target.row = SimDeviceRow(7);
  auto option = [&options](const std::string& key, const std::string& value, std::string& problem) {
    const bool flag = value.empty();
    if (flag && key == "none") {
      options.device = false;
    } else if (flag && key == "unknown") {
      options.target.unknownDevice = true;
    } else if (flag && key == "blown") {
      options.target.fuseBlown = true;
    } else if (flag && key == "passive") {
      options.tiber = false;
    } else if (flag && key == "wrong-reply") {
      options.tiberOptions.wrongReplyCode = true;
    } else if (flag && key == "no-blow") {
      options.tiberOptions.neverBlows = true;
    } else if (key == "image" && !value.empty()) {
      options.image = value;
    } else {
      problem = "unknown simulated device or option '" + key + (value.empty() ? "" : "=" + value) + "'";
      return false;
    }
    return true;
  };
  return ParseSimPortName(name, options.target.row, option, why);
}

SimParallelPort::SimParallelPort(VirtualTimeClock& clock, const SimPortOptions& options) : clock_(clock) {
  Build(options);
}

SimParallelPort::SimParallelPort(const SimPortOptions& options)
    : ownClock_(std::make_unique<VirtualTimeClock>()), clock_(*ownClock_) {
  Build(options);
}

void SimParallelPort::Build(const SimPortOptions& options) {
  if (options.device) {
    device_ = std::make_unique<SimDevice>(OpenSimDevice(options.target.row));
    if (!options.image.empty()) (*device_)->LoadFile(options.image);
    target_ = std::make_unique<JtagTarget>(**device_, options.target);
  }
  if (options.tiber) tiber_ = std::make_unique<TiberController>(options.tiberOptions);
}

uint8_t SimParallelPort::Read(uint16_t port) {
  clock_.Advance(kAccessNanoseconds);
  ++reads_;
  switch (RegisterOf(port)) {
    case 0: return data_;
    case 1: {
      uint8_t status = 0xCF;  // unused inputs float high
      if (!target_ || target_->Tdo()) status |= 0x20;
      if (!tiber_ || tiber_->Sample(clock_.Nanoseconds())) status |= 0x10;
      return status;
    }
    case 2: return control_ | 0xC0;
    default: return 0xFF;
  }
}

bool SimParallelPort::Write(uint16_t port, uint8_t value) {
  clock_.Advance(kAccessNanoseconds);
  ++writes_;
  int reg = RegisterOf(port);
  if (reg == 0) {
    const uint64_t now = clock_.Nanoseconds();
    if ((data_ & 0x40) && !(value & 0x40)) ++adapterRestarts_;
    if ((data_ & 0x80) && !(value & 0x80)) linkFall_ = now;
    if (!(data_ & 0x80) && (value & 0x80) && linkFall_ != kNever && now - linkFall_ >= 3'000'000) ++linkResets_;
    data_ = value;
  } else if (reg == 2) {
    control_ = value;
  } else {
    return reg == 1 ? false : true;
  }
  Update();
  return true;
}

void SimParallelPort::Update() {
  const uint64_t now = clock_.Nanoseconds();
  if (tiber_) {
    tiber_->ResetLine(data_ & 0x40, now);
    tiber_->LinkEnabled(control_ & 0x02, now);
    tiber_->OutputChanged(data_ & 0x80, now);
  }
  if (!target_) return;
  if (tiber_) target_->SetProgrammingVoltage(tiber_->VoltageOnTest(now), tiber_->VoltageOnTdi(now));
  JtagPins pins;
  pins.tdi = data_ & 0x01;
  pins.tms = data_ & 0x02;
  pins.tck = data_ & 0x04;
  pins.powered = data_ & 0x70;
  pins.reset = (control_ & 0x03) == 0x03;
  pins.connected = (control_ & 0x0C) == 0x0C;
  target_->Drive(pins);
}

SimParallelPort* AttachedSimPort(const DirectPortAccess& access) {
  return dynamic_cast<SimParallelPort*>(access.Attached());
}
