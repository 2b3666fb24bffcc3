#include "programmer/shell/port_target.h"

#include <cctype>

#include "platform/file_system.h"
#include "platform/port_devices.h"
#include "platform/port_schemes.h"
#include "platform/registry_ports.h"
#include "programmer/adapters/fet_adapter.h"
#include "programmer/adapters/serial_port.h"
#include "programmer/shell/adapter_kinds.h"
#include "programmer/strings/string_table.h"
#include "programmer/strings/text_ids.h"

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A name the port scheme registry knows: the simulators are the one scheme there is.
bool IsSchemeName(const std::string& name) { return FindPortScheme(name).has_value(); }

// The parallel port's own rule: a name holding "LPT2" or "LPT3" is that port, anything else LPT1.
int ParallelPortNumber(const std::string& name) {
  if (name.find("LPT2") != std::string::npos) return 2;
  if (name.find("LPT3") != std::string::npos) return 3;
  return 1;
}

std::string DescribeSimulator(const std::string& spec) {
  return Upper(spec) == "SIM" ? FormatText(TextLeadsToSimulator) : FormatText(TextLeadsToSimulatorDevice, spec.c_str());
}

std::string DescribeDevice(const std::string& path) {
  if (!PathExists(path)) return FormatText(TextDoesNotExist, path.c_str());
  std::string group;
  if (!MayOpenDevice(path, group)) return SerialOpenFailureText(SerialOpenError::PermissionDenied, path, group);
  // A stable name reads better as the cable it names.
  if (path.find("/serial/by-id/") != std::string::npos) {
    for (const AvailablePort& port : ListAvailablePorts()) {
      if (port.path == path) return FormatText(TextLeadsTo, port.label.c_str());
    }
  }
  return FormatText(TextLeadsTo, path.c_str());
}

}  // namespace

std::string DefaultPortDevice(const std::string& name) {
  if (Upper(name).rfind("LPT", 0) == 0) return "/dev/parport" + std::to_string(ParallelPortNumber(name) - 1);
  return ResolvePortName(name, {}).path;
}

std::string DescribePortTarget(uint32_t adapterType, const std::string& name) {
  const AdapterKindInfo* kind = FindAdapterKind(adapterType);
  // A number that names no kind is read as the parallel port, as the Setup shows it.
  const AdapterPortType type = kind ? kind->portType : AdapterPortType::Parallel;
  if (type == AdapterPortType::Library) return FormatText(TextLeadsToFetLibrary, FetAdapter::LibraryPortFor(name).c_str());
  if (type == AdapterPortType::Serial) {
    const ResolvedPort port = ResolvePortName(name, ReadPortMappings());
    switch (port.kind) {
      case PortKind::Invalid: return FormatText(TextUnknownPortName, name.c_str());
      case PortKind::Scheme: return DescribeSimulator(port.path);
      case PortKind::Device: return DescribeDevice(port.path);
    }
  }
  if (IsSchemeName(name)) return DescribeSimulator(name);
  const std::string lpt = "LPT" + std::to_string(ParallelPortNumber(name));
  std::string mapped;
  if (LookupPortMapping(lpt, mapped)) return IsSchemeName(mapped) ? DescribeSimulator(mapped) : DescribeDevice(mapped);
  return DescribeDevice(DefaultPortDevice(lpt));
}
