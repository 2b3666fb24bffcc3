#pragma once
// What the programs ask of the file system: where the running program lies, whether a name leads
// anywhere, and how large a file they hold open is now.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// The folder that holds the running program, or empty when it cannot be told.
std::string ProgramFolder();

// True when the name leads to a file, folder or device, following links: a link whose target is
// gone leads nowhere.
bool PathExists(const std::string& path);

// The size the open file has now, whatever the stream has read of it: a reader compares it with the
// size it started from to tell a file that another program is still writing. Empty when the system
// cannot tell (a null stream, one without a descriptor).
std::optional<std::uint64_t> OpenFileSize(std::FILE* file);
