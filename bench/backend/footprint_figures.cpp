// Footprint of the program without its window: resident memory of the service host (web service,
// supervisor, conversation engine) after start-up and after 20 turns, and the time from starting it to
// its first answer of "/". The reference is the model server double, a bare C++ program on the same
// libraries and the floor of what any program of this build weighs and needs to start.

#include <stdexcept>
#include <thread>
#include <vector>

#include "figures.h"
#include "report.h"
#include "stream_reader.h"
#include "turns.h"

namespace tamberlo::bench {

namespace {

constexpr double kMemoryTarget = 25.0 * 1024 * 1024;
constexpr double kStartTarget = 100.0;

void memoryRows(const Installation& place) {
    note("footprint: resident memory");
    auto host = ServiceHost::start(place, {{"FAKE_LLAMA_REPLY_JSON", answerPiecesJson()}});
    if (!host || !host->waitReady(std::chrono::seconds(10))) throw std::runtime_error("service host did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double started = static_cast<double>(residentBytes(host->pid()));
    double startedRef = static_cast<double>(residentBytes(host->doublePid()));
    print({"Footprint", "resident memory without window, after start-up", megabytes(started), megabytes(startedRef),
           ratio(started, startedRef), "<= 25 MB", verdict(started <= kMemoryTarget)});
    Connection service(host->port());
    for (int i = 0; i < 20; ++i) {
        Turn t = programTurn(service, host->port());
        if (!t.ok) throw std::runtime_error("turn failed: " + t.error);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double after = static_cast<double>(residentBytes(host->pid()));
    double afterRef = static_cast<double>(residentBytes(host->doublePid()));
    print({"Footprint", "resident memory without window, after 20 turns", megabytes(after), megabytes(afterRef),
           ratio(after, afterRef), "<= 25 MB", verdict(after <= kMemoryTarget)});
}

// From the start of the process to a complete 200 answer of `target` on `port`.
double untilAnswer(Clock::time_point start, std::uint16_t port, const std::string& target) {
    auto reply = exchange(port, httpRequest(port, "GET", target), ignorePayload);
    if (!reply.ok || reply.status != 200) throw std::runtime_error("GET " + target + " failed: " + reply.error);
    return ms(start, Clock::now());
}

double startHost(const Installation& place) {
    auto start = Clock::now();
    auto child = Child::start({{place.hostExecutable().string(), place.folder().string()}, place.environment({}), true, true});
    if (!child) throw std::runtime_error("cannot start the service host");
    auto line = child->readLine(std::chrono::seconds(10));
    if (!line) throw std::runtime_error("the service host printed no address");
    double took = untilAnswer(start, static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1))), "/");
    child->finish(std::chrono::seconds(10));
    return took;
}

double startDouble(const Installation& place) {
    std::uint16_t port = freePort();
    auto start = Clock::now();
    auto child = Child::start({{(place.folder() / "llama.cpp" / "llama-server").string(), "-m",
                                (place.folder() / "models" / "bench-model.gguf").string(), "--host", "127.0.0.1",
                                "--port", std::to_string(port)},
                               place.environment({}), false, true});
    if (!child) throw std::runtime_error("cannot start the model server double");
    while (!accepting(port)) {
        if (ms(start, Clock::now()) > 10000) throw std::runtime_error("the double never listened");
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    double took = untilAnswer(start, port, "/health");
    child->finish(std::chrono::milliseconds(0));
    return took;
}

void startRows(const Installation& place, int runs) {
    note("footprint: " + std::to_string(runs) + " starts each");
    std::vector<double> ours, reference;
    for (int i = 0; i < runs + 1; ++i) {
        double o = startHost(place);
        double r = startDouble(place);
        if (i == 0) continue;  // the first start pays for a cold page cache
        ours.push_back(o);
        reference.push_back(r);
    }
    double o = median(ours), r = median(reference);
    print({"Footprint", "start to first answer of / without window, median of " + std::to_string(runs), millis(o),
           millis(r), ratio(o, r), "<= 100 ms", verdict(o <= kStartTarget)});
}

}  // namespace

void footprintFigures(const Settings& s) {
    Installation place(s.build, "footprint");
    memoryRows(place);
    startRows(place, s.turns);
}

}  // namespace tamberlo::bench
