/*
 * Turns a finished Comparison into three outputs: a text report, a CSV of variances and a JSON
 * document. All three walk the variances in the order they are held and leave the comparison
 * unchanged. The CSV and JSON writers collect text in a string and send it to the stream in
 * pieces; the report writes its headings directly and measures its variance table in one pass
 * before writing it in a second. Compared amounts are printed from the decimals' own text, so the
 * same figure has the same digits in each output. Explanations and diagnoses appear only where a
 * variance already carries them.
 */
#include "standin/compare/compare_outputs.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <utility>
#include <variant>
#include <vector>

#include "core/real_text.h"
#include "standin/compare/amounts.h"
#include "standin/compare/diagnosis.h"
#include "standin/compare/postings_csv.h"
#include "standin/output/json_writer.h"
#include "standin/output/result_json.h"
#include "standin/output/text_table.h"
#include "standin/output/utf8_text.h"

namespace talvo::standin::compare {
namespace {

using Layout = JsonWriter::Layout;

// The writers' text goes to the stream in pieces of about this size.
constexpr std::size_t kChunk = 1 << 16;

// Called after each record, so a piece can run past the bound by one record: 65535 bytes stay in
// the string, 65536 go out. Whatever remains after the last call is still in the string, so a
// caller must write it out itself.
void flush_if_full(std::string& text, std::ostream& out) {
    if (text.size() < kChunk) return;
    out << text;
    text.clear();
}

// The qualified call is needed because this one-argument function hides the core one inside this
// namespace. What the core function returns marks where the text in the buffer ends, so no
// terminating zero is relied on.
std::string real_text(double value) {
    std::array<char, talvo::kRealTextMax> text;
    return {text.data(), talvo::real_text(value, text.data())};
}

// A text of the inputs as the report shows it: on one line, cut when huge.
std::string line_text(std::string_view bytes) {
    std::string out;
    append_shown_text(out, bytes);
    return out;
}

// A line the module wrote (a trace line), bounded by its rooms: whole, as
// the trace file has it.
std::string whole_line_text(std::string_view bytes) {
    std::string out;
    append_line_text(out, bytes);
    return out;
}

// ---- text report --------------------------------------------------------------

// A host text as a table cell, as line_text() shows it: most are printable
// ASCII, short enough to be shown whole, and are their own cell.
void add_shown_text(RowCells& cells, std::string_view bytes) {
    // The byte count can stand for the character count only because the second test requires
    // ASCII; a longer or non-ASCII text takes the slower path through line_text(). The cheap size
    // test comes first, so a huge text is not scanned here.
    if (bytes.size() <= kShownCharacters && detail::printable_ascii(bytes)) {
        cells.add_ascii(bytes);
        return;
    }
    cells.add(line_text(bytes));
}

// Written like a call, for example NAME("A1", 2, -) = 0.5: texts are quoted, an option is a
// number, and an argument that is neither is a dash. The dash keeps the later arguments in their
// positions.
std::string service_text(const ServiceCall& call) {
    std::string out{service_name(call.service)};
    out += '(';
    for (std::size_t i = 0; i < call.args.size(); ++i) {
        if (i > 0) out += ", ";
        const ServiceArg& arg = call.args[i];
        if (const auto* text = std::get_if<std::string>(&arg)) {
            out += '"' + line_text(*text) + '"';
        } else if (const auto* option = std::get_if<std::uint8_t>(&arg)) {
            // to_string() widens the 8-bit value to an int and gives its digits; appending the
            // value itself would add the character with that code.
            out += std::to_string(*option);
        } else {
            out += '-';
        }
    }
    out += ") = ";
    if (const auto* text = std::get_if<std::string>(&call.result)) {
        out += '"' + line_text(*text) + '"';
    } else {
        // A result that holds no text must hold a real: std::get throws on any other alternative,
        // so a new kind of result needs its own branch here.
        out += real_text(std::get<double>(call.result));
    }
    return out;
}

// The whole-loan test comes first, then the employee class, and a concept code is shown only when
// neither applies: "L1 (whole loan)", "L1 (employee)" or "L1 0010".
std::string variance_name(const Variance& v) {
    return line_text(v.loan) + (v.whole_loan() ? std::string{" (whole loan)"}
                                : v.klass == VarianceClass::Employee
                                    ? std::string{" (employee)"}
                                    : " " + line_text(v.concept_code));
}

// Dereferences v.explanation without a test, so the caller must have checked it;
// write_explanations() skips the variances that have none. The diagnosis is optional and is tested
// here.
void write_explanation(const Variance& v, std::ostream& out) {
    out << variance_name(v) << (v.accepted ? " (accepted)" : "")
        << ": settled again with every trace setting on\n";
    for (const std::string& line : explanation_lines(*v.explanation)) out << "  " << line << "\n";
    if (v.details().diagnosis) {
        for (const std::string& line : diagnosis_lines(*v.details().diagnosis)) {
            out << "  diagnosis  " << line_text(line) << "\n";
        }
    }
}

// Eleven columns, the width of "Ours       " and the other padded labels, so continuation lines
// start under the values. Changing one label's width means changing them all.
constexpr std::string_view kHeaderIndent = "           ";

// Under a side's line: its period and payroll type, the module that settled
// it and the SHA-256 of the file read, where known.
void write_side_facts(const SourceFacts& facts, std::ostream& out) {
    std::string run = period_description(facts);
    if (!facts.payroll_type.empty()) {
        // The comma is added only after a period: a side without one reads "payroll type 3"
        // instead of starting with ", ".
        run += (run.empty() ? "" : ", ") + std::string{"payroll type "} +
               line_text(facts.payroll_type);
    }
    if (!run.empty()) out << kHeaderIndent << line_text(run) << "\n";
    if (!facts.module_hash.empty()) {
        out << kHeaderIndent << "module " << line_text(facts.module_hash) << "\n";
    }
    // Unlike the two lines above, this one is written in every case; a side without a hash shows
    // the kNotHashed text, so its absence is visible in the report.
    out << kHeaderIndent << "sha256 " << facts.sha256.value_or(std::string{kNotHashed}) << "\n";
}

// The options given (or "none given") on one line, the defaults of the
// others on the next, each "name value", "; " apart and wrapped at 100 columns.
void write_options(const std::vector<OptionSetting>& options, std::ostream& out) {
    constexpr std::size_t kWidth = 100;
    // Two passes over the same list, the given options first. The line and the first flag start
    // afresh in each pass, so the two groups do not run together.
    for (const bool given : {true, false}) {
        std::string line = given ? "Options    " : "Defaults   ";
        bool first = true;
        for (const OptionSetting& option : options) {
            if (option.given != given) continue;
            const std::string item = option.name + " " + line_text(option.value);
            if (!first) {
                line += ';';
                // The line already ends in ';' here and the 1 is the space that would follow. With
                // 80 characters so far, an item of 19 makes exactly 100 and stays; one of 20 moves
                // to a new indented line. An item is not split, however long.
                if (line.size() + 1 + item.size() > kWidth) {
                    out << line << "\n";
                    line = kHeaderIndent;
                } else {
                    line += ' ';
                }
            }
            line += item;
            first = false;
        }
        // The two passes differ when they find nothing: without given options the line says "none
        // given", without defaults the line is left out.
        if (first && !given) continue;
        out << line << (first ? "none given" : "") << "\n";
    }
}

// What was compared and how, when the command recorded it.
void write_sources(const Comparison& c, std::ostream& out) {
    const ComparedSources& sources = c.sources;
    out << "Ours       " << line_text(c.ours_source) << "\n";
    // An empty program name means that nothing was recorded about the sources. The report then
    // stops after naming the two sides, and skips the files, options and program below.
    if (!sources.program.empty()) write_side_facts(sources.ours.facts, out);
    out << "Reference  " << line_text(c.reference_source) << "\n";
    if (sources.program.empty()) return;
    write_side_facts(sources.reference.facts, out);
    for (const FileRead& file : sources.files) {
        std::string label = file.name;
        // The cast to unsigned char is required: toupper() is undefined for a negative char, which
        // a non-ASCII byte can be.
        label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
        // Pads the label to the common 11 columns, or by one blank when it is too long for them: a
        // name of 8 characters becomes 11 wide, one of 14 becomes 15, so the path does not touch
        // the label.
        label.resize(std::max(label.size() + 1, kHeaderIndent.size()), ' ');
        out << label << line_text(file.path) << "\n";
        out << kHeaderIndent << "sha256 " << file.sha256 << "\n";
    }
    write_options(sources.options, out);
    out << "Program    " << sources.program << "\n";
}

void write_summary(const Comparison& c, std::ostream& out) {
    write_sources(c, out);
    if (!c.loan_key.plain()) out << "Loan key   " << c.loan_key.description() << "\n";
    out << "\n";
    Table counts{{{"Class", Align::Left},
                  {"Open", Align::Right},
                  {"Amount", Align::Right},
                  {"Accepted", Align::Right},
                  {"Amount", Align::Right}}};
    // The index doubles as the numeric value of VarianceClass, so the tallies must be stored in
    // the order of the enumerators and kClasses must match their number.
    for (std::size_t k = 0; k < kClasses; ++k) {
        const ClassTally& tally = c.classes[k];
        const bool matched = k == static_cast<std::size_t>(VarianceClass::Matched);
        counts.add({std::string{class_name(static_cast<VarianceClass>(k))},
                    std::to_string(tally.open.count), tally.open.amount.text(),
                    matched ? "-" : std::to_string(tally.accepted.count),
                    matched ? "-" : tally.accepted.amount.text()});
    }
    counts.write(out);
    out << "\n";
    Table concepts{{{"Concept", Align::Left},
                    {"Ours", Align::Right},
                    {"Reference", Align::Right},
                    {"Difference", Align::Right}}};
    for (const ConceptTotal& total : c.concepts) {
        concepts.add({line_text(total.concept_code), total.ours.text(), total.reference.text(),
                      total.difference.text()});
    }
    concepts.write(out);
}

void write_variances(const Comparison& c, std::ostream& out) {
    out << "\n";
    if (c.variances.empty()) {
        out << "No variances: every posting matched.\n";
        return;
    }
    // Nothing is sorted here: "largest first" holds only if the comparison was given its variances
    // in that order.
    out << "Variances  " << c.variances.size() << ", largest first\n";
    Table table{{{"Loan", Align::Left},
                 {"Employee", Align::Left},
                 {"Concept", Align::Left},
                 {"Ours", Align::Right},
                 {"Reference", Align::Right},
                 {"Difference", Align::Right},
                 {"Class", Align::Left},
                 {"Accepted", Align::Left}}};
    // A variance's row, then a row per part of a whole loan, in cells kept
    // from row to row: millions of rows are made twice, measured and written.
    RowCells cells;
    std::string scratch;
    // A side without an amount gets a dash, which differs from an amount of zero, shown as "0".
    // The scratch string is shared by all amount cells and must be cleared before each use.
    const auto add_amount = [&](const std::optional<Decimal>& amount) {
        if (!amount) {
            cells.add_ascii("-");
            return;
        }
        scratch.clear();
        amount->append_text(scratch);
        cells.add_ascii(scratch);
    };
    // Builds the rows of one variance and hands each to the callback. Both passes go through this
    // one function so that the rows measured are the rows written. The cells are reused, so the
    // callback must finish with a row before it returns. Each row has eight cells, matching the
    // eight headings; a new column has to be added to both kinds of row.
    const auto rows_of = [&](const Variance& v, const auto& each) {
        // An employee variance shows each side's employee number as its amounts.
        const bool employee = v.klass == VarianceClass::Employee;
        cells.clear();
        add_shown_text(cells, v.loan);
        add_shown_text(cells, v.employee);
        if (v.concept_code.empty()) {
            cells.add_ascii("*");
        } else {
            add_shown_text(cells, v.concept_code);
        }
        if (employee) {
            add_shown_text(cells, v.employee);
            add_shown_text(cells, v.details().reference_employee);
        } else {
            add_amount(v.ours);
            add_amount(v.reference);
        }
        // The difference is a plain Decimal that converts to a filled optional, so this cell is a
        // figure even when one of the sides is a dash.
        add_amount(v.difference);
        cells.add_ascii(class_name(v.klass));
        cells.add(acceptance_text(v));
        each(cells);
        for (const Part& part : v.details().parts) {
            cells.clear();
            cells.add_empty();
            cells.add_empty();
            cells.add("  " + line_text(part.concept_code));
            // A part's amount goes under the side that has the loan, and the other side stays
            // blank. If only ours has a value, a part of 12.5 shows as 12.5 under Ours and nothing
            // under Reference.
            for (const bool side : {v.ours.has_value(), v.reference.has_value()}) {
                if (side) {
                    add_amount(part.amount);
                } else {
                    cells.add_empty();
                }
            }
            cells.add_empty();  // difference, class, accepted
            cells.add_empty();
            cells.add_empty();
            each(cells);
        }
    };
    // A column's width depends on its longest cell, so every row must be measured before the first
    // line goes out. The rows themselves are not added to the table, which keeps memory flat for
    // very long lists at the cost of formatting them twice.
    for (const Variance& v : c.variances) {
        rows_of(v, [&](const RowCells& row) { table.widen(row); });
    }
    table.write(out);
    std::string text;
    for (const Variance& v : c.variances) {
        rows_of(v, [&](const RowCells& row) { table.append_row(text, row); });
        flush_if_full(text, out);
    }
    out << text;
}

void write_diagnoses(const Comparison& c, std::ostream& out) {
    std::size_t diagnosed = 0;
    std::size_t found = 0;
    std::size_t left = 0;  // a reference amount, but past the bound or no inputs
    for (const Variance& v : c.variances) {
        if (!v.details().diagnosis) {
            // Counts variances that could have been diagnosed but were not, so the summary line
            // can say that its list is incomplete.
            if (diagnosable(v)) ++left;
            continue;
        }
        ++diagnosed;
        if (!v.details().diagnosis->matches.empty()) ++found;
    }
    // Without a single diagnosis the whole section is left out, even when some variances were
    // counted as left.
    if (diagnosed == 0) return;
    out << "\nDiagnosis  " << diagnosed << (diagnosed == 1 ? " variance" : " variances")
        << " settled again with one input changed at a time; " << found << " reproduced";
    if (left > 0) out << "; " << left << " more with a reference amount not diagnosed";
    out << "\n";
    for (const Variance& v : c.variances) {
        if (!v.details().diagnosis) continue;
        // One line, or a line a finding under the variance.
        const std::vector<std::string> lines = diagnosis_lines(*v.details().diagnosis);
        out << variance_name(v) << (v.accepted ? " (accepted)" : "")
            << (lines.size() == 1 ? ": " + line_text(lines.front()) : std::string{}) << "\n";
        // The size test inside the condition skips the loop for a single line, which was already
        // written after the variance's name. Two or more lines go underneath, each indented.
        for (std::size_t i = 0; lines.size() > 1 && i < lines.size(); ++i) {
            out << "  " << line_text(lines[i]) << "\n";
        }
    }
}

// The selection counts variances, explained or not, so fewer than the limit may be printed. The
// heading waits for the first one that has an explanation; if there is none, neither heading nor
// closing note is written.
void write_explanations(const Comparison& c, std::ostream& out, std::size_t explained) {
    const std::vector<std::size_t> shown = explained_in_report(c, explained);
    bool any = false;
    for (const std::size_t i : shown) {
        if (!c.variances[i].explanation) continue;
        if (!any) out << "\nExplanations, open variances first\n";
        any = true;
        write_explanation(c.variances[i], out);
    }
    // The selection holds distinct indices, so it is no longer than the variances and the unsigned
    // subtraction cannot wrap: 50 variances with 20 selected give "30 more".
    if (c.variances.size() > shown.size() && any) {
        out << "\n"
            << c.variances.size() - shown.size()
            << " more variances are not explained here; --json explains them all.\n";
    }
}

void write_resolved(const Comparison& c, std::ostream& out) {
    if (c.resolved.empty()) return;
    out << "\nResolved  " << c.resolved.size() << " accepted "
        << (c.resolved.size() == 1 ? "entry no longer occurs" : "entries no longer occur") << "\n";
    Table table{{{"Loan", Align::Left}, {"Concept", Align::Left}, {"Reason", Align::Left}}};
    for (const AcceptedEntry& entry : c.resolved) {
        table.add({line_text(entry.loan),
                   entry.concept_code.empty() ? "*" : line_text(entry.concept_code),
                   line_text(entry.reason)});
    }
    table.write(out);
}

// A variance without an explanation does not count: it was not settled again, so there is nothing
// to contradict the run.
std::size_t faults(const Comparison& c) {
    return static_cast<std::size_t>(std::count_if(
        c.variances.begin(), c.variances.end(),
        [](const Variance& v) { return v.explanation && !v.explanation->postings_match; }));
}

// ---- JSON -----------------------------------------------------------------------

void decimal_number(JsonWriter& json, const Decimal& value) {
    // Writes the decimal's digits straight in as the number. Going through a real could change
    // them, as a decimal may hold 38 digits. The text has no exponent and no quotes, so it is a
    // valid JSON number as it stands.
    json.raw(value.text());
}

void optional_number(JsonWriter& json, const std::optional<Decimal>& value) {
    if (value) {
        decimal_number(json, *value);
    } else {
        json.null();
    }
}

// A missing explanation becomes null rather than an empty object, so a reader can tell "not
// explained" from "explained, nothing posted". The mismatch text is written only when the postings
// do not match. Posting amounts are reals here and go through number(), unlike the compared
// amounts.
void write_json_explanation(JsonWriter& json, const Explanation* explanation) {
    if (!explanation) {
        json.null();
        return;
    }
    json.begin_object();
    json.key("postings_match");
    json.boolean(explanation->postings_match);
    json.key("mismatch");
    if (explanation->postings_match) {
        json.null();
    } else {
        json.string(explanation->mismatch);
    }
    json.key("postings");
    json.begin_array();
    for (const auto& [code, amount] : explanation->postings) {
        json.begin_object(Layout::Inline);
        json.key("concept");
        json.string(code);
        json.key("amount");
        json.number(amount);
        json.end_object();
    }
    json.end_array();
    json.key("words");
    json.begin_array();
    for (const std::string& sentence : explanation->words) json.string(sentence);
    json.end_array();
    json.key("trace");
    json.begin_array();
    for (const std::string& line : explanation->trace) json.string(line);
    json.end_array();
    json.key("services");
    json.begin_array();
    for (const ServiceCall& call : explanation->services) write_service(json, call);
    json.end_array();
    json.end_object();
}

// Null means that no diagnosis was made; an object with an empty "matches" array means that
// alternatives were looked at and none is listed as a match.
void write_json_diagnosis(JsonWriter& json, const Diagnosis* diagnosis) {
    if (!diagnosis) {
        json.null();
        return;
    }
    json.begin_object();
    json.key("text");
    json.string(diagnosis_text(*diagnosis));
    json.key("tried");
    json.integer(static_cast<std::int64_t>(diagnosis->tried));
    json.key("settlements");
    json.integer(static_cast<std::int64_t>(diagnosis->settlements));
    json.key("matches");
    json.begin_array();
    for (const Finding& finding : diagnosis->matches) {
        json.begin_object(Layout::Inline);
        json.key("alternative");
        json.string(finding.alternative);
        json.key("text");
        json.string(finding.text);
        json.end_object();
    }
    json.end_array();
    json.end_object();
}

// Every variance has the same keys in the same order, with null or an empty array where there is
// nothing to tell, so a reader need not test whether a key exists. An empty concept code becomes
// null, where the text report shows "*".
void write_json_variance(JsonWriter& json, const Variance& v) {
    const VarianceDetails& details = v.details();
    json.begin_object();
    json.key("loan");
    json.string(v.loan);
    json.key("employee");
    json.string(v.employee);
    json.key("reference_employee");
    if (v.klass == VarianceClass::Employee) {
        json.string(details.reference_employee);
    } else {
        json.null();
    }
    json.key("concept");
    if (v.concept_code.empty()) {
        json.null();
    } else {
        json.string(v.concept_code);
    }
    json.key("ours");
    optional_number(json, v.ours);
    json.key("reference");
    optional_number(json, v.reference);
    json.key("difference");
    decimal_number(json, v.difference);
    json.key("class");
    json.string(class_name(v.klass));
    json.key("accepted");
    json.boolean(v.accepted);
    json.key("reason");
    // The reason is also written for a variance that is not accepted but has an accepted_for
    // amount: it was accepted at another figure, and the reader needs the reason to judge the new
    // one.
    if (v.accepted || details.accepted_for) {
        json.string(details.reason);
    } else {
        json.null();
    }
    json.key("approved_by");
    json.string(details.approved_by);
    json.key("approved_on");
    json.string(details.approved_on);
    json.key("accepted_for");
    optional_number(json, details.accepted_for);
    json.key("postings");
    json.begin_array();
    for (const Part& part : details.parts) {
        json.begin_object(Layout::Inline);
        json.key("concept");
        json.string(part.concept_code);
        json.key("amount");
        decimal_number(json, part.amount);
        json.end_object();
    }
    json.end_array();
    json.key("explanation");
    write_json_explanation(json, v.explanation.get());
    json.key("diagnosis");
    write_json_diagnosis(json, details.diagnosis.get());
    json.end_object();
}

}  // namespace

// Three outcomes: accepted gives "yes: " and the reason; accepted at another amount gives, for
// example, "no: accepted for 0.01, now 0.02 (reason)"; no acceptance at all gives an empty text.
// The order matters, since an accepted variance must not reach the "no" text.
std::string acceptance_text(const Variance& v) {
    const VarianceDetails& details = v.details();
    if (v.accepted) return "yes: " + line_text(details.reason);
    if (!details.accepted_for) return {};
    return "no: accepted for " + details.accepted_for->text() + ", now " + v.difference.text() +
           " (" + line_text(details.reason) + ")";
}

// Returns indices, not variances: the open ones first, then accepted ones to fill up to the limit,
// each group in the comparison's order. With a limit of 3 and variances accepted, open, accepted,
// open, the lists are {1, 3} and {0, 2}, and the result is 1, 3, 0. A limit of 0 gives an empty
// list.
std::vector<std::size_t> open_first(const Comparison& comparison, std::size_t limit,
                                    const std::function<bool(const Variance&)>& wanted) {
    std::vector<std::size_t> open;
    std::vector<std::size_t> accepted;
    // The loop ends early only when open variances fill the limit. A full accepted list must not
    // end it, because an open variance further on takes precedence.
    for (std::size_t i = 0; i < comparison.variances.size() && open.size() < limit; ++i) {
        const Variance& v = comparison.variances[i];
        // An empty function means no filter; it has to be tested first because calling an empty
        // std::function throws.
        if (wanted && !wanted(v)) continue;
        std::vector<std::size_t>& list = v.accepted ? accepted : open;
        if (list.size() < limit) list.push_back(i);
    }
    // Neither list grows past the limit, so this subtraction cannot go below zero. Accepted
    // entries beyond the room left by the open ones are dropped from the end.
    accepted.resize(std::min(accepted.size(), limit - open.size()));
    open.insert(open.end(), accepted.begin(), accepted.end());
    return open;
}

// Gives the same choice as the report makes for the same limit, so a caller that prepares
// explanations beforehand must pass the limit it later gives to write_compare_report().
std::vector<std::size_t> explained_in_report(const Comparison& comparison, std::size_t limit) {
    return open_first(comparison, limit);
}

// Gives for example "0010 12.5, 0020 3", in the order of the postings. An empty list reads
// "nothing", so that a line built from it is not left without an object.
std::string posting_list(const std::vector<std::pair<std::string, double>>& postings) {
    if (postings.empty()) return "nothing";
    std::string out;
    for (const auto& [code, amount] : postings) {
        if (!out.empty()) out += ", ";
        out += code + " " + posted_amount_text(amount);
    }
    return out;
}

// The lines come in a fixed order: fault, words, posts, trace, calls, each label padded to seven
// columns so the texts line up. "as the run posted" is added only when the postings match;
// otherwise the fault line at the top says what differs.
std::vector<std::string> explanation_lines(const Explanation& e) {
    std::vector<std::string> lines;
    if (!e.postings_match) {
        lines.push_back("FAULT  settled again, the loan does not post what the run posted: " +
                        line_text(e.mismatch));
    }
    for (const std::string& sentence : e.words)
        lines.push_back("words  " + whole_line_text(sentence));
    if (e.postings_match) {
        lines.push_back("posts  " + line_text(posting_list(e.postings)) + ", as the run posted");
    } else {
        lines.push_back("posts  " + line_text(posting_list(e.postings)));
    }
    for (const std::string& line : e.trace) lines.push_back("trace  " + whole_line_text(line));
    for (const ServiceCall& call : e.services) lines.push_back("call   " + service_text(call));
    return lines;
}

namespace {

// Whether a CSV field is quoted: a separator, a quote or a line break in
// it, or a blank at either end. One pass over the field: most are short.
bool needs_quotes(std::string_view field) noexcept {
    // A semicolon and a tab are treated like the comma although this file separates by commas,
    // since spreadsheets may split on them under other settings.
    for (const char c : field) {
        if (c == ',' || c == ';' || c == '\t' || c == '"' || c == '\r' || c == '\n') return true;
    }
    // The test for an empty field must come first: front() and back() are undefined on an empty
    // view.
    return !field.empty() && (field.front() == ' ' || field.back() == ' ');
}

}  // namespace

// Appends one field without its separator. The opening quote goes before the apostrophe, so the
// mark is part of the quoted content. The text a "b", c becomes "a ""b"", c", while a plain field
// is copied without quotes.
void append_csv_field(std::string& out, std::string_view field) {
    if (field.empty()) return;  // most of a variance's: nothing to quote or mark
    const bool quote = needs_quotes(field);
    if (quote) out.push_back('"');
    if (formula_like(field)) out.push_back('\'');  // shown as text, never run
    if (!quote) {
        append_valid_utf8(out, field);
        return;
    }
    // The first callback tells which characters pass unchanged; the second writes the others. Only
    // the quote is refused, and it comes out doubled, which is how CSV holds a quote inside a
    // quoted field.
    append_valid_utf8(
        out, field, [](char c) { return c != '"'; },
        [](std::string& text, char) { text += "\"\""; });
    out.push_back('"');
}

// Does not go through append_csv_field(), so an amount is not tested for looking like a formula
// and a negative one stays a number.
void append_csv_amount(std::string& out, double value) {
    out += posted_amount_text(value);
}

void write_compare_report(const Comparison& comparison, std::ostream& out, std::size_t explained) {
    write_summary(comparison, out);
    write_variances(comparison, out);
    write_diagnoses(comparison, out);
    write_explanations(comparison, out, explained);
    write_resolved(comparison, out);
    // Counts over all variances, not just those printed above, so the total can be higher than the
    // number of FAULT lines in the explanations.
    if (const std::size_t count = faults(comparison); count > 0) {
        out << "\nFAULT  " << count << (count == 1 ? " variance was" : " variances were")
            << " settled again with postings other than the run's; see the explanations.\n";
    }
}

// Writes the heading and then one row per variance, or one per part for a whole loan; with no
// variances the heading stands alone. The heading lists 14 columns, and the row function must
// append its fields in that same order.
void write_variance_csv(const Comparison& comparison, std::ostream& out) {
    std::string text =
        "loan,employee,concept,ours,reference,difference,class,accepted,reason,approved_by,"
        "approved_on,accepted_for,reference_employee,diagnosis\n";
    const auto row = [&](const Variance& v, std::string_view concept_code,
                         const std::optional<Decimal>& ours,
                         const std::optional<Decimal>& reference, const Decimal& difference) {
        const VarianceDetails& details = v.details();
        append_csv_field(text, v.loan);
        text += ',';
        append_csv_field(text, v.employee);
        text += ',';
        append_csv_field(text, concept_code);
        text += ',';
        if (ours) ours->append_text(text);
        text += ',';
        if (reference) reference->append_text(text);
        text += ',';
        difference.append_text(text);
        text += ',';
        text += class_name(v.klass);
        // Carries the commas on both sides of the column, so no separator is added before or after
        // it; an extra one would shift every later column.
        text += v.accepted ? ",yes," : ",no,";
        append_csv_field(text, details.reason);
        text += ',';
        append_csv_field(text, details.approved_by);
        text += ',';
        append_csv_field(text, details.approved_on);
        text += ',';
        if (details.accepted_for) details.accepted_for->append_text(text);
        text += ',';
        append_csv_field(text, details.reference_employee);
        text += ',';
        if (details.diagnosis) append_csv_field(text, diagnosis_text(*details.diagnosis));
        text += '\n';
        flush_if_full(text, out);
    };
    for (const Variance& v : comparison.variances) {
        if (!v.whole_loan()) {
            row(v, v.concept_code, v.ours, v.reference, v.difference);
            continue;
        }
        for (const Part& part : v.details().parts) {
            // A whole loan is on one side, and the sign follows ours minus reference: a part of 40
            // in ours gives a difference of 40, a part of 40 in the reference gives -40. The loan,
            // class, acceptance and diagnosis are repeated on each part's row, so counting rows
            // does not count variances.
            if (v.ours) {
                row(v, part.concept_code, part.amount, std::nullopt, part.amount);
            } else {
                row(v, part.concept_code, std::nullopt, part.amount, part.amount.negated());
            }
        }
    }
    out << text;
}

namespace {

// A text of the facts, null when it tells nothing.
void optional_json_string(JsonWriter& json, std::string_view key, std::string_view text) {
    // The key is written even without a text, so a reader finds null instead of a missing key.
    json.key(key);
    if (text.empty()) {
        json.null();
    } else {
        json.string(text);
    }
}

void write_json_side(const ComparedSide& side, JsonWriter& json) {
    json.begin_object(Layout::Inline);
    json.key("description");
    json.string(side.description);
    json.key("path");
    json.string(side.path);
    json.key("kind");
    json.string(side.kind);
    json.key("run_id");
    if (side.run_id > 0) {
        json.integer(side.run_id);
    } else {
        json.null();
    }
    optional_json_string(json, "period", side.facts.period);
    optional_json_string(json, "year", side.facts.year);
    optional_json_string(json, "month", side.facts.month);
    optional_json_string(json, "payroll_type", side.facts.payroll_type);
    optional_json_string(json, "module_hash", side.facts.module_hash);
    // An absent hash becomes an empty text and so null, where the text report prints the
    // kNotHashed words. The temporary string lives until the call returns, so the view on it stays
    // valid.
    optional_json_string(json, "sha256", side.facts.sha256.value_or(""));
    json.end_object();
}

// "sources": both sides, the files the options name, the loan key and the
// program; "options": each option's value and whether it was given.
void write_json_sources(const Comparison& comparison, JsonWriter& json) {
    // Adds members to an object that the caller must already have opened, and leaves that object
    // open.
    const ComparedSources& sources = comparison.sources;
    json.key("sources");
    json.begin_object();
    json.key("ours");
    write_json_side(sources.ours, json);
    json.key("reference");
    write_json_side(sources.reference, json);
    json.key("files");
    json.begin_array();
    for (const FileRead& file : sources.files) {
        json.begin_object(Layout::Inline);
        json.key("option");
        json.string(file.name);
        json.key("path");
        json.string(file.path);
        json.key("sha256");
        json.string(file.sha256);
        json.end_object();
    }
    json.end_array();
    // Left out altogether for a plain key, unlike the other facts, which are written as null when
    // empty.
    if (!comparison.loan_key.plain()) {
        json.key("loan_key");
        json.string(comparison.loan_key.description());
    }
    optional_json_string(json, "program", sources.program);
    json.end_object();
    json.key("options");
    json.begin_object();
    for (const OptionSetting& option : sources.options) {
        json.key(option.name);
        json.begin_object(Layout::Inline);
        json.key("value");
        json.string(option.value);
        json.key("given");
        json.boolean(option.given);
        json.end_object();
    }
    json.end_object();
}

}  // namespace

// The document is written front to back, so its totals come before the variances, and the
// comparison must have them ready on entry. The hook may be empty; if given, it runs before each
// batch of variances is written.
void write_compare_json(const Comparison& comparison, std::ostream& out,
                        const JsonBatchHook& before_batch) {
    // The writer appends to this string, and flushing empties the string between variances. Text
    // already flushed cannot be changed, and the string must outlive the writer.
    std::string text;
    JsonWriter json{text};
    json.begin_object();
    write_json_sources(comparison, json);
    json.key("summary");
    json.begin_object(Layout::Inline);
    const Counts& counts = comparison.counts;
    // The size has to follow the list: with a larger one the extra entries would have a null name,
    // which is then used as a key.
    const std::array<std::pair<const char*, std::int64_t>, 7> rows{{
        {"matched", counts.matched},
        {"rounding", counts.rounding},
        {"differ", counts.differ},
        {"only_ours", counts.only_ours},
        {"only_reference", counts.only_reference},
        {"employee", counts.employee},
        {"accepted", counts.accepted},
    }};
    for (const auto& [name, count] : rows) {
        json.key(name);
        json.integer(count);
    }
    json.end_object();
    json.key("classes");
    json.begin_object();
    for (std::size_t k = 0; k < kClasses; ++k) {
        json.key(class_name(static_cast<VarianceClass>(k)));
        json.begin_object(Layout::Inline);
        const ClassTally& tally = comparison.classes[k];
        for (const auto& [side, part] :
             {std::pair{"open", &tally.open}, {"accepted", &tally.accepted}}) {
            json.key(side);
            json.begin_object(Layout::Inline);
            json.key("count");
            json.integer(part->count);
            json.key("amount");
            decimal_number(json, part->amount);
            json.end_object();
        }
        json.end_object();
    }
    json.end_object();
    json.key("concepts");
    json.begin_array();
    for (const ConceptTotal& total : comparison.concepts) {
        json.begin_object(Layout::Inline);
        json.key("concept");
        json.string(total.concept_code);
        json.key("ours");
        decimal_number(json, total.ours);
        json.key("reference");
        decimal_number(json, total.reference);
        json.key("difference");
        decimal_number(json, total.difference);
        json.end_object();
    }
    json.end_array();
    json.key("variances");
    json.begin_array();
    const std::size_t count = comparison.variances.size();
    for (std::size_t i = 0; i < count; ++i) {
        // The hook gets the first index and the length of the batch. If the batch size were 100,
        // 250 variances would give (0, 100), (100, 100) and (200, 50). Each variance is read after
        // the hook returns, so what it fills in is written. The number of variances is taken once
        // before the loop, so the hook must not add or remove any.
        if (before_batch && i % kJsonBatch == 0) before_batch(i, std::min(kJsonBatch, count - i));
        write_json_variance(json, comparison.variances[i]);
        flush_if_full(text, out);
    }
    json.end_array();
    json.key("resolved");
    json.begin_array();
    for (const AcceptedEntry& entry : comparison.resolved) {
        json.begin_object(Layout::Inline);
        json.key("loan");
        json.string(entry.loan);
        json.key("concept");
        json.string(entry.concept_code);
        json.key("reason");
        json.string(entry.reason);
        json.end_object();
    }
    json.end_array();
    json.end_object();
    text += '\n';
    // Sends out what the last flush left, which for a small comparison is the entire document.
    out << text;
}

}  // namespace talvo::standin::compare
