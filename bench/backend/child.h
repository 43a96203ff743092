#pragma once
// Child processes for the benchmarks: started with extra environment variables, a standard input the
// bench can close (the service host runs until it does) and, if asked, a standard output to read.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamberlo::bench {

struct ChildSpec {
    std::vector<std::string> argv;            // argv[0] is the program's path
    std::map<std::string, std::string> env;   // added to (or replacing in) the bench's own environment
    bool readOutput = false;                  // else standard output goes nowhere
    bool quiet = true;                        // standard error goes nowhere
};

class Child {
public:
    static std::unique_ptr<Child> start(const ChildSpec& spec);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    std::int64_t pid() const { return pid_; }
    // One line of standard output without its line end, or nullopt at its end or after the time.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // Everything left on standard output, until the child closes it.
    std::string readAll();
    void closeInput();
    // Asks the child to stop as on Ctrl+C (SIGINT).
    void interrupt();
    // Waits for the exit; kills the child first when it has not ended within `grace`. Returns the status.
    int finish(std::chrono::milliseconds grace);

private:
    Child() = default;
    // Reads what standard output has into pending_; false (and closed) at its end.
    bool readMore();
    std::int64_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
    bool exited_ = false;
    int status_ = 0;
};

// Resident memory of a process in bytes (VmRSS), 0 when it is gone.
std::uint64_t residentBytes(std::int64_t pid);
// Processor time a process has used so far, its finished threads included, in seconds.
struct CpuTime {
    double user = 0;
    double system = 0;
};
CpuTime cpuTime(std::int64_t pid);
inline CpuTime operator-(CpuTime a, CpuTime b) { return {a.user - b.user, a.system - b.system}; }
// The direct children of a process.
std::vector<std::int64_t> childrenOf(std::int64_t pid);
// The program name of a process (comm).
std::string processName(std::int64_t pid);

}  // namespace tamberlo::bench
