#include "programmer/shell/adapter_kinds.h"

#include <cctype>

#include "platform/registry_ports.h"
#include "programmer/adapters/bsl_adapter.h"
#include "programmer/adapters/fet_adapter.h"
#include "programmer/jobs/job_runner.h"
#include "programmer/jtag/raw_jtag_adapter.h"

namespace {

// The jobs whose steps need the loader's password, and where the image keeps it: the vectors.
constexpr uint32_t kPasswordJobs = JobProgram | JobRead | JobBlankCheck | JobVerify;
constexpr uint32_t kPasswordStart = 0xFFE0;

template <class Adapter>
std::unique_ptr<TargetAdapter> Make() {
  return std::make_unique<Adapter>();
}

void ApplyFetOptions(TargetAdapter& adapter, const ProgrammerSettings& settings) {
  static_cast<FetAdapter&>(adapter).applyVcc = settings.fetApplyVcc;
}

void ApplyBslOptions(TargetAdapter& adapter, const ProgrammerSettings& settings) {
  auto& bsl = static_cast<BslAdapter&>(adapter);
  bsl.SetOptions(settings.bslPatch, settings.bslInvRst, settings.bslInvTst, settings.bslHispeed);
  bsl.SetPortMap(ReadPortMappings());
}

void BeforeBslJob(TargetAdapter& adapter, const MemoryImage& image, uint32_t flags) {
  auto& bsl = static_cast<BslAdapter&>(adapter);
  // A mapping stored since the adapter was chosen (the window's Ports dialog, burnixc --map-port)
  // counts from the next job on.
  bsl.SetPortMap(ReadPortMappings());
  if (!bsl.PasswordPending() || (flags & kPasswordJobs) == 0) return;
  uint8_t password[kBslPasswordSize];
  for (int i = 0; i < kBslPasswordSize; ++i) {
    password[i] = image.HighAddress() >= 0xFFFF
                      ? static_cast<uint8_t>(image.GetCell(kPasswordStart + static_cast<uint32_t>(i)))
                      : 0xFF;
  }
  bsl.SetPassword(password);
}

constexpr AdapterKindInfo kKinds[] = {
    {AdapterFet, "FET", "LPT", AdapterPortType::Library, &ProgrammerSettings::fetPort, Make<FetAdapter>,
     FetAdapter::kCapabilities, ApplyFetOptions, nullptr},
    {AdapterRaw, "RAW", "LPT", AdapterPortType::Parallel, &ProgrammerSettings::rawPort, Make<RawJtagAdapter>,
     RawJtagAdapter::kCapabilities, nullptr, nullptr},
    {AdapterBsl, "BSL", "COM", AdapterPortType::Serial, &ProgrammerSettings::bslPort, Make<BslAdapter>,
     BslAdapter::kCapabilities, ApplyBslOptions, BeforeBslJob},
};

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::span<const AdapterKindInfo> AdapterKinds() { return kKinds; }

const AdapterKindInfo* FindAdapterKind(uint32_t kind) {
  for (const AdapterKindInfo& info : kKinds) {
    if (static_cast<uint32_t>(info.kind) == kind) return &info;
  }
  return nullptr;
}

const AdapterKindInfo* FindAdapterKindByName(std::string_view name) {
  for (const AdapterKindInfo& info : kKinds) {
    if (SameNameIgnoringCase(info.name, name)) return &info;
  }
  return nullptr;
}
