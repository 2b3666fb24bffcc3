#include "programmer/shell/programmer_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/registry.h"
#include "programmer/shell/recent_file_list.h"
#include "programmer/shell/scoped_config_home.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteKey(const std::string& body) {
  std::string file = RegistryDirectory() + "/Nord-IX/Burnix_15x.reg";
  std::filesystem::create_directories(RegistryDirectory() + "/Nord-IX");
  std::ofstream(file, std::ios::binary) << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Nord-IX\\Burnix_15x]\n" << body;
}

TEST(ProgrammerSettings, CleanMachineKeepsDefaultsAndCreatesNothing) {
  ScopedConfigHome home;
  ProgrammerSettings s;
  EXPECT_FALSE(s.Read());
  EXPECT_FALSE(std::filesystem::exists(home.SettingsFile()));
  EXPECT_EQ(s.adapterType, 1u);
  EXPECT_EQ(s.autoProgramm, 27u);
  EXPECT_EQ(s.gapByte, 255);
  EXPECT_TRUE(s.autoDetect && s.gapRemove && s.eraseInfo && s.oneInstance && s.bslPatch && s.fetApplyVcc);
  EXPECT_FALSE(s.bslInvRst || s.bslInvTst || s.bslHispeed);
  EXPECT_EQ(s.overrideDev, 0u);
  EXPECT_EQ(s.language, 0u);
  EXPECT_STREQ(s.bslPort, "COM1");
  EXPECT_STREQ(s.fetPort, "TIUSB");
  EXPECT_STREQ(s.rawPort, "LPT1");
  EXPECT_STREQ(s.keyName, "Software\\Nord-IX\\Burnix_15x");
}

TEST(ProgrammerSettings, StoreWritesAllValuesInOrderAndReadsThemBack) {
  ScopedConfigHome home;
  ProgrammerSettings s;
  s.adapterType = 2;
  s.autoProgramm = 0x201B;
  s.gapByte = 0x5A;
  s.autoDetect = false;
  s.gapRemove = false;
  s.eraseInfo = false;
  s.oneInstance = false;
  s.bslPatch = false;
  s.bslInvRst = true;
  s.bslInvTst = true;
  s.bslHispeed = true;
  s.fetApplyVcc = false;
  s.overrideDev = 7;
  s.language = 1;
  std::strcpy(s.bslPort, "COM7");
  std::strcpy(s.fetPort, "LPT3");
  std::strcpy(s.rawPort, "LPT2");
  ASSERT_TRUE(s.Store());

  const std::string expected =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Nord-IX\\Burnix_15x]\n"
      "\"BSL_PORT\"=\"COM7\"\n\"FET_PORT\"=\"LPT3\"\n\"RAW_PORT\"=\"LPT2\"\n"
      "\"ADAPTER_TYPE\"=dword:00000002\n\"AutoProgramm\"=dword:0000201b\n\"AutoDetect\"=dword:00000000\n"
      "\"GAP_BYTE\"=dword:0000005a\n\"GAP_REMOVE\"=dword:00000000\n\"EraseInfo\"=dword:00000000\n"
      "\"OneInstance\"=dword:00000000\n\"BSL_PATCH\"=dword:00000000\n\"BSL_INV_RST\"=dword:00000001\n"
      "\"BSL_INV_TST\"=dword:00000001\n\"BSL_HISPEED\"=dword:00000001\n\"FET_APPLYVCC\"=dword:00000000\n"
      "\"OverrideDev\"=dword:00000007\n\"Language\"=dword:00000001\n";
  EXPECT_EQ(ReadAll(home.SettingsFile()), expected);

  ProgrammerSettings r;
  ASSERT_TRUE(r.Read());
  EXPECT_TRUE(r == s);
}

TEST(ProgrammerSettings, ValuesOfTheWrongTypeOrSizeGiveTheirDefaults) {
  ScopedConfigHome home;
  WriteKey(
      "\"BSL_PORT\"=dword:00000007\n"
      "\"FET_PORT\"=\"" + std::string(64, 'x') + "\"\n"  // 65 bytes with its NUL
      "\"RAW_PORT\"=hex(2):4c,50,54,33,00\n"              // an expandable string counts
      "\"ADAPTER_TYPE\"=\"2\"\n"
      "\"GAP_BYTE\"=dword:000001ff\n"
      "\"GAP_REMOVE\"=dword:00000007\n"
      "\"AutoDetect\"=hex:00,00,00,00\n"
      "\"AutoProgramm\"=dword:ffffffff\n"
      "\"EraseInfo\"=hex(4):00,00\n");
  ProgrammerSettings s;
  ASSERT_TRUE(s.Read());
  EXPECT_STREQ(s.bslPort, "COM1");
  EXPECT_STREQ(s.fetPort, "TIUSB");
  EXPECT_STREQ(s.rawPort, "LPT3");
  EXPECT_EQ(s.adapterType, 1u);
  EXPECT_EQ(s.gapByte, 0xFF);
  EXPECT_TRUE(s.gapRemove);
  EXPECT_TRUE(s.autoDetect);
  EXPECT_EQ(s.autoProgramm, 0xFFFFFFFFu);  // flags are taken as stored
  EXPECT_TRUE(s.eraseInfo);

  // A port of 63 characters fits.
  WriteKey("\"BSL_PORT\"=\"/dev/" + std::string(58, 'y') + "\"\n\"GAP_BYTE\"=dword:00000000\n");
  ProgrammerSettings t;
  ASSERT_TRUE(t.Read());
  EXPECT_EQ(std::strlen(t.bslPort), 63u);
  EXPECT_EQ(t.gapByte, 0);
}

TEST(ProgrammerSettings, AdapterKindsOutsideTheThreeBecomeTheDefault) {
  ScopedConfigHome home;
  for (uint32_t stored : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
    WriteKey("\"ADAPTER_TYPE\"=dword:" + std::to_string(stored) + "\n");
    ProgrammerSettings s;
    ASSERT_TRUE(s.Read());
    EXPECT_EQ(s.adapterType, stored <= 2 ? stored : 1u) << stored;
  }
}

TEST(ProgrammerSettings, LanguageIsChosenBeforeTheWindowExists) {
  ScopedConfigHome home;
  EXPECT_EQ(ChooseLanguage(true), 0u);
  EXPECT_FALSE(std::filesystem::exists(home.SettingsFile()));

  // Russian asked for but its translation missing: English, and 0 is stored.
  WriteKey("\"Language\"=dword:00000001\n");
  EXPECT_EQ(ChooseLanguage(false, "no_such_translation"), 0u);
  EXPECT_NE(ReadAll(home.SettingsFile()).find("dword:00000001"), std::string::npos);
  EXPECT_EQ(ChooseLanguage(true, "no_such_translation"), 0u);
  EXPECT_NE(ReadAll(home.SettingsFile()).find("\"Language\"=dword:00000000"), std::string::npos);

  WriteKey("\"Language\"=\"1\"\n");
  EXPECT_EQ(ChooseLanguage(true), 0u);
}

std::vector<std::string> Entries(const RecentFileList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Entry(i));
  return out;
}

TEST(RecentFileList, AddingFollowsTheListRules) {
  using V = std::vector<std::string>;
  RecentFileList list;
  for (const char* p : {"/a", "/b", "/c", "/d"}) list.Add(p);
  EXPECT_EQ(Entries(list), (V{"/d", "/c", "/b", "/a"}));
  list.Add("/e");  // the fifth pushes the oldest out
  EXPECT_EQ(Entries(list), (V{"/e", "/d", "/c", "/b"}));
  list.Add("/c");  // moves to the top without a duplicate
  EXPECT_EQ(Entries(list), (V{"/c", "/e", "/d", "/b"}));
  list.Add("/C");  // another file on this system
  EXPECT_EQ(Entries(list), (V{"/C", "/c", "/e", "/d"}));
  EXPECT_TRUE(list.RemoveEntry(1));
  EXPECT_FALSE(list.RemoveEntry(3));
  EXPECT_EQ(Entries(list), (V{"/C", "/e", "/d"}));
  EXPECT_EQ(list.Entry(5), "");
}

TEST(RecentFileList, RoundTripsThroughTheSubkey) {
  using V = std::vector<std::string>;
  ScopedConfigHome home;
  RecentFileList missing;
  EXPECT_FALSE(missing.Read());
  EXPECT_EQ(missing.Maximum(), 4);

  RecentFileList list;
  for (const char* p : {"/x/one.txt", "/x/two \"quoted\".hex", "/x/three.bin"}) list.Add(p);
  ASSERT_TRUE(list.Write());
  std::string text = ReadAll(home.SettingsFile());
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Nord-IX\\Burnix_15x\\Recent Document List]\n"
                      "\"DocumentCount\"=dword:00000004\n\"Document3\"=\"/x/one.txt\"\n"),
            std::string::npos)
      << text;

  RecentFileList back;
  ASSERT_TRUE(back.Read());
  EXPECT_EQ(Entries(back), (V{"/x/three.bin", "/x/two \"quoted\".hex", "/x/one.txt"}));
}

TEST(RecentFileList, CountIsClampedAndStaleValuesStay) {
  ScopedConfigHome home;
  struct Case {
    uint32_t stored;
    int maximum;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {9, 9}, {16, 16}, {40, 16}};
  for (const Case& c : cases) {
    {
      RegistryKey key;
      ASSERT_TRUE(key.Open("Software\\Nord-IX\\Burnix_15x\\Recent Document List", true));
      key.SetDword("DocumentCount", c.stored);
    }
    RecentFileList list;
    ASSERT_TRUE(list.Read());
    EXPECT_EQ(list.Maximum(), c.maximum) << c.stored;
  }

  // Sixteen entries, then the list shrinks: values up to 15 are deleted, the sixteenth is not.
  RecentFileList list;
  ASSERT_TRUE(list.Read());
  for (int i = 1; i <= 16; ++i) list.Add("/f" + std::to_string(i));
  ASSERT_TRUE(list.Write());
  while (list.Count() > 3) list.RemoveEntry(list.Count() - 1);
  ASSERT_TRUE(list.Write());
  RegistryKey key;
  ASSERT_TRUE(key.Open("Software\\Nord-IX\\Burnix_15x\\Recent Document List", false));
  EXPECT_TRUE(key.Query("Document3"));
  EXPECT_FALSE(key.Query("Document4"));
  EXPECT_FALSE(key.Query("Document15"));
  EXPECT_TRUE(key.Query("Document16"));
  // Reading with a maximum of 16 picks the stale value up again as the oldest entry.
  RecentFileList back;
  ASSERT_TRUE(back.Read());
  EXPECT_EQ(back.Count(), 4);
  EXPECT_EQ(back.Entry(3), "/f1");
}

}  // namespace
