// Relay overhead: the same 300-chunk answer read from the model server double directly and through the
// program's chat endpoint, turn by turn in alternation so that drift of the machine falls on both sides.
// With a 1 ms pause between chunks it gives the time to the first delta (against the time the direct
// reader has the 64 bytes the relay waits for) and the time of the whole answer; without a pause it gives
// the chunk rate each side sustains.

#include <stdexcept>
#include <vector>

#include "child.h"
#include "figures.h"
#include "forwarder.h"
#include "report.h"
#include "turns.h"

namespace tamberlo::bench {

namespace {

constexpr int kWarmUpTurns = 2;

struct Sides {
    std::vector<Turn> direct, program, forwarded;
};

// Turns in alternation; with `forwarder`, also through it.
Sides alternate(const ServiceHost& host, int turns, const Forwarder* forwarder = nullptr) {
    Sides sides;
    Connection service(host.port());
    for (int i = 0; i < turns + kWarmUpTurns; ++i) {
        Turn d = directTurn(host.doublePort());
        Turn p = programTurn(service, host.port());
        Turn f = forwarder ? directTurn(forwarder->port()) : d;
        if (!d.ok) throw std::runtime_error("direct turn failed: " + d.error);
        if (!p.ok) throw std::runtime_error("program turn failed: " + p.error);
        if (!f.ok) throw std::runtime_error("forwarded turn failed: " + f.error);
        if (i < kWarmUpTurns) continue;
        sides.direct.push_back(d);
        sides.program.push_back(p);
        sides.forwarded.push_back(f);
    }
    return sides;
}

std::vector<double> pick(const std::vector<Turn>& turns, double Turn::*field) {
    std::vector<double> out;
    for (const auto& t : turns) out.push_back(t.*field);
    return out;
}

}  // namespace

void relayLatencyFigures(const Settings& s) {
    Installation place(s.build, "relay");
    const std::string n = std::to_string(s.turns);
    {
        note("relay: " + n + " paced turns each way");
        auto host = ServiceHost::start(place, {{"FAKE_LLAMA_REPLY_JSON", answerPiecesJson()}, {"FAKE_LLAMA_CHUNK_PAUSE_MS", "1"}});
        if (!host || !host->waitReady(std::chrono::seconds(10))) throw std::runtime_error("service host did not start");
        auto sides = alternate(*host, s.turns);
        double first = median(pick(sides.program, &Turn::firstMs)), firstRef = median(pick(sides.direct, &Turn::firstMs));
        double total = median(pick(sides.program, &Turn::totalMs)), totalRef = median(pick(sides.direct, &Turn::totalMs));
        print({"Relay", "time to first delta (64 bytes), 1 ms between chunks, median of " + n, millis(first),
               millis(firstRef), ratio(first, firstRef), "<= direct + 1 ms", verdict(first - firstRef <= 1.0)});
        print({"Relay", "whole 300-chunk answer, 1 ms between chunks, median of " + n, millis(total), millis(totalRef),
               ratio(total, totalRef)});
    }
}

// Unpaced turns are short and their rate scatters more: five times as many of them.
void relayRateFigures(const Settings& s) {
    Installation place(s.build, "relay");
    const int turns = 5 * s.turns;
    const std::string n = std::to_string(turns);
    {
        note("relay: " + n + " unpaced turns each way");
        auto host = ServiceHost::start(place, {{"FAKE_LLAMA_REPLY_JSON", answerPiecesJson()}});
        if (!host || !host->waitReady(std::chrono::seconds(10))) throw std::runtime_error("service host did not start");
        Forwarder forwarder(host->doublePort());
        const CpuTime hostBefore = cpuTime(host->pid()), doubleBefore = cpuTime(host->doublePid());
        auto sides = alternate(*host, turns, &forwarder);
        const CpuTime hostUsed = cpuTime(host->pid()) - hostBefore, doubleUsed = cpuTime(host->doublePid()) - doubleBefore;
        double rate = kAnswerChunks * 1000.0 / median(pick(sides.program, &Turn::totalMs));
        double rateRef = kAnswerChunks * 1000.0 / median(pick(sides.direct, &Turn::totalMs));
        print({"Relay", "chunks per second, no pause, 300-chunk answer, median of " + n, fixed(rate, 0) + " /s",
               fixed(rateRef, 0) + " /s", ratio(rate, rateRef), ">= 0.90 of direct", verdict(rate >= 0.9 * rateRef)});
        // Where an unpaced turn loses its time: the start, up to the first delta (the direct reader: its
        // 64th byte), against the rest of the answer.
        const double first = median(pick(sides.program, &Turn::firstMs)), firstRef = median(pick(sides.direct, &Turn::firstMs));
        print({"Relay", "of that: time to the first delta (64 bytes), no pause, median of " + n, millis(first),
               millis(firstRef), ratio(first, firstRef)});
        double floor = kAnswerChunks * 1000.0 / median(pick(sides.forwarded, &Turn::totalMs));
        print({"Relay", "the same through a bare byte pump (one send per event, no parsing), median of " + n,
               fixed(floor, 0) + " /s", fixed(rateRef, 0) + " /s", ratio(floor, rateRef)});
        // Processor time per chunk says what the relay costs apart from how the machine schedules three
        // busy processes; the double writes every answer three times (direct, program, pump).
        const double relayed = static_cast<double>(kAnswerChunks) * (turns + kWarmUpTurns);
        const double hostUs = (hostUsed.user + hostUsed.system) * 1e6 / relayed;
        const double doubleUs = (doubleUsed.user + doubleUsed.system) * 1e6 / (3 * relayed);
        print({"Relay", "processor time per chunk in the program (user + system), against the double writing it",
               fixed(hostUs, 1) + " us (" + fixed(hostUsed.user * 1e6 / relayed, 1) + " + " +
                   fixed(hostUsed.system * 1e6 / relayed, 1) + ")",
               fixed(doubleUs, 1) + " us", ratio(hostUs, doubleUs)});
    }
}

}  // namespace tamberlo::bench
