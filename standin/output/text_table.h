// A text table of a report: columns as wide as their widest cell, aligned
// left or right, two blanks apart, and lines without trailing blanks. Cells
// are line texts (utf8_text.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/output/utf8_text.h"
#include "standin/trailing_blanks.h"

namespace talvo::standin {

enum class Align : std::uint8_t { Left, Right };

// A table whose cells are line texts (utf8_text.h), and lines that span it.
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
        rows_.push_back({std::move(cells), false});
    }

    // A row's cells taken into the widths only, for a row written by
    // write_row() once every row has been measured.
    void measure(const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            widths_[i] = std::max(widths_[i], character_count(cells[i]));
        }
    }

    // A line written as it is, taking no part in the widths.
    void add_spanning(std::string line) { rows_.push_back({{std::move(line)}, true}); }

    // Each line after `indent`.
    void write(std::ostream& out, std::string_view indent = {}) const {
        for (const Row& row : rows_) {
            if (row.spanning) {
                write_spanning(row.cells.front(), out, indent);
            } else {
                write_row(row.cells, out, indent);
            }
        }
    }

    void write_row(const std::vector<std::string>& cells, std::ostream& out,
                   std::string_view indent = {}) const {
        format_row(cells, indent);
        out << line_;
    }

    // A row appended to `text` as a line, in the widths measured so far: a
    // table of millions of rows is measured, then written row by row.
    void append_row(std::string& text, const std::vector<std::string>& cells) const {
        format_row(cells, {});
        text += line_;
    }

    void write_spanning(std::string_view text, std::ostream& out,
                        std::string_view indent = {}) const {
        line_.assign(indent);
        line_ += text;
        end_line(out);
    }

private:
    struct Row {
        std::vector<std::string> cells;
        bool spanning;
    };

    void format_row(const std::vector<std::string>& cells, std::string_view indent) const {
        line_.assign(indent);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) line_ += "  ";
            // A cell wider than its column (a row not measured) is written whole.
            const std::size_t count = character_count(cells[i]);
            const std::size_t pad = widths_[i] > count ? widths_[i] - count : 0;
            if (aligns_[i] == Align::Right) line_.append(pad, ' ');
            line_ += cells[i];
            if (aligns_[i] == Align::Left) line_.append(pad, ' ');
        }
        finish_line();
    }

    void finish_line() const {
        line_.erase(line_.find_last_not_of(' ') + 1);
        line_.push_back('\n');
    }

    void end_line(std::ostream& out) const {
        finish_line();
        out << line_;
    }

    void add_rule(const std::vector<std::size_t>& lengths) {
        std::vector<std::string> rules;
        for (const std::size_t length : lengths) rules.emplace_back(length, '-');
        add(std::move(rules));
    }

    std::vector<Align> aligns_;
    std::vector<std::size_t> widths_;
    std::vector<std::size_t> rule_;
    std::vector<Row> rows_;
    mutable std::string line_;
};

}  // namespace talvo::standin
