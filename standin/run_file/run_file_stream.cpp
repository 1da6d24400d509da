#include "standin/run_file/run_file_stream.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "standin/run_file/run_file_document.h"
#include "standin/run_file/run_file_errors.h"
#include "standin/run_file/run_file_input.h"
#include "standin/run_file/run_file_links.h"
#include "standin/run_file/run_file_reader.h"

namespace talvo::standin {
namespace {

// Reads a C stream (the copy of the loans), and closes it.
class FileBuffer final : public std::streambuf {
public:
    explicit FileBuffer(std::FILE* file) : file_(file), block_(1 << 16) {}
    ~FileBuffer() override { std::fclose(file_); }
    FileBuffer(const FileBuffer&) = delete;
    FileBuffer& operator=(const FileBuffer&) = delete;

protected:
    int_type underflow() override {
        const std::size_t got = std::fread(block_.data(), 1, block_.size(), file_);
        if (got == 0) return traits_type::eof();
        setg(block_.data(), block_.data(), block_.data() + got);
        return traits_type::to_int_type(block_[0]);
    }

private:
    std::FILE* file_;
    std::vector<char> block_;
};

// Loans from the reading thread to the settling ones, a batch at a time; at
// most kBatches batches wait, so memory stays flat whatever the run. Loans
// are moved in and out with their balances swapped, and batches go back to
// the reading side once served, so that a loan's storage (its balances) is
// used again rather than allocated on one thread and freed on another for
// every loan.
class LoanQueue final : public LoanSource {
    // `to` takes `from`'s loan and leaves it the storage of its balances.
    // The record is copied once: a whole swap copied it three times, and the
    // reader clears its record for each loan anyway.
    static void pass(Loan& from, Loan& to) noexcept {
        to.index = from.index;
        to.record = from.record;
        to.concept_index = from.concept_index;
        to.balances.swap(from.balances);
    }

public:
    static constexpr std::size_t kBatchSize = 256;
    static constexpr std::size_t kBatches = 8;

    LoanQueue() : filling_(kBatchSize) { spare_.reserve(kBatches + 2); }

    // The reading side; loans are dropped once the settling side has gone.
    // `loan` is left with the storage of a loan served before.
    void push(Loan& loan) {
        pass(loan, filling_[filled_++]);
        if (filled_ == kBatchSize) hand_over();
    }
    void close() {
        if (filled_ != 0) hand_over();
        const std::lock_guard lock{mutex_};
        closed_ = true;
        given_.notify_all();
    }

    // The settling side.
    bool next(Loan& loan) override {
        if (serving_index_ == serving_.size()) {
            std::unique_lock lock{mutex_};
            given_.wait(lock, [&] { return !waiting_.empty() || closed_; });
            if (waiting_.empty()) return false;
            // Every batch served goes back, never freed here: a batch freed on
            // this thread was allocated on the reading one, and most were.
            // The reading side makes a batch only when none is spare, so no
            // more than kBatches + 2 ever exist.
            if (!serving_.empty()) spare_.push_back(std::move(serving_));
            serving_ = std::move(waiting_.front());
            waiting_.pop_front();
            serving_index_ = 0;
            taken_.notify_all();
        }
        pass(serving_[serving_index_++], loan);
        fetch_ahead();
        return true;
    }
    void leave() {
        const std::lock_guard lock{mutex_};
        gone_ = true;
        waiting_.clear();
        taken_.notify_all();
    }

private:
    // The reading thread wrote the batch on another core: a loan's record and
    // balances are asked for a few loans before they are settled, so that
    // they are in this core's cache by then.
    void fetch_ahead() const noexcept {
        constexpr std::size_t kAhead = 2;
        constexpr std::size_t kLine = 64;
        if (serving_index_ + kAhead >= serving_.size()) return;
        const Loan& ahead = serving_[serving_index_ + kAhead];
        for (std::size_t at = 0; at < ahead.record.size(); at += kLine)
            __builtin_prefetch(ahead.record.data() + at);
        const auto* balances = reinterpret_cast<const unsigned char*>(ahead.balances.data());
        const std::size_t size = ahead.balances.size() * sizeof(Balance);
        for (std::size_t at = 0; at < size; at += kLine) __builtin_prefetch(balances + at);
    }

    void hand_over() {
        filling_.resize(filled_);
        std::unique_lock lock{mutex_};
        taken_.wait(lock, [&] { return waiting_.size() < kBatches || gone_; });
        if (!gone_) {
            waiting_.push_back(std::move(filling_));
            given_.notify_all();
            filling_.clear();
            if (!spare_.empty()) {
                filling_ = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        lock.unlock();
        filling_.resize(kBatchSize);
        filled_ = 0;
    }

    std::mutex mutex_;
    std::condition_variable given_;  // a batch or the end is there
    std::condition_variable taken_;  // room for a batch, or nobody takes any more
    std::deque<std::vector<Loan>> waiting_;
    std::vector<std::vector<Loan>> spare_;  // a batch served, for the reading side
    bool closed_ = false;
    bool gone_ = false;
    std::vector<Loan> filling_;  // the reading side's
    std::size_t filled_ = 0;
    std::vector<Loan> serving_;  // the settling side's
    std::size_t serving_index_ = 0;
};

// What the settlement needs to settle a loan: the run's data and the tables
// its references resolve with.
struct Resolver {
    RunData data;
    BalanceTable balances;  // indexed
    std::optional<ConceptCodes> codes;
};

// On the reading thread: resolves each loan and queues it, when the loans
// can be settled as they are read.
class SettlingLoans final : public LoanHandler {
public:
    // `known`: the tables of the whole document, for its copied loans; or
    // nothing to take them from what comes before "loans".
    explicit SettlingLoans(const Resolver* known) : known_(known) {}

    LoansPlan loans_begin(ParsedRunFile& so_far) override {
        if (known_ != nullptr) {
            using_ = known_;
        } else if (so_far.all_before_loans) {
            auto own = std::make_unique<Resolver>();
            own->data = so_far.data;
            own->balances = std::move(so_far.balances);
            so_far.balances = BalanceTable{};
            own->codes.emplace(own->data.concepts);
            // A file whose codes or balances repeat is unusable: its loans are only checked.
            const bool usable = !own->codes->repeated_code() && !own->balances.index().has_value();
            own_ = std::move(own);
            if (usable) using_ = own_.get();
        } else {
            signal(false);
            return LoansPlan::Copy;
        }
        signal(using_ != nullptr);
        return LoansPlan::Take;
    }

    bool loan(Loan& loan, std::string_view concept_code) override {
        if (using_ == nullptr || !settling_) return true;
        const auto concept_index = using_->codes->find(concept_code);
        if (!concept_index) {
            // The file is unusable; the loans read so far are settled for nothing.
            settling_ = false;
            missed_ = true;
            queue_.close();
            return true;
        }
        loan.concept_index = *concept_index;
        using_->balances.of_loan(records::get(loan.record, records::MSP_PRESTAMO), loan.balances,
                                 balances_at_);
        queue_.push(loan);
        return true;
    }

    // The reading has ended, however it did.
    void end() {
        if (settling_) queue_.close();
        settling_ = false;
        signal(false);
    }

    // Waits until the loans begin or the reading ends: the resolver to
    // settle with, or nothing.
    const Resolver* wait_for_loans() {
        std::unique_lock lock{mutex_};
        signalled_cv_.wait(lock, [&] { return signalled_; });
        return settle_ ? using_ : nullptr;
    }

    LoanQueue& queue() noexcept { return queue_; }
    // Every loan reached the queue.
    bool complete() const noexcept { return using_ != nullptr && !missed_; }
    // The tables built from what came before "loans", when there were any.
    std::unique_ptr<Resolver> take_own() { return std::move(own_); }

private:
    void signal(bool settle) {
        const std::lock_guard lock{mutex_};
        if (signalled_) return;
        signalled_ = true;
        settle_ = settle;
        settling_ = settle;
        signalled_cv_.notify_all();
    }

    const Resolver* known_;
    std::unique_ptr<Resolver> own_;
    const Resolver* using_ = nullptr;
    BalanceTable::Cursor balances_at_;  // the reading thread's
    LoanQueue queue_;
    bool settling_ = false;  // the reading thread's
    bool missed_ = false;
    std::mutex mutex_;
    std::condition_variable signalled_cv_;
    bool signalled_ = false;
    bool settle_ = false;
};

struct Reading {
    DocumentOutcome outcome;
    bool settled = false;  // every loan was settled with all it depends on
    std::exception_ptr settle_error;
};

// One reading of `input` on a thread of its own, settling on this one.
Reading read_once(RunFileInput& input, DocumentPart part, ParsedRunFile& parsed,
                  SettlingLoans& loans, const SettleLoans& settle) {
    Reading reading;
    std::exception_ptr read_failure;
    std::thread reader{[&] {
        try {
            reading.outcome = parse_run_document(input, parsed, loans, part);
        } catch (...) {
            read_failure = std::current_exception();
        }
        loans.end();
    }};
    if (const Resolver* resolver = loans.wait_for_loans()) {
        try {
            settle(resolver->data, loans.queue(), resolver->balances);
        } catch (...) {
            reading.settle_error = std::current_exception();
        }
        loans.queue().leave();
    }
    reader.join();
    if (read_failure) std::rethrow_exception(read_failure);
    reading.settled = loans.complete() && !reading.settle_error;
    return reading;
}

// The run file's stream: standard input, or the file opened.
class RunFileOrigin {
public:
    explicit RunFileOrigin(const std::string& path)
        : display_(path == "-" ? std::string{kStandardInputName} : path) {
        if (path == "-") return;
        std::error_code status_error;
        const auto status = std::filesystem::status(path, status_error);
        if (std::filesystem::is_directory(status)) cannot_read(path, reason_of(EISDIR));
        refuse_wide_text(path);
        errno = 0;
        file_.open(path, std::ios::binary);
        if (!file_) cannot_read(path, reason_of(errno));
        if (std::filesystem::is_regular_file(status)) {
            std::error_code size_error;
            const std::uintmax_t size = std::filesystem::file_size(path, size_error);
            size_ = size_error ? 0 : static_cast<std::uint64_t>(size);
        }
    }

    const std::string& display_name() const noexcept { return display_; }
    std::istream& stream() noexcept { return file_.is_open() ? file_ : std::cin; }
    std::uint64_t size() const noexcept { return size_; }  // 0 when not known

private:
    std::string display_;
    std::ifstream file_;
    std::uint64_t size_ = 0;
};

void follow(ReadProgress* progress, std::uint64_t size, unsigned reading) {
    if (progress == nullptr) return;
    progress->bytes.store(0, std::memory_order_relaxed);
    progress->size.store(size, std::memory_order_relaxed);
    progress->reading.store(reading, std::memory_order_relaxed);
}

std::atomic<std::uint64_t>* bytes_of(ReadProgress* progress) noexcept {
    return progress != nullptr ? &progress->bytes : nullptr;
}

// Settles the loans copied from the file, with the tables of the whole file.
void settle_copied_loans(const std::string& name, std::FILE* copy, std::size_t loans,
                         const Resolver& whole, const SettleLoans& settle, ReadProgress* progress) {
    std::fseek(copy, 0, SEEK_END);
    const long size = std::ftell(copy);
    std::rewind(copy);
    follow(progress, size > 0 ? static_cast<std::uint64_t>(size) : 0, 2);
    FileBuffer buffer{copy};
    std::istream stream{&buffer};
    RunFileInput input{stream, bytes_of(progress)};
    ParsedRunFile again;
    SettlingLoans settling{&whole};
    const Reading reading = read_once(input, DocumentPart::Loans, again, settling, settle);
    if (!reading.outcome.read_error.empty())
        cannot_read(name, "the copy of its loans: " + reading.outcome.read_error);
    if (reading.outcome.problem || again.loans != loans || !settling.complete())
        cannot_read(name, "the copy of its loans is not what was read");
    if (reading.settle_error) std::rethrow_exception(reading.settle_error);
}

}  // namespace

void read_and_settle(const std::string& path, const SettleLoans& settle, ReadProgress* progress) {
    RunFileOrigin origin{path};
    const std::string& name = origin.display_name();
    follow(progress, origin.size(), 1);
    RunFileInput input{origin.stream(), bytes_of(progress)};

    ParsedRunFile parsed;
    SettlingLoans first{nullptr};
    Reading reading = read_once(input, DocumentPart::Whole, parsed, first, settle);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> copy{reading.outcome.loans_copy, &std::fclose};
    const DocumentOutcome& outcome = reading.outcome;
    // A read that failed midway leaves a document that only looks cut short.
    if (!outcome.read_error.empty()) cannot_read(name, outcome.read_error);
    if (outcome.problem) unusable(name, *outcome.problem);

    // The tables of the whole document: balances given before "loans" first.
    Resolver whole;
    if (std::unique_ptr<Resolver> before = first.take_own()) {
        whole.balances = std::move(before->balances);
        whole.balances.append(parsed.balances);
    } else {
        whole.balances = std::move(parsed.balances);
    }
    whole.data = std::move(parsed.data);
    whole.codes.emplace(whole.data.concepts);
    if (auto problem = check_links(*whole.codes, whole.balances, parsed.loan_concepts))
        unusable(name, *problem);
    if (reading.settle_error) std::rethrow_exception(reading.settle_error);
    if (reading.settled) return;
    if (!copy) cannot_read(name, "its loans were neither settled nor copied");
    settle_copied_loans(name, copy.release(), parsed.loans, whole, settle, progress);
}

}  // namespace talvo::standin
