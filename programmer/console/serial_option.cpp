#include "programmer/console/serial_option.h"

#include <algorithm>

#include "programmer/console/console_front.h"
#include "programmer/jobs/job_runner.h"
#include "programmer/shell/programmer.h"

namespace {

enum SerialText {
  TextNeedsValue = 701,
  TextWritten = 720,
  TextNext = 721,
  TextDeviceSerial = 722,
  TextInvalidSerial = 723,
  TextCantRead = 724,
  TextCantSave = 725,
  TextBothSerials = 726,
  TextCantCount = 727,
  TextReadBackDiffers = 728,
};

}  // namespace

int SerialOption::Take(std::vector<std::string>& arguments) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") break;
    Mode mode = Mode::None;
    std::string name;
    for (const char* option : {"--serial", "--read-serial"}) {
      const std::string o = option;
      if (argument == o || argument.rfind(o + "=", 0) == 0) {
        mode = o == "--serial" ? Mode::Write : Mode::Read;
        name = o;
      }
    }
    if (mode == Mode::None) continue;
    size_t taken = 1;
    std::string value;
    if (argument.size() > name.size()) {
      value = argument.substr(name.size() + 1);
    } else if (i + 1 < arguments.size()) {
      value = arguments[i + 1];
      taken = 2;
    }
    if (value.empty()) {
      errorArgument = name;
      return TextNeedsValue;
    }
    if (mode_ != Mode::None && mode_ != mode) {
      errorArgument.clear();
      return TextBothSerials;
    }
    mode_ = mode;
    file_ = value;
    arguments.erase(arguments.begin() + static_cast<ptrdiff_t>(i),
                    arguments.begin() + static_cast<ptrdiff_t>(i + taken));
    --i;
  }
  return 0;
}

int SerialOption::Load() {
  if (mode_ == Mode::None) return 0;
  errorArgument = file_;
  if (!LoadSerialConfig(file_, config_)) return TextCantRead;
  // Writing needs a number to count on; reading only the address, placement and length.
  if (mode_ == Mode::Write && !ParseSerial(state_, config_.SerialText, true)) return TextInvalidSerial;
  if (mode_ == Mode::Read) ParseSerial(state_, config_.SerialText, true);
  if (SerialSize(config_) == 0) return TextInvalidSerial;
  PlaceSerial(state_, request_);
  placed_.assign(request_.buffer.begin(), request_.buffer.begin() + request_.length);
  errorArgument.clear();
  return 0;
}

uint32_t SerialOption::Flags() const {
  switch (mode_) {
    case Mode::Write: return JobWriteSerial;
    case Mode::Read: return JobReadSerial;
    default: return 0;
  }
}

void SerialOption::Attach(JobRunner& runner) {
  if (mode_ == Mode::None) return;
  runner_ = &runner;
  runner.serialBuffer = request_.buffer.data();
  runner.serialLength = request_.length;
  runner.serialAddress = request_.address;
  runner.serialResult = false;
}

int SerialOption::Finish(Programmer& programmer, int code) {
  if (mode_ == Mode::None || !runner_) return code;
  request_.result = runner_->serialResult;
  if (mode_ == Mode::Read) {
    if (code == ExitOk) programmer.ReportMessage(TextDeviceSerial, RenderSerial(state_, request_).c_str());
    return code;
  }
  if (code != ExitOk) return code;  // the file stays as it was: the next device gets this number
  if (!request_.result) return ExitStepFailed;
  // After the write the buffer holds what the device has now.
  if (!std::equal(placed_.begin(), placed_.end(), request_.buffer.begin())) {
    programmer.ReportMessage(TextReadBackDiffers);
    programmer.SetErrorMark();
    return ExitStepFailed;
  }
  const std::string written = config_.SerialText;
  programmer.ReportMessage(TextWritten, written.c_str());
  NextSerial(state_);
  if (!FormatSerial(state_)) {
    programmer.ReportMessage(TextCantCount, written.c_str());
    programmer.SetErrorMark();
    return ExitFileFailed;
  }
  if (!SaveSerialConfig(file_, config_)) {
    programmer.ReportMessage(TextCantSave, file_.c_str());
    programmer.SetErrorMark();
    return ExitFileFailed;
  }
  programmer.ReportMessage(TextNext, config_.SerialText.c_str());
  return code;
}
