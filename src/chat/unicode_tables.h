#pragma once
// Character properties taken from the Unicode Character Database by scripts/gen-unicode-tables, as
// sorted, disjoint range tables.

#include <cstdint>
#include <span>

namespace tamberlo::unicode {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

// Every stride-th code point from first to last maps to itself plus delta.
struct LowerCaseRange {
    char32_t first;
    char32_t last;
    std::int32_t delta;
    std::int32_t stride;
};

// The code points of the general categories L, M, N, P and S.
std::span<const CodePointRange> printableRanges();

// The simple lower-case mapping, for the code points whose mapping is not themselves.
std::span<const LowerCaseRange> lowerCaseRanges();

}  // namespace tamberlo::unicode
