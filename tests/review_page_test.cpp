// The review page: its histograms, the loans its table keeps, the page
// written from its model (escaping, charts, the size budget), and a run's
// page against the text report of the same run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nettle/base64.h>
#include <nettle/sha2.h>

#include "core/records.h"
#include "standin/compare/comparison.h"
#include "standin/html/comparison_page.h"
#include "standin/html/loan_selection.h"
#include "standin/html/review_page.h"
#include "standin/html/run_page.h"
#include "standin/output/report.h"
#include "standin/trailing_blanks.h"

namespace {

using namespace talvo::standin;
using namespace talvo::standin::html;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The search resumes one character after the start of the last match, so overlapping occurrences
// would count separately. The tests pass whole tag openings or phrases, which cannot overlap
// themselves.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

std::string page_of(const ReviewPage& model) {
    std::ostringstream out;
    write_review_page(model, out);
    return out.str();
}

TEST(ReviewPageHistogram, RoundBinsFromAMultipleOfTheirWidth) {
    const struct {
        std::vector<double> amounts;
        double lower;
        double width;
        // One count per bin, from the bin that starts at `lower` to the bin that holds the largest
        // amount; no empty bins follow it. For -30 and 30 at width 5 the largest amount falls in
        // bin 60 / 5 = 12, so thirteen counts are expected.
        std::vector<std::uint64_t> counts;
    } cases[] = {
        // 19 apart in 20 bins: width 1, one amount each.
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
         1,
         1,
         std::vector<std::uint64_t>(20, 1)},
        {{0.5, 0.5, 99.5}, 0, 5, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        // 5 * 20 from 100 ends at 200, which no bin of width 5 holds: width 10.
        {{100, 200}, 100, 10, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {{-30, 30}, -30, 5, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {{12.5}, 12, 1, {1}},                         // one amount: one bin of 1
        {{7, kInf, -kInf, std::nan("")}, 7, 1, {1}},  // what is not finite is left out
        {{}, 0, 0, {}},
        {{kInf}, 0, 0, {}},
    };
    for (const auto& c : cases) {
        const Histogram histogram = make_histogram("t", c.amounts);
        // Exact comparison of doubles works here because the expected lower edges and widths are
        // whole numbers, which a double holds exactly.
        EXPECT_EQ(histogram.lower, c.lower) << ::testing::PrintToString(c.amounts);
        EXPECT_EQ(histogram.width, c.width) << ::testing::PrintToString(c.amounts);
        EXPECT_EQ(histogram.counts, c.counts) << ::testing::PrintToString(c.amounts);
    }
}

// The distance from -1e308 to 1e308 is 2e308, more than a double can hold, so subtracting the ends
// gives infinity and no finite width follows from it. All three amounts must still be counted, in
// a single bin.
TEST(ReviewPageHistogram, ARangeNoWidthCoversGivesOneBinAndAPage) {
    const std::vector<double> amounts{-1e308, 1e308, 0};
    const Histogram histogram = make_histogram("wide", amounts);
    EXPECT_EQ(histogram.counts, std::vector<std::uint64_t>{3});
    ReviewPage model;
    model.sides.push_back({});
    model.spreads.push_back(histogram);
    // The histogram also has to pass through the writer: its one bin must reach the page with its
    // count of 3.
    EXPECT_NE(page_of(model).find("data-count=\"3\""), std::string::npos);
}

// Builds a row as the selection receives it: our amounts alone, no reference figure, no variance
// class and no reason. The reason is left empty because LoanSelection fills it in when it keeps
// the loan.
LoanRow loan(std::string number, std::vector<std::pair<std::string, double>> postings) {
    LoanRow row{number, "E-" + number, {}, {}};
    for (auto& [code, amount] : postings) row.postings.push_back({code, amount, std::nullopt, {}});
    return row;
}

// Keeps the order of the rows, so a comparison with its result checks the order in which the
// selection returns them as well as which loans it kept.
std::vector<std::string> numbers_and_reasons(const std::vector<LoanRow>& rows) {
    std::vector<std::string> shown;
    for (const LoanRow& row : rows) shown.push_back(row.loan + ": " + row.why);
    return shown;
}

TEST(ReviewPageLoans, TheLargestPostingsOfEachConceptTheEarlierOfEqualOnes) {
    // At most 2 loans are kept per concept, with room for 100 in the table, so the room never
    // decides here. For INT the amounts are 5, 9, 7, 9, 9: L1 and L3 stay, and the equal 9 of L4
    // comes too late to displace them. For PRES, 100 and 50 keep L0 and L2.
    LoanSelection selection{2, 100};
    selection.add(loan("L0", {{"INT", 5}, {"PRES", 100}}));
    selection.add(loan("L1", {{"INT", 9}}));
    selection.add(loan("L2", {{"INT", 7}, {"PRES", 50}}));
    selection.add(loan("L3", {{"INT", 9}}));
    selection.add(loan("L4", {{"INT", 9}, {"PRES", 1}}));
    selection.add(loan("L5", {}));
    // Loans that are not kept count as well: L4 is among the six seen although the table does not
    // show it.
    EXPECT_EQ(selection.loans_seen(), 6u);
    EXPECT_EQ(selection.loans_without_posting(), 1u);
    // The rows come back in the order the loans were added, not grouped by reason or sorted by
    // amount.
    EXPECT_EQ(numbers_and_reasons(selection.take()),
              (std::vector<std::string>{"L0: largest PRES", "L1: largest INT", "L2: largest PRES",
                                        "L3: largest INT", "L5: posts nothing"}));
}

TEST(ReviewPageLoans, VariancesFirstThenTheLargestThenThoseThatPostNothing) {
    const struct {
        std::size_t room;
        std::vector<std::string> shown;
    } cases[] = {
        {3, {"L1: variance", "L3: variance", "L5: variance"}},  // the three largest variances
        {5, {"L0: variance", "L1: variance", "L3: variance", "L4: largest INT", "L5: variance"}},
        {6,
         {"L0: variance", "L1: variance", "L2: posts nothing", "L3: variance", "L4: largest INT",
          "L5: variance"}},
    };
    for (const auto& c : cases) {
        // One loan per concept, so L4 with its 8 is the one kept for INT. The room is then filled
        // by priority: variances, the largest postings, and last the loans that post nothing.
        LoanSelection selection{1, c.room};
        // The second argument ranks the loan's variance, with 0 the largest. With room for three,
        // ranks 0, 1 and 2 (L1, L3, L5) stay and L0 with rank 5 gives way, although it was added
        // first. A loan added without a rank has no variance.
        selection.add(loan("L0", {{"INT", 1}}), 5);
        selection.add(loan("L1", {{"INT", 2}}), 0);
        selection.add(loan("L2", {}));
        selection.add(loan("L3", {{"INT", 3}}), 1);
        selection.add(loan("L4", {{"INT", 8}}));
        selection.add(loan("L5", {{"INT", 3}}), 2);
        EXPECT_EQ(numbers_and_reasons(selection.take()), c.shown) << c.room;
    }

    // In the cases above the loan with the largest INT has no variance. Here one loan qualifies
    // both ways and must appear once, with its two reasons joined by a comma.
    LoanSelection both{1, 10};
    both.add(loan("L0", {{"INT", 4}}), 0);
    EXPECT_EQ(numbers_and_reasons(both.take()),
              std::vector<std::string>{"L0: variance, largest INT"});
}

ReviewPage one_run_page() {
    ReviewPage model;
    model.sides.push_back(
        {"Run", "run.json", "01.03.2024 to 31.03.2024", "2024/03", "", "", "", 3, 3, 60.5, ""});
    model.totals = {{"INT", "interest", 2, 50.25, {}, {}},
                    {"PRES", "instalment", 1, 10.25, {}, {}}};
    model.spreads = {make_histogram("INT", std::vector<double>{20, 30.25}),
                     make_histogram("PRES", std::vector<double>{10.25})};
    model.loans = {loan("P-1", {{"INT", 20}, {"PRES", 10.25}}), loan("P-2", {})};
    model.loans_left_out = 1;
    return model;
}

TEST(ReviewPageWriter, ChartsWithTheirFiguresAndTextAlternatives) {
    // The fixture has two concepts with a spread each, so the three charts are the totals chart
    // and two histograms. Each needs the image role and a description for readers who cannot see
    // it.
    const std::string page = page_of(one_run_page());
    EXPECT_EQ(count(page, "<rect class=\"bar ours\""), 2u);  // a bar per concept
    EXPECT_EQ(count(page, "<svg"), 3u);
    EXPECT_EQ(count(page, "role=\"img\""), 3u);
    EXPECT_EQ(count(page, "<desc id="), 3u);
    EXPECT_NE(page.find("<td class=\"n ours\">50.25</td>"), std::string::npos);
    EXPECT_NE(page.find("<td>60.5</td>"), std::string::npos);  // the grand total
    EXPECT_NE(page.find("The table shows 2 loans; 1 loan is left out."), std::string::npos);
    // The same three loans split the other way round, so that singular and plural are checked in
    // both halves of the sentence.
    ReviewPage one_shown = one_run_page();
    one_shown.loans.pop_back();
    one_shown.loans_left_out = 2;
    EXPECT_NE(page_of(one_shown).find("The table shows 1 loan; 2 loans are left out."),
              std::string::npos);
    // P-1 has two postings, so its heading cell spans two rows instead of being repeated on the
    // second.
    EXPECT_NE(page.find("<tbody><tr><th scope=\"rowgroup\" rowspan=\"2\">P-1</th>"),
              std::string::npos);
    // The model carries no comparison, so the section for it must be absent altogether, not
    // present and empty.
    EXPECT_EQ(page.find("id=\"comparison\""), std::string::npos);
    // Nothing to fetch, and a policy that would refuse it.
    EXPECT_NE(page.find("content=\"default-src 'none'"), std::string::npos);
    EXPECT_FALSE(std::regex_search(page, std::regex{"https?:|src=|url\\("}));
}

// A long loan table comes in chunks that the browser lays out as they are
// scrolled to, each with its own header row.
TEST(ReviewPageWriter, TheLoanTableComesInChunksWithTheirHeaders) {
    // The sizes sit on the edges of the chunking: no loan, a single one, exactly one full chunk,
    // one loan more than that, and several full chunks with no remainder.
    for (const std::size_t loans :
         {std::size_t{0}, std::size_t{1}, kLoansPerChunk, kLoansPerChunk + 1, 3 * kLoansPerChunk}) {
        ReviewPage model = one_run_page();
        // The same loan is repeated throughout; the writer must give each row its own group and
        // not merge equal neighbours.
        model.loans.assign(loans, loan("P-1", {{"INT", 1}}));
        const std::string page = page_of(model);
        // Division rounded up: no loans give no chunk, kLoansPerChunk loans give one, and one loan
        // more gives two. An empty table therefore has no header row either.
        const std::size_t chunks = (loans + kLoansPerChunk - 1) / kLoansPerChunk;
        EXPECT_EQ(count(page, "<div class=\"loan-chunk\"><table>"), chunks) << loans;
        EXPECT_EQ(count(page, "<th scope=\"col\">Shown for</th>"), chunks) << loans;
        EXPECT_EQ(count(page, "</table></div>"), chunks) << loans;
        EXPECT_EQ(count(page, "<th scope=\"rowgroup\""), loans) << loans;
    }
}

TEST(ReviewPageWriter, TextsAreEscapedAndMadeValid) {
    ReviewPage model = one_run_page();
    model.sides[0].source = "a<b>&\"'.json";
    // The byte C3 opens a two-byte UTF-8 sequence, and here nothing follows it, so the concept
    // code is not valid UTF-8.
    model.loans = {loan("<script>x</script>", {{"I\xC3", 1}})};
    model.loans[0].employee = "tab\there";
    const std::string page = page_of(model);
    EXPECT_NE(page.find("a&lt;b&gt;&amp;&quot;&#39;.json"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<script>x"), std::string::npos);
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. It stands in for the broken
    // byte while the valid letter before it is kept.
    EXPECT_NE(page.find("I\xEF\xBF\xBD"), std::string::npos);
    // A tab is valid UTF-8 but is replaced as well. In this literal the escape ends before the h
    // because h is not a hex digit; a following letter from a to f would be read as part of the
    // escape.
    EXPECT_NE(page.find("tab\xEF\xBF\xBDhere"), std::string::npos);
    EXPECT_EQ(count(page, "<script>"), 1u);  // the page's own
}

// A CSP hash source of `text`, as a browser works it out.
std::string sha256_source(const std::string& text) {
    sha256_ctx context{};
    sha256_init(&context);
    // The hash covers exactly the bytes between the tags, including line breaks and leading
    // blanks, so a single added blank in the script or style gives another value.
    sha256_update(&context, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    // The 32 bytes of the digest become 44 characters, padding included. The raw encoder writes
    // into memory it is given and adds no terminating null, so the string must have its full
    // length beforehand.
    std::string encoded(BASE64_ENCODE_RAW_LENGTH(sizeof digest), '\0');
    base64_encode_raw(encoded.data(), sizeof digest, digest);
    return "'sha256-" + encoded + "'";
}

// The policy lets run only the page's own script and style sheet, by their
// hashes: no 'unsafe-inline', and nothing on the page that only
// 'unsafe-inline' would allow (a style or an event attribute).
TEST(ReviewPageWriter, ThePolicyPinsThePagesOwnScriptAndStyleByHash) {
    // A second page, with a reference side and a comparison, goes through the same checks, because
    // it has parts that the page of a single run lacks.
    ReviewPage model = one_run_page();
    model.sides.push_back({"Reference", "ref.csv", "", "", "", "", "", std::nullopt, 2, 60, ""});
    model.comparison = Comparison{{{"matched", 1, "0", std::nullopt, ""}}, {}, 0, {}};
    for (const std::string& page : {page_of(one_run_page()), page_of(model)}) {
        // The matches hold iterators into `page`, not copies of its text, so they may be used only
        // while that string exists and is unchanged.
        std::smatch policy, style, script;
        ASSERT_TRUE(std::regex_search(
            page, policy,
            std::regex{"http-equiv=\"Content-Security-Policy\" content=\"([^\"]*)\""}));
        // This pattern stops at any `<`, so it matches only while the style sheet contains none.
        ASSERT_TRUE(std::regex_search(page, style, std::regex{"<style>([^<]*)</style>"}));
        // A dot does not match line breaks in this regex grammar, hence the class of blanks and
        // non-blanks. The lazy repeat ends at the first closing tag.
        ASSERT_TRUE(std::regex_search(page, script, std::regex{"<script>([\\s\\S]*?)</script>"}));
        // The whole policy is compared, not searched, so an additional directive or a second
        // source fails here too.
        EXPECT_EQ(policy[1].str(), "default-src 'none'; style-src " + sha256_source(style[1]) +
                                       "; script-src " + sha256_source(script[1]));
        EXPECT_EQ(count(page, "<script"), 1u);
        EXPECT_EQ(count(page, "<style"), 1u);
        // The pattern runs over the whole page, script text included: a blank followed by a word
        // starting with `on` and directly by `=` would match inside the script as well.
        EXPECT_FALSE(std::regex_search(page, std::regex{" (style|on[a-z]+)="}));
    }
}

TEST(ReviewPageWriter, AComparisonShowsBothSidesClassesAndFoldedExplanations) {
    ReviewPage model = one_run_page();
    model.sides.push_back({"Reference", "ref.csv", "", "", "", "", "", std::nullopt, 2, 60, ""});
    // Only INT gets a reference total and a difference. PRES keeps both unset, so the page must
    // show how it writes a missing figure beside a present one.
    model.totals[0].reference = 50;
    model.totals[0].difference = 0.25;
    model.comparison = Comparison{
        {{"matched", 1, "0", std::nullopt, ""},
         {"rounding", 0, "0", 1, "0.25"},
         {"differ", 0, "0", 0, "0"},
         {"only_ours", 1, "10.25", 0, "0"},
         {"only_reference", 0, "0", 0, "0"}},
        {{"P-1",
          "E-1",
          "INT",
          20,
          19.75,
          0.25,
          "rounding",
          true,
          "known",
          {"INICIA TALVO P-1"},
          {"the reference matches if MSP:Tipo_Ano were <J> (it is 360)", "1 more"}},
         {"P-9", "E-9", "PRES", 10.25, std::nullopt, 10.25, "only_ours", false, "", {}, {}}},
        7,
        {"P-5,INT"}};
    const std::string page = page_of(model);
    EXPECT_EQ(count(page, "<rect class=\"bar ours\""), 2u);
    // PRES has no reference total, yet a reference bar is expected for it, so the chart keeps a
    // pair of bars per concept.
    EXPECT_EQ(count(page, "<rect class=\"bar reference\""), 2u);
    // Classes with a count of zero keep their bar, so the five given classes yield five bars.
    EXPECT_EQ(count(page, "<rect class=\"bar class\""), 5u);
    EXPECT_NE(page.find("<td class=\"n reference\">50</td><td class=\"n difference\">0.25</td>"),
              std::string::npos);
    EXPECT_NE(page.find("<td class=\"n reference absent\">–</td>"), std::string::npos);
    // The second variance has an empty explanation and must not produce a folded block of its own,
    // hence exactly one.
    EXPECT_EQ(
        count(page, "<details><summary>Explanation (1 lines)</summary><pre>INICIA TALVO P-1\n"),
        1u);
    EXPECT_NE(page.find("yes</span>: known"), std::string::npos);
    EXPECT_EQ(count(page, "<tr class=\"diagnosis\">"), 1u);
    // The two findings are joined by a semicolon into one cell, and the angle brackets in the
    // first are escaped like other text from the data.
    EXPECT_NE(page.find("Diagnosis: the reference matches if MSP:Tipo_Ano were &lt;J&gt; (it is "
                        "360); 1 more</td>"),
              std::string::npos);
    // An accepted variance stands apart, and its class's accepted count and amount.
    EXPECT_EQ(count(page, "<tbody class=\"accepted-variance\"><tr><th scope=\"row\">P-1<"), 1u);
    // The P-9 variance is not accepted and must not carry the mark.
    EXPECT_EQ(count(page, "class=\"accepted-variance\""), 1u);
    EXPECT_NE(
        page.find("<th scope=\"row\">rounding</th><td class=\"n\">0</td><td class=\"n\">0</td>"
                  "<td class=\"n accepted\">1</td><td class=\"n accepted\">0.25</td>"),
        std::string::npos);
    // Matched has no accepted count at all, which is written as a dash. That differs from a count
    // of 0, which the class `differ` has.
    EXPECT_NE(page.find("<th scope=\"row\">matched</th><td class=\"n\">1</td><td class=\"n\">0</td>"
                        "<td class=\"n absent\">–</td>"),
              std::string::npos);
    EXPECT_NE(page.find("7 smaller variances are left out"), std::string::npos);
    EXPECT_NE(page.find("<li>P-5,INT</li>"), std::string::npos);
    model.comparison->variances_left_out = 1;
    EXPECT_NE(page_of(model).find("1 smaller variance is left out;"), std::string::npos);
}

// The fullest page the limits allow, with every text as long as its field:
// it must stay well under 10 MB, whatever the size of the run behind it.
TEST(ReviewPageWriter, TheFullestPageStaysUnderTenMegabytes) {
    // Loan number and employee are filled to the 56 and 20 characters of their fields, so that
    // each repeated row has its greatest length.
    const std::string loan_number(56, 'L');
    const std::string employee(20, 'E');
    ReviewPage model;
    model.sides = {{"Ours", "a.db", "", "", "", "", "", 1000000, 2100000, 1e12, ""},
                   {"Reference", "b.csv", "", "", "", "", "", std::nullopt, 2100000, 1e12, ""}};
    std::vector<double> amounts;
    for (int i = 0; i < 30; ++i) {
        model.totals.push_back(
            {"C" + std::to_string(i), "interest", 70000, 123456789.125, 123456789.5, -0.375});
        model.spreads.push_back(make_histogram("C", std::vector<double>{0, 1e6}));
    }
    Comparison comparison;
    for (const char* name : {"matched", "rounding", "differ", "only_ours", "only_reference"}) {
        comparison.classes.push_back({name, 400000, "123456789012.5", 400000, "123456789012.5"});
    }
    const std::vector<std::string> explanation(20, std::string(120, 'x'));
    // A finding names two inputs, each cut at 200 bytes.
    std::vector<std::string> diagnosis(kMaxFindingsShown, std::string(450, 'd'));
    // One line beyond the limit on findings, as for a variance that has more findings than are
    // shown.
    diagnosis.emplace_back("26 more, which --json lists");
    for (std::size_t i = 0; i < kMaxVariances; ++i) {
        // The limits come from the page's own constants, so raising one makes this page larger and
        // the test measures the effect. Explanations go to the first kMaxExplained variances only;
        // the rest get an empty list, while the diagnosis is repeated for each.
        comparison.variances.push_back(
            {loan_number, employee, "INTA", 123456.785, 123456.795, -0.01, "differ", true,
             std::string(60, 'r'), i < kMaxExplained ? explanation : std::vector<std::string>{},
             diagnosis});
    }
    model.comparison = comparison;
    for (std::size_t i = 0; i < kMaxLoanRows; ++i) {
        LoanRow row{loan_number, employee, {}, "variance, largest INTA, largest PRES"};
        for (const char* code : {"INTA", "PRES", "CARG"}) {
            row.postings.push_back({code, 1234567.125, 1234567.25, "differ"});
        }
        model.loans.push_back(std::move(row));
    }
    // The size is taken from the written page, so markup, escaping, charts, script and style count
    // towards the limit along with the data.
    const std::size_t size = page_of(model).size();
    EXPECT_LT(size, 10u * 1000 * 1000) << size;
}

// ---- a run's page against the text report ---------------------------------

EntryBuffer entry(const char* code, double amount) {
    // The buffer starts zeroed, so the fields that are not set below have a defined content.
    EntryBuffer buffer{};
    talvo::records::set(buffer, talvo::records::TAB_N_Concepto, code);
    talvo::records::set(buffer, talvo::records::TAB_N_Valor, amount);
    return buffer;
}

CallResult call(std::size_t index, const char* loan_number, std::vector<EntryBuffer> postings) {
    CallResult result;
    result.index = index;
    result.loan = loan_number;
    result.employee = "E";
    result.postings = std::move(postings);
    return result;
}

// The report's summary table: concept -> entries and total, as written.
std::vector<std::string> report_totals(const std::string& report) {
    std::vector<std::string> rows;
    // If the report has no such heading, `find` yields npos and `substr` throws, so a changed
    // heading stops the test instead of giving an empty table.
    std::istringstream lines{report.substr(report.find("\nConcept  Postings"))};
    std::string line;
    // The text starts at the line break before the heading, so this first read returns an empty
    // line. The second takes the heading itself and the third the rule beneath it.
    std::getline(lines, line);
    std::getline(lines, line);
    std::getline(lines, line);  // the rule
    // Up to the rule above the grand total.
    while (std::getline(lines, line) && !line.empty() && line.rfind("---", 0) != 0) {
        // Splitting at blanks drops the column padding and with it the trailing blanks of a code:
        // `INT ` comes out as `INT`. The first three words of the line are used.
        std::istringstream words{line};
        std::string code, entries, total;
        words >> code >> entries >> total;
        rows.push_back(code + " " + entries + " " + total);
    }
    return rows;
}

TEST(ReviewPageOfARun, TotalsAreTheTextReportsCharacterForCharacter) {
    RunData data;
    ConceptBuffer loan_concept{};
    talvo::records::set(loan_concept, talvo::records::CMP_CONCEPTO, "PRES");
    // The trailing blank is deliberate data: the entries carry the code as `INT ` too, and the
    // role must be found and the totals compared regardless of it.
    talvo::records::set(loan_concept, talvo::records::CMP_CPTO_I, "INT ");
    talvo::records::set(loan_concept, talvo::records::CMP_CPTO_C, "CARG");
    data.concepts.push_back(loan_concept);
    // A date is the day, the month and the year with its low byte first: E8 07 is 0x07E8, which is
    // 2024.
    talvo::records::set(data.period, talvo::records::CPR_F_Ini, {{1, 3, 0xE8, 0x07}});
    talvo::records::set(data.period, talvo::records::CPR_F_Fin, {{31, 3, 0xE8, 0x07}});
    data.glo_ano = "2024";
    data.glo_mes = "03";

    // Sums whose last digits depend on their order: (0.1 + 0.2) + 0.3 is not 0.1 + (0.2 + 0.3).
    RunResult run;
    // Near 1e15 neighbouring doubles lie 0.125 apart, so plain addition of 0.3 to it adds 0.25.
    // The PRES total thus also depends on how the amounts are summed, and page and report must
    // agree on it.
    run.calls.push_back(call(0, "A", {entry("INT ", 0.1), entry("PRES", 1e15)}));
    run.calls.push_back(call(1, "B", {}));
    run.calls.push_back(call(2, "C", {entry("INT ", 0.2), entry("PRES", 0.3), entry("X", 7)}));
    run.calls.push_back(call(3, "D", {entry("INT ", 0.3), entry("PRES", 0.7)}));
    // The queue is the postings of the calls joined in call order. The page builder is fed the
    // calls in that same order, so neither output can differ because of another order of summing.
    for (const CallResult& c : run.calls) {
        run.queue.insert(run.queue.end(), c.postings.begin(), c.postings.end());
    }
    RunPageBuilder builder{concept_roles(data)};
    for (const CallResult& c : run.calls) builder.add(c);
    SideFacts facts = run_facts(data);
    facts.source = "run.json";
    // `finish` is called on an rvalue, which marks the builder as used up; nothing is added to it
    // afterwards.
    const ReviewPage page = std::move(builder).finish(facts);

    std::ostringstream report;
    write_report(run, report);
    // What the page shows in its totals table: concept, entries, total.
    const std::string html = page_of(page);
    // The groups capture the concept code, the number of entries and our total as written. The
    // total is taken as text, because reading it as a number would hide a difference in its
    // digits.
    const std::regex row{
        "<tr data-concept=\"([^\"]*)\"><th scope=\"row\">[^<]*</th><td>[^<]*</td>"
        "<td class=\"n entries\">([0-9]+)</td><td class=\"n ours\">([^<]*)</td>"};
    std::vector<std::string> shown;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), row);
         it != std::sregex_iterator(); ++it) {
        std::string code = (*it)[1];
        // The attribute may hold the code with its trailing blanks, while the report's rows have
        // lost theirs, so they are cut off before comparing.
        code.resize(without_trailing_blanks(code).size());
        shown.push_back(code + " " + (*it)[2].str() + " " + (*it)[3].str());
    }
    // Without this check two empty lists would be equal and the comparison below would pass with
    // no row found.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown, report_totals(report.str()));

    EXPECT_EQ(page.sides[0].period, "01.03.2024 to 31.03.2024");
    EXPECT_EQ(page.sides[0].year_month, "2024/03");
    EXPECT_EQ(page.sides[0].loans, 4u);
    // Calls A to D post 2, 0, 3 and 2 entries; B is the one loan without a posting.
    EXPECT_EQ(page.sides[0].postings, 7u);
    EXPECT_EQ(page.loans_without_posting, 1u);
    EXPECT_EQ(page.loans_left_out, 0u);
    ASSERT_EQ(page.totals.size(), 3u);
    EXPECT_EQ(page.totals[0].role, "interest");  // its trailing blank ignored
    EXPECT_EQ(page.totals[1].role, "instalment");
    EXPECT_EQ(page.totals[2].role, "");  // a code no concept names
    ASSERT_EQ(page.spreads.size(), 3u);
    EXPECT_EQ(page.spreads[1].title, "PRES (instalment)");
}

// A posted amount on the page has the digits of every other output (the
// shortest text of its real), whether the page is fed calls or postings.
TEST(ReviewPageOfARun, PostedAmountsAreWrittenAsEveryOutputWritesThem) {
    // Besides the long fractions, the cases cover very large and very small amounts, which are
    // written out without an exponent, and negative zero, which loses its sign.
    const std::vector<std::pair<double, std::string>> cases{
        {304.6862279999999, "304.6862279999999"},  // 15 digits would give 304.686228
        {0.1 + 0.2, "0.30000000000000004"},
        {2634619.54711899, "2634619.54711899"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {-0.0, "0"},
        {-12.5, "-12.5"},
    };
    // Both builders receive the same loans and amounts, one as whole calls and one as single
    // postings, so one list of expected texts serves for both.
    RunPageBuilder from_calls;
    RunPageBuilder from_postings;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string loan = "L" + std::to_string(i);
        from_calls.add(call(i, loan.c_str(), {entry("INT ", cases[i].first)}));
        from_postings.add_posting(loan, "E", "INT ", cases[i].first);
        expected.push_back(loan + " " + cases[i].second);
    }
    for (RunPageBuilder* builder : {&from_calls, &from_postings}) {
        const ReviewPage page = std::move(*builder).finish({});
        std::vector<std::string> shown;
        for (const LoanRow& row : page.loans) {
            ASSERT_EQ(row.postings.size(), 1u);
            shown.push_back(row.loan + " " + row.postings[0].ours->text);
        }
        // Sorting makes the check independent of the page's order of loans. The expected list is
        // not sorted, but was built from L0 upwards; that is in sorted order only up to ten cases,
        // since L10 would come before L2.
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, expected);
        const std::string html = page_of(page);
        EXPECT_NE(html.find(">304.6862279999999<"), std::string::npos);
    }
}

}  // namespace

// ---- a parallel run's page, read off the comparison --------------------------

namespace compare = talvo::standin::compare;

// One line per posting in the page's own order: loan, concept, our amount, the reference's amount
// and the class. A dash stands for a side that has no amount, which keeps it apart from a posted
// 0.
std::vector<std::string> loan_lines(const ReviewPage& page) {
    std::vector<std::string> lines;
    for (const LoanRow& row : page.loans) {
        for (const LoanPosting& p : row.postings) {
            lines.push_back(row.loan + " " + p.concept_code + " " + (p.ours ? p.ours->text : "-") +
                            " " + (p.reference ? p.reference->text : "-") + " " + p.variance_class);
        }
    }
    return lines;
}

TEST(ReviewPageOfAComparison, FiguresAreTheComparisonsAndEveryPostingHasItsClass) {
    compare::Side ours{compare::SourceKind::ResultDocument, "ours.json"};
    ours.add("L1", "E1", "INT", 100);
    ours.add("L1", "E1", "PRES", 50);
    ours.add("L2", "E2", "INT", 0.1);
    ours.add("L2", "E2", "INT", 0.2);  // summed with the one before: 0.3
    ours.add("L3", "E3", "PRES", 70);  // a loan the reference lacks
    compare::Side reference{compare::SourceKind::PostingsCsv, "ref.csv"};
    reference.add("L1", "E1", "INTERES", 100.5);
    reference.add("L1", "E1", "CARG", 2);  // a concept ours does not post for L1
    reference.add("L2", "E2", "INTERES", 0.3);
    reference.add("L9", "E9", "PRES", 10);  // a loan ours lacks
    compare::Settings settings;
    // The reference calls interest INTERES. Mapped to INT, its amounts meet ours under one code;
    // unmapped, they would be a concept of their own.
    settings.concept_map = {{"INTERES", "INT"}};
    const compare::Comparison comparison = compare::compare(ours, reference, settings);

    SideFacts ours_facts;
    ours_facts.title = "Ours";
    SideFacts reference_facts;
    reference_facts.title = "Reference";
    const ReviewPage page = comparison_page(comparison, ours, reference, ours_facts,
                                            reference_facts, {{"INT", "interest"}});

    ASSERT_EQ(page.totals.size(), comparison.concepts.size());
    // The page's figures must be the comparison's own texts, in the same order of concepts, so a
    // total that the page worked out or formatted differently would show here.
    for (std::size_t i = 0; i < page.totals.size(); ++i) {
        EXPECT_EQ(page.totals[i].concept_code, comparison.concepts[i].concept_code);
        EXPECT_EQ(page.totals[i].ours->text, comparison.concepts[i].ours.text());
        EXPECT_EQ(page.totals[i].reference->text, comparison.concepts[i].reference.text());
        EXPECT_EQ(page.totals[i].difference->text, comparison.concepts[i].difference.text());
    }
    EXPECT_EQ(page.totals[0].entries, 3u);  // INT: ours posts it three times
    EXPECT_EQ(page.totals[0].role, "interest");
    EXPECT_EQ(page.spreads[0].title, "INT (ours, interest)");
    ASSERT_EQ(page.sides.size(), 2u);
    EXPECT_EQ(page.sides[0].postings, 5u);
    // 100 + 50 + 0.1 + 0.2 + 70 gives 220.3, and 100.5 + 2 + 0.3 + 10 gives 112.8 for the
    // reference.
    EXPECT_EQ(page.sides[0].total.text, "220.3");  // summed as the comparison sums
    EXPECT_EQ(page.sides[1].total.text, "112.8");
    EXPECT_FALSE(page.loans_without_posting.has_value());

    ASSERT_TRUE(page.comparison.has_value());
    EXPECT_EQ(page.comparison->variances.size(), comparison.variances.size());
    EXPECT_EQ(page.comparison->classes[0].name, "matched");
    EXPECT_EQ(page.comparison->classes[0].count, 1u);  // L2 INT
    EXPECT_EQ(page.comparison->variances_left_out, 0u);
    bool whole_loan = false;
    for (const Variance& v : page.comparison->variances) {
        // This assigns and does not accumulate, so with several variances for L9 the last would
        // decide. One is expected: a loan that one side lacks is reported as a whole, with its
        // postings listed in place of a concept code.
        if (v.loan == "L9") whole_loan = v.concept_code == "whole loan: PRES 10";
    }
    EXPECT_TRUE(whole_loan);

    // The two INT postings of L2 match the reference's 0.3 only as a sum. Each keeps its own row
    // and the class `matched`, but neither shows a reference amount. Postings that only the
    // reference has, such as CARG for L1, follow our own postings of that loan.
    EXPECT_EQ(loan_lines(page),
              (std::vector<std::string>{"L1 INT 100 100.5 rounding", "L1 PRES 50 - only_ours",
                                        "L1 CARG - 2 only_reference", "L2 INT 0.1 - matched",
                                        "L2 INT 0.2 - matched", "L3 PRES 70 - only_ours",
                                        "L9 PRES - 10 only_reference"}));
    EXPECT_EQ(page.loans_left_out, 0u);
}
