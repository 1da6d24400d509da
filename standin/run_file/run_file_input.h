// The run file's bytes as the JSON parser's input stream: read a block at a
// time, whatever the size of the input, with enough kept about the newlines
// read to turn a byte offset into a line and column. It can also copy a
// stretch of what it reads to a temporary file (the loans, when they must
// be read a second time) as it goes, so a stream is read only once.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace talvo::standin {

struct LineColumn {
    std::uint64_t line = 1;    // from 1
    std::uint64_t column = 1;  // from 1, in bytes
};

// Reads up to `size` bytes of `in` into `block` and returns how many came:
// 0 at the end, and 0 with `error` set on a read error or on an exception of
// a stream that throws (what it read so far is lost with it).
std::size_t read_block(std::istream& in, char* block, std::size_t size, std::string& error);

class RunFileInput {
public:
    // `read` (when given) is kept at the count of bytes read from `in`.
    explicit RunFileInput(std::istream& in, std::atomic<std::uint64_t>* read = nullptr);
    ~RunFileInput();
    RunFileInput(const RunFileInput&) = delete;
    RunFileInput& operator=(const RunFileInput&) = delete;

    // The parser's stream: a NUL after the last byte (and at a read error).
    using Ch = char;
    Ch Peek() const noexcept { return *current_; }
    Ch Take() {
        const Ch c = *current_;
        if (current_ != last_) {
            ++current_;
        } else if (!exhausted_) {
            next_block();
        }
        return c;
    }
    std::size_t Tell() const noexcept {
        return static_cast<std::size_t>(block_start_) + static_cast<std::size_t>(current_ - block_);
    }
    // Never written to; the parser's interface asks for them.
    Ch* PutBegin() noexcept { return nullptr; }
    void Put(Ch /*c*/) noexcept {}
    void Flush() noexcept {}
    std::size_t PutEnd(Ch* /*begin*/) noexcept { return 0; }

    // Every byte has been taken: the NUL the parser sees is no byte of the input.
    bool at_end() const noexcept { return exhausted_ && current_ == last_; }

    // The line and column of the byte at `offset` (from 0); valid for an
    // offset in the current block or the one before it, which is as far
    // back as the parser reports.
    LineColumn line_column(std::uint64_t offset) const noexcept;
    // The byte at `offset`, when it is in the current block or the one before.
    std::optional<char> byte_at(std::uint64_t offset) const noexcept;

    // Starts copying to a temporary file: `head`, then every byte from the
    // next one taken.
    void start_copy(char head);
    // Stops copying before the next byte taken; the copy, read from its start.
    // Null with copy_error() set when it could not be written.
    std::FILE* end_copy();
    const std::string& copy_error() const noexcept { return copy_error_; }

    // Why reading the stream failed, or empty when it did not.
    const std::string& read_error() const noexcept { return read_error_; }

private:
    struct Newlines {
        std::uint64_t count = 0;  // before the block
        std::uint64_t last = 0;   // one past the last newline before the block, 0 when none
    };

    static void count_newlines(std::string_view bytes, std::uint64_t start,
                               Newlines& newlines) noexcept;
    void next_block();
    void copy_to(const char* end);

    static constexpr std::size_t kBlockSize = 64 * 1024;

    std::istream& in_;
    std::atomic<std::uint64_t>* read_;
    // Two blocks, the current one and the one before it, each with room
    // for the NUL that ends the input.
    std::array<std::unique_ptr<char[]>, 2> blocks_;
    std::size_t current_index_ = 0;
    char* block_ = nullptr;
    const char* current_ = nullptr;
    const char* last_ = nullptr;  // the block's last byte, or its closing NUL
    std::uint64_t block_start_ = 0;
    std::size_t block_size_ = 0;
    Newlines block_newlines_;
    std::uint64_t previous_start_ = 0;
    std::size_t previous_size_ = 0;
    Newlines previous_newlines_;
    bool exhausted_ = false;
    std::string read_error_;

    std::FILE* copy_ = nullptr;
    const char* copy_from_ = nullptr;  // in the current block
    std::string copy_error_;
};

}  // namespace talvo::standin
