#include "standin/db/results_writer.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <vector>

#include "host/records.h"
#include "standin/db/record_columns.h"

namespace talvo::standin::db {
namespace {

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return {text, size};
}

}  // namespace

ResultsWriter::ResultsWriter(Connection& connection, const RunRow& run)
    : connection_(connection),
      postings_(connection.prepare(
          "INSERT INTO postings (run_id, seq, loan_position, prestamo, empleado, concepto, valor) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")),
      trace_lines_(connection.prepare(
          "INSERT INTO trace_lines (run_id, seq, loan_position, line) VALUES (?1, ?2, ?3, ?4)")),
      loan_results_(connection.prepare(
          "INSERT INTO loan_results (run_id, loan_position, prestamo, empleado, f_ult_int, per_i) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")) {
    Statement insert = connection.prepare(
        "INSERT INTO runs (settled_at, period, payroll_type, module, module_hash, host_version, "
        "threads, loans) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0) RETURNING run_id");
    insert.bind(1, utc_now())
        .bind(2, run.period)
        .bind(3, run.payroll_type)
        .bind(4, run.module)
        .bind(5, run.module_hash)
        .bind(6, run.host_version)
        .bind(7, std::int64_t{run.threads});
    insert.step();
    run_id_ = insert.integer(0);
    while (insert.step()) {
    }
}

void ResultsWriter::add(const CallResult& call, std::int64_t loan_position) {
    for (const EntryBuffer& entry : call.postings) {
        postings_.reset();
        postings_.bind(1, run_id_)
            .bind(2, ++posting_seq_)
            .bind(3, loan_position)
            .bind(4, call.prestamo)
            .bind(5, call.empleado)
            .bind(6, records::get(entry.data(), records::TAB_N_Concepto))
            .bind(7, records::get(entry.data(), records::TAB_N_Valor));
        postings_.step();
    }
    for (const std::string& line : call.trace) {
        trace_lines_.reset();
        trace_lines_.bind(1, run_id_).bind(2, ++trace_seq_).bind(3, loan_position).bind(4, line);
        trace_lines_.step();
    }
    loan_results_.reset();
    loan_results_.bind(1, run_id_)
        .bind(2, loan_position)
        .bind(3, call.prestamo)
        .bind(4, call.empleado);
    if (const auto date = iso_date(call.f_ult_int)) {
        loan_results_.bind(5, *date);
    } else {
        loan_results_.bind_null(5);
    }
    loan_results_.bind(6, std::int64_t{call.per_i});
    loan_results_.step();
    ++loans_;
}

void ResultsWriter::finish() {
    Statement update = connection_.prepare("UPDATE runs SET loans = ?1 WHERE run_id = ?2");
    update.bind(1, loans_).bind(2, run_id_);
    update.step();
}

std::string module_fingerprint(const std::string& path) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    std::ifstream file{path, std::ios::binary};
    std::vector<char> block(1 << 16);
    while (file.read(block.data(), static_cast<std::streamsize>(block.size())) ||
           file.gcount() > 0) {
        for (std::streamsize i = 0; i < file.gcount(); ++i) {
            hash ^= static_cast<unsigned char>(block[static_cast<std::size_t>(i)]);
            hash *= 0x100000001b3u;
        }
    }
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace talvo::standin::db
