#pragma once
// Where this machine's device and kernel folders are found ("dev/", "sys/" below it): "/" for the
// programs; a test points it at a folder of its own to stand for a machine with other devices.
#include <filesystem>

const std::filesystem::path& SystemRoot();
// Call before any worker thread starts.
void SetSystemRoot(const std::filesystem::path& root);
