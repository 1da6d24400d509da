// Upgrades a payroll database of an older schema version to the current
// version, in one transaction. From version 1, what SQLite cannot add to a
// table by ALTER TABLE (a CHECK, AUTOINCREMENT, ON DELETE CASCADE) takes a
// rebuild of the table, which keeps every row and the user's own columns,
// indexes and triggers. A code stored as a BLOB becomes the text of its
// bytes; results rows whose run is gone (deleted by hand) are dropped, as
// the new schema would have dropped them; and no run id that was ever used
// is given again. From version 2, runs gains its label column (NULL in the
// runs saved before). A column of the user's with the name of one the
// upgrade adds is an error, and nothing is changed.
#pragma once

#include "standin/db/sqlite.h"

namespace talvo::standin::db {

// `connection` is open for writing on a database whose tables and columns
// check_schema() found; does nothing when another connection upgraded it
// meanwhile.
void upgrade_schema(Connection& connection);

}  // namespace talvo::standin::db
