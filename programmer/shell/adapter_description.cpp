#include "programmer/shell/adapter_description.h"

#include "platform/port_schemes.h"
#include "platform/registry_ports.h"
#include "programmer/adapters/fet_adapter.h"
#include "programmer/adapters/serial_port.h"
#include "programmer/shell/adapter_kinds.h"
#include "programmer/shell/port_target.h"
#include "programmer/strings/string_table.h"
#include "programmer/strings/text_ids.h"

namespace {

// A name in a port scheme of this program ("sim", "sim:MSP430F149") rather than a device.
bool IsSchemeName(const std::string& name) { return FindPortScheme(name).has_value(); }

// Where the port name leads: the port map's device, else the default rule of its kind.
std::string PortPath(AdapterPortType type, const std::string& port) {
  if (type == AdapterPortType::Serial) return ResolvePortName(port, ReadPortMappings()).path;
  if (!port.empty() && port[0] == '/') return port;
  // The parallel port takes LPT2 and LPT3 as themselves, every other name as LPT1.
  const char* lpt = port.find("LPT2") != std::string::npos   ? "LPT2"
                    : port.find("LPT3") != std::string::npos ? "LPT3"
                                                             : "LPT1";
  std::string mapped;
  return LookupPortMapping(lpt, mapped) ? mapped : DefaultPortDevice(lpt);
}

}  // namespace

std::string AdapterPaneText(uint32_t kind, const std::string& port) {
  const AdapterKindInfo* info = FindAdapterKind(kind);
  return info ? std::string(info->name) + "(" + port + ")" : std::string();
}

std::string DescribeAdapterPort(uint32_t kind, const std::string& port) {
  const AdapterKindInfo* info = FindAdapterKind(kind);
  if (!info) return {};
  const std::string pane = AdapterPaneText(kind, port);
  if (info->portType == AdapterPortType::Library) return FormatText(TextWithLibrary, pane.c_str(), FetLibraryName());
  const std::string target = IsSchemeName(port) ? port : PortPath(info->portType, port);
  if (target.empty()) return pane;
  if (IsSchemeName(target)) return FormatText(TextOnSimulator, pane.c_str());
  return FormatText(TextOnDevice, pane.c_str(), target.c_str());
}
