#pragma once
// The custom instructions: the system message at the head of every conversation, kept in one file per user.

#include <filesystem>
#include <string>

#include "core/result.h"

namespace tamberlo {

inline constexpr const char* kDefaultInstructions = "You are Tamberlo, a friendly local AI assistant.";

Result<std::filesystem::path> instructionsPath();

// The text in force at start: the file's bytes, or the default text when the file cannot be read.
std::string loadInstructions();

Status saveInstructions(const std::string& text);

}  // namespace tamberlo
