#pragma once
// burnixc's serial numbers: "--serial FILE.sprj" takes the file's next number before each device's
// job (one locked step, so stations sharing the file never write the same number), writes it after
// the job's other steps and notes the outcome in the file's journal; "--read-serial FILE.sprj"
// shows what the device holds at the file's address and placement, and writes nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "programmer/serial/serial_number.h"

class JobRunner;
class Programmer;

class SerialOption {
 public:
  SerialOption() = default;
  SerialOption(const SerialOption&) = delete;
  SerialOption& operator=(const SerialOption&) = delete;

  // Takes the two options (value after "=" or as the next argument) out of the arguments, up to a
  // "--". Answers 0, or the string id of what was wrong with errorArgument for it.
  int Take(std::vector<std::string>& arguments);
  // Checks the file before anything else runs. Answers 0, or the string id of what was wrong.
  int Load();
  // The job steps to add.
  uint32_t Flags() const;
  const std::string& File() const { return file_; }
  // Before each device's job: takes the next number (--serial) and points the runner's serial
  // request at it. False, with the reason reported, when no number could be taken: no job then.
  bool BeforeJob(Programmer& programmer);
  // After each device's job: reports the number and writes the journal line. Answers the exit
  // code, given the job's; failure is the job's last error line, if any.
  int Finish(Programmer& programmer, int code, const std::string& failure);
  // The last BeforeJob found no number to take.
  bool NumberRefused() const { return refused_; }
  // Every number this run took, with " (failed)" after those no device holds.
  const std::vector<std::string>& Used() const { return used_; }

  std::string errorArgument;

 private:
  enum class Mode { None, Write, Read };
  void Attach(JobRunner& runner);

  Mode mode_ = Mode::None;
  std::string file_;
  SerialConfig config_;
  SerialState state_{config_};
  SerialRequest request_;
  std::vector<uint8_t> placed_;
  std::string next_;
  bool taken_ = false;
  bool refused_ = false;
  std::vector<std::string> used_;
  JobRunner* runner_ = nullptr;
};
