#pragma once
// Test helper: runs a program with arguments and extra environment, collects its standard output
// and error, and kills it when it outlives its time.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ProgramResult {
  int exitCode = -1;  // -1 when it did not end by itself
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::pair<std::string, std::string>> environment;
  std::string directory;
  int timeoutSeconds = 60;
  // Standard error goes to a pseudo-terminal, as when a person watches.
  bool errorIsTerminal = false;
  // Sends interruptSignal once this long after the start (0: never).
  int interruptAfterMs = 0;
  // Sends interruptSignal once this holds (asked while the program runs), then every interruptRepeatMs
  // (0: once), as a person pressing Ctrl-C again.
  std::function<bool()> interruptWhen;
  int interruptRepeatMs = 0;
  // The signal of both: SIGINT as Ctrl-C, SIGTERM as a service manager.
  int interruptSignal = SIGINT;
  // Standard input is a pseudo-terminal that holds this text; without it, /dev/null.
  std::optional<std::string> terminalInput;
};

inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                                const RunOptions& options) {
  ProgramResult result;
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  bool made = options.errorIsTerminal ? ::openpty(&err[0], &err[1], nullptr, nullptr, nullptr) == 0
                                      : ::pipe2(err, O_CLOEXEC) == 0;
  if (!made) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  int inputMaster = -1;
  int inputSlave = -1;
  if (options.terminalInput && ::openpty(&inputMaster, &inputSlave, nullptr, nullptr, nullptr) == 0) {
    if (::write(inputMaster, options.terminalInput->data(), options.terminalInput->size()) < 0) {
      ::close(inputMaster);
      inputMaster = -1;
    }
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    int input = inputSlave >= 0 ? inputSlave : ::open("/dev/null", O_RDONLY);
    if (input >= 0) ::dup2(input, 0);
    ::close(out[0]);
    ::close(err[0]);
    for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (inputSlave >= 0) ::close(inputSlave);
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::seconds(options.timeoutSeconds);
  bool interruptSent = options.interruptAfterMs == 0;
  std::optional<std::chrono::steady_clock::time_point> lastInterrupt;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (!interruptSent && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(options.interruptAfterMs)) {
      ::kill(pid, options.interruptSignal);
      interruptSent = true;
    }
    if (options.interruptWhen) {
      auto now = std::chrono::steady_clock::now();
      bool again = lastInterrupt && options.interruptRepeatMs > 0 &&
                   now - *lastInterrupt >= std::chrono::milliseconds(options.interruptRepeatMs);
      if (again || (!lastInterrupt && options.interruptWhen())) {
        ::kill(pid, options.interruptSignal);
        lastInterrupt = now;
      }
    }
    if (::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 50))) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // A pseudo-terminal whose other end has gone reads as an error, not as an end of file.
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  if (inputMaster >= 0) ::close(inputMaster);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!killed && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}
