// The cycle register (`talvo compare --record`): an SQLite file of its own
// schema (register_schema.sql) that keeps every comparison recorded in it,
// each as one cycle, so that one cycle can be set against the one before.
// A register is known by its application id; its schema version is in
// PRAGMA user_version.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin/compare/comparison.h"

namespace talvo::standin::compare {

inline constexpr std::int64_t kRegisterApplicationId = 0x54435247;  // "TCRG"
// Version 2 added the sides' year, month, payroll type and module hash, the
// files the options name, and whether each option was given.
inline constexpr std::int64_t kRegisterVersion = 3;

// The text of register_schema.sql.
const char* register_schema_sql() noexcept;

// One side as the register keeps it.
struct RecordedSource {
    std::string path;
    std::string kind;         // "run file", "database", "result document", "postings CSV"
    std::int64_t run_id = 0;  // a saved run's, else 0
    std::string period;
    std::optional<std::string> sha256;  // none for standard input
};

// Adds the cycle to the register at `path` (made when there is nothing
// there, or an empty file; upgraded from version 1), all of it in one
// transaction, and returns its number: what was compared from the
// comparison's sources, at `recorded_at` (UTC, ISO 8601). Throws
// db::BadDatabase for a file that is not a register, or a row the register
// did not take; db::Interrupted for a signal.
std::int64_t record_cycle(const std::string& path, const std::string& recorded_at,
                          const Comparison& comparison);

// One cycle as `talvo cycles` lists it.
struct CycleSummary {
    std::int64_t cycle = 0;
    std::string recorded_at;
    RecordedSource ours;
    RecordedSource reference;
    Tally open;  // every class but matched
    Tally accepted;
    // Each class's own, by VarianceClass (matched: the keys matched).
    std::array<ClassTally, kClasses> classes;
    // Loan and concept ("P-0002 PRES") accepted in the cycle before, open now.
    std::vector<std::string> failed_acceptances;
    // An earlier cycle whose reference had the same SHA-256, else 0.
    std::int64_t reference_seen_in = 0;
};

// The register's cycles, first to last; throws db::BadDatabase for a file
// that is not a register.
std::vector<CycleSummary> read_cycles(const std::string& path);

// Whether `path` is a register by its application id, whatever its version
// (read_cycles says which it reads): false for anything else, a payroll
// database or a file that is not there.
bool is_register(const std::string& path);

// The change from the cycle before in open variances and their amount;
// none for the first cycle (or a change past a decimal's digits).
struct OpenTrend {
    std::int64_t count = 0;
    Decimal amount;
};
std::optional<OpenTrend> open_trend(const std::vector<CycleSummary>& cycles, std::size_t i);
// "+2 / +15500", "-3 / -988.5"; "-" for none.
std::string trend_text(const std::optional<OpenTrend>& trend);

// What to look at in cycle i, in words: each acceptance of the cycle before
// that fails now, and a reference an earlier cycle recorded.
std::vector<std::string> cycle_flags(const std::vector<CycleSummary>& cycles, std::size_t i);

}  // namespace talvo::standin::compare
