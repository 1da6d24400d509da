// Texts from the host's buffers are repaired to valid UTF-8 for every output.
#include "standin/output/utf8_text.h"

#include "standin/output/text_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

using talvo::standin::append_line_text;
using talvo::standin::append_valid_utf8;
using talvo::standin::character_count;

// Three bytes that make one character, so it counts as one wherever characters are counted.
const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

std::string valid(const std::string& bytes) {
    // The function under test appends, so it starts from an empty string here.
    std::string out;
    append_valid_utf8(out, bytes);
    return out;
}

TEST(Utf8Text, ReplacesEachMaximalIllFormedPartByOneReplacementCharacter) {
    // Bytes that could still begin a valid character are replaced together: E2 82 gives one mark.
    // A byte that cannot follow its lead byte ends the part: 80 may not follow E0, so E0 80 80
    // gives three marks, and 90 may not follow F4, so F4 90 80 80 gives four.
    const struct {
        const char* what;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"ASCII", "P-0001 E-17", "P-0001 E-17"},
        {"two-, three- and four-byte characters", "a\xC3\xB1o \xE2\x82\xAC \xF0\x9F\x98\x80",
         "a\xC3\xB1o \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a two-byte character cut at the end", "A\xC3", "A" + kBad},
        {"a three-byte character cut after two bytes", "\xE2\x82", kBad},
        {"a four-byte character cut after three bytes", "x\xF0\x9F\x98", "x" + kBad},
        {"a cut character followed by text", "\xE2\x82z", kBad + "z"},
        {"a lone continuation byte",
         "a\x80"
         "b",
         "a" + kBad + "b"},
        {"two lone continuation bytes", "\x80\xBF", kBad + kBad},
        {"an overlong NUL", "\xC0\x80", kBad + kBad},
        {"an overlong three-byte form", "\xE0\x80\x80", kBad + kBad + kBad},
        {"a surrogate", "\xED\xA0\x80", kBad + kBad + kBad},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},
        {"a byte that never occurs", "\xFF", kBad},
        {"the largest character", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"a Latin-1 text",
         "Pe\xF1"
         "a",
         "Pe" + kBad + "a"},
        {"an empty text", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(valid(c.bytes), c.text) << c.what;
}

TEST(Utf8Text, LineTextsAlsoReplaceControlCharacters) {
    std::string out;
    // The literal is split because the hex escape would otherwise take in the letter e as a
    // further digit. The length of 11 counts the bytes by hand: eight up to 7F, then e, 01 and C3.
    append_line_text(out, std::string{"a\tb\nc\rd\x7F"
                                      "e\x01\xC3",
                                      11});
    // The last two marks stand for the control byte 01 and for the C3 that is cut off by the end
    // of the text.
    EXPECT_EQ(out, "a" + kBad + "b" + kBad + "c" + kBad + "d" + kBad + "e" + kBad + kBad);

    // After a printable run, appended to what is there.
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {" P-0001 ~{}", " P-0001 ~{}"},
        {"P-0001 long enough\x7F", "P-0001 long enough" + kBad},
        {"P-0001 long enough\x1F", "P-0001 long enough" + kBad},
        {"Pr\xC3\xA9stamo\n", "Pr\xC3\xA9stamo" + kBad},
    };
    for (const auto& c : cases) {
        // The line starts with text of its own, which must stay in front. In the cases with "long
        // enough" the control byte follows 18 printable ones, so it lies beyond two full groups of
        // eight.
        std::string line = "> ";
        append_line_text(line, c.bytes);
        EXPECT_EQ(line, "> " + c.text) << c.bytes;
    }
}

TEST(Utf8Text, CountsCharactersNotBytes) {
    EXPECT_EQ(character_count("a\xC3\xB1o"), 3u);
    EXPECT_EQ(character_count(kBad + "x"), 2u);
    EXPECT_EQ(character_count(""), 0u);
    // Longer texts, characters across every eight bytes.
    EXPECT_EQ(character_count("0123456789abcdefg"), 17u);
    // These are 24 bytes: 7 letters, a character of two bytes, 7 letters, then characters of
    // three, four and one byte, which makes 18 characters. The two-byte one occupies bytes 7 and
    // 8, counted from 0, and so straddles the first group of eight.
    EXPECT_EQ(character_count("abcdefg\xC3\xB1hijklmn\xE2\x82\xAC\xF0\x9F\x98\x80z"), 18u);
    EXPECT_EQ(character_count("\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1"), 5u);
}

// A report's cell is the line text of its bytes, counted in characters,
// whatever byte sits wherever in a text of any length: printable ASCII is
// recognised eight bytes at a time, every other text is repaired.
// A text of the inputs is shown up to kShownCharacters characters (not
// bytes), and past them cut and marked with its size in bytes.
TEST(Utf8Text, AHugeTextIsShownCutAndMarked) {
    using talvo::standin::kShownCharacters;
    const auto shown = [](const std::string& bytes) {
        std::string out;
        talvo::standin::append_shown_text(out, bytes);
        return out;
    };
    const std::string e_acute = "\xC3\xA9";
    const std::string euro = "\xE2\x82\xAC";
    std::string two_hundred_acutes;
    // The string constructor can repeat a single byte but not a two-byte character, hence the
    // loop.
    for (std::size_t i = 0; i < kShownCharacters; ++i) two_hundred_acutes += e_acute;
    const std::string cut = " (cut from ";
    // The limit is 200 characters: 200 accented letters are shown whole although they take 400
    // bytes, and one more character brings the ellipsis and the note. The size in the note is that
    // of the whole input before any repair, 400 + 3 = 403 bytes, or 1000000 for the tabs, whose
    // 200 shown marks take 600 bytes.
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"P-0001", "P-0001"},
        {std::string(kShownCharacters, 'x'), std::string(kShownCharacters, 'x')},
        {two_hundred_acutes, two_hundred_acutes},  // 400 bytes, 200 characters
        {std::string(kShownCharacters + 1, 'x'),
         std::string(kShownCharacters, 'x') + "\xE2\x80\xA6" + cut + "201 bytes)"},
        {two_hundred_acutes + euro, two_hundred_acutes + "\xE2\x80\xA6" + cut + "403 bytes)"},
        {std::string(1000000, '\t'),
         [] {
             std::string replaced;
             for (std::size_t i = 0; i < kShownCharacters; ++i) replaced += "\xEF\xBF\xBD";
             return replaced;
         }() +
             "\xE2\x80\xA6" + cut + "1000000 bytes)"},
    };
    for (const auto& c : cases) {
        // Labels a failure with the first 20 bytes and the size, since one case is a million bytes
        // long.
        SCOPED_TRACE(c.bytes.substr(0, 20) + " (" + std::to_string(c.bytes.size()) + " bytes)");
        EXPECT_EQ(shown(c.bytes), c.shown);
    }
}

TEST(Utf8Text, ReportCellsAreLineTexts) {
    talvo::standin::RowCells cells;
    std::size_t wrong = 0;
    // Sizes 1 to 17 lie below, at and just past one and two groups of eight. Each byte value is
    // put at each position of each size, 153 positions times 256 values, or 39168 texts.
    for (std::size_t size = 1; size <= 17; ++size) {
        for (std::size_t at = 0; at < size; ++at) {
            for (unsigned byte = 0; byte < 256; ++byte) {
                std::string bytes(size, 'a');
                bytes[at] = static_cast<char>(byte);
                std::string expected;
                // The expected cell comes from append_line_text(), which has its own test above;
                // this loop checks that the cells agree with it.
                append_line_text(expected, bytes);
                cells.clear();
                // A cell in front puts the tested text at index 1, so its start within the row is
                // not zero.
                cells.add_ascii("P-1");
                cells.add_line_text(bytes);
                // Mismatches are counted and checked once after the loops, so a fault gives one
                // failure instead of thousands.
                if (cells.cell(1) != expected || cells.characters(1) != character_count(expected))
                    ++wrong;
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
    cells.clear();
    // An empty text still makes a cell, so the next one has index 1.
    cells.add_line_text("");
    cells.add_line_text("~ \x7f");
    EXPECT_EQ(cells.cell(0), "");
    EXPECT_EQ(cells.cell(1), "~ " + kBad);
    // The tilde, the blank and the mark are three characters but five bytes.
    EXPECT_EQ(cells.characters(1), 3u);
}

}  // namespace
