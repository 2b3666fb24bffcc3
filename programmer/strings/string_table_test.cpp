#include "programmer/strings/string_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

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
