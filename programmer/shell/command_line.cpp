#include "programmer/shell/command_line.h"

#include <cstring>
#include <strings.h>

#include "platform/file_system.h"
#include "programmer/image/parse_number.h"
#include "programmer/shell/adapter_kinds.h"
#include "programmer/strings/text_ids.h"


namespace {

// Job flags of the flow letters.
enum : uint32_t { JobProgram = 0x1, JobErase = 0x2, JobRead = 0x4, JobBlankCheck = 0x8, JobVerify = 0x10 };

uint32_t FlowFlag(char letter) {
  switch (letter) {
    case 'e': return JobErase;
    case 'b': return JobBlankCheck;
    case 'p': return JobProgram;
    case 'v': return JobVerify;
    case 'r': return JobRead;
    default: return 0;
  }
}

}  // namespace

int SplitCommandLine(char* text, char* tokens[kMaxCommandTokens]) {
  int count = 0;
  if (!text) return 0;
  char* p = text;
  while (count < kMaxCommandTokens) {
    while (*p == ' ') ++p;
    if (*p == 0) break;
    char end = ' ';
    if (*p == '"') {
      end = '"';
      ++p;
    }
    tokens[count++] = p;
    // The first character of a token is never taken as its end, but the text's own end is.
    if (*p == 0) break;
    ++p;
    while (*p != 0 && *p != end) ++p;
    if (*p == 0) break;
    *p++ = 0;
  }
  return count;
}

CommandLineRequest ExamineCommandLine(char* const* tokens, int count,
                                      const std::function<bool(const char*)>& exists, bool stopAtFirstError) {
  CommandLineRequest request;
  for (int i = 0; i < count; ++i) {
    const char* token = tokens[i];
    if (token[0] == '+') {
      for (const char* letter = token + 1; *letter; ++letter) {
        uint32_t flag = FlowFlag(*letter);
        if (flag == 0) {
          request.errors.push_back({TextBadFlow, std::string(1, *letter)});
          request.abandoned = true;
          return request;
        }
        request.flags |= flag;
      }
    } else if (token[0] == '-') {
      const char* option = token + 1;
      request.eraseInfo = true;
      if ((option[0] == 'c' || option[0] == 'C') && option[1] >= '0' && option[1] <= '9') {
        // Decimal, or hexadecimal after "0x", up to the first character that is no digit of its base.
        request.portNumber = static_cast<int>(ParseNumber(option + 1, 0, 0).value);
      } else if (strcasecmp(option, "pi") == 0) {
        request.eraseInfo = false;
      } else if (const AdapterKindInfo* kind = FindAdapterKindByName(option)) {
        request.adapterKind = kind->kind;
      } else {
        request.errors.push_back({TextBadOptions, option});
      }
    } else if (exists(token)) {
      request.file = token;
    } else {
      request.errors.push_back({TextBadFileSpecifier, token});
    }
    if (stopAtFirstError && !request.errors.empty()) {
      request.abandoned = true;
      return request;
    }
  }
  return request;
}

bool FileSystemEntryExists(const char* name) {
  return name && PathExists(name);
}
