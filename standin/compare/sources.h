// The two sides of a comparison, each read from what the user names:
//
//   ours       a run file (settled now), a database (a saved run), or a
//              result document (`talvo run --json`)
//   reference  a postings CSV, a database (a saved run), or a result document
//
// A database is known by its SQLite header; a result document is a JSON
// object whose first key is "calls" or "queue"; any other JSON is a run
// file on our side. A reference that is neither a database nor JSON is read
// as a postings CSV.
//
// Input that cannot be used throws SourceError (or the reader's own error:
// RunFileError, db::BadDatabase, CsvError), naming the file and what is wrong.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "standin/compare/comparison.h"
#include "standin/compare/postings_csv.h"
#include "standin/run_data.h"
#include "standin/settle/module_loader.h"
#include "talvo/talvo.h"

namespace talvo::standin::compare {

struct SourceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the loans of our side were settled from, to settle some again.
class LoanInputs {
public:
    virtual ~LoanInputs() = default;
    // Hands each loan whose MSP:PRESTAMO is in `numbers` to `each`, in run
    // order, with the run's data. Loans not found are left out.
    virtual void find(const std::set<std::string, std::less<>>& numbers,
                      const std::function<void(const RunData&, const Loan&)>& each) = 0;
    // Hands the MSP:PRESTAMO of every loan settled to `each`, in no
    // particular order; valid during the call only.
    virtual void each_loan_number(const std::function<void(std::string_view)>& each) = 0;
};

// The period our side was settled for.
struct OursPeriod {
    std::string code;   // a saved run's period code; empty for a run file
    std::string year;   // GLO:ANO; empty when not known
    std::string month;  // GLO:MES
    bool known() const noexcept { return !code.empty() || !year.empty(); }
    // "period default (year 2024, month 03)", "year 2024, month 03"
    std::string description() const;
};

struct OursSide {
    Side side;
    std::unique_ptr<LoanInputs> inputs;  // null for a result document
    OursPeriod period;                   // not known for a result document
    std::optional<std::uint64_t>
        loans;  // the loans a run file settled; a saved run's row tells its own
    // A run file's inputs the module never asked for, as `talvo run` warns of them.
    std::vector<std::string> warnings;
};

// Whether a postings CSV's period value names `period`: its code, or its
// year and month as YYYYMM, YYYY-MM or MM/YYYY (with '-', '/' or '.').
bool names_period(std::string_view value, const OursPeriod& period);

// Throws SourceError when the reference's period column holds a value that
// does not name our period, naming both.
void check_reference_period(const OursSide& ours, const Side& reference);

// Which saved run of a database side: `id`, else the latest of `period`,
// else the latest. An id is an error for another source; a period is left
// unused by one.
struct SavedRunChoice {
    std::optional<std::int64_t> id;
    std::optional<std::string> period;
    bool latest() const noexcept { return !id && !period; }
};

// `run`: the saved run of a database; `module` settles a run file; it is
// loaded only then.
OursSide read_ours(const std::string& path, const SavedRunChoice& run, ModuleOnDemand& module);

// `format` is how a postings CSV is read; for another source it must be
// the default.
Side read_reference(const std::string& path, const SavedRunChoice& run,
                    const PostingsFormat& format = {});

// Whether the two sides are of one period: by year and month where both
// tell them, else by a postings CSV's period column (names_period), else
// by period code; nullopt when they cannot be set side by side.
std::optional<bool> same_period(const Side& one, const Side& other);

// Where posting `seq` of `side` is, for a message: "ref.csv:12" (a postings
// CSV read with `format`, read again up to that row), else "pay.db, run 3
// (database): posting 5".
std::string posting_place(const Side& side, std::int64_t seq, const PostingsFormat& format = {});

// What a file holds, by its first bytes.
enum class FileKind : std::uint8_t { Database, Json, Other };
FileKind file_kind(const std::string& path);

}  // namespace talvo::standin::compare
