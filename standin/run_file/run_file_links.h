// What a run file refers to across its parts, settled once the parts it
// refers to have been read, since its keys may come in any order: each loan's
// concept, and the balances of each loan number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/run_data.h"
#include "standin/run_file/run_file_values.h"

namespace talvo::standin {

// Concepts ordered by CMP:CONCEPTO, then position, for looking codes up.
class ConceptCodes {
public:
    explicit ConceptCodes(const std::vector<ConceptBuffer>& concepts);

    // The first concept, in file order, whose code an earlier one has.
    std::optional<RunFileProblem> repeated_code() const;
    std::optional<std::size_t> find(std::string_view code) const;

private:
    std::string_view code(std::size_t i) const;

    const std::vector<ConceptBuffer>& concepts_;
    std::vector<std::size_t> order_;
};

// The balances of a run file, packed: a run of a million loans has as many
// balances, and a Balance each would be most of the memory of the run.
class BalanceTable {
public:
    void add(std::string_view loan, std::string_view concept_code, double balance);
    // Adds `later`'s balances after these, in their order.
    void append(const BalanceTable& later);
    std::size_t size() const noexcept { return entries_.size(); }
    Balance at(std::size_t i) const;

    // Where a caller's last of_loan() ended. Loans usually come in the order
    // of their balances, so the next loan's balances are most often right
    // there: a million loans are read a tenth faster than by a search each.
    // Each caller keeps its own; any cursor gives the right balances.
    class Cursor {
        friend class BalanceTable;
        std::size_t next_ = 0;
    };

    // Orders the table for of_loan(); the first balance, in file order,
    // whose pair an earlier one gives is a problem.
    std::optional<RunFileProblem> index();
    // Every balance of this loan number, by concept code (after index()),
    // looked for first where `cursor` is, which is left after them.
    void of_loan(std::string_view loan, std::vector<Balance>& out, Cursor& cursor) const;

private:
    struct Entry {
        const char* text;  // the loan number's size and the concept code's, then both
        double balance;
    };
    struct Pair {
        std::string_view loan;
        std::string_view concept_code;
    };
    Pair pair(std::size_t i) const noexcept;
    char* room(std::size_t size);

    std::vector<Entry> entries_;
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::size_t chunk_left_ = 0;
    char* chunk_next_ = nullptr;
    std::vector<std::uint32_t> order_;  // by loan, concept code, position
};

// The first problem of the references of a run file, in this order: two
// concepts with one code, a balance pair given twice, a loan whose concept
// names no concept (the first such loan). `loan_concepts` holds each code
// loans give with the first loan that gives it. Indexes `balances`.
std::optional<RunFileProblem> check_links(
    const ConceptCodes& codes, BalanceTable& balances,
    const std::map<std::string, std::size_t, std::less<>>& loan_concepts);

}  // namespace talvo::standin
