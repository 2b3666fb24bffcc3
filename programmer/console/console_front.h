#pragma once
// burnixc's face: the log on standard output, line by line as the window's log shows it, and a
// progress line on standard error when that is a terminal.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "programmer/jobs/job_report.h"
#include "programmer/shell/programmer.h"

// Exit codes of burnixc.
enum BurnixcExit {
  ExitOk = 0,
  ExitStepFailed = 1,
  ExitRefused = 2,
  ExitFileFailed = 3,
  ExitNoTarget = 4,
  ExitVerifyFailed = 5,
  ExitNotBlank = 6,
  // Stopped by a signal, as shells report it: 128 + SIGINT, 128 + SIGTERM.
  ExitInterrupted = 130,
  ExitTerminated = 143,
};

// The exit code of a job that ran, from how it ended.
int JobExitCode(const JobReport& report);

class ConsoleFront : public ProgrammerFront {
 public:
  // progress: draw the progress line on err.
  ConsoleFront(std::FILE* out, std::FILE* err, bool progress);

  void AddLogLine(const std::string& text) override;
  void SetStatusText(const std::string& text) override;
  void SetErrorMark(bool on) override;
  void SetAdapterText(const std::string& text) override;
  ImageFormat AskFileFormat(ImageFormat preselected) override;
  bool ConfirmFuse(const std::string& warning) override;
  void Refresh() override {}

  // The answer to every format question; without one the preselected format is taken.
  void SetFormatAnswer(std::optional<ImageFormat> format) { formatAnswer_ = format; }
  void SetFuseConfirmation(std::function<bool(const std::string&)> confirm) { confirmFuse_ = std::move(confirm); }

  // The worker's notifications, on the thread that runs the exchange.
  intptr_t Handle(uint32_t code, intptr_t argument);

  // Writes the last log line and clears the progress line.
  void Finish();
  // Log lines are kept back until ReleaseLines, which writes first before them: the run's first
  // line can name what the command line chose after the lines of choosing it.
  void HoldLines();
  void ReleaseLines(const std::string& first);

 private:
  void NewLine(const std::string& text);
  void WriteLine(const std::string& stamped);
  void FlushLine();
  // Writes what the pending line holds beyond what is out already, when lines go out at once.
  void WriteLineSoFar();
  void ClearProgress();
  void DrawProgress(bool force);

  mutable std::mutex mutex_;
  std::FILE* out_;
  std::FILE* err_;
  bool progress_;
  // Into a file or a pipe a step's line goes out as soon as it starts, its "OK" when it comes, so
  // a run that is killed (a time-out on a line) still shows what it was doing. On a terminal the
  // line waits for its end, since the progress bar shares the screen line.
  bool lineAtOnce_;
  std::string pendingLine_;
  size_t written_ = 0;  // characters of the pending line already out
  bool hasPendingLine_ = false;
  bool holding_ = false;
  std::vector<std::string> held_;
  std::string status_;
  bool progressShown_ = false;
  bool inProgress_ = false;
  uint32_t progressEnd_ = 0;
  uint32_t progressPos_ = 0;
  uint32_t progressFirst_ = 0;
  uint64_t progressBytes_ = 0;
  bool progressStarted_ = false;
  std::chrono::steady_clock::time_point progressStart_;
  std::chrono::steady_clock::time_point lastDraw_;
  std::optional<ImageFormat> formatAnswer_;
  std::function<bool(const std::string&)> confirmFuse_;
};
