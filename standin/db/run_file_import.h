// `talvo import`: a run file into a new payroll database, every part of it
// as given, so that exporting the database gives the same run file back.
#pragma once

#include <string>

#include "standin/run_file/run_file_reader.h"

namespace talvo::standin::db {

// The codes under which the run's period and payroll type are stored.
struct ImportCodes {
    std::string period = "default";
    std::string payroll_type = "default";
};

// Throws BadDatabase when the database cannot be created; nothing is left
// at `path` then.
void import_run_file(const RunFileCopy& run, const std::string& path, const ImportCodes& codes);

}  // namespace talvo::standin::db
