#pragma once
// The programmer without its window: settings, image, adapters, job runner, recent files and the
// command line. The burnix window and burnixc each own one and show what it tells them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "programmer/adapters/target_adapter.h"
#include "programmer/image/image_files.h"
#include "programmer/image/memory_image.h"
#include "programmer/shell/programmer_settings.h"
#include "programmer/shell/recent_file_list.h"

class ExchangeMessage;
class JobRunner;
struct AdapterKindInfo;

// What only the front end can do: show texts, ask a person.
class ProgrammerFront {
 public:
  virtual ~ProgrammerFront() = default;
  // A new log line; the front end puts the time of day before it.
  virtual void AddLogLine(const std::string& text) = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void SetErrorMark(bool on) = 0;
  // The adapter pane: "BSL(COM7)", or empty when no adapter is chosen.
  virtual void SetAdapterText(const std::string& text) = 0;
  // The file-format question, with preselected chosen at first.
  virtual ImageFormat AskFileFormat(ImageFormat preselected) = 0;
  // The fuse warning with Yes and No; true for Yes.
  virtual bool ConfirmFuse(const std::string& warning) = 0;
  // The image, the current file or the settings changed: redraw what shows them.
  virtual void Refresh() = 0;
  // The image was loaded from or saved to a file (also when that failed): a view of it brings the
  // image's start into view at the next Refresh.
  virtual void ImageReplaced() {}
};

struct CommandLineOptions {
  // End at the first fault of the line: before anything is changed, or, when the file fails to
  // load, before any job starts (burnixc).
  bool stopAtFirstError = false;
  // Job flags added to the line's own, for job commands the grammar lacks.
  uint32_t extraFlags = 0;
  // Runs once the line's file is loaded, just before its job starts; false holds the job back
  // (burnixc takes a serial number here, so a line that fails before never uses one up).
  std::function<bool()> beforeJob;
};

struct CommandLineOutcome {
  bool empty = true;       // no token: nothing was done or reported
  int firstError = 0;      // string id of the first fault: TextBadFileSpecifier to TextNoFileName, or
                           // TextLoadFailed when the load failed
  bool loaded = false;     // the file token was loaded
  bool jobStarted = false;
  uint32_t flags = 0;      // the job asked for
};

class Programmer {
 public:
  Programmer(ProgrammerFront& front, ExchangeMessage& exchange);
  ~Programmer();
  Programmer(const Programmer&) = delete;
  Programmer& operator=(const Programmer&) = delete;

  // Reads the recent files and the settings, chooses the adapter and reports "Ready".
  void Initialise();

  void SelectAdapter();
  // Hands a job to the runner after the password, device, reload and fuse steps; true when a job
  // was started.
  bool PrepareJob(uint32_t flags);
  bool LoadImageFile(const std::string& path);
  bool SaveImageFile(const std::string& path);
  // Splits the text in place and runs its tokens.
  CommandLineOutcome ProcessCommandLine(char* text, const CommandLineOptions& options = {});
  // The same for tokens already split (burnixc's arguments).
  CommandLineOutcome ProcessCommandTokens(char* const* tokens, int count, const CommandLineOptions& options = {});
  // Loads entry n of the recent files (0 the most recent): moved to the top on success, removed
  // on failure. False when there is no such entry or the load failed.
  bool OpenRecentEntry(int n);

  // A log line and the status text, clearing the error mark.
  void ReportMessage(int id, ...);
  // A log line only.
  void LogMessage(int id, ...);
  void SetErrorMark();

  // Waits up to ms for the job's worker to end, on the signal it gives at its end, and handles its
  // synchronous messages while it waits; true when no worker is left.
  bool WaitForJob(int ms);
  bool IsJobRunning() const;

  // The device the user chose (the window's device box, burnixc's --device); empty for none.
  void SetDeviceSelection(std::optional<int> row) { deviceSelection_ = row; }
  // A port used instead of the chosen kind's stored one, without changing the settings.
  void SetPortOverride(std::optional<std::string> port) { portOverride_ = std::move(port); }
  // The format every load uses, whatever the file's name or content says (burnixc's --format).
  void SetFormatOverride(std::optional<ImageFormat> format) { formatOverride_ = format; }
  // Whether the recent-file list is written back after loads and saves (burnixc writes nothing).
  void SetStoreRecentFiles(bool store) { storeRecentFiles_ = store; }

  ProgrammerSettings& Settings() { return settings_; }
  MemoryImage& Image() { return image_; }
  JobRunner& Runner() { return *runner_; }
  RecentFileList& RecentFiles() { return recentFiles_; }
  const std::string& CurrentPath() const { return currentPath_; }
  // The file-name part of the current path.
  std::string CurrentName() const;
  bool ImageHoldsData() const { return image_.HighAddress() > image_.LowAddress(); }
  TargetAdapter* CurrentAdapter() const { return current_; }
  // The chosen adapter and where its port leads: "BSL(COM7) on /dev/ttyUSB0"; empty when none.
  std::string AdapterDescription() const;
  // The adapter of a kind, or null when that kind is not built into this program.
  TargetAdapter* Adapter(uint32_t kind) const;

 private:
  void Report(const std::string& text);
  // The chosen kind's row; null when ADAPTER_TYPE names none.
  const AdapterKindInfo* ChosenKind() const;
  // The port the chosen kind uses: the override, else its stored one.
  std::string ChosenPort(const AdapterKindInfo& kind) const;
  // Stops a running job before its image or adapter is changed under it.
  void StopRunningJob();

  ProgrammerFront& front_;
  ExchangeMessage& exchange_;
  ProgrammerSettings settings_;
  MemoryImage image_;
  // One adapter of each kind, for the whole run, at its kind's number.
  std::vector<std::unique_ptr<TargetAdapter>> adapters_;
  std::unique_ptr<JobRunner> runner_;
  RecentFileList recentFiles_;
  TargetAdapter* current_ = nullptr;
  std::string currentPath_;
  std::optional<int> deviceSelection_;
  std::optional<std::string> portOverride_;
  std::optional<ImageFormat> formatOverride_;
  bool storeRecentFiles_ = true;
};
