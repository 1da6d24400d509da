/*
 * Hands a stream to the parser byte by byte through two 64 KiB blocks that swap roles, the one
 * being read and the one before it. next_block() does all the reading, and each time it first
 * settles the block just used up: its share of a running copy, then its newline totals.
 * line_column() and byte_at() answer from those two blocks and the totals kept for the start of
 * each. start_copy() and end_copy() bracket a stretch that goes to a temporary file as blocks are
 * finished.
 */
#include "standin/run_file/run_file_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <system_error>

namespace talvo::standin {

std::size_t read_block(std::istream& in, char* block, std::size_t size, std::string& error) {
    std::streamsize got = 0;
    try {
        // Cleared so that a code left by an earlier call is not reported as the reason for this
        // failure.
        errno = 0;
        in.read(block, static_cast<std::streamsize>(size));
        got = in.gcount();
        // Standard input reads through the C library, which takes a failed
        // read (a directory as input, an I/O error) for the end of the input
        // and keeps the failure in stdin's error indicator instead.
        const bool failed = in.bad() || (&in == &std::cin && std::ferror(stdin) != 0);
        if (failed) {
            const int code = errno;
            error = code != 0 ? std::generic_category().message(code) : "read error";
        }
    } catch (const std::exception& e) {
        got = 0;
        error = e.what();
    } catch (...) {
        got = 0;
        error = "read error";
    }
    return got > 0 && error.empty() ? static_cast<std::size_t>(got) : 0;
}

void RunFileInput::count_newlines(std::string_view bytes, std::uint64_t start,
                                  Newlines& newlines) noexcept {
    // Lines are long: the C library's search, from one newline to the next.
    for (auto at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
        ++newlines.count;
        newlines.last = start + at + 1;
    }
}

RunFileInput::RunFileInput(std::istream& in, std::atomic<std::uint64_t>* read)
    : in_(in),
      read_(read),
      blocks_{std::make_unique<char[]>(kBlockSize + 1), std::make_unique<char[]>(kBlockSize + 1)} {
    block_ = blocks_[0].get();
    current_ = last_ = block_;
    // With block_size_ still 0 this first call retires an empty block, so the input begins in
    // blocks_[1] and the previous block holds no bytes.
    next_block();
    // A byte order mark may begin the file; the parser does not expect one.
    if (block_size_ >= 3 && std::string_view{block_, 3} == "\xEF\xBB\xBF") current_ += 3;
}

RunFileInput::~RunFileInput() {
    if (copy_ != nullptr) std::fclose(copy_);
}

void RunFileInput::next_block() {
    // Must come before copy_from_ is pointed at the new block, or the rest of this one would be
    // missing from the copy.
    if (copy_ != nullptr) copy_to(block_ + block_size_);
    // The block read so far becomes the one before.
    previous_start_ = block_start_;
    previous_size_ = block_size_;
    previous_newlines_ = block_newlines_;
    const std::string_view block{block_, block_size_};
    // The totals move past the block only after previous_newlines_ has kept their old value, which
    // line_column() needs for offsets in that block.
    count_newlines(block, block_start_, block_newlines_);
    block_start_ += block_size_;

    current_index_ = 1 - current_index_;
    block_ = blocks_[current_index_].get();
    block_size_ = read_block(in_, block_, kBlockSize, read_error_);
    current_ = block_;
    copy_from_ = block_;
    if (read_ != nullptr) read_->store(block_start_ + block_size_, std::memory_order_relaxed);
    if (block_size_ < kBlockSize) {
        // A short read is the end of the stream (or a read error).
        exhausted_ = true;
        block_[block_size_] = '\0';
        last_ = block_ + block_size_;
    } else {
        // A full block has no NUL; taking its last byte loads the next block. An input of exactly
        // 65536 bytes therefore ends in a second, empty block that holds just the NUL.
        last_ = block_ + block_size_ - 1;
    }
}

LineColumn RunFileInput::line_column(std::uint64_t offset) const noexcept {
    const bool in_block = offset >= block_start_;
    const char* const data = in_block ? block_ : blocks_[1 - current_index_].get();
    const std::uint64_t start = in_block ? block_start_ : previous_start_;
    const std::size_t size = in_block ? block_size_ : previous_size_;
    Newlines before = in_block ? block_newlines_ : previous_newlines_;
    const std::uint64_t within =
        offset >= start ? std::min<std::uint64_t>(offset - start, size) : 0;
    const std::string_view read{data, static_cast<std::size_t>(within)};
    count_newlines(read, start, before);
    return {before.count + 1, offset >= before.last ? offset - before.last + 1 : 1};
}

std::optional<char> RunFileInput::byte_at(std::uint64_t offset) const noexcept {
    if (offset >= block_start_ && offset - block_start_ < block_size_)
        return block_[offset - block_start_];
    if (offset >= previous_start_ && offset - previous_start_ < previous_size_)
        return blocks_[1 - current_index_][static_cast<std::size_t>(offset - previous_start_)];
    return std::nullopt;
}

void RunFileInput::start_copy(char head) {
    copy_error_.clear();
    errno = 0;
    copy_ = std::tmpfile();
    // copy_ stays null here, so next_block() copies nothing and end_copy() returns null with this
    // reason kept.
    if (copy_ == nullptr) {
        copy_error_ = std::generic_category().message(errno != 0 ? errno : EIO);
        return;
    }
    copy_from_ = current_;
    errno = 0;
    if (std::fputc(head, copy_) == EOF)
        copy_error_ = std::generic_category().message(errno != 0 ? errno : EIO);
}

void RunFileInput::copy_to(const char* end) {
    // After a first failure nothing more is written, which keeps the first reason; parsing goes on
    // and end_copy() reports it.
    if (end > copy_from_ && copy_error_.empty()) {
        const auto size = static_cast<std::size_t>(end - copy_from_);
        errno = 0;
        if (std::fwrite(copy_from_, 1, size, copy_) != size)
            copy_error_ = std::generic_category().message(errno != 0 ? errno : EIO);
    }
    copy_from_ = end;
}

std::FILE* RunFileInput::end_copy() {
    if (copy_ == nullptr) return nullptr;
    // Bytes of earlier blocks are written already; this adds the current block's part, up to but
    // not including the next byte to be taken.
    copy_to(current_);
    std::FILE* const copy = copy_;
    copy_ = nullptr;
    errno = 0;
    // Buffered bytes may fail to reach the disk only now, so the flush is checked before the copy
    // is handed over.
    if (copy_error_.empty() && std::fflush(copy) != 0)
        copy_error_ = std::generic_category().message(errno != 0 ? errno : EIO);
    if (!copy_error_.empty()) {
        std::fclose(copy);
        return nullptr;
    }
    std::rewind(copy);
    return copy;
}

}  // namespace talvo::standin
