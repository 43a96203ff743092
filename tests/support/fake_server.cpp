/*
 * Test-side helpers for the model-server double: they find and copy its executable, read the
 * JSON-lines record file it writes, poll for a condition with a bound, and pull the port from a
 * recorded start. Records are re-read from the file on every call, so polling with eventually sees
 * lines as the double adds them.
 */
#include "support/fake_server.h"

#include <sstream>
#include <thread>

#include "support/test_support.h"

namespace tamberlo::test {

std::filesystem::path fakeServerExe() { return buildPath(FAKE_SERVER_EXE); }

void installFakeServer(const std::filesystem::path& destination) {
    std::filesystem::create_directories(destination.parent_path());
    // MinGW's copy_file refuses to overwrite, whatever the options say.
    std::filesystem::remove(destination);
    std::filesystem::copy_file(fakeServerExe(), destination);
}

std::vector<nlohmann::json> readRecords(const std::filesystem::path& file) {
    std::vector<nlohmann::json> records;
    std::istringstream lines(readFile(file));
    std::string line;
    while (std::getline(lines, line)) {
        // Parsing without exceptions marks a malformed line as discarded instead of throwing.
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        // A line the double is still writing is not complete yet.
        if (!parsed.is_discarded()) records.push_back(std::move(parsed));
    }
    return records;
}

std::vector<nlohmann::json> readRecords(const std::filesystem::path& file, const std::string& event) {
    std::vector<nlohmann::json> kept;
    for (auto& record : readRecords(file)) {
        // value with a default skips records that have no "event" field instead of throwing.
        if (record.value("event", "") == event) kept.push_back(std::move(record));
    }
    return kept;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::uint16_t recordedPort(const nlohmann::json& start) {
    const auto& argv = start.at("argv");
    // i + 1 < size ignores a "--port" in last place, which has no value after it.
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
        if (argv[i] == "--port") return static_cast<std::uint16_t>(std::stoi(argv[i + 1].get<std::string>()));
    }
    return 0;
}

}  // namespace tamberlo::test
