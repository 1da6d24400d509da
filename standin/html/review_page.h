// The review page: one self-contained HTML file that shows a settled run, or
// a run compared with a reference, to the people who sign it off.
//
// The page is written from a plain model (ReviewPage below) that the callers
// fill: run_page.h from a settlement, comparison_page.h from a comparison.
// It opens offline in any current browser: styles, charts (SVG drawn here)
// and its one small script (the loan search) are inline, and its content
// security policy lets it load nothing at all. Amounts are shown as the text
// report of what the page shows writes them (PageAmount), so a total on the
// page is character for character the report's.
//
// Sections, in order: the header facts of each side; totals per concept (bar
// chart and table); how amounts are spread (a histogram per concept code and
// the loans that post nothing); with a comparison, the counts per class
// (chart and table) and the variances, largest first, each with its
// explanation folded under it; then the loan table with its search box.
// Every chart has a text alternative (its title and description, and the
// table that holds its figures); tables have real headers; printing opens
// every folded part and hides the search box.
//
// Size: the page holds the loans it is given, so a caller keeps the loan
// table and the variances within kMaxLoanRows and kMaxVariances (about 300
// bytes a row): a 1,000,000-loan run gives a page of a few megabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/real_text.h"

namespace talvo::standin::html {

// The most loans the loan table shows, and the most variances listed.
inline constexpr std::size_t kMaxLoanRows = 10000;
inline constexpr std::size_t kMaxVariances = 2000;
// The variances, largest first, whose explanation the page holds.
inline constexpr std::size_t kMaxExplained = 200;
// The findings of a variance's diagnosis that the page shows, at most.
inline constexpr std::size_t kMaxFindingsShown = 3;
// The largest postings of each concept code that the loan table keeps.
inline constexpr std::size_t kLargestPerConcept = 100;
// Loans of each chunk of the loan table (laid out as it is scrolled to).
inline constexpr std::size_t kLoansPerChunk = 250;
// Bars of a histogram, at most.
inline constexpr std::size_t kHistogramBins = 20;

// An amount as the page writes it, and its value for the charts. From a
// real alone, the text is its real text, as `talvo run` writes its totals; a
// posting gives the digits every output gives it (posted_amount_text), a
// comparison the exact text it works out.
struct PageAmount {
    PageAmount(double amount)
        : value(amount), text(talvo::real_text(amount)) {}  // NOLINT: implicit by design
    PageAmount(double amount, std::string shown) : value(amount), text(std::move(shown)) {}
    double value;
    std::string text;
};

// What is known of one side of the page; an empty text or an absent count is
// not known (a postings CSV has no period or module).
struct SideFacts {
    std::string title;   // "Run", "Ours", "Reference"
    std::string source;  // as named on the command line
    std::string period;  // "01.03.2024 to 31.03.2024"
    std::string year_month;
    std::string payroll_type;
    std::string module_hash;
    std::string settled_at;
    std::optional<std::uint64_t> loans;
    std::uint64_t postings = 0;
    PageAmount total = 0.0;
    std::string label;  // a saved run's label (talvo run --save --label); empty: none
};

// A row of the totals table. With one side only `ours` and `entries` are
// shown; with two, an absent amount is a concept that side does not post.
struct ConceptTotal {
    std::string concept_code;
    std::string role;  // "interest", "instalment", "charge"; empty when not known
    std::uint64_t entries = 0;
    std::optional<PageAmount> ours;
    std::optional<PageAmount> reference;
    std::optional<PageAmount> difference;
};

// Bin i counts the amounts in [lower + i * width, lower + (i + 1) * width);
// the last bin also holds its upper bound.
struct Histogram {
    std::string title;
    double lower = 0;
    double width = 0;
    std::vector<std::uint64_t> counts;
};

// Counts `amounts` in at most `bins` bins of a round width (1, 2, 2.5 or 5
// times a power of ten) whose edges are multiples of it. Amounts that are not
// finite are left out; no amount gives no bin.
Histogram make_histogram(std::string title, std::span<const double> amounts,
                         std::size_t bins = kHistogramBins);

// The variances of one class, open and accepted apart; amounts are the sums
// of their differences' sizes, as the comparison writes them.
struct ClassCount {
    std::string name;         // "matched", "rounding", "differ", ...
    std::uint64_t count = 0;  // open (matched: the keys matched)
    std::string amount;
    std::optional<std::uint64_t> accepted;  // none for matched
    std::string accepted_amount;
};

struct Variance {
    std::string loan;
    std::string employee;
    std::string concept_code;
    std::optional<PageAmount> ours;
    std::optional<PageAmount> reference;
    std::optional<PageAmount> difference;
    std::string variance_class;
    bool accepted = false;
    // Accepted: its reason; open: an acceptance that no longer holds, if any.
    std::string reason;
    std::vector<std::string> explanation;  // lines, shown folded; none: not at hand
    std::vector<std::string> diagnosis;    // lines, shown open; none: not diagnosed
};

struct Comparison {
    std::vector<ClassCount> classes;  // in the order shown
    std::vector<Variance> variances;  // largest first
    std::uint64_t variances_left_out = 0;
    std::vector<std::string> resolved;  // accepted entries that no longer occur
};

struct LoanPosting {
    std::string concept_code;
    std::optional<PageAmount> ours;
    std::optional<PageAmount> reference;  // with a comparison
    std::string variance_class;  // with a comparison: "matched" or its variance's class_name()
    bool accepted = false;       // its variance
};

struct LoanRow {
    std::string loan;
    std::string employee;
    std::vector<LoanPosting> postings;
    std::string why;  // why it is shown: "variance", "largest INT", "no posting"
};

struct ReviewPage {
    std::vector<SideFacts> sides;  // one, or two with a comparison
    std::vector<ConceptTotal> totals;
    std::vector<Histogram> spreads;
    // Not known when the sources hold postings only.
    std::optional<std::uint64_t> loans_without_posting;
    std::optional<Comparison> comparison;
    std::vector<LoanRow> loans;        // in the order shown
    std::uint64_t loans_left_out = 0;  // loans of the run not in `loans`
    std::string loans_rule;            // which loans the table holds, in words
};

// Writes the page as UTF-8; texts of the model are shown with every
// ill-formed part replaced by U+FFFD and escaped for HTML.
void write_review_page(const ReviewPage& page, std::ostream& out);

}  // namespace talvo::standin::html
