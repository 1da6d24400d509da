#include <atomic>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "standin/compare/comparison.h"

namespace talvo::standin::compare {
namespace {

// Written by the one thread that reads the sides, read by a progress line.
std::atomic<std::uint64_t> added{0};

}  // namespace

std::uint64_t postings_added() noexcept {
    return added.load(std::memory_order_relaxed);
}

// The texts of a side's postings, copied once: blocks that never move, so
// the views stay valid as the side grows. A loan's postings come together in
// every source, so a posting of the same loan and employee as the one before
// shares its texts, and each concept code is kept once.
struct Side::TextStore {
    static constexpr std::size_t kBlock = 1 << 20;

    std::vector<std::unique_ptr<char[]>> blocks;
    std::size_t used = kBlock;  // of the last block; full when there is none
    std::unordered_set<std::string_view> concept_codes;
    static constexpr std::size_t kRecent = 8;
    std::vector<std::string_view> recent;

    std::string_view keep(std::string_view text) {
        if (text.empty()) return {};
        if (text.size() > kBlock - used) {
            // A text longer than a block gets a block of its own.
            blocks.push_back(std::make_unique<char[]>(std::max(kBlock, text.size())));
            used = 0;
        }
        char* at = blocks.back().get() + used;
        std::memcpy(at, text.data(), text.size());
        used += text.size();
        return {at, text.size()};
    }

    std::string_view concept_code(std::string_view code) {
        // Most postings carry one of a few codes: those are compared first.
        for (const std::string_view known : recent) {
            if (known == code) return known;
        }
        const auto found = concept_codes.find(code);
        if (found != concept_codes.end()) return *found;
        const std::string_view kept = *concept_codes.insert(keep(code)).first;
        if (recent.size() < kRecent) recent.push_back(kept);
        return kept;
    }
};

Side::Side(SourceKind kind, std::string path)
    : kind_(kind), path_(std::move(path)), texts_(std::make_unique<TextStore>()) {}
Side::Side(Side&&) noexcept = default;
Side& Side::operator=(Side&&) noexcept = default;
Side::~Side() = default;

std::string Side::description() const {
    switch (kind_) {
        case SourceKind::RunFile:
            return path_ + " (run file, settled now)";
        case SourceKind::Database:
            return path_ + ", run " + std::to_string(run_id_) + " (database)";
        case SourceKind::ResultDocument:
            return path_ + " (result document)";
        case SourceKind::PostingsCsv:
            break;
    }
    return path_ + " (postings CSV)";
}

std::string kind_name(SourceKind kind) {
    switch (kind) {
        case SourceKind::RunFile:
            return "run file";
        case SourceKind::Database:
            return "database";
        case SourceKind::ResultDocument:
            return "result document";
        case SourceKind::PostingsCsv:
            break;
    }
    return "postings CSV";
}

std::string period_description(const SourceFacts& facts) {
    const std::string year_month =
        facts.year.empty() ? std::string{} : "year " + facts.year + ", month " + facts.month;
    if (facts.period.empty()) return year_month;
    return "period " + facts.period + (year_month.empty() ? "" : " (" + year_month + ")");
}

ComparedSide compared_side(const Side& side) {
    return {side.description(), side.path(), kind_name(side.kind()), side.run_id(), side.facts()};
}

void Side::add_period(std::string_view value, std::int64_t line) {
    if (periods_.find(value) == periods_.end()) periods_.emplace(value, line);
}

void Side::add(std::string_view loan, std::string_view employee, std::string_view concept_code,
               double amount) {
    Posting posting;
    if (!postings_.empty() && postings_.back().loan == loan &&
        postings_.back().employee == employee) {
        posting.loan = postings_.back().loan;
        posting.employee = postings_.back().employee;
    } else {
        posting.loan = texts_->keep(loan);
        posting.employee = texts_->keep(employee);
    }
    posting.concept_code = texts_->concept_code(concept_code);
    posting.amount = amount;
    posting.seq = static_cast<std::int64_t>(postings_.size()) + 1;
    postings_.push_back(posting);
    added.store(added.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

}  // namespace talvo::standin::compare
