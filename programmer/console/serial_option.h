#pragma once
// burnixc's serial numbers: "--serial FILE.sprj" writes the file's number after the job's other
// steps and counts the file on only when the device took it; "--read-serial FILE.sprj" shows what
// the device holds at the file's address and placement.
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
  // Reads the file and places its number. Answers 0, or the string id of what was wrong.
  int Load();
  // The job steps to add.
  uint32_t Flags() const;
  const std::string& File() const { return file_; }
  // Points the runner's serial request at ours.
  void Attach(JobRunner& runner);
  // After the job: reports the number, counts the file on after a good write. Answers the exit
  // code, given the job's.
  int Finish(Programmer& programmer, int code);

  std::string errorArgument;

 private:
  enum class Mode { None, Write, Read };
  Mode mode_ = Mode::None;
  std::string file_;
  SerialConfig config_;
  SerialState state_{config_};
  SerialRequest request_;
  std::vector<uint8_t> placed_;
  JobRunner* runner_ = nullptr;
};
