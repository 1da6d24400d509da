#include "standin/run_file/run_file_split.h"

#include <bit>

#if defined(TALVO_SPLIT_SSE2)
#include <emmintrin.h>
#endif

namespace talvo::standin {

ElementSplitter::Found ElementSplitter::scan_bytes(State& state, std::string_view piece) {
    Found found;
    if (state.ended) {
        found.end = 0;
        return found;
    }
    for (std::size_t at = 0; at < piece.size(); ++at) {
        const char byte = piece[at];
        if (state.in_text) {
            if (state.escaped)
                state.escaped = false;
            else if (byte == '\\')
                state.escaped = true;
            else if (byte == '"')
                state.in_text = false;
            continue;
        }
        switch (byte) {
            case '"':
                state.in_text = true;
                break;
            case '[':
            case '{':
                ++state.depth;
                break;
            case ']':
            case '}':
                if (state.depth == 0) {
                    found.end = at;
                    state.ended = true;
                    return found;
                }
                --state.depth;
                break;
            case ',':
                if (state.depth == 0) found.last_comma = at;
                break;
            default:
                break;
        }
    }
    return found;
}

#if defined(TALVO_SPLIT_SSE2)

namespace {

// The helpers of a block inlined into the one loop: called from a few places,
// GCC would otherwise call them, the block spilled to memory for each.
#define TALVO_BLOCK_HELPER [[gnu::always_inline]] inline

constexpr std::uint64_t kOddBits = 0xAAAA'AAAA'AAAA'AAAAu;
constexpr std::uint64_t kEvenBits = ~kOddBits;

// The 64 bytes of a block, four lanes of 16. Written out lane by lane: the
// compiler does not unroll the loop at -O2.
struct Block {
    __m128i lane0, lane1, lane2, lane3;
};

TALVO_BLOCK_HELPER Block load(const char* bytes) {
    const auto* lanes = reinterpret_cast<const __m128i*>(bytes);
    return {_mm_loadu_si128(lanes), _mm_loadu_si128(lanes + 1), _mm_loadu_si128(lanes + 2),
            _mm_loadu_si128(lanes + 3)};
}

TALVO_BLOCK_HELPER std::uint64_t bits_of(__m128i lane0, __m128i lane1, __m128i lane2,
                                         __m128i lane3) {
    const auto bits = [](__m128i lane) {
        return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(lane))};
    };
    return bits(lane0) | bits(lane1) << 16 | bits(lane2) << 32 | bits(lane3) << 48;
}

// Bit i set: byte i of the block is `byte`.
TALVO_BLOCK_HELPER std::uint64_t bytes_equal(const Block& block, char byte) {
    const __m128i wanted = _mm_set1_epi8(byte);
    return bits_of(_mm_cmpeq_epi8(block.lane0, wanted), _mm_cmpeq_epi8(block.lane1, wanted),
                   _mm_cmpeq_epi8(block.lane2, wanted), _mm_cmpeq_epi8(block.lane3, wanted));
}

// Whether any byte of the block is `byte`: one test where bits are rarely
// wanted.
TALVO_BLOCK_HELPER bool holds(const Block& block, char byte) {
    const __m128i wanted = _mm_set1_epi8(byte);
    const __m128i any = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block.lane0, wanted), _mm_cmpeq_epi8(block.lane1, wanted)),
        _mm_or_si128(_mm_cmpeq_epi8(block.lane2, wanted), _mm_cmpeq_epi8(block.lane3, wanted)));
    return _mm_movemask_epi8(any) != 0;
}

// Bit i set: byte i is one of "[]{}". '[' 0x5B and '{' 0x7B, ']' 0x5D and
// '}' 0x7D differ in bit 0x20 only, and no other byte turns into 0x7B or
// 0x7D when that bit is set.
TALVO_BLOCK_HELPER std::uint64_t brackets(const Block& block) {
    const auto either = [](__m128i lane) {
        const __m128i folded = _mm_or_si128(lane, _mm_set1_epi8(0x20));
        return _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                            _mm_cmpeq_epi8(folded, _mm_set1_epi8('}')));
    };
    return bits_of(either(block.lane0), either(block.lane1), either(block.lane2),
                   either(block.lane3));
}

// The bytes that follow an odd run of backslashes, whether inside a text or
// not. `carry`: byte 0 is escaped from the block before; on return, whether
// the next block's byte 0 is.
TALVO_BLOCK_HELPER std::uint64_t escaped_bytes(std::uint64_t backslash, bool& carry) {
    const std::uint64_t escaped_in = carry ? 1u : 0u;
    // An escaped backslash at byte 0 only ends the run of the block before;
    // every run left starts in this block with an escaping backslash.
    const std::uint64_t runs = backslash & ~escaped_in;
    const std::uint64_t starts = runs & ~(runs << 1);
    // Adding a run's first bit carries through the run onto the byte after
    // it; the run's length is odd when that byte's position has the other
    // parity than the start's. A run from an odd start that reaches bit 63
    // is odd and escapes the next block's first byte; one from an even start
    // is even, and its carry out is dropped.
    const std::uint64_t after_even_starts = (runs + (starts & kEvenBits)) & ~runs;
    const std::uint64_t odd_sum = runs + (starts & kOddBits);
    carry = odd_sum < runs;
    const std::uint64_t after_odd_starts = odd_sum & ~runs;
    return escaped_in | (after_even_starts & kOddBits) | (after_odd_starts & kEvenBits);
}

// Bit i: the XOR of bits 0 to i.
TALVO_BLOCK_HELPER std::uint64_t prefix_xor(std::uint64_t bits) {
    bits ^= bits << 1;
    bits ^= bits << 2;
    bits ^= bits << 4;
    bits ^= bits << 8;
    bits ^= bits << 16;
    bits ^= bits << 32;
    return bits;
}

// Bits 0 to count - 1 (count <= 64).
TALVO_BLOCK_HELPER std::uint64_t low_bits(unsigned count) {
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

#undef TALVO_BLOCK_HELPER

}  // namespace

ElementSplitter::Found ElementSplitter::scan(std::string_view piece) {
    if (state_.ended) return scan_bytes(piece);
    // The state in locals, kept in registers through the blocks.
    State state = state_;
    Found found;
    std::size_t base = 0;
    for (; piece.size() - base >= 64; base += 64) {
        const char* bytes = piece.data() + base;
        const Block block = load(bytes);
        const std::uint64_t quotes = bytes_equal(block, '"');
        std::uint64_t escaped_quotes = 0;
        bool escape_out = false;
        if (state.escaped || holds(block, '\\')) {
            escape_out = state.escaped;
            escaped_quotes = quotes & escaped_bytes(bytes_equal(block, '\\'), escape_out);
        }
        // Bit i set: byte i is inside a text (an opening quote is, a closing
        // one is not).
        const std::uint64_t text_in = state.in_text ? ~std::uint64_t{0} : 0;
        const std::uint64_t text = prefix_xor(quotes & ~escaped_quotes) ^ text_in;
        // A quote after an odd run of backslashes outside a text was taken
        // for escaped, yet outside texts a backslash escapes nothing. Only a
        // document that is not well-formed has one; its block is taken byte
        // by byte.
        const std::uint64_t escaper_in_text = (text << 1) | (state.in_text ? 1u : 0u);
        if ((escaped_quotes & ~escaper_in_text) != 0) {
            State by_bytes = state;
            const Found bytes_found = scan_bytes(by_bytes, std::string_view{bytes, 64});
            state = by_bytes;
            if (bytes_found.last_comma != npos) found.last_comma = base + bytes_found.last_comma;
            if (bytes_found.end != npos) {
                found.end = base + bytes_found.end;
                break;
            }
            continue;
        }
        state.in_text = (text >> 63) != 0;
        // Byte 63 is a backslash when the escape carries on: inside a text or
        // not, as byte 63 is.
        state.escaped = escape_out && state.in_text;

        const std::uint64_t outside = ~text;
        std::uint64_t open_or_close = brackets(block) & outside;
        // The stretches of the block at depth 0, where a comma is a cut.
        std::uint64_t level0 = 0;
        unsigned level0_from = 0;
        unsigned end_at = 64;
        while (open_or_close != 0) {
            const auto at = static_cast<unsigned>(std::countr_zero(open_or_close));
            open_or_close &= open_or_close - 1;
            // Bit 0x02: set in '[' and '{', clear in ']' and '}'.
            if ((static_cast<unsigned char>(bytes[at]) & 0x02u) == 0) {
                if (state.depth == 0) {
                    end_at = at;
                    break;
                }
                if (--state.depth == 0) level0_from = at + 1;
            } else if (state.depth++ == 0) {
                level0 |= low_bits(at) & ~low_bits(level0_from);
            }
        }
        if (state.depth == 0) level0 |= low_bits(end_at) & ~low_bits(level0_from);
        if (level0 != 0) {
            const std::uint64_t cuts = bytes_equal(block, ',') & outside & level0;
            if (cuts != 0)
                found.last_comma = base + static_cast<unsigned>(std::bit_width(cuts)) - 1;
        }
        if (end_at < 64) {
            found.end = base + end_at;
            state.ended = true;
            break;
        }
    }
    if (found.end == npos) {
        // The last bytes, fewer than a block: byte by byte, never read past.
        State by_bytes = state;  // `state` itself stays in registers
        const Found tail = scan_bytes(by_bytes, piece.substr(base));
        state = by_bytes;
        if (tail.last_comma != npos) found.last_comma = base + tail.last_comma;
        if (tail.end != npos) found.end = base + tail.end;
    }
    state_ = state;
    return found;
}

#else

ElementSplitter::Found ElementSplitter::scan(std::string_view piece) {
    return scan_bytes(piece);
}

#endif

}  // namespace talvo::standin
