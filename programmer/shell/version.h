#pragma once
// The programmer's version, as the About dialog and burnixc show it.
inline constexpr const char* kBurnixVersion = "1.5.1022";
