#pragma once
// The program keeps every text in UTF-8; paths cross into the file system in the system's own encoding.

#include <filesystem>
#include <string>
#include <string_view>

namespace tamberlo {

std::string toUtf8(const std::filesystem::path& path);
std::filesystem::path pathFromUtf8(std::string_view text);

}  // namespace tamberlo
