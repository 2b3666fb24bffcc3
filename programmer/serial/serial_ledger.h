#pragma once
// A ".sprj" file that several stations of a production line count from. A number is taken in one
// locked step (lock the file, read it, write the next number, unlock) before the device is
// programmed, so no two devices get the same number however many processes share the file; a
// device that fails after taking its number leaves a gap. Each device's outcome is appended to a
// journal beside the file, "NAME.sprj.log", under the same lock, so a gap can be traced.
#include <cstdint>
#include <string>

#include "programmer/serial/serial_number.h"

enum class SerialTakeFailure {
  None,
  Unreadable,        // the file cannot be opened or locked
  UnknownPlacement,  // a "Type" outside the placements
  InvalidSerial,     // no number to count on, or nothing to write
  CannotCount,       // the number is the widest its placement holds
  CannotSave,        // the next number could not be written back
};

struct SerialTake {
  SerialTakeFailure failure = SerialTakeFailure::None;
  std::string reason;  // the system's words, where it gave any
  SerialConfig taken;  // the file as it was read: the number this device gets
  std::string next;    // the text the file holds now
};

// Checks a configuration as burnixc writes it: a known placement, a valid number, bytes to write.
SerialTakeFailure CheckSerialConfig(SerialConfig& config);

SerialTake TakeSerialNumber(const std::string& path);

struct SerialJournalEntry {
  std::string port;
  std::string serial;
  uint32_t address = 0;
  std::string result;  // "written" or "failed: reason"
};

std::string SerialJournalPath(const std::string& path);
// One line: local time, host, port, number text, address, result, separated by tabs. False with
// the system's reason when the journal could not be written.
bool AppendSerialJournal(const std::string& path, const SerialJournalEntry& entry, std::string& reason);
