#include "simulators/parallel_port_sim.h"

#include <sstream>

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

bool IsSimPortName(const std::string& name) {
  return name == "sim" || name.rfind("sim:", 0) == 0 || name.rfind("sim,", 0) == 0;
}

bool ParseSimPortName(const std::string& name, SimPortOptions& options, std::string& why) {
  if (!IsSimPortName(name)) {
    why = "not a simulated port: " + name;
    return false;
  }
  options = SimPortOptions{};
  options.target.row = SimDeviceRow(7);
  if (name == "sim") return true;
  std::stringstream items(name.substr(4));
  std::string item;
  bool first = true;
  while (std::getline(items, item, ',')) {
    if (item == "none") {
      options.device = false;
    } else if (item == "unknown") {
      options.target.unknownDevice = true;
    } else if (item == "blown") {
      options.target.fuseBlown = true;
    } else if (item == "passive") {
      options.tiber = false;
    } else if (item == "wrong-reply") {
      options.tiberOptions.wrongReplyCode = true;
    } else if (item == "no-blow") {
      options.tiberOptions.neverBlows = true;
    } else if (item.rfind("image=", 0) == 0 && item.size() > 6) {
      options.image = item.substr(6);
    } else if (int row = first ? DeviceRowByName(item) : -1; row >= 0) {
      options.target.row = row;
    } else {
      why = "unknown simulated device or option '" + item + "'";
      return false;
    }
    first = false;
  }
  return true;
}

SimParallelPort::SimParallelPort(VirtualTimeClock& clock, const SimPortOptions& options) : clock_(clock) {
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
