// Linked into test programs: the simulated ports are there before the first test runs, as the
// program mains register them before they do anything.
#include "simulators/sim_port_schemes.h"

namespace {

const bool registered = (RegisterSimulatorPortSchemes(), true);

}  // namespace
