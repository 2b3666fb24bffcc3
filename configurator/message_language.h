#pragma once
// The configurator talks Russian under a Russian locale and English under any other. The locale is
// the one POSIX names for messages: LC_ALL, else LC_MESSAGES, else LANG, the first that is set and
// not empty; a value starting with "ru" is Russian.
#include <string>

namespace kestrel {

enum class Language { Russian, English };

Language LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang);

// Taken from the environment at first use unless set before.
Language MessageLanguage();
void SetMessageLanguage(Language language);

// The text in the message language.
std::string Say(const char* russian, const char* english);

}  // namespace kestrel
