#include "configurator/message_language.h"

#include <cstdlib>
#include <cstring>
#include <optional>

namespace kestrel {

namespace {

std::optional<Language>& Chosen() {
  static std::optional<Language> language;
  return language;
}

}  // namespace

Language LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* value : {lcAll, lcMessages, lang}) {
    if (value && *value) return std::strncmp(value, "ru", 2) == 0 ? Language::Russian : Language::English;
  }
  return Language::English;
}

Language MessageLanguage() {
  if (!Chosen()) {
    Chosen() = LanguageOfLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
  }
  return *Chosen();
}

void SetMessageLanguage(Language language) { Chosen() = language; }

std::string Say(const char* russian, const char* english) {
  return MessageLanguage() == Language::Russian ? russian : english;
}

}  // namespace kestrel
