// The back end's benchmarks: relay overhead, footprint of the program without its window, and the web
// service under load. Prints one tab-separated row per figure (see report.h); scripts/bench runs it and
// lays the rows out as a table together with the page and window benches.
//
//   tamberlo_bench SERVICE_HOST FAKE_LLAMA_SERVER [relay|relay-latency|relay-rate|footprint|service]... [--turns N]

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "figures.h"

using namespace tamberlo::bench;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tamberlo_bench SERVICE_HOST FAKE_LLAMA_SERVER [relay|relay-latency|relay-rate|footprint|service]... [--turns N]\n");
        return 2;
    }
    Settings settings;
    settings.build = {argv[1], argv[2]};
    std::vector<std::string> groups;
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--turns" && i + 1 < argc) settings.turns = std::atoi(argv[++i]);
        else groups.push_back(arg);
    }
    if (groups.empty()) groups = {"relay", "footprint", "service"};
    try {
        for (const auto& g : groups) {
            if (g == "relay") {
                relayLatencyFigures(settings);
                relayRateFigures(settings);
            } else if (g == "relay-latency") relayLatencyFigures(settings);
            else if (g == "relay-rate") relayRateFigures(settings);
            else if (g == "footprint") footprintFigures(settings);
            else if (g == "service") serviceFigures(settings);
            else throw std::runtime_error("unknown group " + g);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tamberlo_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
