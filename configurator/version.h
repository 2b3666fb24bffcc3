#pragma once
// The configurator's version, as its window's caption and kestrelc --version show it.
namespace kestrel {

inline constexpr const char* KestrelVersion = "10.00";

}  // namespace kestrel
