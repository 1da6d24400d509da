// The run-file reader alone, on one run file: every check, the loans resolved
// and queued, with a settlement that only takes the loans.
//
//   talvo_read_run RUN.json
//
// Prints seconds, MB/s, the peak memory and the loans read.
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "standin/run_file/run_file_stream.h"

namespace {

std::size_t read_loans(const char* path) {
    std::size_t loans = 0;
    talvo::standin::read_and_settle(
        path, [&](const talvo::standin::RunData&, talvo::standin::LoanSource& source,
                  const talvo::standin::BalanceTable&) {
            talvo::standin::Loan loan;
            while (source.next(loan)) ++loans;
        });
    return loans;
}

long peak_kib() {
    std::ifstream status{"/proc/self/status"};
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: talvo_read_run RUN.json\n");
        return 2;
    }
    std::ifstream sized{argv[1], std::ios::binary | std::ios::ate};
    const double megabytes = static_cast<double>(sized.tellg()) / 1e6;
    const auto start = std::chrono::steady_clock::now();
    std::size_t loans = 0;
    try {
        loans = read_loans(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%6.2f s  %6.0f MB/s  peak %5ld MiB  %zu loans\n", seconds, megabytes / seconds,
                peak_kib() / 1024, loans);
    return 0;
}
