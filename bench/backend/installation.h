#pragma once
// A throw-away installation of the program without its window: a folder holding the service host, the
// model server double as llama.cpp/llama-server and one model file, with per-user folders of its own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "child.h"

namespace tamberlo::bench {

struct BuildPaths {
    std::filesystem::path serviceHost;  // build/linux/tests/service_host
    std::filesystem::path fakeServer;   // build/linux/tests/fake_llama_server
};

class Installation {
public:
    Installation(const BuildPaths& build, const std::string& name);
    ~Installation();
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path hostExecutable() const { return folder_ / "service_host"; }
    std::filesystem::path recordFile() const { return folder_ / "record.jsonl"; }
    // The environment every start gets: per-user folders, the double's record file, and `extra`.
    std::map<std::string, std::string> environment(const std::map<std::string, std::string>& extra) const;

private:
    std::filesystem::path folder_;
};

// A running service host, stopped the orderly way (its input closed) when destroyed.
class ServiceHost {
public:
    static std::unique_ptr<ServiceHost> start(const Installation& where, const std::map<std::string, std::string>& env);
    ~ServiceHost();
    std::uint16_t port() const { return port_; }
    std::int64_t pid() const { return child_->pid(); }
    // The model server double it launched (read from the double's record of its arguments).
    std::uint16_t doublePort() const { return doublePort_; }
    std::int64_t doublePid() const;
    // Polls the status endpoint until the service reports the model server ready.
    bool waitReady(std::chrono::milliseconds limit);

private:
    std::unique_ptr<Child> child_;
    std::uint16_t port_ = 0;
    std::uint16_t doublePort_ = 0;
};

}  // namespace tamberlo::bench
