// A run file read as a stream and settled while it is read, in flat memory.
//
// The loans are handed to the settlement as the parser reads them, as soon
// as everything the document gives before "loans" is known; what the
// settlement makes is the caller's to keep until the whole document has been
// checked, since an unusable file shows nothing. When the loans were read
// before all that they depend on (a top-level key after "loans", a reference
// that does not resolve yet) the file is read a second time to settle them.
// Standard input is copied to a temporary file first, to be read again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "standin/run_data.h"
#include "standin/run_file/run_file_links.h"

namespace talvo::standin {

// Settles every loan `loans` hands out with `data` (in loan order, on any
// threads); `balances` are all the run's balances (indexed). `again` is true
// on a second call: drop what the first one made.
using SettleLoans = std::function<void(const RunData& data, LoanSource& loans,
                                       const BalanceTable& balances, bool again)>;

// How far a reading has come, for a progress line: the bytes read of the
// current reading (from 0 again at a second one) and the file's size, 0 until
// known. Written by the reading thread, read by any.
struct ReadProgress {
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> size{0};
    std::atomic<unsigned> reading{0};  // 1 for the first reading, 2 for a second
};

// Reads the run file at `path` ("-": standard input) and has `settle` settle
// its loans. Throws RunFileError when the file cannot be used (whatever
// `settle` made is not to be shown then); an exception of `settle` is thrown
// once the whole file has been checked, and only when the file is usable.
// When it returns, `settle` has been called, the last time with every loan.
// `check_first`: read the whole file before settling any loan (a second
// reading), so that what `settle` makes may be shown as it is made.
// `progress`, when given, follows the reading.
void read_and_settle(const std::string& path, const SettleLoans& settle, bool check_first = false,
                     ReadProgress* progress = nullptr);

}  // namespace talvo::standin
