/*
 * Checks that a run's concepts, balances and loans refer to each other properly, and stores the
 * balances compactly. Both tables leave their entries in file order and sort a list of positions
 * instead, so lookups are binary searches while a reported index is still the one in the file.
 * Balance texts lie packed in large chunks and are decoded by pair() at each use. index() has to
 * run after the last add() or append() and before of_loan(), because add() discards the sorted
 * order; check_links() runs it between its two checks of concept codes.
 */
#include "standin/run_file/run_file_links.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <utility>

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
template <typename Index, typename SameKey>
std::optional<std::pair<std::size_t, std::size_t>> first_repeat(const std::vector<Index>& order,
                                                                SameKey same_key) {
    std::optional<std::pair<std::size_t, std::size_t>> repeat;
    for (std::size_t k = 1; k < order.size(); ++k) {
        // Equal keys are neighbours in `order`, so comparing adjacent positions is enough. For
        // keys A B B A the order is 0 3 1 2: the pair (0, 3) is found first, then replaced by (1,
        // 2), since position 2 comes earlier in the file than 3.
        if (same_key(order[k - 1], order[k]) && (!repeat || order[k] < repeat->second)) {
            repeat = std::pair{std::size_t{order[k - 1]}, std::size_t{order[k]}};
        }
    }
    return repeat;
}

constexpr std::size_t kChunkSize = 1 << 20;

// A text's size in a balance's text: one byte below kLongSize (loan numbers
// and concept codes are short, and a million of them are most of a run's
// memory), or kLongSize and four bytes.
constexpr unsigned char kLongSize = 0xFF;

// A text of 254 bytes needs 1 byte for its size, one of 255 needs 5. This must agree with
// put_size(), or add() would reserve the wrong room.
std::size_t size_room(std::size_t size) noexcept {
    return size < kLongSize ? 1 : 1 + sizeof(std::uint32_t);
}

char* put_size(char* at, std::size_t size) noexcept {
    if (size < kLongSize) {
        *at = static_cast<char>(size);
        return at + 1;
    }
    *at = static_cast<char>(kLongSize);
    const auto long_size = static_cast<std::uint32_t>(size);
    // Copied bytewise because the address after the marker need not be aligned for a 32-bit value.
    std::memcpy(at + 1, &long_size, sizeof long_size);
    return at + 1 + sizeof long_size;
}

const char* get_size(const char* at, std::uint32_t& size) noexcept {
    // Read as unsigned: where char is signed, the marker 0xFF would be negative and pass for a
    // short size.
    const auto first = static_cast<unsigned char>(*at);
    if (first < kLongSize) {
        size = first;
        return at + 1;
    }
    std::memcpy(&size, at + 1, sizeof size);
    return at + 1 + sizeof size;
}

}  // namespace

ConceptCodes::ConceptCodes(const std::vector<ConceptBuffer>& concepts)
    : concepts_(concepts), order_(positions(concepts.size())) {
    std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
        const auto ca = code(a);
        const auto cb = code(b);
        // Equal codes stay in file order, which first_repeat() relies on and which makes find()
        // return the earliest of them.
        return ca != cb ? ca < cb : a < b;
    });
}

std::string_view ConceptCodes::code(std::size_t i) const {
    return records::get(concepts_[i], records::CMP_CONCEPTO);
}

std::optional<RunFileProblem> ConceptCodes::repeated_code() const {
    const auto repeat =
        first_repeat(order_, [&](std::size_t a, std::size_t b) { return code(a) == code(b); });
    if (!repeat) return std::nullopt;
    return RunFileProblem{entry("concepts", repeat->second) + ".CMP:CONCEPTO",
                          quoted_text(code(repeat->second)) + " is also the code of " +
                              entry("concepts", repeat->first)};
}

std::optional<std::size_t> ConceptCodes::find(std::string_view wanted) const {
    const auto found =
        std::lower_bound(order_.begin(), order_.end(), wanted,
                         [&](std::size_t a, std::string_view value) { return code(a) < value; });
    if (found == order_.end() || code(*found) != wanted) return std::nullopt;
    return *found;
}

char* BalanceTable::room(std::size_t size) {
    // What is left of the old chunk is given up, and a text larger than a chunk gets one of its
    // own size. Chunks are never resized, so the text pointers in entries_ stay valid as more are
    // added.
    if (size > chunk_left_) {
        const std::size_t chunk = std::max(size, kChunkSize);
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(chunk));
        chunk_next_ = chunks_.back().get();
        chunk_left_ = chunk;
    }
    char* const start = chunk_next_;
    chunk_next_ += size;
    chunk_left_ -= size;
    return start;
}

void BalanceTable::add(std::string_view loan, std::string_view concept_code, double balance) {
    if (loan.size() > UINT32_MAX || concept_code.size() > UINT32_MAX)
        throw std::length_error{"balance text too long"};
    // Both sizes come first, then both texts without terminators: loan "L7" with concept "INT"
    // takes 7 bytes, namely 2, 3, then L7INT.
    char* text = room(size_room(loan.size()) + size_room(concept_code.size()) + loan.size() +
                      concept_code.size());
    // Stored before `text` moves on, since pair() decodes from the first size byte.
    entries_.push_back({text, balance});
    text = put_size(text, loan.size());
    text = put_size(text, concept_code.size());
    std::memcpy(text, loan.data(), loan.size());
    std::memcpy(text + loan.size(), concept_code.data(), concept_code.size());
    // The old order does not cover the new entry; until index() runs again, of_loan() finds no
    // balances.
    order_.clear();
}

void BalanceTable::append(const BalanceTable& later) {
    for (std::size_t i = 0; i < later.size(); ++i) {
        const Pair p = later.pair(i);
        // add() copies the texts into this table's own chunks, so nothing here points into
        // `later`. Its entries follow the existing ones: with 5 already here, its entry 0 becomes
        // entry 5.
        add(p.loan, p.concept_code, later.entries_[i].balance);
    }
}

BalanceTable::Pair BalanceTable::pair(std::size_t i) const noexcept {
    std::uint32_t loan_size = 0;
    std::uint32_t concept_size = 0;
    // The inner call reads the loan's size and the outer one the concept's, leaving the pointer at
    // the loan's first character. The views returned point into the chunks and live no longer than
    // they do.
    const char* const loan = get_size(get_size(entries_[i].text, loan_size), concept_size);
    return {{loan, loan_size}, {loan + loan_size, concept_size}};
}

Balance BalanceTable::at(std::size_t i) const {
    const Pair p = pair(i);
    return {std::string{p.loan}, std::string{p.concept_code}, entries_[i].balance};
}

std::optional<RunFileProblem> BalanceTable::index() {
    order_.resize(entries_.size());
    std::iota(order_.begin(), order_.end(), std::uint32_t{0});
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
        const Pair x = pair(a);
        const Pair y = pair(b);
        if (x.loan != y.loan) return x.loan < y.loan;
        if (x.concept_code != y.concept_code) return x.concept_code < y.concept_code;
        // Position decides between equal pairs, so first_repeat() sees the earlier entry first and
        // of_loan() gives balances in a fixed order.
        return a < b;
    };
    // Balances usually come in loan order already.
    if (!std::is_sorted(order_.begin(), order_.end(), before))
        std::sort(order_.begin(), order_.end(), before);
    const auto repeat = first_repeat(order_, [&](std::uint32_t a, std::uint32_t b) {
        const Pair x = pair(a);
        const Pair y = pair(b);
        return x.loan == y.loan && x.concept_code == y.concept_code;
    });
    if (!repeat) return std::nullopt;
    const Pair again = pair(repeat->second);
    return RunFileProblem{entry("balances", repeat->second),
                          "loan " + quoted_text(again.loan) + " with concept " +
                              quoted_text(again.concept_code) + " is given already in " +
                              entry("balances", repeat->first)};
}

void BalanceTable::of_loan(std::string_view loan, std::vector<Balance>& out, Cursor& cursor) const {
    out.clear();
    // Limited to the size of order_, as the cursor may come from a time when the order was longer.
    auto it = order_.begin() + static_cast<std::ptrdiff_t>(std::min(cursor.next_, order_.size()));
    const bool at_start = it == order_.end() || pair(*it).loan >= loan;
    const bool after_previous = it == order_.begin() || pair(*(it - 1)).loan < loan;
    // The cursor is right only if its entry is not below `loan` and the one before it is. For
    // loans A A B C, a call for A leaves it at 2, so B needs no search; going back from B to A
    // does. Asking in loan order thus avoids the binary search.
    if (!at_start || !after_previous) {
        it = std::lower_bound(
            order_.begin(), order_.end(), loan,
            [&](std::uint32_t a, std::string_view value) { return pair(a).loan < value; });
    }
    for (; it != order_.end(); ++it) {
        const Pair p = pair(*it);
        if (p.loan != loan) break;
        out.push_back({std::string{p.loan}, std::string{p.concept_code}, entries_[*it].balance});
    }
    // Left just past this loan's balances, or where they would have been when it has none.
    cursor.next_ = static_cast<std::size_t>(it - order_.begin());
}

std::optional<RunFileProblem> check_links(
    const ConceptCodes& codes, BalanceTable& balances,
    const std::map<std::string, std::size_t, std::less<>>& loan_concepts) {
    // The first problem found is the one returned, so a repeated code leaves the balances without
    // an order.
    if (auto problem = codes.repeated_code()) return problem;
    if (auto problem = balances.index()) return problem;
    const std::pair<const std::string, std::size_t>* first_missing = nullptr;
    for (const auto& given : loan_concepts) {
        // The map is sorted by code, not by loan, so the lowest loan index has to be sought: if
        // "AX" first appears in loan 9 and "ZZ" in loan 4 and neither exists, loans[4] is
        // reported.
        if (!codes.find(given.first) && (!first_missing || given.second < first_missing->second))
            first_missing = &given;
    }
    if (first_missing == nullptr) return std::nullopt;
    return RunFileProblem{
        entry("loans", first_missing->second) + ".concept",
        quoted_text(first_missing->first) + " matches no CMP:CONCEPTO of concepts"};
}

}  // namespace talvo::standin
