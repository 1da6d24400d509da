// `talvo export`: a payroll database as a run file, for one period and
// payroll type. Every field of every record is written, in layout order;
// settings by name; balances, concepts and loans in the order of their
// position. Importing the file gives the same database contents back, and
// exporting that gives the same bytes.
#pragma once

#include <ostream>

#include "standin/db/database_reader.h"
#include "standin/db/sqlite.h"

namespace talvo::standin::db {

// Writes the run file to `out` as it goes (the caller checks the stream);
// throws BadDatabase for a value a run file cannot hold.
void export_run_file(Connection& connection, const RunChoice& choice, std::ostream& out);

}  // namespace talvo::standin::db
