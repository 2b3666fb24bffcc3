#include "simulators/sim_port_schemes.h"

#include "platform/port_schemes.h"
#include "simulators/bsl_sim_target.h"
#include "simulators/parallel_port_sim.h"
#include "simulators/sim_port_name.h"

namespace {

// The simulated loader behind a serial port: the same target as long as the port keeps the name.
class SimulatedLoaderEndpoint : public SerialEndpoint {
 public:
  explicit SimulatedLoaderEndpoint(std::shared_ptr<BslSimTarget> target) : target_(std::move(target)) {}

  std::unique_ptr<SerialDevice> Connect() override { return ConnectSimulatedTarget(target_); }

 private:
  std::shared_ptr<BslSimTarget> target_;
};

}  // namespace

void RegisterSimulatorPortSchemes() {
  PortScheme scheme;
  scheme.openSerial = [](const std::string& name, std::string& why) -> std::shared_ptr<SerialEndpoint> {
    auto target = AcquireSimulatedTarget(name, &why);
    if (!target) return nullptr;
    return std::make_shared<SimulatedLoaderEndpoint>(std::move(target));
  };
  scheme.openParallel = [](const std::string& name, std::string& why) -> std::unique_ptr<ParallelPortStandIn> {
    SimPortOptions options;
    if (!ParseSimParallelPortName(name, options, why)) return nullptr;
    return std::make_unique<SimParallelPort>(options);
  };
  RegisterPortScheme(kSimScheme, std::move(scheme));
}
