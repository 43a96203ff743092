/*
 * Starts child processes with posix_spawnp, with a pipe to standard input and, if asked, one from
 * standard output, and reads Linux /proc files for memory, processor time, children and names. A
 * Child owns the write end of the input pipe and the read end of the output pipe. readLine and
 * readAll share the pending_ buffer that readMore fills. finish is where the process is reaped,
 * and the destructor calls it with zero grace.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

extern char** environ;

namespace tamberlo::bench {

std::unique_ptr<Child> Child::start(const ChildSpec& spec) {
    std::map<std::string, std::string> env;
    // Entries without '=' are dropped; a later duplicate name overwrites an earlier one.
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : spec.env) env[k] = v;
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    // The char pointers point into envText and args, so both must outlive the spawn call. args is
    // a copy because data() on it must be non-const.
    std::vector<char*> envp, argv;
    for (auto& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = spec.argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    int in[2], out[2] = {-1, -1};
    // Close-on-exec keeps the parent's pipe ends out of the child; the dup2 copies on descriptors
    // 0 and 1 do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0) return nullptr;
    // Without readOutput, out stays {-1, -1}, so out_ is -1 and readLine returns nullopt at once.
    if (spec.readOutput && pipe2(out, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (spec.readOutput)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // When quiet is false, standard error is inherited from the bench.
    if (spec.quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp searches PATH when argv[0] has no slash, which is how a bare "wrk" is found.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends so that the child sees end of input once in_ is closed,
    // and the parent sees end of output once the child closes its copy.
    close(in[0]);
    if (spec.readOutput) close(out[1]);
    if (rc != 0) {
        close(in[1]);
        if (spec.readOutput) close(out[0]);
        return nullptr;
    }
    std::unique_ptr<Child> child(new Child());
    child->pid_ = pid;
    child->in_ = in[1];
    child->out_ = out[0];
    return child;
}

Child::~Child() { finish(std::chrono::milliseconds(0)); }

std::optional<std::string> Child::readLine(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Buffered lines are returned first, even after the output has been closed.
        if (auto lf = pending_.find('\n'); lf != std::string::npos) {
            std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            return line;
        }
        if (out_ < 0) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A timeout or an interrupted poll loops back to recompute the time left. A hang-up makes
        // readMore read 0 and close.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        readMore();
    }
}

bool Child::readMore() {
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    // End of stream and read errors alike close the descriptor for good.
    if (n <= 0) {
        close(out_);
        out_ = -1;
        return false;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
}

std::string Child::readAll() {
    while (out_ >= 0 && readMore()) {
    }
    // Also hands back a trailing partial line and leaves the buffer empty.
    return std::exchange(pending_, {});
}

void Child::closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

void Child::interrupt() {
    if (!exited_ && pid_ > 0) kill(static_cast<pid_t>(pid_), SIGINT);
}

int Child::finish(std::chrono::milliseconds grace) {
    closeInput();
    // The status is kept in status_, so later calls return it without waiting again.
    if (!exited_ && pid_ > 0) {
        auto deadline = std::chrono::steady_clock::now() + grace;
        int status = 0;
        for (;;) {
            // Polls every 2 ms. With zero grace, one poll is made and the child is killed straight
            // after if it is still running.
            pid_t r = waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
            if (r == pid_) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(static_cast<pid_t>(pid_), SIGKILL);
                waitpid(static_cast<pid_t>(pid_), &status, 0);
                break;
            }
            usleep(2000);
        }
        exited_ = true;
        // A normal exit gives its code; death by a signal gives 128 plus the signal number, e.g.
        // 137 after SIGKILL (9).
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
    return status_;
}

std::uint64_t residentBytes(std::int64_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // The line reads like "VmRSS:  1234 kB". stoull skips the spaces and stops at " kB",
        // giving 1234 * 1024 bytes.
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

CpuTime cpuTime(std::int64_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name in parentheses may hold spaces: the fields are counted after its closing one.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return {};
    // Skipping ")" and the following space makes the first token field 3.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 3; fields >> field; ++i) {  // field 3 is the state
        // Fields 14 and 15 are user and system time in clock ticks.
        if (i == 14) user = std::stod(field);
        if (i == 15) {
            system = std::stod(field);
            break;
        }
    }
    // For example, 250 ticks at 100 per second give 2.5 s.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    return {user / tick, system / tick};
}

std::vector<std::int64_t> childrenOf(std::int64_t pid) {
    std::vector<std::int64_t> out;
    std::error_code ec;
    // Children are listed per thread, so every task directory is read. For a process that is gone,
    // the error_code overload gives an empty list.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        std::int64_t child;
        while (in >> child) out.push_back(child);
    }
    return out;
}

std::string processName(std::int64_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // A process that is gone gives an empty name.
    std::getline(in, name);
    return name;
}

}  // namespace tamberlo::bench
