#pragma once
// How a job ended, in terms a front end can act on without reading the log: the worker fills it as
// the job goes, the front end reads it once the job has ended (after NotifyJobState's wait for the
// worker). burnixc's exit code and the window's outcome both come from it.
#include <cstdint>
#include <string>

// The step that opens and identifies the target, beside the job flags that name the other steps.
constexpr uint32_t kIdentifyStep = 0x80000000u;

struct JobReport {
  // The step that set the job's first error mark: a job flag, or kIdentifyStep; 0 when none did.
  uint32_t failedStep = 0;
  // The adapter's error number when the adapter failed that step; 0 when the step failed on what it
  // found (not erased, differences, an address outside flash).
  int adapterError = 0;
  // The log line the first error mark followed: what the job was doing when it went wrong.
  std::string failureText;
  // The blank check said the device is not erased...
  bool notBlank = false;
  // ...because the target did not answer it, not because it holds data (the log says the same).
  bool blankCheckLostLink = false;
  // Bytes verify found different from the image.
  uint32_t verifyMismatches = 0;
  // The target refused the image's password.
  bool passwordRefused = false;
  // The target ever answered on its connection; the loader's port opens without an answer, so only
  // its first command tells.
  bool targetAnswered = true;
  // The last serial-number read or write succeeded.
  bool serialResult = false;
  // The step taken last: a job flag, or kIdentifyStep.
  uint32_t lastStep = 0;
  // Steps never taken: the job ended early (a failed step, a target of no catalogue row, a cancel).
  uint32_t pendingFlags = 0;
  // A cancel ended the job.
  bool cancelled = false;
};
