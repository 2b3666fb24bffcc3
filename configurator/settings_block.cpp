#include "configurator/settings_block.h"

#include <charconv>
#include <filesystem>
#include <span>

#include "configurator/code_page.h"
#include "configurator/message_language.h"

namespace kestrel {

namespace {

unsigned Word(const RecordBytes& record, std::size_t offset) {
  return record[offset] | (record[offset + 1] << 8);
}

// The bytes from `offset` up to the first NUL, at most `length` of them.
std::string Text(const RecordBytes& record, std::size_t offset, std::size_t length) {
  std::string bytes;
  for (std::size_t i = 0; i < length && offset + i < record.size(); ++i) {
    if (record[offset + i] == 0) break;
    bytes.push_back(static_cast<char>(record[offset + i]));
  }
  return Cp1251ToUtf8(bytes);
}

// a.b.c.d is stored as d, c, b, a.
std::string Address(const RecordBytes& record, std::size_t offset) {
  return std::to_string(record[offset + 3]) + "." + std::to_string(record[offset + 2]) + "." +
         std::to_string(record[offset + 1]) + "." + std::to_string(record[offset]);
}

template <std::size_t N>
std::optional<int> Entry(const std::array<PeriodEntry, N>& table, unsigned seconds, bool zeroIsFirst) {
  if (seconds == 0 && zeroIsFirst) return 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i].Seconds == seconds) return static_cast<int>(i);
  }
  return std::nullopt;
}

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A decimal integer, optionally signed and surrounded by blanks, within [low, high].
std::optional<unsigned> Integer(std::string_view text, unsigned low, unsigned high) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 9) return std::nullopt;
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::string Refusal(const char* label, const char* field, const std::string& text,
                    const std::string& why) {
  return Say("Ошибка: поле \"", "Error: field \"") + label + "\" (" + field + "): \"" + text + "\" — " + why;
}

// Collects the runs of bytes and the first refusal.
class Encoder {
 public:
  explicit Encoder(std::vector<RecordWrite>& writes) : writes_(writes) {}

  TextResult Result() const { return result_; }

  void Bytes(std::size_t offset, std::vector<std::uint8_t> bytes) {
    writes_.push_back({offset, std::move(bytes)});
  }
  void Number(std::size_t offset, unsigned value, int width) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    Bytes(offset, std::move(bytes));
  }

  void Integer(std::size_t offset, const std::string& text, unsigned low, unsigned high,
               const char* label, const char* field) {
    if (auto value = kestrel::Integer(text, low, high)) {
      Number(offset, *value, 2);
    } else {
      Refuse(Refusal(label, field, text,
                     Say("не целое число от ", "not a whole number from ") + std::to_string(low) + Say(" до ", " to ") +
                         std::to_string(high)));
    }
  }

  void Address(std::size_t offset, const std::string& text, const char* label, const char* field) {
    std::vector<std::uint8_t> bytes(4);
    std::string_view rest = text;
    for (int part = 0; part < 4; ++part) {
      std::size_t dot = part < 3 ? rest.find('.') : rest.size();
      std::optional<unsigned> value;
      if (dot != std::string_view::npos) value = kestrel::Integer(rest.substr(0, dot), 0, 255);
      if (!value || Trim(rest.substr(0, dot)).front() == '+') {
        Refuse(Refusal(label, field, text,
                       Say("не IP адрес из четырёх чисел от 0 до 255 через точку",
                           "not an IP address of four numbers from 0 to 255 joined by dots")));
        return;
      }
      bytes[3 - part] = static_cast<std::uint8_t>(*value);
      rest.remove_prefix(std::min(rest.size(), dot + 1));
    }
    Bytes(offset, std::move(bytes));
  }

  // Up to `length` characters and a NUL; `width` bytes are cleared first when `clear` is set.
  void Text(std::size_t offset, const std::string& text, std::size_t length, std::size_t width,
            bool clear, const char* label, const char* field) {
    auto bytes = Utf8ToCp1251(text);
    if (!bytes) {
      Refuse(Refusal(label, field, text,
                     Say("в тексте есть символ, которого нет в кодовой странице 1251",
                         "the text holds a character that code page 1251 does not have")));
      return;
    }
    if (bytes->size() > length) {
      Refuse(Refusal(label, field, text,
                     Say("текст длиннее ", "the text is longer than ") + std::to_string(length) +
                         Say(" символов", " characters")));
      return;
    }
    std::vector<std::uint8_t> run(bytes->begin(), bytes->end());
    run.resize(clear ? width : std::min(width, run.size() + 1), 0);
    Bytes(offset, std::move(run));
  }

  template <std::size_t N>
  void Period(std::size_t offset, const std::array<PeriodEntry, N>& table,
              const std::optional<int>& entry, int width, const char* label, const char* field) {
    if (!entry) return;  // no selection: the stored value stays
    if (*entry < 0 || *entry >= static_cast<int>(N)) {
      Refuse(Refusal(label, field, std::to_string(*entry), Say("нет такой строки списка", "the list has no such entry")));
      return;
    }
    Number(offset, table[static_cast<std::size_t>(*entry)].Seconds, width);
  }

 private:
  void Refuse(std::string message) {
    if (result_.Ok()) result_ = TextResult::Fail(std::move(message));
  }

  std::vector<RecordWrite>& writes_;
  TextResult result_;
};

}  // namespace

std::optional<int> BasePeriodEntry(unsigned seconds) { return Entry(BasePeriodTable, seconds, true); }
std::optional<int> AlarmPeriodEntry(unsigned seconds) { return Entry(AlarmPeriodTable, seconds, true); }
std::optional<int> ParkingPeriodEntry(unsigned seconds) {
  return Entry(ParkingPeriodTable, seconds, false);
}

unsigned FirmwareVersion(const RecordBytes& record) { return Word(record, FirmwareVersionOffset); }

std::string FirmwareVersionText(const RecordBytes& record) {
  return Text(record, FirmwareVersionTextOffset, FirmwareVersionTextWidth);
}

std::array<std::uint16_t, 4> AinLevels(std::uint8_t ainFunctionFlags, std::uint8_t smsEventFlags) {
  std::array<std::uint16_t, 4> levels{};
  for (unsigned i = 0; i < 4; ++i) {
    const bool used = ((ainFunctionFlags | smsEventFlags) >> i) & 1;
    levels[i] = !used ? 1023 : i < 2 ? 500 : 100;
  }
  return levels;
}

TextResult ReadRecord(const std::string& file, RecordBytes& record) {
  std::FILE* handle = std::fopen(file.c_str(), "rb");
  if (!handle) return TextResult::Fail(Say("Ошибка: Не удалось открыть файл \"", "Error: Cannot open the file \"") + file + "\"");
  RecordText text;
  TextResult result = text.Scan(handle, file);
  if (result.Ok()) result = CheckComplete(handle, file);
  std::string digits;
  if (result.Ok()) result = text.ReadDigits(0, SettingsRecordSize, digits);
  std::fclose(handle);
  if (!result.Ok()) return result;
  for (std::size_t i = 0; i < SettingsRecordSize; ++i) {
    record[i] = static_cast<std::uint8_t>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
  }
  return {};
}

TextResult CheckFirmware(const std::string& file, RecordBytes* read) {
  std::error_code error;
  if (file.empty()) return TextResult::Fail(Say("Ошибка: Нет файла для программирования", "Error: No file to program"));
  const auto status = std::filesystem::status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    return TextResult::Fail(Say("Ошибка: Файл \"", "Error: The file \"") + file +
                            Say("\" не существует", "\" does not exist"));
  }
  // A status that cannot be read (no search right on a folder) is left to the opening, which says so.
  if (std::filesystem::status_known(status) && status.type() != std::filesystem::file_type::none &&
      !std::filesystem::is_regular_file(status)) {
    return TextResult::Fail(Say("Ошибка: \"", "Error: \"") + file +
                            Say("\" не обычный файл", "\" is not a regular file"));
  }
  RecordBytes record;
  if (auto result = ReadRecord(file, record); !result.Ok()) return result;
  if (read) *read = record;
  if (FirmwareVersion(record) < MinFirmwareVersion) {
    return TextResult::Fail(Say("Ошибка: Поддерживается прошивка только 1000 и старше",
                                "Error: Only firmware 1000 and later is supported"));
  }
  return {};
}

void DecodeSettings(const RecordBytes& record, SettingsBlock& block) {
  block.UnitNumber = std::to_string(Word(record, UnitNumberOffset));
  if (auto entry = BasePeriodEntry(Word(record, BasePeriodOffset))) block.BasePeriod = entry;
  block.Server1Address = Address(record, Server1AddressOffset);
  block.Server1Port = std::to_string(Word(record, Server1PortOffset));
  block.ControlSmsNumber = Text(record, ControlSmsNumberOffset, ControlSmsNumberWidth);
  block.Apn = Text(record, ApnOffset, ApnWidth);
  block.GprsUser = Text(record, GprsUserOffset, GprsUserWidth);
  block.GprsPassword = Text(record, GprsPasswordOffset, GprsPasswordWidth);
  if (auto entry = AlarmPeriodEntry(record[AlarmPeriodOffset])) block.AlarmPeriod = entry;
  block.OptionFlags = record[OptionFlagsOffset];
  block.AinFunctionFlags = record[AinFunctionFlagsOffset] & AinFunctionMask;
  block.Phone1 = Text(record, Phone1Offset, PhoneWidth);
  block.Phone2 = Text(record, Phone2Offset, PhoneWidth);
  block.SimPin = Text(record, SimPinOffset, SimPinWidth);
  if (auto entry = ParkingPeriodEntry(Word(record, ParkingPeriodOffset))) block.ParkingPeriod = entry;
  block.Server2Address = Address(record, Server2AddressOffset);
  block.Server2Port = std::to_string(Word(record, Server2PortOffset));
  block.SmsEventFlags = record[SmsEventFlagsOffset] & SmsEventMask;
  block.GuardFlags = record[GuardFlagsOffset] & GuardMask;
  for (std::size_t k = 0; k < SmsTextCount; ++k) {
    block.SmsTexts[k] = Text(record, SmsTextsOffset + SmsTextWidth * k, SmsTextWidth);
  }
}

TextResult LoadSettings(SettingsBlock& block) {
  RecordBytes record;
  if (auto result = ReadRecord(InputFileName, record); !result.Ok()) return result;
  DecodeSettings(record, block);
  return {};
}

TextResult EncodeSettings(const SettingsBlock& block, std::vector<RecordWrite>& writes) {
  std::vector<RecordWrite> runs;
  Encoder out(runs);
  out.Integer(UnitNumberOffset, block.UnitNumber, 1, MaxUnitNumber, "Unit #", "UnitNumber");
  out.Period(BasePeriodOffset, BasePeriodTable, block.BasePeriod, 2, "Base", "BasePeriod");
  out.Address(Server1AddressOffset, block.Server1Address, "IP1", "Server1Address");
  out.Integer(Server1PortOffset, block.Server1Port, 0, 65535, "Port1", "Server1Port");
  out.Text(ControlSmsNumberOffset, block.ControlSmsNumber, ControlSmsNumberWidth - 1,
           ControlSmsNumberWidth, false, "from  this # only", "ControlSmsNumber");
  out.Text(ApnOffset, block.Apn, ApnWidth - 1, ApnWidth, false, "APN", "Apn");
  out.Text(GprsUserOffset, block.GprsUser, GprsUserWidth - 1, GprsUserWidth, false, "User",
           "GprsUser");
  out.Text(GprsPasswordOffset, block.GprsPassword, GprsPasswordWidth - 1, GprsPasswordWidth, false,
           "Password", "GprsPassword");
  out.Period(AlarmPeriodOffset, AlarmPeriodTable, block.AlarmPeriod, 1, "Alarm", "AlarmPeriod");
  out.Number(OptionFlagsOffset, block.OptionFlags, 1);
  const std::uint8_t ainFunction = block.AinFunctionFlags & AinFunctionMask;
  const std::uint8_t smsEvent = block.SmsEventFlags & SmsEventMask;
  out.Number(AinFunctionFlagsOffset, ainFunction, 1);
  out.Number(SmsEventFlagsOffset, smsEvent, 1);
  std::vector<std::uint8_t> levels;
  for (std::uint16_t level : AinLevels(ainFunction, smsEvent)) {
    levels.push_back(static_cast<std::uint8_t>(level));
    levels.push_back(static_cast<std::uint8_t>(level >> 8));
  }
  out.Bytes(AinLevelsAOffset, std::move(levels));
  out.Bytes(AinLevelsBOffset, std::vector<std::uint8_t>(8, 0));
  out.Text(Phone1Offset, block.Phone1, PhoneWidth - 1, PhoneWidth, false, "Phone #1", "Phone1");
  out.Text(Phone2Offset, block.Phone2, PhoneWidth - 1, PhoneWidth, false, "Phone #2", "Phone2");
  // The PIN has no terminator of its own: four characters fill the field.
  out.Text(SimPinOffset, block.SimPin, SimPinWidth, SimPinWidth, true, "PIN", "SimPin");
  out.Period(ParkingPeriodOffset, ParkingPeriodTable, block.ParkingPeriod, 2, "Parking",
             "ParkingPeriod");
  out.Address(Server2AddressOffset, block.Server2Address, "IP2", "Server2Address");
  out.Integer(Server2PortOffset, block.Server2Port, 0, 65535, "Port2", "Server2Port");
  out.Number(GuardFlagsOffset, block.GuardFlags & GuardMask, 1);
  static constexpr const char* SmsLabels[SmsTextCount] = {"Ain0 SMS", "Ain1 SMS", "Ain2 SMS",
                                                          "Ain3 SMS", "Accel SMS"};
  static constexpr const char* SmsFields[SmsTextCount] = {"SmsText0", "SmsText1", "SmsText2",
                                                          "SmsText3", "SmsText4"};
  for (std::size_t k = 0; k < SmsTextCount; ++k) {
    out.Text(SmsTextsOffset + SmsTextWidth * k, block.SmsTexts[k], SmsTextMaxLength, SmsTextWidth,
             true, SmsLabels[k], SmsFields[k]);
  }
  if (!out.Result().Ok()) return out.Result();
  writes = std::move(runs);
  return {};
}

TextResult StoreSettings(const SettingsBlock& block) {
  std::vector<RecordWrite> writes;
  if (auto result = EncodeSettings(block, writes); !result.Ok()) return result;
  return ApplyWrites(OutputFileName, writes);
}

TextResult MakeFile(const SettingsBlock& block) {
  std::vector<RecordWrite> writes;
  if (auto result = EncodeSettings(block, writes); !result.Ok()) return result;
  return PatchCopy(InputFileName, OutputFileName, writes);
}

}  // namespace kestrel
