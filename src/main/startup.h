#pragma once
// The program's start-up sequence, its two required locations, and the orderly shutdown.

#include <filesystem>

#include "core/result.h"

namespace tamberlo {

struct app;

struct requiredPaths {
    std::filesystem::path serverExecutable;  // llama.cpp/llama-server(.exe) beside the executable
    std::filesystem::path modelsFolder;      // models/ beside the executable
};

// The folder of the running executable.
Result<std::filesystem::path> baseDir();

Result<requiredPaths> paths();

// Checks that both required entries exist; the message names the first one found missing.
Status validateFiles();
Status checkRequiredEntries(const requiredPaths& where);

// Cancels ctx, stops the web service and waits for the model server to end. Reports nothing.
void shutdown(app& a);

// Runs the whole program: start-up, the window's message loop, shutdown. Fatal start-up failures are
// shown in an error box. Returns the exit status, always 0.
int runApplication();

}  // namespace tamberlo
