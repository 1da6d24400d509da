// A run file read as a stream and settled while it is read, in flat memory.
//
// The file is read once. When every other top-level key comes before
// "loans", the loans are handed to the settlement as the parser reads them;
// otherwise they are only checked as they are read, copied to a temporary
// file, and settled from there once the rest of the document is known. Either
// way what the settlement makes is the caller's to keep only once the whole
// document has been checked, since an unusable file shows nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "standin/run_data.h"
#include "standin/run_file/run_file_links.h"

namespace talvo::standin {

// Settles every loan `loans` hands out with `data` (in loan order);
// `balances` are all the run's balances (indexed). Called once at most.
using SettleLoans =
    std::function<void(const RunData& data, LoanSource& loans, const BalanceTable& balances)>;

// How far a reading has come, for a progress line: the bytes read of the
// current reading (from 0 again when the copied loans are read) and its
// size, 0 until known. Written by the reading thread, read by any.
struct ReadProgress {
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> size{0};
    std::atomic<unsigned> reading{0};  // 1 for the file, 2 for the copy of its loans
};

// Reads the run file at `path` ("-": standard input) and has `settle` settle
// its loans. Throws RunFileError when the file cannot be used (whatever
// `settle` made is not to be shown then); an exception of `settle` is thrown
// once the whole file has been checked, and only when the file is usable.
// When it returns, `settle` has been called with every loan.
// `progress`, when given, follows the reading.
void read_and_settle(const std::string& path, const SettleLoans& settle,
                     ReadProgress* progress = nullptr);

}  // namespace talvo::standin
