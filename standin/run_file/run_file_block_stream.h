// The run file's bytes as RapidJSON's input: read a block at a time into one
// buffer that RapidJSON parses in place.
#pragma once

#include <rapidjson/reader.h>
#include <cstddef>
#include <cstring>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "standin/run_file/run_file_input.h"

namespace talvo::standin {

// The last newline of data[0, size), or null: memrchr where the C library
// has it, a backward search elsewhere (MinGW's has none).
inline const char* last_newline(const char* data, std::size_t size) noexcept {
#if defined(__GLIBC__)
    return static_cast<const char*>(::memrchr(data, '\n', size));
#else
    const std::size_t at = std::string_view{data, size}.rfind('\n');
    return at == std::string_view::npos ? nullptr : data + at;
#endif
}

// Where RapidJSON's input comes from: the stream read into one buffer, which
// RapidJSON parses in place (texts unescaped where they lie, handed over as
// views). RapidJSON may hold a pointer into the buffer while it reads a
// token, so the buffer is refilled (its unread bytes moved to its start)
// only at a cut that no token spans: after a newline, which no text, number
// or literal may hold, or else after a bracket, brace, comma or colon
// outside every text. RapidJSON reaches a cut only when the bytes before it
// are well-formed, and the two lexings then agree. A token longer than the
// buffer grows it: memory follows the longest token, not the document.
class BlockSource {
public:
    explicit BlockSource(std::istream& in) : in_(in), buffer_(kBlockSize + 1) { buffer_[0] = '\0'; }

    struct Window {
        char* next;
        char* end;
    };
    Window first() noexcept { return {buffer_.data(), buffer_.data()}; }

    // The next window, once RapidJSON has reached the end of the last one
    // (a cut): the bytes after the cut moved to the buffer's start and more
    // read after them. At the end of the stream, or after a read error, the
    // window ends with the bytes read, at a NUL byte, and stays where it is.
    [[gnu::noinline]] Window refill() {
        char* const end = buffer_.data() + cut_;
        if (exhausted_) return {end, end};
        before_ += cut_;
        std::memmove(buffer_.data(), end, filled_ - cut_);
        filled_ -= cut_;
        cut_ = 0;
        while (cut_ == 0 && !exhausted_) {
            if (filled_ == buffer_.size() - 1) buffer_.resize(2 * buffer_.size() - 1);
            const std::size_t room = buffer_.size() - 1 - filled_;
            const std::size_t got = read_block(in_, buffer_.data() + filled_, room, read_error_);
            if (got == 0) exhausted_ = true;
            filled_ += got;
            cut_ = exhausted_ ? filled_ : find_cut();
        }
        if (exhausted_) buffer_[filled_] = '\0';
        return {buffer_.data(), buffer_.data() + cut_};
    }

    char* data() noexcept { return buffer_.data(); }
    std::size_t before() const noexcept { return before_; }
    const std::string& read_error() const noexcept { return read_error_; }

private:
    // One past the last byte that may end a window, or 0 when none may.
    std::size_t find_cut() const noexcept {
        if (const char* newline = last_newline(buffer_.data(), filled_))
            return static_cast<std::size_t>(newline - buffer_.data()) + 1;
        // No newline (a document on one line): lex the texts.
        std::size_t cut = 0;
        bool in_text = false;
        for (std::size_t i = 0; i < filled_; ++i) {
            const char c = buffer_[i];
            if (in_text) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    in_text = false;
            } else if (c == '"') {
                in_text = true;
            } else if (c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}') {
                cut = i + 1;
            }
        }
        return cut;
    }

#ifdef TALVO_RUN_FILE_BLOCK
    static constexpr std::size_t kBlockSize = TALVO_RUN_FILE_BLOCK;
#else
    static constexpr std::size_t kBlockSize = 1 << 18;
#endif

    std::istream& in_;
    std::vector<char> buffer_;  // one more byte than it may fill, for the NUL
    std::size_t filled_ = 0;
    std::size_t cut_ = 0;     // the end of the window RapidJSON reads
    std::size_t before_ = 0;  // bytes before the buffer's first
    bool exhausted_ = false;
    std::string read_error_;
};

// RapidJSON's input stream over the window, for in-place parsing: small, so
// that RapidJSON copies it into registers for each token (its copy
// optimization, which its in-place reading of a number relies on), and read
// inline; only a refill leaves the inline path. A NUL byte reads as the end
// (RapidJSON's convention), so the end is told apart by at_end().
class BlockStream {
public:
    using Ch = char;

    explicit BlockStream(BlockSource& source) noexcept
        : source_(&source), next_(source.first().next), end_(next_), put_(next_) {}

    [[gnu::always_inline]] char Peek() {
        if (next_ == end_) [[unlikely]]
            refill();
        return *next_;
    }
    [[gnu::always_inline]] char Take() {
        if (next_ == end_) [[unlikely]] {
            refill();
            if (next_ == end_) return '\0';
        }
        return *next_++;
    }
    std::size_t Tell() const noexcept {
        return source_->before() + static_cast<std::size_t>(next_ - source_->data());
    }
    // Whether every byte has been taken, or the stream failed.
    bool at_end() {
        Peek();
        return next_ == end_;
    }

    // Takes the blanks up to the next token, straight from the window.
    [[gnu::always_inline]] void skip_whitespace() {
        char* p = next_;
        char* const end = end_;
        while (p != end && is_blank(*p)) ++p;
        next_ = p;
        if (p == end) [[unlikely]]
            skip_whitespace_past_window();
    }

    // The bytes not taken yet, as they are (for a reader that splits them
    // itself): the rest of the window, or the next one when it is all taken;
    // empty at the end of the input.
    std::string_view untaken() {
        if (next_ == end_) refill();
        return {next_, static_cast<std::size_t>(end_ - next_)};
    }
    // Takes `count` bytes of untaken().
    void skip(std::size_t count) noexcept { next_ += count; }

    // Writing unescaped texts over the bytes already read.
    char* PutBegin() noexcept { return put_ = next_; }
    void Put(char c) noexcept { *put_++ = c; }
    void Flush() noexcept {}
    std::size_t PutEnd(char* begin) const noexcept {
        return static_cast<std::size_t>(put_ - begin);
    }

private:
    static bool is_blank(char c) noexcept {
        return c == ' ' || c == '\n' || c == '\r' || c == '\t';
    }

    [[gnu::noinline]] void skip_whitespace_past_window() {
        for (;;) {
            refill();
            if (next_ == end_) return;
            while (next_ != end_ && is_blank(*next_)) ++next_;
            if (next_ != end_) return;
        }
    }

    [[gnu::always_inline]] void refill() {
        const BlockSource::Window window = source_->refill();
        next_ = window.next;
        end_ = window.end;
    }

    BlockSource* source_;
    char* next_;
    char* end_;
    char* put_;
};

// RapidJSON skips the blanks between any two tokens a Peek() and a Take() at a
// time, each checking the window's end; found by argument-dependent lookup,
// and preferred to RapidJSON's template, this takes them in one loop.
[[gnu::always_inline]] inline void SkipWhitespace(BlockStream& is) {
    is.skip_whitespace();
}

}  // namespace talvo::standin

// RapidJSON copies a stream with this trait for each token; its in-place
// reading of a number takes the number's start from the stream not copied.
template <>
struct rapidjson::StreamTraits<talvo::standin::BlockStream> {
    enum { copyOptimization = 1 };
};
