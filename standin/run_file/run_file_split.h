// The elements of one JSON array found across pieces of its bytes, so that a
// large array ("balances", "loans") can be cut into chunks of whole elements
// and the chunks parsed apart.
//
// Fed the bytes after the array's '[', the splitter follows texts and nesting
// only: a '"' opens or closes a text unless a backslash inside that text
// escapes it (an odd run of backslashes before it); outside texts '[' and '{'
// open, ']' and '}' close, and ',' at depth 0 separates two elements. Every
// other byte is ordinary, NUL, control characters and bytes >= 0x80 included:
// the parser judges them. Nothing is checked here; up to the first byte where
// a document goes wrong the splitter's cuts are the parser's own, so that
// byte lands in a chunk the parser then refuses.
//
//   bytes after '[':  {"a": "x,]"}, {"b": [1, 2]}, "q\"]" ]
//   last_comma 27, end 36:                       ^        ^
//   (the ',' and ']' inside texts and the ',' inside [1, 2] are no cuts;
//   the ',' at 12 is one, but not the last)
//
// The state is carried from one piece to the next, so a piece may end
// anywhere: inside a text, after a backslash, between the bytes of a token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// 64 bytes a step where SSE2 is there (every x86-64); TALVO_SPLIT_BYTES_ONLY
// builds the byte-by-byte scan alone, as for 32-bit Windows, to test it.
#if defined(__SSE2__) && !defined(TALVO_SPLIT_BYTES_ONLY)
#define TALVO_SPLIT_SSE2 1
#endif

namespace talvo::standin {

class ElementSplitter {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    struct Found {
        // Offset in the piece of the first closer (']' or '}') outside texts
        // at depth 0: the array's end (or, in a document that is not
        // well-formed, whatever the parser will refuse there). npos when the
        // piece holds none; the scan stops there.
        std::size_t end = npos;
        // Offset of the last ',' outside texts at depth 0 in the piece
        // (before `end`), npos if none.
        std::size_t last_comma = npos;

        friend bool operator==(const Found&, const Found&) = default;
    };

    // The next piece of the array's bytes. Once an end was found the array
    // is over: every further piece gives end 0 (and no comma) until reset().
    Found scan(std::string_view piece);

    // The same, byte by byte: the reference the fast scan must equal, and
    // what it falls back on where a block does not fit its shortcuts.
    Found scan_bytes(std::string_view piece) { return scan_bytes(state_, piece); }

    // For the bytes after a new array's '['.
    void reset() { state_ = State{}; }

    bool ended() const { return state_.ended; }
    // The state after the bytes scanned so far, for tests of the carry.
    bool in_text() const { return state_.in_text; }
    std::uint64_t depth() const { return state_.depth; }

    // Whether scan() takes 64 bytes a step (SSE2) or is scan_bytes().
    static constexpr bool kVectorised =
#if defined(TALVO_SPLIT_SSE2)
        true;
#else
        false;
#endif

private:
    struct State {
        std::uint64_t depth = 0;  // 0: between the array's own elements
        bool in_text = false;
        bool escaped = false;  // inside a text, the next byte is escaped
        bool ended = false;
    };
    static Found scan_bytes(State& state, std::string_view piece);

    State state_;
};

}  // namespace talvo::standin
