#include "programmer/shell/programmer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/registry_ports.h"
#include "programmer/adapters/bsl_adapter.h"
#include "programmer/adapters/fet_adapter.h"
#include "programmer/jobs/job_runner.h"
#include "programmer/jtag/raw_jtag_adapter.h"
#include "programmer/shell/adapter_description.h"
#include "programmer/shell/command_line.h"
#include "programmer/strings/string_table.h"
#include "programmer/strings/text_ids.h"

namespace {

// Flags whose steps need the loader's password.
constexpr uint32_t kPasswordJobs = JobProgram | JobRead | JobBlankCheck | JobVerify;
constexpr uint32_t kPasswordStart = 0xFFE0;
constexpr int kPasswordSize = 32;

std::string FileNamePart(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Printf(const char* format, const char* argument) {
  char text[128];
  std::snprintf(text, sizeof text, format, argument);
  return text;
}

}  // namespace

Programmer::Programmer(ProgrammerFront& front, ExchangeMessage& exchange)
    : front_(front),
      exchange_(exchange),
      fet_(std::make_unique<FetAdapter>()),
      raw_(std::make_unique<RawJtagAdapter>()),
      bsl_(std::make_unique<BslAdapter>()),
      runner_(std::make_unique<JobRunner>(&exchange)) {
  image_.Clear();
  runner_->image = &image_;
}

Programmer::~Programmer() {
  // The worker uses the adapters and the image; it must be gone before they are.
  runner_->StopJobAndWait();
}

TargetAdapter* Programmer::Adapter(uint32_t kind) const {
  switch (kind) {
    case AdapterFet: return fet_.get();
    case AdapterRaw: return raw_.get();
    case AdapterBsl: return bsl_.get();
    default: return nullptr;
  }
}

std::string Programmer::CurrentName() const { return FileNamePart(currentPath_); }

void Programmer::Initialise() {
  recentFiles_.Read();
  settings_.Read();
  SelectAdapter();
  runner_->requestedDevice = settings_.overrideDev;
  front_.Refresh();
  ReportMessage(TextReady);
  currentPath_.clear();
}

void Programmer::Report(const std::string& text) {
  front_.AddLogLine(text);
  front_.SetStatusText(text);
  front_.SetErrorMark(false);
}

void Programmer::ReportMessage(int id, ...) {
  va_list args;
  va_start(args, id);
  std::string text = FormatTextV(id, args);
  va_end(args);
  Report(text);
}

void Programmer::LogMessage(int id, ...) {
  va_list args;
  va_start(args, id);
  std::string text = FormatTextV(id, args);
  va_end(args);
  front_.AddLogLine(text);
}

void Programmer::SetErrorMark() { front_.SetErrorMark(true); }

bool Programmer::IsJobRunning() const { return runner_->IsJobRunning(); }

bool Programmer::WaitForJob(int ms) { return runner_->WaitForWorkers(ms); }

void Programmer::StopRunningJob() {
  // A worker that an earlier cancel gave up on may still be inside a step: it is waited for too.
  if (!runner_->HasWorker()) return;
  if (runner_->IsJobRunning()) LogMessage(TextBreak);
  runner_->StopJobAndWait();
}

const char* Programmer::StoredPort() const {
  switch (settings_.adapterType) {
    case AdapterFet: return settings_.fetPort;
    case AdapterRaw: return settings_.rawPort;
    case AdapterBsl: return settings_.bslPort;
    default: return nullptr;
  }
}

std::string Programmer::AdapterDescription() const {
  const char* stored = StoredPort();
  if (!stored) return {};
  return DescribeAdapterPort(settings_.adapterType, portOverride_ ? *portOverride_ : std::string(stored));
}

void Programmer::SelectAdapter() {
  StopRunningJob();
  const char* format = nullptr;
  const char* stored = StoredPort();
  switch (settings_.adapterType) {
    case AdapterFet: format = "FET(%s)"; break;
    case AdapterRaw: format = "RAW(%s)"; break;
    case AdapterBsl: format = "BSL(%s)"; break;
  }
  if (format) {
    std::string port = portOverride_ ? *portOverride_ : std::string(stored);
    front_.SetAdapterText(Printf(format, port.c_str()));
    TargetAdapter* adapter = Adapter(settings_.adapterType);
    if (adapter) {
      // A connection left open by a cancelled job belongs to the old port.
      if (adapter->isOpen && std::strncmp(adapter->port, port.c_str(), sizeof adapter->port - 1) != 0) {
        adapter->Close();
      }
      adapter->SetPort(port.c_str());
    }
    if (settings_.adapterType == AdapterFet) fet_->applyVcc = settings_.fetApplyVcc;
    if (settings_.adapterType == AdapterBsl) {
      bsl_->SetOptions(settings_.bslPatch, settings_.bslInvRst, settings_.bslInvTst, settings_.bslHispeed);
      bsl_->SetPortMap(ReadPortMappings());
    }
    current_ = adapter;
    runner_->adapter = adapter;
  } else {
    front_.SetAdapterText("");
  }
  image_.SetGapByte(settings_.gapByte);
  runner_->eraseInfoMemory = settings_.eraseInfo;
}

bool Programmer::PrepareJob(uint32_t flags) {
  // The password, the device and the reload below are read by a running worker: it goes first. A
  // lone cancel is left to the runner, which gives up on a worker stuck in its adapter.
  if (flags & ~static_cast<uint32_t>(JobCancel)) StopRunningJob();
  // A mapping stored since the adapter was chosen (the window's Ports dialog, burnixc --map-port)
  // counts from the next job on.
  if (settings_.adapterType == AdapterBsl) bsl_->SetPortMap(ReadPortMappings());
  if (settings_.adapterType == AdapterBsl && bsl_->PasswordPending() && (flags & kPasswordJobs)) {
    uint8_t password[kPasswordSize];
    for (int i = 0; i < kPasswordSize; ++i) {
      password[i] = image_.HighAddress() >= 0xFFFF
                        ? static_cast<uint8_t>(image_.GetCell(kPasswordStart + static_cast<uint32_t>(i)))
                        : 0xFF;
    }
    bsl_->SetPassword(password);
  }
  if (deviceSelection_) runner_->requestedDevice = static_cast<uint32_t>(*deviceSelection_);
  if (flags & JobReloadFile) {
    flags &= ~static_cast<uint32_t>(JobReloadFile);
    if (!LoadImageFile(currentPath_)) {
      ReportMessage(TextReloadFailed);
      SetErrorMark();
      return false;
    }
  }
  if ((flags & JobSecure) && !front_.ConfirmFuse(LoadText(TextFuseWarning))) flags &= ~static_cast<uint32_t>(JobSecure);
  if ((flags & ~static_cast<uint32_t>(JobCancel)) != 0 && !current_) {
    ReportMessage(TextNoAdapterOfKind);
    SetErrorMark();
    return false;
  }
  runner_->StartJob(flags);
  return (flags & ~static_cast<uint32_t>(JobCancel)) != 0;
}

bool Programmer::LoadImageFile(const std::string& path) {
  StopRunningJob();
  currentPath_ = path;
  std::string name = FileNamePart(path);
  ImageFormat format = DetectFormat(path);
  if (formatOverride_) {
    format = *formatOverride_;
  } else if (!settings_.autoDetect || format == ImageFormat::None) {
    // A ".t43" names no format, but its first character does.
    format = front_.AskFileFormat(format == ImageFormat::None ? DetectFormatByContent(path) : format);
  }
  ReportMessage(TextLoading, FormatName(format), name.c_str());
  FileContext context(image_);
  int loaded = ReadImageFile(format, context, path);
  bool ok = loaded > 0;
  if (ok) {
    ReportMessage(TextLoaded, loaded);
    if (context.ignored > 0) ReportMessage(TextAboveAddressIgnored, static_cast<int>(std::min<uint64_t>(context.ignored, INT32_MAX)));
    recentFiles_.Add(path);
    if (storeRecentFiles_) recentFiles_.Write();
  } else {
    ReportMessage(TextLoadFailed, context.message.c_str());
    SetErrorMark();
    currentPath_.clear();
  }
  front_.ImageReplaced();
  front_.Refresh();
  return ok;
}

bool Programmer::SaveImageFile(const std::string& requested) {
  std::string path = requested;
  ImageFormat format = DetectFormat(path);
  if (!settings_.autoDetect || format == ImageFormat::None) {
    format = front_.AskFileFormat(format == ImageFormat::None ? ImageFormat::Binary : format);
    path = ReplaceExtension(path, format);
  }
  currentPath_ = path;
  std::string name = FileNamePart(path);
  if (settings_.gapRemove) {
    uint32_t removed = image_.RemoveGaps();
    if (removed) ReportMessage(TextGapRemoved, static_cast<int>(removed));
  }
  ReportMessage(TextSaving, FormatName(format), name.c_str());
  FileContext context(image_);
  bool ok = WriteImageFile(format, context, path) > 0;
  if (ok) {
    ReportMessage(TextSaved);
    recentFiles_.Add(path);
    if (storeRecentFiles_) recentFiles_.Write();
  } else {
    ReportMessage(TextSaveFailed, context.message.c_str());
    SetErrorMark();
    currentPath_.clear();
  }
  front_.ImageReplaced();
  front_.Refresh();
  return ok;
}

bool Programmer::OpenRecentEntry(int n) {
  std::string path = recentFiles_.Entry(n);
  if (path.empty()) return false;
  bool ok = LoadImageFile(path);
  if (!ok) {
    // The load added nothing; the entry that failed goes.
    for (int i = 0; i < recentFiles_.Count(); ++i) {
      if (recentFiles_.Entry(i) == path) {
        recentFiles_.RemoveEntry(i);
        break;
      }
    }
  }
  if (storeRecentFiles_) recentFiles_.Write();
  front_.Refresh();
  return ok;
}

CommandLineOutcome Programmer::ProcessCommandLine(char* text, const CommandLineOptions& options) {
  if (!text || !*text) return {};
  char* tokens[kMaxCommandTokens];
  int count = SplitCommandLine(text, tokens);
  return ProcessCommandTokens(tokens, count, options);
}

CommandLineOutcome Programmer::ProcessCommandTokens(char* const* tokens, int count, const CommandLineOptions& options) {
  CommandLineOutcome outcome;
  if (count <= 0) return outcome;
  outcome.empty = false;
  ReportMessage(TextProcessCommandLine);
  // The line may change the erase-info flag, the adapter and the image, which a worker reads.
  StopRunningJob();

  CommandLineRequest request =
      ExamineCommandLine(tokens, count, FileSystemEntryExists, options.stopAtFirstError);
  for (const CommandLineMessage& error : request.errors) {
    if (error.stringId == TextBadFlow) {
      ReportMessage(TextBadFlow, error.argument[0]);
    } else {
      ReportMessage(error.stringId, error.argument.c_str());
    }
    SetErrorMark();
  }
  if (!request.errors.empty()) outcome.firstError = request.errors.front().stringId;
  if (request.eraseInfo) runner_->eraseInfoMemory = *request.eraseInfo;
  if (request.abandoned) return outcome;

  if (request.adapterKind) {
    settings_.adapterType = *request.adapterKind;
    SelectAdapter();
  }
  if (request.portNumber) {
    // 32-bit wrap as the number itself was read: one less than the lowest int is the highest.
    int port = static_cast<int>(static_cast<uint32_t>(*request.portNumber) - 1u);
    switch (settings_.adapterType) {
      case AdapterFet: std::snprintf(settings_.fetPort, sizeof settings_.fetPort, "LPT%d", port); break;
      case AdapterRaw: std::snprintf(settings_.rawPort, sizeof settings_.rawPort, "LPT%d", port); break;
      case AdapterBsl: std::snprintf(settings_.bslPort, sizeof settings_.bslPort, "COM%d", port); break;
    }
    SelectAdapter();
  }

  uint32_t flags = request.flags | options.extraFlags;
  outcome.flags = flags;
  if (!(flags & (JobProgram | JobVerify))) {
    if (request.file) {
      outcome.loaded = LoadImageFile(request.file);
      if (!outcome.loaded && outcome.firstError == 0) outcome.firstError = TextLoadFailed;
      // A line that ends at its first fault must not leave a job running on the target.
      if (!outcome.loaded && options.stopAtFirstError) return outcome;
    }
    if (flags && (!options.beforeJob || options.beforeJob())) outcome.jobStarted = PrepareJob(flags);
  } else if (!request.file) {
    ReportMessage(TextNoFileName);
    SetErrorMark();
    if (outcome.firstError == 0) outcome.firstError = TextNoFileName;
  } else if ((outcome.loaded = LoadImageFile(request.file))) {
    if (!options.beforeJob || options.beforeJob()) outcome.jobStarted = PrepareJob(flags);
  } else if (outcome.firstError == 0) {
    outcome.firstError = TextLoadFailed;
  }
  return outcome;
}
