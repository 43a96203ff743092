#pragma once
// The product's fixed names and texts.

#include <string>

namespace tamberlo {

inline constexpr const char* kProductName = "Tamberlo";
inline constexpr const char* kProductFolder = "Tamberlo";
inline constexpr const char* kVersion = "1.0.22";
inline constexpr const char* kBuildDate = "11.07.2026";

// "Tamberlo - v1.0.22 (build 11.07.2026)": the window's title and the page's title placeholder value.
inline std::string appTitle() {
    return std::string("Tamberlo - v") + kVersion + " (build " + kBuildDate + ")";
}

}  // namespace tamberlo
