/*
 * Builds a self-contained HTML page of charts and tables from a list of cycle summaries held in
 * order. write_trend_page drives it: the functions here append markup to one Page, and the
 * finished text goes to the stream in a single write. The two charts share their drawing code and
 * differ in the Measure they are given, which turns a tally into a bar height and into printed
 * text. A Plot then turns values and cycle positions into SVG coordinates. Several helpers read
 * the first cycle without a check, so they may run only when the list is not empty.
 */
#include "standin/html/trend_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "standin/html/page_writer.h"

namespace talvo::standin::html {
namespace {

namespace compare = standin::compare;
using compare::ClassTally;
using compare::CycleSummary;
using compare::Decimal;
using compare::Tally;
using compare::VarianceClass;

// The classes of variances, stacked from the bottom in this order.
constexpr std::array kVarianceClasses{VarianceClass::Rounding, VarianceClass::Differ,
                                      VarianceClass::OnlyOurs, VarianceClass::OnlyReference,
                                      VarianceClass::Employee};

std::string_view name_of(VarianceClass klass) {
    return compare::class_name(klass);
}

// The enumerator's value is the index, so the classes of a summary must be stored in the order of
// the enumeration.
const ClassTally& tally_of(const CycleSummary& cycle, VarianceClass klass) {
    return cycle.classes[static_cast<std::size_t>(klass)];
}

// What a chart measures of a tally: the count or the amount.
struct Measure {
    // Becomes the id of the chart's element, so it must differ between the charts of a page.
    std::string_view id;
    std::string_view title;
    std::string_view what;  // "variances", "amount"
    // Feeds the geometry only; a result above 0 draws a bar, and it must be finite because it is
    // divided by the scale.
    double (*value)(const Tally&);
    // The figure as readers see it, kept apart from value so that no rounding to a real reaches
    // the text.
    std::string (*shown)(const Tally&);
};

double count_value(const Tally& tally) {
    return static_cast<double>(tally.count);
}
std::string count_shown(const Tally& tally) {
    return std::to_string(tally.count);
}
// A register's amounts are sums of sizes, never below 0; one that a real
// cannot hold is drawn as nothing rather than as an endless bar.
double amount_value(const Tally& tally) {
    const double value = tally.amount.to_double();
    return std::isfinite(value) && value > 0 ? value : 0;
}
// Prints the decimal itself, so the chart's labels agree with the amounts in the tables, which use
// the same text.
std::string amount_shown(const Tally& tally) {
    return tally.amount.text();
}

constexpr Measure kCounts{"trend-counts", "Variances per cycle, open and accepted, by class",
                          "variances", count_value, count_shown};
constexpr Measure kAmounts{"trend-amounts",
                           "Amount of the variances per cycle, open and accepted, by class",
                           "amount", amount_value, amount_shown};

// The tallest column of the chart: a cycle's open or accepted total.
const Tally& tallest(const std::vector<CycleSummary>& cycles, const Measure& measure) {
    // Needs at least one cycle. The result refers into `cycles` and lives no longer than they do.
    // The strict comparison below keeps the first of equal columns, and when nothing exceeds 0 the
    // first cycle's open tally stays.
    const Tally* most = &cycles.front().open;
    for (const CycleSummary& cycle : cycles) {
        for (const Tally* column : {&cycle.open, &cycle.accepted}) {
            if (measure.value(*column) > measure.value(*most)) most = column;
        }
    }
    return *most;
}

// Fills the description element that open_chart has begun; trend_chart closes it afterwards. It
// spells out the figures so the chart can be followed without seeing it.
void chart_description(Page& page, const std::vector<CycleSummary>& cycles,
                       const Measure& measure) {
    // The member pointer picks which total to list, open or accepted. Open counts of 3, 0 and 5
    // come out as "3, 0, 5", zeros included, so the positions still match the cycles.
    const auto series = [&](const Tally CycleSummary::*column) {
        for (std::size_t i = 0; i < cycles.size(); ++i) {
            page.raw(i == 0 ? "" : ", ").text(measure.shown(cycles[i].*column));
        }
    };
    page.raw("Cycles ")
        .raw(std::to_string(cycles.front().cycle))
        .raw(" to ")
        .raw(std::to_string(cycles.back().cycle))
        .raw(", a column of open and one of accepted for each, stacked by class. Open ")
        .raw(measure.what)
        .raw(": ");
    series(&CycleSummary::open);
    page.raw("; accepted: ");
    series(&CycleSummary::accepted);
    page.raw(". The tables below hold every figure.");
}

// The chart's geometry in SVG units, where y grows downwards. The margins leave 760 - 80 - 10 =
// 670 units across for the cycles and, from the base line at 214 up to 12, 202 units for the
// tallest column.
struct Plot {
    static constexpr double kWidth = 760, kHeight = 250;
    static constexpr double kLeft = 80, kRight = 10, kTop = 12, kBottom = 36;
    // Must be above 0, since height_of divides by it; trend_chart sees to that.
    double scale = 1;  // the tallest column's value
    std::size_t slots = 1;

    double base() const { return kHeight - kBottom; }
    // With a scale of 200, a value of 50 gives 50 / 200 * 202 = 50.5 units.
    double height_of(double value) const { return value / scale * (base() - kTop); }
    double slot_width() const {
        // The floor of one slot keeps the division defined when there are no cycles.
        return (kWidth - kLeft - kRight) / static_cast<double>(std::max<std::size_t>(slots, 1));
    }
    // Two columns take 72% of a slot and the rest is space between cycles. The cap stops a few
    // cycles from giving very broad bars: five have slots of 134 units, where 36% would be 48.24,
    // so they get 48; six get about 40.2.
    double column_width() const { return std::min(slot_width() * 0.36, 48.0); }
    // The left edge of a cycle's open (0) or accepted (1) column.
    double column_x(std::size_t slot, int column) const {
        // The pair stands either side of the slot's middle with a gap of 2 units. With five cycles
        // the first middle is 80 + 67 = 147, so open spans 98 to 146 and accepted 148 to 196.
        const double middle = kLeft + (static_cast<double>(slot) + 0.5) * slot_width();
        return column == 0 ? middle - column_width() - 1 : middle + 1;
    }
};

// One column: the cycle's tallies of `state`, a segment per class, stacked.
void column(Page& page, const Plot& plot, const Measure& measure, const CycleSummary& cycle,
            std::size_t slot, int state) {
    const std::string_view state_name = state == 0 ? "open" : "accepted";
    // The upper edge of the stack so far; it starts on the base line and moves up with each
    // segment drawn.
    double top = plot.base();
    for (const VarianceClass klass : kVarianceClasses) {
        const Tally& tally =
            state == 0 ? tally_of(cycle, klass).open : tally_of(cycle, klass).accepted;
        const double value = measure.value(tally);
        // An empty class gets no rectangle; without this the minimum height below would draw it as
        // if it held something.
        if (!(value > 0)) continue;
        // A segment of a few units beside many thousands is still seen.
        const double h = std::max(plot.height_of(value), 1.0);
        // Moved before the rectangle is written, because an SVG rectangle is placed by its top
        // edge. The minimum height can lift the stack slightly above the class values' true scale.
        top -= h;
        page.raw("<rect class=\"bar c-")
            .raw(name_of(klass))
            .raw(state == 0 ? "" : " held")
            .raw("\" data-cycle=\"")
            .raw(std::to_string(cycle.cycle))
            .raw("\" data-class=\"")
            .raw(name_of(klass))
            .raw("\" data-state=\"")
            .raw(state_name)
            .raw("\" data-value=\"")
            .text(measure.shown(tally))
            .raw("\" x=\"")
            .coord(plot.column_x(slot, state))
            .raw("\" y=\"")
            .coord(top)
            .raw("\" width=\"")
            .coord(plot.column_width())
            .raw("\" height=\"")
            .coord(h)
            .raw("\"><title>Cycle ")
            .raw(std::to_string(cycle.cycle))
            .raw(", ")
            .raw(name_of(klass))
            .raw(", ")
            .raw(state_name)
            .raw(": ")
            .text(measure.shown(tally))
            .raw("</title></rect>");
    }
}

// The line through the tops of the open columns, cycle to cycle.
void trend_line(Page& page, const Plot& plot, const Measure& measure,
                const std::vector<CycleSummary>& cycles) {
    // A single point makes no line.
    if (cycles.size() < 2) return;
    page.raw("<polyline class=\"trend-line\" points=\"");
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        // The point sits over the middle of the open column, at the height of the cycle's open
        // total rather than of the drawn segments. A total of 0 puts it on the base line.
        page.raw(i == 0 ? "" : " ")
            .coord(plot.column_x(i, 0) + plot.column_width() / 2)
            .raw(",")
            .coord(plot.base() - plot.height_of(measure.value(cycles[i].open)));
    }
    page.raw("\"/>");
}

// `most` supplies the upper label as its real figure, not the scale, so an empty chart is labelled
// with its true value even though its scale is 1.
void axes(Page& page, const Plot& plot, const Measure& measure,
          const std::vector<CycleSummary>& cycles, const Tally& most) {
    page.raw("<line class=\"axis\" x1=\"")
        .coord(Plot::kLeft)
        .raw("\" x2=\"")
        .coord(Plot::kWidth - Plot::kRight)
        .raw("\" y1=\"")
        .coord(plot.base())
        .raw("\" y2=\"")
        .coord(plot.base())
        .raw("\"/><text x=\"")
        .coord(Plot::kLeft - 6)
        .raw("\" y=\"")
        .coord(Plot::kTop + 10)
        .raw("\" text-anchor=\"end\">")
        .text(measure.shown(most))
        .raw("</text><text x=\"")
        .coord(Plot::kLeft - 6)
        .raw("\" y=\"")
        .coord(plot.base())
        .raw("\" text-anchor=\"end\">0</text>");
    // Centred on the same slot middle that column_x uses, so the number stands under the gap
    // between the two columns.
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        page.raw("<text class=\"cycle-label\" x=\"")
            .coord(Plot::kLeft + (static_cast<double>(i) + 0.5) * plot.slot_width())
            .raw("\" y=\"")
            .coord(plot.base() + 16)
            .raw("\" text-anchor=\"middle\">")
            .raw(std::to_string(cycles[i].cycle))
            .raw("</text>");
    }
    page.raw("<text x=\"")
        .coord(Plot::kLeft + (Plot::kWidth - Plot::kLeft - Plot::kRight) / 2)
        .raw("\" y=\"")
        .coord(Plot::kHeight - 4)
        .raw("\" text-anchor=\"middle\">cycle</text>");
}

// The swatches carry the same c- style classes as the bars, and the list runs in stacking order,
// the bottom segment first.
void legend(Page& page) {
    page.raw("<span class=\"legend\">");
    for (const VarianceClass klass : kVarianceClasses) {
        page.raw("<span class=\"c-").raw(name_of(klass)).raw("\"></span>").raw(name_of(klass));
    }
    page.raw("<span class=\"held\"></span>accepted (the paler column)</span>");
}

void trend_chart(Page& page, const std::vector<CycleSummary>& cycles, const Measure& measure) {
    const Tally& most = tallest(cycles, measure);
    Plot plot;
    plot.slots = cycles.size();
    // When no column has a value the scale falls back to 1, which avoids dividing 0 by 0 and
    // leaves the trend line flat on the base.
    plot.scale = measure.value(most) > 0 ? measure.value(most) : 1;
    page.raw("<figure>");
    open_chart(page, measure.id, " class=\"trend\"", Plot::kWidth, Plot::kHeight, measure.title);
    chart_description(page, cycles, measure);
    page.raw("</desc>");
    // SVG paints in document order, so the columns come first and the trend line lies over them.
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        column(page, plot, measure, cycles[i], i, 0);
        column(page, plot, measure, cycles[i], i, 1);
    }
    trend_line(page, plot, measure, cycles);
    axes(page, plot, measure, cycles, most);
    page.raw("</svg><figcaption>").text(measure.title);
    legend(page);
    page.raw("</figcaption></figure>");
}

// ---- tables -------------------------------------------------------------

// What to look at in a cycle: a row under it, when there is anything.
void flags_row(Page& page, const std::vector<CycleSummary>& cycles, std::size_t i) {
    // Takes the whole list and an index because a cycle's flags depend on the cycles before it.
    const std::vector<std::string> flags = compare::cycle_flags(cycles, i);
    if (flags.empty()) return;
    // The span must equal the number of columns in summary_table's head; a column added there
    // needs a change here.
    page.raw("<tr class=\"flags\"><td colspan=\"11\"><ul class=\"flags\">");
    const std::size_t shown = std::min(flags.size(), kMaxFlagsShown);
    for (std::size_t f = 0; f < shown; ++f) page.raw("<li>").text(flags[f]).raw("</li>");
    // With 130 flags, the first 100 are listed and this item says "30 more".
    if (flags.size() > shown) {
        page.raw("<li class=\"note\">")
            .number(flags.size() - shown)
            .raw(" more; <code>talvo cycles</code> lists them all</li>");
    }
    page.raw("</ul></td></tr>");
}

void summary_table(Page& page, const std::vector<CycleSummary>& cycles) {
    page.raw(
        "<h2 id=\"cycles-h\">Each cycle</h2><p class=\"note\">Trend: the change in open "
        "variances and their amount from the cycle before. Under a cycle, what to look at: an "
        "acceptance that held in the cycle before and fails now, a reference an earlier cycle "
        "recorded.</p><table id=\"cycles\" aria-labelledby=\"cycles-h\"><thead><tr>"
        "<th scope=\"col\" class=\"n\">Cycle</th><th scope=\"col\">Recorded (UTC)</th>"
        "<th scope=\"col\">Ours</th><th scope=\"col\">Reference</th><th scope=\"col\">Period</th>"
        "<th scope=\"col\" class=\"n\">Matched</th><th scope=\"col\" class=\"n\">Open</th>"
        "<th scope=\"col\" class=\"n\">Amount</th><th scope=\"col\" class=\"n\">Accepted</th>"
        "<th scope=\"col\" class=\"n\">Amount</th><th scope=\"col\" class=\"n\">Trend</th>"
        "</tr></thead>");
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        const CycleSummary& c = cycles[i];
        const std::string cycle = std::to_string(c.cycle);
        // One table body per cycle keeps its flags row grouped with its figures. Matched is read
        // from its own class tally, since it is no variance and so is absent from kVarianceClasses
        // and the charts.
        page.raw("<tbody data-cycle=\"")
            .raw(cycle)
            .raw("\"><tr><th scope=\"row\" class=\"n\">")
            .raw(cycle)
            .raw("</th><td class=\"when\">")
            .text(c.recorded_at)
            .raw("</td><td class=\"path\">")
            .text(c.ours.path)
            .raw("</td><td class=\"path\">")
            .text(c.reference.path)
            .raw("</td><td class=\"period\">")
            .text(c.ours.period)
            .raw("</td><td class=\"n matched\">")
            .raw(std::to_string(tally_of(c, VarianceClass::Matched).open.count))
            .raw("</td><td class=\"n open\">")
            .raw(std::to_string(c.open.count))
            .raw("</td><td class=\"n open-amount\">")
            .raw(c.open.amount.text())
            .raw("</td><td class=\"n accepted\">")
            .raw(std::to_string(c.accepted.count))
            .raw("</td><td class=\"n accepted accepted-amount\">")
            .raw(c.accepted.amount.text())
            .raw("</td><td class=\"n trend\">")
            .raw(compare::trend_text(compare::open_trend(cycles, i)))
            .raw("</td></tr>");
        // Must come before the body is closed, so that the flags belong to this cycle.
        flags_row(page, cycles, i);
        page.raw("</tbody>");
    }
    page.raw("</table>");
}

// Classes with nothing in them still get a row here, unlike in the charts, so a cycle has the same
// five rows whatever it holds.
void class_table(Page& page, const std::vector<CycleSummary>& cycles) {
    page.raw(
        "<h2 id=\"cycle-classes-h\">Each cycle's variances per class</h2><table "
        "id=\"cycle-classes\" aria-labelledby=\"cycle-classes-h\"><thead><tr><th scope=\"col\" "
        "class=\"n\">Cycle</th><th scope=\"col\">Class</th><th scope=\"col\" "
        "class=\"n\">Open</th><th scope=\"col\" class=\"n\">Amount</th><th scope=\"col\" "
        "class=\"n\">Accepted</th><th scope=\"col\" class=\"n\">Amount</th></tr></thead>");
    for (const CycleSummary& c : cycles) {
        const std::string cycle = std::to_string(c.cycle);
        page.raw("<tbody>");
        for (const VarianceClass klass : kVarianceClasses) {
            const ClassTally& tally = tally_of(c, klass);
            page.raw("<tr data-cycle=\"")
                .raw(cycle)
                .raw("\" data-class=\"")
                .raw(name_of(klass))
                .raw("\">");
            // The cycle number is one cell spanning the group, so it is written with the first
            // class only; repeating it would push the later rows out of line.
            if (klass == kVarianceClasses.front()) {
                page.raw("<th scope=\"rowgroup\" class=\"n\" rowspan=\"")
                    .number(kVarianceClasses.size())
                    .raw("\">")
                    .raw(cycle)
                    .raw("</th>");
            }
            page.raw("<td>")
                .raw(name_of(klass))
                .raw("</td><td class=\"n\">")
                .raw(std::to_string(tally.open.count))
                .raw("</td><td class=\"n\">")
                .raw(tally.open.amount.text())
                .raw("</td><td class=\"n accepted\">")
                .raw(std::to_string(tally.accepted.count))
                .raw("</td><td class=\"n accepted\">")
                .raw(tally.accepted.amount.text())
                .raw("</td></tr>");
        }
        page.raw("</tbody>");
    }
    page.raw("</table>");
}

void header(Page& page, const std::string& register_file, const std::vector<CycleSummary>& cycles) {
    page.raw("<header><h1>Parallel run trend</h1><p id=\"register\">");
    // Answered first, because the sentence below reads the first and last cycle.
    if (cycles.empty()) {
        page.raw("No cycles recorded in ").text(register_file).raw(".</p></header>\n");
        return;
    }
    page.raw("The register ")
        .text(register_file)
        .raw(" holds ")
        .number(cycles.size())
        .raw(cycles.size() == 1 ? " cycle" : " cycles")
        .raw(", recorded from ")
        .text(cycles.front().recorded_at)
        .raw(" to ")
        .text(cycles.back().recorded_at)
        .raw(" (UTC).</p></header>\n");
}

}  // namespace

// Builds the page in memory and writes to `out` only at the end, so an exception while building
// leaves the stream untouched. An empty register still gives a complete page, with just the
// header's message.
void write_trend_page(const std::string& register_file, const std::vector<CycleSummary>& cycles,
                      std::ostream& out) {
    Page page;
    // The register's name is added between opening the document and closing its head, so this
    // order must stay.
    open_document(page).raw("Parallel run trend: ").text(register_file);
    close_head(page);
    header(page, register_file, cycles);
    page.raw("<main>");
    // The guard the charts rely on: tallest and chart_description read the first cycle unchecked.
    if (!cycles.empty()) {
        page.raw(
            "<section id=\"trend\" aria-labelledby=\"trend-h\"><h2 id=\"trend-h\">Variances "
            "cycle by cycle</h2>");
        trend_chart(page, cycles, kCounts);
        trend_chart(page, cycles, kAmounts);
        page.raw("</section>\n<section id=\"cycle-tables\">");
        summary_table(page, cycles);
        class_table(page, cycles);
        page.raw("</section>\n");
    }
    page.raw("</main></body></html>\n");
    out.write(page.str().data(), static_cast<std::streamsize>(page.str().size()));
}

}  // namespace talvo::standin::html
