/*
 * Saves a run as one row in runs and rows in postings, trace_lines and loan_results that carry its
 * run_id. The constructor inserts the run row with a loan count of 0 and keeps the id it gets;
 * add() queues the rows of each call in three RowInserters; finish() flushes these and then sets
 * the real count. A row that a trigger drops becomes a BadDatabase, so the caller's transaction
 * should not be committed after a throw.
 */
#include "standin/db/results_writer.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <vector>

#include "core/records.h"
#include "standin/db/record_columns.h"
#include "standin/run_file/run_file_values.h"

namespace talvo::standin::db {
namespace {

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    // The text takes 20 characters, well within the array; strftime returns that length without
    // the NUL.
    const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return {text, size};
}

}  // namespace

ResultsWriter::ResultsWriter(Connection& connection, const RunRow& run)
    : connection_(connection),
      postings_(connection, "postings",
                {"run_id", "seq", "loan_position", "prestamo", "empleado", "concepto", "valor"}),
      trace_lines_(connection, "trace_lines", {"run_id", "seq", "loan_position", "line"}),
      loan_results_(connection, "loan_results",
                    {"run_id", "loan_position", "prestamo", "empleado", "f_ult_int", "per_i"}) {
    // Past the last id SQLite says only "database or disk is full".
    Statement last = connection.prepare(
        "SELECT max(coalesce((SELECT max(run_id) FROM runs), 0), "
        "coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'runs'), 0))",
        "cannot read the run ids");
    // Both sources count, as sqlite_sequence remembers ids whose rows were deleted since. Each
    // coalesce is needed because SQLite's max of two values is NULL when either is.
    if (last.step() && last.integer(0) == std::numeric_limits<std::int64_t>::max()) {
        throw BadDatabase{connection.path() +
                          ": cannot add the run to runs: the run ids are used "
                          "up (run " +
                          std::to_string(last.integer(0)) +
                          ", the highest there can be, was given already)"};
    }
    Statement insert = connection.prepare(
        "INSERT INTO runs (settled_at, period, payroll_type, module, module_hash, host_version, "
        "threads, loans, label) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, 0, ?7) RETURNING run_id",
        "cannot add the run to runs");
    insert.bind(1, utc_now())
        .bind(2, run.period)
        .bind(3, run.payroll_type)
        .bind(4, run.module)
        .bind(5, run.module_hash)
        .bind(6, run.host_version);
    if (run.label) {
        insert.bind(7, *run.label);
    } else {
        insert.bind_null(7);
    }
    // RETURNING yields a row only for an insert that took place.
    if (!insert.step()) {
        throw BadDatabase{connection.path() +
                          ": cannot add the run to runs: no row went in (a trigger of the "
                          "database left it out)"};
    }
    run_id_ = insert.integer(0);
    // Runs the statement to its end, after the id has been read from its row.
    while (insert.step()) {
    }
}

// The values must follow the column order given in the constructor. Both seq counters run across
// the whole run: after a call with two postings, the next call's first is 3. A call without
// postings or trace still gets its loan_results row.
void ResultsWriter::add(const CallResult& call, std::int64_t loan_position) {
    for (const EntryBuffer& entry : call.postings) {
        postings_.value(run_id_)
            .value(++posting_seq_)
            .value(loan_position)
            .value(call.loan)
            .value(call.employee)
            .value(records::get(entry, records::TAB_N_Concepto))
            .value(records::get(entry, records::TAB_N_Valor));
    }
    for (const std::string& line : call.trace) {
        trace_lines_.value(run_id_).value(++trace_seq_).value(loan_position).value(line);
    }
    loan_results_.value(run_id_).value(loan_position).value(call.loan).value(call.employee);
    if (const auto date = iso_date(call.f_ult_int)) {
        loan_results_.value(*date);
    } else {
        loan_results_.null();
    }
    loan_results_.value(std::int64_t{call.per_i});
    ++loans_;
}

// Flushes before the update, so a row that fails to go in stops the run from getting its count.
void ResultsWriter::finish() {
    postings_.flush();
    trace_lines_.flush();
    loan_results_.flush();
    Statement update = connection_.prepare("UPDATE runs SET loans = ?1 WHERE run_id = ?2",
                                           "cannot complete the run's row in runs");
    update.bind(1, loans_).bind(2, run_id_);
    update.step();
    // Read straight after the update, as a later statement would replace the count.
    if (connection_.changes() != 1) {
        throw BadDatabase{connection_.path() +
                          ": cannot complete the run's row in runs: the row was not updated (a "
                          "trigger of the database left it as it was)"};
    }
}

std::string module_fingerprint(const std::string& path) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    std::ifstream file{path, std::ios::binary};
    std::vector<char> block(1 << 16);
    // The last read usually comes up short and fails, yet its bytes count: 70000 bytes arrive as
    // 65536, then 4464 with the stream failed, and the next read gets none and ends the loop.
    while (file.read(block.data(), static_cast<std::streamsize>(block.size())) ||
           file.gcount() > 0) {
        for (std::streamsize i = 0; i < file.gcount(); ++i) {
            // Through unsigned char, as a negative char would also flip the hash's upper bits. The
            // product wraps modulo 2^64, as the hash requires.
            hash ^= static_cast<unsigned char>(block[static_cast<std::size_t>(i)]);
            hash *= 0x100000001b3u;
        }
    }
    char text[20];
    // Padded with zeros, so the text has 16 digits even for a small hash.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace talvo::standin::db
