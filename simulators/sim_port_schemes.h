#pragma once
// Makes the simulated targets reachable by port name: "sim" and "sim:ROW,options" open the
// simulated bootstrap loader on a serial port and the simulated parallel port with its JTAG target
// on the parallel port. The program mains call this once at start-up; test programs get it from
// the object library burnix_simulator_ports.
void RegisterSimulatorPortSchemes();
