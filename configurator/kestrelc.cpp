#include "configurator/kestrelc.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "configurator/message_language.h"
#include "configurator/settings_block.h"
#include "configurator/version.h"

namespace kestrel {

namespace {

std::string Usage() {
  return Say(
      "Использование: kestrelc show ФАЙЛ\n"
      "               kestrelc set ФАЙЛ [-o КОПИЯ] Имя=значение ...\n"
      "Показывает и меняет настройки трекера в файле прошивки (TI-TXT, *.t43).\n"
      "\n"
      "  show ФАЙЛ       печатает настройки, по строке \"Имя = значение\" на поле\n"
      "  set ФАЙЛ        пишет копию файла с заданными значениями в КОПИЮ\n"
      "  -o КОПИЯ        имя копии (по умолчанию \"bb-out.txt\"); можно назвать и сам ФАЙЛ\n"
      "  -h, --help      эта справка\n"
      "  -V, --version   версия программы\n"
      "\n"
      "Значения проверяются так же, как в окне настройки; значение в том виде, как его\n"
      "печатает show, оставляет поле как было. При отказе ничего не записывается.\n"
      "\n"
      "Коды выхода:\n"
      "  0  успех\n"
      "  1  значение или файл отвергнуты, ничего не записано\n"
      "  2  ошибка в командной строке\n"
      "\n"
      "Окружение:\n"
      "  LC_ALL, LC_MESSAGES, LANG  первая заданная переменная выбирает язык сообщений:\n"
      "                             русский, если значение начинается с \"ru\", иначе английский\n"
      "\n"
      "Примеры:\n"
      "  kestrelc show tracker.t43\n"
      "  kestrelc set tracker.t43 -o bb-out.txt UnitNumber=4711 Apn=internet\n",
      "usage: kestrelc show FILE\n"
      "       kestrelc set FILE [-o OUT] Name=value ...\n"
      "Shows and changes the tracker settings kept in a firmware image (TI-TXT, *.t43).\n"
      "\n"
      "  show FILE       print the settings, one \"Name = value\" line per field\n"
      "  set FILE        write a copy of FILE with the given values to OUT\n"
      "  -o OUT          the copy's name (default \"bb-out.txt\"); FILE itself may be named\n"
      "  -h, --help      print this help and exit\n"
      "  -V, --version   print the version and exit\n"
      "\n"
      "The values are checked as the configurator window checks them; a value as show\n"
      "prints it leaves the field as it was. Nothing is written when anything is refused.\n"
      "\n"
      "Exit status:\n"
      "  0  success\n"
      "  1  a value or the file was refused; nothing was written\n"
      "  2  the command line was refused\n"
      "\n"
      "Environment:\n"
      "  LC_ALL, LC_MESSAGES, LANG  the first one set and not empty chooses the language of\n"
      "                             the messages: Russian when it starts with \"ru\", else English\n"
      "\n"
      "Examples:\n"
      "  kestrelc show tracker.t43\n"
      "  kestrelc set tracker.t43 -o bb-out.txt UnitNumber=4711 Apn=internet\n");
}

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
  return Say("Ошибка: ", "Error: ") + name + ": \"" + std::string(value) + "\" — " + why;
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
      return Refused(name, value, Say("такого периода нет в списке (", "the list has no such period (") + allowed + ")");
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
      return Refused(name, value, Say("допустимы только биты ", "only these bits are allowed: ") + Hex(mask));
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
    return Refused(name, value, Say("поле только для чтения, принимается лишь его текущее значение",
                                    "read-only field, only its current value is taken"));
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
        err << Say("kestrelc: после -o нужно имя файла\n", "kestrelc: -o needs a file name\n") << Usage();
        return ExitUsage;
      }
      output = args[++i];
    } else if (input.empty()) {
      input = args[i];
    } else {
      auto assignment = SplitAssignment(args[i]);
      if (!assignment) {
        err << Say("kestrelc: ожидалось Имя=значение, а не \"", "kestrelc: expected Name=value, got \"") << args[i] << "\"\n" << Usage();
        return ExitUsage;
      }
      bool known = false;
      for (const Field& field : fields) known = known || field.name == assignment->name;
      if (!known) {
        err << Say("kestrelc: нет поля \"", "kestrelc: no field named \"") << assignment->name << "\"\n";
        return ExitUsage;
      }
      if (!seen.insert(assignment->name).second) {
        err << "kestrelc: \"" << assignment->name << Say("\" задано дважды\n", "\" is given twice\n");
        return ExitUsage;
      }
      assignments.push_back(*assignment);
    }
  }
  if (input.empty() || output.empty()) {
    err << Usage();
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
    out << Usage();
    return ExitOk;
  }
  if (args.size() == 1 && (args[0] == "-V" || args[0] == "--version")) {
    out << "kestrelc " << KestrelVersion << '\n';
    return ExitOk;
  }
  if (args.size() == 2 && args[0] == "show") {
    const int code = Show(args[1], out, err);
    // A listing that did not reach its reader (a full disk, a closed pipe) is no success.
    errno = 0;
    if (code == ExitOk && !out.flush()) {
      err << Say("kestrelc: не удалось вывести список", "kestrelc: the listing could not be written") << (errno ? std::string(": ") + std::strerror(errno) : "")
          << '\n';
      return ExitRefused;
    }
    return code;
  }
  if (args.size() >= 2 && args[0] == "set") return Set({args.begin() + 1, args.end()}, err);
  err << Usage();
  return ExitUsage;
}

}  // namespace kestrel
