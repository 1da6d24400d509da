/*
 * Keeps a small choice of loans out of a stream, so that memory depends on the limits and the
 * number of concept codes, not on the length of the run. add() numbers each loan and copies its
 * row into bounded heaps, for its variance and for its postings, or into a plain list when it
 * posts nothing. take() merges these by that number, in order of priority, and joins the reasons
 * of a loan kept more than once.
 */
#include "standin/html/loan_selection.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace talvo::standin::html {
namespace {

// Orders of the heaps: the entry to drop first is on top.
bool larger_rank(const auto& a, const auto& b) {
    // A standard heap has on top the element that orders last: here the largest rank, and among
    // equal ranks the later loan.
    return a.rank != b.rank ? a.rank < b.rank : a.seq < b.seq;
}
// Among equal amounts the earlier loan stays, so the choice does not depend
// on anything but the run.
bool larger_amount(const auto& a, const auto& b) {
    return a.amount != b.amount ? a.amount > b.amount : a.seq < b.seq;
}

}  // namespace

LoanSelection::LoanSelection(std::size_t largest_per_concept, std::size_t most_rows)
    : largest_per_concept_(largest_per_concept), most_rows_(most_rows) {}

void LoanSelection::add(const LoanRow& row, std::optional<std::size_t> variance_rank) {
    // Counted for loans that are not kept too, so it is the loan's place in the run; it settles
    // ties and restores run order in take().
    const std::uint64_t seq = seen_++;
    if (row.postings.empty()) {
        ++without_posting_;
        if (no_posting_.size() < most_rows_) no_posting_.push_back({seq, 0, 0, {}, row});
    }
    // With a limit of zero, front() below would read an empty heap.
    if (variance_rank && most_rows_ > 0) {
        Kept kept{seq, 0, *variance_rank, {}, row};
        if (variances_.size() < most_rows_) {
            variances_.push_back(std::move(kept));
            std::push_heap(variances_.begin(), variances_.end(), larger_rank<Kept, Kept>);
        } else if (larger_rank(kept, variances_.front())) {
            // pop_heap moves the top to the back, where the new loan overwrites it. With two rows
            // holding ranks 0 and 5, a loan of rank 3 replaces 5.
            std::pop_heap(variances_.begin(), variances_.end(), larger_rank<Kept, Kept>);
            variances_.back() = std::move(kept);
            std::push_heap(variances_.begin(), variances_.end(), larger_rank<Kept, Kept>);
        }
    }
    if (largest_per_concept_ == 0) return;
    for (const LoanPosting& posting : row.postings) {
        // A NaN would break the ordering that the heap functions require.
        if (!posting.ours || !std::isfinite(posting.ours->value)) continue;
        auto found = largest_.find(posting.concept_code);
        if (found == largest_.end()) found = largest_.try_emplace(posting.concept_code).first;
        std::vector<Kept>& heap = found->second;
        // Copies the row, so it is called only once the posting has its place.
        const auto keep = [&] {
            return Kept{seq, posting.ours->value, 0, posting.concept_code, row};
        };
        if (heap.size() < largest_per_concept_) {
            heap.push_back(keep());
            std::push_heap(heap.begin(), heap.end(), larger_amount<Kept, Kept>);
        } else if (posting.ours->value > heap.front().amount) {
            std::pop_heap(heap.begin(), heap.end(), larger_amount<Kept, Kept>);
            heap.back() = keep();
            std::push_heap(heap.begin(), heap.end(), larger_amount<Kept, Kept>);
        }
    }
}

std::vector<LoanRow> LoanSelection::take() {
    // Loans by run position, each with its reasons, filled by priority until
    // the table is full.
    std::unordered_map<std::uint64_t, std::size_t> position;
    std::vector<std::pair<std::uint64_t, LoanRow>> chosen;
    const auto choose = [&](Kept& kept, const std::string& why) {
        auto [found, added] = position.try_emplace(kept.seq, chosen.size());
        if (added) {
            if (chosen.size() >= most_rows_) {
                // try_emplace has already entered the loan; left there, its index would point past
                // the chosen rows.
                position.erase(found);
                return;
            }
            kept.row.why.clear();
            chosen.emplace_back(kept.seq, std::move(kept.row));
        }
        std::string& reasons = chosen[found->second].second.why;
        if (reasons.find(why) != std::string::npos) return;
        if (!reasons.empty()) reasons += ", ";
        reasons += why;
    };
    // Sorting by the heap's own order puts the smallest rank first, so a full table turns away the
    // smaller variances.
    std::sort_heap(variances_.begin(), variances_.end(), larger_rank<Kept, Kept>);
    for (Kept& kept : variances_) choose(kept, "variance");
    for (auto& [code, heap] : largest_) {
        std::sort_heap(heap.begin(), heap.end(), larger_amount<Kept, Kept>);
        for (Kept& kept : heap) choose(kept, "largest " + code);
    }
    for (Kept& kept : no_posting_) choose(kept, "posts nothing");
    std::sort(chosen.begin(), chosen.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<LoanRow> rows;
    rows.reserve(chosen.size());
    for (auto& [seq, row] : chosen) rows.push_back(std::move(row));
    // The counts of loans seen and of loans without postings are left as they are.
    variances_.clear();
    largest_.clear();
    no_posting_.clear();
    return rows;
}

std::string LoanSelection::rule() const {
    return "Listed: every loan with a variance, the loans of the " +
           std::to_string(largest_per_concept_) +
           " largest postings of each concept and the loans that post nothing, at most " +
           std::to_string(most_rows_) + " loans (variances first, then the largest postings).";
}

}  // namespace talvo::standin::html
