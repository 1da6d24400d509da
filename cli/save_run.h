// `talvo run --save DB`: settles a payroll database and stores the results
// as a new run (standin/settle/saved_run.h), then prints one summary line and
// the inputs never asked for. A signal stops it with nothing saved (exit 130
// or 143) unless the commit had begun; a summary that cannot be written says
// that the run is saved all the same (exit 1); saving a period and payroll
// type saved before warns and names the earlier run. With `strict`, inputs
// never asked for save nothing (exit 2), as `talvo run --strict` refuses.
#pragma once

#include <optional>
#include <string>

#include "standin/db/database_reader.h"

namespace talvo::cli {

struct SaveOptions {
    std::string database;
    standin::db::RunChoice choice;
    std::string module;  // empty: the one beside this program
    std::optional<std::string> label;
    bool strict = false;
};

int save_database_run(const SaveOptions& options);

}  // namespace talvo::cli
