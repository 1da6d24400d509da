/*
 * Turns the review page's model into one HTML document, and sorts amounts into the histograms that
 * the model holds. write_review_page() builds the whole text in a Page, section by section, and
 * writes it to the stream in one go. Whether the model holds a comparison decides the columns, the
 * bars and the headings in several sections, so heads and rows test the same condition. Charts are
 * plain SVG with coordinates worked out here, and the tables beside them repeat their figures as
 * text. make_histogram() stands apart: it runs while the model is filled, and the charts and bin
 * tables derive their edges from its lower bound and width.
 */
#include "standin/html/review_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "core/real_text.h"
#include "standin/html/page_assets.h"
#include "standin/html/page_text.h"
#include "standin/html/page_writer.h"
#include "standin/output/utf8_text.h"

namespace talvo::standin::html {
namespace {

// The one test for a page of two sides; a section that adds a column by it must do so in its head
// and in its rows.
bool compared(const ReviewPage& page) {
    return page.comparison.has_value();
}

// ---- charts -----------------------------------------------------------

struct Bar {
    std::string label;  // shown left of its bar (empty: same row as the last)
    std::string css;    // extra class of the rect
    // Sets the length of the bar and the scale of the chart; it may be NaN, which the scale leaves
    // out. What the reader sees as the figure is `shown`.
    double value = 0;
    std::string shown;  // the value as the page writes it
};

// In units of the chart's viewBox, as all lengths in the charts are.
constexpr double kChartWidth = 760;

// Horizontal bars, one row per label; a bar of each series in a row.
void bar_chart(Page& page, std::string_view id, std::string_view title, std::string_view desc,
               const std::vector<std::vector<Bar>>& rows) {
    // Labels take the left 110 units and values the right 170, which leaves 480 of the 760 for the
    // bars.
    constexpr double kLabel = 110, kValue = 170, kBar = 16, kGap = 8, kTop = 4;
    // Starting both at zero keeps zero within the scale, so there is a place for the axis even
    // when all values lie on one side of it.
    double low = 0, high = 0;
    for (const auto& row : rows) {
        for (const Bar& bar : row) {
            if (!std::isfinite(bar.value)) continue;
            low = std::min(low, bar.value);
            high = std::max(high, bar.value);
        }
    }
    // Without bars, or with zeros only, the scale would have no extent and x_of() would divide by
    // zero.
    if (high == low) high = low + 1;
    const double plot = kChartWidth - kLabel - kValue;
    // Maps a value to its place across the plot. With values from -50 to 150, zero lies at 110 +
    // 50 / 200 * 480 = 230 and 150 at 590, the right end of the plot.
    const auto x_of = [&](double v) {
        return kLabel + (std::isfinite(v) ? (v - low) / (high - low) * plot : 0);
    };
    double height = kTop;
    // The height is needed before the first bar is written, as it goes into the opening tag. A row
    // of two bars takes 2 * 16 + 8 = 40 units.
    for (const auto& row : rows) height += static_cast<double>(row.size()) * kBar + kGap;
    // open_chart() leaves the description open, so it is written and closed here before any shape.
    open_chart(page, id, "", kChartWidth, height, title).text(desc).raw("</desc>");
    double y = kTop;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            const Bar& bar = row[i];
            const double x0 = x_of(0), x1 = x_of(bar.value);
            // The label stands beside the first bar of a row only; a second series follows below
            // it without one, though its tooltip still names it.
            if (i == 0) {
                page.raw("<text x=\"")
                    .coord(kLabel - 8)
                    .raw("\" y=\"")
                    .coord(y + kBar * 0.75)
                    .raw("\" text-anchor=\"end\">")
                    .text(bar.label)
                    .raw("</text>");
            }
            // A rect cannot have a negative width, so a bar below zero starts at its value and
            // runs right to the axis. The width is at least 1, which keeps a zero visible. The
            // value's text stands at 760 - 170 + 8 = 598 whatever the length of the bar, so the
            // figures line up.
            page.raw("<rect class=\"bar")
                .raw(bar.css.empty() ? "" : " ")
                .text(bar.css)
                .raw("\" x=\"")
                .coord(std::min(x0, x1))
                .raw("\" y=\"")
                .coord(y + 1)
                .raw("\" width=\"")
                .coord(std::max(std::abs(x1 - x0), 1.0))
                .raw("\" height=\"")
                .coord(kBar - 2)
                .raw("\"><title>")
                .text(bar.label)
                .raw(": ")
                .text(bar.shown)
                .raw("</title></rect><text x=\"")
                .coord(kChartWidth - kValue + 8)
                .raw("\" y=\"")
                .coord(y + kBar * 0.75)
                .raw("\">")
                .text(bar.shown)
                .raw("</text>");
            y += kBar;
        }
        y += kGap;
    }
    // The axis stands at zero, not at the left edge, and comes after the bars because SVG paints
    // later shapes over earlier ones.
    page.raw("<line class=\"axis\" x1=\"")
        .coord(x_of(0))
        .raw("\" x2=\"")
        .coord(x_of(0))
        .raw("\" y1=\"0\" y2=\"")
        .coord(height)
        .raw("\"/></svg>");
}

void histogram_chart(Page& page, std::string_view id, const Histogram& histogram) {
    constexpr double kHeight = 190, kLeft = 50, kRight = 10, kTop = 10, kBottom = 34;
    constexpr double kWidth = 470;
    // The plot is 410 wide and 146 high; the margins hold the highest count on the left and the
    // two outer edges below.
    const double plot_w = kWidth - kLeft - kRight, plot_h = kHeight - kTop - kBottom;
    // Starts at 1 because the bar heights are divided by it.
    std::uint64_t most = 1;
    std::uint64_t total = 0;
    for (std::uint64_t count : histogram.counts) {
        most = std::max(most, count);
        total += count;
    }
    // At least 1, so that an empty histogram does not divide by zero.
    const std::size_t n = std::max<std::size_t>(histogram.counts.size(), 1);
    const double bar_w = plot_w / static_cast<double>(n);
    // Each edge is worked out from the lower bound and not by adding widths one after another, so
    // rounding errors do not build up. edge(i + 1) is the end of bin i, and edge(counts.size())
    // the end of the last.
    const auto edge = [&](std::size_t i) {
        return talvo::real_text(histogram.lower + static_cast<double>(i) * histogram.width);
    };
    // The total is the sum of the bins. Amounts that are not finite were never put in one, so it
    // can be smaller than the number of entries in the totals table.
    open_chart(page, id, " class=\"histogram\" data-postings=\"" + std::to_string(total) + "\"",
               kWidth, kHeight, histogram.title);
    // The description carries the figures of the chart for readers who cannot see it, and stays
    // open until both branches have written theirs.
    if (histogram.counts.empty()) {
        page.raw("No postings.");
    } else {
        page.number(total)
            .raw(" postings from ")
            .text(edge(0))
            .raw(" to ")
            .text(edge(histogram.counts.size()))
            .raw(" in ")
            .number(histogram.counts.size())
            .raw(" bins of ")
            .text(talvo::real_text(histogram.width))
            .raw("; the most in one bin: ")
            .number(most)
            .raw(".");
    }
    page.raw("</desc>");
    for (std::size_t i = 0; i < histogram.counts.size(); ++i) {
        // The fullest bin reaches the full height. A bin of 25 where the most is 100 is 36.5 high,
        // and starts at 10 + 146 - 36.5 = 119.5, since y grows downwards.
        const double h =
            static_cast<double>(histogram.counts[i]) / static_cast<double>(most) * plot_h;
        // Half a unit of margin and a width one unit less than the bin's leave a gap between
        // neighbours; the lower limit keeps a bar drawn when the bins are very narrow.
        page.raw("<rect class=\"bar\" data-count=\"")
            .number(histogram.counts[i])
            .raw("\" x=\"")
            .coord(kLeft + static_cast<double>(i) * bar_w + 0.5)
            .raw("\" y=\"")
            .coord(kTop + plot_h - h)
            .raw("\" width=\"")
            .coord(std::max(bar_w - 1, 0.5))
            .raw("\" height=\"")
            .coord(h)
            .raw("\"><title>")
            .text(edge(i))
            .raw(" to ")
            .text(edge(i + 1))
            .raw(": ")
            .number(histogram.counts[i])
            .raw("</title></rect>");
    }
    const double base = kTop + plot_h;
    page.raw("<line class=\"axis\" x1=\"")
        .coord(kLeft)
        .raw("\" x2=\"")
        .coord(kWidth - kRight)
        .raw("\" y1=\"")
        .coord(base)
        .raw("\" y2=\"")
        .coord(base)
        .raw("\"/>");
    page.raw("<text x=\"")
        .coord(kLeft - 6)
        .raw("\" y=\"")
        .coord(kTop + 10)
        .raw("\" text-anchor=\"end\">")
        .number(most)
        .raw("</text>");
    // Without bins the width is no measure, so no edges are shown.
    if (!histogram.counts.empty()) {
        page.raw("<text x=\"")
            .coord(kLeft)
            .raw("\" y=\"")
            .coord(base + 16)
            .raw("\">")
            .text(edge(0))
            .raw("</text><text x=\"")
            .coord(kWidth - kRight)
            .raw("\" y=\"")
            .coord(base + 16)
            .raw("\" text-anchor=\"end\">")
            .text(edge(histogram.counts.size()))
            .raw("</text>");
    }
    page.raw("</svg>");
}

// ---- sections ---------------------------------------------------------

void header(Page& page, const ReviewPage& model) {
    page.raw("<header><h1>");
    if (compared(model)) {
        page.raw("Parallel run review");
    } else {
        page.raw("Run review");
    }
    page.raw("</h1><table id=\"facts\"><caption class=\"note\">What was settled</caption>");
    page.raw("<thead><tr><td></td>");
    for (const SideFacts& side : model.sides)
        page.raw("<th scope=\"col\">").text(side.title).raw("</th>");
    page.raw("</tr></thead><tbody>");
    // Writes one row with a cell for each side, in the order of model.sides, which is also that of
    // the column heads. `name` and `key` go in unescaped and so must be plain literals; the value
    // is escaped. An empty value gives a dash, so a fact that a side lacks needs no case of its
    // own.
    const auto fact = [&](std::string_view name, std::string_view key, auto&& value) {
        page.raw("<tr data-fact=\"").raw(key).raw("\"><th scope=\"row\">").raw(name).raw("</th>");
        for (const SideFacts& side : model.sides) {
            const std::string shown = value(side);
            page.raw(shown.empty() ? "<td class=\"absent\">–" : "<td>").text(shown).raw("</td>");
        }
        page.raw("</tr>");
    };
    fact("Source", "source", [](const SideFacts& s) { return s.source; });
    // The label the analyst gave the run, so that the page signed off names
    // it; a row only when a side has one.
    if (std::any_of(model.sides.begin(), model.sides.end(),
                    [](const SideFacts& s) { return !s.label.empty(); })) {
        fact("Label", "label", [](const SideFacts& s) { return s.label; });
    }
    fact("Period", "period", [](const SideFacts& s) { return s.period; });
    fact("Year and month", "year-month", [](const SideFacts& s) { return s.year_month; });
    fact("Payroll type", "payroll-type", [](const SideFacts& s) { return s.payroll_type; });
    fact("Module", "module-hash", [](const SideFacts& s) { return s.module_hash; });
    fact("Settled", "settled-at", [](const SideFacts& s) { return s.settled_at; });
    // A count that is not known becomes an empty text and so a dash, which keeps it apart from a
    // side with 0 loans.
    fact("Loans", "loans",
         [](const SideFacts& s) { return s.loans ? std::to_string(*s.loans) : std::string{}; });
    fact("Postings", "postings", [](const SideFacts& s) { return std::to_string(s.postings); });
    // Takes the text and not the number, so the total shows the digits its source gave it; an
    // unknown total brings its own dash as text.
    fact("Grand total", "total", [](const SideFacts& s) { return s.total.text; });
    page.raw("</tbody></table></header>\n");
}

void totals(Page& page, const ReviewPage& model) {
    const bool two = compared(model);
    page.raw(
        "<section id=\"totals\" aria-labelledby=\"totals-h\"><h2 id=\"totals-h\">Totals per "
        "concept</h2>");
    std::vector<std::vector<Bar>> rows;
    for (const ConceptTotal& row : model.totals) {
        std::vector<Bar> bars;
        // A concept that this side does not have is drawn as zero, but its figure is a dash, so it
        // does not read as an amount of 0.
        bars.push_back({row.concept_code, "ours", row.ours ? row.ours->value : 0,
                        row.ours ? row.ours->text : "–"});
        // Pushed second, so the reference's bar lies below ours, as the chart's description says.
        if (two) {
            bars.push_back({row.concept_code, "reference", row.reference ? row.reference->value : 0,
                            row.reference ? row.reference->text : "–"});
        }
        rows.push_back(std::move(bars));
    }
    page.raw("<figure>");
    bar_chart(page, "totals-chart", "Total per concept code",
              two ? "Bars of each concept's total, ours above the reference's; the table below "
                    "holds the same figures and their difference."
                  : "A bar of each concept's total; the table below holds the same figures.",
              rows);
    page.raw("<figcaption>Total per concept code");
    if (two) {
        // A comparison needs at least one side in the model, as sides[0] is read without a test; a
        // missing second one is named "Reference".
        page.raw("<span class=\"legend\"><span class=\"ours\"></span>")
            .text(model.sides[0].title)
            .raw("<span class=\"ref\"></span>")
            .text(model.sides.size() > 1 ? model.sides[1].title : "Reference")
            .raw("</span>");
    }
    page.raw("</figcaption></figure>");
    // What each code posts, when the source tells it.
    const bool roles = std::any_of(model.totals.begin(), model.totals.end(),
                                   [](const ConceptTotal& row) { return !row.role.empty(); });
    page.raw("<table id=\"totals-table\"><thead><tr><th scope=\"col\">Concept</th>");
    if (roles) page.raw("<th scope=\"col\">Posts</th>");
    page.raw("<th scope=\"col\" class=\"n\">Entries</th>");
    if (two) {
        page.raw("<th scope=\"col\" class=\"n\">")
            .text(model.sides[0].title)
            .raw("</th><th scope=\"col\" class=\"n\">")
            .text(model.sides.size() > 1 ? model.sides[1].title : "Reference")
            .raw("</th><th scope=\"col\" class=\"n\">Difference</th>");
    } else {
        page.raw("<th scope=\"col\" class=\"n\">Total</th>");
    }
    page.raw("</tr></thead><tbody>");
    for (const ConceptTotal& row : model.totals) {
        page.raw("<tr data-concept=\"")
            .text(row.concept_code)
            .raw("\"><th scope=\"row\">")
            .text(row.concept_code)
            .raw("</th>");
        if (roles) page.raw("<td>").text(row.role).raw("</td>");
        page.raw("<td class=\"n entries\">").number(row.entries).raw("</td>");
        // The class names tell the amount cells of a row apart; amount_cell() adds them to the
        // class that aligns figures.
        page.amount_cell(row.ours, "ours");
        if (two) {
            page.amount_cell(row.reference, "reference");
            page.amount_cell(row.difference, "difference");
        }
        page.raw("</tr>");
    }
    page.raw("</tbody></table></section>\n");
}

void spreads(Page& page, const ReviewPage& model) {
    page.raw(
        "<section id=\"spread\" aria-labelledby=\"spread-h\"><h2 id=\"spread-h\">How amounts "
        "are "
        "spread</h2><p id=\"no-posting\">Loans that post nothing: ");
    // Not known and none are different answers: an absent count says that the sources cannot tell,
    // while a count of 0 is written as 0, without the pointer to the loan table.
    if (!model.loans_without_posting) {
        page.raw("not known (the sources hold postings only)");
    } else {
        page.raw("<strong>").number(*model.loans_without_posting).raw("</strong>");
        if (*model.loans_without_posting > 0) page.raw(" (listed in the loan table)");
    }
    page.raw(".</p><div class=\"spreads\">");
    for (std::size_t i = 0; i < model.spreads.size(); ++i) {
        const Histogram& histogram = model.spreads[i];
        // The index keeps the ids unique, even for two histograms with the same title. The chart's
        // title and description ids derive from it.
        const std::string id = "spread-" + std::to_string(i);
        page.raw("<figure>");
        histogram_chart(page, id, histogram);
        page.raw("<figcaption>")
            .text(histogram.title)
            .raw(
                "</figcaption><details><summary>"
                "Counts per bin</summary><table>"
                "<thead><tr><th scope=\"col\" "
                "class=\"n\">From</th><th scope=\"col\" "
                "class=\"n\">Below</th><th "
                "scope=\"col\" class=\"n\">Postings</"
                "th></tr></thead><tbody>");
        // The same edges as the chart's, worked out the same way. A bin holds the amounts from its
        // first edge up to but not including the second, hence the heading "Below".
        for (std::size_t b = 0; b < histogram.counts.size(); ++b) {
            page.raw("<tr><td class=\"n\">")
                .raw(talvo::real_text(histogram.lower + static_cast<double>(b) * histogram.width))
                .raw("</td><td class=\"n\">")
                .raw(talvo::real_text(histogram.lower +
                                      static_cast<double>(b + 1) * histogram.width))
                .raw("</td><td class=\"n\">")
                .number(histogram.counts[b])
                .raw("</td></tr>");
        }
        page.raw("</tbody></table></details></figure>");
    }
    page.raw("</div></section>\n");
}

// Writes the variances in the order of the list and does not sort them, so the heading holds only
// if the caller passes the largest first.
void variance_table(Page& page, const std::vector<Variance>& variances) {
    page.raw("<h2 id=\"variances-h\">Variances, largest first</h2>");
    if (variances.empty()) {
        page.raw("<p>None: every posting matched.</p>");
    } else {
        page.raw(
            "<table id=\"variances\" aria-labelledby=\"variances-h\"><thead><tr>"
            "<th scope=\"col\">Loan</th><th scope=\"col\">Employee</th><th scope=\"col\">"
            "Concept</th><th scope=\"col\" class=\"n\">Ours</th><th scope=\"col\" "
            "class=\"n\">Reference</th><th scope=\"col\" class=\"n\">Difference</th><th "
            "scope=\"col\">Class</th><th scope=\"col\">Accepted</th></tr></thead>");
        for (const Variance& v : variances) {
            // Each variance has a tbody of its own, which keeps its diagnosis and explanation rows
            // with it and lets one class mark them all as accepted.
            page.raw(v.accepted ? "<tbody class=\"accepted-variance\">" : "<tbody>")
                .raw("<tr><th scope=\"row\">")
                .text(v.loan)
                .raw("</th><td>")
                .text(v.employee)
                .raw("</td><td>")
                .text(v.concept_code)
                .raw("</td>");
            page.amount_cell(v.ours).amount_cell(v.reference).amount_cell(v.difference);
            page.raw("<td class=\"class-")
                .text(v.variance_class)
                .raw("\">")
                .text(v.variance_class)
                .raw("</td><td>");
            // Three cases: accepted, with its reason; not accepted but with a text, which tells of
            // an acceptance that no longer holds; and neither, which leaves the cell empty.
            if (v.accepted) {
                page.raw("<span class=\"accepted\">yes</span>: ").text(v.reason);
            } else if (!v.reason.empty()) {
                page.raw("<span class=\"lapsed\">no</span>: ").text(v.reason);
            }
            page.raw("</td></tr>");
            // The cell spans the eight columns of the head, as the explanation's does; a column
            // added there must be added to both.
            if (!v.diagnosis.empty()) {
                page.raw("<tr class=\"diagnosis\"><td colspan=\"8\">Diagnosis: ");
                for (std::size_t i = 0; i < v.diagnosis.size(); ++i) {
                    if (i > 0) page.raw("; ");
                    page.text(v.diagnosis[i]);
                }
                page.raw("</td></tr>");
            }
            if (!v.explanation.empty()) {
                page.raw(
                        "<tr class=\"explanation\"><td colspan=\"8\"><details><summary>"
                        "Explanation (")
                    .number(v.explanation.size())
                    .raw(" lines)</summary><pre>");
                // Written whole, as a cut would lose part of the explanation. The line break goes
                // in as markup because the escaping would replace it with U+FFFD.
                for (const std::string& line : v.explanation) page.whole(line).raw("\n");
                page.raw("</pre></details></td></tr>");
            }
            page.raw("</tbody>");
        }
        page.raw("</table>");
    }
}

void comparison(Page& page, const Comparison& comparison) {
    page.raw(
        "<section id=\"comparison\" aria-labelledby=\"classes-h\"><h2 id=\"classes-h\">Postings "
        "per "
        "class</h2><figure>");
    // A single bar in each row, of the open count only. The accepted counts appear in the table
    // alone, so they do not stretch the scale.
    std::vector<std::vector<Bar>> rows;
    for (const ClassCount& count : comparison.classes) {
        rows.push_back(
            {{count.name, "class", static_cast<double>(count.count), std::to_string(count.count)}});
    }
    bar_chart(page, "classes-chart", "Open postings per class",
              "A bar of the open count of each class; the table beside holds the same counts, "
              "and those accepted.",
              rows);
    page.raw(
        "<figcaption>Compared postings per class, open (matched: within the tolerance) and "
        "accepted</figcaption></figure><table id=\"classes-table\">"
        "<thead><tr><th scope=\"col\">Class</th><th scope=\"col\" class=\"n\">Open</th>"
        "<th scope=\"col\" class=\"n\">Amount</th><th scope=\"col\" class=\"n\">Accepted</th>"
        "<th scope=\"col\" class=\"n\">Amount</th></tr></thead><tbody>");
    for (const ClassCount& count : comparison.classes) {
        page.raw("<tr data-class=\"")
            .text(count.name)
            .raw("\"><th scope=\"row\">")
            .text(count.name)
            .raw("</th><td class=\"n\">")
            .number(count.count)
            .raw("</td><td class=\"n\">")
            .text(count.amount)
            .raw("</td>");
        // The count is absent for a class that cannot be accepted, which shows as a dash; a class
        // with nothing accepted so far shows 0.
        if (count.accepted) {
            page.raw("<td class=\"n accepted\">")
                .number(*count.accepted)
                .raw("</td><td class=\"n accepted\">")
                .text(count.accepted_amount)
                .raw("</td>");
        } else {
            page.raw("<td class=\"n absent\">–</td><td class=\"n absent\">–</td>");
        }
        page.raw("</tr>");
    }
    page.raw("</tbody></table>");

    variance_table(page, comparison.variances);
    // The list holds the largest variances, so those left out are the smaller ones. The sentence
    // appears only when there are some.
    if (comparison.variances_left_out > 0) {
        page.raw("<p class=\"note\" id=\"variances-left-out\">")
            .number(comparison.variances_left_out)
            .raw(comparison.variances_left_out == 1 ? " smaller variance is left out"
                                                    : " smaller variances are left out")
            .raw("; <code>talvo compare --csv</code> lists them all.</p>");
    }
    if (!comparison.resolved.empty()) {
        page.raw("<h3>Accepted entries that no longer occur</h3><ul id=\"resolved\">");
        for (const std::string& entry : comparison.resolved)
            page.raw("<li>").text(entry).raw("</li>");
        page.raw("</ul>");
    }
    page.raw("</section>\n");
}

// The head of each chunk of the loan table, `two` for a comparison's columns.
// Fixed column widths line the chunks up.
std::string loan_table_head(bool two) {
    std::string head = "<div class=\"loan-chunk\"><table><colgroup>";
    // Percentages in the order of the columns, each list adding up to 100. A new column needs a
    // width here, a class for it in the style sheet and a cell in every row that loans() writes.
    static constexpr std::array<std::string_view, 7> kComparedWidths{"17", "11", "9", "12",
                                                                     "12", "12", "27"};
    static constexpr std::array<std::string_view, 5> kWidths{"20", "14", "10", "14", "42"};
    // The two arrays differ in length and so in type; the span gives the loop one type for both.
    const std::span<const std::string_view> widths =
        two ? std::span<const std::string_view>{kComparedWidths}
            : std::span<const std::string_view>{kWidths};
    for (std::string_view width : widths) {
        head += "<col class=\"w";  // a width of the style sheet's: no style attribute
        head += width;
        head += "\">";
    }
    head +=
        "</colgroup><thead><tr><th scope=\"col\">Loan</th><th scope=\"col\">Employee</th>"
        "<th scope=\"col\">Concept</th><th scope=\"col\" class=\"n\">";
    head += two ? "Ours" : "Amount";
    head += "</th>";
    // These two heads stand between the amount and the last column, and so must the cells of a
    // comparison in each row.
    if (two) head += "<th scope=\"col\" class=\"n\">Reference</th><th scope=\"col\">Class</th>";
    head += "<th scope=\"col\">Shown for</th></tr></thead>\n";
    return head;
}

// Writes one tbody per loan, with a row for each posting. The loan, the employee and the reason
// are cells that span all its rows, so they are written only with the first. The rule and the
// number left out come from the model, as the rows here no longer tell what was dropped.
void loans(Page& page, const ReviewPage& model) {
    const bool two = compared(model);
    page.raw("<section id=\"loans\" aria-labelledby=\"loans-h\"><h2 id=\"loans-h\">Loans</h2><p>")
        .text(model.loans_rule)
        .raw("</p><p id=\"loans-left-out\">The table shows ")
        .number(model.loans.size())
        .raw(model.loans.size() == 1 ? " loan; " : " loans; ")
        .number(model.loans_left_out)
        .raw(model.loans_left_out == 1 ? " loan is left out." : " loans are left out.")
        .raw(
            "</p><p id=\"loan-search-box\" hidden><label for=\"loan-search\">"
            "Search by loan or employee </label><input type=\"search\" id=\"loan-search\" "
            "autocomplete=\"off\"> <span id=\"loan-search-status\" role=\"status\"></span></p>"
            "<div id=\"loan-table\">");
    // The table comes in chunks of kLoansPerChunk loans, each laid out only
    // when it is scrolled to: a table of 10,000 loans laid out at once takes
    // seconds.
    const std::string head = loan_table_head(two);
    for (std::size_t at = 0; at < model.loans.size(); ++at) {
        const LoanRow& row = model.loans[at];
        // Each chunk is a table of its own with the full head. If a chunk held 3 loans, loans 0, 3
        // and 6 would open one, and 3 and 6 would first close the one before; the last is closed
        // after the loop.
        if (at % kLoansPerChunk == 0) {
            if (at > 0) page.raw("</table></div>\n");
            page.raw(head);
        }
        // A loan without postings still takes one row. A rowspan of 0 would have another meaning
        // in HTML: all the remaining rows of the group.
        const std::size_t lines = std::max<std::size_t>(row.postings.size(), 1);
        page.raw("<tbody><tr><th scope=\"rowgroup\" rowspan=\"")
            .number(lines)
            .raw("\">")
            .text(row.loan)
            .raw("</th><td rowspan=\"")
            .number(lines)
            .raw("\">")
            .text(row.employee)
            .raw("</td>");
        // Fills the cells of concept and amount, and for a comparison those of reference and
        // class, so that the reason still falls under its head.
        if (row.postings.empty()) {
            page.raw("<td class=\"absent\">none</td><td></td>");
            if (two) page.raw("<td></td><td></td>");
        }
        for (std::size_t i = 0; i < row.postings.size(); ++i) {
            const LoanPosting& posting = row.postings[i];
            // The first posting continues the row that the loan's own cells opened.
            if (i > 0) page.raw("<tr>");
            page.raw("<td>").text(posting.concept_code).raw("</td>");
            page.amount_cell(posting.ours);
            // A matched posting gets an empty cell here, where the general case would show a dash
            // and so claim that the reference has no amount.
            if (two && !posting.reference && posting.variance_class == "matched") {
                page.raw("<td></td><td>matched</td>");  // the reference's amount is ours
            } else if (two) {
                // A posting that is not matched may also lack the reference's amount, and then the
                // dash is right. An accepted one keeps the class of its variance and is marked as
                // accepted beside it.
                page.amount_cell(posting.reference);
                page.raw("<td class=\"class-")
                    .text(posting.variance_class)
                    .raw(posting.accepted ? " accepted-variance\">" : "\">")
                    .text(posting.variance_class)
                    .raw(posting.accepted ? ", accepted</td>" : "</td>");
            }
            if (i == 0) {
                page.raw("<td rowspan=\"").number(lines).raw("\">").text(row.why).raw("</td>");
            }
            page.raw("</tr>");
        }
        // The loop above did not run for such a loan, so its reason and the end of its row are
        // written here.
        if (row.postings.empty()) page.raw("<td>").text(row.why).raw("</td></tr>");
        page.raw("</tbody>\n");
    }
    // Closes the last chunk; without loans none was opened.
    if (!model.loans.empty()) page.raw("</table></div>");
    page.raw("</div></section>\n");
}

}  // namespace

// Works in two passes: the first finds the range, from which a round bin width follows, and the
// second counts. Amounts that are not finite are left out of both. Each finite amount is counted
// in exactly one bin, so the counts add up to the number of finite amounts.
Histogram make_histogram(std::string title, std::span<const double> amounts, std::size_t bins) {
    Histogram histogram{std::move(title), 0, 0, {}};
    // The range starts inside out, so that low stays above high exactly when no finite amount was
    // found.
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (double amount : amounts) {
        if (!std::isfinite(amount)) continue;
        low = std::min(low, amount);
        high = std::max(high, amount);
    }
    // No finite amount, or no bins wanted: the counts stay empty, which the charts take as "No
    // postings."
    if (low > high || bins == 0) return histogram;
    // The smallest round width whose bins, from a multiple of it at or below
    // the lowest amount, hold the highest one.
    const double span = high - low;
    // The least width that could do. For amounts from 3 to 97 in 10 bins it is 9.4, and the search
    // starts at the power of ten below, 1. Equal amounts give a width of 0, which has no
    // logarithm, so the search starts at 1 for them as well.
    const double raw = span / static_cast<double>(bins);
    double decade = raw > 0 && std::isfinite(raw) ? std::pow(10.0, std::floor(std::log10(raw))) : 1;
    double width = 0;
    double lower = low;
    constexpr std::array kSteps{1.0, 2.0, 2.5, 5.0};
    // Tries 1, 2, 2.5 and 5 times the decade, then the next decade. From 3 to 97 in 10 bins, a
    // width of 5 starts at 0 and ends at 50, too early; 10 starts at 0 and ends at 100, which is
    // enough. The number of tries bounds the search when no width fits.
    for (int tries = 0; tries < 64 && std::isfinite(decade); ++tries) {
        const double candidate = kSteps[static_cast<std::size_t>(tries) % kSteps.size()] * decade;
        if (tries % 4 == 3) decade *= 10;
        // floor() rounds downwards for negative amounts too: with a width of 5, a lowest amount of
        // -7 starts the bins at -10, not at -5.
        const double start = std::floor(low / candidate) * candidate;
        // The end must lie beyond the highest amount and not on it, as an amount on an edge
        // belongs to the bin that starts there.
        if (start + static_cast<double>(bins) * candidate > high) {
            width = candidate;
            lower = start;
            break;
        }
    }
    if (width == 0) {  // a range no double width covers: one bin for all
        histogram.lower = low;
        histogram.width = span;
        histogram.counts.assign(1, 0);
    } else {
        // Drops the empty bins after the highest amount. From 12 to 18 in 10 bins the width is 1,
        // and floor(6 / 1) + 1 = 7 bins remain.
        const double needed = std::floor((high - lower) / width) + 1;
        histogram.lower = lower;
        histogram.width = width;
        // Clamped while still a double, so that the conversion to an integer stays in range and
        // the histogram has between one bin and `bins`.
        histogram.counts.assign(
            static_cast<std::size_t>(std::clamp(needed, 1.0, static_cast<double>(bins))), 0);
    }
    const std::size_t last = histogram.counts.size() - 1;
    for (double amount : amounts) {
        if (!std::isfinite(amount)) continue;
        // With the single bin for all there is no width to divide by, so each amount takes
        // position 0. Otherwise 37 with bins of 10 from 0 has position 3.
        const double position =
            width == 0 ? 0 : std::floor((amount - histogram.lower) / histogram.width);
        // Checked before converting: a NaN or a position past the end is never cast.
        std::size_t bin = 0;
        // Rounding can push the highest amount past the last bin, which then takes it; a negative
        // position or a NaN passes neither test and stays in bin 0.
        if (position >= static_cast<double>(last)) {
            bin = last;
        } else if (position > 0) {
            bin = static_cast<std::size_t>(position);
        }
        ++histogram.counts[bin];
    }
    return histogram;
}

// The order of the calls is the order of the page, and the elements they open here are closed
// here: each section function closes what it opened. The class and variance section appears only
// for a comparison.
void write_review_page(const ReviewPage& model, std::ostream& out) {
    Page page;
    open_document(page).raw(compared(model) ? "Parallel run review: " : "Run review: ");
    // A model without sides leaves the title at its fixed part.
    if (!model.sides.empty()) page.text(model.sides.front().source);
    close_head(page);
    header(page, model);
    page.raw("<main>");
    totals(page, model);
    spreads(page, model);
    if (model.comparison) comparison(page, *model.comparison);
    loans(page, model);
    // The script comes last, so the table and the search box exist when it runs. Nothing may be
    // added between its tags, not even a line break, or its hash would differ from the one in the
    // policy and the browser would refuse it.
    page.raw("</main><script>").raw(page_script()).raw("</script></body></html>\n");
    out.write(page.str().data(), static_cast<std::streamsize>(page.str().size()));
}

}  // namespace talvo::standin::html
