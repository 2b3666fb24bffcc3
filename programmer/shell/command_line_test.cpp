#include "programmer/shell/command_line.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

// The case tables name only the fields that matter for each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

std::vector<std::string> Split(std::string text) {
  char* tokens[kMaxCommandTokens];
  int count = SplitCommandLine(text.data(), tokens);
  return std::vector<std::string>(tokens, tokens + count);
}

TEST(SplitCommandLine, TokensAreCutInPlace) {
  using V = std::vector<std::string>;
  struct Case {
    const char* line;
    V tokens;
  } cases[] = {
      {"", {}},
      {"    ", {}},
      {"-bsl -c8 +ebpv bb-out.txt", {"-bsl", "-c8", "+ebpv", "bb-out.txt"}},
      {"  a   b  ", {"a", "b"}},
      {"a\tb c", {"a\tb", "c"}},  // only the blank separates
      {"\"my file.txt\" -raw", {"my file.txt", "-raw"}},
      {"x\"y z", {"x\"y", "z"}},          // a quote inside a token is an ordinary character
      {"\"unclosed file", {"unclosed file"}},
      {"\"\"abc\" x", {"\"abc", "x"}},     // the token's first character is not tested as its end
      {"a \"", {"a", ""}},                // a lone quote at the end is an empty token
      {"\"\" b", {"\" b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.line), c.tokens) << c.line;
}

TEST(SplitCommandLine, StopsAfterSixteenTokens) {
  std::string line;
  for (int i = 1; i <= 18; ++i) line += std::to_string(i) + " ";
  auto tokens = Split(line);
  ASSERT_EQ(tokens.size(), 16u);
  EXPECT_EQ(tokens[15], "16");

  // The rest of the text is left as it was.
  std::string text = line;
  char* raw[kMaxCommandTokens];
  SplitCommandLine(text.data(), raw);
  EXPECT_EQ(std::string(raw[15] + 3), "17 18 ");
}

struct Expect {
  std::vector<std::pair<int, std::string>> errors;
  bool abandoned = false;
  std::optional<bool> eraseInfo;
  std::optional<uint32_t> adapter;
  std::optional<int> port;
  const char* file = nullptr;
  uint32_t flags = 0;
};

CommandLineRequest Examine(std::string& line, bool strict = false) {
  static const std::set<std::string> existing = {"fw.txt", "other.hex", "dir"};
  char* tokens[kMaxCommandTokens];
  int count = SplitCommandLine(line.data(), tokens);
  return ExamineCommandLine(
      tokens, count, [](const char* name) { return existing.count(name) != 0; }, strict);
}

TEST(ExamineCommandLine, FollowsTheGrammar) {
  struct Case {
    const char* line;
    Expect expect;
  } cases[] = {
      {"+ebpv fw.txt", {.file = "fw.txt", .flags = 0x1B}},
      {"fw.txt +r", {.file = "fw.txt", .flags = 0x4}},
      {"+ebbpv", {.flags = 0x1B}},
      {"+", {}},
      {"+ex fw.txt", {.errors = {{301, "x"}}, .abandoned = true, .flags = 0x2}},
      {"-bsl -c3 +E", {.errors = {{301, "E"}}, .abandoned = true, .eraseInfo = true, .adapter = 2, .port = 3}},
      {"-RAW -C2 +e", {.eraseInfo = true, .adapter = 1, .port = 2, .flags = 0x2}},
      {"-Fet", {.eraseInfo = true, .adapter = 0}},
      {"-c", {.errors = {{302, "c"}}, .eraseInfo = true}},
      {"-", {.errors = {{302, ""}}, .eraseInfo = true}},
      {"-cx", {.errors = {{302, "cx"}}, .eraseInfo = true}},
      {"-c0x10", {.eraseInfo = true, .port = 16}},
      {"-c0X1f", {.eraseInfo = true, .port = 31}},
      {"-c12abc", {.eraseInfo = true, .port = 12}},
      {"-c0x", {.eraseInfo = true, .port = 0}},
      {"-pi", {.eraseInfo = false}},
      {"-PI -bsl", {.eraseInfo = true, .adapter = 2}},
      {"-bsl -pi", {.eraseInfo = false, .adapter = 2}},
      {"-pix", {.errors = {{302, "pix"}}, .eraseInfo = true}},
      {"missing.txt +r", {.errors = {{300, "missing.txt"}}, .flags = 0x4}},
      {"fw.txt other.hex", {.file = "other.hex"}},
      {"dir", {.file = "dir"}},
      {"-zz missing fw.txt +p",
       {.errors = {{302, "zz"}, {300, "missing"}}, .eraseInfo = true, .file = "fw.txt", .flags = 0x1}},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    CommandLineRequest r = Examine(line);
    std::vector<std::pair<int, std::string>> errors;
    for (const auto& e : r.errors) errors.emplace_back(e.stringId, e.argument);
    EXPECT_EQ(errors, c.expect.errors) << c.line;
    EXPECT_EQ(r.abandoned, c.expect.abandoned) << c.line;
    EXPECT_EQ(r.eraseInfo, c.expect.eraseInfo) << c.line;
    EXPECT_EQ(r.adapterKind, c.expect.adapter) << c.line;
    EXPECT_EQ(r.portNumber, c.expect.port) << c.line;
    EXPECT_EQ(r.file ? std::string(r.file) : "", c.expect.file ? c.expect.file : "") << c.line;
    EXPECT_EQ(r.flags, c.expect.flags) << c.line;
  }
}

TEST(ExamineCommandLine, StrictModeStopsAtTheFirstFault) {
  std::string line = "-zz -bsl missing fw.txt +p";
  CommandLineRequest r = Examine(line, true);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].stringId, 302);
  EXPECT_TRUE(r.abandoned);
  EXPECT_FALSE(r.adapterKind.has_value());
  EXPECT_EQ(r.file, nullptr);

  std::string good = "-bsl fw.txt +p";
  EXPECT_FALSE(Examine(good, true).abandoned);
}

TEST(ExamineCommandLine, FileTokensAreCheckedOnTheFileSystem) {
  EXPECT_TRUE(FileSystemEntryExists(BURNIX_SOURCE_DIR));
  EXPECT_TRUE(FileSystemEntryExists(BURNIX_SOURCE_DIR "/CMakeLists.txt"));
  EXPECT_FALSE(FileSystemEntryExists(BURNIX_SOURCE_DIR "/no such file"));
  EXPECT_FALSE(FileSystemEntryExists(""));
}

}  // namespace
