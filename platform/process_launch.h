#pragma once
// Starting another program as a new process: no shell, so no argument is ever interpreted; the
// caller's environment and current directory; no waiting; and no zombie left behind when the
// program ends.
#include <optional>
#include <string>
#include <vector>

// `name` as an executable file in `folder` (skipped when empty), else the first one found along
// PATH. A name that holds a "/" is taken as a path. Nothing when none is found.
std::optional<std::string> FindProgram(const std::string& name, const std::string& folder);

struct LaunchResult {
  int pid = -1;
  std::string error;  // why the program could not be started
  bool Ok() const { return pid > 0; }
};

// Starts the executable `path` with exactly `arguments`; arguments[0] is the name the program sees.
// Only standard input, output and error are passed on. A background thread reaps the process when
// it ends.
LaunchResult LaunchProgram(const std::string& path, const std::vector<std::string>& arguments);
