#include "programmer/jobs/job_runner.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/priority.h"
#include "programmer/adapters/target_adapter.h"
#include "programmer/strings/string_table.h"
#include "programmer/strings/text_ids.h"

namespace {

bool NeedsRaisedPriority(const TargetAdapter* adapter) {
  return adapter != nullptr && (adapter->Capabilities() & CapRaisedPriority) != 0;
}

}  // namespace

JobRunner::JobRunner(ExchangeMessage* window) : window(window) {}

// The worker runs this object's Run, so it must be gone before any member is.
JobRunner::~JobRunner() { StopAndWait(); }

void JobRunner::StartJob(uint32_t flags) {
  if (IsJobRunning()) {
    // Said from the caller's thread while the worker may still be logging, so it does not become
    // the worker's last line (the text of its failure).
    Notify(NotifyLog, TextArgument(LoadText(TextBreak)));
    StopJob();
  }
  flags &= ~static_cast<uint32_t>(JobCancel);
  if (flags == 0) return;
  // A worker that a stop gave up on still uses the flags, the adapter and the priority; the new
  // job starts only once it has ended.
  if (!WaitForWorkers(kAbandonedWaitMs)) {
    PostNotify(NotifyJobState, kJobStartWaitMs);
    return;
  }
  jobFlags = flags;
  report = JobReport{};
  lastLogLine_.clear();
  // JTAG timing made by software keeps its pace only when nothing else gets ahead of it.
  const bool raised = NeedsRaisedPriority(adapter);
  const uint32_t priorityClass = raised ? PriorityHigh : PriorityNormal;
  threadPriority = raised ? kThreadPriorityTimeCritical : kThreadPriorityNormal;
  if (GetProcessPriorityClass() != priorityClass) SetProcessPriorityClass(priorityClass);
  StartThread();
  PostNotify(NotifyJobState, kJobStartWaitMs);
}

void JobRunner::StopJob() { StopThread(); }

bool JobRunner::IsJobRunning() const { return IsThreadRunning(); }

void JobRunner::StopJobAndWait() { StopAndWait(); }

bool JobRunner::CancelRequested() {
  if (!StopRequested()) return false;
  report.cancelled = true;
  return true;
}

void JobRunner::Run() {
  while (!CancelRequested()) {
    if (!RunNextStep()) {
      if (adapter != nullptr) adapter->Close();
      break;
    }
  }
  report.pendingFlags = jobFlags;
  report.targetAnswered = adapter == nullptr || adapter->TargetAnswered();
  SetProcessPriorityClass(PriorityNormal);
  threadPriority = kThreadPriorityNormal;
  PostNotify(NotifyJobState, kJobEndWaitMs);
}

void JobRunner::Pump() {
  if (window != nullptr) window->Pump();
}

intptr_t JobRunner::Notify(uint32_t code, intptr_t argument) {
  return window != nullptr ? window->Send(code, argument) : 0;
}

void JobRunner::PostNotify(uint32_t code, intptr_t argument) {
  if (window != nullptr) window->Post(code, argument);
}

void JobRunner::NotifyText(uint32_t code, const char* text) {
  if (code == NotifyLog) lastLogLine_ = text;
  Notify(code, TextArgument(text));
}

bool JobRunner::MarkError() {
  const bool first = report.failedStep == 0;
  if (first) {
    report.failedStep = report.lastStep;
    report.failureText = lastLogLine_;
  }
  Notify(NotifyErrorMark, 1);
  return first;
}

void JobRunner::LogLine(int id, ...) {
  va_list args;
  va_start(args, id);
  std::string text = FormatTextV(id, args);
  va_end(args);
  NotifyText(NotifyLog, text.c_str());
}

void JobRunner::BeginStep(int id, ...) {
  va_list args;
  va_start(args, id);
  std::string text = FormatTextV(id, args);
  va_end(args);
  Notify(NotifyErrorMark, 0);
  NotifyText(NotifyLog, text.c_str());
  NotifyText(NotifyStatus, text.c_str());
}

void JobRunner::ReportOk() {
  const char* ok = LoadText(TextOk);
  Notify(NotifyErrorMark, 0);
  NotifyText(NotifyLogAppend, ok);
  NotifyText(NotifyStatus, ok);
}

void JobRunner::ReportAdapterError() {
  const char* error = LoadText(TextError);
  const bool first = MarkError();
  NotifyText(NotifyStatus, error);
  std::string line = std::string(error) + ". ";
  if (adapter != nullptr) {
    const int number = adapter->LastError();
    if (first) report.adapterError = number;
    if (adapter->RefusesPassword(number)) report.passwordRefused = true;
    const char* reason = adapter->ErrorText(number);
    if (reason != nullptr) line += reason;
  }
  NotifyText(NotifyLog, line.c_str());
}

bool JobRunner::ReportResult(int code) {
  if (code == 0) {
    ReportOk();
    return true;
  }
  ReportAdapterError();
  return false;
}

void JobRunner::SetErrorMark() { MarkError(); }
