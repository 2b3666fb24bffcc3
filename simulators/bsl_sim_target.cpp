#include "simulators/bsl_sim_target.h"

#include "simulators/sim_port_name.h"

#include <map>
#include <mutex>

namespace {

int ChooseRow(int row) {
  if (row >= 0) return row;
  int f149 = DeviceRowByName("MSP430F149");
  return SimDeviceRow(f149 >= 0 ? f149 : 7);
}

std::unique_ptr<SimClock> MakeClock(bool real) {
  if (real) return std::make_unique<RealSimClock>();
  return std::make_unique<VirtualSimClock>();
}

// The host end of a line to a simulated target, as a serial device.
class SimulatedPort : public SerialDevice {
 public:
  explicit SimulatedPort(std::shared_ptr<BslSimTarget> target) : target_(std::move(target)) {}
  ~SimulatedPort() override { Close(); }

  bool Configure(const SerialLineSettings& settings) override {
    if (!open_ || settings.baudRate == 0) return false;
    Line().HostConfigure(settings.baudRate, settings.parityEven);
    return true;
  }
  void SetDtr(bool on) override {
    dtr_ = on;
    if (open_) Line().HostSetLines(dtr_, rts_);
  }
  void SetRts(bool on) override {
    rts_ = on;
    if (open_) Line().HostSetLines(dtr_, rts_);
  }
  bool Counters(uint32_t& input, uint32_t& output) override {
    if (!open_) return false;
    input = Line().HostAvailable();
    output = Line().HostOutputPending();
    return !Line().HungUp() || input > 0;
  }
  uint32_t Read(uint8_t* buffer, uint32_t count) override {
    return open_ ? Line().HostRead(buffer, count) : 0;
  }
  uint32_t Write(const uint8_t* buffer, uint32_t count) override {
    return open_ ? Line().HostSend(buffer, count) : 0;
  }
  void PurgeInput() override {
    if (open_) Line().HostPurgeInput();
  }
  void PurgeOutput() override {
    if (open_) Line().HostPurgeOutput();
  }
  bool WaitForInput(uint32_t input, uint32_t timeoutMs) override {
    if (!open_ || Line().HungUp()) return false;
    Line().HostWait(input, uint64_t{timeoutMs} * 1000);
    return true;
  }
  bool WaitForOutputDrained(uint32_t timeoutMs) override {
    if (!open_ || Line().HungUp()) return false;
    Line().HostWaitDrained(uint64_t{timeoutMs} * 1000);
    return true;
  }
  uint32_t Ticks() override { return static_cast<uint32_t>(target_->Clock().NowUs() / 1000); }
  void Sleep(uint32_t ms) override {
    SimClock& clock = target_->Clock();
    clock.SleepUntilUs(clock.NowUs() + uint64_t{ms} * 1000);
    if (open_) Line().Advance();
  }
  bool Close() override {
    if (!open_) return true;
    open_ = false;
    target_->Disconnect();
    return true;
  }

 private:
  BslLine& Line() { return target_->Line(); }

  std::shared_ptr<BslSimTarget> target_;
  bool open_ = true;
  bool dtr_ = false;
  bool rts_ = false;
};

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, std::weak_ptr<BslSimTarget>>& Registry() {
  static std::map<std::string, std::weak_ptr<BslSimTarget>> targets;
  return targets;
}

}  // namespace

bool ParseBslVersion(const std::string& text, uint16_t& bcd) {
  // X.YY: one major digit, two minor digits.
  if (text.size() != 4 || text[1] != '.') return false;
  for (size_t i : {0u, 2u, 3u}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  bcd = static_cast<uint16_t>(((text[0] - '0') << 8) | ((text[2] - '0') << 4) | (text[3] - '0'));
  return true;
}

bool ParseBslSimOption(const std::string& key, const std::string& value, BslSimOptions& options,
                       std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (key == "bsl") {
    if (!ParseBslVersion(value, options.bslVersion)) return fail("bad loader version \"" + value + "\": expected X.YY");
  } else if (key == "image") {
    if (value.empty()) return fail("image needs a file name");
    options.image = value;
  } else if (key == "wire-time") {
    options.wireTime = true;
  } else if (key == "fault") {
    BslFault fault;
    if (!ParseBslFault(value, fault, error)) return false;
    options.loader.faults.push_back(fault);
  } else if (key == "wrong-password") {
    if (value == "nak") {
      options.loader.wrongPassword = WrongPasswordAnswer::Nak;
    } else if (value == "ack") {
      options.loader.wrongPassword = WrongPasswordAnswer::AckThenRefuse;
    } else {
      return fail("wrong-password takes nak or ack");
    }
  } else if (key == "no-quirks") {
    options.loader.quirks = false;
  } else if (key == "invert-rst") {
    options.invertRst = true;
  } else if (key == "invert-tst") {
    options.invertTst = true;
  } else if (key == "device") {
    options.row = DeviceRowByName(value);
    if (options.row < 0) return fail("unknown device \"" + value + "\"");
  } else {
    return fail("unknown simulator option \"" + key + "\"");
  }
  return true;
}

bool ParseSimPortSpec(const std::string& spec, BslSimOptions& options, std::string& why) {
  return ParseSimPortName(spec, options.row,
                          [&options](const std::string& key, const std::string& value, std::string& problem) {
                            return ParseBslSimOption(key, value, options, &problem);
                          },
                          why);
}

BslSimTarget::BslSimTarget(const BslSimOptions& options, bool realTime)
    : clock_(MakeClock(realTime || options.wireTime)), device_(OpenSimDevice(ChooseRow(options.row))) {
  if (options.bslVersion) device_->SetBslVersion(options.bslVersion);
  if (!options.image.empty() && !device_->LoadFlashState(options.image)) {
    loadError_ = "cannot load the image \"" + options.image + "\"";
  }
  loader_ = std::make_unique<BslRomLoader>(*device_, options.loader);
  line_ = std::make_unique<BslLine>(*loader_, *clock_, options.wireTime);
  line_->SetInvertedWiring(options.invertRst, options.invertTst);
}

BslSimTarget::~BslSimTarget() = default;

bool BslSimTarget::Ready(std::string* error) const {
  if (!loadError_.empty() && error) *error = loadError_;
  return loadError_.empty();
}

bool BslSimTarget::Connect() {
  if (connected_) return false;
  connected_ = true;
  return true;
}

void BslSimTarget::Disconnect() {
  if (!connected_) return;
  connected_ = false;
  device_.Save();
}

std::shared_ptr<BslSimTarget> AcquireSimulatedTarget(const std::string& spec, std::string* error) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  auto& registry = Registry();
  if (auto it = registry.find(spec); it != registry.end()) {
    if (auto live = it->second.lock()) return live;
  }
  BslSimOptions options;
  std::string why;
  if (!ParseSimPortSpec(spec, options, why)) {
    if (error) *error = why;
    return nullptr;
  }
  auto target = std::make_shared<BslSimTarget>(options);
  if (!target->Ready(error)) return nullptr;
  registry[spec] = target;
  return target;
}

std::unique_ptr<SerialDevice> ConnectSimulatedTarget(std::shared_ptr<BslSimTarget> target) {
  if (!target || !target->Connect()) return nullptr;
  return std::make_unique<SimulatedPort>(std::move(target));
}
