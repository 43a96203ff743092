/*
 * Starts child processes on Windows hidden and without a console, with standard input from NUL and
 * both output streams going to a duplicate of the caller's file or to NUL. A child is created
 * suspended, placed in a process-wide job that kills it when this process ends, and then resumed.
 * Win32Process wraps the process handle for killing and waiting, and ties a stop callback to the
 * cancellation token. OutputFile holds a raw handle that close or the destructor releases, with 0
 * meaning closed.
 */
#include <windows.h>

#include <functional>
#include <optional>

#include "platform/command_line.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/win32/wide.h"

namespace tamberlo::platform {
namespace {

// Every child goes into this one job, whose handle only this process holds: when the process ends in any
// way, the system closes the handle and kills what is in the job.
HANDLE childrenJob() {
    // The function-local static creates the job once, on first use; if creation or setting the
    // kill-on-close limit fails, nullptr is kept and later starts skip the job.
    static HANDLE job = [] {
        HANDLE created = ::CreateJobObjectW(nullptr, nullptr);
        if (!created) return HANDLE{nullptr};
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            ::CloseHandle(created);
            return HANDLE{nullptr};
        }
        return created;
    }();
    return job;
}

class Win32Process : public Process {
public:
    Win32Process(HANDLE process, DWORD id) : process_(process), id_(id) {}
    ~Win32Process() override {
        // The callback calls kill() through this, so it is destroyed before the handle it would
        // use is closed.
        onCancel_.reset();
        ::CloseHandle(process_);
    }

    void bind(StopToken cancel) {
        onCancel_.emplace(cancel, [this] { (void)kill(); });
    }

    Status kill() override {
        if (!::TerminateProcess(process_, 1)) return Error{"TerminateProcess: " + systemMessage(::GetLastError())};
        return {};
    }

    void wait() override { ::WaitForSingleObject(process_, INFINITE); }

    bool waitFor(std::chrono::milliseconds duration) override {
        // Only WAIT_OBJECT_0 counts as exited; a timeout or a failed wait both yield false.
        return ::WaitForSingleObject(process_, static_cast<DWORD>(duration.count())) == WAIT_OBJECT_0;
    }

    std::int64_t id() const override { return id_; }

private:
    HANDLE process_;
    DWORD id_;
    std::optional<StopCallback> onCancel_;
};

HANDLE openNullDevice(DWORD access) {
    // The handle is opened inheritable so that it can be given to the child as a standard handle.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::filesystem::path& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Error{"open " + toUtf8(path) + ": " + systemMessage(::GetLastError())};
    return std::unique_ptr<OutputFile>(new OutputFile(reinterpret_cast<std::intptr_t>(file)));
}

OutputFile::~OutputFile() { close(); }

void OutputFile::close() {
    if (handle_ != 0) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = 0;
}

Result<std::shared_ptr<Process>> Process::start(const ProcessSpec& spec, const OutputFile* output,
                                                StopToken cancel) {
    if (cancel.stop_requested()) return Error{"context canceled"};

    std::filesystem::path executable = spec.executable;
    executable.make_preferred();

    // The child's three standard handles are inheritable copies; the explicit list below keeps every
    // other inheritable handle of ours (sockets among them) out of the child.
    HANDLE in = openNullDevice(GENERIC_READ);
    HANDLE out = INVALID_HANDLE_VALUE;
    if (output) {
        // An inheritable copy with the same access is made, and the OutputFile's own handle,
        // opened without inheritance, stays with it.
        if (!::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(output->nativeHandle()),
                               ::GetCurrentProcess(), &out, 0, TRUE, DUPLICATE_SAME_ACCESS))
            out = INVALID_HANDLE_VALUE;
    } else {
        out = openNullDevice(GENERIC_WRITE);
    }
    auto closeStandardHandles = [&] {
        if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
    };
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
        // The error code is taken before closeStandardHandles, whose CloseHandle calls could
        // replace it.
        DWORD error = ::GetLastError();
        closeStandardHandles();
        return Error{"prepare standard handles: " + systemMessage(error)};
    }

    HANDLE inherited[] = {in, out};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributeBuffer(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        DWORD error = ::GetLastError();
        closeStandardHandles();
        return Error{"InitializeProcThreadAttributeList: " + systemMessage(error)};
    }
    bool listed = ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                              sizeof inherited, nullptr, nullptr);
    // Saved at once because the calls below overwrite it; it is reported only when the handle list
    // could not be set.
    DWORD listError = ::GetLastError();

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = out;
    startup.lpAttributeList = attributes;

    std::wstring commandLine = widen(windowsCommandLine(toUtf8(executable), spec.arguments));
    std::filesystem::path workingDirectory = spec.workingDirectory;
    workingDirectory.make_preferred();
    // CREATE_NO_WINDOW (0x08000000): no console for a console program. Suspended until it is in the job,
    // so that it cannot start a child of its own outside it first.
    DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION created{};
    // CreateProcessW is skipped when the handle list failed. Inheritance must be TRUE for the
    // listed handles to pass, and the list keeps it to in and out.
    BOOL ok = listed && ::CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                                         nullptr, workingDirectory.empty() ? nullptr : workingDirectory.c_str(),
                                         &startup.StartupInfo, &created);
    DWORD error = listed ? ::GetLastError() : listError;
    ::DeleteProcThreadAttributeList(attributes);
    // The child has its own copies by now, so ours are closed whether or not the start succeeded.
    closeStandardHandles();
    if (!ok) return Error{"CreateProcess " + toUtf8(executable) + ": " + systemMessage(error)};

    // Without a job (nested jobs refused, or a system without them) the child runs all the same.
    if (HANDLE job = childrenJob()) ::AssignProcessToJobObject(job, created.hProcess);
    ::ResumeThread(created.hThread);
    ::CloseHandle(created.hThread);

    // The Win32Process takes over the process handle and closes it in its destructor; the thread
    // handle was closed just above.
    auto process = std::make_shared<Win32Process>(created.hProcess, created.dwProcessId);
    process->bind(cancel);
    return std::shared_ptr<Process>(process);
}

}  // namespace tamberlo::platform
