#pragma once
// Where a port name of the Setup lists leads on this machine right now, told to a person before a
// job tries it: the device it resolves to through the port map or the default rule, a simulator, or
// why that device cannot be used. The adapters resolve the same way when they open the port.
#include <cstdint>
#include <string>

// The device a COM or LPT name reaches when the port map has nothing for it: COMn is /dev/ttyS{n-1};
// the parallel port takes LPT2 and LPT3 as themselves and every other name as LPT1, reached as
// /dev/parport0 to 2.
std::string DefaultPortDevice(const std::string& name);

// For the adapter kind (ADAPTER_TYPE) and the port name: "→ /dev/ttyUSB0", "→ simulator",
// "/dev/ttyS6 does not exist", or the adapters' own text for a device that may not be opened.
std::string DescribePortTarget(uint32_t adapterType, const std::string& name);
