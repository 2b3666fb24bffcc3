#include "configurator/kestrelc.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include "configurator/settings_block.h"
#include "configurator/test_support.h"

namespace kestrel {
namespace {

using test::ReadFile;
using test::ScratchDir;
using test::WriteFile;

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

Outcome Kestrelc(std::vector<std::string> args) {
  std::ostringstream out, err;
  int code = RunKestrelc(args, out, err);
  return {code, out.str(), err.str()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class KestrelcTest : public ::testing::Test {
 protected:
  test::ScopedLanguage english{Language::English};
  void SetUp() override { WriteFile(input, ReadFile(test::SampleImagePath())); }
  ScratchDir dir;
  const std::string input = dir / "tracker.t43";
  const std::string output = dir / "out.t43";
};

TEST_F(KestrelcTest, ShowPrintsEveryFieldByItsName) {
  Outcome run = Kestrelc({"show", input});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::vector<std::string> expected = {
      "UnitNumber = 1", "BasePeriod = 60", "Server1Address = 192.0.2.10", "Server1Port = 7000",
      "ControlSmsNumber = NONE", "Apn = internet", "GprsUser = ", "GprsPassword = ",
      "AinLevelsA = 500 1023 1023 1023", "AinLevelsB = 0 0 0 0", "FirmwareVersionText = v10.41",
      "AlarmPeriod = 10", "OptionFlags = 0x89", "AinFunctionFlags = 0x01", "Phone1 = +79990000001",
      "Phone2 = +79990000002", "SimPin = 0000", "ParkingPeriod = 600", "FirmwareVersion = 1041",
      "Server2Address = 198.51.100.20", "Server2Port = 7001", "SmsEventFlags = 0x00",
      "GuardFlags = 0x00", "SmsText0 = Ain0 alarm", "SmsText1 = Door open", "SmsText2 = Alarm",
      "SmsText3 = SOS", "SmsText4 = Motion detected"};
  EXPECT_EQ(Lines(run.out), expected);
}

TEST_F(KestrelcTest, SetWritesTheValuesIntoACopy) {
  Outcome run = Kestrelc({"set", input, "-o", output, "UnitNumber=4711", "BasePeriod=18000",
                      "ParkingPeriod = 0", "SmsText2=Тревога: дверь", "OptionFlags=0x41",
                      "Server1Address=10.0.0.1"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string shown = Kestrelc({"show", output}).out;
  for (const char* line : {"UnitNumber = 4711", "BasePeriod = 18000", "ParkingPeriod = 0",
                           "SmsText2 = Тревога: дверь", "OptionFlags = 0x41", "Server1Address = 10.0.0.1",
                           "Server1Port = 7000"}) {
    EXPECT_NE(shown.find(std::string(line) + "\n"), std::string::npos) << line;
  }
  EXPECT_EQ(ReadFile(input), ReadFile(test::SampleImagePath())) << "the input is not touched";
}

TEST_F(KestrelcTest, ShowOutputFedBackChangesNothing) {
  ASSERT_EQ(Kestrelc({"set", input, "-o", output}).code, 0);
  std::vector<std::string> args = {"set", input, "-o", dir / "again.t43"};
  for (const std::string& line : Lines(Kestrelc({"show", input}).out)) args.push_back(line);
  Outcome run = Kestrelc(args);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "again.t43"), ReadFile(output));
}

TEST_F(KestrelcTest, WritesBbOutInTheCurrentFolderByDefault) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  Outcome run = Kestrelc({"set", "tracker.t43", "UnitNumber=2"});
  std::filesystem::current_path(previous);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(Kestrelc({"show", dir / "bb-out.txt"}).out.find("UnitNumber = 2\n"), std::string::npos);
}

TEST_F(KestrelcTest, SetUnderTheInputNamePatchesInPlace) {
  ASSERT_EQ(Kestrelc({"set", input, "-o", input, "UnitNumber=9"}).code, 0);
  EXPECT_NE(Kestrelc({"show", input}).out.find("UnitNumber = 9\n"), std::string::npos);
  EXPECT_EQ(dir.Names().size(), 1u);
}

TEST_F(KestrelcTest, RefusalsAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{}, 2, "usage"},
      {{"show"}, 2, "usage"},
      {{"frobnicate", "x"}, 2, "usage"},
      {{"set", input, "-o"}, 2, "-o needs"},
      {{"set", input, "UnitNumber"}, 2, "Name=value"},
      {{"set", input, "Colour=red"}, 2, "Colour"},
      {{"set", input, "UnitNumber=1", "UnitNumber=2"}, 2, "twice"},
      {{"set", dir / "missing.t43", "UnitNumber=1"}, 1, "missing.t43\" does not exist"},
      {{"show", dir / "missing.t43"}, 1, "missing.t43\" does not exist"},
      {{"set", input, "UnitNumber=seven"}, 1, "Unit #"},
      {{"set", input, "Server2Port=65536"}, 1, "Port2"},
      {{"set", input, "Server1Address=1.2.3"}, 1, "IP1"},
      {{"set", input, "SimPin=12345"}, 1, "PIN"},
      {{"set", input, "BasePeriod=61"}, 1, "BasePeriod"},
      {{"set", input, "AlarmPeriod=600"}, 1, "AlarmPeriod"},
      {{"set", input, "GuardFlags=0x04"}, 1, "GuardFlags"},
      {{"set", input, "AinFunctionFlags=junk"}, 1, "AinFunctionFlags"},
      {{"set", input, "FirmwareVersion=2000"}, 1, "read-only"},
      {{"set", input, "AinLevelsA=1 2 3 4"}, 1, "read-only"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    if (args.size() > 2 && args[0] == "set") args.insert(args.begin() + 2, {"-o", output});
    SCOPED_TRACE(::testing::PrintToString(args));
    Outcome run = Kestrelc(args);
    EXPECT_EQ(run.code, c.code);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

TEST_F(KestrelcTest, ACutOffImageIsNeitherShownNorPatched) {
  // A download broken off after the settings record: the rest, reset vector included, is missing.
  const std::string whole = ReadFile(input);
  const std::string cut = dir / "cut.t43";
  for (std::size_t keep : {whole.rfind('q'), whole.rfind('q') - 4}) {
    WriteFile(cut, whole.substr(0, keep));
    for (const Outcome& run : {Kestrelc({"show", cut}), Kestrelc({"set", cut, "-o", output})}) {
      EXPECT_EQ(run.code, 1);
      EXPECT_NE(run.err.find("is incomplete"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(output));
  }
  // Whatever follows the end line is not the image's business.
  WriteFile(cut, whole + "trailing words\n");
  EXPECT_EQ(Kestrelc({"set", cut, "-o", output}).code, 0);
}

TEST_F(KestrelcTest, ReadOnlyFieldsAcceptTheirCurrentValue) {
  Outcome run = Kestrelc({"set", input, "-o", output, "FirmwareVersion=1041", "FirmwareVersionText=v10.41",
                      "AinLevelsB = 0 0 0 0"});
  EXPECT_EQ(run.code, 0) << run.err;
}

TEST_F(KestrelcTest, OldFirmwareIsRefused) {
  const RecordWrite version{FirmwareVersionOffset, {0xE7, 0x03}};
  ASSERT_TRUE(ApplyWrites(input, std::span(&version, 1)).Ok());
  for (const Outcome& run : {Kestrelc({"show", input}), Kestrelc({"set", input, "-o", output})}) {
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "Error: Only firmware 1000 and later is supported\n");
  }
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(KestrelcTest, TheProgramEndsWithTheExitCodes) {
  const std::string kestrelc = std::string(BURNIX_BIN_DIR) + "/kestrelc";
  const auto exitCode = [](const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(exitCode(kestrelc + " show '" + input + "'"), 0);
  EXPECT_EQ(exitCode(kestrelc + " set '" + input + "' -o '" + output + "' UnitNumber=65001"), 1);
  EXPECT_EQ(exitCode(kestrelc), 2);
  EXPECT_EQ(exitCode(kestrelc + " set '" + input + "' -o '" + output + "' UnitNumber=65000"), 0);
}

TEST_F(KestrelcTest, OutputsThatAreNoRegularFileAreWrittenInPlaceOrRefused) {
  const std::string kestrelc = std::string(BURNIX_BIN_DIR) + "/kestrelc";
  const auto exitCode = [](const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(exitCode(kestrelc + " show '" + input + "' >/dev/full 2>/dev/null"), 1) << "a lost listing fails";

  // Through a pipe the patched copy reaches the reader; no file named after the pipe appears.
  const std::string piped = dir / "piped.t43";
  ASSERT_EQ(exitCode(kestrelc + " set '" + input + "' -o /dev/stdout UnitNumber=77 | cat >'" + piped + "'"), 0);
  EXPECT_NE(Kestrelc({"show", piped}).out.find("UnitNumber = 77\n"), std::string::npos);

  // A FIFO nobody reads is refused at once rather than waited on.
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Outcome run = Kestrelc({"set", input, "-o", fifo});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("no program reads from the pipe"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(KestrelcLanguage, TheMessageLocaleFollowsPosixPrecedence) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    Language expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, Language::English},
      {nullptr, nullptr, "ru_RU.UTF-8", Language::Russian},
      {nullptr, nullptr, "en_US.UTF-8", Language::English},
      {nullptr, "ru_RU.UTF-8", "en_US.UTF-8", Language::Russian},
      {"C", "ru_RU.UTF-8", "ru_RU.UTF-8", Language::English},
      {"ru_UA.KOI8-U", nullptr, "C", Language::Russian},
      {"", "", "ru", Language::Russian},  // empty counts as unset
      {"", "de_DE", "ru", Language::English},
      {nullptr, nullptr, "russian", Language::Russian},
      {nullptr, nullptr, "uk_UA.UTF-8", Language::English},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " " + (c.lcMessages ? c.lcMessages : "-") + " " +
                 (c.lang ? c.lang : "-"));
    EXPECT_EQ(LanguageOfLocale(c.lcAll, c.lcMessages, c.lang), c.expected);
  }
}

// The program itself, as a user starts it: the locale decides the language of every message.
TEST_F(KestrelcTest, TheProgramSpeaksTheLanguageOfTheLocale) {
  const std::string kestrelc = std::string(BURNIX_BIN_DIR) + "/kestrelc";
  const std::string missing = dir / "missing.t43";
  const auto run = [&](const std::string& environment, const std::string& arguments) {
    const std::string captured = dir / "captured";
    const std::string command = "env -u LC_ALL -u LC_MESSAGES -u LANG " + environment + " '" + kestrelc + "' " +
                                arguments + " >'" + captured + "' 2>&1";
    const int status = std::system(command.c_str());
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(captured));
  };
  struct Case {
    std::string environment;
    std::string arguments;
    int code;
    std::string text;
  } cases[] = {
      {"LANG=ru_RU.UTF-8", "show '" + missing + "'", 1, "Ошибка: Файл \"" + missing + "\" не существует\n"},
      {"LC_ALL=C LANG=ru_RU.UTF-8", "show '" + missing + "'", 1, "Error: The file \"" + missing + "\" does not exist\n"},
      {"", "show '" + missing + "'", 1, "Error: The file \"" + missing + "\" does not exist\n"},
      {"LANG=en_GB.UTF-8 LC_MESSAGES=ru_RU.UTF-8", "set '" + input + "' -o '" + output + "' SimPin=12345", 1,
       "текст длиннее 4 символов"},
      {"LANG=ru_RU.UTF-8", "", 2, "Использование: kestrelc show ФАЙЛ"},
      {"LANG=ru_RU.UTF-8", "-h", 0, "Коды выхода:"},
      {"LANG=C", "--help", 0, "Exit status:"},
      {"", "-V", 0, "kestrelc 10.00\n"},
      {"", "--version", 0, "kestrelc 10.00\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment + " " + c.arguments);
    auto [code, text] = run(c.environment, c.arguments);
    EXPECT_EQ(code, c.code);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
  EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace kestrel
