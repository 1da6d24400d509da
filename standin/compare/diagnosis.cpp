/*
 * Finds which single change to a loan's inputs, or which rounding, would make the settlement post
 * the reference's amounts instead of ours. diagnose_variances groups the chosen variances by loan
 * and has each loan explained when the inputs hand it over; the loan is then settled again once
 * per alternative that applies, and the outcomes are held against the targets of each of its
 * variances. Rounding alternatives need no settlement: they are worked out from the first
 * settlement's postings and trace lines. The trials share one working copy of the run data, so
 * each must be undone before the next is applied. What matches is kept as a Diagnosis in the
 * variance's details, which the text functions put into words.
 */
#include "standin/compare/diagnosis.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/dates.h"
#include "core/real_text.h"
#include "core/records.h"
#include "standin/compare/compare_outputs.h"
#include "standin/settle/explain.h"
#include "standin/trailing_blanks.h"

namespace talvo::standin::compare {
namespace {

// The two settlements of the explanation, then one an alternative at most.
constexpr std::size_t kCatalogueSettlements =
    2 + static_cast<std::size_t>(
            std::count_if(kAlternatives.begin(), kAlternatives.end(),
                          [](const Alternative& a) { return a.change != Change::Rounded; }));
// Rounded alternatives are not counted because they are judged without settling. A catalogue that
// outgrows the limit stops the build, where otherwise its last alternatives would go untried under
// that limit.
static_assert(kCatalogueSettlements <= kMostSettlements,
              "the catalogue settles a loan more often than a diagnosis may");

using Postings = std::vector<std::pair<std::string, Decimal>>;

// What a variance asks: the reference's amount under each of its concepts,
// and ours, which the loan settled again must reproduce first.
struct Target {
    std::string concept_code;
    Decimal reference;
    // Zero when we posted nothing under the concept. amount_under also gives zero for a concept
    // without postings, so the two compare equal.
    Decimal ours;
};

// An empty result means there is nothing to diagnose: no reference amount, a variance of the
// employee class, or a whole loan that only our side has. diagnosable and diagnose_loan both go by
// this, so a new exclusion belongs here.
std::vector<Target> targets_of(const Variance& v) {
    if (!v.reference || v.klass == VarianceClass::Employee) return {};
    if (!v.whole_loan()) return {{v.concept_code, *v.reference, v.ours.value_or(Decimal{})}};
    std::vector<Target> targets;
    if (v.ours) return targets;  // a whole loan has one side only
    // Only the reference has the loan here, so each of its parts becomes a target with ours at
    // zero, and an alternative must reproduce all of them together.
    for (const Part& part : v.details().parts)
        targets.push_back({part.concept_code, part.amount, {}});
    return targets;
}

// Adds up every posting of the code, since a settlement may post a concept more than once: 100 and
// 50.5 under one code give 150.5. A code that was not posted gives zero, which is not the same as
// none.
std::optional<Decimal> amount_under(const Postings& postings, std::string_view code) {
    Decimal total;
    for (const auto& [posted_code, amount] : postings) {
        if (posted_code != code) continue;
        const std::optional<Decimal> added = sum(total, amount);
        // A total past a decimal's digits gives none rather than a partial sum; both callers then
        // take it as not matching.
        if (!added) return std::nullopt;
        total = *added;
    }
    return total;
}

// Within the tolerance of the reference under every target's concept, and
// other than ours under one at least: an alternative that posts what we
// posted explains nothing, even where ours lies within the tolerance.
bool reproduces(const Postings& postings, const std::vector<Target>& targets,
                const Decimal& tolerance) {
    // With a reference of 100.4, ours 100 and a tolerance of 0.5, an alternative that posts 100
    // again is near enough but leaves this false; one that posts 100.3 sets it.
    bool changed = false;
    for (const Target& target : targets) {
        const std::optional<Decimal> amount = amount_under(postings, target.concept_code);
        if (!amount) return false;
        const std::optional<Decimal> apart = difference(*amount, target.reference);
        // The bound is inclusive: an amount exactly the tolerance away still matches. A difference
        // that no decimal can hold counts as too far apart.
        if (!apart || apart->magnitude() > tolerance) return false;
        if (*amount != target.ours) changed = true;
    }
    return changed;
}

// Exact, without the tolerance. If the loan settled alone does not give the amounts being
// compared, changing its inputs tells nothing about the variance, so diagnose_loan passes over it.
bool posts_ours(const Postings& postings, const std::vector<Target>& targets) {
    return std::all_of(targets.begin(), targets.end(), [&](const Target& target) {
        return amount_under(postings, target.concept_code) == target.ours;
    });
}

// Keeps the order in which the settlement posted, which figures_of relies on to find the interest
// in front.
Postings postings_of(const std::vector<EntryBuffer>& entries) {
    Postings postings;
    for (const EntryBuffer& entry : entries) {
        const double amount = records::get(entry, records::TAB_N_Valor);
        if (!std::isfinite(amount)) continue;  // never a match
        postings.emplace_back(std::string{records::get(entry, records::TAB_N_Concepto)},
                              Decimal::of(amount));
    }
    return postings;
}

// ---- what the loan was settled with -------------------------------------------

// The answer the first call of `service` for setting `name` got.
const ServiceCall* service_call(const CallResult& call, Service service, std::string_view name) {
    // The setting's name is the first argument of LEERVSV but the fourth of VARCPTGEN, whose first
    // is the concept code. The size check below keeps a shorter argument list from being read past
    // its end.
    const std::size_t at = service == Service::LEERVSV ? 0 : 3;
    for (const ServiceCall& logged : call.services) {
        if (logged.service != service || logged.args.size() <= at) continue;
        const auto* text = std::get_if<std::string>(&logged.args[at]);
        if (text != nullptr && *text == name) return &logged;
    }
    return nullptr;
}

// None when the setting was not asked for or the result was not text. An empty text is an answer
// like others, and shown words it as "blank".
std::optional<std::string> answer(const CallResult& call, Service service, std::string_view name) {
    const ServiceCall* logged = service_call(call, service, name);
    if (logged == nullptr) return std::nullopt;
    const auto* text = std::get_if<std::string>(&logged->result);
    if (text == nullptr) return std::nullopt;
    return *text;
}

std::string shown(std::string_view value) {
    return value.empty() ? std::string{"blank"} : std::string{value};
}

std::string date_shown(std::int32_t day_number) {
    std::array<char, dates::kDateTextMax> text;
    return {text.data(), dates::date_text(day_number, text.data())};
}

// ---- the alternatives that settle again --------------------------------------

// A change to the loan's inputs: applied to copies of them, then undone.
struct Trial {
    std::string value;    // as worded
    std::string current;  // as worded
    std::function<void(RunData&, Loan&)> apply;
    // Gets the untouched run data to restore from, so a trial need not remember the old value
    // itself.
    std::function<void(RunData&, const RunData&)> undo;  // the loan is copied afresh
};

// For trials that change only the loan: the run data stays as it was, and the changed loan is a
// copy that is dropped after its settlement.
void undo_nothing(RunData&, const RunData&) {}

// `key` of `into` as `original` holds it: put back, or taken out when absent.
template <typename Map>
void restore_entry(Map& into, const Map& original, const std::string& key) {
    // A key that apply created has to go again. Left in place, even with a blank value, it would
    // make the following trials settle with an entry the run never had.
    const auto found = original.find(key);
    if (found == original.end()) {
        into.erase(key);
    } else {
        into[key] = found->second;
    }
}

// The lambdas capture name and text by value, since the trial is applied and undone after this
// function has returned.
Trial setting_trial(std::string value, std::string current, std::string name, std::string text) {
    Trial trial{std::move(value), std::move(current), {}, {}};
    trial.apply = [name, text](RunData& data, Loan&) { data.settings[name] = text; };
    trial.undo = [name](RunData& data, const RunData& original) {
        restore_entry(data.settings, original.settings, name);
    };
    return trial;
}

Trial concept_setting_trial(std::string value, std::string current, std::string code,
                            std::string name, std::string text) {
    Trial trial{std::move(value), std::move(current), {}, {}};
    trial.apply = [code, name, text](RunData& data, Loan&) {
        data.concept_settings[code][name] = text;
    };
    // Puts back all settings of the concept, not just the one changed, so a concept that apply
    // added through operator[] disappears as well.
    trial.undo = [code](RunData& data, const RunData& original) {
        restore_entry(data.concept_settings, original.concept_settings, code);
    };
    return trial;
}

Trial loan_trial(std::string value, std::string current, std::function<void(Loan&)> change) {
    return {std::move(value), std::move(current),
            [change = std::move(change)](RunData&, Loan& loan) { change(loan); }, &undo_nothing};
}

// Only a single N or n counts once trailing blanks are dropped: "N  " is periodic, while "NX", "D"
// and a blank code are not.
bool is_periodic(std::string_view method_code) {
    const std::string_view code = without_trailing_blanks(method_code);
    return code.size() == 1 && (code[0] == 'N' || code[0] == 'n');
}

// The settled loan: its inputs and what the first settlements saw.
struct Seen {
    // References only, good while one loan is being diagnosed. Trials must copy what they need
    // later, as their lambdas do.
    const RunData& data;
    const Loan& loan;
    const LoanExplanation& explanation;
};

// Goes by the answer the settlement got, not by the settings map, then tries the opposite method:
// a current "N" is tried as "D", and everything else as "N".
std::optional<Trial> method_trial(const Seen& seen) {
    const std::optional<std::string> current =
        answer(seen.explanation.normal, Service::LEERVSV, "MSP:TpCalcInt");
    if (!current) return std::nullopt;  // no interest worked out: the method changes nothing
    const bool periodic = is_periodic(*current);
    return setting_trial(
        periodic ? "D, the day-count method" : "N, the periodic method",
        shown(*current) + (periodic ? ", the periodic method" : ", the day-count method"),
        "MSP:TpCalcInt", periodic ? "D" : "N");
}

// J is tried as 360, and every other basis, a blank one included, as J. This trial always applies,
// so it always costs a settlement if the limit allows one.
std::optional<Trial> year_basis_trial(const Seen& seen) {
    const std::string current{records::get(seen.loan.record, records::MSP_Tipo_Ano)};
    const bool calendar = without_trailing_blanks(current) == "J";
    std::string value = calendar ? "360" : "J";
    return loan_trial(value, shown(current), [value](Loan& loan) {
        records::set(loan.record, records::MSP_Tipo_Ano, value);
    });
}

// The interest concept's setting `name` as it was asked, with the code asked for.
std::optional<std::pair<std::string, std::string>> interest_setting(const Seen& seen,
                                                                    std::string_view name) {
    // Returns the code the settlement itself asked with, so that the trial changes the entry under
    // that same code. None when the setting was not asked for or the logged values are not text.
    const ServiceCall* logged = service_call(seen.explanation.normal, Service::VARCPTGEN, name);
    if (logged == nullptr || logged->args.empty()) return std::nullopt;
    const auto* code = std::get_if<std::string>(&logged->args[0]);
    const auto* text = std::get_if<std::string>(&logged->result);
    if (code == nullptr || text == nullptr) return std::nullopt;
    return std::pair{*code, *text};
}

std::optional<Trial> rate_kind_trial(const Seen& seen) {
    const auto setting = interest_setting(seen, "MSP:TipInt");
    if (!setting) return std::nullopt;
    const auto& [code, current] = *setting;
    // The first letter alone decides, in either case; a blank setting means the simple rate, which
    // is why the opposite of compound is an empty text.
    const bool compound = !current.empty() && (current[0] == 'A' || current[0] == 'a');
    return concept_setting_trial(
        compound ? "blank, the simple rate" : "A, the compound rate",
        shown(current) + (compound ? ", the compound rate" : ", the simple rate"), code,
        "MSP:TipInt", compound ? "" : "A");
}

std::optional<Trial> periods_trial(const Seen& seen, std::int32_t periods) {
    const auto setting = interest_setting(seen, "MSP:NPer");
    if (!setting) return std::nullopt;
    const auto& [code, current] = *setting;
    std::string value = std::to_string(periods);
    // Equal text would settle the loan the same way again and spend a settlement on it. The
    // comparison is of text, so "012" is still tried against 12.
    if (current == value) return std::nullopt;
    return concept_setting_trial(value, shown(current), code, "MSP:NPer", value);
}

std::optional<Trial> interest_period_trial(const Seen& seen, std::int32_t days) {
    const std::int32_t own = records::get(seen.loan.record, records::MSP_Per_I);
    const std::int32_t taken = seen.explanation.normal.per_i;
    // Compared with the period the settlement took, not the one in the record. If the record holds
    // 0 and 30 was taken, the trial of 30 is left out and one of 15 is worded "0, taken as 30".
    if (taken == days) return std::nullopt;
    std::string current = std::to_string(own);
    if (own != taken) current += ", taken as " + std::to_string(taken);
    return loan_trial(std::to_string(days), current,
                      [days](Loan& loan) { records::set(loan.record, records::MSP_Per_I, days); });
}

// Moves the date by whole interest periods, starting from the date the settlement took: day 1000
// with a period of 30 becomes 970 for -1 and 1030 for 1. Without a date or a positive period there
// is nothing to move.
std::optional<Trial> last_interest_trial(const Seen& seen, std::int64_t periods) {
    const std::int32_t taken = dates::day_number(seen.explanation.normal.f_ult_int);
    const std::int32_t period = seen.explanation.normal.per_i;
    if (taken == dates::kNoDate || period <= 0) return std::nullopt;
    const std::int64_t moved = taken + periods * period;
    // The sum is 64-bit and is checked before it is narrowed, so a date moved before day 1 or past
    // the last day drops the trial and cannot wrap round.
    if (moved < 1 || moved > dates::kLastDayNumber) return std::nullopt;
    const auto day = static_cast<std::int32_t>(moved);
    const std::int32_t own =
        dates::day_number(records::get(seen.loan.record, records::MSP_F_Ult_Int));
    std::string current = own == dates::kNoDate ? "blank" : date_shown(own);
    if (own != taken) current += ", taken as " + date_shown(taken);
    return loan_trial(date_shown(day), current, [day](Loan& loan) {
        records::set(loan.record, records::MSP_F_Ult_Int, dates::stored_date(day));
    });
}

// Takes the balance from the first O_SLDMSP call that has a loan and a concept, and tries it with
// the instalment added: a balance of 900000 and an instalment of 100000 give 1000000.
std::optional<Trial> instalment_trial(const Seen& seen) {
    const double instalment = records::get(seen.loan.record, records::MSP_Cuota);
    const ServiceCall* asked = nullptr;
    for (const ServiceCall& logged : seen.explanation.normal.services) {
        if (logged.service == Service::O_SLDMSP && logged.args.size() >= 2) {
            asked = &logged;
            break;
        }
    }
    // Written as a negation so that a NaN instalment is refused along with zero and negative ones.
    if (asked == nullptr || !(instalment > 0)) return std::nullopt;
    const auto* loan_number = std::get_if<std::string>(&asked->args[0]);
    const auto* concept_code = std::get_if<std::string>(&asked->args[1]);
    const auto* balance = std::get_if<double>(&asked->result);
    if (loan_number == nullptr || concept_code == nullptr || balance == nullptr) {
        return std::nullopt;
    }
    const double raised = *balance + instalment;
    if (!std::isfinite(raised) || !std::isfinite(*balance)) return std::nullopt;
    return loan_trial(posted_amount_text(raised) + ", the instalment " +
                          posted_amount_text(instalment) + " added back",
                      posted_amount_text(*balance),
                      [number = *loan_number, code = *concept_code, raised](Loan& loan) {
                          // A balance already given for this loan and concept is overwritten.
                          // Otherwise one is added under the same pair the settlement asked for.
                          for (Balance& given : loan.balances) {
                              if (given.loan == number && given.concept_code == code) {
                                  given.balance = raised;
                                  return;
                              }
                          }
                          loan.balances.push_back({number, code, raised});
                      });
}

std::optional<Trial> charge_minimum_trial(const Seen& seen) {
    const std::size_t index = seen.loan.concept_index;
    const double minimum = records::get(seen.data.concepts[index], records::CMP_Vlr_Minimo);
    // The lowest double in the field stands for no minimum. A concept that already holds it has
    // nothing to leave out, so it gets no trial.
    constexpr double kNone = std::numeric_limits<double>::lowest();
    if (minimum == kNone) return std::nullopt;
    Trial trial{"left out", posted_amount_text(minimum), {}, {}};
    trial.apply = [index](RunData& data, Loan&) {
        records::set(data.concepts[index], records::CMP_Vlr_Minimo, kNone);
    };
    trial.undo = [index](RunData& data, const RunData& original) {
        data.concepts[index] = original.concepts[index];
    };
    return trial;
}

// None means the alternative does not apply to this loan; settled_outcomes then moves on without
// counting a settlement or a try.
std::optional<Trial> trial_of(const Alternative& alternative, const Seen& seen) {
    switch (alternative.change) {
        case Change::MethodCode:
            return method_trial(seen);
        case Change::YearBasis:
            return year_basis_trial(seen);
        case Change::RateKind:
            return rate_kind_trial(seen);
        case Change::Periods:
            return periods_trial(seen, alternative.number);
        case Change::InterestPeriod:
            return interest_period_trial(seen, alternative.number);
        case Change::LastInterestEarlier:
            return last_interest_trial(seen, -1);
        case Change::LastInterestLater:
            return last_interest_trial(seen, 1);
        case Change::InstalmentAddedBack:
            return instalment_trial(seen);
        case Change::ChargeMinimumLeftOut:
            return charge_minimum_trial(seen);
        case Change::Rounded:
            break;
    }
    return std::nullopt;
}

// ---- the unrounded figures -----------------------------------------------------

// The real written after `label` in `line`, up to the next blank.
std::optional<double> traced_real(std::string_view line, std::string_view label) {
    const std::size_t at = line.find(label);
    if (at == line.npos) return std::nullopt;
    // from_chars does not skip leading blanks, so the labels passed in end with their own blank
    // and the number must follow at once.
    const char* first = line.data() + at + label.size();
    const char* last = line.data() + line.size();
    double value = 0;
    const auto read = std::from_chars(first, last, value);
    // The number has to end at a blank or at the end of the line: "12.5x" gives none rather than
    // 12.5.
    if (read.ec != std::errc{} || (read.ptr != last && *read.ptr != ' ')) return std::nullopt;
    return value;
}

// A posting's figure before any rounding of the module's, with what was
// posted (nothing for an interest that rounded to 0).
struct Figure {
    std::string concept_code;
    Decimal unrounded;
    std::optional<Decimal> posted;
};

// The postings of the first settlement as figures: the periodic method's
// interest as its trace lines give it (balance × rate), the others as posted.
std::vector<Figure> figures_of(const LoanExplanation& explanation,
                               const ConceptBuffer& concept_record) {
    std::vector<Figure> figures;
    for (const auto& [code, amount] : postings_of(explanation.normal.postings)) {
        figures.push_back({code, amount, amount});
    }
    std::optional<double> balance;
    std::optional<double> rate;
    std::optional<double> interest;
    for (const std::string& line : explanation.traced.trace) {
        // Balance and rate come from one kind of line and the interest from another. When a kind
        // occurs more than once, its last line counts, and a value that cannot be read there
        // clears the earlier one.
        if (line.rfind(" SALDO ", 0) == 0 && line.find(" PrcInt$ ") != line.npos) {
            balance = traced_real(line, " SALDO ");
            rate = traced_real(line, " PrcInt$ ");
        } else if (line.rfind(" CuotaK$ ", 0) == 0 && line.find(" VlrInt$ ") != line.npos) {
            interest = traced_real(line, " VlrInt$ ");
        }
    }
    // Without all three values the interest stays as it was posted, and a rounding works on that
    // amount as it does on the other postings.
    if (!balance || !rate || !interest) return figures;
    const double product = *balance * *rate;
    if (!std::isfinite(product)) return figures;
    // A real's decimal value is its 15 significant digits, as the module rounds it.
    const std::optional<Decimal> unrounded = Decimal::parse(real_text(product));
    if (!unrounded) return figures;
    // An interest above zero was posted, so it is the front figure. Only its unrounded value is
    // replaced; the posted amount stays, so that rounding_text can tell whether a rounding changes
    // it.
    if (*interest > 0) {
        if (!figures.empty()) figures.front().unrounded = *unrounded;  // posted first
        return figures;
    }
    EntryBuffer entry{};  // the code as a posting stores it
    records::set(entry, records::TAB_N_Concepto, records::get(concept_record, records::CMP_CPTO_I));
    // The interest rounded away goes in front with no posted amount. An unrounded 0.4 can then
    // come back under a rounding to cents, which the postings alone would not show.
    figures.insert(figures.begin(), {std::string{records::get(entry, records::TAB_N_Concepto)},
                                     *unrounded, std::nullopt});
    return figures;
}

Decimal rounded(const Figure& figure, const Alternative& alternative) {
    return figure.unrounded.rounded(alternative.number, alternative.mode);
}

// The figures rounded, as the postings a reference rounding so would make.
Postings rounded_postings(const std::vector<Figure>& figures, const Alternative& alternative) {
    Postings postings;
    for (const Figure& figure : figures) {
        const Decimal amount = rounded(figure, alternative);
        // An amount rounded to zero makes no posting, as with the module's interest; amount_under
        // reads the gap as zero.
        if (amount > Decimal{}) postings.emplace_back(figure.concept_code, amount);
    }
    return postings;
}

// "INT 234728.337 were rounded to cents, a half up: 234728.34"; empty when
// the rounding posts no other amount under the targets' concepts.
std::string rounding_text(const std::vector<Figure>& figures, const Alternative& alternative,
                          const std::vector<Target>& targets) {
    std::string figures_text;
    std::string rounded_text;
    for (const Figure& figure : figures) {
        const bool wanted = std::any_of(targets.begin(), targets.end(), [&](const Target& t) {
            return t.concept_code == figure.concept_code;
        });
        const Decimal amount = rounded(figure, alternative);
        // A figure that was posted changes when the rounded amount differs from it; one that was
        // not posted changes as soon as it rounds to more than zero.
        const bool changes = figure.posted ? amount != *figure.posted : amount > Decimal{};
        if (!wanted || !changes) continue;
        if (!figures_text.empty()) {
            figures_text += ", ";
            rounded_text += ", ";
        }
        figures_text += figure.concept_code + " " + figure.unrounded.text();
        rounded_text += amount.text();
    }
    // The empty text also tells diagnose_loan to skip this rounding, so it is neither matched nor
    // counted as tried.
    if (figures_text.empty()) return {};
    return figures_text + " were " + std::string{alternative.meaning} + ": " + rounded_text;
}

// ---- one loan ---------------------------------------------------------------------

struct Outcome {
    // Points into the catalogue kAlternatives, not to a copy, so it stays good after the loop that
    // fills it.
    const Alternative* alternative;
    std::string text;  // the finding, when it reproduces
    Postings postings;
};

// The loan settled once per alternative of the catalogue that changes an
// input, at most `most_settlements` settlements in all.
std::vector<Outcome> settled_outcomes(const Seen& seen, RunData& work, talvo_procedure procedure,
                                      std::size_t most_settlements, std::size_t& settlements) {
    std::vector<Outcome> outcomes;
    for (const Alternative& alternative : kAlternatives) {
        if (alternative.change == Change::Rounded) continue;
        // The count comes in with the explanation's two settlements, so a limit of 5 leaves room
        // for three trials. Catalogue order decides which those are.
        if (settlements >= most_settlements) break;
        std::optional<Trial> trial = trial_of(alternative, seen);
        if (!trial) continue;
        Loan changed = seen.loan;
        trial->apply(work, changed);
        // The destructor restores the working copy at the end of the iteration, and also when
        // settling throws. The next alternative therefore starts from the run's own data and
        // changes one input only.
        struct Undo {
            Trial& trial;
            RunData& work;
            const RunData& original;
            ~Undo() { trial.undo(work, original); }
        } undo{*trial, work, seen.data};
        // Only the postings are read from this result; the trials take what was asked and answered
        // from the explanation's log, so none is kept here.
        const CallResult call = settle_alone(work, changed, procedure, ServiceLog::Dropped);
        ++settlements;
        outcomes.push_back({&alternative,
                            std::string{alternative.input} + " were " + trial->value + " (it is " +
                                trial->current + ")",
                            postings_of(call.postings)});
    }
    return outcomes;
}

// Settles once for the loan and judges all its variances by the same outcomes, so a loan with
// several variances costs no more settlements than a loan with one.
void diagnose_loan(const Seen& seen, RunData& work, talvo_procedure procedure,
                   const Decimal& tolerance, std::size_t most_settlements,
                   std::vector<Variance*>& variances) {
    const Postings posted = postings_of(seen.explanation.normal.postings);
    std::size_t settlements = 2;  // the explanation's
    const std::vector<Outcome> outcomes =
        settled_outcomes(seen, work, procedure, most_settlements, settlements);
    const std::vector<Figure> figures =
        figures_of(seen.explanation, seen.data.concepts[seen.loan.concept_index]);
    for (Variance* v : variances) {
        const std::vector<Target> targets = targets_of(*v);
        // A variance passed over here keeps no diagnosis, and diagnose_variances does not count
        // it.
        if (targets.empty() || !posts_ours(posted, targets)) continue;
        auto diagnosis = std::make_shared<Diagnosis>();
        // The loan's whole number of settlements, the same in each of its variances, so adding it
        // up over variances would count settlements more than once.
        diagnosis->settlements = settlements;
        diagnosis->tried = outcomes.size();
        for (const Outcome& outcome : outcomes) {
            if (reproduces(outcome.postings, targets, tolerance)) {
                diagnosis->matches.push_back({outcome.alternative->name, outcome.text});
            }
        }
        for (const Alternative& alternative : kAlternatives) {
            if (alternative.change != Change::Rounded) continue;
            std::string text = rounding_text(figures, alternative, targets);
            if (text.empty()) continue;
            ++diagnosis->tried;
            if (reproduces(rounded_postings(figures, alternative), targets, tolerance)) {
                diagnosis->matches.push_back({alternative.name, std::move(text)});
            }
        }
        v->details_to_fill().diagnosis = std::move(diagnosis);
    }
}

}  // namespace

// Uses the same rule as diagnose_loan, so a variance chosen by it also has targets there.
bool diagnosable(const Variance& v) {
    return !targets_of(v).empty();
}

// Gives at least one line: one for each match, or a single one with the number tried when nothing
// matched.
std::vector<std::string> diagnosis_lines(const Diagnosis& diagnosis) {
    if (diagnosis.matches.empty()) {
        return {"no alternative reproduces the reference's amount (" +
                std::to_string(diagnosis.tried) + " tried)"};
    }
    std::vector<std::string> lines;
    for (const Finding& finding : diagnosis.matches) {
        lines.push_back("the reference matches if " + finding.text);
    }
    return lines;
}

std::string diagnosis_text(const Diagnosis& diagnosis) {
    std::string text;
    for (const std::string& line : diagnosis_lines(diagnosis)) {
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text;
}

// Returns how many variances got a diagnosis, which can be fewer than were chosen: a loan that is
// not found, or that does not settle to our amounts, leaves its variances without one.
std::size_t diagnose_variances(Comparison& comparison, LoanInputs& inputs,
                               talvo_procedure procedure, const Decimal& tolerance,
                               std::size_t most, std::size_t most_settlements) {
    // Keys are views of the loan numbers and the values point into comparison.variances, so that
    // vector must not grow or be reordered until the function returns.
    std::unordered_map<std::string_view, std::vector<Variance*>> wanted;
    for (const std::size_t i : open_first(comparison, most, diagnosable)) {
        Variance& v = comparison.variances[i];
        wanted[v.loan].push_back(&v);
    }
    if (wanted.empty()) return 0;
    std::set<std::string, std::less<>> numbers;
    for (const auto& [number, variances] : wanted) numbers.emplace(number);

    std::size_t diagnosed = 0;
    std::set<std::string, std::less<>> seen_numbers;
    // Tells by address which run data the working copy was made from, so it is copied once for
    // consecutive loans of one run. This holds only because each trial is undone.
    const RunData* copied_from = nullptr;
    RunData work;
    inputs.find(numbers, [&](const RunData& data, const Loan& loan) {
        const std::string number{records::get(loan.record, records::MSP_PRESTAMO)};
        // A loan number given twice in a run: its first loan is diagnosed.
        if (!seen_numbers.insert(number).second) return;
        if (copied_from != &data) {
            work = data;
            copied_from = &data;
        }
        const LoanExplanation explanation = explain_loan(data, loan, procedure);
        // The result is used without a check, so inputs.find must hand over only loans whose
        // number is among those asked for, spelt the same way.
        std::vector<Variance*>& variances = wanted.find(number)->second;
        diagnose_loan({data, loan, explanation}, work, procedure, tolerance, most_settlements,
                      variances);
        diagnosed += static_cast<std::size_t>(
            std::count_if(variances.begin(), variances.end(),
                          [](const Variance* v) { return v->details().diagnosis != nullptr; }));
    });
    return diagnosed;
}

}  // namespace talvo::standin::compare
