#pragma once
// burnixc: the programmer's command line run to its end from a terminal, with an exit code.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "programmer/image/image_files.h"

struct BurnixcOptions {
  std::vector<std::string> tokens;  // the window's own grammar
  std::optional<std::string> port;
  std::optional<int> device;  // catalogue row
  std::optional<std::string> save;
  std::optional<ImageFormat> format;
  // Mappings to store; an empty path removes the name's mapping.
  std::vector<std::pair<std::string, std::string>> portMappings;
  bool listPortMappings = false;
  bool listDevices = false;
  uint32_t extraFlags = 0;  // --reset, --adapter-info, --dump, --secure
  bool yes = false;
  bool repeat = false;  // the same job on one device after another
  bool help = false;
  bool version = false;
};

struct BurnixcArguments {
  BurnixcOptions options;
  int errorId = 0;  // string id of what was wrong; 0 when nothing
  std::string errorArgument;
};

// Reads the arguments after the program name. Long options may stand anywhere, with their value
// after "=" or as the next argument; "--" ends them; everything else is a token of the grammar.
BurnixcArguments ParseBurnixcArguments(const std::vector<std::string>& arguments);

int RunBurnixc(int argc, char** argv);
