#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/process.h"

namespace tamberlo::platform {
namespace {

// What the child reports through its pipe when it cannot reach exec.
struct ChildFailure {
    int stage;
    int error;
};
enum Stage { kStageSetup = 1, kStageParentGone, kStageChdir, kStageExec };

// The death signal that makes a child die with us follows the thread that forked it, not the process:
// a child forked on a short-lived thread would be killed when that thread ends. So every child is forked
// on this one thread, which lives as long as the process.
class LaunchThread {
public:
    static LaunchThread& instance() {
        static LaunchThread* thread = new LaunchThread();  // never destroyed: it runs until the process ends
        return *thread;
    }

    void run(const std::function<void()>& task) {
        bool done = false;
        std::unique_lock lock(m_);
        tasks_.push_back([&] {
            task();
            std::lock_guard inner(m_);
            done = true;
            cv_.notify_all();
        });
        cv_.notify_all();
        cv_.wait(lock, [&] { return done; });
    }

private:
    LaunchThread() {
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
};

[[noreturn]] void failInChild(int pipeFd, Stage stage) {
    ChildFailure failure{stage, errno};
    ssize_t ignored = ::write(pipeFd, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

// Runs between fork and exec: only async-signal-safe calls, nothing that allocates.
[[noreturn]] void runChild(pid_t parent, int pipeFd, int outputFd, int maxFd, const char* executable,
                           char* const* argv, const char* workingDirectory) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    }

    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failInChild(pipeFd, kStageSetup);
    // The parent may have died before the request took effect; then nobody would send the signal.
    if (::getppid() != parent) failInChild(pipeFd, kStageParentGone);

    // Moved above the standard numbers first, so that dup2 below never meets its own source.
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = outputFd >= 0 ? outputFd : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (in < 0 || out < 0) failInChild(pipeFd, kStageSetup);
    in = ::fcntl(in, F_DUPFD_CLOEXEC, 3);
    out = ::fcntl(out, F_DUPFD_CLOEXEC, 3);
    if (in < 0 || out < 0) failInChild(pipeFd, kStageSetup);
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) failInChild(pipeFd, kStageSetup);

    // Nothing but the three standard streams may cross exec: the report pipe is close-on-exec already,
    // and every other descriptor (sockets among them) becomes so here.
#ifdef CLOSE_RANGE_CLOEXEC
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
#endif
    {
        for (int fd = 3; fd < maxFd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }

    if (::chdir(workingDirectory) != 0) failInChild(pipeFd, kStageChdir);
    ::execv(executable, argv);
    failInChild(pipeFd, kStageExec);
}

std::string describe(const ChildFailure& failure, const ProcessSpec& spec) {
    std::string reason = std::strerror(failure.error);
    switch (failure.stage) {
        case kStageChdir: return "chdir " + spec.workingDirectory.string() + ": " + reason;
        case kStageExec: return "exec " + spec.executable.string() + ": " + reason;
        case kStageParentGone: return "the parent process ended during the launch";
        default: return "prepare child process: " + reason;
    }
}

class PosixProcess : public Process {
public:
    explicit PosixProcess(pid_t pid) : state_(std::make_shared<State>()) {
        state_->pid = pid;
        // Reaped on a thread of its own, so that any number of threads can wait, with or without a limit.
        std::thread([state = state_] { state->reap(); }).detach();
    }

    void bind(StopToken cancel) {
        onCancel_.emplace(cancel, [state = state_] { (void)state->kill(); });
    }

    Status kill() override { return state_->kill(); }

    void wait() override {
        std::unique_lock lock(state_->m);
        state_->cv.wait(lock, [&] { return state_->reaped; });
    }

    bool waitFor(std::chrono::milliseconds duration) override {
        std::unique_lock lock(state_->m);
        return state_->cv.wait_for(lock, duration, [&] { return state_->reaped; });
    }

    std::int64_t id() const override { return state_->pid; }

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        pid_t pid = -1;
        bool reaped = false;

        void reap() {
            // Wait without reaping first: until the pid is reaped under the lock, kill() can never hit a
            // recycled pid.
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
            std::lock_guard lock(m);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            reaped = true;
            cv.notify_all();
        }

        Status kill() {
            std::lock_guard lock(m);
            if (reaped) return Error{"kill: process already finished"};
            if (::kill(pid, SIGKILL) != 0) return Error{std::string("kill: ") + std::strerror(errno)};
            return {};
        }
    };

    std::shared_ptr<State> state_;
    std::optional<StopCallback> onCancel_;
};

}  // namespace

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Error{"open " + path.string() + ": " + std::strerror(errno)};
    return std::unique_ptr<OutputFile>(new OutputFile(fd));
}

OutputFile::~OutputFile() { close(); }

void OutputFile::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

Result<std::shared_ptr<Process>> Process::start(const ProcessSpec& spec, const OutputFile* output,
                                                StopToken cancel) {
    if (cancel.stop_requested()) return Error{"context canceled"};

    // Everything the child needs is built here: after fork it may not allocate.
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(spec.executable, ignored);
    std::string executable = absolute.empty() ? spec.executable.string() : absolute.string();
    std::string workingDirectory = spec.workingDirectory.empty() ? "." : spec.workingDirectory.string();
    std::vector<std::string> arguments;
    arguments.push_back(executable);
    arguments.insert(arguments.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    int outputFd = output ? static_cast<int>(output->nativeHandle()) : -1;
    long openMax = ::sysconf(_SC_OPEN_MAX);
    int maxFd = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536;

    std::optional<Error> failure;
    pid_t pid = -1;
    LaunchThread::instance().run([&] {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            failure = Error{std::string("pipe: ") + std::strerror(errno)};
            return;
        }
        pid_t parent = ::getpid();
        pid = ::fork();
        if (pid == 0) runChild(parent, report[1], outputFd, maxFd, executable.c_str(), argv.data(), workingDirectory.c_str());
        int forkError = errno;
        ::close(report[1]);
        if (pid < 0) {
            ::close(report[0]);
            failure = Error{std::string("fork: ") + std::strerror(forkError)};
            return;
        }
        ChildFailure childFailure{};
        ssize_t n;
        while ((n = ::read(report[0], &childFailure, sizeof childFailure)) < 0 && errno == EINTR) {
        }
        ::close(report[0]);
        if (n > 0) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            failure = Error{describe(childFailure, spec)};
        }
    });
    if (failure) return *failure;

    auto process = std::make_shared<PosixProcess>(pid);
    // Registered after the start: when ctx was cancelled meanwhile, the callback kills the child at once.
    process->bind(cancel);
    return std::shared_ptr<Process>(process);
}

}  // namespace tamberlo::platform
