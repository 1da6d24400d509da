// `talvo import`: a run file into a new payroll database, every part of it
// as given, so that exporting the database gives the same run file back.
#pragma once

#include <string>

#include "standin/db/payroll_writer.h"
#include "standin/run_file/run_file_reader.h"  // RunFileError

namespace talvo::standin::db {

// The codes under which the run's period and payroll type are stored.
struct ImportCodes {
    std::string period = "default";
    std::string payroll_type = "default";
};

// Reads the run file at `run_file` ("-": standard input) as a stream, in flat
// memory, writing its rows as they come. Throws RunFileError when the file
// cannot be used (told before any trouble with the database), BadDatabase
// when the database cannot be created, DatabaseError when it cannot be
// written whole, Interrupted for SIGINT or SIGTERM under an
// InterruptionGuard; nothing is left at `path` then. Shows progress on
// standard error when it is a terminal.
NewDatabaseSummary import_run_file(const std::string& run_file, const std::string& path,
                                   const ImportCodes& codes);

}  // namespace talvo::standin::db
