#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

// Byte ranges [first, second) of a file.
using TByteRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// ARanges sorted, empty ones dropped, and those that overlap or touch joined into one.
inline TByteRanges MergedRanges(TByteRanges ARanges) {
    std::sort(ARanges.begin(), ARanges.end());
    TByteRanges merged;
    for (const auto& range : ARanges) {
        if (range.first >= range.second)
            continue;
        if (!merged.empty() && range.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    return merged;
}
