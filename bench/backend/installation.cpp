/*
 * Builds a temporary folder holding copies of the two build outputs and a placeholder model file,
 * and removes it on destruction. ServiceHost::start runs the host with that folder as its
 * argument. It reads the host's port from the host's first output line, then finds the double's
 * port in the record file that the double writes.
 */
#include "installation.h"

#include <fstream>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "stream_reader.h"

namespace tamberlo::bench {

namespace fs = std::filesystem;

Installation::Installation(const BuildPaths& build, const std::string& name) {
    std::random_device random;
    // The random suffix gives repeated runs with the same name separate folders.
    folder_ = fs::temp_directory_path() / ("tamberlo-bench-" + name + "-" + std::to_string(random()));
    fs::create_directories(folder_ / "llama.cpp");
    fs::create_directories(folder_ / "models");
    fs::create_directories(folder_ / "config");
    fs::create_directories(folder_ / "cache");
    // The name llama-server is also what doublePid looks for among the host's children.
    fs::copy_file(build.fakeServer, folder_ / "llama.cpp" / "llama-server");
    fs::copy_file(build.serviceHost, hostExecutable());
    std::ofstream(folder_ / "models" / "bench-model.gguf") << "GGUF";
}

Installation::~Installation() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(folder_, ignored);
}

std::map<std::string, std::string> Installation::environment(const std::map<std::string, std::string>& extra) const {
    std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", (folder_ / "config").string()},
                                           {"XDG_CACHE_HOME", (folder_ / "cache").string()},
                                           {"FAKE_LLAMA_RECORD", recordFile().string()}};
    // Keys in extra replace the defaults one by one; passing XDG_CACHE_HOME, for example, moves
    // the cache folder.
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
}

std::unique_ptr<ServiceHost> ServiceHost::start(const Installation& where, const std::map<std::string, std::string>& env) {
    std::error_code ignored;
    // Deleting the record first keeps a record from an earlier start in this folder from supplying
    // a stale port.
    fs::remove(where.recordFile(), ignored);
    ChildSpec spec{{where.hostExecutable().string(), where.folder().string()}, where.environment(env), true, true};
    auto child = Child::start(spec);
    if (!child) return nullptr;
    auto line = child->readLine(std::chrono::seconds(10));
    // Returning here destroys the child, whose destructor kills and reaps it at once.
    if (!line) return nullptr;
    std::unique_ptr<ServiceHost> host(new ServiceHost());
    host->child_ = std::move(child);
    // The address ends "127.0.0.1:PORT/".
    host->port_ = static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
    // At most 500 polls 10 ms apart, about 5 s. If no port is found, doublePort_ stays 0 and the
    // host is still returned.
    for (int i = 0; i < 500 && host->doublePort_ == 0; ++i) {
        std::ifstream in(where.recordFile());
        std::string record;
        while (std::getline(in, record)) {
            // Parsing without exceptions skips a half-written last line instead of throwing.
            auto entry = nlohmann::json::parse(record, nullptr, false);
            if (entry.is_discarded() || entry.value("event", "") != "start") continue;
            const auto& argv = entry["argv"];
            // Every start record is scanned, so the last "--port" seen wins.
            for (std::size_t k = 0; k + 1 < argv.size(); ++k)
                if (argv[k] == "--port") host->doublePort_ = static_cast<std::uint16_t>(std::stoi(argv[k + 1].get<std::string>()));
        }
        if (host->doublePort_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return host;
}

// Closing the input asks the host to stop; after 10 s it is killed.
ServiceHost::~ServiceHost() { child_->finish(std::chrono::seconds(10)); }

std::int64_t ServiceHost::doublePid() const {
    for (auto pid : childrenOf(child_->pid()))
        if (processName(pid) == "llama-server") return pid;
    return -1;
}

bool ServiceHost::waitReady(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        auto reply = exchange(port_, httpRequest(port_, "GET", "/api/status"), ignorePayload);
        // Matches the exact text "ready":true. A failed request counts as not ready and is retried
        // after 20 ms.
        if (reply.ok && reply.body.find("\"ready\":true") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace tamberlo::bench
