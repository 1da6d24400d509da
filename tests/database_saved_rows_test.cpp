// Every call a saved run is given becomes its rows: the postings and trace
// lines numbered on from 1 in call order, the two loan fields, each with the
// call's loan position, and the run's loan count; whatever the number of calls
// against the rows one statement takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dates.h"
#include "core/records.h"
#include "database_support.h"
#include "run_process.h"
#include "standin/db/results_writer.h"
#include "standin/db/run_file_import.h"
#include "standin/run_file/run_file_reader.h"

namespace talvo::testing {
namespace {

using test_support::TempDir;
namespace db = standin::db;

// Call `i`: up to 3 postings, up to 2 trace lines, a date every other call.
standin::CallResult call_of(int i) {
    standin::CallResult call;
    call.index = static_cast<std::size_t>(i);
    // Calls 0, 5, 10 and so on share one 40-character loan text, so only the position tells their
    // loan rows apart.
    call.loan = i % 5 == 0 ? std::string(40, 'p') : "P-" + std::to_string(i);
    call.employee = "E-" + std::to_string(i % 7);
    // The number of postings goes round from 0 to 3: call 3 gets 3.75, -0.0 and 5.75, and call 4
    // gets none.
    for (int n = 0; n < i % 4; ++n) {
        standin::EntryBuffer& entry = call.postings.emplace_back();
        records::set(entry, records::TAB_N_Concepto, "C" + std::to_string(n));
        records::set(entry, records::TAB_N_Valor, n == 1 ? -0.0 : i * 1.25 + n);
    }
    for (int n = 0; n < i % 3; ++n) {
        call.trace.push_back(n == 0 ? "" : "line " + std::to_string(i));
    }
    // i % 29 + 1 stays within 1 to 29 and 2024 is a leap year, so each odd call has a real date.
    // Even calls leave the field as constructed, which the test expects back as NULL.
    if (i % 2 == 1) {
        call.f_ult_int = dates::stored_date(static_cast<std::int32_t>(
            dates::day_number_of(2024, 2, static_cast<unsigned>(i % 29 + 1))));
    }
    call.per_i = i - 100;
    return call;
}

// Positions run 1000, 1002, 1004, so neither a call's index nor a row number can pass for one.
// They rise with `i`, so ordering by position gives call order.
std::int64_t position_of(int i) {
    return 1000 + 2 * i;
}

TEST(DatabaseSavedRows, EveryCallBecomesItsRowsInOrder) {
    // 200 calls make 300 postings, 199 trace lines and 200 loan rows; 63 calls make 93, 63 and 63.
    // A single call is call 0, which has no postings and no trace, only its loan row.
    for (const int calls : {0, 1, 63, 200}) {
        SCOPED_TRACE(std::to_string(calls) + " calls");
        const TempDir dir;
        const std::string database = dir.file("run.db");
        db::import_run_file(TALVO_TEST_DATA_DIR "/db/edge_run.json", database, {});
        std::int64_t postings = 0;
        {
            // The scope destroys the writer, the transaction and the connection, in that order,
            // before the queries open the database by its path.
            db::Connection connection{database, db::Connection::Mode::ReadWrite};
            db::Transaction transaction{connection};
            db::ResultsWriter writer{connection,
                                     {"default", "default", "m.so", "0123", "9.9", std::nullopt}};
            for (int i = 0; i < calls; ++i) writer.add(call_of(i), position_of(i));
            // Called after the last add() and before the commit, so that whatever it writes
            // belongs to the same transaction.
            writer.finish();
            transaction.commit();
            postings = writer.postings();
        }
        std::vector<std::string> expected_postings, expected_trace, expected_loans;
        for (int i = 0; i < calls; ++i) {
            const standin::CallResult call = call_of(i);
            const std::string at = std::to_string(position_of(i)) + "|";
            for (const standin::EntryBuffer& entry : call.postings) {
                // The size before the push, plus 1, is the row's number, and it runs on across
                // calls: call 1 takes 1, call 2 takes 2 and 3, call 3 takes 4 to 6.
                expected_postings.push_back(
                    std::to_string(expected_postings.size() + 1) + "|" + at + call.loan + "|" +
                    call.employee + "|" +
                    std::string{records::get(entry, records::TAB_N_Concepto)} + "|" +
                    real_text(records::get(entry, records::TAB_N_Valor)));
            }
            for (const std::string& line : call.trace) {
                expected_trace.push_back(std::to_string(expected_trace.size() + 1) + "|" + at +
                                         line);
            }
            // The same day as in call_of, but with its text built by hand: call 1 gives
            // 2024-02-02, call 9 gives 2024-02-10.
            const int day = i % 29 + 1;
            const std::string date = i % 2 == 0 ? "NULL"
                                     : day < 10 ? "2024-02-0" + std::to_string(day)
                                                : "2024-02-" + std::to_string(day);
            expected_loans.push_back(at + call.loan + "|" + call.employee + "|" + date + "|" +
                                     std::to_string(call.per_i));
        }
        EXPECT_EQ(postings, static_cast<std::int64_t>(expected_postings.size()));
        EXPECT_EQ(query_rows(database,
                             "SELECT seq, loan_position, prestamo, empleado, concepto, valor "
                             "FROM postings WHERE run_id = 1 ORDER BY seq"),
                  expected_postings);
        EXPECT_EQ(query_rows(database,
                             "SELECT seq, loan_position, line FROM trace_lines "
                             "WHERE run_id = 1 ORDER BY seq"),
                  expected_trace);
        EXPECT_EQ(query_rows(database,
                             "SELECT loan_position, prestamo, empleado, f_ult_int, per_i "
                             "FROM loan_results WHERE run_id = 1 ORDER BY loan_position"),
                  expected_loans);
        // There is no WHERE here: the table must hold just this one run, even when it had no
        // calls.
        EXPECT_EQ(query_rows(database,
                             "SELECT run_id, period, payroll_type, module, module_hash, "
                             "host_version, threads, loans FROM runs"),
                  (std::vector<std::string>{"1|default|default|m.so|0123|9.9|1|" +
                                            std::to_string(calls)}));
    }
}

}  // namespace
}  // namespace talvo::testing
