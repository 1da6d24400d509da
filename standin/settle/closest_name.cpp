/*
 * Finds the candidate nearest to a name by edit distance, a difference in case alone taking
 * precedence. ClosestName sees the candidates one after another and keeps only the best so far, so
 * their order decides between equals. An exact match ends the search without a suggestion.
 */
#include "standin/settle/closest_name.h"

#include <algorithm>
#include <vector>

namespace talvo::standin {
namespace {

char lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_but_case(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// Row i holds the distances from the first i letters of `a` to each prefix of `b`. A swap of
// neighbours reaches back two rows, hence `before`: "ab" to "ba" costs before[0] + 1 = 1 rather
// than 2.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // Three rows of the optimal string alignment table.
    std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = lower(a[i - 1]) == lower(b[j - 1]);
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1])) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        // Rotates the rows; the oldest becomes the one to overwrite.
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

void ClosestName::consider(std::string_view candidate) {
    if (named_) return;
    if (candidate == name_) {
        named_ = true;
        return;
    }
    if (same_but_case_) return;
    if (same_but_case(name_, candidate)) {
        same_but_case_.emplace(candidate);
        return;
    }
    const std::size_t longer = std::max(name_.size(), candidate.size());
    // No table is built for names too far apart in length to qualify.
    const std::size_t apart = name_.size() > candidate.size() ? name_.size() - candidate.size()
                                                              : candidate.size() - name_.size();
    // The difference in length is the least number of edits possible, and an equal distance would
    // not replace an earlier candidate.
    if (apart >= closest_distance_) return;
    const std::size_t distance = edit_distance(name_, candidate);
    // With 6 letters 2 edits pass (6 <= 6), with 5 only 1 does (3 <= 5).
    if (distance < closest_distance_ && distance * 3 <= longer) {
        closest_.emplace(candidate);
        closest_distance_ = distance;
    }
}

std::optional<std::string> ClosestName::result() const {
    if (named_) return {};
    return same_but_case_ ? same_but_case_ : closest_;
}

std::optional<std::string> closest_name(std::string_view name,
                                        std::span<const std::string> candidates) {
    ClosestName closest{name};
    for (const std::string& candidate : candidates) closest.consider(candidate);
    return closest.result();
}

}  // namespace talvo::standin
