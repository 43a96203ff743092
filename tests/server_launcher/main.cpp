// server_launcher: a stand-in for the product that launches the model server beside it
// (llama.cpp/llama-server with models/model.gguf), prints "started" and then only waits, so that a test
// can kill it outright and see whether the model server outlives it.

#include <chrono>
#include <cstdio>
#include <thread>

#include "llm/supervisor.h"
#include "main/app.h"

int main() {
    auto* a = new tamberlo::app();
    if (auto started = tamberlo::startServer(*a, "model.gguf", 2048); !started) {
        std::fprintf(stdout, "%s\n", started.error().text.c_str());
        return 1;
    }
    std::fprintf(stdout, "started\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
