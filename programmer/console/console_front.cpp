#include "programmer/console/console_front.h"

#include "platform/terminal.h"
#include "programmer/jobs/exchange_message.h"
#include "programmer/jobs/job_runner.h"
#include "programmer/jobs/log_time_stamp.h"
#include "programmer/strings/string_table.h"

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Positions further apart than this are a jump over a gap, not bytes moved.
constexpr uint32_t kLargestRunStep = 4096;
constexpr int kBarWidth = 24;

}  // namespace

ConsoleFront::ConsoleFront(std::FILE* out, std::FILE* err, bool progress)
    : out_(out), err_(err), progress_(progress), lineAtOnce_(!IsTerminal(out)) {}

void ConsoleFront::WriteLineSoFar() {
  if (holding_ || !lineAtOnce_ || !hasPendingLine_ || written_ == pendingLine_.size()) return;
  std::fputs(pendingLine_.c_str() + written_, out_);
  std::fflush(out_);
  written_ = pendingLine_.size();
}


void ConsoleFront::WriteLine(const std::string& stamped) {
  if (holding_) {
    held_.push_back(stamped);
    return;
  }
  ClearProgress();
  std::fprintf(out_, "%s\n", stamped.c_str());
  std::fflush(out_);
}

void ConsoleFront::FlushLine() {
  if (!hasPendingLine_) return;
  if (holding_) {
    held_.push_back(pendingLine_);
  } else {
    ClearProgress();
    std::fprintf(out_, "%s\n", pendingLine_.c_str() + written_);
    std::fflush(out_);
  }
  hasPendingLine_ = false;
  pendingLine_.clear();
  written_ = 0;
}

void ConsoleFront::NewLine(const std::string& text) {
  FlushLine();
  pendingLine_ = LogTimeStamp() + text;
  hasPendingLine_ = true;
  WriteLineSoFar();
}

void ConsoleFront::HoldLines() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

void ConsoleFront::ReleaseLines(const std::string& first) {
  std::lock_guard lock(mutex_);
  holding_ = false;
  if (!first.empty()) WriteLine(LogTimeStamp() + first);
  for (const std::string& line : held_) WriteLine(line);
  held_.clear();
  WriteLineSoFar();
}

void ConsoleFront::AddLogLine(const std::string& text) {
  std::lock_guard lock(mutex_);
  NewLine(text);
}

void ConsoleFront::SetStatusText(const std::string& text) {
  std::lock_guard lock(mutex_);
  status_ = text;
}

void ConsoleFront::SetErrorMark(bool) {}
void ConsoleFront::SetAdapterText(const std::string&) {}

ImageFormat ConsoleFront::AskFileFormat(ImageFormat preselected) { return formatAnswer_ ? *formatAnswer_ : preselected; }

bool ConsoleFront::ConfirmFuse(const std::string& warning) {
  {
    std::lock_guard lock(mutex_);
    FlushLine();
  }
  return confirmFuse_ && confirmFuse_(warning);
}

void ConsoleFront::ClearProgress() {
  if (!progressShown_) return;
  std::fprintf(err_, "\r\033[K");
  std::fflush(err_);
  progressShown_ = false;
}

void ConsoleFront::DrawProgress(bool force) {
  if (!progress_ || !inProgress_) return;
  auto now = std::chrono::steady_clock::now();
  if (!force && now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  int percent = 100;
  if (progressEnd_ > progressFirst_ && progressPos_ <= progressEnd_) {
    percent = static_cast<int>(uint64_t{progressPos_ - progressFirst_} * 100 / (progressEnd_ - progressFirst_));
  }
  int filled = percent * kBarWidth / 100;
  double seconds = std::chrono::duration<double>(now - progressStart_).count();
  double rate = seconds > 0.05 ? static_cast<double>(progressBytes_) / seconds / 1024.0 : 0.0;
  std::fprintf(err_, "\r\033[K%.40s [%.*s%*s] %3d%% %7.1f KiB/s", status_.c_str(), filled,
               "########################", kBarWidth - filled, "", percent, rate);
  std::fflush(err_);
  progressShown_ = true;
}

intptr_t ConsoleFront::Handle(uint32_t code, intptr_t argument) {
  std::lock_guard lock(mutex_);
  switch (code) {
    case NotifyStatus:
      status_ = ArgumentText(argument);
      // A step without progress still shows what it is doing while the person waits.
      if (progress_ && !inProgress_) {
        std::fprintf(err_, "\r\033[K%.72s", status_.c_str());
        std::fflush(err_);
        progressShown_ = true;
      }
      break;
    case NotifyLog: {
      NewLine(ArgumentText(argument));
      break;
    }
    case NotifyLogAppend:
      if (hasPendingLine_) pendingLine_ += ArgumentText(argument);
      WriteLineSoFar();
      break;
    case NotifyProgressBegin:
      inProgress_ = true;
      progressEnd_ = static_cast<uint32_t>(argument) & 0xFFFF;
      progressPos_ = 0;
      progressFirst_ = 0;
      progressBytes_ = 0;
      progressStarted_ = false;
      progressStart_ = std::chrono::steady_clock::now();
      DrawProgress(true);
      break;
    case NotifyProgressPos: {
      uint32_t pos = static_cast<uint32_t>(argument);
      if (!progressStarted_) {
        progressStarted_ = true;
        progressFirst_ = pos;
      } else if (pos > progressPos_ && pos - progressPos_ <= kLargestRunStep) {
        progressBytes_ += pos - progressPos_;
      }
      progressPos_ = pos;
      DrawProgress(false);
      break;
    }
    case NotifyProgressEnd:
      inProgress_ = false;
      ClearProgress();
      break;
    default:
      break;
  }
  return 1;
}

int JobExitCode(const JobReport& report) {
  int code = ExitOk;
  if (report.failedStep == JobBlankCheck && report.notBlank) {
    // "Not erased" from a target that never answered is a lost link, not data on the device.
    code = report.blankCheckLostLink ? ExitNoTarget : ExitNotBlank;
  } else if (report.failedStep == JobVerify && report.verifyMismatches > 0) {
    code = ExitVerifyFailed;
  } else if (report.failedStep == kIdentifyStep) {
    code = ExitNoTarget;
  } else if (report.failedStep != 0) {
    code = ExitStepFailed;
  }
  // A target that opened without ever answering (the loader's port opens regardless) and then
  // failed its first command is a target that could not be reached.
  if (code == ExitStepFailed && !report.targetAnswered && !report.passwordRefused) return ExitNoTarget;
  if (code != ExitOk) return code;
  // A job that ended with steps left failed without a report of its own: an unknown device after
  // identification, or a cancel.
  if (report.pendingFlags != 0) return report.lastStep == kIdentifyStep ? ExitNoTarget : ExitStepFailed;
  return ExitOk;
}

void ConsoleFront::Finish() {
  std::lock_guard lock(mutex_);
  holding_ = false;
  for (const std::string& line : held_) WriteLine(line);
  held_.clear();
  FlushLine();
  ClearProgress();
}
