#pragma once
// The tracker keeps its texts in the Windows Cyrillic code page 1251, one byte per character; the
// window and the terminal speak UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

std::string Cp1251ToUtf8(std::string_view bytes);
// Nothing when the text is not valid UTF-8 or has a character that code page 1251 lacks.
std::optional<std::string> Utf8ToCp1251(std::string_view text);

}  // namespace kestrel
