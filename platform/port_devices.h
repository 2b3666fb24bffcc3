#pragma once
// The serial and parallel devices this machine has, for a person to choose a port from. USB serial
// adapters come first under their stable names (/dev/serial/by-id/...), which stay the same when the
// cable moves to another socket; then the kernel's names. Nothing is opened: opening a serial device
// moves its modem lines, which may reset a target on the cable.
#include <string>
#include <vector>

enum class PortDeviceKind { Serial, Parallel };

struct AvailablePort {
  std::string path;   // what a port mapping stores; a by-id link keeps its own name
  std::string label;  // for a person: a by-id link's name with the kernel device it stands for
  PortDeviceKind kind = PortDeviceKind::Serial;
  bool mayOpen = true;  // this process may read and write it
  std::string group;    // when it may not: the group that owns it, if known
};

// Under SystemRoot(): dev/serial/by-id/*, then dev/ttyUSB*, dev/ttyACM*, the dev/ttyS* that have a
// UART behind them (the kernel reports its type as non-zero), then dev/parport*; each kind in number
// order.
std::vector<AvailablePort> ListAvailablePorts();

// Whether this process may read and write the device, and the group that owns it when not.
bool MayOpenDevice(const std::string& path, std::string& group);
