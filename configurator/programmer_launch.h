#pragma once
// "Program" hands the patched copy to the programmer as a separate process and does not wait.
#include <string>
#include <vector>

#include "configurator/firmware_text.h"

namespace kestrel {

enum class ProgrammerPort { Lpt1, UsbCom7 };

// "burnix.exe -raw -c1 +ebpv FILE" or "burnix.exe -bsl -c8 +ebpv FILE"; the programmer turns the
// number after "-c" into its port name, so 8 selects COM7.
std::vector<std::string> ProgrammerCommandLine(ProgrammerPort port, const std::string& file);

// Starts the programmer found as "burnix.exe" beside the configurator or on PATH, else as
// "burnix", with exactly that command line, in the current directory.
TextResult StartProgrammer(const std::vector<std::string>& commandLine);

}  // namespace kestrel
