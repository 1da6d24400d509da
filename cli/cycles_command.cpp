// `talvo cycles`: the cycles of a register (`compare --record`), one line
// each with its trend against the cycle before, and what to look at: an
// acceptance that held last cycle and fails now, a reference recorded twice.
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/compare_commands.h"
#include "cli/database_commands.h"
#include "standin/compare/compare_outputs.h"
#include "standin/compare/cycle_register.h"
#include "standin/output/json_writer.h"
#include "standin/output/text_table.h"
#include "standin/output/utf8_text.h"

namespace talvo::cli {
namespace {

namespace compare = standin::compare;
using compare::CycleSummary;

// The parser refuses --json together with --csv, so at most one of the two flags is set; with
// neither, the list is written as a table.
struct CyclesOptions {
    std::string register_file;
    bool json = false;
    bool csv = false;
};

// Lets a table cell or a flag line take its text in one expression. The JSON and CSV outputs do
// not use it: they pass the stored text to their own writers.
std::string line_text(std::string_view bytes) {
    std::string text;
    standin::append_line_text(text, bytes);
    return text;
}

// Rows and flags come from one pass over the cycles, but the flags are held back in a string of
// their own, since the table is written only once all its rows are in.
std::string cycles_table(const std::vector<CycleSummary>& cycles) {
    using standin::Align;
    standin::Table table{{{"Cycle", Align::Right},
                          {"Recorded (UTC)", Align::Left},
                          {"Ours", Align::Left},
                          {"Reference", Align::Left},
                          {"Period", Align::Left},
                          {"Open", Align::Right},
                          {"Amount", Align::Right},
                          {"Accepted", Align::Right},
                          {"Amount", Align::Right},
                          {"Trend", Align::Right}},
                         {},
                         /*ruled=*/false};
    std::string flags;
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        const CycleSummary& c = cycles[i];
        // The cells follow the order of the headings above, where "Amount" stands twice: first for
        // the open differences, then for the accepted ones. The period shown is that of our side.
        table.add({std::to_string(c.cycle), line_text(c.recorded_at), line_text(c.ours.path),
                   line_text(c.reference.path), line_text(c.ours.period),
                   std::to_string(c.open.count), c.open.amount.text(),
                   std::to_string(c.accepted.count), c.accepted.amount.text(),
                   compare::trend_text(compare::open_trend(cycles, i))});
        // Flags are worked out from the whole list and a position in it, so the list must stay
        // complete and in the order read. A cycle 3 with two flags gives two lines, each starting
        // "cycle 3: ".
        for (const std::string& flag : compare::cycle_flags(cycles, i)) {
            flags += "cycle " + std::to_string(c.cycle) + ": " + line_text(flag) + "\n";
        }
    }
    std::ostringstream text;
    table.write(text);
    // The blank line that parts the flags from the table is written only when there are flags.
    if (!flags.empty()) text << "\n" << flags;
    return std::move(text).str();
}

// The writer appends to `text`, so the string is complete only after the outer array is closed.
// Every object has the same keys, whatever the cycle lacks.
std::string cycles_json(const std::vector<CycleSummary>& cycles) {
    std::string text;
    standin::JsonWriter json{text};
    json.begin_array();
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        const CycleSummary& c = cycles[i];
        json.begin_object(standin::JsonWriter::Layout::Inline);
        json.key("cycle");
        json.integer(c.cycle);
        json.key("recorded_at");
        json.string(c.recorded_at);
        json.key("ours");
        json.string(c.ours.path);
        json.key("reference");
        json.string(c.reference.path);
        json.key("period");
        json.string(c.ours.period);
        json.key("open");
        json.integer(c.open.count);
        json.key("open_amount");
        // Amounts go in as their own decimal text, unquoted: a reader gets a number with exactly
        // these digits, with no floating-point conversion on the way. This relies on text() giving
        // a valid JSON number.
        json.raw(c.open.amount.text());
        json.key("accepted");
        json.integer(c.accepted.count);
        json.key("accepted_amount");
        json.raw(c.accepted.amount.text());
        const std::optional<compare::OpenTrend> trend = compare::open_trend(cycles, i);
        json.key("open_change");
        // Without a trend both change keys are still written, as null, which keeps "nothing to
        // compare with" apart from a change of 0.
        trend ? json.integer(trend->count) : json.null();
        json.key("open_amount_change");
        trend ? json.raw(trend->amount.text()) : json.null();
        json.key("flags");
        json.begin_array(standin::JsonWriter::Layout::Inline);
        for (const std::string& flag : compare::cycle_flags(cycles, i)) {
            json.string(flag);
        }
        json.end_array();
        json.end_object();
    }
    json.end_array();
    return text + '\n';
}

// Each row must give its values in the order of the heading line, twelve in all. The two helpers
// end their value with a comma, so they serve every column except the last.
std::string cycles_csv(const std::vector<CycleSummary>& cycles) {
    std::string text =
        "cycle,recorded_at,ours,reference,period,open,open_amount,accepted,accepted_amount,"
        "open_change,open_amount_change,flags\n";
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        const CycleSummary& c = cycles[i];
        const std::optional<compare::OpenTrend> trend = compare::open_trend(cycles, i);
        // All flags of a cycle share one cell, which keeps the file at one row a cycle: flags "a"
        // and "b" become "a; b", and no flags an empty cell.
        std::string flags;
        for (const std::string& flag : compare::cycle_flags(cycles, i)) {
            if (!flags.empty()) flags += "; ";
            flags += flag;
        }
        // Numbers as they are (a sign is not a formula here); texts formula-safe.
        const auto number = [&](const std::string& value) { text += value + ','; };
        const auto field = [&](std::string_view value) {
            compare::append_csv_field(text, value);
            text += ',';
        };
        number(std::to_string(c.cycle));
        field(c.recorded_at);
        field(c.ours.path);
        field(c.reference.path);
        field(c.ours.period);
        number(std::to_string(c.open.count));
        number(c.open.amount.text());
        number(std::to_string(c.accepted.count));
        number(c.accepted.amount.text());
        // A missing trend leaves the cell empty rather than 0, as 0 would say that nothing
        // changed.
        number(trend ? std::to_string(trend->count) : "");
        number(trend ? trend->amount.text() : "");
        // Appended directly, not through `field`, whose comma would add a thirteenth, empty column
        // to the row.
        compare::append_csv_field(text, flags);
        text += '\n';
    }
    return text;
}

// The whole text is built before any of it is written, so a register that cannot be read leaves
// standard output empty. Exceptions pass through to the caller, which turns them into an exit
// status.
int list_cycles(const CyclesOptions& options) {
    const std::vector<CycleSummary> cycles = compare::read_cycles(options.register_file);
    std::string text;
    if (options.json) {
        text = cycles_json(cycles);
    } else if (options.csv) {
        text = cycles_csv(cycles);
    } else if (cycles.empty()) {
        // Reached only for the table: with no cycles, --json still gives an array and --csv its
        // heading line, so a program reading them needs no special case. An empty register counts
        // as success.
        text = "no cycles recorded in " + options.register_file + "\n";
    } else {
        text = cycles_table(cycles);
    }
    return write_output(text) ? kExitSuccess : kExitFailure;
}

}  // namespace

Command add_cycles_command(CLI::App& app) {
    // Shared with the returned action because the parser keeps references to these fields and
    // fills them after this function has returned.
    auto options = std::make_shared<CyclesOptions>();
    CLI::App* sub = app.add_subcommand(
        "cycles",
        "List the cycles of a register (compare --record), each with its trend against the one "
        "before, flagging an acceptance that held then and fails now and a reference recorded "
        "twice");
    auto* json =
        sub->add_flag("--json", options->json, "Write the list as JSON, one object a cycle");
    // With both flags refused at parsing, the order of the tests in list_cycles never has to
    // decide between them.
    sub->add_flag("--csv", options->csv, "Write the list as CSV, one line a cycle")->excludes(json);
    sub->add_option("REGISTER", options->register_file, "The register")
        ->required()
        ->check(not_empty());
    return {sub, [options] { return database_status_of([&] { return list_cycles(*options); }); }};
}

}  // namespace talvo::cli
