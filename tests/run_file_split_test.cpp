// The cuts between the elements of a big array: each table row is the bytes
// after a '[' with, beneath, where the last cut (C) and the end (E) are; the
// fast scan must give them however the bytes are cut into pieces and wherever
// a 64-byte step falls, and must equal the byte-by-byte scan on random bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "standin/run_file/run_file_split.h"

namespace talvo::standin {
namespace {

using Found = ElementSplitter::Found;
constexpr std::size_t npos = ElementSplitter::npos;

// A piece in an allocation of its own size: AddressSanitizer catches any
// read past it.
class OwnPiece {
public:
    explicit OwnPiece(std::string_view bytes)
        : size_{bytes.size()}, bytes_{std::make_unique<char[]>(bytes.size())} {
        std::copy(bytes.begin(), bytes.end(), bytes_.get());
    }
    std::string_view view() const { return {bytes_.get(), size_}; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> bytes_;
};

// The bytes scanned as pieces of the given sizes (the rest as one last
// piece), the offsets made the bytes' own.
Found scan_in_pieces(std::string_view bytes, const std::vector<std::size_t>& sizes) {
    ElementSplitter splitter;
    Found whole;
    std::size_t at = 0;
    for (std::size_t piece = 0; piece <= sizes.size(); ++piece) {
        const std::size_t size = piece < sizes.size() ? sizes[piece] : bytes.size() - at;
        const Found found = splitter.scan(OwnPiece{bytes.substr(at, size)}.view());
        if (found.last_comma != npos) whole.last_comma = at + found.last_comma;
        if (found.end != npos) {
            whole.end = at + found.end;
            return whole;
        }
        at += size;
    }
    return whole;
}

struct SplitCase {
    const char* name;
    std::string bytes;
    std::string marks;  // C under the last cut, E under the end
};

// Padding before a row puts its bytes across a 64-byte step, at each place.
TEST(ElementSplitter, FindsTheLastCutAndTheEndAcrossPiecesAndSteps) {
    const std::vector<SplitCase> cases = {
        {"empty array", "]", "E"},
        {"the header's example", R"({"a": "x,]"}, {"b": [1, 2]}, "q\"]" ])",
         R"(            C              C        E)"},
        {"blank then end", "  ]", "  E"},
        {"numbers", "1, 2, 3]", "    C  E"},
        {"no end in the piece", "1, 2", " C"},
        {"inside a text at the end", R"(1, "ab)", " C"},
        {"text holding a comma and a closer", R"("a,b", "c]"])", R"(     C     E)"},
        {"text holding openers", R"("[{", 1])", R"(    C  E)"},
        {"one backslash escapes the quote", R"("a\"],", 1])", R"(       C  E)"},
        {"two backslashes: the quote closes", R"("a\\", 1])", R"(     C  E)"},
        {"three backslashes escape it", R"("a\\\"]", 1])", R"(        C  E)"},
        {"four backslashes: the quote closes", R"("a\\\\", 1])", R"(       C  E)"},
        {"escaped backslash before a closer", R"("\\"])", R"(    E)"},
        {"nesting", R"({"a": [1, {"b": 2}], "c": 3}, [[]], {}])",
         R"(                            C     C   E)"},
        {"closer inside a text inside an object", R"({"k": "}"}, 2])", R"(          C  E)"},
        {"brace at depth 0 ends it", "1, }", " C E"},
        {"bytes after the end are not looked at", "1], 2]", " E"},
        {"a closer of the wrong kind inside", "[}, 1]", "  C  E"},
        {"backslash outside a text escapes nothing", R"(\", 1])", ""},
        {"two backslashes outside, then a text", R"(\\"a", 1])", R"(     C  E)"},
        {"NUL, control and high bytes are ordinary", std::string{"\"\0\x1f\xff\", \0\x80]", 10},
         "     C   E"},
    };
    for (const SplitCase& row : cases) {
        Found expected;
        if (const auto end = row.marks.find('E'); end != std::string::npos) expected.end = end;
        if (const auto cut = row.marks.rfind('C'); cut != std::string::npos)
            expected.last_comma = cut;
        for (const std::size_t pad : {0u, 1u, 2u, 59u, 60u, 61u, 62u, 63u, 64u, 65u, 127u}) {
            const std::string bytes = std::string(pad, ' ') + row.bytes;
            Found padded = expected;
            if (padded.end != npos) padded.end += pad;
            if (padded.last_comma != npos) padded.last_comma += pad;
            SCOPED_TRACE(std::string{row.name} + ", padded by " + std::to_string(pad));

            EXPECT_EQ(scan_in_pieces(bytes, {}), padded);
            ElementSplitter reference;
            EXPECT_EQ(reference.scan_bytes(bytes), padded);
            for (std::size_t cut = 0; cut <= bytes.size(); ++cut)
                EXPECT_EQ(scan_in_pieces(bytes, {cut}), padded) << "cut at " << cut;
            EXPECT_EQ(scan_in_pieces(bytes, std::vector<std::size_t>(bytes.size(), 1)), padded);
        }
    }
}

TEST(ElementSplitter, StateCarriesAcrossPiecesAndTheEndIsFinal) {
    ElementSplitter splitter;
    EXPECT_EQ(splitter.scan(R"({"a": [")"), Found{});
    EXPECT_TRUE(splitter.in_text());
    EXPECT_EQ(splitter.depth(), 2u);
    EXPECT_EQ(splitter.scan(R"(\)"), Found{});
    // The quote is escaped by the backslash of the piece before.
    EXPECT_EQ(splitter.scan(R"("]"]}, 7])"), (Found{8, 5}));
    EXPECT_TRUE(splitter.ended());
    EXPECT_EQ(splitter.scan("1, 2]"), (Found{0, npos}));
    splitter.reset();
    EXPECT_EQ(splitter.scan("1, 2]"), (Found{4, 1}));
}

// Random bytes of the characters that matter, cut into random pieces: the
// fast scan gives what the byte-by-byte one gives, piece by piece, and leaves
// the same state until the end.
TEST(ElementSplitter, FastScanEqualsTheByteByByteScan) {
#if defined(__x86_64__) && !defined(TALVO_SPLIT_BYTES_ONLY)
    static_assert(ElementSplitter::kVectorised, "x86-64 has SSE2: the fast scan is the one tested");
#endif
    std::mt19937 random{20261224};
    const std::string alphabet = "\"\\[]{},a ";
    for (int round = 0; round < 4000; ++round) {
        // Some rounds mostly open and quote, to go far before an end.
        std::vector<double> weights(alphabet.size(), 1.0);
        if (round % 2 == 1) weights[3] = weights[5] = 0.05;
        if (round % 4 == 3) weights[0] = weights[1] = 0.1;
        std::discrete_distribution<std::size_t> pick{weights.begin(), weights.end()};
        const std::size_t length = std::uniform_int_distribution<std::size_t>{0, 700}(random);
        std::string bytes(length, ' ');
        for (char& byte : bytes) byte = alphabet[pick(random)];

        ElementSplitter fast;
        ElementSplitter reference;
        std::size_t at = 0;
        while (at < bytes.size()) {
            static constexpr std::size_t kSizes[] = {1, 63, 64, 65, 128, 0};
            std::size_t size = kSizes[std::uniform_int_distribution<std::size_t>{0, 5}(random)];
            if (size == 0) size = std::uniform_int_distribution<std::size_t>{0, 300}(random);
            const OwnPiece own{std::string_view{bytes}.substr(at, size)};
            const std::string_view piece = own.view();
            SCOPED_TRACE("round " + std::to_string(round) + ": " + bytes + ", piece at " +
                         std::to_string(at));
            ASSERT_EQ(fast.scan(piece), reference.scan_bytes(piece));
            ASSERT_EQ(fast.ended(), reference.ended());
            if (fast.ended()) break;  // the rest is not looked at
            ASSERT_EQ(fast.in_text(), reference.in_text());
            ASSERT_EQ(fast.depth(), reference.depth());
            at += piece.size();
        }
    }
}

}  // namespace
}  // namespace talvo::standin
