/*
 * Compares what a run was given with what was asked for while it was settled, and writes one
 * warning line for each input left over. The last overload wraps a span of balances as a visiting
 * function and calls the main one, which has the four kinds of input append to one vector in a
 * fixed order. The asked names serve twice: to decide what is unused, and as candidates for the
 * closest-name hint. Settings and concepts are counted through a small helper that caps the lines
 * and adds a tally when it goes out of scope. Balances are streamed instead, in one visit to find
 * the unasked ones and a second, made only if some are to be shown, to gather suggestions.
 */
#include "standin/settle/unused_inputs.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/records.h"
#include "standin/settle/closest_name.h"

namespace talvo::standin {
namespace {

// A name in double quotes, with quotes, backslashes and control bytes
// escaped, so that blanks and odd bytes in it are seen.
std::string quoted(std::string_view name) {
    std::string text = "\"";
    for (const char c : name) {
        // Made unsigned before the range test: where char is signed, a byte such as 0xC3 would be
        // negative, compare below 0x20 and be escaped. Bytes from 0x80 up are copied as they are.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text.push_back('\\');
            text.push_back(c);
        } else if (byte < 0x20 || byte == 0x7f) {
            // The longest result is a backslash, an x, two hex digits and the terminating NUL,
            // five bytes in all. A tab becomes \x09.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else {
            text.push_back(c);
        }
    }
    return text + "\"";
}

// Splits at the first NUL, so the code before it must hold none itself. Both parts are views into
// the key and are valid only as long as it is.
std::pair<std::string_view, std::string_view> split_key(std::string_view key) {
    const std::size_t nul = key.find('\0');
    return {key.substr(0, nul), key.substr(nul + 1)};
}

// Empty when there is no close name, so callers can append the result without a test. The word in
// `what` goes before the quoted name and brings its own trailing blank, as in "loan ".
std::string did_you_mean(const std::optional<std::string>& closest, std::string_view what = {}) {
    if (!closest) return {};
    return std::string{" (did you mean "} + std::string{what} + quoted(*closest) + "?)";
}

// Lines of one kind, the count of those left out last.
class Lines {
public:
    Lines(std::vector<std::string>& out, std::size_t most, const char* kind)
        : out_(out), most_(most), kind_(kind) {}
    // The tally is written on leaving the scope, so the vector must outlive this object. With a
    // limit of 20 and 23 unused settings, 20 lines are followed by "and 3 more settings never
    // asked for".
    ~Lines() {
        if (left_out_ > 0) {
            out_.push_back("and " + std::to_string(left_out_) + " more " + kind_ +
                           " never asked for");
        }
    }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;

    // Asking for room also counts: each call uses up a line or adds to the tally. Call it exactly
    // once for each unused input, and follow a true answer with one add.
    bool room() {
        if (shown_ < most_) {
            ++shown_;
            return true;
        }
        ++left_out_;
        return false;
    }
    void add(std::string line) { out_.push_back(std::move(line)); }

private:
    std::vector<std::string>& out_;
    const std::size_t most_;
    const char* kind_;
    std::size_t shown_ = 0;
    std::size_t left_out_ = 0;
};

}  // namespace

namespace {

void unused_settings(const RunData& data, const AskedInputs& asked, std::size_t most,
                     std::vector<std::string>& out) {
    const std::vector<std::string> names(asked.settings.begin(), asked.settings.end());
    Lines lines{out, most, "settings"};
    for (const auto& [name, value] : data.settings) {
        // The order of the two tests matters: a name that was asked for must not reach room(), or
        // it would be counted as unused.
        if (asked.settings.contains(name) || !lines.room()) continue;
        lines.add("setting " + quoted(name) + " was never asked for" +
                  did_you_mean(closest_name(name, names)));
    }
}

using NamesOf = std::map<std::string, std::vector<std::string>, std::less<>>;

void unused_concept_settings(const RunData& data, const AskedInputs& asked, std::size_t most,
                             std::vector<std::string>& out) {
    // The names asked of each concept code, and the codes asked.
    NamesOf names_of;
    for (const std::string& key : asked.concept_settings) {
        const auto [code, name] = split_key(key);
        names_of[std::string{code}].emplace_back(name);
    }
    // Taken from the map's keys, so each code appears once however many names were asked of it.
    std::vector<std::string> codes;
    for (const auto& [code, names] : names_of) codes.push_back(code);
    Lines lines{out, most, "concept settings"};
    for (const auto& [code, settings] : data.concept_settings) {
        const auto asked_names = names_of.find(code);
        for (const auto& [name, value] : settings) {
            if (asked.concept_settings.contains(AskedInputs::key(code, name))) continue;
            // Tested before the hint is built, so the search for a close name is made only for
            // lines that will be shown.
            if (!lines.room()) continue;
            // If the concept was asked for anything, the setting's name is taken as the likely
            // slip and compared with the names asked of that concept. Otherwise the code itself is
            // compared with the codes asked.
            const std::string hint = asked_names != names_of.end()
                                         ? did_you_mean(closest_name(name, asked_names->second))
                                         : did_you_mean(closest_name(code, codes), "concept ");
            lines.add("setting " + quoted(name) + " of concept " + quoted(code) +
                      " was never asked for" + hint);
        }
    }
}

struct Unasked {
    std::string loan;
    std::string concept_code;
};

// The first `most` balances never asked for, and how many more there are.
std::vector<Unasked> unasked_balances(const EachBalance& balances, const AskedInputs& asked,
                                      std::size_t most, std::size_t& left_out) {
    std::vector<Unasked> unasked;
    balances([&](std::string_view loan, std::string_view concept_code) {
        if (asked.asked_balance(loan, concept_code)) return;
        if (unasked.size() < most) {
            // Copied into strings, because the views belong to the visit and the list is read
            // after it has ended.
            unasked.push_back({std::string{loan}, std::string{concept_code}});
        } else {
            ++left_out;
        }
    });
    return unasked;
}

// What was asked of the balances, to suggest from: the concepts asked of each
// loan number given a balance, and every loan number asked (those without a
// balance first).
struct AskedBalances {
    NamesOf concepts_of;
    std::vector<std::string> loans;
};

AskedBalances asked_balances(const EachBalance& balances, const AskedInputs& asked) {
    AskedBalances found;
    // Holds views of the strings in `asked`, not of those in found.loans, which can move as that
    // vector grows.
    std::set<std::string_view> seen;
    for (const std::string& loan : asked.loans_without_balance) {
        if (seen.insert(loan).second) found.loans.push_back(loan);
    }
    balances([&](std::string_view loan, std::string_view concept_code) {
        if (!asked.asked_balance(loan, concept_code)) return;
        // A loan asked under two concepts is added to the loan list at the first one only; the
        // second just appends its code. The check against `seen` keeps out a loan already listed
        // as having no balance.
        auto [concepts, added] = found.concepts_of.try_emplace(std::string{loan});
        if (added && !seen.contains(loan)) found.loans.emplace_back(loan);
        concepts->second.emplace_back(concept_code);
    });
    return found;
}

std::string unasked_balance_hint(const Unasked& balance, const AskedBalances& asked) {
    const auto asked_of_loan = asked.concepts_of.find(balance.loan);
    if (asked_of_loan == asked.concepts_of.end()) {
        return did_you_mean(closest_name(balance.loan, asked.loans), "loan ");
    }
    // The loan was asked for, under another concept.
    const std::vector<std::string>& codes = asked_of_loan->second;
    std::optional<std::string> closest = closest_name(balance.concept_code, codes);
    // With a single concept asked of the loan, that one is suggested even if the spelling is far
    // off: there is no other candidate.
    if (!closest && codes.size() == 1) closest = codes.front();
    return did_you_mean(closest, "concept ");
}

void unused_balances(const EachBalance& balances, const AskedInputs& asked, std::size_t most,
                     std::vector<std::string>& out) {
    std::size_t left_out = 0;
    // With a limit of 0 the list stays empty and everything is counted in left_out, so the second
    // visit is skipped and only the tally line is written.
    const std::vector<Unasked> unasked = unasked_balances(balances, asked, most, left_out);
    // Gathered only when a balance never asked for is shown.
    const AskedBalances asked_ones =
        unasked.empty() ? AskedBalances{} : asked_balances(balances, asked);
    for (const Unasked& balance : unasked) {
        out.push_back("balance of loan " + quoted(balance.loan) + " under concept " +
                      quoted(balance.concept_code) + " was never asked for" +
                      unasked_balance_hint(balance, asked_ones));
    }
    if (left_out > 0) {
        out.push_back("and " + std::to_string(left_out) + " more balances never asked for");
    }
}

void unused_concepts(const RunData& data, const AskedInputs& asked, std::size_t most,
                     std::vector<std::string>& out) {
    Lines lines{out, most, "concepts"};
    for (std::size_t i = 0; i < data.concepts.size(); ++i) {
        // The bounds test comes first: a concept beyond the end of the used flags counts as
        // unused.
        if (i < asked.concepts_used.size() && asked.concepts_used[i]) continue;
        if (!lines.room()) continue;
        lines.add("concept " + quoted(records::get(data.concepts[i], records::CMP_CONCEPTO)) +
                  " is used by no loan");
    }
}

}  // namespace

std::vector<std::string> unused_input_warnings(const RunData& data, const EachBalance& balances,
                                               const AskedInputs& asked,
                                               std::optional<std::size_t> balance_count,
                                               std::size_t most_per_kind) {
    std::vector<std::string> out;
    // A run without loans asks for nothing, and settles nothing either.
    if (std::find(asked.concepts_used.begin(), asked.concepts_used.end(), true) ==
        asked.concepts_used.end()) {
        return out;
    }
    unused_settings(data, asked, most_per_kind, out);
    unused_concept_settings(data, asked, most_per_kind, out);
    // Asked for as many balances as the run gives: every one was asked.
    if (!balance_count || *balance_count != asked.given_balances_asked()) {
        unused_balances(balances, asked, most_per_kind, out);
    }
    unused_concepts(data, asked, most_per_kind, out);
    return out;
}

std::vector<std::string> unused_input_warnings(const RunData& data,
                                               std::span<const Balance> balances,
                                               const AskedInputs& asked,
                                               std::size_t most_per_kind) {
    // The size passed as the count lets the visit be skipped when every balance was asked for. The
    // span is captured by value, but the balances it points to must stay in place until the call
    // returns.
    return unused_input_warnings(
        data,
        [balances](const BalanceVisitor& visit) {
            for (const Balance& balance : balances) visit(balance.loan, balance.concept_code);
        },
        asked, balances.size(), most_per_kind);
}

}  // namespace talvo::standin
