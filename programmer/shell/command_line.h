#pragma once
// The programmer's command line: "BURNIX [-pi] [-fet | -raw | -bsl] [-c{port}] [+ebpvr] {file}",
// tokens in any order.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

constexpr int kMaxCommandTokens = 16;

// Splits text in place: blanks separate (tabs do not), a token that starts with a double quote runs
// to the next double quote, and the character that ends a token becomes its NUL. The text after the
// sixteenth token is not looked at. Answers the number of tokens.
int SplitCommandLine(char* text, char* tokens[kMaxCommandTokens]);

struct CommandLineMessage {
  int stringId;          // TextBadFileSpecifier, TextBadFlow or TextBadOptions
  std::string argument;  // the token, the option text or the letter
};

// What the tokens ask for, and what was wrong with them, in token order.
struct CommandLineRequest {
  std::vector<CommandLineMessage> errors;
  // An illegal flow letter: the whole line is void (no adapter, port, load or job).
  bool abandoned = false;
  // Where the "-" tokens leave the erase-info flag; empty when there was none.
  std::optional<bool> eraseInfo;
  std::optional<uint32_t> adapterKind;
  std::optional<int> portNumber;  // as written; the port used is one less
  const char* file = nullptr;     // the last token that names an existing file system entry
  uint32_t flags = 0;
};

// Examines the tokens in order. exists tells whether a name is an existing file system entry. With
// stopAtFirstError the examination ends at the first fault of any kind, not only at an illegal flow
// letter.
CommandLineRequest ExamineCommandLine(char* const* tokens, int count,
                                      const std::function<bool(const char*)>& exists,
                                      bool stopAtFirstError = false);

// True when name is an existing file system entry.
bool FileSystemEntryExists(const char* name);
