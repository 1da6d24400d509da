// A parallel run: the postings of one run (ours) compared with another
// system's (the reference), loan by loan and concept by concept.
//
// The data model is plain data, so that every view of a comparison (the
// text report, the variance CSV, the JSON document, a review page) reads the
// same result and works nothing out again:
//
//   Side        the postings of one source, in its order (queue order, CSV rows)
//   Comparison  counts per class, per-concept totals, the variances (largest
//               first), the accepted entries that no longer occur
//
// Matching. A posting's key is its loan number, as the loan key makes it
// (loan_key.h), and concept code, the reference's code first translated by
// the concept map. The postings of one
// key are summed, in their order, and compared as one amount:
//
//   ours 100 + 20 (two PRES entries of L-1), reference 120  -> matched
//   ours 18088, reference 18089                              -> rounding (within 1)
//   ours 50000, reference 49000                              -> differ
//
// A loan that one side lacks altogether is one variance (only_ours or
// only_reference) with no concept: its amount is the loan's total and
// `parts` lists its postings per concept. A concept that one side lacks for
// a loan both sides have is a variance of that key alone.
//
// Sums and differences are exact decimals of the amounts' shortest texts
// (amounts.h): 100.01 - 100 is 0.01, not 0.010000000000005116, and 0.1 + 0.2
// is 0.3. The classes, in this order of test: matched when |difference| <=
// tolerance, rounding when <= rounding, else differ.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/compare/amounts.h"
#include "standin/compare/loan_key.h"
#include "standin/run_data.h"

namespace talvo::standin::compare {

// One posting as its source holds it. The texts are views into the Side
// that holds the posting, valid while that Side lives.
struct Posting {
    std::string_view loan;
    std::string_view employee;      // empty when the source has none
    std::string_view concept_code;  // as the source writes it, before any map
    double amount = 0;
    std::int64_t seq = 0;  // from 1: queue order, or the data row of a CSV
};

enum class SourceKind : std::uint8_t {
    RunFile,         // settled now
    Database,        // a saved run
    ResultDocument,  // written by `talvo run --json`
    PostingsCsv,     // another system's export, or `talvo results --csv`
};

// What a source tells of the run it holds and of the file read, for the
// record of what was compared; empty where it tells nothing.
struct SourceFacts {
    // A saved run's period code; a postings CSV's period column's values, ", " apart.
    std::string period;
    std::string year;   // GLO:ANO
    std::string month;  // GLO:MES
    std::string payroll_type;
    // The module that settled it: "sha256 HEX" of the file settled with now,
    // or what a saved run recorded ("fnv1a-64 HEX").
    std::string module_hash;
    // Of the file read; none for a run file read from a pipe or standard
    // input, which cannot be read again.
    std::optional<std::string> sha256;
};

// What the outputs show for a side with no SHA-256.
inline constexpr std::string_view kNotHashed = "none (not a file: a pipe or standard input)";

// "run file", "database", "result document", "postings CSV".
std::string kind_name(SourceKind kind);

// The postings of one side and where they came from.
class Side {
public:
    Side(SourceKind kind, std::string path);
    Side(Side&&) noexcept;
    Side& operator=(Side&&) noexcept;
    ~Side();

    SourceKind kind() const noexcept { return kind_; }
    const std::string& path() const noexcept { return path_; }
    // The saved run's id (Database), else 0.
    std::int64_t run_id() const noexcept { return run_id_; }
    void set_run_id(std::int64_t run_id) noexcept { run_id_ = run_id; }
    // "pay.db, run 3 (database)", "ref.csv (postings CSV)", ...
    std::string description() const;
    SourceFacts& facts() noexcept { return facts_; }
    const SourceFacts& facts() const noexcept { return facts_; }

    const std::vector<Posting>& postings() const noexcept { return postings_; }
    // Appends a posting, its texts copied into the side; seq is the count so far.
    void add(std::string_view loan, std::string_view employee, std::string_view concept_code,
             double amount);
    void reserve(std::size_t postings) { postings_.reserve(postings); }

    // A postings CSV's period column: each value it holds, with the line it
    // is first on.
    const NameMap<std::int64_t>& periods() const noexcept { return periods_; }
    void add_period(std::string_view value, std::int64_t line);

private:
    struct TextStore;
    SourceKind kind_;
    std::string path_;
    std::int64_t run_id_ = 0;
    SourceFacts facts_;
    std::vector<Posting> postings_;
    NameMap<std::int64_t> periods_;
    std::unique_ptr<TextStore> texts_;
};

// Postings added to any side so far in this process, for a progress line
// drawn on another thread.
std::uint64_t postings_added() noexcept;

// Employee: a loan both sides have, each with another employee number (the
// reference's given); a variance of the loan, with no concept nor amount.
enum class VarianceClass : std::uint8_t {
    Matched,
    Rounding,
    Differ,
    OnlyOurs,
    OnlyReference,
    Employee
};
inline constexpr std::size_t kClasses = 6;

// "matched", "rounding", "differ", "only_ours", "only_reference", "employee".
std::string_view class_name(VarianceClass klass) noexcept;

// `--accepted FILE`: a known, explained variance, by loan and our concept
// code. A loan that one side lacks altogether is accepted by an entry with
// an empty concept, or by one entry for each of its concepts. An entry
// with a difference accepts the variance only while its difference stays
// within the tolerance of that one; without, it accepts any amount.
struct AcceptedEntry {
    AcceptedEntry() = default;
    AcceptedEntry(std::string loan_number, std::string code, std::string why,
                  std::int64_t file_line, std::optional<Decimal> accepted_difference = {})
        : loan(std::move(loan_number)),
          concept_code(std::move(code)),
          reason(std::move(why)),
          line(file_line),
          difference(accepted_difference) {}
    std::string loan;
    std::string concept_code;
    std::string reason;
    std::int64_t line = 0;  // in its file, for messages
    std::optional<Decimal> difference;
    std::string approved_by;
    std::string approved_on;
};

struct Settings {
    Decimal tolerance;                       // at most this apart: matched
    Decimal rounding = Decimal::integer(1);  // at most this apart: rounding
    // `--map FILE`: reference code -> our code, applied before matching.
    NameMap<std::string> concept_map;
    std::vector<AcceptedEntry> accepted;
    LoanKey loan_key;  // of both sides and of the accepted entries
};

// The loan settled again with every trace setting answered on.
struct Explanation {
    // Each posting in words and figures (standin/settle/posting_words.h).
    std::vector<std::string> words;
    std::vector<std::string> trace;     // its trace lines, in order
    std::vector<ServiceCall> services;  // every service call with its answer
    // The postings of this settlement, concept code and amount.
    std::vector<std::pair<std::string, double>> postings;
    // False when they are not exactly what the run posted for the loan: a
    // fault, which every output shows loudly, with `mismatch` saying how.
    bool postings_match = true;
    std::string mismatch;
};

// The loan settled again with one input changed at a time
// (standin/compare/diagnosis.h): the alternatives that reproduce the
// reference's amount.
struct Finding {
    std::string_view alternative;  // its name in the catalogue
    std::string text;              // "MSP:Tipo_Ano were 360 (it is J)"
};
struct Diagnosis {
    std::size_t tried = 0;        // alternatives that changed an input
    std::size_t settlements = 0;  // of the loan, the first two included
    std::vector<Finding> matches;
};

// One concept's amount of a loan that one side lacks altogether.
struct Part {
    std::string concept_code;
    Decimal amount;
};

// What only some variances carry: an employee variance's other number, the
// words of an accepted entry, a whole loan's parts, a diagnosis (of the
// first few thousand at most).
struct VarianceDetails {
    std::string reference_employee;  // an employee variance: the reference's
    std::string reason;              // of the accepted entry, or of one that no longer holds
    std::string approved_by;
    std::string approved_on;
    // An entry's difference that no longer holds: "accepted for D, now E".
    std::optional<Decimal> accepted_for;
    std::vector<Part> parts;  // a whole loan: its postings per concept
    // When the variance was diagnosed.
    std::shared_ptr<const Diagnosis> diagnosis;
};

struct Variance {
    std::string loan;
    std::string employee;  // ours when we have it, else the reference's
    // Empty for a loan that one side lacks altogether (see details().parts).
    std::string concept_code;
    std::optional<Decimal> ours;  // nullopt: that side has no posting
    std::optional<Decimal> reference;
    Decimal difference;  // ours - reference, a missing side taken as 0
    VarianceClass klass = VarianceClass::Differ;
    bool accepted = false;
    // When the loan's inputs are at hand; the variances of one loan share it.
    std::shared_ptr<const Explanation> explanation;
    std::int64_t seq = 0;  // the first posting's seq (ours, else the reference's)

    bool whole_loan() const noexcept {
        return concept_code.empty() && klass != VarianceClass::Employee;
    }
    // Empty details when it has none.
    const VarianceDetails& details() const noexcept;
    // Its details, made empty when it has none yet.
    VarianceDetails& details_to_fill();

private:
    // Held apart, so that a comparison where every posting differs keeps one
    // pointer a variance for them (8 bytes, not 200 of empty texts and pointers).
    std::unique_ptr<VarianceDetails> details_;
};

struct Counts {
    std::int64_t matched = 0;  // keys
    std::int64_t rounding = 0;
    std::int64_t differ = 0;
    std::int64_t only_ours = 0;  // keys, and loans that one side lacks, each once
    std::int64_t only_reference = 0;
    std::int64_t employee = 0;  // loans
    std::int64_t accepted = 0;  // variances accepted, of the five classes above
};

// Variances of one class, open or accepted: how many, and the sum of the
// sizes of their differences (so that an only_ours of 500 and an
// only_reference of -500 add up to 1000, not to nothing).
struct Tally {
    std::int64_t count = 0;
    Decimal amount;
};

struct ClassTally {
    Tally open;      // matched keys count here, within --tolerance
    Tally accepted;  // none for matched
};

struct ConceptTotal {
    std::string concept_code;  // after the map
    Decimal ours;
    Decimal reference;
    Decimal difference;
};

// One side of a comparison, as every output records it.
struct ComparedSide {
    std::string description;  // Side::description()
    std::string path;
    std::string kind;         // "run file", "database", "result document", "postings CSV"
    std::int64_t run_id = 0;  // a saved run's, else 0
    SourceFacts facts;
};

// "period P (year Y, month M)", "period P", "year Y, month M"; empty when
// the facts tell no period.
std::string period_description(const SourceFacts& facts);

// A file an option named, read for the comparison.
struct FileRead {
    std::string name;  // "map", the option's name
    std::string path;
    std::string sha256;
};

// An option as given, or its default when not given.
struct OptionSetting {
    std::string name;  // "tolerance", as the workbook's Summary names it
    std::string value;
    bool given = false;
};

// What was compared and how: both sides, every file read, every option and
// the program; empty until the command fills it in.
// The side as a comparison records it.
ComparedSide compared_side(const Side& side);

struct ComparedSources {
    ComparedSide ours;
    ComparedSide reference;
    std::vector<FileRead> files;
    std::vector<OptionSetting> options;
    std::string program;  // "talvo 1.2.0"
};

struct Comparison {
    std::string ours_source;  // Side::description()
    std::string reference_source;
    ComparedSources sources;
    LoanKey loan_key;  // how the loans were matched
    Counts counts;
    // Per class, in the order of VarianceClass: open and accepted apart.
    std::array<ClassTally, kClasses> classes;
    std::vector<ConceptTotal> concepts;  // in order of first appearance, ours first
    // Every class but matched, largest |difference| first; a deque, as a
    // vector of millions would move them all each time it grows.
    std::deque<Variance> variances;
    std::vector<AcceptedEntry> resolved;  // accepted entries that no longer occur
    // Accepted entries whose loan and concept neither side has: they could
    // never accept anything, each with the code meant when one is close.
    struct Unmatched {
        AcceptedEntry entry;
        std::optional<std::string> meant;  // our concept code
    };
    std::vector<Unmatched> unmatched_accepted;
    std::vector<std::string> unused_map_codes;  // reference codes the reference never posts

    // Every posting matched or accepted: the exit status 0.
    bool clean() const noexcept;
};

// An amount, or a sum of a key's postings, that is not finite, beyond the
// range of a real or beyond the digits a decimal holds: no difference can be
// worked out from it. `seq` is the posting of
// that side where it was reached; the caller names its place in the file.
struct AmountRangeError : std::runtime_error {
    AmountRangeError(const std::string& what, bool on_reference, std::int64_t posting_seq)
        : std::runtime_error(what), reference(on_reference), seq(posting_seq) {}
    bool reference;
    std::int64_t seq;
};

// Throws AmountRangeError for a side whose amounts are beyond a real's range.
Comparison compare(const Side& ours, const Side& reference, const Settings& settings);

}  // namespace talvo::standin::compare
