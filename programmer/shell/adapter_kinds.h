#pragma once
// The adapter kinds this programmer offers, one row each: the ADAPTER_TYPE number, the name the
// status pane and the command line use, where the kind's port is kept and how it is reached, how
// its adapter is made and given its options, and what it can do. A new kind is a new row.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "programmer/adapters/target_adapter.h"
#include "programmer/image/memory_image.h"
#include "programmer/shell/programmer_settings.h"

// How a kind's port name leads to something on this machine.
enum class AdapterPortType {
  Serial,    // a COM name through the port map or the default rule, a device path or a port scheme
  Parallel,  // LPT1 to LPT3 through the port map or /dev/parportN, or a port scheme
  Library,   // a name the FET library interprets itself
};

struct AdapterKindInfo {
  AdapterKind kind;
  // "BSL": the status pane shows "BSL(COM7)", the command line takes "-bsl".
  const char* name;
  // What the command line's -cN puts before the number: "COM" makes COM7 of -c8.
  const char* portPrefix;
  AdapterPortType portType;
  // The kind's stored port: BSL_PORT, FET_PORT or RAW_PORT.
  char (ProgrammerSettings::*port)[kPortNameSize];
  std::unique_ptr<TargetAdapter> (*make)();
  // AdapterCapability flags: the same the kind's adapter reports, for whoever has no adapter at hand.
  uint32_t capabilities;
  // Copies the kind's own options from the settings into its adapter; null when it has none.
  void (*applyOptions)(TargetAdapter& adapter, const ProgrammerSettings& settings);
  // Readies the adapter for a job of these flags on this image; null when a kind needs nothing.
  void (*beforeJob)(TargetAdapter& adapter, const MemoryImage& image, uint32_t flags);
};

// Every kind, in ADAPTER_TYPE order: a kind's row is at its own number.
std::span<const AdapterKindInfo> AdapterKinds();
// The row of an ADAPTER_TYPE value; null for a number that names no kind.
const AdapterKindInfo* FindAdapterKind(uint32_t kind);
// The row of a kind's name in any case ("bsl"); null for none.
const AdapterKindInfo* FindAdapterKindByName(std::string_view name);
