#include "standin/run_file/run_file_stream.h"

#include <array>
#include <cctype>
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
#include "standin/run_file/run_file_links.h"
#include "standin/run_file/run_file_reader.h"

namespace talvo::standin {
namespace {

// Reads a C stream (the copy of standard input).
class FileBuffer final : public std::streambuf {
public:
    explicit FileBuffer(std::FILE* file) : file_(file), block_(1 << 16) {}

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

// Reads another stream's bytes a block at a time, counting them for a
// progress line.
class CountingBuffer final : public std::streambuf {
public:
    CountingBuffer(std::streambuf& source, std::atomic<std::uint64_t>& count)
        : source_(source), count_(count), block_(1 << 16) {}

protected:
    int_type underflow() override {
        const std::streamsize got =
            source_.sgetn(block_.data(), static_cast<std::streamsize>(block_.size()));
        if (got <= 0) return traits_type::eof();
        total_ += static_cast<std::uint64_t>(got);
        count_.store(total_, std::memory_order_relaxed);
        setg(block_.data(), block_.data(), block_.data() + got);
        return traits_type::to_int_type(block_[0]);
    }

private:
    std::streambuf& source_;
    std::atomic<std::uint64_t>& count_;
    std::vector<char> block_;
    std::uint64_t total_ = 0;
};

// The run file, to be read from its start once or twice.
class RunFileOrigin {
public:
    RunFileOrigin(const std::string& path, ReadProgress* progress)
        : path_(path),
          display_(path == "-" ? std::string{kStandardInputName} : path),
          progress_(progress) {
        if (path == "-") {
            copy(std::cin);
            return;
        }
        std::error_code status_error;
        const auto status = std::filesystem::status(path, status_error);
        if (std::filesystem::is_directory(status)) cannot_read(path, reason_of(EISDIR));
        // A pipe (`<(...)`) or a device gives its bytes once.
        if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
            copy(open_file());
    }
    ~RunFileOrigin() {
        if (copy_ != nullptr) std::fclose(copy_);
    }
    RunFileOrigin(const RunFileOrigin&) = delete;
    RunFileOrigin& operator=(const RunFileOrigin&) = delete;

    const std::string& display_name() const noexcept { return display_; }

    // A stream at the start of the file, counted when progress is followed.
    std::istream& open() {
        std::istream& in = open_file();
        if (progress_ == nullptr) return in;
        progress_->bytes.store(0, std::memory_order_relaxed);
        progress_->size.store(size_of(), std::memory_order_relaxed);
        progress_->reading.fetch_add(1, std::memory_order_relaxed);
        counting_ = std::make_unique<CountingBuffer>(*in.rdbuf(), progress_->bytes);
        counted_ = std::make_unique<std::istream>(counting_.get());
        return *counted_;
    }

private:
    std::uint64_t size_of() const {
        if (copy_ != nullptr) return copy_size_;
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path_, error);
        return error ? 0 : static_cast<std::uint64_t>(size);
    }

    std::istream& open_file() {
        stream_.reset();
        if (copy_ != nullptr) {
            std::rewind(copy_);
            buffer_ = std::make_unique<FileBuffer>(copy_);
            stream_ = std::make_unique<std::istream>(buffer_.get());
            return *stream_;
        }
        // The same file again, even should another take its name meanwhile.
        if (file_) {
            file_->clear();
            file_->seekg(0);
            if (*file_) return *file_;
            cannot_read(path_, "cannot read it again from its start");
        }
        errno = 0;
        file_ = std::make_unique<std::ifstream>(path_, std::ios::binary);
        if (!*file_) cannot_read(path_, reason_of(errno));
        return *file_;
    }

    // Copies `in` to a temporary file, to be read from there.
    void copy(std::istream& in) {
        std::FILE* const copy = std::tmpfile();
        if (copy == nullptr)
            cannot_read(display_, "no temporary file for a copy: " + reason_of(errno));
        std::vector<char> block(1 << 16);
        while (in) {
            errno = 0;
            in.read(block.data(), static_cast<std::streamsize>(block.size()));
            const auto got = static_cast<std::size_t>(in.gcount());
            if (got > 0 && std::fwrite(block.data(), 1, got, copy) != got) {
                std::fclose(copy);
                cannot_read(display_, "cannot copy to a temporary file: " + reason_of(errno));
            }
        }
        const int error = errno;
        if (in.bad() || std::fflush(copy) != 0) {
            std::fclose(copy);
            cannot_read(display_, reason_of(error));
        }
        const long size = std::ftell(copy);
        copy_size_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
        file_.reset();
        copy_ = copy;
    }

    std::string path_;
    std::string display_;
    std::FILE* copy_ = nullptr;
    std::uint64_t copy_size_ = 0;
    std::unique_ptr<FileBuffer> buffer_;
    std::unique_ptr<std::istream> stream_;
    std::unique_ptr<std::ifstream> file_;
    ReadProgress* progress_;
    std::unique_ptr<CountingBuffer> counting_;
    std::unique_ptr<std::istream> counted_;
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

// On the reading thread: resolves each loan and queues it, once the loans
// have begun and their references can be resolved.
class SettlingLoans final : public LoanHandler {
public:
    // `known`: the tables of an earlier reading, or nothing to take them from
    // what comes before "loans".
    // `settle` false: only check the loans.
    explicit SettlingLoans(const Resolver* known, bool settle = true)
        : known_(known), settle_loans_(settle) {}

    void loans_begin(ParsedRunFile& so_far) override {
        if (known_ == nullptr) {
            auto own = std::make_unique<Resolver>();
            own->data = so_far.data;
            own->balances = std::move(so_far.balances);
            so_far.balances = BalanceTable{};
            own->codes.emplace(own->data.concepts);
            const bool whole = !own->codes->repeated_code() && !own->balances.index().has_value();
            own_ = std::move(own);
            if (whole && settle_loans_) using_ = own_.get();
        } else {
            using_ = known_;
        }
        signal(using_ != nullptr);
    }

    bool loan(Loan& loan, std::string_view concept_code) override {
        if (using_ == nullptr || !settling_) return true;
        const auto concept_index = find_concept(concept_code);
        if (!concept_index) {
            // The file is unusable; the loans read so far are settled for nothing.
            settling_ = false;
            missed_ = true;
            queue_.close();
            return true;
        }
        loan.concept_index = *concept_index;
        using_->balances.of_loan(records::get(loan.record, records::MSP_PRESTAMO), loan.balances);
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
    // A run's loans share a few concept codes: the codes found last are
    // looked up without searching the table.
    std::optional<std::size_t> find_concept(std::string_view code) {
        for (std::size_t i = 0; i < found_count_; ++i) {
            if (found_[i].first == code) return found_[i].second;
        }
        const auto index = using_->codes->find(code);
        if (index) {
            found_[next_found_] = {std::string{code}, *index};
            next_found_ = (next_found_ + 1) % found_.size();
            if (found_count_ < found_.size()) ++found_count_;
        }
        return index;
    }

    void signal(bool settle) {
        const std::lock_guard lock{mutex_};
        if (signalled_) return;
        signalled_ = true;
        settle_ = settle;
        settling_ = settle;
        signalled_cv_.notify_all();
    }

    const Resolver* known_;
    const bool settle_loans_;
    std::unique_ptr<Resolver> own_;
    const Resolver* using_ = nullptr;
    LoanQueue queue_;
    std::array<std::pair<std::string, std::size_t>, 8> found_{};
    std::size_t next_found_ = 0;
    std::size_t found_count_ = 0;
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

// One reading of the document on a thread of its own, settling on this one.
Reading read_once(std::istream& in, JsonParser parser, ParsedRunFile& parsed, SettlingLoans& loans,
                  const SettleLoans& settle, bool again, bool keep_balances) {
    Reading reading;
    std::exception_ptr read_failure;
    std::thread reader{[&] {
        try {
            reading.outcome = parse_run_document(in, parser, parsed, loans, keep_balances);
        } catch (...) {
            read_failure = std::current_exception();
        }
        loans.end();
    }};
    if (const Resolver* resolver = loans.wait_for_loans()) {
        try {
            settle(resolver->data, loans.queue(), resolver->balances, again);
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

}  // namespace

void read_and_settle(const std::string& path, const SettleLoans& settle, bool check_first,
                     ReadProgress* progress) {
    RunFileOrigin origin{path, progress};
    const std::string& name = origin.display_name();

    ParsedRunFile parsed;
    auto first = std::make_unique<SettlingLoans>(nullptr, !check_first);
    Reading reading =
        read_once(origin.open(), JsonParser::Fast, parsed, *first, settle, false, true);
    JsonParser parser = JsonParser::Fast;
    if (reading.outcome.ask_exact) {
        // Only the exact parser words a syntax error; should it find none,
        // it reads the loans the second time too.
        parser = JsonParser::Exact;
        parsed = ParsedRunFile{};
        first = std::make_unique<SettlingLoans>(nullptr, false);
        reading = read_once(origin.open(), parser, parsed, *first, settle, false, true);
        reading.settled = false;
    }
    const DocumentOutcome& outcome = reading.outcome;
    if (!outcome.read_error.empty()) cannot_read(name, outcome.read_error);
    if (outcome.problem) unusable(name, *outcome.problem);

    // The tables of the whole document: balances given before "loans" first.
    Resolver whole;
    if (std::unique_ptr<Resolver> before = first->take_own()) {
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
    if (reading.settled && !parsed.keys_after_loans) return;

    // The loans came before what they depend on: settle them now.
    const std::size_t loans = parsed.loans;
    ParsedRunFile again;
    SettlingLoans second{&whole};
    reading = read_once(origin.open(), parser, again, second, settle, !check_first, false);
    if (!reading.outcome.read_error.empty()) cannot_read(name, reading.outcome.read_error);
    if (reading.outcome.problem || again.loans != loans || !second.complete()) {
        cannot_read(name, "it changed while it was read");
    }
    if (reading.settle_error) std::rethrow_exception(reading.settle_error);
}

}  // namespace talvo::standin
