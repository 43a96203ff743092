#pragma once
// The benchmark's groups of figures; each prints its rows.

#include "installation.h"

namespace tamberlo::bench {

struct Settings {
    BuildPaths build;
    int turns = 21;  // measured turns (or starts) per side, after warm-up ones; unpaced turns: five times as many
};

void relayLatencyFigures(const Settings& s);
void relayRateFigures(const Settings& s);
void footprintFigures(const Settings& s);
void serviceFigures(const Settings& s);

}  // namespace tamberlo::bench
