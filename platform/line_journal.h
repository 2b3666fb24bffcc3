#pragma once
// Journals that several stations append to (the serial numbers given out): each line goes in with
// one write at the end of the file and is on the disk before the call answers, so a power cut after
// a device was written never loses the line that says which number it got.
#include <string>
#include <string_view>

// Appends line (with its own line end) to the file at path, which is created when missing with the
// permissions the umask leaves of 0666: other users' stations append to it too. False with reason in
// the system's words ("Permission denied") or "short write".
bool AppendJournalLine(const std::string& path, std::string_view line, std::string& reason);

// The name this station goes by on the network, for journals that several stations share; "?"
// when the system does not tell.
std::string StationName();
