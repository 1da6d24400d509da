// Feeds the JSON parser from a stream, a block at a time, and remembers
// enough about the newlines read to turn a byte position into a line and
// column. Only the current block is held, whatever the size of the input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <iterator>
#include <memory>
#include <string>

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
    explicit RunFileInput(std::istream& in);

    // A single-pass iterator over the bytes; the default one is the end.
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        Iterator() = default;
        explicit Iterator(RunFileInput* input) noexcept : input_(input) {}

        reference operator*() const noexcept { return *input_->next_; }
        Iterator& operator++() noexcept {
            input_->advance();
            return *this;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) {
            return a.at_end() == b.at_end();
        }

    private:
        bool at_end() const { return input_ == nullptr || !input_->has_byte(); }
        RunFileInput* input_ = nullptr;
    };

    Iterator begin() noexcept { return Iterator{this}; }
    static Iterator end() noexcept { return Iterator{}; }

    // The line and column of the `position`-th byte (from 1) of what was read,
    // as the parser counts: one past the last byte read is the end of input.
    // Valid for a position no further than two bytes back from the last byte read.
    LineColumn line_column(std::uint64_t position) const noexcept;

    // How many bytes were handed out, and whether the last of them was a NUL
    // byte (which the parser takes for the end of input).
    std::uint64_t consumed() const noexcept { return consumed_; }
    bool last_was_nul() const noexcept { return last_ == '\0' && consumed_ > 0; }

    // Why reading the stream failed, or empty when it did not.
    const std::string& read_error() const noexcept { return read_error_; }

private:
    bool has_byte() { return next_ != end_ || refill(); }
    void advance() noexcept {
        last_ = *next_;
        if (last_ == '\n') note_newline();
        ++next_;
        ++consumed_;
    }
    void note_newline() noexcept;
    bool refill();

    static constexpr std::size_t kBlockSize = 64 * 1024;

    std::istream& in_;
    std::unique_ptr<char[]> block_;
    const char* next_ = nullptr;
    const char* end_ = nullptr;
    bool exhausted_ = false;
    char last_ = 0;  // the last byte handed out
    std::string read_error_;
    std::uint64_t consumed_ = 0;  // bytes handed out
    std::uint64_t newlines_ = 0;  // newlines among them
    // Offsets of the latest newlines handed out, newest first; the parser
    // reads at most two bytes past the byte it reports.
    std::array<std::uint64_t, 3> latest_newlines_{};
};

}  // namespace talvo::standin
