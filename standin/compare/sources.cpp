/*
 * Reads the two sides of a comparison and tells whether they are of one period. file_kind looks at
 * the start of a file, and read_ours and read_reference choose by it between a database, a result
 * document, a run file settled on the spot and a postings CSV. The readers here fill a Side
 * through Side::add, hash the file meanwhile where it can be read twice, and collect the hash
 * last. Our side may also carry a LoanInputs, which fetches loans by number later on. The period
 * functions at the end work on the facts and period values that reading left in the sides.
 */
#include "standin/compare/sources.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <future>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records.h"
#include "standin/compare/postings_csv.h"
#include "standin/compare/sha256.h"
#include "standin/db/database_reader.h"
#include "standin/db/saved_results.h"
#include "standin/db/schema.h"
#include "standin/db/sqlite.h"
#include "standin/file_start.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/run_file/run_file_stream.h"
#include "standin/run_file/run_file_values.h"
#include "standin/settle/payroll.h"
#include "standin/settle/settlement.h"
#include "standin/utf16_text.h"

namespace talvo::standin::compare {
namespace {

using Json = nlohmann::json;

// The view is meant for use while the entry lives; the run file's sink passes it straight to
// Side::add, which copies the text.
std::string_view concept_of(const EntryBuffer& entry) {
    return records::get(entry, records::TAB_N_Concepto);
}

double amount_of(const EntryBuffer& entry) {
    return records::get(entry, records::TAB_N_Valor);
}

// A number of digits only, as GLO:ANO and GLO:MES are written.
std::optional<int> whole_number(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    // from_chars skips no blanks and takes no plus sign, but it does take a minus, hence the test
    // for a negative value. Leftover text as in "12a", a number too large for an int and empty
    // text give nothing. "03" and "3" both give 3, which lets months written either way agree.
    const auto read = std::from_chars(text.data(), end, value);
    if (text.empty() || read.ec != std::errc{} || read.ptr != end || value < 0) return std::nullopt;
    return value;
}

struct YearMonth {
    int year = 0;
    int month = 0;
};

// YYYYMM, or YYYY and MM (or MM and YYYY) apart by '-', '/' or '.'.
std::optional<YearMonth> year_month_of(std::string_view text) {
    if (text.size() == 6 && text.find_first_not_of("0123456789") == text.npos) {
        // Six digits are certain here and four fit an int, so both optionals hold a value:
        // "202403" gives 2024 and 3. The month is not held to 1 to 12.
        return YearMonth{*whole_number(text.substr(0, 4)), *whole_number(text.substr(4))};
    }
    const std::size_t mark = text.find_first_of("-/.");
    if (mark == text.npos) return std::nullopt;
    const std::string_view first = text.substr(0, mark);
    // A second mark stays in this half and fails the digit test, so a full date such as
    // "2024-03-15" gives nothing.
    const std::string_view second = text.substr(mark + 1);
    const bool digits = first.find_first_not_of("0123456789") == first.npos &&
                        second.find_first_not_of("0123456789") == second.npos;
    if (!digits || first.empty() || second.empty()) return std::nullopt;
    // The half of four digits is the year, whichever comes first: "2024-3" and "03/2024" both give
    // 2024 and 3, while "24-03" gives nothing.
    if (first.size() == 4 && second.size() <= 2) {
        return YearMonth{*whole_number(first), *whole_number(second)};
    }
    if (second.size() == 4 && first.size() <= 2) {
        return YearMonth{*whole_number(second), *whole_number(first)};
    }
    return std::nullopt;
}

// ---- run file, settled now --------------------------------------------------

class RunFileInputs final : public LoanInputs {
public:
    explicit RunFileInputs(RunFile run) : run_(std::move(run)) {}
    const RunFile& run() const { return run_; }
    void find(const std::set<std::string, std::less<>>& numbers,
              const std::function<void(const RunData&, const Loan&)>& each) override {
        // The loans are scanned in the run's order, so a number held by two loans is handed over
        // twice, and a number of no loan is passed over without an error.
        for (const Loan& loan : run_.loans) {
            if (numbers.count(records::get(loan.record, records::MSP_PRESTAMO)) != 0) {
                each(run_.data, loan);
            }
        }
    }
    void each_loan_number(const std::function<void(std::string_view)>& each) override {
        for (const Loan& loan : run_.loans) each(records::get(loan.record, records::MSP_PRESTAMO));
    }

private:
    RunFile run_;
};

// Each posting of a run file's settlement into its side, and a copy of each
// loan for the explanations.
class RunFileSide final : public PayrollSink {
public:
    // Keeps references, so the side and the run must outlive the settlement, and the run may be
    // moved from only after it.
    RunFileSide(Side& side, RunFile& run) : side_(side), run_(run) {}
    void start(const RunData& data) override { run_.data = data; }
    void loan(const Loan& loan) override { run_.loans.push_back(loan); }
    void add(CallResult&& call) override {
        for (const EntryBuffer& entry : call.postings) {
            // The call may go once this method returns: Side::add copies the texts, so no posting
            // points into it.
            side_.add(call.loan, call.employee, concept_of(entry), amount_of(entry));
        }
    }

private:
    Side& side_;
    RunFile& run_;
};

// Settles the run file in one pass, which gives both the postings of the side and the loans kept
// for later look-ups. Standard input, given as "-", gets a display name and no hash.
OursSide run_file_side(const std::string& path, ModuleOnDemand& module) {
    Side side{SourceKind::RunFile, path == "-" ? std::string{kStandardInputName} : path};
    std::optional<std::future<std::string>> digest;
    // A pipe read twice would lose what the hash took from it.
    std::error_code error;
    // The overload with an error code answers false instead of throwing, so a path that cannot be
    // examined just goes on without a hash.
    if (path != "-" && std::filesystem::is_regular_file(path, error)) {
        digest = file_sha256_meanwhile(path);
    }
    RunFile run;
    RunFileSide sink{side, run};
    // Should this throw while a hashing thread runs, the future's destructor waits for that thread
    // before the error leaves the function.
    std::vector<std::string> warnings =
        standin::settle_run_file(path, {.module = module}, sink).warnings;
    // `run` is moved from here on, so its data and loans are read through `inputs`.
    auto inputs = std::make_unique<RunFileInputs>(std::move(run));
    side.facts().year = inputs->run().data.glo_ano;
    side.facts().month = inputs->run().data.glo_mes;
    if (digest) side.facts().sha256 = digest->get();
    OursPeriod period{{}, side.facts().year, side.facts().month};
    // Counted before `inputs` is moved into the result; the period above likewise copies year and
    // month before `side` goes.
    const std::uint64_t loan_count = inputs->run().loans.size();
    return {std::move(side), std::move(inputs), std::move(period), loan_count, std::move(warnings)};
}

// ---- database, a saved run ----------------------------------------------------

// The loans of a saved run, looked up by their positions in the run, so that
// explaining a few loans of a million reads those few.
class DatabaseInputs final : public LoanInputs {
public:
    DatabaseInputs(std::unique_ptr<db::Connection> connection, db::RunChoice choice,
                   std::int64_t run_id)
        : connection_(std::move(connection)), choice_(std::move(choice)), run_id_(run_id) {}
    void find(const std::set<std::string, std::less<>>& numbers,
              const std::function<void(const RunData&, const Loan&)>& each) override {
        // One snapshot covers the run, the positions and the loans, so that a position found by
        // one query still means the same loan in the next.
        const db::ReadTransaction snapshot{*connection_};
        const db::DatabaseRun run = db::read_database_run(*connection_, choice_);
        const NameMap<std::int64_t> positions =
            db::saved_loan_positions(*connection_, run_id_, numbers);
        std::vector<std::int64_t> wanted;
        for (const auto& [number, position] : positions) wanted.push_back(position);
        db::DatabaseLoanSource loans{*connection_, run.data, std::move(wanted)};
        // One Loan is filled again for each row, so `each` must copy what it keeps beyond its
        // call.
        Loan loan;
        while (loans.next(loan)) each(run.data, loan);
    }
    void each_loan_number(const std::function<void(std::string_view)>& each) override {
        const db::ReadTransaction snapshot{*connection_};
        db::for_each_saved_loan_number(*connection_, run_id_, each);
    }

private:
    std::unique_ptr<db::Connection> connection_;
    db::RunChoice choice_;
    std::int64_t run_id_;
};

// The connection travels with the side so that read_ours can hand it to DatabaseInputs for later
// look-ups; read_reference takes the side alone.
struct SavedSide {
    Side side;
    std::unique_ptr<db::Connection> connection;
    db::SavedRunRow run;
};

// A saved run's period code, the year and month its period row holds (none
// when the row is gone), payroll type and module hash as recorded.
void fill_saved_run_facts(db::Connection& connection, const db::SavedRunRow& run,
                          SourceFacts& facts) {
    facts.period = run.period;
    facts.payroll_type = run.payroll_type;
    // The prefix names the kind of hash, as the facts also carry a SHA-256 of the file. A run
    // recorded without a module hash leaves the fact unset.
    if (!run.module_hash.empty()) facts.module_hash = "fnv1a-64 " + run.module_hash;
    db::Statement row = connection.prepare("SELECT glo_ano, glo_mes FROM periods WHERE code = ?");
    row.bind(1, run.period);
    if (row.step()) {
        facts.year = row.text(0);
        facts.month = row.text(1);
    }
}

SavedSide read_saved_run(const std::string& path, const SavedRunChoice& choice) {
    auto connection = db::open_payroll_database(path, db::Connection::Mode::ReadOnly);
    std::future<std::string> digest = file_sha256_meanwhile(path);
    Side side{SourceKind::Database, path};
    db::SavedRunRow run;
    {
        // The block bounds the snapshot: the run, its postings and its period row come from one
        // state of the database, and the wait for the file's hash comes after it.
        const db::ReadTransaction snapshot{*connection};
        run = db::find_saved_run(*connection, choice.id, choice.period);
        side.set_run_id(run.run_id);
        db::Statement count = connection->prepare("SELECT max(seq) FROM postings WHERE run_id = ?");
        count.bind(1, run.run_id);
        // max() over no rows still yields a row, holding null, so step() alone does not prove
        // there are postings. A negative value would turn huge in the cast, and the cap of 1 << 28
        // (268435456) bounds what is reserved; a larger run still fits, as the side grows while it
        // is filled.
        if (count.step() && !count.is_null(0) && count.integer(0) > 0) {
            // A hint only: seq counts the postings from 1.
            side.reserve(
                static_cast<std::size_t>(std::min<std::int64_t>(count.integer(0), 1 << 28)));
        }
        db::for_each_saved_posting(*connection, run.run_id, [&](const db::SavedPosting& posting) {
            side.add(posting.loan, posting.employee, posting.concept_code, posting.amount);
        });
        fill_saved_run_facts(*connection, run, side.facts());
    }
    side.facts().sha256 = digest.get();
    return {std::move(side), std::move(connection), std::move(run)};
}

OursPeriod period_of(const SourceFacts& facts) {
    return {facts.period, facts.year, facts.month};
}

// ---- result document ----------------------------------------------------------

// Picks the postings of each call out of the document as it is read, so that a
// document of any size is never held: calls[].MSP:PRESTAMO, MSP:EMPLEADO and
// postings[].TAB_N:Concepto, TAB_N:Valor. Everything else is skipped.
class ResultDocumentReader final : public nlohmann::json_sax<Json> {
public:
    // places_ is a stack with one entry for each open object or array. Its top and the last key
    // read tell what an incoming value means. A callback returns false to stop the parse and
    // leaves the reason in problem_. The side is kept by reference and must outlive the reader.
    explicit ResultDocumentReader(Side& side) : side_(side) {}

    const std::string& problem() const { return problem_; }
    bool saw_calls() const { return saw_calls_; }

    bool null() override { return value("null"); }
    bool boolean(bool) override { return value("a boolean"); }
    // The parser hands over 100 as unsigned, -5 as integer and 2.5 as float; as an amount each
    // ends up a double through number().
    bool number_integer(number_integer_t n) override { return number(static_cast<double>(n)); }
    bool number_unsigned(number_unsigned_t n) override { return number(static_cast<double>(n)); }
    bool number_float(number_float_t n, const string_t&) override { return number(n); }
    bool string(string_t& text) override {
        if (calls_not_array()) return fail("\"calls\" is not an array");
        // No text holds a NUL: the report would show U+FFFD, a CSV the byte.
        if (taken(Place::CallMember, "MSP:PRESTAMO") || taken(Place::CallMember, "MSP:EMPLEADO") ||
            taken(Place::PostingMember, "TAB_N:Concepto")) {
            if (text.find('\0') != string_t::npos) {
                return fail(key_ + " of call " + std::to_string(calls_) +
                            " holds a NUL: " + quoted_text(text));
            }
        }
        if (at(Place::CallMember)) {
            if (key_ == "MSP:PRESTAMO") loan_ = text;
            if (key_ == "MSP:EMPLEADO") employee_ = text;
        } else if (at(Place::PostingMember) && key_ == "TAB_N:Concepto") {
            concept_ = text;
            // A flag of its own, so that an empty concept text still counts as given when the
            // posting ends.
            have_concept_ = true;
        }
        return after_value();
    }
    bool binary(binary_t&) override { return value("binary"); }
    bool start_object(std::size_t) override {
        // The first object opened on an empty stack is the document itself. A document that opens
        // with an array gets a Skipped place instead, so its "calls" are not seen and
        // read_result_document refuses it.
        if (places_.empty()) {
            places_.push_back(Place::Top);
        } else if (calls_not_array()) {
            return fail("\"calls\" is not an array");
        } else if (at(Place::Calls)) {
            places_.push_back(Place::CallMember);
            // Cleared so that a call without one of these members does not inherit it from the
            // call before.
            loan_.clear();
            employee_.clear();
            postings_.clear();
        } else if (at(Place::Postings)) {
            places_.push_back(Place::PostingMember);
            have_concept_ = have_amount_ = false;
        } else {
            places_.push_back(Place::Skipped);
        }
        return true;
    }
    bool key(string_t& name) override {
        // Keys of nested objects overwrite this as well. That does no harm, because a key precedes
        // each value of an object, so the outer object sets it anew before its next value.
        key_ = name;
        return true;
    }
    bool end_object() override {
        const Place place = places_.back();
        places_.pop_back();
        if (place == Place::PostingMember) {
            // The flags are asked because members may come in either order, and each posting
            // starts with both unset.
            if (!have_concept_ || !have_amount_) {
                return fail("a posting of call " + std::to_string(calls_) +
                            " lacks TAB_N:Concepto or TAB_N:Valor");
            }
            postings_.emplace_back(concept_, amount_);
        } else if (place == Place::CallMember) {
            // calls_ counts the finished calls, so messages number calls from 0: a bad posting in
            // the third call is told as call 2.
            ++calls_;
            // Postings wait until the call closes, since its loan or employee may be written after
            // its "postings" array.
            for (const auto& [code, amount] : postings_) side_.add(loan_, employee_, code, amount);
        }
        return after_value();
    }
    bool start_array(std::size_t) override {
        // The name alone is not enough: an array called "calls" or "postings" in some other object
        // becomes Skipped, and so does all that is opened inside it.
        if (at(Place::Top) && key_ == "calls") {
            saw_calls_ = true;
            places_.push_back(Place::Calls);
        } else if (at(Place::CallMember) && key_ == "postings") {
            places_.push_back(Place::Postings);
        } else {
            places_.push_back(Place::Skipped);
        }
        return true;
    }
    bool end_array() override {
        places_.pop_back();
        return after_value();
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        // A callback that returned false ends the parse without coming here, so its own message
        // stays in problem_.
        return fail(error.what());
    }

private:
    enum class Place : std::uint8_t { Top, Calls, CallMember, Postings, PostingMember, Skipped };

    bool at(Place place) const { return !places_.empty() && places_.back() == place; }
    bool taken(Place place, std::string_view key) const { return at(place) && key_ == key; }
    // A value of the top-level "calls" that is no array.
    bool calls_not_array() const { return at(Place::Top) && key_ == "calls"; }
    bool number(double n) {
        if (calls_not_array()) return fail("\"calls\" is not an array");
        if (at(Place::PostingMember) && key_ == "TAB_N:Valor") {
            amount_ = n;
            have_amount_ = true;
        }
        return after_value();
    }
    bool value(const char* what) {
        if (calls_not_array()) return fail("\"calls\" is not an array");
        // A null or boolean amount is refused at once. A string, object or array in its place does
        // not set have_amount_, so end_object refuses the posting as lacking its amount.
        if (at(Place::PostingMember) && key_ == "TAB_N:Valor") {
            return fail(std::string{"TAB_N:Valor of call "} + std::to_string(calls_) + " is " +
                        what);
        }
        return after_value();
    }
    bool after_value() { return true; }
    bool fail(std::string what) {
        problem_ = std::move(what);
        return false;
    }

    Side& side_;
    std::vector<Place> places_;
    std::string key_;
    std::string loan_, employee_, concept_;
    double amount_ = 0;
    bool have_concept_ = false;
    bool have_amount_ = false;
    std::vector<std::pair<std::string, double>> postings_;
    std::size_t calls_ = 0;
    bool saw_calls_ = false;
    std::string problem_;
};

std::ifstream open_file(const std::string& path) {
    // Cleared first, as opening a stream need not set errno on failure; the fixed text stands in
    // when it is still 0.
    errno = 0;
    std::ifstream in{path, std::ios::binary};
    if (!in) {
        throw SourceError{path + ": cannot read: " +
                          (errno != 0 ? std::generic_category().message(errno)
                                      : std::string{"cannot be opened"})};
    }
    return in;
}

Side read_result_document(const std::string& path) {
    Side side{SourceKind::ResultDocument, path};
    std::ifstream in = open_file(path);
    std::optional<std::future<std::string>> digest;
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) digest = file_sha256_meanwhile(path);
    ResultDocumentReader reader{side};
    // The last argument makes the parse strict: anything but blanks after the document is an
    // error.
    const bool parsed = Json::sax_parse(in, &reader, Json::input_format_t::json, true);
    // Asked before `parsed`, because a failed read cuts the document short and would otherwise be
    // told as bad JSON.
    if (in.bad()) throw SourceError{path + ": cannot read"};
    if (!parsed) throw SourceError{path + ": not a result document: " + reader.problem()};
    if (!reader.saw_calls()) throw SourceError{path + ": not a result document: no \"calls\""};
    if (digest) side.facts().sha256 = digest->get();
    return side;
}

// Stops at the first key of the top-level object.
class FirstKey final : public nlohmann::json_sax<Json> {
public:
    // Stays empty when the text is no object, or an object without members.
    std::string first;
    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool string(string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t& name) override {
        first = name;
        return false;
    }
    bool end_object() override { return false; }
    bool start_array(std::size_t) override { return false; }
    bool end_array() override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
};

bool is_result_document(const std::string& path) {
    std::ifstream in = open_file(path);
    FirstKey first;
    // The returned value tells nothing here: the parse ends false even when a key was found, as
    // key() stops it. That also keeps a long file from being read through.
    Json::sax_parse(in, &first, Json::input_format_t::json, false);
    return first.first == "calls" || first.first == "queue";
}

}  // namespace

std::string posting_place(const Side& side, std::int64_t seq, const PostingsFormat& format) {
    const std::string posting = side.description() + ": posting " + std::to_string(seq);
    if (side.kind() != SourceKind::PostingsCsv || side.path() == kStandardInputName) {
        return posting;
    }
    struct Found {
        std::int64_t line;
    };
    // Counts rows from 1, as Side::add numbers its postings, so `format` must be the one the side
    // was read with, or the same number means another row.
    std::int64_t row = 0;
    try {
        for_each_posting_row(side.path(), format, [&](const CsvRow& each) {
            // Throwing ends the reading at the wanted row. Found does not derive from
            // std::exception, so the handler for real errors cannot take it.
            if (++row == seq) throw Found{each.line()};
        });
    } catch (const Found& found) {
        return side.path() + ":" + std::to_string(found.line);
    } catch (const std::exception&) {
        // Changed since it was read: the row's number is what is left.
    }
    return posting;
}

FileKind file_kind(const std::string& path) {
    // Standard input is not looked at, since bytes taken here would be lost to the reader that
    // follows.
    if (path == "-") return FileKind::Other;
    if (has_sqlite_header(path)) return FileKind::Database;
    std::ifstream in{path, std::ios::binary};
    std::array<char, 3> bom{};
    in.read(bom.data(), 3);
    if (!(in.gcount() == 3 && bom[0] == '\xEF' && bom[1] == '\xBB' && bom[2] == '\xBF')) {
        // A file shorter than three bytes has set the stream's fail bit by now. For the two bytes
        // "{}", get() below would fail without this and the file would count as Other, not Json.
        in.clear();
        in.seekg(0);
    }
    char c = 0;
    // The first byte that is no blank decides; an empty file or one of blanks alone is Other.
    while (in.get(c)) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        return c == '{' ? FileKind::Json : FileKind::Other;
    }
    return FileKind::Other;
}

OursSide read_ours(const std::string& path, const SavedRunChoice& run, ModuleOnDemand& module) {
    const FileKind kind = file_kind(path);
    if (kind == FileKind::Database) {
        SavedSide saved = read_saved_run(path, run);
        // Taken before the side is moved into the result below.
        OursPeriod period = period_of(saved.side.facts());
        return {std::move(saved.side),
                std::make_unique<DatabaseInputs>(
                    std::move(saved.connection),
                    db::RunChoice{saved.run.period, saved.run.payroll_type}, saved.run.run_id),
                std::move(period),
                std::nullopt,
                {}};
    }
    if (run.id) throw SourceError{path + ": not a database; --run needs one"};
    // Run files and result documents can both be JSON, so the first key decides: "calls" or
    // "queue" means a result document, and anything else goes on to the run file reader.
    if (kind == FileKind::Json && is_result_document(path)) {
        // A result document holds no loans to look up, so there are no inputs, and it leaves our
        // period empty.
        return {read_result_document(path), nullptr, {}, std::nullopt, {}};
    }
    if (kind == FileKind::Other && path != "-") {
        // Text that is no JSON: the run file reader would only see a syntax error.
        std::ifstream in{path, std::ios::binary};
        std::string first(64, '\0');
        in.read(first.data(), static_cast<std::streamsize>(first.size()));
        // Cut to what was read: a file of 10 bytes would otherwise leave 54 NULs, which the tests
        // below would take for its text.
        first.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        // Asked before the general refusal below, which such a file would also meet, so that the
        // message names the encoding.
        if (const std::string_view encoding = wide_text_encoding(first); !encoding.empty()) {
            throw SourceError{path + ": " +
                              wide_text_error(encoding, "the run file", "a Windows shell writes")};
        }
        // An empty or blank start is let through, and the run file reader has the say on it.
        if (first.find_first_not_of(" \t\r\n") != std::string::npos) {
            throw SourceError{path +
                              ": not a run file, a database or a result document, which OURS "
                              "must be; a postings CSV can only be the REFERENCE"};
        }
    }
    return run_file_side(path, module);
}

Side read_reference(const std::string& path, const SavedRunChoice& run,
                    const PostingsFormat& format) {
    const FileKind kind = file_kind(path);
    // True as soon as one option differs from a plain CSV's defaults. Such options mean nothing to
    // a database or JSON, so they are refused there and not silently ignored.
    const bool csv_format = !format.columns.empty() || !format.has_header ||
                            format.numbers.decimal || format.numbers.thousands != '\0' ||
                            format.period;
    if (kind != FileKind::Other && csv_format) {
        throw SourceError{path +
                          ": not a postings CSV; --columns, --no-header, --decimal, "
                          "--thousands and --reference-period need one"};
    }
    // Only the side is moved out; the connection closes with the temporary, as no loans of the
    // reference are looked up later.
    if (kind == FileKind::Database) return std::move(read_saved_run(path, run).side);
    if (run.id) throw SourceError{path + ": not a database; --reference-run needs one"};
    if (kind == FileKind::Json) return read_result_document(path);
    return read_postings_csv(path, format);
}

std::string OursPeriod::description() const {
    // Borrows the wording of period_description: code "A", year "2024" and month "3" read "period
    // A (year 2024, month 3)".
    SourceFacts facts;
    facts.period = code;
    facts.year = year;
    facts.month = month;
    const std::string text = period_description(facts);
    return text.empty() ? "no period" : text;
}

bool names_period(std::string_view value, const OursPeriod& period) {
    // The code must match letter for letter; failing that, year and month are compared as numbers,
    // so "2024-03" names a period of year "2024" and month "3". An empty code matches nothing
    // here, not even an empty value.
    if (!period.code.empty() && value == period.code) return true;
    const std::optional<int> year = whole_number(period.year);
    const std::optional<int> month = whole_number(period.month);
    if (!year || !month) return false;
    const std::optional<YearMonth> named = year_month_of(value);
    return named && named->year == *year && named->month == *month;
}

// Answers in three steps: by year and month when both sides have them, then by a CSV's period
// column, then by the period codes. No value means it cannot be told, which callers must keep
// apart from false.
std::optional<bool> same_period(const Side& one, const Side& other) {
    const SourceFacts& a = one.facts();
    const SourceFacts& b = other.facts();
    const auto year_month = [](const SourceFacts& facts) -> std::optional<YearMonth> {
        const std::optional<int> year = whole_number(facts.year);
        const std::optional<int> month = whole_number(facts.month);
        if (!year || !month) return std::nullopt;
        return YearMonth{*year, *month};
    };
    const std::optional<YearMonth> first = year_month(a);
    const std::optional<YearMonth> second = year_month(b);
    if (first && second) return first->year == second->year && first->month == second->month;
    // A postings CSV's period column against the other side's period.
    for (const auto& [csv, run] : {std::pair{&one, &b}, std::pair{&other, &a}}) {
        if (csv->kind() != SourceKind::PostingsCsv || csv->periods().empty()) continue;
        const OursPeriod period{run->period, run->year, run->month};
        if (!period.known()) return std::nullopt;
        // One foreign value is enough for false: a column with "202403" and "202404" is not of
        // year 2024, month 3.
        return std::all_of(csv->periods().begin(), csv->periods().end(),
                           [&](const auto& value) { return names_period(value.first, period); });
    }
    // Codes are compared only between two sides that are no CSV and both have one; an empty code
    // would otherwise equal another empty one.
    if (one.kind() == SourceKind::PostingsCsv || other.kind() == SourceKind::PostingsCsv ||
        a.period.empty() || b.period.empty()) {
        return std::nullopt;
    }
    return a.period == b.period;
}

void check_reference_period(const OursSide& ours, const Side& reference) {
    // Each distinct value comes with the line it was first seen on, as Side::add_period keeps the
    // first. A reference without period values passes unchecked.
    for (const auto& [value, line] : reference.periods()) {
        if (names_period(value, ours.period)) continue;
        const std::string place = reference.path() + ":" + std::to_string(line);
        const std::string theirs = place + ": the reference's period " + quoted_text(value);
        // Told apart from a mismatch: with no period on our side there is nothing to hold the
        // value against, and it is refused all the same.
        if (!ours.period.known()) {
            throw SourceError{theirs + " cannot be checked: " + ours.side.description() +
                              " tells no period; --reference-period picks the reference's "
                              "rows of one period"};
        }
        throw SourceError{theirs + " is not ours: " + ours.side.description() + " is of " +
                          ours.period.description() +
                          "; --reference-period picks the reference's rows of one period"};
    }
}

}  // namespace talvo::standin::compare
