#include "configurator/programmer_launch.h"

#include "configurator/message_language.h"
#include "platform/file_system.h"
#include "platform/process_launch.h"

namespace kestrel {

std::vector<std::string> ProgrammerCommandLine(ProgrammerPort port, const std::string& file) {
  if (port == ProgrammerPort::Lpt1) return {"burnix.exe", "-raw", "-c1", "+ebpv", file};
  return {"burnix.exe", "-bsl", "-c8", "+ebpv", file};
}

TextResult StartProgrammer(const std::vector<std::string>& commandLine) {
  const std::string folder = ProgramFolder();
  auto program = FindProgram("burnix.exe", folder);
  if (!program) program = FindProgram("burnix", folder);
  if (program && LaunchProgram(*program, commandLine).Ok()) return {};
  return TextResult::Fail(Say("Не удалось запустить программу Burnix", "Cannot start the Burnix program"));
}

}  // namespace kestrel
