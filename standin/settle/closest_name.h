// The name a user most likely meant: for a misspelt option, command, setting,
// concept code or loan number, the known name it is closest to.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talvo::standin {

// Edits (insert, delete, replace, swap two neighbours) that turn `a` into `b`,
// letters compared without case.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate that differs from `name` only in case, else the one fewest
// edits away when that is at most 2 and at most a third of the longer name
// (so that short names are not matched to anything); the first of equals.
// None when nothing is that close or when `name` is itself a candidate.
std::optional<std::string> closest_name(std::string_view name,
                                        std::span<const std::string> candidates);

// closest_name() over candidates given one at a time, in their order.
class ClosestName {
public:
    explicit ClosestName(std::string_view name) : name_(name) {}
    void consider(std::string_view candidate);
    std::optional<std::string> result() const;

private:
    std::string name_;
    bool named_ = false;  // `name` is itself a candidate
    std::optional<std::string> same_but_case_;
    std::optional<std::string> closest_;
    std::size_t closest_distance_ = 3;
};

}  // namespace talvo::standin
