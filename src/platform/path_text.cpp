/*
 * Converts between filesystem paths and UTF-8 strings by copying the bytes through std::u8string.
 */
#include "platform/path_text.h"

namespace tamberlo {

std::string toUtf8(const std::filesystem::path& path) {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace tamberlo
