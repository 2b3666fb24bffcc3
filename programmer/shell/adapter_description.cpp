#include "programmer/shell/adapter_description.h"

#include <cstdio>
#include <string_view>

#include "platform/registry_ports.h"
#include "programmer/adapters/fet_adapter.h"
#include "programmer/adapters/serial_port.h"
#include "programmer/adapters/target_adapter.h"
#include "programmer/strings/string_table.h"

namespace {

enum DescriptionText {
  TextOnDevice = 750,
  TextWithLibrary = 751,
  TextOnSimulator = 752,
};

// The parallel-port device behind an LPT name: the port map's, else parport0 to parport2 as the
// port layer picks them (LPT0 and unknown numbers are the first port).
std::string ParallelDevice(const std::string& port) {
  if (!port.empty() && port[0] == '/') return port;
  const char* name = port.find("LPT2") != std::string::npos   ? "LPT2"
                     : port.find("LPT3") != std::string::npos ? "LPT3"
                                                              : "LPT1";
  std::string path;
  if (LookupPortMapping(name, path)) return path;
  return std::string("/dev/parport") + static_cast<char>('0' + (name[3] - '1'));
}

}  // namespace

std::string DescribeAdapterPort(uint32_t kind, const std::string& port) {
  const char* format = kind == AdapterFet ? "FET(%s)" : kind == AdapterRaw ? "RAW(%s)" : "BSL(%s)";
  if (kind != AdapterFet && kind != AdapterRaw && kind != AdapterBsl) return {};
  char pane[96];
  std::snprintf(pane, sizeof pane, format, port.c_str());
  if (kind == AdapterFet) return FormatText(TextWithLibrary, pane, FetLibraryName());
  const ResolvedPort resolved = ResolvePortName(port, ReadPortMappings());
  if (resolved.kind == PortKind::Simulated) return FormatText(TextOnSimulator, pane);
  if (kind == AdapterRaw) return FormatText(TextOnDevice, pane, ParallelDevice(port).c_str());
  if (resolved.kind == PortKind::Device) return FormatText(TextOnDevice, pane, resolved.path.c_str());
  return pane;
}
