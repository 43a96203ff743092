#pragma once
// Helpers around the model server's test double (tests/fake_llama_server).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamberlo::test {

// The double as this process must open it.
std::filesystem::path fakeServerExe();

// Copies the double to the given path, creating the folders on the way.
void installFakeServer(const std::filesystem::path& destination);

// What the double wrote to its FAKE_LLAMA_RECORD file: one object per start and per request.
std::vector<nlohmann::json> readRecords(const std::filesystem::path& file);
// Only the records of one event kind ("start" or "request").
std::vector<nlohmann::json> readRecords(const std::filesystem::path& file, const std::string& event);

// Polls the condition every 20 ms until it holds or the time is up; returns its last value.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// The port named by "--port" in a recorded argument list, or 0.
std::uint16_t recordedPort(const nlohmann::json& start);

}  // namespace tamberlo::test
