#include "standin/compare/amounts.h"

#include <charconv>
#include <cmath>

namespace talvo::standin::compare {
namespace {
// Room for any real in plain decimal form: 309 integer digits, or 324
// decimals of the smallest one.
constexpr int kRoom = 400;
}  // namespace

int decimals_of(double value) noexcept {
    if (!std::isfinite(value) || value == std::trunc(value)) return 0;
    char text[kRoom];
    const auto written = std::to_chars(text, text + kRoom, value, std::chars_format::fixed);
    if (written.ec != std::errc{}) return kManyDecimals;
    const char* point = std::find(text, written.ptr, '.');
    if (point == written.ptr) return 0;
    const auto decimals = written.ptr - point - 1;
    return decimals >= kManyDecimals ? kManyDecimals : static_cast<int>(decimals);
}

double rounded(double value, int decimals) noexcept {
    if (decimals >= kManyDecimals || !std::isfinite(value)) return value;
    char text[kRoom + kManyDecimals];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (written.ec != std::errc{}) return value;
    double result = value;
    const auto read = std::from_chars(text, written.ptr, result, std::chars_format::fixed);
    return read.ec == std::errc{} ? result : value;
}

double difference(const Amount& a, const Amount& b) noexcept {
    const double x = a.value();
    const double y = b.value();
    if (x == y) return 0;
    return rounded(x - y, std::max(a.decimals(), b.decimals()));
}

}  // namespace talvo::standin::compare
