#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/registry_ports.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "Software\\Nord-IX\\Burnix_15x";

// Every test gets its own configuration folder, so nothing reaches the user's real one.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/registry-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) saved_ = old;
    hadSaved_ = old != nullptr;
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (hadSaved_) {
      ::setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    fs::remove_all(dir_);
  }
  std::string File() const { return dir_ + "/Nord-IX/Burnix_15x.reg"; }
  std::string ReadFile() const {
    std::ifstream in(File(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void WriteFile(const std::string& text) const {
    fs::create_directories(dir_ + "/Nord-IX");
    std::ofstream(File(), std::ios::binary) << text;
  }

  std::string dir_;
  std::string saved_;
  bool hadSaved_ = false;
};

TEST_F(RegistryTest, AbsentFileIsAbsentKeyUntilCreated) {
  RegistryKey key;
  EXPECT_FALSE(key.Open(kKey, false));
  EXPECT_FALSE(fs::exists(File()));

  ASSERT_TRUE(key.Open(kKey, true));
  EXPECT_TRUE(key.Close());
  EXPECT_EQ(ReadFile(), "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Nord-IX\\Burnix_15x]\n");
  EXPECT_TRUE(key.Open(kKey, false));
  // Only the key's own file folder is made; the settings file is private to the user.
  EXPECT_EQ(fs::status(File()).permissions() & fs::perms::others_read, fs::perms::none);
}

TEST_F(RegistryTest, ValuesRoundTripThroughTheFile) {
  const std::vector<uint8_t> binary = {0x00, 0x01, 0xFE, 0xFF};
  const std::vector<uint8_t> expand = {'%', 'H', '%', 0};
  const std::vector<uint8_t> noNul = {'a', 'b'};
  std::vector<uint8_t> longBinary(100);
  for (size_t i = 0; i < longBinary.size(); ++i) longBinary[i] = static_cast<uint8_t>(i);
  {
    RegistryKey key;
    ASSERT_TRUE(key.Open(kKey, true));
    key.SetDword("ADAPTER_TYPE", 2);
    key.SetDword("Big", 0xDEADBEEF);
    key.SetString("BSL_PORT", "COM7");
    key.SetString("Quoted", "say \"hi\" C:\\dir");
    key.SetString("Control", "line\nbreak");
    key.SetString("Empty", "");
    key.SetValue("Bin", RegBinary, binary);
    key.SetValue("Expand", RegExpandString, expand);
    key.SetValue("NoNul", RegString, noNul);
    key.SetValue("Long", RegBinary, longBinary);
    // Visible through the handle before it is written.
    uint32_t n = 0;
    EXPECT_TRUE(key.QueryDword("adapter_type", n));
    EXPECT_EQ(n, 2u);
    ASSERT_TRUE(key.Close());
  }
  std::string text = ReadFile();
  EXPECT_NE(text.find("\"ADAPTER_TYPE\"=dword:00000002\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"BSL_PORT\"=\"COM7\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Quoted\"=\"say \\\"hi\\\" C:\\\\dir\"\n"), std::string::npos) << text;

  RegistryKey key;
  ASSERT_TRUE(key.Open("software\\NORD-IX\\burnix_15x", false));
  uint32_t n = 0;
  std::string s;
  EXPECT_TRUE(key.QueryDword("Big", n));
  EXPECT_EQ(n, 0xDEADBEEFu);
  EXPECT_TRUE(key.QueryString("bsl_port", s, 64));
  EXPECT_EQ(s, "COM7");
  EXPECT_TRUE(key.QueryString("Quoted", s, 64));
  EXPECT_EQ(s, "say \"hi\" C:\\dir");
  EXPECT_TRUE(key.QueryString("Control", s, 64));
  EXPECT_EQ(s, "line\nbreak");
  EXPECT_TRUE(key.QueryString("Empty", s, 64));
  EXPECT_EQ(s, "");
  EXPECT_TRUE(key.QueryString("Expand", s, 64));
  EXPECT_EQ(s, "%H%");
  EXPECT_EQ(key.Query("Bin")->data, binary);
  EXPECT_EQ(key.Query("Bin")->type, RegBinary);
  EXPECT_EQ(key.Query("Long")->data, longBinary);
  EXPECT_EQ(key.Query("NoNul")->data, noNul);
  EXPECT_EQ(key.ValueNames().size(), 10u);
}

TEST_F(RegistryTest, TypedQueriesRefuseOtherTypesAndSizes) {
  WriteFile(
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Nord-IX\\Burnix_15x]\n"
      "\"Number\"=dword:1f\n"
      "\"Text\"=\"COM1\"\n"
      "\"ShortDword\"=hex(4):01,02\n"
      "\"NoNul\"=hex(1):43,4f,4d\n"
      "\"Exactly\"=\"1234567\"\n");
  RegistryKey key;
  ASSERT_TRUE(key.Open(kKey, false));
  uint32_t n = 0;
  std::string s;
  EXPECT_TRUE(key.QueryDword("Number", n));
  EXPECT_EQ(n, 31u);
  EXPECT_FALSE(key.QueryDword("Text", n));
  EXPECT_FALSE(key.QueryDword("ShortDword", n));
  EXPECT_FALSE(key.QueryString("Number", s, 64));
  EXPECT_FALSE(key.QueryString("NoNul", s, 64));
  EXPECT_TRUE(key.QueryString("Exactly", s, 8));  // seven characters and the NUL
  EXPECT_FALSE(key.QueryString("Exactly", s, 7));
  EXPECT_FALSE(key.QueryString("Missing", s, 64));
}

TEST_F(RegistryTest, ReadsExportsFromWindows) {
  WriteFile(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n\"X\"=dword:1\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Nord-IX\\Burnix_15x\\Recent Document List]\r\n"
      "\"Document1\"=hex(2):43,3a,5c,61,\\\r\n  2e,74,78,74,00\r\n"
      "; a comment\r\n"
      "@=\"default\"\r\n");
  RegistryKey key;
  // A subkey section implies its parent key.
  ASSERT_TRUE(key.Open(kKey, false));
  RegistryKey sub;
  ASSERT_TRUE(sub.OpenSubKey(key, "Recent Document List", false));
  std::string s;
  EXPECT_TRUE(sub.QueryString("Document1", s, 260));
  EXPECT_EQ(s, "C:\\a.txt");
  EXPECT_TRUE(sub.QueryString("", s, 260));
  EXPECT_EQ(s, "default");
  RegistryKey other;
  EXPECT_FALSE(other.Open("Software\\Nord-IX\\Burnix_15x\\Ports", false));

  // Writing keeps the other hive's section.
  key.SetDword("Language", 1);
  ASSERT_TRUE(key.Close());
  std::string text = ReadFile();
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"X\"=dword:00000001"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
}

TEST_F(RegistryTest, BrokenLinesAreSkippedAndKeptAside) {
  const std::string broken =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Nord-IX\\Burnix_15x]\n"
      "\"Good\"=dword:00000005\n"
      "garbage line\n"
      "\"BadDword\"=dword:xyz\n"
      "\"Unclosed\"=\"abc\n"
      "\"BadHex\"=hex:1,2,3\n"
      "[unclosed section\n"
      "\"Also\"=\"fine\"\n";
  WriteFile(broken);
  RegistryKey key;
  ASSERT_TRUE(key.Open(kKey, false));
  uint32_t n = 0;
  std::string s;
  EXPECT_TRUE(key.QueryDword("Good", n));
  EXPECT_EQ(n, 5u);
  EXPECT_FALSE(key.Query("BadDword"));
  EXPECT_FALSE(key.Query("Unclosed"));
  EXPECT_FALSE(key.Query("BadHex"));
  EXPECT_FALSE(key.Query("Also"));  // lost its section with the broken header
  key.SetDword("New", 1);
  ASSERT_TRUE(key.Close());

  std::ifstream bak(File() + ".bak", std::ios::binary);
  std::stringstream kept;
  kept << bak.rdbuf();
  EXPECT_EQ(kept.str(), broken);
  ASSERT_TRUE(key.Open(kKey, false));
  EXPECT_TRUE(key.QueryDword("Good", n));
  EXPECT_TRUE(key.QueryDword("New", n));

  // A file that is no registry text at all is an empty registry.
  WriteFile("\x01\x02 not a registry\n");
  RegistryKey again;
  EXPECT_FALSE(again.Open(kKey, false));
}

TEST_F(RegistryTest, WritersInParallelKeepEachOthersValues) {
  auto writer = [](const std::string& prefix) {
    for (int i = 0; i < 40; ++i) {
      RegistryKey key;
      if (!key.Open(kKey, true)) return;
      key.SetDword(prefix + std::to_string(i), static_cast<uint32_t>(i));
      key.Close();
    }
  };
  std::thread a(writer, "A");
  std::thread b(writer, "B");
  a.join();
  b.join();
  RegistryKey key;
  ASSERT_TRUE(key.Open(kKey, false));
  EXPECT_EQ(key.ValueNames().size(), 80u);
  // No temporary file is left behind.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir_ + "/Nord-IX")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2);  // the file and its lock
}

TEST_F(RegistryTest, DeletedValuesDisappear) {
  RegistryKey key;
  ASSERT_TRUE(key.Open(kKey, true));
  key.SetString("Document1", "a");
  key.SetString("Document2", "b");
  ASSERT_TRUE(key.Close());
  ASSERT_TRUE(key.Open(kKey, true));
  key.DeleteValue("document2");
  key.DeleteValue("NeverThere");
  EXPECT_FALSE(key.Query("Document2"));
  ASSERT_TRUE(key.Close());
  ASSERT_TRUE(key.Open(kKey, false));
  EXPECT_TRUE(key.Query("Document1"));
  EXPECT_FALSE(key.Query("Document2"));
}

TEST_F(RegistryTest, KeyPathsOutsideAMakersFolderAreRefused) {
  RegistryKey key;
  EXPECT_FALSE(key.Open("Software\\Nord-IX", true));
  EXPECT_FALSE(key.Open("Hardware\\A\\B", true));
  EXPECT_FALSE(key.Open("Software\\..\\B", true));
  EXPECT_FALSE(key.Open("Software\\a/b\\B", true));
}

TEST_F(RegistryTest, PortMappingsAreKeptUnderTheProgrammersKey) {
  EXPECT_TRUE(ReadPortMappings().empty());
  std::string path;
  EXPECT_FALSE(LookupPortMapping("COM7", path));
  EXPECT_FALSE(StorePortMapping("COM 7", "/dev/ttyUSB0"));
  EXPECT_FALSE(StorePortMapping("COM7", ""));
  EXPECT_FALSE(StorePortMapping("COM7", "/dev/tty\nUSB0"));
  ASSERT_TRUE(StorePortMapping("COM7", "/dev/ttyUSB0"));
  ASSERT_TRUE(StorePortMapping("com7", "/dev/ttyUSB1"));  // names ignore case, as in the registry
  ASSERT_TRUE(StorePortMapping("LPT1", "/dev/parport0"));
  EXPECT_TRUE(LookupPortMapping("Com7", path));
  EXPECT_EQ(path, "/dev/ttyUSB1");
  auto map = ReadPortMappings();
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map["COM7"], "/dev/ttyUSB1");
  EXPECT_EQ(map["LPT1"], "/dev/parport0");
  RegistryKey key;
  EXPECT_TRUE(key.Open("Software\\Nord-IX\\Burnix_15x\\Ports", false));

  // Removing one brings back the default rule for that name only.
  EXPECT_TRUE(RemovePortMapping("com7"));
  EXPECT_FALSE(LookupPortMapping("COM7", path));
  EXPECT_EQ(ReadPortMappings(), (std::map<std::string, std::string>{{"LPT1", "/dev/parport0"}}));
  EXPECT_TRUE(RemovePortMapping("COM7")) << "nothing left to remove";
  EXPECT_FALSE(RemovePortMapping("COM 7"));
}

TEST_F(RegistryTest, ASettingsFileThatIsALinkStaysALink) {
  // Dotfiles kept elsewhere and linked into the configuration folder.
  fs::create_directories(dir_ + "/Nord-IX");
  fs::create_directories(dir_ + "/dotfiles");
  const std::string kept = dir_ + "/dotfiles/burnix.reg";
  std::ofstream(kept) << "REGEDIT4\n";
  fs::create_symlink(kept, File());
  ASSERT_TRUE(StorePortMapping("COM7", "/dev/ttyUSB0"));
  EXPECT_TRUE(fs::is_symlink(File()));
  std::string path;
  EXPECT_TRUE(LookupPortMapping("COM7", path));
  std::ifstream in(kept);
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), {}).find("\"COM7\"=\"/dev/ttyUSB0\""), std::string::npos);

  // A link whose file is gone is not silently replaced by a new file.
  fs::remove(kept);
  std::string why;
  EXPECT_FALSE(StorePortMapping("COM8", "/dev/ttyUSB1", &why));
  EXPECT_EQ(why, "the link names a file that does not exist");
  EXPECT_TRUE(fs::is_symlink(File()));
  EXPECT_FALSE(fs::exists(kept));
}

TEST_F(RegistryTest, ASettingsFileThatCannotBeUsedGivesTheDefaultsAndSaysSoOnce) {
  std::vector<std::string> told;
  SetRegistryWarningHandler([&](const std::string& message) { told.push_back(message); });
  const struct {
    const char* what;
    std::function<void(const std::string& file)> make;
    const char* reason;
  } cases[] = {
      {"a FIFO would hang every run", [](const std::string& file) { ::mkfifo(file.c_str(), 0600); },
       "not a regular file"},
      {"a link to /dev/zero never ends", [](const std::string& file) { fs::create_symlink("/dev/zero", file); },
       "not a regular file"},
      {"a huge file",
       [](const std::string& file) { std::ofstream(file) << "REGEDIT4\n;" << std::string(1 << 20, 'x') << "\n"; },
       "larger than 1 MiB"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder of its own per case: each file is told about once.
    const std::string home = dir_ + "/case" + std::to_string(++n);
    fs::create_directories(home + "/Nord-IX");
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    const std::string file = home + "/Nord-IX/Burnix_15x.reg";
    c.make(file);
    told.clear();
    std::string path;
    EXPECT_FALSE(LookupPortMapping("COM3", path));
    EXPECT_FALSE(StorePortMapping("COM3", "/dev/ttyUSB0")) << "nor is it replaced";
    EXPECT_TRUE(ReadPortMappings().empty());
    ASSERT_EQ(told.size(), 1u) << "once per run";
    EXPECT_NE(told[0].find(file), std::string::npos) << told[0];
    EXPECT_NE(told[0].find(c.reason), std::string::npos) << told[0];
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(file)) && fs::file_size(file) < 1000);
  }
  SetRegistryWarningHandler(nullptr);
}

TEST_F(RegistryTest, AnUnreadableSettingsFileIsReported) {
  // Left by a run under sudo: owned by root, not readable by the user.
  WriteFile("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Nord-IX\\Burnix_15x\\Ports]\n\"COM3\"=\"/dev/ttyUSB3\"\n");
  ::chmod(File().c_str(), 0600);
  ::chmod(dir_.c_str(), 0755);
  ::chmod((dir_ + "/Nord-IX").c_str(), 0755);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    if (::geteuid() != 0) ::chmod(File().c_str(), 0);
    std::vector<std::string> told;
    SetRegistryWarningHandler([&](const std::string& message) { told.push_back(message); });
    std::string path;
    if (LookupPortMapping("COM3", path) || LookupPortMapping("COM3", path)) ::_exit(11);
    ::_exit(told.size() == 1 && told[0].find("Permission denied") != std::string::npos ? 0 : 12);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
