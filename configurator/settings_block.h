#pragma once
// The tracker's 672-byte settings record, as the configurator's window sees it: the texts of its
// edits, the selections of its period lists and the states of its check boxes. Loading fills this
// value from the opened image; storing checks every value first and then patches a copy.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "configurator/firmware_text.h"

namespace kestrel {

// Record offsets and widths of the fields.
enum RecordOffset : std::size_t {
  UnitNumberOffset = 0,
  BasePeriodOffset = 4,
  Server1AddressOffset = 14,
  Server1PortOffset = 18,
  ControlSmsNumberOffset = 20,
  ApnOffset = 33,
  GprsUserOffset = 64,
  GprsPasswordOffset = 73,
  AinLevelsAOffset = 84,
  AinLevelsBOffset = 92,
  FirmwareVersionTextOffset = 100,
  AlarmPeriodOffset = 122,
  OptionFlagsOffset = 123,
  AinFunctionFlagsOffset = 126,
  Phone1Offset = 128,
  Phone2Offset = 142,
  SimPinOffset = 172,
  ParkingPeriodOffset = 176,
  FirmwareVersionOffset = 180,
  Server2AddressOffset = 182,
  Server2PortOffset = 186,
  SmsEventFlagsOffset = 203,
  GuardFlagsOffset = 204,
  SmsTextsOffset = 512,
};

enum TextWidth : std::size_t {
  ControlSmsNumberWidth = 13,
  ApnWidth = 31,
  GprsUserWidth = 9,
  GprsPasswordWidth = 9,
  FirmwareVersionTextWidth = 7,
  PhoneWidth = 14,
  SimPinWidth = 4,
  SmsTextWidth = 32,
};

inline constexpr std::size_t SmsTextCount = 5;
// The window lets an SMS text have 30 characters, so its slot always ends in two zero bytes.
inline constexpr std::size_t SmsTextMaxLength = 30;
inline constexpr unsigned MinFirmwareVersion = 1000;
inline constexpr unsigned MaxUnitNumber = 65000;

enum OptionFlag : std::uint8_t {
  OptionAutoanswer = 0x01,
  OptionAutonomousMode = 0x02,
  OptionDeepSleepMode = 0x04,
  OptionButtons = 0x08,
  OptionExtPowAin0 = 0x10,
  OptionGprsInterruption = 0x20,
  OptionControlSms = 0x40,
  OptionAngle = 0x80,
};

enum AinFunctionFlag : std::uint8_t {
  AinEngine = 0x01,
  AinDoorFuel = 0x02,
  AinAlarm = 0x04,
  AinSos = 0x08,
  AinFunctionMask = 0x0F,
};

enum SmsEventFlag : std::uint8_t {
  SmsAin0 = 0x01,
  SmsAin1 = 0x02,
  SmsAin2 = 0x04,
  SmsAin3 = 0x08,
  SmsAccel = 0x10,
  SmsEventMask = 0x1F,
};

enum GuardFlag : std::uint8_t {
  GuardAutoSecurity = 0x01,
  GuardCallOwner = 0x02,
  GuardMask = 0x03,
};

struct PeriodEntry {
  const char* Text;
  std::uint16_t Seconds;
};

inline constexpr std::array<PeriodEntry, 9> BasePeriodTable{{
    {"5 sec", 5}, {"10 sec", 10}, {"20 sec", 20}, {"30 sec", 30}, {"1 min", 60},
    {"2 min", 120}, {"5 min", 300}, {"10 min", 600}, {"NONE", 18000},
}};
inline constexpr std::array<PeriodEntry, 5> AlarmPeriodTable{{
    {"5 sec", 5}, {"10 sec", 10}, {"20 sec", 20}, {"30 sec", 30}, {"60 sec", 60},
}};
inline constexpr std::array<PeriodEntry, 8> ParkingPeriodTable{{
    {"NONE", 0}, {"5 min", 300}, {"10 min", 600}, {"20 min", 1200},
    {"30 min", 1800}, {"1 hour", 3600}, {"3 hours", 10800}, {"6 hours", 21600},
}};
inline constexpr int ParkingTenMinutes = 2;

// The window's working copy of the record. Texts are UTF-8; the record holds them in code page
// 1251. Period lists hold the index of the selected entry, or nothing when no entry is selected,
// in which case the stored value is left as it was.
struct SettingsBlock {
  std::string UnitNumber = "1";
  std::optional<int> BasePeriod;
  std::string Server1Address;
  std::string Server1Port;
  std::string ControlSmsNumber = "NONE";
  std::string Apn;
  std::string GprsUser;
  std::string GprsPassword;
  std::optional<int> AlarmPeriod = 0;
  std::uint8_t OptionFlags = 0;
  std::uint8_t AinFunctionFlags = 0;
  std::string Phone1;
  std::string Phone2;
  std::string SimPin;
  std::optional<int> ParkingPeriod;
  std::string Server2Address;
  std::string Server2Port;
  std::uint8_t SmsEventFlags = 0;
  std::uint8_t GuardFlags = 0;
  std::array<std::string, SmsTextCount> SmsTexts;

  bool operator==(const SettingsBlock&) const = default;
};

using RecordBytes = std::array<std::uint8_t, SettingsRecordSize>;

// The whole record of `file`, from one pass over its text.
TextResult ReadRecord(const std::string& file, RecordBytes& record);

// The entry whose stored value is `seconds`; a stored 0 also means the first entry of the base
// and alarm lists.
std::optional<int> BasePeriodEntry(unsigned seconds);
std::optional<int> AlarmPeriodEntry(unsigned seconds);
std::optional<int> ParkingPeriodEntry(unsigned seconds);

// The read-only part of the record.
unsigned FirmwareVersion(const RecordBytes& record);
std::string FirmwareVersionText(const RecordBytes& record);  // UTF-8
// The words Ain0..Ain3 that the tracker compares its inputs with, derived from the flags.
std::array<std::uint16_t, 4> AinLevels(std::uint8_t ainFunctionFlags, std::uint8_t smsEventFlags);

// Whether `file` exists and carries firmware 1000 or newer; the message tells why not. The record
// read for the check is left in `record` when one is given.
TextResult CheckFirmware(const std::string& file, RecordBytes* record = nullptr);

// Updates `block` from a record; lists whose stored value is not in their table keep their
// selection.
void DecodeSettings(const RecordBytes& record, SettingsBlock& block);
// LoadSettings from the file named by InputFileName.
TextResult LoadSettings(SettingsBlock& block);

// Checks every value and turns the block into the runs of bytes to write, in the record's order.
// A refused value names its field and its text; nothing is produced then.
TextResult EncodeSettings(const SettingsBlock& block, std::vector<RecordWrite>& writes);
// Writes the block into the file named by OutputFileName in place.
TextResult StoreSettings(const SettingsBlock& block);
// Copies InputFileName to OutputFileName (unless the names are equal) and stores the block there.
// Every value is checked before anything is written, and a failure leaves no file half-written.
TextResult MakeFile(const SettingsBlock& block);

}  // namespace kestrel
