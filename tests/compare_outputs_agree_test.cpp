// One comparison, the same everywhere: for each set of options, `talvo
// compare` (the text report, --json, --csv) and `talvo report --compare`
// (the page) give the same counts, classes and digits.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_process.h"
#include "talvo_command.h"

namespace {

using Json = nlohmann::json;
using talvo::test_support::ProcessResult;
using talvo::test_support::read_file;
using talvo::test_support::TempDir;
using talvo::test_support::write_file;
using Args = std::vector<std::string>;

// TALVO_EXAMPLES_DIR has to be a string literal macro, since it is joined to the file name by
// literal concatenation.
const std::string kPayroll = TALVO_EXAMPLES_DIR "/payroll.json";
const std::string kParallel = TALVO_EXAMPLES_DIR "/parallel-run/";

using talvo::test_support::talvo;

// What every output must agree on: each class as "open amount accepted
// amount", and each variance row as "loan concept difference class accepted".
// And each diagnosis as "loan concept: its lines joined by '; '".
struct Shown {
    // Keyed by class name, so the order in which an output lists its classes does not matter. The
    // two vectors below are compared in order, so there a different sort order fails the test.
    std::map<std::string, std::string> counts;
    std::vector<std::string> rows;
    std::vector<std::string> diagnoses;
};

// Each diagnosis's text alone, in order, from the JSON; a CSV row's
// diagnosis field ("" for none), a row for each part of a whole loan.
std::vector<std::string> diagnosis_texts(const Json& document, bool per_csv_row) {
    std::vector<std::string> texts;
    for (const Json& v : document["variances"]) {
        const std::string text =
            v["diagnosis"].is_null() ? "" : v["diagnosis"]["text"].get<std::string>();
        if (!per_csv_row) {
            if (!text.empty()) texts.push_back(text);
            continue;
        }
        // A null concept marks a whole loan, for which the CSV is expected to hold one row per
        // posting: 3 postings give 3 copies of the text, empty or not.
        const std::size_t rows = v["concept"].is_null() ? v["postings"].size() : 1;
        texts.insert(texts.end(), rows, text);
    }
    return texts;
}

// The last field of each row; a diagnosis holds no quote.
std::vector<std::string> last_csv_fields(const std::string& csv) {
    std::vector<std::string> fields;
    std::istringstream lines{csv};
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        // The search starts at size - 2 to step over the closing quote and find the opening one.
        // For `a,"x, y"` (8 characters) it finds index 2 and takes 4 characters from index 3: `x,
        // y`. The comma inside the quotes is why the last comma cannot be used here.
        if (!line.empty() && line.back() == '"') {
            const std::size_t open = line.rfind('"', line.size() - 2);
            fields.push_back(line.substr(open + 1, line.size() - open - 2));
        } else {
            fields.push_back(line.substr(line.rfind(',') + 1));
        }
    }
    return fields;
}

// The page's diagnosis rows, unescaped.
std::vector<std::string> page_diagnoses(const std::string& page) {
    std::vector<std::string> texts;
    const std::regex row{R"re(<tr class="diagnosis"><td colspan="8">Diagnosis: ([^<]*)</td>)re"};
    for (std::sregex_iterator it{page.begin(), page.end(), row}, end; it != end; ++it) {
        std::string text = (*it)[1].str();
        // `&amp;` has to come last: `&amp;lt;` stands for the text `&lt;`, and decoding the
        // ampersand first would turn it into `<`. The first element names std::pair so that the
        // list's type can be deduced; the bare braces after it convert to that type.
        for (const auto& [entity, character] : {std::pair{"&#39;", "'"},
                                                {"&quot;", "\""},
                                                {"&lt;", "<"},
                                                {"&gt;", ">"},
                                                {"&amp;", "&"}}) {
            for (std::size_t at; (at = text.find(entity)) != text.npos;) {
                text.replace(at, std::string_view{entity}.size(), character);
            }
        }
        texts.push_back(text);
    }
    return texts;
}

Shown from_json(const Json& document) {
    Shown shown;
    for (const auto& [name, tally] : document["classes"].items()) {
        // The document is const, so operator[] cannot add a missing key: each class, "matched"
        // included, must have both "open" and "accepted".
        const Json& open = tally["open"];
        const Json& accepted = tally["accepted"];
        // Figures are joined as text, not compared as numbers, so a different spelling of an equal
        // amount counts as a mismatch. With 3 open at 250 and 1 accepted at 40 the value is "3 250
        // 1 40"; "matched" has no accepted side and ends in "- -", as in "5 900 - -".
        shown.counts[name] =
            open["count"].dump() + " " + open["amount"].dump() + " " +
            (name == "matched" ? "- -"
                               : accepted["count"].dump() + " " + accepted["amount"].dump());
    }
    for (const Json& v : document["variances"]) {
        shown.rows.push_back(v["loan"].get<std::string>() + " " +
                             (v["concept"].is_null() ? "*" : v["concept"].get<std::string>()) +
                             " " + v["difference"].dump() + " " + v["class"].get<std::string>() +
                             (v["accepted"].get<bool>() ? " accepted" : " open"));
        if (v["diagnosis"].is_null()) continue;
        // Built to equal what from_text assembles from the report's lines, so the "(whole loan)"
        // and " (accepted)" wording must follow the report; the rows above use "*" for the same
        // case.
        shown.diagnoses.push_back(
            v["loan"].get<std::string>() + " " +
            (v["concept"].is_null() ? "(whole loan)" : v["concept"].get<std::string>()) +
            (v["accepted"].get<bool>() ? " (accepted)" : "") + ": " +
            v["diagnosis"]["text"].get<std::string>());
    }
    return shown;
}

Shown from_text(const std::string& report) {
    Shown shown;
    std::istringstream lines{report};
    std::string line;
    // The second column must be all digits, which keeps headings and prose out of the counts. The
    // last two columns take any non-blank cell, so "matched 5 900 - -" fits.
    const std::regex count_row{R"(^([a-z_]+) +([0-9]+) +(\S+) +(\S+) +(\S+)$)"};
    // Loan, employee, concept, ours, reference, difference, class, accepted.
    const std::regex variance_row{R"(^(\S+) +\S+ +(\S+) +\S+ +\S+ +(\S+) +([a-z_]+)( +yes: .*)?$)"};
    bool in_variances = false;
    bool in_diagnoses = false;
    while (std::getline(lines, line)) {
        std::smatch m;
        // The heading is skipped at once; otherwise the branches below would store it as a
        // diagnosis.
        if (line.rfind("Diagnosis  ", 0) == 0) {
            in_diagnoses = true;
            continue;
        }
        if (in_diagnoses && line.empty()) in_diagnoses = false;
        if (in_diagnoses && line.rfind("  ", 0) == 0) {
            // An indented line continues the latest diagnosis, so an unindented one must have come
            // before it or back() would have nothing to return. "L1 C2" is stored as "L1 C2:",
            // then lines "a" and "b" make it "L1 C2: a" and "L1 C2: a; b". A line that already
            // holds ": " is kept whole, and its continuations join with "; ".
            const bool first = shown.diagnoses.back().back() == ':';
            shown.diagnoses.back() += (first ? " " : "; ") + line.substr(2);
        } else if (in_diagnoses) {
            shown.diagnoses.push_back(line.find(": ") == line.npos ? line + ":" : line);
        }
        if (line.rfind("Variances  ", 0) == 0) in_variances = true;
        if (line.empty() || line.rfind("Explanations", 0) == 0) in_variances = false;
        // The section flag picks the pattern, so a line inside the variance table is never read as
        // a count. The match refers into `line`, so its groups are copied out before the next
        // getline.
        if (!in_variances && std::regex_match(line, m, count_row)) {
            shown.counts[m[1]] =
                m[2].str() + " " + m[3].str() + " " + m[4].str() + " " + m[5].str();
        } else if (in_variances && std::regex_match(line, m, variance_row) && m[1] != "Loan" &&
                   m[1] != "----") {
            shown.rows.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str() + " " +
                                 m[4].str() + (m[5].matched ? " accepted" : " open"));
        }
    }
    return shown;
}

Shown from_page(const std::string& page) {
    Shown shown;
    // Tied to the exact markup: attribute order, and no whitespace between tags. A row that stops
    // matching drops out of the counts, and the comparison with the JSON then fails.
    const std::regex count_row{
        R"re(<tr data-class="([a-z_]+)"><th scope="row">[a-z_]+</th><td class="n">([0-9]+)</td>)re"
        R"re(<td class="n">([^<]+)</td><td class="n[^"]*">([^<]+)</td><td class="n[^"]*">([^<]+)</td>)re"};
    for (std::sregex_iterator it{page.begin(), page.end(), count_row}, end; it != end; ++it) {
        // The page shows an en dash where the JSON side and the text report have a hyphen.
        const auto dash = [](const std::string& cell) { return cell == "–" ? "-" : cell; };
        shown.counts[(*it)[1]] = (*it)[2].str() + " " + (*it)[3].str() + " " +
                                 dash((*it)[4].str()) + " " + dash((*it)[5].str());
    }
    // Matching starts at the tbody, so later rows in the same body, such as a diagnosis, are not
    // taken for variances. The optional class attribute tells accepted from open.
    const std::regex variance_row{
        R"re(<tbody( class="accepted-variance")?><tr><th scope="row">([^<]+)</th><td>[^<]*</td><td>([^<]+)</td>)re"
        R"re(<td class="n[^"]*">[^<]*</td><td class="n[^"]*">[^<]*</td><td class="n[^"]*">([^<]*)</td>)re"
        R"re(<td class="class-[a-z_]+">([a-z_]+)</td>)re"};
    for (std::sregex_iterator it{page.begin(), page.end(), variance_row}, end; it != end; ++it) {
        const std::string concept_code =
            (*it)[3].str().rfind("whole loan", 0) == 0 ? "*" : (*it)[3].str();
        shown.rows.push_back((*it)[2].str() + " " + concept_code + " " + (*it)[4].str() + " " +
                             (*it)[5].str() + ((*it)[1].matched ? " accepted" : " open"));
    }
    // `diagnoses` stays empty here, because the page's diagnosis rows are read without loan or
    // concept; page_diagnoses checks their text instead.
    return shown;
}

// The CSV's rows per variance; a whole loan's rows each carry a concept, so
// only the classes and the count of rows per class are compared.
std::map<std::string, int> classes_in_csv(const std::string& csv) {
    std::map<std::string, int> rows;
    std::istringstream lines{csv};
    std::string line;
    std::getline(lines, line);  // the header
    // Skips six fields by counting commas, so none of them may contain one, even in quotes. The
    // rest of the row, diagnosis included, may hold anything.
    const std::regex row{R"(^[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,[^,]*,([a-z_]+),(yes|no),.*$)"};
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, row)) ++rows[m[1].str() + " " + m[2].str()];
    }
    return rows;
}

TEST(CompareOutputs, EveryOptionSetGivesTheSameFiguresEverywhere) {
    const TempDir dir;
    const std::string map = kParallel + "map.csv";
    const std::string accepted = kParallel + "accepted.csv";
    const std::string days = TALVO_EXAMPLES_DIR "/payroll-days.json";
    struct OptionSet {
        Args options;
        // Used by each set that names no file of its own.
        std::string ours = kPayroll;
    };
    const std::vector<OptionSet> option_sets{
        {{"--map", map}},
        {{"--map", map, "--accepted", accepted}},
        {{"--map", map, "--tolerance", "1"}},
        {{"--map", map, "--rounding", "0"}},
        {{"--map", map, "--rounding", "24000", "--accepted", accepted}},
        {{"--map", map, "--tolerance", "600", "--rounding", "150000"}},
        {{}},  // no map: the reference's codes are its own concepts
        // The day-count method against a periodic reference: diagnosed so.
        {{"--map", map, "--accepted", accepted}, days},
    };
    for (const OptionSet& option_set : option_sets) {
        const Args& options = option_set.options;
        const std::string& ours = option_set.ours;
        std::string name = ours + " ";
        for (const std::string& option : options) name += option + " ";
        SCOPED_TRACE(name);
        const std::string csv = dir.file("variances.csv");
        const std::string html = dir.file("page.html");
        // Puts the options between the command's own flags and the files, as in "compare --json
        // --map map.csv payroll.json reference.csv". `head` is taken by value, so each call builds
        // a fresh list.
        const auto with = [&](Args head, const Args& tail) {
            head.insert(head.end(), options.begin(), options.end());
            head.insert(head.end(), tail.begin(), tail.end());
            return head;
        };
        const ProcessResult text =
            talvo(with({"compare", "--csv", csv}, {ours, kParallel + "reference.csv"}));
        // The exit status of compare is not pinned to a value; the JSON run just has to return the
        // same one, while report must return 0. A failed ASSERT ends the whole test, remaining
        // option sets included.
        ASSERT_EQ(text.err, "");
        const ProcessResult json =
            talvo(with({"compare", "--json"}, {ours, kParallel + "reference.csv"}));
        EXPECT_EQ(json.exit_status, text.exit_status);
        const ProcessResult page = talvo(
            with({"report", "--html", html, "--compare", kParallel + "reference.csv"}, {ours}));
        ASSERT_EQ(page.exit_status, 0) << page.err;

        const Json document = Json::parse(json.out);
        const Shown expected = from_json(document);
        // Without a variance, the row comparisons could pass on empty lists and prove nothing.
        ASSERT_FALSE(expected.rows.empty());
        const Shown in_text = from_text(text.out);
        const Shown on_page = from_page(read_file(html));
        EXPECT_EQ(in_text.counts, expected.counts);
        EXPECT_EQ(on_page.counts, expected.counts);
        EXPECT_EQ(in_text.rows, expected.rows);
        EXPECT_EQ(on_page.rows, expected.rows);
        EXPECT_EQ(in_text.diagnoses, expected.diagnoses);
        // The CSV was written by the text run above. It repeats a whole loan's diagnosis on each
        // posting row and leaves the field empty where there is none, while the page has one row
        // per diagnosis; hence the two modes.
        EXPECT_EQ(last_csv_fields(read_file(csv)), diagnosis_texts(document, true));
        EXPECT_EQ(page_diagnoses(read_file(html)), diagnosis_texts(document, false));
        if (ours == days) {
            EXPECT_NE(json.out.find("MSP:TpCalcInt were N, the periodic method"), json.out.npos);
        }

        // Counts JSON variances in CSV rows: a whole loan with 3 postings adds 3 to its class, any
        // other variance adds 1. Keys such as "rounding yes" match those of classes_in_csv.
        std::map<std::string, int> classes;
        for (const Json& v : document["variances"]) {
            classes[v["class"].get<std::string>() + (v["accepted"].get<bool>() ? " yes" : " no")] +=
                v["concept"].is_null() ? static_cast<int>(v["postings"].size()) : 1;
        }
        EXPECT_EQ(classes_in_csv(read_file(csv)), classes);
    }
}

}  // namespace
