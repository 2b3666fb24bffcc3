#include "programmer/shell/programmer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "programmer/jobs/job_runner.h"
#include "programmer/shell/adapter_description.h"
#include "programmer/shell/adapter_kinds.h"
#include "programmer/shell/command_line.h"
#include "programmer/strings/string_table.h"
#include "programmer/strings/text_ids.h"

namespace {

std::string FileNamePart(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Programmer::Programmer(ProgrammerFront& front, ExchangeMessage& exchange)
    : front_(front),
      exchange_(exchange),
      runner_(std::make_unique<JobRunner>(&exchange)) {
  for (const AdapterKindInfo& kind : AdapterKinds()) adapters_.push_back(kind.make());
  image_.Clear();
  runner_->image = &image_;
}

Programmer::~Programmer() {
  // The worker uses the adapters and the image; it must be gone before they are.
  runner_->StopJobAndWait();
}

TargetAdapter* Programmer::Adapter(uint32_t kind) const {
  return FindAdapterKind(kind) ? adapters_[kind].get() : nullptr;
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

const AdapterKindInfo* Programmer::ChosenKind() const { return FindAdapterKind(settings_.adapterType); }

std::string Programmer::ChosenPort(const AdapterKindInfo& kind) const {
  return portOverride_ ? *portOverride_ : std::string(settings_.*kind.port);
}

std::string Programmer::AdapterDescription() const {
  const AdapterKindInfo* kind = ChosenKind();
  if (!kind) return {};
  return DescribeAdapterPort(kind->kind, ChosenPort(*kind));
}

void Programmer::SelectAdapter() {
  StopRunningJob();
  if (const AdapterKindInfo* kind = ChosenKind()) {
    const std::string port = ChosenPort(*kind);
    front_.SetAdapterText(AdapterPaneText(kind->kind, port));
    TargetAdapter& adapter = *adapters_[kind->kind];
    // A connection left open by a cancelled job belongs to the old port.
    if (adapter.isOpen && std::strncmp(adapter.port, port.c_str(), sizeof adapter.port - 1) != 0) adapter.Close();
    adapter.SetPort(port.c_str());
    if (kind->applyOptions) kind->applyOptions(adapter, settings_);
    current_ = &adapter;
    runner_->adapter = &adapter;
  } else {
    front_.SetAdapterText("");
  }
  image_.SetGapByte(settings_.gapByte);
  runner_->eraseInfoMemory = settings_.eraseInfo;
}

bool Programmer::PrepareJob(uint32_t flags) {
  // The kind's own preparation (the loader's password), the device and the reload below are read by
  // a running worker: it goes first. A lone cancel is left to the runner, which gives up on a worker
  // stuck in its adapter.
  if (flags & ~static_cast<uint32_t>(JobCancel)) StopRunningJob();
  const AdapterKindInfo* kind = ChosenKind();
  if (kind && kind->beforeJob) kind->beforeJob(*adapters_[kind->kind], image_, flags);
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
    if (const AdapterKindInfo* kind = ChosenKind()) {
      std::snprintf(settings_.*kind->port, kPortNameSize, "%s%d", kind->portPrefix, port);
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
