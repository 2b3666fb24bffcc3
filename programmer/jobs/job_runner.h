#pragma once
// Runs one job at a time on a worker thread: a set of job flags, taken step by step through the
// current adapter, reported to the front end through its ExchangeMessage.
#include <cstdint>
#include <string>
#include <utility>

#include "programmer/adapters/device_info.h"
#include "programmer/jobs/exchange_message.h"
#include "programmer/jobs/job_report.h"
#include "programmer/jobs/worker_thread.h"

class MemoryImage;
class TargetAdapter;

enum JobFlag : uint32_t {
  JobProgram = 0x1,
  JobErase = 0x2,
  JobRead = 0x4,
  JobBlankCheck = 0x8,
  JobVerify = 0x10,
  JobWriteSerial = 0x80,
  JobReadSerial = 0x100,
  JobReset = 0x200,
  JobDumpRam = 0x400,
  JobDumpBsl = 0x800,
  JobDumpDeviceId = 0x1000,
  JobReloadFile = 0x2000,
  JobCancel = 0x10000,
  JobAdapterInfo = 0x20000,
  JobSecure = 0x40000,
};

// The flags of the Auto command by default: erase, blank check, program, verify.
constexpr uint32_t kDefaultAutoFlags = JobProgram | JobErase | JobBlankCheck | JobVerify;

// The job-end and job-start values of NotifyJobState: how long the front end waits for the worker.
constexpr intptr_t kJobStartWaitMs = 0;
constexpr intptr_t kJobEndWaitMs = 1000;

// A front end (window or console) owns one runner for its whole life:
//   JobRunner runner(&exchange);          the exchange outlives the runner
//   runner.adapter = ...; runner.image = ...;   between jobs only
//   runner.StartJob(JobErase | JobProgram);     returns at once; the worker reports through the
//                                               exchange and posts NotifyJobState 1000 at its end
//   on NotifyJobState n: runner.WaitForWorkers(n), then read report, device, requestedDevice
//   before loading an image or changing the adapter: runner.StopJobAndWait()
// A front end whose Send waits for its own thread (QueuedExchange) has those messages handled
// while the runner waits for a worker, so StartJob and StopJob never deadlock against them. A
// handler of a worker's message must not start a job itself (the worker waits for the handler, and
// a new job waits for the worker); it posts the request to its own loop instead.
class JobRunner : public WorkerThread {
 public:
  // window receives every notification; it must outlive the runner.
  explicit JobRunner(ExchangeMessage* window = nullptr);
  ~JobRunner() override;

  // Front-end thread.
  void StartJob(uint32_t flags);
  void StopJob();
  bool IsJobRunning() const;
  // StopJob, then waits (handling the worker's synchronous messages) until no worker is left, also
  // one that StopJob gave up on. For whatever rewrites the image or changes the adapter.
  void StopJobAndWait();

  // Worker side.
  bool CancelRequested();
  bool RunNextStep();
  int SegmentPatch(uint32_t address, const uint8_t* data, uint32_t length);
  // The image's loaded range limited to the device: (start, end), both inclusive.
  std::pair<uint32_t, uint32_t> ClampToDevice();

  // Reporting: texts are string-table entries, formatted printf-style with the arguments.
  void LogLine(int id, ...);
  void BeginStep(int id, ...);
  void ReportOk();
  void ReportAdapterError();
  bool ReportResult(int code);
  void SetErrorMark();

  // The receiver of all notifications.
  ExchangeMessage* window = nullptr;
  // Pending steps of the current job; RunNextStep clears each as it takes it.
  uint32_t jobFlags = 0;
  // The serial-number request, filled before a serial job; the buffer holds at least the length
  // rounded up to an even count.
  uint8_t* serialBuffer = nullptr;
  uint32_t serialLength = 0;
  uint32_t serialAddress = 0;
  // The current adapter and the image; neither is owned.
  TargetAdapter* adapter = nullptr;
  MemoryImage* image = nullptr;
  // The identified target.
  DeviceInfo device{};
  bool eraseInfoMemory = true;
  // Catalogue row the user chose (0: identify the target); the identified row once opened.
  uint32_t requestedDevice = 0;
  // How the last job ended; StartJob clears it.
  JobReport report;

 protected:
  void Run() override;
  void Pump() override;

 private:
  intptr_t Notify(uint32_t code, intptr_t argument = 0);
  void PostNotify(uint32_t code, intptr_t argument = 0);
  void NotifyText(uint32_t code, const char* text);
  // Sets the error mark; the first of a job also fills the report's failure. True for the first.
  bool MarkError();

  bool RunStep(uint32_t flag);
  bool Identify();
  // Logs how many frames the step had to send again, if any; answers the step's result.
  bool NoteResends(bool result);
  bool AdapterInfoStep();
  bool DumpDeviceIdStep();
  bool ResetStep();
  bool EraseStep();
  bool BlankCheckStep();
  bool ProgramStep();
  bool VerifyStep();
  bool ReadStep();
  bool WriteSerialStep();
  bool ReadSerialStep();
  bool DumpStep(uint32_t address, uint32_t length);
  bool SecureStep();
  bool CheckSerialRequest();
  bool ReportNothingInDevice();

  // The last log line the worker sent.
  std::string lastLogLine_;
};
