#include "standin/run_file/run_file_split.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace talvo::standin {

ElementSplitter::Found ElementSplitter::scan_bytes(std::string_view piece) {
    Found found;
    if (ended_) {
        found.end = 0;
        return found;
    }
    for (std::size_t at = 0; at < piece.size(); ++at) {
        const char byte = piece[at];
        if (in_text_) {
            if (escaped_)
                escaped_ = false;
            else if (byte == '\\')
                escaped_ = true;
            else if (byte == '"')
                in_text_ = false;
            continue;
        }
        switch (byte) {
            case '"':
                in_text_ = true;
                break;
            case '[':
            case '{':
                ++depth_;
                break;
            case ']':
            case '}':
                if (depth_ == 0) {
                    found.end = at;
                    ended_ = true;
                    return found;
                }
                --depth_;
                break;
            case ',':
                if (depth_ == 0) found.last_comma = at;
                break;
            default:
                break;
        }
    }
    return found;
}

#if defined(__SSE2__)

namespace {

constexpr std::uint64_t kOddBits = 0xAAAA'AAAA'AAAA'AAAAu;
constexpr std::uint64_t kEvenBits = ~kOddBits;

// One bit a byte of a 64-byte block, bit i for byte i.
struct BlockMasks {
    std::uint64_t quote = 0;
    std::uint64_t backslash = 0;
    std::uint64_t opener = 0;
    std::uint64_t closer = 0;
    std::uint64_t comma = 0;
};

std::uint64_t bits_of(__m128i bytes_equal, unsigned lane) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bytes_equal)))
           << (16 * lane);
}

BlockMasks classify(const char* block) {
    // '[' 0x5B and '{' 0x7B, ']' 0x5D and '}' 0x7D differ in bit 0x20 only,
    // and no other byte turns into 0x7B or 0x7D when that bit is set.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const __m128i opener = _mm_set1_epi8('{');
    const __m128i closer = _mm_set1_epi8('}');
    BlockMasks masks;
    for (unsigned lane = 0; lane < 4; ++lane) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * lane));
        const __m128i folded = _mm_or_si128(bytes, case_bit);
        masks.quote |= bits_of(_mm_cmpeq_epi8(bytes, quote), lane);
        masks.backslash |= bits_of(_mm_cmpeq_epi8(bytes, backslash), lane);
        masks.comma |= bits_of(_mm_cmpeq_epi8(bytes, comma), lane);
        masks.opener |= bits_of(_mm_cmpeq_epi8(folded, opener), lane);
        masks.closer |= bits_of(_mm_cmpeq_epi8(folded, closer), lane);
    }
    return masks;
}

// The bytes that follow an odd run of backslashes, whether inside a text or
// not. `carry`: byte 0 is escaped from the block before; on return, whether
// the next block's byte 0 is.
std::uint64_t escaped_bytes(std::uint64_t backslash, bool& carry) {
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
std::uint64_t prefix_xor(std::uint64_t bits) {
    bits ^= bits << 1;
    bits ^= bits << 2;
    bits ^= bits << 4;
    bits ^= bits << 8;
    bits ^= bits << 16;
    bits ^= bits << 32;
    return bits;
}

// Bits 0 to count - 1 (count <= 64).
std::uint64_t low_bits(unsigned count) {
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

}  // namespace

bool ElementSplitter::scan_block(const char* block, std::size_t base, Found& found) {
    const BlockMasks masks = classify(block);
    std::uint64_t escaped = 0;
    bool escape_out = escaped_;
    if (masks.backslash != 0 || escaped_) escaped = escaped_bytes(masks.backslash, escape_out);
    const std::uint64_t escaped_quotes = masks.quote & escaped;
    // Bit i set: byte i is inside a text (an opening quote is, a closing one
    // is not).
    const std::uint64_t text_in = in_text_ ? ~std::uint64_t{0} : 0;
    const std::uint64_t text = prefix_xor(masks.quote & ~escaped_quotes) ^ text_in;
    // A quote after an odd run of backslashes outside a text was taken for
    // escaped, yet outside texts a backslash escapes nothing. Only a document
    // that is not well-formed has one; its block is taken byte by byte.
    const std::uint64_t escaper_in_text = (text << 1) | (in_text_ ? 1u : 0u);
    if ((escaped_quotes & ~escaper_in_text) != 0) {
        const Found bytes = scan_bytes(std::string_view{block, 64});
        if (bytes.last_comma != npos) found.last_comma = base + bytes.last_comma;
        if (bytes.end == npos) return false;
        found.end = base + bytes.end;
        return true;
    }
    in_text_ = (text >> 63) != 0;
    // Byte 63 is a backslash when the escape carries on: inside a text or
    // not, as byte 63 is.
    escaped_ = escape_out && in_text_;

    const std::uint64_t outside = ~text;
    const std::uint64_t closers = masks.closer & outside;
    std::uint64_t brackets = (masks.opener & outside) | closers;
    // The stretches of the block at depth 0, where a comma is a cut.
    std::uint64_t level0 = 0;
    unsigned level0_from = 0;
    bool ended = false;
    unsigned end_at = 64;
    while (brackets != 0) {
        const auto at = static_cast<unsigned>(std::countr_zero(brackets));
        const std::uint64_t bit = std::uint64_t{1} << at;
        brackets &= brackets - 1;
        if ((closers & bit) != 0) {
            if (depth_ == 0) {
                ended = true;
                end_at = at;
                break;
            }
            if (--depth_ == 0) level0_from = at + 1;
        } else if (depth_++ == 0) {
            level0 |= low_bits(at) & ~low_bits(level0_from);
        }
    }
    if (depth_ == 0) level0 |= low_bits(end_at) & ~low_bits(level0_from);
    const std::uint64_t cuts = masks.comma & outside & level0;
    if (cuts != 0) found.last_comma = base + static_cast<unsigned>(std::bit_width(cuts)) - 1;
    if (ended) {
        found.end = base + end_at;
        ended_ = true;
    }
    return ended;
}

ElementSplitter::Found ElementSplitter::scan(std::string_view piece) {
    if (ended_) return scan_bytes(piece);
    Found found;
    std::size_t at = 0;
    for (; piece.size() - at >= 64; at += 64) {
        if (scan_block(piece.data() + at, at, found)) return found;
    }
    // The last bytes, fewer than a block: byte by byte, never read past.
    const Found tail = scan_bytes(piece.substr(at));
    if (tail.last_comma != npos) found.last_comma = at + tail.last_comma;
    if (tail.end != npos) found.end = at + tail.end;
    return found;
}

#else

ElementSplitter::Found ElementSplitter::scan(std::string_view piece) {
    return scan_bytes(piece);
}

#endif

}  // namespace talvo::standin
