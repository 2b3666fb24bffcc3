#include "programmer/console/burnixc.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "platform/port_schemes.h"
#include "platform/registry_ports.h"
#include "platform/terminal.h"
#include "platform/termination_requests.h"
#include "programmer/adapters/device_catalogue.h"
#include "programmer/adapters/target_adapter.h"
#include "programmer/console/console_front.h"
#include "programmer/console/serial_option.h"
#include "programmer/jobs/exchange_message.h"
#include "programmer/jobs/job_runner.h"
#include "programmer/shell/command_line.h"
#include "programmer/shell/programmer.h"
#include "programmer/shell/programmer_settings.h"
#include "programmer/strings/string_table.h"
#include "programmer/strings/text_ids.h"

namespace {

constexpr const char* kVersion = "1.5.1022";
constexpr int kDispatchWaitMs = 50;
// After a stop signal, how long an adapter call may take before the person is told a second one ends it.
constexpr auto kCancelPatience = std::chrono::seconds(1);

const char kUsage[] =
    "Usage: burnixc [-pi] [-fet | -raw | -bsl] [-c{port}] [+ebpvr] [file] [options]\n"
    "\n"
    "Runs the programmer's command line to its end. Only the flagged steps run:\n"
    "  +e erase, +b blank check, +p program file, +v verify by file, +r read device memory\n"
    "  -pi protect the information memory, -c{n} port n-1 (COM or LPT by adapter)\n"
    "\n"
    "Options:\n"
    "  --port NAME          port of the chosen adapter: COMn, LPTn, a device path, sim, sim:DEVICE\n"
    "  --device NAME        device catalogue row by name or number (default: identify the target)\n"
    "  --save FILE          save the image after the job (or after loading when no step is given)\n"
    "  --format FORMAT      ti-txt, intel-hex or binary, where the file name does not tell\n"
    "  --map-port NAME=PATH store a port mapping in the settings: COMn or LPTn to a device\n"
    "                       path, or to sim or sim:DEVICE (the simulated target); NAME=\n"
    "                       removes it, --map-port alone lists them\n"
    "  --list-devices       the device catalogue: rows, flash and RAM ranges\n"
    "  --reset              reset the target and let it run, after the other steps\n"
    "  --adapter-info       show the adapter's identification\n"
    "  --dump WHAT          ram, bsl or device-id into the image (keep it with --save)\n"
    "  --serial FILE        write the serial number of a .sprj file after the other steps;\n"
    "                       the file counts on only when the device took the number\n"
    "  --read-serial FILE   show the serial number the device holds where a .sprj file puts it\n"
    "  --secure             blow the JTAG security fuse (asks; --yes answers for a script)\n"
    "  --yes                confirm --secure without asking\n"
    "  --repeat             run the job on one device after another; Enter starts the next,\n"
    "                       q and Enter stop (with --serial each device takes the next number)\n"
    "  -h, --help, -V, --version\n"
    "\n"
    "A file whose name names no format (.t43) is read as its first character says: '@' TI-TXT,\n"
    "':' Intel HEX, anything else binary; --format overrides both.\n"
    "\n"
    "Exit codes: 0 every step succeeded, 1 a step failed, 2 the command line was refused,\n"
    "3 a file could not be loaded or saved, 4 the target could not be opened or identified,\n"
    "5 verify found differences, 6 the blank check failed, 130 interrupted (Ctrl-C),\n"
    "143 terminated (SIGTERM).\n";

// What the manual page needs beyond the options.
const char kHelpMore[] =
    "\n"
    "Environment:\n"
    "  BURNIX_MSP430_LIBRARY  the FET interface library for -fet (default libmsp430.so on the\n"
    "                         library path)\n"
    "  MSP430_SIM_STATE       file in which the simulated target keeps its flash between runs\n"
    "  XDG_CONFIG_HOME        folder of the settings file (default ~/.config)\n"
    "\n"
    "Files:\n"
    "  ~/.config/Nord-IX/Burnix_15x.reg  settings and port mappings (REGEDIT4 text)\n"
    "  NAME.sprj.log                     journal of the serial numbers taken from NAME.sprj\n"
    "\n"
    "Permissions:\n"
    "  serial ports open for the group dialout, parallel ports for the group lp\n"
    "  (sudo adduser $USER dialout, then log in again); nothing runs as root.\n"
    "\n"
    "Examples:\n"
    "  burnixc -bsl --port /dev/ttyUSB0 +ebpv fw.txt   erase, check, program and verify\n"
    "  burnixc -bsl --port sim +ebpv fw.txt            the same on the simulated target\n"
    "  burnixc -bsl --port COM7 +r fw.txt --save read.txt\n"
    "                                                  read a protected device back\n";

// Whether Ctrl-C or kill asked the run to stop.
bool StopRequested() { return FirstTerminationRequest() != TerminationRequest::None; }

// Steps after which a stopped job leaves flash neither as it was nor as the file says.
constexpr uint32_t kWritingSteps = JobErase | JobProgram | JobWriteSerial;
constexpr uint32_t kStepsBetweenWrites = kWritingSteps | JobBlankCheck;


// What a port name may be mapped to: a device path, or a name in a port scheme of this program.
bool MappableTarget(const std::string& target) { return (!target.empty() && target[0] == '/') || FindPortScheme(target); }

std::optional<ImageFormat> FormatByName(const std::string& name) {
  if (strcasecmp(name.c_str(), "ti-txt") == 0) return ImageFormat::TiTxt;
  if (strcasecmp(name.c_str(), "intel-hex") == 0) return ImageFormat::IntelHex;
  if (strcasecmp(name.c_str(), "binary") == 0) return ImageFormat::Binary;
  return std::nullopt;
}

std::optional<int> DeviceByName(const std::string& name) {
  auto names = DeviceNames();
  for (size_t row = 0; row < names.size(); ++row) {
    if (strcasecmp(names[row], name.c_str()) == 0) return static_cast<int>(row);
  }
  if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos && name.size() <= 3) {
    int row = std::atoi(name.c_str());
    if (row < static_cast<int>(names.size())) return row;
  }
  return std::nullopt;
}

bool AskOnTerminal(const std::string& warning) {
  std::string text = warning;
  for (size_t cr; (cr = text.find('\r')) != std::string::npos;) text.erase(cr, 1);
  std::fprintf(stderr, "%s %s", text.c_str(), LoadText(TextYesNo));
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Waits for the person at the line to connect the next device: true for Enter, false for q, the
// end of the input or an interrupt.
bool AskForNextDevice(ConsoleFront& front) {
  front.Finish();
  std::fprintf(stderr, "%s\n", LoadText(TextConnectNextDevice));
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer) || StopRequested()) return false;
  return answer.empty() || (answer[0] != 'q' && answer[0] != 'Q');
}

int Refuse(int id, const std::string& argument) {
  std::fprintf(stderr, "burnixc: %s\n", FormatText(id, argument.c_str()).c_str());
  return ExitRefused;
}

}  // namespace

BurnixcArguments ParseBurnixcArguments(const std::vector<std::string>& arguments) {
  BurnixcArguments parsed;
  BurnixcOptions& o = parsed.options;
  auto fail = [&](int id, const std::string& argument) {
    if (parsed.errorId == 0) {
      parsed.errorId = id;
      parsed.errorArgument = argument;
    }
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size() && parsed.errorId == 0; ++i) {
    const std::string& argument = arguments[i];
    if (!optionsEnded && (argument == "-h" || argument == "-V")) {
      (argument == "-h" ? o.help : o.version) = true;
      continue;
    }
    if (optionsEnded || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
      o.tokens.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = argument.substr(2);
    std::optional<std::string> value;
    if (size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.erase(equals);
    }
    auto takeValue = [&]() -> bool {
      if (!value) {
        if (i + 1 >= arguments.size()) {
          fail(TextNeedsValue, "--" + name);
          return false;
        }
        value = arguments[++i];
      }
      return true;
    };
    auto flagOnly = [&](bool& field) {
      if (value) {
        fail(TextUnknownOption, argument);
      } else {
        field = true;
      }
    };
    if (name == "help") {
      flagOnly(o.help);
    } else if (name == "version") {
      flagOnly(o.version);
    } else if (name == "yes") {
      flagOnly(o.yes);
    } else if (name == "repeat") {
      flagOnly(o.repeat);
    } else if (name == "reset" || name == "adapter-info" || name == "secure") {
      bool set = false;
      flagOnly(set);
      if (set) o.extraFlags |= name == "reset" ? JobReset : name == "adapter-info" ? JobAdapterInfo : JobSecure;
    } else if (name == "port") {
      if (takeValue()) {
        if (value->empty()) fail(TextNeedsValue, "--port");
        // The adapters keep 63 characters; a longer name would be cut, not refused, further on.
        if (value->size() >= sizeof(TargetAdapter::port)) fail(TextPortNameTooLong, *value);
        o.port = *value;
      }
    } else if (name == "device") {
      if (takeValue()) {
        o.device = DeviceByName(*value);
        if (!o.device) fail(TextUnknownDevice, *value);
      }
    } else if (name == "save") {
      if (takeValue()) {
        if (value->empty()) fail(TextNeedsValue, "--save");
        o.save = *value;
      }
    } else if (name == "format") {
      if (takeValue()) {
        o.format = FormatByName(*value);
        if (!o.format) fail(TextUnknownFormat, *value);
      }
    } else if (name == "list-devices") {
      flagOnly(o.listDevices);
    } else if (name == "map-port") {
      // Alone (last, or before another option or token of the grammar) it lists the mappings.
      const bool alone = !value && (i + 1 >= arguments.size() || arguments[i + 1].empty() ||
                                    arguments[i + 1][0] == '-' || arguments[i + 1][0] == '+');
      if (alone) {
        o.listPortMappings = true;
      } else if (takeValue()) {
        size_t equals = value->find('=');
        const bool removal = equals != std::string::npos && equals + 1 == value->size();
        if (equals == std::string::npos || equals == 0 || (!removal && !MappableTarget(value->substr(equals + 1)))) {
          fail(TextBadPortMapping, *value);
        } else {
          o.portMappings.emplace_back(value->substr(0, equals), value->substr(equals + 1));
        }
      }
    } else if (name == "dump") {
      if (takeValue()) {
        if (*value == "ram") {
          o.extraFlags |= JobDumpRam;
        } else if (*value == "bsl") {
          o.extraFlags |= JobDumpBsl;
        } else if (*value == "device-id") {
          o.extraFlags |= JobDumpDeviceId;
        } else {
          fail(TextUnknownDump, *value);
        }
      }
    } else {
      fail(TextUnknownOption, argument);
    }
  }
  return parsed;
}

namespace {

// Row 0 stands for "identify the target" and has no memory; every other row is listed.
void ListDevices() {
  auto names = DeviceNames();
  std::printf("Row  Name                     Information    Main flash     RAM\n");
  for (size_t row = 1; row < names.size(); ++row) {
    const MemoryLayout& m = RowLayout(static_cast<int>(row));
    std::printf("%3zu  %-24s 0x%04X-0x%04X  0x%04X-0x%04X  0x%04X-0x%04X", row, names[row], unsigned{m.infoStart},
                unsigned{m.infoEnd}, static_cast<unsigned>(m.mainStart), static_cast<unsigned>(m.mainEnd),
                unsigned{m.ramStart}, unsigned{m.ramEnd});
    if (m.ram2End != 0) std::printf(", 0x%04X-0x%04X", unsigned{m.ram2Start}, unsigned{m.ram2End});
    std::printf("\n");
  }
}

// Stores and removes the mappings asked for; false when one could not be changed.
bool ChangePortMappings(const std::vector<std::pair<std::string, std::string>>& mappings) {
  for (const auto& [name, path] : mappings) {
    if (path.empty()) {
      if (!RemovePortMapping(name)) {
        std::fprintf(stderr, "burnixc: %s\n", LoadText(TextCouldNotRemove));
        return false;
      }
      std::fprintf(stderr, "burnixc: %s\n", FormatText(TextMappingRemoved, name.c_str()).c_str());
      continue;
    }
    std::string why;
    if (!StorePortMapping(name, path, &why)) {
      std::fprintf(stderr, "burnixc: %s%s%s\n", LoadText(TextCouldNotStore), why.empty() ? "" : ": ", why.c_str());
      return false;
    }
    std::fprintf(stderr, "burnixc: %s\n", FormatText(TextMappingStored, name.c_str(), path.c_str()).c_str());
  }
  return true;
}

void ListPortMappings() {
  auto mappings = ReadPortMappings();
  if (mappings.empty()) std::fprintf(stderr, "burnixc: %s\n", LoadText(TextNoMappings));
  for (const auto& [name, path] : mappings) std::printf("%s\n", FormatText(TextMappingLine, name.c_str(), path.c_str()).c_str());
}

// The window replaces an earlier file token by a later one; from a terminal two files are a slip.
std::pair<const std::string*, const std::string*> TwoFileTokens(const std::vector<std::string>& tokens) {
  const std::string* first = nullptr;
  for (const std::string& token : tokens) {
    if (!token.empty() && (token[0] == '-' || token[0] == '+')) continue;
    if (first) return {first, &token};
    first = &token;
  }
  return {nullptr, nullptr};
}

// Waits for the running job to end, cancelling it once when a stop signal arrives. Answers the
// job's exit code.
int StopCode() { return FirstTerminationRequest() == TerminationRequest::Terminate ? ExitTerminated : ExitInterrupted; }

int WaitForJobEnd(Programmer& programmer, QueuedExchange& exchange, ConsoleFront& front, uint32_t asked) {
  bool cancelled = false;
  bool told = false;
  std::chrono::steady_clock::time_point cancelledAt;
  // Also a worker that the cancel gave up on is waited for: it is still inside an adapter call.
  while (programmer.Runner().HasWorker()) {
    exchange.WaitAndDispatch(kDispatchWaitMs);
    if (StopRequested() && !cancelled) {
      cancelled = true;
      cancelledAt = std::chrono::steady_clock::now();
      programmer.PrepareJob(JobCancel);
    } else if (TerminationRequestCount() > 1) {
      // A call that never returns (a library stuck on its tool) must not hold the person
      // hostage; the worker is left inside it, so nothing that waits for it may run.
      front.Finish();
      std::fprintf(stderr, "burnixc: %s\n", LoadText(TextLeftInCall));
      std::fflush(nullptr);
      std::_Exit(StopCode());
    } else if (cancelled && !told && std::chrono::steady_clock::now() - cancelledAt >= kCancelPatience) {
      told = true;
      // Below the status line a terminal shows, which the job still owns.
      std::fprintf(stderr, "%sburnixc: %s\n", IsTerminal(stderr) ? "\n" : "", LoadText(TextWaitingForAdapter));
    }
  }
  exchange.Dispatch();
  if (!cancelled) return JobExitCode(programmer.Runner().report);
  // Where the stop left the flash: a person must know not to ship that device.
  const uint32_t last = programmer.Runner().report.lastStep;
  if ((asked & kWritingSteps) && (last & kStepsBetweenWrites)) {
    programmer.ReportMessage(TextPartlyWritten);
    programmer.SetErrorMark();
  }
  return StopCode();
}

}  // namespace

int RunBurnixc(int argc, char** argv) {
  ChooseLanguage(false);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  SerialOption serial;
  if (int id = serial.Take(arguments)) return Refuse(id, serial.errorArgument);
  BurnixcArguments parsed = ParseBurnixcArguments(arguments);
  if (parsed.errorId) return Refuse(parsed.errorId, parsed.errorArgument);
  BurnixcOptions& o = parsed.options;
  if (o.help) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelpMore, stdout);
    return ExitOk;
  }
  if (o.version) {
    std::printf("burnixc, BURNIX v%s\n", kVersion);
    return ExitOk;
  }
  if (o.listDevices) {
    ListDevices();
    return ExitOk;
  }
  if (o.tokens.size() > static_cast<size_t>(kMaxCommandTokens)) {
    std::fprintf(stderr, "burnixc: %s\n", FormatText(TextTooManyArguments, kMaxCommandTokens).c_str());
    return ExitRefused;
  }
  if (auto [first, second] = TwoFileTokens(o.tokens); second) {
    std::fprintf(stderr, "burnixc: %s\n", FormatText(TextSecondFile, first->c_str(), second->c_str()).c_str());
    return ExitRefused;
  }
  if (!ChangePortMappings(o.portMappings)) return ExitStepFailed;
  if (o.listPortMappings) ListPortMappings();
  if (int id = serial.Load()) {
    Refuse(id, serial.File());
    return ExitFileFailed;
  }
  o.extraFlags |= serial.Flags();
  if (o.tokens.empty() && o.extraFlags == 0 && !o.save) {
    if (!o.portMappings.empty() || o.listPortMappings) return ExitOk;
    return Refuse(TextNothingToDo, "");
  }
  if ((o.extraFlags & JobSecure) && !o.yes && !IsTerminal(stdin)) return Refuse(TextFuseNeedsConfirmation, "");
  // Users expect "reset and run" last: a reset first would leave the other steps a running target.
  const bool resetLast = (o.extraFlags & JobReset) != 0;
  o.extraFlags &= ~static_cast<uint32_t>(JobReset);

  // Caught for the length of the run; what they did before comes back after it.
  const TerminationRequestCatcher stopRequests({TerminationRequest::Interrupt, TerminationRequest::Terminate});

  ConsoleFront front(stdout, stderr, IsTerminal(stderr));
  front.SetFormatAnswer(o.format);
  bool yes = o.yes;
  front.SetFuseConfirmation([yes](const std::string& warning) { return yes || AskOnTerminal(warning); });
  QueuedExchange exchange([&front](uint32_t code, intptr_t argument) { return front.Handle(code, argument); });
  Programmer programmer(front, exchange);
  programmer.SetStoreRecentFiles(false);
  programmer.SetPortOverride(o.port);
  programmer.SetDeviceSelection(o.device);
  programmer.SetFormatOverride(o.format);
  front.HoldLines();
  programmer.Initialise();

  // Runs the started job to its end; answers its exit code.
  auto finishJob = [&](const CommandLineOutcome& outcome) {
    int code = ExitOk;
    if (outcome.firstError == TextBadFileSpecifier || outcome.firstError == TextLoadFailed) {
      code = ExitFileFailed;
    } else if (outcome.firstError != 0) {
      code = ExitRefused;
    } else if (outcome.jobStarted) {
      code = WaitForJobEnd(programmer, exchange, front, outcome.flags);
    } else if (StopRequested()) {
      code = StopCode();
    } else if (serial.NumberRefused()) {
      code = ExitFileFailed;
    } else if ((outcome.flags & ~static_cast<uint32_t>(JobCancel)) != 0) {
      code = ExitStepFailed;  // the job was not started: declined fuse, no adapter
    }
    std::string failure = outcome.jobStarted ? programmer.Runner().report.failureText : std::string();
    if (failure.empty() && code != ExitOk && !outcome.jobStarted) failure = "the job did not start";
    if (StopRequested()) failure = "interrupted";
    code = serial.Finish(programmer, code, failure);
    if (code == ExitOk && resetLast) {
      if (StopRequested()) {
        code = StopCode();
      } else if (programmer.PrepareJob(JobReset)) {
        code = WaitForJobEnd(programmer, exchange, front, JobReset);
      } else {
        code = ExitStepFailed;
      }
    }
    if (code == ExitOk && o.save) {
      if (!programmer.ImageHoldsData()) {
        front.Finish();
        std::fprintf(stderr, "burnixc: %s\n", LoadText(TextNothingToSave));
        code = ExitFileFailed;
      } else if (!programmer.SaveImageFile(*o.save)) {
        code = ExitFileFailed;
      }
    }
    return code;
  };

  CommandLineOutcome outcome;
  if (o.tokens.empty()) {
    outcome.flags = o.extraFlags;
    front.ReleaseLines(programmer.AdapterDescription());
    outcome.jobStarted = !StopRequested() && serial.BeforeJob(programmer) && programmer.PrepareJob(o.extraFlags);
  } else {
    std::vector<std::vector<char>> storage;
    std::vector<char*> tokens;
    for (const std::string& token : o.tokens) {
      storage.emplace_back(token.begin(), token.end());
      storage.back().push_back(0);
    }
    for (auto& s : storage) tokens.push_back(s.data());
    CommandLineOptions options;
    options.stopAtFirstError = true;
    options.extraFlags = o.extraFlags;
    options.beforeJob = [&] { return serial.BeforeJob(programmer); };
    outcome = programmer.ProcessCommandTokens(tokens.data(), static_cast<int>(tokens.size()), options);
    // The adapter and port are settled now; they head the log.
    front.ReleaseLines(programmer.AdapterDescription());
  }
  int code = finishJob(outcome);

  // A line refused or a file that failed to load is the same for every device: no loop then.
  if (o.repeat && outcome.firstError == 0 && outcome.flags != 0) {
    int done = 0;
    int failed = 0;
    int lastFailure = ExitOk;
    for (int device = 1;; ++device) {
      if (code == ExitOk) {
        ++done;
        programmer.ReportMessage(TextDeviceDone, device);
      } else {
        ++failed;
        lastFailure = code;
        programmer.ReportMessage(TextDeviceFailed, device, code);
      }
      if (StopRequested() || !AskForNextDevice(front)) break;
      CommandLineOutcome next;
      next.flags = outcome.flags;
      next.jobStarted = serial.BeforeJob(programmer) && programmer.PrepareJob(outcome.flags);
      code = finishJob(next);
    }
    programmer.ReportMessage(TextDevicesDone, done, failed);
    if (!serial.Used().empty()) {
      std::string used;
      for (const std::string& number : serial.Used()) used += (used.empty() ? "" : ", ") + number;
      programmer.ReportMessage(TextSerialsUsed, used.c_str());
    }
    code = lastFailure;
  }
  front.Finish();
  return code;
}
