#include "standin/compare/comparison.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "standin/compare/amounts.h"
#include "standin/run_file/run_file_values.h"
#include "standin/settle/closest_name.h"

namespace talvo::standin::compare {
namespace {

using Id = std::uint32_t;
constexpr Id kNone = std::numeric_limits<Id>::max();

// Where one loan number first appears on each side (kNone: not there).
struct LoanInfo {
    Id ours = kNone;
    Id reference = kNone;
};

// Loan numbers to ids: open addressing over the ids, so that a million loans
// take a few bytes each rather than a node each.
class LoanTable {
public:
    // The id of `number`, adding it as `next` when it is new; `number_of(id)`
    // gives back the number of an id.
    template <typename NumberOf>
    Id find_or_add(std::string_view number, Id next, const NumberOf& number_of) {
        if (2 * (count_ + 1) > slots_.size()) grow();
        const std::uint32_t hash = hash_of(number);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.id == kNone) {
                slot = {next, hash};
                ++count_;
                return next;
            }
            if (slot.hash == hash && number_of(slot.id) == number) return slot.id;
        }
    }

private:
    struct Slot {
        Id id = kNone;
        std::uint32_t hash = 0;
    };
    static std::uint32_t hash_of(std::string_view number) {
        return static_cast<std::uint32_t>(std::hash<std::string_view>{}(number));
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(1024, 2 * old.size()), Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.id == kNone) continue;
            std::size_t at = slot.hash & mask;
            while (slots_[at].id != kNone) at = (at + 1) & mask;
            slots_[at] = slot;
        }
    }
    std::vector<Slot> slots_;
    std::size_t count_ = 0;

public:
    // The id of `number`, when it has one.
    template <typename NumberOf>
    std::optional<Id> find(std::string_view number, const NumberOf& number_of) const {
        if (slots_.empty()) return std::nullopt;
        const std::uint32_t hash = hash_of(number);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.id == kNone) return std::nullopt;
            if (slot.hash == hash && number_of(slot.id) == number) return slot.id;
        }
    }
};

// A posting's key (loan id, concept id) with its place in its side, so that
// sorting by both keeps each key's postings in their order.
struct Keyed {
    std::uint64_t key;
    std::uint32_t index;
    bool operator<(const Keyed& other) const noexcept {
        return key != other.key ? key < other.key : index < other.index;
    }
};

constexpr std::uint64_t make_key(Id loan, Id concept_id) noexcept {
    return (std::uint64_t{loan} << 32) | concept_id;
}
constexpr Id loan_of(std::uint64_t key) noexcept {
    return static_cast<Id>(key >> 32);
}
constexpr Id concept_of(std::uint64_t key) noexcept {
    return static_cast<Id>(key & 0xffffffffu);
}

// In order, as std::sort would put them. A side lists each loan's postings
// together, mostly in the order its loans got their ids: then only the few
// postings of each loan are sorted, not the millions of the side.
void sort_keys(std::vector<Keyed>& keys) {
    const auto begin = keys.begin();
    std::size_t group = 0;  // the first posting of the loan being gathered
    for (std::size_t i = 1; i <= keys.size(); ++i) {
        if (i < keys.size()) {
            const Id loan = loan_of(keys[i].key);
            const Id group_loan = loan_of(keys[group].key);
            if (loan == group_loan) continue;
            if (loan < group_loan) {
                std::sort(begin, keys.end());
                return;
            }
        }
        std::sort(begin + static_cast<std::ptrdiff_t>(group),
                  begin + static_cast<std::ptrdiff_t>(i));
        group = i;
    }
}

// The amount of one key on one side: the sum of its postings.
struct Sum {
    double amount = 0;
    std::int64_t seq = 0;  // of its first posting
    bool present = false;
};

// " is beyond the range of a real", ...: what keeps a sum from being worked out.
std::string fault_text(SumFault fault) {
    return fault == SumFault::TooManyDigits
               ? " needs more than " + std::to_string(Decimal::kMaxDigits) +
                     " digits to be worked out exactly"
               : std::string{" is beyond the range of a real"};
}

// a - b; throws AmountRangeError naming `what()` when it cannot be worked out.
template <typename What>
Decimal exact_difference(const Decimal& a, const Decimal& b, const What& what, std::int64_t seq) {
    const std::optional<Decimal> d = difference(a, b);
    if (!d) {
        throw AmountRangeError{"the difference of " + what() + fault_text(SumFault::TooManyDigits),
                               false, seq};
    }
    return d->normalized();
}

// One more variance of `size` in `tally`.
void add_to(Tally& tally, const Decimal& size, VarianceClass klass, bool on_reference,
            std::int64_t seq) {
    const std::optional<Decimal> amount = sum(tally.amount, size);
    if (!amount) {
        throw AmountRangeError{"the sizes of the " + std::string{class_name(klass)} +
                                   " variances add up to more than " +
                                   std::to_string(Decimal::kMaxDigits) + " digits",
                               on_reference, seq};
    }
    ++tally.count;
    tally.amount = *amount;
}

struct ConceptAccumulator {
    std::string code;
    Amount ours;
    Amount reference;
    std::int64_t last_seq = 0;  // of ours, where a fault of the totals is told
};

class Matcher {
public:
    Matcher(const Side& ours, const Side& reference, const Settings& settings)
        : ours_(ours), reference_(reference), settings_(settings) {}

    Comparison run() {
        Comparison result;
        result.ours_source = ours_.description();
        result.reference_source = reference_.description();
        result.sources.ours = compared_side(ours_);
        result.sources.reference = compared_side(reference_);
        result.loan_key = settings_.loan_key;
        if (ours_.postings().size() >= kNone || reference_.postings().size() >= kNone) {
            throw std::length_error{"too many postings to compare"};
        }
        match_keys(result);
        employee_variances(result);
        for (ConceptAccumulator& total : concepts_) {
            const Decimal d = exact_difference(
                total.ours.value(), total.reference.value(),
                [&] { return "the totals of concept " + quoted_text(total.code); }, total.last_seq);
            result.concepts.push_back(
                {std::move(total.code), total.ours.value(), total.reference.value(), d});
        }
        order(result.variances);
        apply_accepted(result);
        for (const Variance& v : result.variances) {
            ClassTally& tally = result.classes[static_cast<std::size_t>(v.klass)];
            add_to(v.accepted ? tally.accepted : tally.open, v.difference.magnitude(), v.klass,
                   !v.ours, v.seq);
        }
        return result;
    }

private:
    // Both sides' keys matched into `result`'s variances. The keys go once
    // matched: the variances are ordered without them beside.
    void match_keys(Comparison& result) {
        const std::vector<Keyed> ours = keyed(ours_, false);
        const std::vector<Keyed> reference = keyed(reference_, true);
        occurring_ = accepted_that_occur(ours, reference);
        for (const auto& [code, mapped] : settings_.concept_map) {
            if (used_map_codes_.count(code) == 0) result.unused_map_codes.push_back(code);
        }
        std::sort(result.unused_map_codes.begin(), result.unused_map_codes.end());
        merge(ours, reference, result);
    }

    // The loan as the variances show it: ours as written, else the reference's.
    std::string_view number_of(Id loan) const {
        const LoanInfo& info = loans_[loan];
        return info.ours != kNone ? ours_.postings()[info.ours].loan
                                  : reference_.postings()[info.reference].loan;
    }

    // The key of `number`, held while the matcher lives.
    std::string_view key_of(std::string_view number) {
        const std::string_view key = settings_.loan_key.of(number, scratch_);
        if (key.data() != scratch_.data()) return key;
        return key_texts_.emplace_back(scratch_);
    }

    Id loan_id(std::string_view number, std::uint32_t index, bool reference) {
        const std::string_view key = key_of(number);
        // Two systems mostly list the loans in the same order: the loan after
        // the one just found is tried before the table.
        if (guess_ < loans_.size() && keys_[guess_] == key) {
            LoanInfo& info = loans_[guess_];
            Id& first = reference ? info.reference : info.ours;
            if (first == kNone) first = index;
            return guess_++;
        }
        const auto next = static_cast<Id>(loans_.size());
        if (reference) {
            loans_.push_back({kNone, index});
        } else {
            loans_.push_back({index, kNone});
        }
        keys_.push_back(key);
        const Id id = loan_table_.find_or_add(key, next, [this](Id loan) { return keys_[loan]; });
        if (id != next) {
            loans_.pop_back();
            keys_.pop_back();
            LoanInfo& info = loans_[id];
            Id& first = reference ? info.reference : info.ours;
            if (first == kNone) first = index;
        }
        guess_ = id + 1;
        return id;
    }

    // A variance for each loan of both sides whose employee numbers differ,
    // where the reference gives one; in the order of the loans.
    void employee_variances(Comparison& result) const {
        for (const LoanInfo& info : loans_) {
            if (info.ours == kNone || info.reference == kNone) continue;
            const Posting& ours = ours_.postings()[info.ours];
            const Posting& reference = reference_.postings()[info.reference];
            if (reference.employee.empty() || reference.employee == ours.employee) continue;
            Variance& v = result.variances.emplace_back();
            v.loan = std::string{ours.loan};
            v.employee = std::string{ours.employee};
            v.details_to_fill().reference_employee = std::string{reference.employee};
            v.klass = VarianceClass::Employee;
            v.seq = ours.seq;
            ++result.counts.employee;
        }
    }

    std::string_view employee_of(const LoanInfo& info) const {
        return info.ours != kNone ? ours_.postings()[info.ours].employee
                                  : reference_.postings()[info.reference].employee;
    }

    Id concept_id(std::string_view code) {
        auto [at, inserted] = concept_ids_.try_emplace(code, static_cast<Id>(concepts_.size()));
        if (inserted) concepts_.push_back({std::string{code}, {}, {}, 0});
        return at->second;
    }

    // The id of a code of a side, a reference's as the concept map names it.
    Id code_id(std::string_view code, bool reference) {
        if (reference) {
            const auto mapped = settings_.concept_map.find(code);
            if (mapped != settings_.concept_map.end()) {
                used_map_codes_.emplace(mapped->first);
                code = mapped->second;
            }
        }
        return concept_id(code);
    }

    // Each posting's key, sorted. Loans get their ids in order of first
    // appearance, ours first; so do concepts.
    std::vector<Keyed> keyed(const Side& side, bool reference) {
        const std::vector<Posting>& postings = side.postings();
        std::vector<Keyed> keys;
        keys.reserve(postings.size());
        // Each code of this side, as its id (a reference's code mapped first).
        std::unordered_map<std::string_view, Id> codes;
        guess_ = 0;
        std::string_view last_loan;
        Id loan = kNone;
        for (std::size_t i = 0; i < postings.size(); ++i) {
            const Posting& posting = postings[i];
            // A loan's postings come together.
            if (loan == kNone || posting.loan != last_loan || posting.loan.empty()) {
                loan = loan_id(posting.loan, static_cast<std::uint32_t>(i), reference);
                last_loan = posting.loan;
            }
            const auto [known, added] = codes.try_emplace(posting.concept_code, kNone);
            if (added) known->second = code_id(posting.concept_code, reference);
            const Id code = known->second;
            keys.push_back({make_key(loan, code), static_cast<std::uint32_t>(i)});
        }
        sort_keys(keys);
        return keys;
    }

    // The sum of the postings of `key` from `at` on, and `at` past them.
    // Throws AmountRangeError when the sum, or one amount, is not finite.
    static Amount sum_of(const Side& side, const std::vector<Keyed>& keys, std::size_t& at,
                         std::uint64_t key, std::int64_t& first_seq, bool on_reference) {
        Amount sum;
        first_seq = side.postings()[keys[at].index].seq;
        for (; at < keys.size() && keys[at].key == key; ++at) {
            const Posting& posting = side.postings()[keys[at].index];
            sum.add(posting.amount);
            if (sum.ok()) continue;
            const std::string what = "loan " + quoted_text(posting.loan) + ", concept " +
                                     quoted_text(posting.concept_code);
            throw AmountRangeError{sum.fault() == SumFault::NotFinite
                                       ? "the amount of " + what + " is not a finite number"
                                       : "the sum of " + what + fault_text(sum.fault()),
                                   on_reference, posting.seq};
        }
        return sum;
    }

    // The sums of one key on each side that has it.
    struct KeySums {
        std::uint64_t key = 0;
        bool has_a = false;  // ours
        bool has_b = false;  // the reference's
        Amount a;
        Amount b;
        std::int64_t seq_a = 0;
        std::int64_t seq_b = 0;
    };

    // The next key of either side, summed, with `i` and `j` past it.
    KeySums next_sums(const std::vector<Keyed>& ours, const std::vector<Keyed>& reference,
                      std::size_t& i, std::size_t& j) const {
        KeySums sums;
        sums.key = j == reference.size() ? ours[i].key
                   : i == ours.size()    ? reference[j].key
                                         : std::min(ours[i].key, reference[j].key);
        sums.has_a = i < ours.size() && ours[i].key == sums.key;
        sums.has_b = j < reference.size() && reference[j].key == sums.key;
        if (sums.has_a) sums.a = sum_of(ours_, ours, i, sums.key, sums.seq_a, false);
        if (sums.has_b) sums.b = sum_of(reference_, reference, j, sums.key, sums.seq_b, true);
        return sums;
    }

    // Adds the key's sums to its concept's totals; throws AmountRangeError
    // when a total is no longer finite.
    void add_to_concept(const KeySums& sums) {
        ConceptAccumulator& total = concepts_[concept_of(sums.key)];
        if (sums.has_a) {
            total.ours.add(sums.a);
            total.last_seq = sums.seq_a;
        }
        if (sums.has_b) total.reference.add(sums.b);
        for (const bool on_reference : {false, true}) {
            const Amount& sum = on_reference ? total.reference : total.ours;
            if (sum.ok()) continue;
            throw AmountRangeError{
                "the total of concept " + quoted_text(total.code) + fault_text(sum.fault()),
                on_reference, on_reference ? sums.seq_b : sums.seq_a};
        }
    }

    // A key both sides have: matched, or a rounding or differing variance.
    void compare_both(const LoanInfo& info, const KeySums& sums, Comparison& result) {
        const Id loan = loan_of(sums.key);
        const Decimal d = exact_difference(
            sums.a.value(), sums.b.value(),
            [&] {
                return "loan " + quoted_text(number_of(loan)) + ", concept " +
                       quoted_text(concepts_[concept_of(sums.key)].code);
            },
            sums.seq_a);
        const Decimal size = d.magnitude();
        if (size <= settings_.tolerance) {
            ++result.counts.matched;
            add_to(result.classes[0].open, size, VarianceClass::Matched, false, sums.seq_a);
            return;
        }
        Variance& v = result.variances.emplace_back(variance(info, sums.key, sums.seq_a));
        v.ours = sums.a.value();
        v.reference = sums.b.value();
        v.difference = d;
        if (size <= settings_.rounding) {
            v.klass = VarianceClass::Rounding;
            ++result.counts.rounding;
        } else {
            v.klass = VarianceClass::Differ;
            ++result.counts.differ;
        }
    }

    // One concept of a loan that both sides have, on one side only.
    void one_side_concept(const LoanInfo& info, const KeySums& sums, Comparison& result) {
        Variance& v = result.variances.emplace_back(
            variance(info, sums.key, sums.has_a ? sums.seq_a : sums.seq_b));
        if (sums.has_a) {
            v.ours = sums.a.value();
            v.difference = *v.ours;
            v.klass = VarianceClass::OnlyOurs;
            ++result.counts.only_ours;
        } else {
            v.reference = sums.b.value();
            v.difference = v.reference->negated();
            v.klass = VarianceClass::OnlyReference;
            ++result.counts.only_reference;
        }
    }

    // The whole-loan variance being gathered, for a loan on one side only:
    // its keys come together.
    struct WholeLoan {
        Variance variance;
        Amount amount;
        std::vector<std::int64_t> part_seqs;
        Id loan = kNone;  // kNone: none being gathered
    };

    void add_to_whole(WholeLoan& whole, const LoanInfo& info, const KeySums& sums) {
        const Id loan = loan_of(sums.key);
        if (whole.loan == kNone) {
            whole.loan = loan;
            whole.variance =
                variance(info, sums.key,
                         info.ours != kNone ? ours_.postings()[info.ours].seq
                                            : reference_.postings()[info.reference].seq);
            whole.variance.concept_code.clear();
            whole.variance.klass =
                sums.has_a ? VarianceClass::OnlyOurs : VarianceClass::OnlyReference;
        }
        const Amount& part = sums.has_a ? sums.a : sums.b;
        const std::int64_t seq = sums.has_a ? sums.seq_a : sums.seq_b;
        whole.variance.details_to_fill().parts.push_back(
            {concepts_[concept_of(sums.key)].code, part.value()});
        whole.part_seqs.push_back(seq);
        whole.amount.add(part);
        if (!whole.amount.ok()) {
            throw AmountRangeError{"the total of loan " + quoted_text(number_of(loan)) +
                                       fault_text(whole.amount.fault()),
                                   !sums.has_a, seq};
        }
    }

    // The whole-loan variance gathered, if any, into `result`.
    void flush_whole(WholeLoan& whole, Comparison& result) {
        if (whole.loan == kNone) return;
        Variance& gathered = whole.variance;
        std::vector<Part>& gathered_parts = gathered.details_to_fill().parts;
        // The parts in the order of the loan's postings.
        std::vector<std::size_t> order(gathered_parts.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            return whole.part_seqs[x] < whole.part_seqs[y];
        });
        std::vector<Part> parts;
        for (const std::size_t k : order) parts.push_back(std::move(gathered_parts[k]));
        gathered_parts = std::move(parts);
        const Decimal total = whole.amount.value();
        if (gathered.klass == VarianceClass::OnlyOurs) {
            gathered.ours = total;
            gathered.difference = total;
            ++result.counts.only_ours;
        } else {
            gathered.reference = total;
            gathered.difference = total.negated();
            ++result.counts.only_reference;
        }
        result.variances.push_back(std::move(gathered));
        whole = WholeLoan{};
    }

    void merge(const std::vector<Keyed>& ours, const std::vector<Keyed>& reference,
               Comparison& result) {
        std::size_t i = 0;
        std::size_t j = 0;
        WholeLoan whole;
        while (i < ours.size() || j < reference.size()) {
            const KeySums sums = next_sums(ours, reference, i, j);
            const Id loan = loan_of(sums.key);
            if (whole.loan != loan) flush_whole(whole, result);
            add_to_concept(sums);
            const LoanInfo& info = loans_[loan];
            if (sums.has_a && sums.has_b) {
                compare_both(info, sums, result);
            } else if (info.ours != kNone && info.reference != kNone) {
                one_side_concept(info, sums, result);
            } else {
                add_to_whole(whole, info, sums);
            }
        }
        flush_whole(whole, result);
    }

    Variance variance(const LoanInfo& info, std::uint64_t key, std::int64_t seq) const {
        Variance v;
        v.loan = std::string{number_of(loan_of(key))};
        v.employee = std::string{employee_of(info)};
        v.concept_code = concepts_[concept_of(key)].code;
        v.seq = seq;
        return v;
    }

    // Largest first. The variances come in key order, so equal sizes stay in
    // the order of the loans, ours first.
    // Sorted as sizes and places, then put in place one cycle at a time, so
    // that millions of variances are not copied into a sorting buffer.
    static void order(std::deque<Variance>& variances) {
        struct Ranked {
            Decimal::MagnitudeKey size;
            std::uint32_t place;
        };
        const auto larger = [](const Ranked& x, const Ranked& y) {
            const std::strong_ordering size = x.size <=> y.size;
            return size != 0 ? size > 0 : x.place < y.place;
        };
        std::vector<Ranked> ranked;
        ranked.reserve(variances.size());
        bool sorted = true;
        for (std::size_t i = 0; i < variances.size(); ++i) {
            const Ranked here{variances[i].difference.magnitude_key(),
                              static_cast<std::uint32_t>(i)};
            sorted = sorted && (ranked.empty() || larger(ranked.back(), here));
            ranked.push_back(here);
        }
        if (sorted) return;
        std::sort(ranked.begin(), ranked.end(), larger);
        // Place k takes the variance at ranked[k].place.
        for (std::size_t start = 0; start < ranked.size(); ++start) {
            if (ranked[start].place == start) continue;
            Variance held = std::move(variances[start]);
            std::size_t k = start;
            for (;;) {
                const std::size_t from = ranked[k].place;
                ranked[k].place = static_cast<std::uint32_t>(k);
                if (from == start) {
                    variances[k] = std::move(held);
                    break;
                }
                variances[k] = std::move(variances[from]);
                k = from;
            }
        }
    }

    // Per accepted entry: whether its loan (and concept, when it names one)
    // is on either side, so that it could accept something.
    std::vector<bool> accepted_that_occur(const std::vector<Keyed>& ours,
                                          const std::vector<Keyed>& reference) {
        const auto has_key = [](const std::vector<Keyed>& keys, std::uint64_t key) {
            const auto at = std::lower_bound(
                keys.begin(), keys.end(), key,
                [](const Keyed& k, std::uint64_t wanted) { return k.key < wanted; });
            return at != keys.end() && at->key == key;
        };
        std::vector<bool> occurs;
        occurs.reserve(settings_.accepted.size());
        for (const AcceptedEntry& entry : settings_.accepted) {
            const std::string_view key = key_of(entry.loan);
            const std::optional<Id> loan =
                loan_table_.find(key, [this](Id id) { return keys_[id]; });
            if (!loan || entry.concept_code.empty()) {
                occurs.push_back(loan.has_value());
                continue;
            }
            const auto code = concept_ids_.find(entry.concept_code);
            const std::uint64_t wanted =
                code == concept_ids_.end() ? 0 : make_key(*loan, code->second);
            occurs.push_back(code != concept_ids_.end() &&
                             (has_key(ours, wanted) || has_key(reference, wanted)));
        }
        return occurs;
    }

    // The code an entry that matches nothing most likely meant: ours for a
    // reference's code the map translates, else the closest of our codes.
    std::optional<std::string> code_meant(const AcceptedEntry& entry,
                                          const std::vector<ConceptTotal>& concepts) const {
        const auto mapped = settings_.concept_map.find(entry.concept_code);
        if (mapped != settings_.concept_map.end()) return mapped->second;
        if (entry.concept_code.empty()) return std::nullopt;
        ClosestName closest{entry.concept_code};
        for (const ConceptTotal& c : concepts) closest.consider(c.concept_code);
        return closest.result();
    }

    // The texts of a loan's entries, each once: "rate; fee".
    static void add_once(std::string& texts, const std::string& text) {
        if (text.empty() || texts.find(text) != std::string::npos) return;
        texts += (texts.empty() ? "" : "; ") + text;
    }

    // Whether `entry` still accepts a variance whose difference is `now`.
    bool holds(const AcceptedEntry& entry, const Decimal& now) const {
        if (!entry.difference) return true;
        const std::optional<Decimal> moved = difference(now, *entry.difference);
        return moved && moved->magnitude() <= settings_.tolerance;
    }

    void apply_accepted(Comparison& result) const {
        // Entry per loan and concept; the first of a repeated pair counts.
        std::map<std::pair<std::string, std::string_view>, std::size_t, std::less<>> entries;
        std::string scratch;
        const auto key = [&](std::string_view loan) {
            return std::string{settings_.loan_key.of(loan, scratch)};
        };
        for (std::size_t k = 0; k < settings_.accepted.size(); ++k) {
            const AcceptedEntry& entry = settings_.accepted[k];
            entries.try_emplace({key(entry.loan), entry.concept_code}, k);
        }
        std::vector<bool> used(settings_.accepted.size(), false);
        for (Variance& v : result.variances) {
            const std::string loan_key = key(v.loan);
            const auto found = entries.find(std::pair{loan_key, std::string_view{v.concept_code}});
            if (found != entries.end()) {
                const AcceptedEntry& entry = settings_.accepted[found->second];
                used[found->second] = true;
                VarianceDetails& details = v.details_to_fill();
                details.reason = entry.reason;
                if (!holds(entry, v.difference)) {
                    details.accepted_for = entry.difference;
                    continue;
                }
                v.accepted = true;
                details.approved_by = entry.approved_by;
                details.approved_on = entry.approved_on;
                ++result.counts.accepted;
                continue;
            }
            if (!v.whole_loan()) continue;
            // A loan that one side lacks, accepted concept by concept: each
            // entry still occurs, and every part accepted accepts the loan.
            const std::vector<Part>& parts = v.details().parts;
            bool every_part = !parts.empty();
            std::string reasons;
            std::string approved_by;
            std::string approved_on;
            for (const Part& part : parts) {
                const auto entry =
                    entries.find(std::pair{loan_key, std::string_view{part.concept_code}});
                if (entry == entries.end()) {
                    every_part = false;
                    continue;
                }
                used[entry->second] = true;
                const AcceptedEntry& accepted = settings_.accepted[entry->second];
                if (!holds(accepted, v.ours ? part.amount : part.amount.negated())) {
                    every_part = false;
                    continue;
                }
                add_once(reasons, accepted.reason);
                add_once(approved_by, accepted.approved_by);
                add_once(approved_on, accepted.approved_on);
            }
            if (every_part) {
                v.accepted = true;
                VarianceDetails& details = v.details_to_fill();
                details.reason = std::move(reasons);
                details.approved_by = std::move(approved_by);
                details.approved_on = std::move(approved_on);
                ++result.counts.accepted;
            }
        }
        for (const auto& [pair, k] : entries) {
            if (used[k]) continue;
            const AcceptedEntry& entry = settings_.accepted[k];
            if (occurring_[k]) {
                result.resolved.push_back(entry);
            } else {
                result.unmatched_accepted.push_back({entry, code_meant(entry, result.concepts)});
            }
        }
        std::sort(result.unmatched_accepted.begin(), result.unmatched_accepted.end(),
                  [](const Comparison::Unmatched& x, const Comparison::Unmatched& y) {
                      return x.entry.line < y.entry.line;
                  });
        std::sort(result.resolved.begin(), result.resolved.end(),
                  [](const AcceptedEntry& x, const AcceptedEntry& y) { return x.line < y.line; });
    }

    const Side& ours_;
    const Side& reference_;
    const Settings& settings_;
    LoanTable loan_table_;
    Id guess_ = 0;
    std::vector<LoanInfo> loans_;
    std::vector<std::string_view> keys_;  // per loan id: its key
    std::deque<std::string> key_texts_;   // keys that are not views of a side's texts
    std::string scratch_;
    std::unordered_map<std::string_view, Id> concept_ids_;
    std::vector<ConceptAccumulator> concepts_;
    std::vector<bool> occurring_;  // per accepted entry
    std::set<std::string, std::less<>> used_map_codes_;
};

}  // namespace

std::string_view class_name(VarianceClass klass) noexcept {
    switch (klass) {
        case VarianceClass::Matched:
            return "matched";
        case VarianceClass::Rounding:
            return "rounding";
        case VarianceClass::Differ:
            return "differ";
        case VarianceClass::OnlyOurs:
            return "only_ours";
        case VarianceClass::OnlyReference:
            return "only_reference";
        case VarianceClass::Employee:
            break;
    }
    return "employee";
}

const VarianceDetails& Variance::details() const noexcept {
    static const VarianceDetails kNone;
    return details_ ? *details_ : kNone;
}

VarianceDetails& Variance::details_to_fill() {
    if (!details_) details_ = std::make_unique<VarianceDetails>();
    return *details_;
}

bool Comparison::clean() const noexcept {
    return std::all_of(variances.begin(), variances.end(),
                       [](const Variance& v) { return v.accepted; });
}

Comparison compare(const Side& ours, const Side& reference, const Settings& settings) {
    return Matcher{ours, reference, settings}.run();
}

}  // namespace talvo::standin::compare
