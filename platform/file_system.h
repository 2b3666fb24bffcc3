#pragma once
// What the programs ask of the file system by name: where the running program lies, and whether a
// name leads anywhere.
#include <string>

// The folder that holds the running program, or empty when it cannot be told.
std::string ProgramFolder();

// True when the name leads to a file, folder or device, following links: a link whose target is
// gone leads nowhere.
bool PathExists(const std::string& path);
