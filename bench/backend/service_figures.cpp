// The web service under load: requests per second of the status endpoint on kept-alive connections from
// wrk, against the model server double's health endpoint (a bare server on the same libraries), and a
// paced streaming turn with and without 50 other connections polling the status endpoint meanwhile.

#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "figures.h"
#include "report.h"
#include "turns.h"

namespace tamberlo::bench {

namespace {

// One wrk thread with the given connections and duration. Its standard output is kept for the
// summary and its standard error goes nowhere. The empty map passes the bench's environment
// unchanged.
std::unique_ptr<Child> startWrk(std::uint16_t port, const std::string& target, int connections, const std::string& duration) {
    auto child = Child::start({{"wrk", "-t1", "-c" + std::to_string(connections), "-d" + duration,
                                "http://127.0.0.1:" + std::to_string(port) + target},
                               {}, true, true});
    // A failed spawn, for example when wrk cannot be found, ends the service figures.
    if (!child) throw std::runtime_error("cannot start wrk (is it installed?)");
    return child;
}

// readAll blocks until wrk closes its output, so the call lasts about as long as the run; finish
// then reaps wrk.
double requestsPerSecond(Child& wrk) {
    std::string out = wrk.readAll();
    wrk.finish(std::chrono::seconds(5));
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(Requests/sec:\s*([0-9.]+))")))
        throw std::runtime_error("unreadable wrk output: " + out);
    // Any failed answer in wrk's summary makes the rate worthless, so it throws instead of
    // returning a figure.
    if (std::regex_search(out, std::regex(R"(Non-2xx or 3xx responses)")))
        throw std::runtime_error("wrk saw failed answers: " + out);
    return std::stod(m[1]);
}

// All n turns reuse one connection to the service, so connection setup is not part of their times.
std::vector<Turn> turns(const ServiceHost& host, int n) {
    std::vector<Turn> out;
    Connection service(host.port());
    for (int i = 0; i < n; ++i) {
        Turn t = programTurn(service, host.port());
        if (!t.ok) throw std::runtime_error("turn failed: " + t.error);
        out.push_back(t);
    }
    return out;
}

double medianOf(const std::vector<Turn>& ts, double Turn::*field) {
    std::vector<double> v;
    for (const auto& t : ts) v.push_back(t.*field);
    return median(v);
}

}  // namespace

void serviceFigures(const Settings& s) {
    Installation place(s.build, "service");
    auto host = ServiceHost::start(place, {{"FAKE_LLAMA_REPLY_JSON", answerPiecesJson()}, {"FAKE_LLAMA_CHUNK_PAUSE_MS", "1"}});
    // One host, with chunks paced 1 ms apart, serves every figure below.
    if (!host || !host->waitReady(std::chrono::seconds(10))) throw std::runtime_error("service host did not start");

    note("service: wrk, 10 kept-alive connections, 5 s each side");
    // The two wrk runs follow each other, so the two servers never compete for the machine.
    auto ours = startWrk(host->port(), "/api/status", 10, "5s");
    double rps = requestsPerSecond(*ours);
    auto reference = startWrk(host->doublePort(), "/health", 10, "5s");
    double rpsRef = requestsPerSecond(*reference);
    print({"Service", "GET /api/status per second, 10 kept-alive connections (reference: double's /health)",
           fixed(rps, 0) + " /s", fixed(rpsRef, 0) + " /s", ratio(rps, rpsRef)});

    // Half the turns, at least 5; for example, 21 turns give 10 and 6 give 5.
    const int n = std::max(5, s.turns / 2);
    note("service: " + std::to_string(n) + " paced turns alone, then with 50 connections polling");
    turns(*host, 2);  // warm-up
    auto quiet = turns(*host, n);
    // The 120 s is only a cap; the interrupt below stops the pollers once the loaded turns are
    // done.
    auto pollers = startWrk(host->port(), "/api/status", 50, "120s");
    // Gives the 50 connections time to open and the load time to settle before the loaded turns
    // start.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto loaded = turns(*host, n);
    // After SIGINT the rate comes from whatever summary requestsPerSecond then reads, and it
    // throws if none can be read.
    pollers->interrupt();
    double pollRate = requestsPerSecond(*pollers);
    const std::string of = ", median of " + std::to_string(n);
    // The turns run without pollers serve as the reference for both the total time and the longest
    // gap.
    double total = medianOf(loaded, &Turn::totalMs), totalRef = medianOf(quiet, &Turn::totalMs);
    print({"Service", "streaming turn (300 chunks, 1 ms apart) while 50 connections poll (reference: alone)" + of,
           millis(total), millis(totalRef), ratio(total, totalRef)});
    double gap = medianOf(loaded, &Turn::maxGapMs), gapRef = medianOf(quiet, &Turn::maxGapMs);
    print({"Service", "longest pause between deltas in that turn (reference: alone)" + of, millis(gap), millis(gapRef),
           ratio(gap, gapRef)});
    print({"Service", "GET /api/status per second meanwhile, 50 connections (reference: 10 connections, no turn)",
           fixed(pollRate, 0) + " /s", fixed(rps, 0) + " /s", ratio(pollRate, rps)});
}

}  // namespace tamberlo::bench
