#pragma once
// The programmer's numbered texts: English built in, a translation loaded by name replaces them
// entry by entry. Texts are printf-style formats.
#include <cstdarg>
#include <string>

// Text of an entry: the translation's when one is loaded and has it, else the English one,
// else the empty text.
const char* LoadText(int id);

// The entry formatted printf-style with the arguments.
std::string FormatText(int id, ...);
std::string FormatTextV(int id, va_list args);

// Looks for "<name>.txt" beside the running program, then in its share folder
// (<prefix>/share/burnix), then takes name as a path. Answers false and keeps English when none
// is found or the file is broken. Call before any worker thread starts.
bool LoadTranslation(const std::string& name);
// Loads a translation file by path; same rules.
bool LoadTranslationFile(const std::string& path);
// True when the loaded translation has its own text for the entry.
bool IsTranslated(int id);
// Back to the built-in English texts.
void UnloadTranslation();

// One built-in entry. The table is sorted by id.
struct StringEntry {
  int id;
  const char* text;
};
extern const StringEntry kEnglishStrings[];
extern const int kEnglishStringCount;
