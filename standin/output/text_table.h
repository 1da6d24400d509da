// A text table of a report: columns as wide as their widest cell, aligned
// left or right, two blanks apart, and lines without trailing blanks. Cells
// are line texts (utf8_text.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/output/utf8_text.h"
#include "standin/trailing_blanks.h"

namespace talvo::standin {

enum class Align : std::uint8_t { Left, Right };

namespace detail {

// Whether every byte is printable ASCII: such a text is its own line text.
inline bool printable_ascii(std::string_view bytes) noexcept {
    bool plain = true;
    for (const char c : bytes) plain &= static_cast<std::uint8_t>(c) - 0x20u < 0x5Fu;
    return plain;
}

}  // namespace detail

// A row's cells in one buffer, kept from row to row: no text of its own for
// each cell, and each cell's characters counted once. The buffer only grows
// (its bytes past bytes() are not the row's), so that appending a cell is a
// copy, without the checks and the call of a string's append.
class RowCells {
public:
    void clear() noexcept {
        used_ = 0;
        cells_.clear();
    }
    void add(std::string_view cell) {
        append(cell);
        cells_.push_back({used_, character_count(cell)});
    }
    // A cell of ASCII only: as many characters as bytes.
    void add_ascii(std::string_view cell) {
        append(cell);
        cells_.push_back({used_, cell.size()});
    }
    void add_empty() { cells_.push_back({used_, 0}); }
    // A cell of a host text's bytes, as a line text (utf8_text.h).
    void add_line_text(std::string_view bytes) {
        if (detail::printable_ascii(bytes)) {
            add_ascii(bytes);
            return;
        }
        scratch_.clear();
        const std::size_t characters = append_line_text_counted(scratch_, bytes);
        append(scratch_);
        cells_.push_back({used_, characters});
    }

    std::size_t size() const noexcept { return cells_.size(); }
    // The bytes of all cells.
    std::size_t bytes() const noexcept { return used_; }
    std::string_view cell(std::size_t i) const noexcept {
        const std::size_t start = i == 0 ? 0 : cells_[i - 1].end;
        return std::string_view{text_}.substr(start, cells_[i].end - start);
    }
    std::size_t characters(std::size_t i) const noexcept { return cells_[i].characters; }

private:
    struct Cell {
        std::size_t end;
        std::size_t characters;
    };
    void append(std::string_view bytes) {
        if (bytes.size() > text_.size() - used_) {
            text_.resize(std::max(2 * text_.size(), used_ + bytes.size()));
        }
        std::memcpy(text_.data() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
    }
    std::string text_;  // the cells' bytes in its first used_
    std::size_t used_ = 0;
    std::vector<Cell> cells_;
    std::string scratch_;  // a line text made before it is appended
};

// A table whose cells are line texts (utf8_text.h).
class Table {
public:
    // One or more rows of titles, the first with each column's alignment,
    // then (when `ruled`) a rule under each column as long as its longest title.
    explicit Table(std::vector<std::pair<std::string, Align>> header,
                   std::vector<std::vector<std::string>> more_titles = {}, bool ruled = true) {
        std::vector<std::string> titles;
        for (auto& [title, align] : header) {
            aligns_.push_back(align);
            titles.push_back(std::move(title));
        }
        widths_.assign(aligns_.size(), 0);
        more_titles.insert(more_titles.begin(), std::move(titles));
        std::vector<std::size_t> longest(aligns_.size(), 0);
        for (std::vector<std::string>& row : more_titles) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                longest[i] = std::max(longest[i], character_count(row[i]));
            }
            add(std::move(row));
        }
        if (ruled) add_rule(longest);
        rule_ = std::move(longest);
    }

    // The rule under the titles, again.
    void add_rule() { add_rule(rule_); }

    // A row of one cell per column.
    void add(std::vector<std::string> cells) {
        measure(cells);
        rows_.push_back(std::move(cells));
    }

    // A row's cells taken into the widths only, for a row written by
    // append_row() once every row has been measured.
    void measure(const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const std::size_t characters = character_count(cells[i]);
            if (characters > widths_[i]) {
                widths_total_ += characters - widths_[i];
                widths_[i] = characters;
            }
        }
    }

    // A row's cells taken into the widths; whether a column grew.
    bool widen(const RowCells& cells) {
        bool grew = false;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (cells.characters(i) > widths_[i]) {
                widths_total_ += cells.characters(i) - widths_[i];
                widths_[i] = cells.characters(i);
                grew = true;
            }
        }
        return grew;
    }

    const std::vector<std::size_t>& widths() const noexcept { return widths_; }

    // A row appended to `text` as a line, in the widths measured so far.
    void append_row(std::string& text, const RowCells& cells) const {
        // Room for the line at most (each cell takes at most its width and
        // its bytes), blank, each cell copied to its place, then cut after
        // its last character.
        const std::size_t start = text.size();
        const std::size_t count = cells.size();
        const std::size_t room = widths_total_ + 2 * count + cells.bytes();
        text.append(room, ' ');
        char* const first = text.data() + start;
        char* at = first;
        char* end = first;  // after the last character not a padding
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view cell = cells.cell(i);
            const std::size_t width = widths_[i];
            const std::size_t characters = cells.characters(i);
            const std::size_t pad = width > characters ? width - characters : 0;
            const bool right = aligns_[i] == Align::Right;
            if (right) at += pad;
            if (!cell.empty()) {
                std::memcpy(at, cell.data(), cell.size());
                at += cell.size();
                end = at;
            }
            if (!right) at += pad;
            at += 2;
        }
        while (end > first && end[-1] == ' ') --end;
        *end++ = '\n';
        text.resize(static_cast<std::size_t>(end - text.data()));
    }

    // A line that append_row() laid out in the widths `from` (no wider than
    // these, and every cell no wider than its column in them), appended to
    // `text` laid out in these widths. Each column of `from` is cut from the
    // line as it is, its padding included (and the blanks cut from the end of
    // the line), and widened on its padded side: the line these widths would
    // have laid out.
    void append_relaid(std::string& text, std::string_view line,
                       const std::vector<std::size_t>& from) const {
        const std::size_t start = text.size();
        std::size_t at = 0;
        for (std::size_t i = 0; i < from.size(); ++i) {
            if (i > 0) {
                text.append(2, ' ');
                at = after_characters(line, at, 2);
            }
            // Where the line ends early, the rest was blanks, and is again.
            const std::size_t end = after_characters(line, at, from[i]);
            const std::size_t pad = widths_[i] - from[i];
            if (aligns_[i] == Align::Right) text.append(pad, ' ');
            text.append(line.substr(at, end - at));
            if (aligns_[i] == Align::Left) text.append(pad, ' ');
            at = end;
        }
        end_text_line(text, start);
    }

    // The line begun at `start` without its trailing blanks, ended.
    static void end_text_line(std::string& text, std::size_t start) {
        std::size_t end = text.size();
        while (end > start && text[end - 1] == ' ') --end;
        text.resize(end);
        text.push_back('\n');
    }

    // Each line after `indent`.
    void write(std::ostream& out, std::string_view indent = {}) const {
        std::string line;
        for (const std::vector<std::string>& row : rows_) {
            line.clear();
            format_row(line, row, indent);
            out << line;
        }
    }

    // A row appended to `text` as a line, in the widths measured so far: a
    // table of millions of rows is measured, then written row by row.
    void append_row(std::string& text, const std::vector<std::string>& cells) const {
        format_row(text, cells, {});
    }

private:
    // A row appended to `text` as a line after `indent`.
    void format_row(std::string& text, const std::vector<std::string>& cells,
                    std::string_view indent) const {
        const std::size_t start = text.size();
        text += indent;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) text += "  ";
            // A cell wider than its column (a row not measured) is written whole.
            const std::size_t count = character_count(cells[i]);
            const std::size_t pad = widths_[i] > count ? widths_[i] - count : 0;
            if (aligns_[i] == Align::Right) text.append(pad, ' ');
            text += cells[i];
            if (aligns_[i] == Align::Left) text.append(pad, ' ');
        }
        end_text_line(text, start);
    }

    // The position in `line` after `count` characters from `at`, at most its end.
    static std::size_t after_characters(std::string_view line, std::size_t at,
                                        std::size_t count) noexcept {
        while (count > 0 && at < line.size()) {
            ++at;
            while (at < line.size() && (static_cast<std::uint8_t>(line[at]) & 0xC0) == 0x80) ++at;
            --count;
        }
        return at;
    }

    void add_rule(const std::vector<std::size_t>& lengths) {
        std::vector<std::string> rules;
        for (const std::size_t length : lengths) rules.emplace_back(length, '-');
        add(std::move(rules));
    }

    std::vector<Align> aligns_;
    std::vector<std::size_t> widths_;
    std::size_t widths_total_ = 0;  // the sum of widths_
    std::vector<std::size_t> rule_;
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace talvo::standin
