#include "standin/run_file/run_file_links.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvo::standin {
namespace {

std::vector<std::size_t> positions(std::size_t count) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    return order;
}

std::string entry(std::string_view array, std::size_t index) {
    return std::string{array} + '[' + std::to_string(index) + ']';
}

// A later entry that repeats an earlier one's key, the first such in file
// order; `order` is sorted by key, then position.
template <typename SameKey>
std::optional<std::pair<std::size_t, std::size_t>> first_repeat(
    const std::vector<std::size_t>& order, SameKey same_key) {
    std::optional<std::pair<std::size_t, std::size_t>> repeat;
    for (std::size_t k = 1; k < order.size(); ++k) {
        if (same_key(order[k - 1], order[k]) && (!repeat || order[k] < repeat->second)) {
            repeat = std::pair{order[k - 1], order[k]};
        }
    }
    return repeat;
}

// Concepts ordered by CMP:CONCEPTO, then position, for looking codes up.
class ConceptCodes {
public:
    explicit ConceptCodes(const std::vector<ConceptBuffer>& concepts)
        : concepts_(concepts), order_(positions(concepts.size())) {
        std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            const auto ca = code(a);
            const auto cb = code(b);
            return ca != cb ? ca < cb : a < b;
        });
    }

    std::string_view code(std::size_t i) const {
        return records::get(concepts_[i], records::CMP_CONCEPTO);
    }

    std::optional<RunFileProblem> repeated_code() const {
        const auto repeat =
            first_repeat(order_, [&](std::size_t a, std::size_t b) { return code(a) == code(b); });
        if (!repeat) return std::nullopt;
        return RunFileProblem{entry("concepts", repeat->second) + ".CMP:CONCEPTO",
                              quoted_text(code(repeat->second)) + " is also the code of " +
                                  entry("concepts", repeat->first)};
    }

    std::optional<std::size_t> find(std::string_view wanted) const {
        const auto found = std::lower_bound(
            order_.begin(), order_.end(), wanted,
            [&](std::size_t a, std::string_view value) { return code(a) < value; });
        if (found == order_.end() || code(*found) != wanted) return std::nullopt;
        return *found;
    }

private:
    const std::vector<ConceptBuffer>& concepts_;
    std::vector<std::size_t> order_;
};

// Balances ordered by loan number, concept code, then position.
class BalancePairs {
public:
    explicit BalancePairs(const std::vector<Balance>& balances)
        : balances_(balances), order_(positions(balances.size())) {
        std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            const Balance& x = balances_[a];
            const Balance& y = balances_[b];
            if (x.loan != y.loan) return x.loan < y.loan;
            if (x.concept_code != y.concept_code) return x.concept_code < y.concept_code;
            return a < b;
        });
    }

    std::optional<RunFileProblem> repeated_pair() const {
        const auto repeat = first_repeat(order_, [&](std::size_t a, std::size_t b) {
            return balances_[a].loan == balances_[b].loan &&
                   balances_[a].concept_code == balances_[b].concept_code;
        });
        if (!repeat) return std::nullopt;
        const Balance& again = balances_[repeat->second];
        return RunFileProblem{entry("balances", repeat->second),
                              "loan " + quoted_text(again.loan) + " with concept " +
                                  quoted_text(again.concept_code) + " is given already in " +
                                  entry("balances", repeat->first)};
    }

    // Every balance of this loan number, by concept code.
    std::vector<Balance> of_loan(std::string_view loan) const {
        std::vector<Balance> found;
        auto it = std::lower_bound(
            order_.begin(), order_.end(), loan,
            [&](std::size_t a, std::string_view value) { return balances_[a].loan < value; });
        for (; it != order_.end() && balances_[*it].loan == loan; ++it) {
            found.push_back(balances_[*it]);
        }
        return found;
    }

private:
    const std::vector<Balance>& balances_;
    std::vector<std::size_t> order_;
};

}  // namespace

std::optional<RunFileProblem> link_run_file(ParsedRunFile& parsed) {
    const ConceptCodes codes{parsed.run.data.concepts};
    if (auto problem = codes.repeated_code()) return problem;
    const BalancePairs pairs{parsed.balances};
    if (auto problem = pairs.repeated_pair()) return problem;

    auto& loans = parsed.run.loans;
    for (std::size_t i = 0; i < loans.size(); ++i) {
        const std::string_view wanted = parsed.loan_concepts[i];
        const auto concept_index = codes.find(wanted);
        if (!concept_index) {
            return RunFileProblem{entry("loans", i) + ".concept",
                                  quoted_text(wanted) + " matches no CMP:CONCEPTO of concepts"};
        }
        loans[i].concept_index = *concept_index;
        loans[i].balances =
            pairs.of_loan(records::get(loans[i].record, records::MSP_PRESTAMO));
    }
    return std::nullopt;
}

}  // namespace talvo::standin
