#pragma once
// One row of the benchmark table, printed as a tab-separated line that scripts/bench lays out with the
// rows of the other benches: group, figure, ours, reference, ratio, target, verdict.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tamberlo::bench {

struct Row {
    std::string group;
    std::string figure;
    std::string ours;
    std::string reference;
    std::string ratio;
    std::string target = "-";
    std::string verdict = "-";
};

inline void print(const Row& r) {
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\n", r.group.c_str(), r.figure.c_str(), r.ours.c_str(),
                r.reference.c_str(), r.ratio.c_str(), r.target.c_str(), r.verdict.c_str());
    std::fflush(stdout);
}

inline std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

inline std::string ratio(double ours, double reference) {
    return reference > 0 ? fixed(ours / reference, 2) : "-";
}

inline std::string megabytes(double bytes) { return fixed(bytes / (1024.0 * 1024.0), 1) + " MB"; }

inline std::string millis(double value) { return fixed(value, value < 10 ? 2 : 1) + " ms"; }

inline std::string verdict(bool met) { return met ? "met" : "MISSED"; }

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Progress for the person waiting, on standard error so the rows stay clean.
inline void note(const std::string& text) {
    std::fprintf(stderr, "  %s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace tamberlo::bench
