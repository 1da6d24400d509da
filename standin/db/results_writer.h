// `talvo run --save`: the results of a run as new rows, written as the calls
// arrive, many rows to a statement, so that nothing is held but the rows of
// the statements being filled. The caller holds the transaction: a run that
// fails or is killed midway leaves no row behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "standin/db/row_inserter.h"
#include "standin/db/sqlite.h"
#include "standin/run_data.h"

namespace talvo::standin::db {

struct RunRow {
    std::string period;
    std::string payroll_type;
    std::string module;       // path of the module called
    std::string module_hash;  // module_fingerprint() of it
    std::string host_version;
    std::optional<std::string> label;
};

class ResultsWriter {
public:
    // Inserts the run row; the connection must be inside a write transaction.
    ResultsWriter(Connection& connection, const RunRow& run);

    std::int64_t run_id() const noexcept { return run_id_; }
    std::int64_t postings() const noexcept { return posting_seq_; }

    // One call, in loan order; `loan_position` is its loans.position.
    void add(const CallResult& call, std::int64_t loan_position);
    // Writes the rows still held and sets the run's loan count; call once,
    // after the last call, before the transaction ends.
    void finish();

private:
    Connection& connection_;
    std::int64_t run_id_ = 0;
    std::int64_t loans_ = 0;
    std::int64_t posting_seq_ = 0;
    std::int64_t trace_seq_ = 0;
    RowInserter postings_;
    RowInserter trace_lines_;
    RowInserter loan_results_;
};

// 64-bit FNV-1a of the file's bytes, 16 hex digits: which build was called.
std::string module_fingerprint(const std::string& path);

}  // namespace talvo::standin::db
