#pragma once
// Child processes: started hidden with an argument list, a working directory, no standard input and both
// output streams in one file (or nowhere); killed, waited for, and bound to a cancellation token.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include "core/cancel.h"
#include <string>
#include <vector>

#include "core/result.h"

namespace tamberlo::platform {

// A file opened for writing that a child's standard output and standard error go to.
class OutputFile {
public:
    // Creates the file (mode 0644) or empties an existing one.
    static Result<std::unique_ptr<OutputFile>> create(const std::filesystem::path& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void close();
    // The system's handle: a file descriptor on POSIX, a HANDLE on Windows.
    std::intptr_t nativeHandle() const { return handle_; }

private:
    explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

struct ProcessSpec {
    std::filesystem::path executable;
    std::vector<std::string> arguments;  // UTF-8, without the program itself
    std::filesystem::path workingDirectory;
};

class Process {
public:
    // Starts the program. Its output goes to `output`, or is discarded when that is null; the child gets
    // no other handle of ours. The child is killed as soon as `cancel` is cancelled, and a start attempted
    // after that fails. The child does not outlive this process, also when this process is killed.
    static Result<std::shared_ptr<Process>> start(const ProcessSpec& spec, const OutputFile* output,
                                                  StopToken cancel);

    virtual ~Process() = default;

    // Kills the process; fails when it has already exited and been waited for, or when the system refuses.
    virtual Status kill() = 0;

    // Blocks until the process has exited; any number of threads may wait.
    virtual void wait() = 0;

    // Whether the process exited within the time.
    virtual bool waitFor(std::chrono::milliseconds duration) = 0;

    virtual std::int64_t id() const = 0;
};

}  // namespace tamberlo::platform
