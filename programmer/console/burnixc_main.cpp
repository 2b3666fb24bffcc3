#include "programmer/console/burnixc.h"

#ifdef BURNIX_SIMULATORS
#include "simulators/sim_port_schemes.h"
#endif

int main(int argc, char** argv) {
#ifdef BURNIX_SIMULATORS
  RegisterSimulatorPortSchemes();
#endif
  return RunBurnixc(argc, argv);
}
