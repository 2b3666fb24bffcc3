#include "programmer/strings/string_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

TEST(StringTable, EnglishTableIsSortedWithoutDuplicates) {
  for (int i = 1; i < kEnglishStringCount; ++i)
    EXPECT_LT(kEnglishStrings[i - 1].id, kEnglishStrings[i].id) << "entry " << kEnglishStrings[i].id;
}

TEST(StringTable, LooksUpAndFormats) {
  EXPECT_STREQ(LoadText(403), "No error");
  EXPECT_STREQ(LoadText(99999), "");
  EXPECT_EQ(FormatText(221, 3), "Verify failed. Found 3 errors");
  EXPECT_EQ(FormatText(229, 0xFFF), "Warning: Device memory end at 0x FFF");
}

TEST(StringTable, TranslationReplacesEntriesAndFallsBackToEnglish) {
  const char* path = "string_table_test_ru.txt";
  {
    std::ofstream out(path, std::ios::binary);
    out << "# test\r\n403 Нет ошибки\r\n222 Строка\\r\\nдве\n";
  }
  ASSERT_TRUE(LoadTranslationFile(path));
  EXPECT_STREQ(LoadText(403), "Нет ошибки");
  EXPECT_STREQ(LoadText(222), "Строка\r\nдве");
  EXPECT_STREQ(LoadText(404), "Can't open");
  UnloadTranslation();
  EXPECT_STREQ(LoadText(403), "No error");

  {
    std::ofstream out(path, std::ios::binary);
    out << "403 broken \\q escape\n";
  }
  EXPECT_FALSE(LoadTranslationFile(path));
  EXPECT_STREQ(LoadText(403), "No error");
  EXPECT_FALSE(LoadTranslation("no_such_translation_here"));
  std::remove(path);
}

namespace {

// The printf conversions of a format in order, such as "%s" and "%.4X"; "%%" is text.
std::vector<std::string> Conversions(const std::string& format) {
  std::vector<std::string> found;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t end = format.find_first_of("diouxXcsfeEgGp", i + 1);
    found.push_back(format.substr(i, end == std::string::npos ? std::string::npos : end - i + 1));
    i = end == std::string::npos ? format.size() : end;
  }
  return found;
}

bool HasMnemonic(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '&' && text[i + 1] != '&' && text[i + 1] != ' ') return true;
  return false;
}

}  // namespace

// The Russian file ships beside the programs; every English text needs its Russian one, with the
// same conversions in the same order (a mismatch would read the wrong argument) and a mnemonic
// where the English has one.
TEST(StringTable, RussianTranslationCoversEveryEnglishText) {
  ASSERT_TRUE(LoadTranslation("burnix_ru"));
  for (int i = 0; i < kEnglishStringCount; ++i) {
    const StringEntry& english = kEnglishStrings[i];
    SCOPED_TRACE(english.id);
    ASSERT_TRUE(IsTranslated(english.id)) << "no Russian text for \"" << english.text << "\"";
    const std::string russian = LoadText(english.id);
    EXPECT_FALSE(russian.empty());
    EXPECT_EQ(Conversions(russian), Conversions(english.text)) << russian;
    EXPECT_EQ(HasMnemonic(russian), HasMnemonic(english.text)) << russian;
  }
  UnloadTranslation();
}

TEST(StringTable, RussianTranslationHoldsNoEntryEnglishLacks) {
  std::ifstream file(std::string(BURNIX_SOURCE_STRINGS) + "/burnix_ru.txt");
  ASSERT_TRUE(file);
  std::string line;
  int entries = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const int id = std::stoi(line);
    ++entries;
    const StringEntry* end = kEnglishStrings + kEnglishStringCount;
    EXPECT_NE(std::find_if(kEnglishStrings, end, [&](const StringEntry& e) { return e.id == id; }), end)
        << "stale Russian entry " << id;
  }
  EXPECT_EQ(entries, kEnglishStringCount);
}
