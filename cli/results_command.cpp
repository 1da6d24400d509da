// `talvo results`: the postings of a saved run in queue order, as a table,
// as the postings CSV that `talvo compare` reads, or as JSON. Rows are
// written as they are read, so a run of any size streams through.
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "cli/compare_commands.h"
#include "standin/compare/compare_outputs.h"
#include "standin/db/saved_results.h"
#include "standin/db/schema.h"
#include "standin/output/json_writer.h"
#include "standin/output/text_table.h"
#include "standin/output/utf8_text.h"

namespace talvo::cli {
namespace {

namespace db = standin::db;

// Opens the payroll database read-only, picks one saved run and writes its postings to standard
// output in one of three forms. Parsing fills the shared options, and run() then chooses the
// writer. Each writer appends its rows to one text buffer, which goes out whenever it reaches
// 65,536 bytes and once more at the end, so memory does not grow with the number of postings. The
// run lookup and the writer's queries share one read transaction.
constexpr std::size_t kChunk = 1 << 16;

struct ResultsOptions {
    std::string database;
    std::int64_t run = 0;  // 0: the latest
    bool csv = false;
    bool json = false;
};

// Called after a complete row, so the buffer can pass kChunk by up to one row and no row is split
// between two calls. What stays below the limit is left in the buffer, which is why each writer
// ends by writing the text once more.
void flush_if_full(std::string& text) {
    if (text.size() < kChunk) return;
    std::cout << text;
    text.clear();
}

// The header goes into the buffer before the query, so a run with no postings still gives a valid
// CSV of one line.
void write_csv(db::Connection& connection, std::int64_t run_id) {
    std::string text = "loan,employee,concept,amount,seq\n";
    db::for_each_saved_posting(connection, run_id, [&](const db::SavedPosting& posting) {
        standin::compare::append_csv_field(text, posting.loan);
        text += ',';
        standin::compare::append_csv_field(text, posting.employee);
        text += ',';
        standin::compare::append_csv_field(text, posting.concept_code);
        text += ',';
        standin::compare::append_csv_amount(text, posting.amount);
        text += ',';
        text += std::to_string(posting.seq);
        text += '\n';
        flush_if_full(text);
    });
    std::cout << text;
}

void write_json(db::Connection& connection, const db::SavedRunRow& run) {
    using Layout = standin::JsonWriter::Layout;
    std::string text;
    // The writer appends to this same text, so the text must outlive it. The buffer is emptied
    // only between whole posting objects.
    standin::JsonWriter json{text};
    json.begin_object();
    json.key("run");
    json.begin_object(Layout::Inline);
    json.key("run_id");
    json.integer(run.run_id);
    json.key("settled_at");
    json.string(run.settled_at);
    json.key("period");
    json.string(run.period);
    json.key("payroll_type");
    json.string(run.payroll_type);
    json.key("loans");
    json.integer(run.loans);
    json.key("label");
    // The label key is written either way, with null for a run without one, so a reader finds the
    // same keys for every run.
    if (run.label) {
        json.string(*run.label);
    } else {
        json.null();
    }
    json.end_object();
    json.key("postings");
    json.begin_array();
    db::for_each_saved_posting(connection, run.run_id, [&](const db::SavedPosting& posting) {
        json.begin_object(Layout::Inline);
        json.key("loan");
        json.string(posting.loan);
        json.key("employee");
        json.string(posting.employee);
        json.key("concept");
        json.string(posting.concept_code);
        json.key("amount");
        json.number(posting.amount);
        json.key("seq");
        json.integer(posting.seq);
        json.end_object();
        flush_if_full(text);
    });
    json.end_array();
    json.end_object();
    text += '\n';
    std::cout << text;
}

// A table whose widths come from one query before the rows, which then
// stream out.
void write_table(db::Connection& connection, const db::SavedRunRow& run) {
    std::cout << "Run " << run.run_id << " of " << connection.path() << ": settled "
              << run.settled_at << ", period " << run.period << ", payroll type "
              << run.payroll_type << ", " << run.loans << " loans";
    if (run.label) {
        std::string label;
        standin::append_line_text(label, *run.label);
        std::cout << "; label " << label;
    }
    std::cout << "\n\n";
    // An aggregate without GROUP BY gives exactly one row, even when the run has no postings; its
    // columns are then NULL. That is why one step is enough and the values are tested for NULL
    // below.
    db::Statement widths = connection.prepare(
        "SELECT max(length(prestamo)), max(length(empleado)), max(length(concepto)), max(seq) "
        "FROM postings WHERE run_id = ?");
    widths.bind(1, run.run_id);
    widths.step();
    // A text's width as it is shown: one huge text is cut (utf8_text.h) and
    // widens no column past what a cut text shows before its mark.
    const auto width = [&](int column) {
        return widths.is_null(column) ? 0
                                      : std::min(static_cast<std::size_t>(widths.integer(column)),
                                                 standin::kShownCharacters);
    };
    // The largest number has the most digits: a highest seq of 1200 gives a width of 4. With no
    // postings, the text "0" gives 1.
    const std::size_t seq_width = std::to_string(widths.is_null(3) ? 0 : widths.integer(3)).size();
    constexpr std::size_t kAmountWidth = 15;
    using standin::Align;
    standin::Table table{{{"Seq", Align::Right},
                          {"Loan", Align::Left},
                          {"Employee", Align::Left},
                          {"Concept", Align::Left},
                          {"Amount", Align::Right}}};
    // The widest cell of each column, as blanks.
    table.measure({std::string(seq_width, ' '), std::string(width(0), ' '),
                   std::string(width(1), ' '), std::string(width(2), ' '),
                   std::string(kAmountWidth, ' ')});
    std::string text;
    {
        // The titles are laid out into the row buffer rather than straight to standard output, so
        // they leave ahead of the first rows, in the same writes. The widths must be measured
        // before this point.
        std::ostringstream titles;
        table.write(titles);
        text = std::move(titles).str();
    }
    db::for_each_saved_posting(connection, run.run_id, [&](const db::SavedPosting& posting) {
        std::string loan, employee, concept_code;
        standin::append_shown_text(loan, posting.loan);
        standin::append_shown_text(employee, posting.employee);
        standin::append_shown_text(concept_code, posting.concept_code);
        table.append_row(
            text, {std::to_string(posting.seq), std::move(loan), std::move(employee),
                   std::move(concept_code), standin::compare::posted_amount_text(posting.amount)});
        flush_if_full(text);
    });
    std::cout << text;
}

int run(const ResultsOptions& options) {
    return exit_status_of<db::BadDatabase>([&] {
        const auto connection =
            db::open_payroll_database(options.database, db::Connection::Mode::ReadOnly);
        // Begun before the run is looked up, so that the run, the column widths and the rows all
        // come from one state of the database even if another process writes meanwhile. Declared
        // after the connection, it also ends before the connection closes.
        const db::ReadTransaction snapshot{*connection};
        const db::SavedRunRow run = db::find_saved_run(
            *connection, options.run > 0 ? std::optional<std::int64_t>{options.run} : std::nullopt);
        if (options.csv) {
            write_csv(*connection, run.run_id);
        } else if (options.json) {
            write_json(*connection, run);
        } else {
            write_table(*connection, run);
        }
        // The writers do not check the stream after each chunk, so output that failed along the
        // way is turned into a failing exit status here.
        if (!flushed_standard_output()) {
            return kExitFailure;
        }
        return kExitSuccess;
    });
}

}  // namespace

Command add_results_command(CLI::App& app) {
    // The parser stores values into these fields after this function has returned, so they live on
    // the heap, and the copy held by the returned action keeps them alive until it runs.
    auto options = std::make_shared<ResultsOptions>();
    CLI::App* sub =
        app.add_subcommand("results", "Show the postings of a saved run, in queue order");
    sub->add_option("--run", options->run, "The saved run to show (default: the latest)")
        ->type_name("N")
        ->check(at_least_one());
    CLI::Option* csv = sub->add_flag(
        "--csv", options->csv,
        "Write CSV (loan,employee,concept,amount,seq), as talvo compare reads a reference");
    sub->add_flag("--json", options->json, "Write JSON: the run and its postings")->excludes(csv);
    sub->add_option("DB", options->database, "The payroll database")->required();
    return {sub, [options] { return run(*options); }};
}

}  // namespace talvo::cli
