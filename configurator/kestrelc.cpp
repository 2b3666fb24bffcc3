#include "configurator/kestrelc.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "configurator/settings_block.h"

namespace kestrel {

namespace {

constexpr const char* Usage =
    "usage: kestrelc show FILE\n"
    "       kestrelc set FILE [-o OUT] Name=value ...\n"
    "show prints the tracker settings of a firmware image, one \"Name = value\" line per field;\n"
    "set writes a copy with the given values to OUT (default \"bb-out.txt\").\n";

enum ExitCode { ExitOk = 0, ExitRefused = 1, ExitUsage = 2 };

std::string Hex(unsigned byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

std::string Words(const RecordBytes& record, std::size_t offset) {
  std::string text;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i) text += ' ';
    text += std::to_string(record[offset + 2 * i] | (record[offset + 2 * i + 1] << 8));
  }
  return text;
}

unsigned Stored(const RecordBytes& record, std::size_t offset, int width) {
  return width == 1 ? record[offset] : record[offset] | (record[offset + 1] << 8);
}

std::optional<unsigned> Unsigned(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One field as kestrelc shows it and takes it. `set` changes the block or answers why not; it is
// only called for a value that differs from what `show` prints.
struct Field {
  std::string name;
  std::function<std::string(const RecordBytes&, const SettingsBlock&)> show;
  std::function<std::string(std::string_view, SettingsBlock&)> set;
};

std::string Refused(const std::string& name, std::string_view value, const std::string& why) {
  return "Ошибка: " + name + ": \"" + std::string(value) + "\" — " + why;
}

template <std::size_t N>
Field PeriodField(std::string name, std::size_t offset, int width, const std::array<PeriodEntry, N>& table,
                  std::optional<int> (*entryOf)(unsigned), std::optional<int> SettingsBlock::*member) {
  Field field;
  field.name = name;
  field.show = [=](const RecordBytes& record, const SettingsBlock&) {
    return std::to_string(Stored(record, offset, width));
  };
  field.set = [=](std::string_view value, SettingsBlock& block) -> std::string {
    auto seconds = Unsigned(value);
    auto entry = seconds ? entryOf(*seconds) : std::nullopt;
    if (!entry) {
      std::string allowed;
      for (const PeriodEntry& row : table) allowed += (allowed.empty() ? "" : ", ") + std::to_string(row.Seconds);
      return Refused(name, value, "такого периода нет в списке (" + allowed + ")");
    }
    block.*member = entry;
    return {};
  };
  return field;
}

Field FlagsField(std::string name, std::size_t offset, std::uint8_t mask,
                 std::uint8_t SettingsBlock::*member) {
  Field field;
  field.name = name;
  field.show = [=](const RecordBytes& record, const SettingsBlock&) { return Hex(record[offset]); };
  field.set = [=](std::string_view value, SettingsBlock& block) -> std::string {
    auto flags = Unsigned(value);
    if (!flags || *flags > 0xFF || (*flags & ~unsigned{mask})) {
      return Refused(name, value, "допустимы только биты " + Hex(mask));
    }
    block.*member = static_cast<std::uint8_t>(*flags);
    return {};
  };
  return field;
}

Field TextField(std::string name, std::string SettingsBlock::*member) {
  Field field;
  field.name = name;
  field.show = [=](const RecordBytes&, const SettingsBlock& block) { return block.*member; };
  field.set = [=](std::string_view value, SettingsBlock& block) {
    block.*member = std::string(value);  // checked with every other value before writing
    return std::string();
  };
  return field;
}

Field ReadOnlyField(std::string name, std::function<std::string(const RecordBytes&)> show) {
  Field field;
  field.name = name;
  field.show = [=](const RecordBytes& record, const SettingsBlock&) { return show(record); };
  field.set = [=](std::string_view value, SettingsBlock&) {
    return Refused(name, value, "поле только для чтения, принимается лишь его текущее значение");
  };
  return field;
}

std::vector<Field> Fields() {
  std::vector<Field> fields;
  fields.push_back(TextField("UnitNumber", &SettingsBlock::UnitNumber));
  fields.push_back(PeriodField("BasePeriod", BasePeriodOffset, 2, BasePeriodTable, BasePeriodEntry,
                               &SettingsBlock::BasePeriod));
  fields.push_back(TextField("Server1Address", &SettingsBlock::Server1Address));
  fields.push_back(TextField("Server1Port", &SettingsBlock::Server1Port));
  fields.push_back(TextField("ControlSmsNumber", &SettingsBlock::ControlSmsNumber));
  fields.push_back(TextField("Apn", &SettingsBlock::Apn));
  fields.push_back(TextField("GprsUser", &SettingsBlock::GprsUser));
  fields.push_back(TextField("GprsPassword", &SettingsBlock::GprsPassword));
  // Recomputed from the flags on every write.
  fields.push_back(ReadOnlyField("AinLevelsA", [](const RecordBytes& r) { return Words(r, AinLevelsAOffset); }));
  fields.push_back(ReadOnlyField("AinLevelsB", [](const RecordBytes& r) { return Words(r, AinLevelsBOffset); }));
  fields.push_back(ReadOnlyField("FirmwareVersionText", [](const RecordBytes& r) { return FirmwareVersionText(r); }));
  fields.push_back(PeriodField("AlarmPeriod", AlarmPeriodOffset, 1, AlarmPeriodTable, AlarmPeriodEntry,
                               &SettingsBlock::AlarmPeriod));
  fields.push_back(FlagsField("OptionFlags", OptionFlagsOffset, 0xFF, &SettingsBlock::OptionFlags));
  fields.push_back(FlagsField("AinFunctionFlags", AinFunctionFlagsOffset, AinFunctionMask,
                              &SettingsBlock::AinFunctionFlags));
  fields.push_back(TextField("Phone1", &SettingsBlock::Phone1));
  fields.push_back(TextField("Phone2", &SettingsBlock::Phone2));
  fields.push_back(TextField("SimPin", &SettingsBlock::SimPin));
  fields.push_back(PeriodField("ParkingPeriod", ParkingPeriodOffset, 2, ParkingPeriodTable,
                               ParkingPeriodEntry, &SettingsBlock::ParkingPeriod));
  fields.push_back(ReadOnlyField("FirmwareVersion", [](const RecordBytes& r) { return std::to_string(FirmwareVersion(r)); }));
  fields.push_back(TextField("Server2Address", &SettingsBlock::Server2Address));
  fields.push_back(TextField("Server2Port", &SettingsBlock::Server2Port));
  fields.push_back(FlagsField("SmsEventFlags", SmsEventFlagsOffset, SmsEventMask, &SettingsBlock::SmsEventFlags));
  fields.push_back(FlagsField("GuardFlags", GuardFlagsOffset, GuardMask, &SettingsBlock::GuardFlags));
  for (std::size_t k = 0; k < SmsTextCount; ++k) {
    Field field;
    field.name = "SmsText" + std::to_string(k);
    field.show = [k](const RecordBytes&, const SettingsBlock& block) { return block.SmsTexts[k]; };
    field.set = [k](std::string_view value, SettingsBlock& block) {
      block.SmsTexts[k] = std::string(value);
      return std::string();
    };
    fields.push_back(std::move(field));
  }
  return fields;
}

// The opened image as the window holds it right after "File".
TextResult Open(const std::string& file, RecordBytes& record, SettingsBlock& block) {
  InputFileName = file;
  if (auto result = CheckFirmware(file, &record); !result.Ok()) return result;
  DecodeSettings(record, block);
  return {};
}

int Show(const std::string& file, std::ostream& out, std::ostream& err) {
  RecordBytes record;
  SettingsBlock block;
  if (auto result = Open(file, record, block); !result.Ok()) {
    err << result.error << '\n';
    return ExitRefused;
  }
  for (const Field& field : Fields()) out << field.name << " = " << field.show(record, block) << '\n';
  return ExitOk;
}

struct Assignment {
  std::string name;
  std::string value;
};

// "Name=value", or "Name = value" as show prints it.
std::optional<Assignment> SplitAssignment(const std::string& text) {
  std::size_t equals = text.find('=');
  if (equals == std::string::npos) return std::nullopt;
  std::string name = text.substr(0, equals);
  std::string value = text.substr(equals + 1);
  std::size_t end = name.find_last_not_of(" \t");
  if (end == std::string::npos) return std::nullopt;
  if (end + 1 < name.size()) {
    name.resize(end + 1);
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
  }
  return Assignment{name, value};
}

int Set(const std::vector<std::string>& args, std::ostream& err) {
  std::string input;
  std::string output = "bb-out.txt";
  std::vector<Assignment> assignments;
  const std::vector<Field> fields = Fields();
  std::set<std::string> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o") {
      if (i + 1 == args.size()) {
        err << "kestrelc: -o needs a file name\n" << Usage;
        return ExitUsage;
      }
      output = args[++i];
    } else if (input.empty()) {
      input = args[i];
    } else {
      auto assignment = SplitAssignment(args[i]);
      if (!assignment) {
        err << "kestrelc: expected Name=value, got \"" << args[i] << "\"\n" << Usage;
        return ExitUsage;
      }
      bool known = false;
      for (const Field& field : fields) known = known || field.name == assignment->name;
      if (!known) {
        err << "kestrelc: no field named \"" << assignment->name << "\"\n";
        return ExitUsage;
      }
      if (!seen.insert(assignment->name).second) {
        err << "kestrelc: \"" << assignment->name << "\" is given twice\n";
        return ExitUsage;
      }
      assignments.push_back(*assignment);
    }
  }
  if (input.empty() || output.empty()) {
    err << Usage;
    return ExitUsage;
  }

  RecordBytes record;
  SettingsBlock block;
  if (auto result = Open(input, record, block); !result.Ok()) {
    err << result.error << '\n';
    return ExitRefused;
  }
  const SettingsBlock opened = block;
  for (const Assignment& assignment : assignments) {
    for (const Field& field : fields) {
      if (field.name != assignment.name) continue;
      // A value as show prints it leaves the field as opened.
      if (assignment.value == field.show(record, opened)) break;
      if (std::string why = field.set(assignment.value, block); !why.empty()) {
        err << why << '\n';
        return ExitRefused;
      }
    }
  }
  OutputFileName = output;
  if (auto result = MakeFile(block); !result.Ok()) {
    err << result.error << '\n';
    return ExitRefused;
  }
  return ExitOk;
}

}  // namespace

int RunKestrelc(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    out << Usage;
    return ExitOk;
  }
  if (args.size() == 2 && args[0] == "show") {
    const int code = Show(args[1], out, err);
    // A listing that did not reach its reader (a full disk, a closed pipe) is no success.
    errno = 0;
    if (code == ExitOk && !out.flush()) {
      err << "kestrelc: the listing could not be written" << (errno ? std::string(": ") + std::strerror(errno) : "")
          << '\n';
      return ExitRefused;
    }
    return code;
  }
  if (args.size() >= 2 && args[0] == "set") return Set({args.begin() + 1, args.end()}, err);
  err << Usage;
  return ExitUsage;
}

}  // namespace kestrel
