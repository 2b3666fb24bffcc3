#include "programmer/console/serial_option.h"

#include <algorithm>

#include "programmer/console/console_front.h"
#include "programmer/jobs/job_runner.h"
#include "programmer/serial/serial_ledger.h"
#include "programmer/shell/programmer.h"
#include "programmer/strings/string_table.h"
#include "programmer/strings/text_ids.h"

namespace {

int TextOf(SerialTakeFailure failure) {
  switch (failure) {
    case SerialTakeFailure::None: return 0;
    case SerialTakeFailure::Unreadable: return TextCantReadSerialConfig;
    case SerialTakeFailure::UnknownPlacement: return TextUnknownPlacement;
    case SerialTakeFailure::InvalidSerial: return TextInvalidSerial;
    case SerialTakeFailure::CannotCount: return TextSerialCantCount;
    case SerialTakeFailure::CannotSave: return TextCantSaveSerialConfig;
  }
  return TextCantReadSerialConfig;
}

// "Error.  Device is not erased" -> "Device is not erased".
std::string Reason(const std::string& failure) {
  std::string reason = failure;
  if (reason.rfind("Error.", 0) == 0) reason.erase(0, reason.find_first_not_of(' ', 6));
  return reason.empty() ? "the job did not succeed" : reason;
}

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
  if (!LoadSerialConfig(file_, config_)) return TextCantReadSerialConfig;
  if (!IsKnownPlacement(config_.Placement)) return TextUnknownPlacement;
  if (mode_ == Mode::Write) {
    // Checked here so that a bad file stops the run before anything else; the number itself is
    // taken under the lock just before the job.
    SerialConfig copy = config_;
    if (int id = TextOf(CheckSerialConfig(copy))) return id;
  } else {
    // Reading needs only the address, the placement and the length.
    ParseSerial(state_, config_.SerialText, true);
    if (SerialSize(config_) == 0) return TextInvalidSerial;
    PlaceSerial(state_, request_);
  }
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
  runner_ = &runner;
  runner.serialBuffer = request_.buffer.data();
  runner.serialLength = request_.length;
  runner.serialAddress = request_.address;
  runner.report.serialResult = false;
}

bool SerialOption::BeforeJob(Programmer& programmer) {
  taken_ = false;
  refused_ = false;
  if (mode_ == Mode::None) return true;
  if (mode_ == Mode::Read) {
    PlaceSerial(state_, request_);
    Attach(programmer.Runner());
    return true;
  }
  const SerialTake take = TakeSerialNumber(file_);
  if (take.failure != SerialTakeFailure::None) {
    const int id = TextOf(take.failure);
    if (take.failure == SerialTakeFailure::CannotCount) {
      programmer.ReportMessage(id, take.taken.SerialText.c_str());
    } else if (!take.reason.empty()) {
      programmer.ReportMessage(TextCantTakeSerial, file_.c_str(), take.reason.c_str());
    } else {
      programmer.ReportMessage(id, file_.c_str());
    }
    programmer.SetErrorMark();
    refused_ = true;
    return false;
  }
  config_ = take.taken;
  ParseSerial(state_, config_.SerialText, true);
  PlaceSerial(state_, request_);
  placed_.assign(request_.buffer.begin(), request_.buffer.begin() + request_.length);
  next_ = take.next;
  taken_ = true;
  Attach(programmer.Runner());
  return true;
}

int SerialOption::Finish(Programmer& programmer, int code, const std::string& failure) {
  if (mode_ == Mode::None || !runner_) return code;
  request_.result = runner_->report.serialResult;
  if (mode_ == Mode::Read) {
    if (code == ExitOk) programmer.ReportMessage(TextDeviceSerial, RenderSerial(state_, request_).c_str());
    return code;
  }
  if (!taken_) return code;
  taken_ = false;
  const std::string written = config_.SerialText;
  std::string result = "written";
  if (code != ExitOk) {
    result = "failed: " + Reason(failure);
  } else if (!request_.result) {
    code = ExitStepFailed;
    result = "failed: " + Reason(failure);
  } else if (!std::equal(placed_.begin(), placed_.end(), request_.buffer.begin())) {
    // After the write the buffer holds what the device has now.
    programmer.ReportMessage(TextSerialReadBackDiffers);
    programmer.SetErrorMark();
    code = ExitStepFailed;
    result = std::string("failed: ") + LoadText(TextSerialReadBackDiffers);
  } else {
    programmer.ReportMessage(TextSerialWritten, written.c_str());
    programmer.ReportMessage(TextNextSerial, next_.c_str());
  }
  used_.push_back(code == ExitOk ? written : written + " (failed)");

  SerialJournalEntry entry;
  const TargetAdapter* adapter = programmer.CurrentAdapter();
  entry.port = adapter ? adapter->port : "";
  entry.serial = written;
  entry.address = config_.Address;
  entry.result = result;
  std::string reason;
  if (!AppendSerialJournal(file_, entry, reason)) {
    programmer.ReportMessage(TextCantJournal, SerialJournalPath(file_).c_str(), reason.c_str());
    programmer.SetErrorMark();
    if (code == ExitOk) code = ExitFileFailed;
  }
  return code;
}
