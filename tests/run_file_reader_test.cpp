// What a good run file puts into the buffers and the run's data, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "standin/run_file/run_file_reader.h"

namespace talvo::standin {
namespace {

namespace rec = talvo::records;

// Reads a run file from memory. A RunFileError is not caught, so a text that is refused fails the
// test that called this.
RunFile read_text(const std::string& text) {
    std::istringstream in{text};
    return read_run_file("run.json", in);
}

using Bytes = std::vector<unsigned char>;

// The stored form of a text: its bytes followed by a NUL. The NUL counts as part of the field, so
// a text that fills its room of 20 takes 21 bytes.
Bytes text_bytes(std::string_view text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

Bytes real_bytes(double value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Four bytes, lowest first: 30 gives 1E 00 00 00. The parameter is unsigned so that a negative
// value can be written as its two's complement pattern; -2147483648 is 0x80000000 and gives 00 00
// 00 80.
Bytes integer_bytes(std::uint32_t value) {
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

// A date takes four bytes: day, month, then the year with its low byte first. 2024 is 0x07E8, so
// 15 January 2024 gives 0F 01 E8 07.
Bytes date_bytes(unsigned day, unsigned month, unsigned year) {
    return {static_cast<unsigned char>(day), static_cast<unsigned char>(month),
            static_cast<unsigned char>(year & 0xFF), static_cast<unsigned char>(year >> 8)};
}

// Chooses the object of the run file that buffer_of writes the fields into, and the buffer it
// returns.
enum class Record { Loan, Concept, Period, PayrollType };

// One row: the fields to give, and the bytes they must leave at one place in an otherwise zero
// buffer.
struct FieldCase {
    const char* name;
    Record record;
    std::string fields;  // the members of the record's object
    // Counted in bytes from the start of the record's buffer.
    std::size_t offset;
    Bytes bytes;  // what the buffer holds there; every other byte stays zero
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds the smallest run file that holds `fields` in the chosen record, reads it, and returns a
// copy of that record's whole buffer. The copy is needed because the run it comes from is gone
// when the function returns.
Bytes buffer_of(Record record, const std::string& fields) {
    switch (record) {
        case Record::Loan: {
            // The empty concept object has the code "", which the loan's concept "" refers to;
            // without it the loan would be refused. `fields` follows a comma here and must not be
            // empty.
            const RunFile run =
                read_text(R"({"concepts": [{}], "loans": [{"concept": "", )" + fields + "}]}");
            return {run.loans.at(0).record.begin(), run.loans.at(0).record.end()};
        }
        case Record::Concept: {
            // A concept needs no loan to refer to it, so the required "loans" can stay empty.
            const RunFile run = read_text(R"({"loans": [], "concepts": [{)" + fields + "}]}");
            return {run.data.concepts.at(0).begin(), run.data.concepts.at(0).end()};
        }
        case Record::Period: {
            const RunFile run = read_text(R"({"loans": [], "CPR:RECORD": {)" + fields + "}}");
            return {run.data.period.begin(), run.data.period.end()};
        }
        case Record::PayrollType: {
            const RunFile run = read_text(R"({"loans": [], "TNM:RECORD": {)" + fields + "}}");
            return {run.data.payroll_type.begin(), run.data.payroll_type.end()};
        }
    }
    // Not reached for the four enumerators. An empty buffer would fail the size check in the test
    // below.
    return {};
}

class RunFileFields : public testing::TestWithParam<FieldCase> {};

// Compares the entire buffer, so a value written at the wrong offset, with the wrong length or
// over a neighbouring field shows up as well as a wrong value.
TEST_P(RunFileFields, FillTheirBytesAndNoOthers) {
    const FieldCase& c = GetParam();
    const Bytes buffer = buffer_of(c.record, c.fields);
    Bytes expected(buffer.size(), 0);
    // Has to be fatal: the copy below would otherwise write past the end of `expected`.
    ASSERT_LE(c.offset + c.bytes.size(), expected.size());
    // The cast gives the iterator a signed distance, which avoids a sign conversion warning.
    std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + static_cast<long>(c.offset));
    EXPECT_EQ(buffer, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RunFileFields,
    testing::Values(FieldCase{"BlanksKept", Record::Loan, R"("MSP:EMPLEADO": "  E 17 ")", 0,
                              text_bytes("  E 17 ")},
                    FieldCase{"FullRoom", Record::Loan, R"("MSP:EMPLEADO": "12345678901234567890")",
                              0, text_bytes("12345678901234567890")},
                    FieldCase{"Utf8AsGiven", Record::Loan, R"("MSP:PRESTAMO": "A\u00f1o-\u20ac")",
                              21, text_bytes("A\xC3\xB1o-\xE2\x82\xAC")},
                    FieldCase{"OneCharacterRoom", Record::Loan, R"("MSP:Pag_Interes": "V")", 127,
                              text_bytes("V")},
                    FieldCase{"EmptyText", Record::Concept, R"("CMP:CPTO_C": "")", 69,
                              text_bytes("")},
                    FieldCase{"ConceptCodeFullRoom", Record::Concept,
                              R"("CMP:CONCEPTO": "012345678")", 36, text_bytes("012345678")},
                    FieldCase{"InterestConcept", Record::Concept, R"("CMP:CPTO_I": "INT ")", 46,
                              text_bytes("INT ")}));

// Reals take eight bytes and may start at odd offsets such as 51, so they cannot be reached
// through an aligned double pointer. A real keeps the sign of -0 even without a decimal point,
// while the integer field stores plain zero. An integer may be written with a point or exponent as
// long as its value is whole: 3.000e1 and 300E-1 are both 30. 18446744073709551615 has no exact
// double and is stored as the nearest one.
INSTANTIATE_TEST_SUITE_P(
    Numbers, RunFileFields,
    testing::Values(
        FieldCase{"RealFromInteger", Record::Loan, R"("MSP:I": 24)", 129, real_bytes(24)},
        FieldCase{"RealAtOddOffset", Record::Concept, R"("CMP:Vlr_I_Exc": 0.1)", 51,
                  real_bytes(0.1)},
        FieldCase{"RealNegative", Record::Loan, R"("MSP:Cuota": -50000.25)", 167,
                  real_bytes(-50000.25)},
        FieldCase{"RealNegativeZero", Record::Loan, R"("MSP:Vlr_Base": -0.0)", 82,
                  real_bytes(-0.0)},
        FieldCase{"RealNegativeZeroWithoutPoint", Record::Loan, R"("MSP:Vlr_Base": -0)", 82,
                  real_bytes(-0.0)},
        FieldCase{"RealExponent", Record::Loan, R"("MSP:MONTO_T": 1.5E+3)", 90, real_bytes(1500)},
        FieldCase{"RealLargeInteger", Record::Loan, R"("MSP:ACUM_PAG": 18446744073709551615)", 98,
                  real_bytes(18446744073709551615.0)},
        FieldCase{"RealTiny", Record::Loan, R"("MSP:Prc_Cargo": 5e-324)", 175, real_bytes(5e-324)},
        FieldCase{"RealsOfPayrollType", Record::PayrollType,
                  R"("TNM:Fct_Den": 30, "TNM:Fct_Num": 1, "TNM:Dias": 30)", 36,
                  [] {
                      // The three fields lie back to back, so one row covers 24 bytes: 30 at
                      // offset 36, 1 at 44 and 30 at 52.
                      Bytes bytes = real_bytes(30);
                      for (const double v : {1.0, 30.0}) {
                          const Bytes more = real_bytes(v);
                          bytes.insert(bytes.end(), more.begin(), more.end());
                      }
                      return bytes;
                  }()},
        FieldCase{"Integer", Record::Loan, R"("MSP:Per_I": 30)", 145, integer_bytes(30)},
        FieldCase{"IntegerWrittenAsReal", Record::Loan, R"("MSP:Per_I": 30.0)", 145,
                  integer_bytes(30)},
        FieldCase{"IntegerWithExponent", Record::Loan, R"("MSP:Per_I": 3e1)", 145,
                  integer_bytes(30)},
        FieldCase{"IntegerWithZerosAfterThePoint", Record::Loan, R"("MSP:Per_I": 3.000e1)", 145,
                  integer_bytes(30)},
        FieldCase{"IntegerWithNegativeExponent", Record::Loan, R"("MSP:Per_I": 300E-1)", 145,
                  integer_bytes(30)},
        FieldCase{"IntegerZeroWithExponent", Record::Loan, R"("MSP:Per_I": 0.0e-999999999999)", 145,
                  integer_bytes(0)},
        FieldCase{"IntegerMaximum", Record::Loan, R"("MSP:Per_I": 2147483647)", 145,
                  integer_bytes(0x7FFFFFFF)},
        FieldCase{"IntegerMinimum", Record::Loan, R"("MSP:Per_I": -2147483648)", 145,
                  integer_bytes(0x80000000)},
        FieldCase{"IntegerMinimumAsReal", Record::Loan, R"("MSP:Per_I": -2147483648.0)", 145,
                  integer_bytes(0x80000000)},
        FieldCase{"IntegerNegativeZero", Record::Loan, R"("MSP:Per_I": -0.0)", 145,
                  integer_bytes(0)},
        FieldCase{"IntegerNegativeZeroWithoutPoint", Record::Loan, R"("MSP:Per_I": -0)", 145,
                  integer_bytes(0)}));

// Covers both ends of the accepted years, 0001 and 9999, and the leap day of 2000, a century year
// that is a leap year because 400 divides it. Null and the empty text both mean no date and leave
// four zero bytes. Those two rows give a second field as well, so that there are non-zero bytes to
// check and reading is seen to go on after the missing date.
INSTANTIATE_TEST_SUITE_P(
    Dates, RunFileFields,
    testing::Values(FieldCase{"Date", Record::Loan, R"("MSP:F_Prestamo": "2024-01-15")", 78,
                              date_bytes(15, 1, 2024)},
                    FieldCase{"LeapDay", Record::Loan, R"("MSP:F_Ult_Int": "2024-02-29")", 161,
                              date_bytes(29, 2, 2024)},
                    FieldCase{"FirstYear", Record::Period, R"("CPR:F_Ini": "0001-01-01")", 203,
                              date_bytes(1, 1, 1)},
                    FieldCase{"LastYear", Record::Period, R"("CPR:F_Fin": "9999-12-31")", 207,
                              date_bytes(31, 12, 9999)},
                    FieldCase{"CenturyLeapDay", Record::Period, R"("CPR:F_Fin": "2000-02-29")", 207,
                              date_bytes(29, 2, 2000)},
                    FieldCase{"NullIsNoDate", Record::Loan,
                              R"("MSP:F_Ult_Int": null, "MSP:Per_I": 1)", 145, integer_bytes(1)},
                    FieldCase{"EmptyIsNoDate", Record::Period,
                              R"("CPR:F_Ini": "", "CPR:F_Fin": "2024-03-31")", 207,
                              date_bytes(31, 3, 2024)}));

// Reads a file from disk and takes the values back out with rec::get, so the reader and the field
// definitions in rec have to agree on place and type. The expected values repeat the content of
// example-run.json and have to change along with it.
TEST(RunFileData, HoldsTheExampleRun) {
    const RunFile run = read_run_file(std::string{TALVO_TEST_DATA_DIR "/e2e/example-run.json"});
    EXPECT_EQ(run.data.glo_ano, "2024");
    EXPECT_EQ(run.data.glo_mes, "03");
    // 1 March 2024: day, month, then 0x07E8 with the low byte first.
    EXPECT_EQ(rec::get(run.data.period, rec::CPR_F_Ini).bytes,
              (std::array<unsigned char, 4>{1, 3, 0xE8, 0x07}));
    EXPECT_EQ(rec::get(run.data.period, rec::CPR_F_Fin).bytes,
              (std::array<unsigned char, 4>{31, 3, 0xE8, 0x07}));
    EXPECT_EQ(rec::get(run.data.payroll_type, rec::TNM_Dias), 30.0);
    EXPECT_EQ(rec::get(run.data.payroll_type, rec::TNM_Fct_Num), 1.0);
    EXPECT_EQ(rec::get(run.data.payroll_type, rec::TNM_Fct_Den), 30.0);
    EXPECT_EQ(run.data.settings,
              (NameMap<std::string>{{"MSP:DEBUGTALVO", "0"}, {"MSP:TpCalcInt", "N"}}));
    EXPECT_EQ(run.data.concept_settings,
              (NameMap<NameMap<std::string>>{{"INT", {{"MSP:TipInt", "A"}, {"MSP:NPer", "12"}}}}));
    // Fatal, because the next line takes element 0.
    ASSERT_EQ(run.data.concepts.size(), 1u);
    const auto& concept_record = run.data.concepts[0];
    EXPECT_EQ(rec::get(concept_record, rec::CMP_CONCEPTO), "PRES");
    EXPECT_EQ(rec::get(concept_record, rec::CMP_CPTO_I), "INT");
    EXPECT_EQ(rec::get(concept_record, rec::CMP_CPTO_C), "");

    ASSERT_EQ(run.loans.size(), 1u);
    const Loan& loan = run.loans[0];
    const auto& loan_record = loan.record;
    EXPECT_EQ(loan.index, 0u);
    EXPECT_EQ(loan.concept_index, 0u);
    EXPECT_EQ(rec::get(loan_record, rec::MSP_EMPLEADO), "E-17");
    EXPECT_EQ(rec::get(loan_record, rec::MSP_PRESTAMO), "P-0001");
    EXPECT_EQ(rec::get(loan_record, rec::MSP_Pag_Interes), "V");
    EXPECT_EQ(rec::get(loan_record, rec::MSP_I), 24.0);
    EXPECT_EQ(rec::get(loan_record, rec::MSP_Cuota), 50000.0);
    EXPECT_EQ(rec::get(loan_record, rec::MSP_Tipo_Ano), "J");
    EXPECT_EQ(rec::get(loan_record, rec::MSP_Per_I), 30);
    EXPECT_EQ(rec::get(loan_record, rec::MSP_F_Prestamo).bytes,
              (std::array<unsigned char, 4>{15, 1, 0xE8, 0x07}));
    EXPECT_EQ(rec::get(loan_record, rec::MSP_F_Ult_Int).bytes,
              (std::array<unsigned char, 4>{29, 2, 0xE8, 0x07}));
    ASSERT_EQ(loan.balances.size(), 1u);
    EXPECT_EQ(loan.balances[0].loan, "P-0001");
    EXPECT_EQ(loan.balances[0].concept_code, "PRES");
    // Compared without a tolerance: the amount has to be the very double that this literal gives.
    EXPECT_EQ(loan.balances[0].balance, 1000000.40);
}

// Loans, concepts and balances in any order of keys; each loan gets its own
// position, its concept's position and the balances of its stored loan number.
TEST(RunFileData, LinksLoansToConceptsAndBalancesInAnyKeyOrder) {
    // Two loans share the number P-1 but have different concepts, and P-9 has no balance at all.
    const std::string loans = R"("loans": [
        {"concept": "INT", "MSP:PRESTAMO": "P-1"},
        {"concept": "", "MSP:PRESTAMO": "P-2"},
        {"MSP:PRESTAMO": "P-1", "concept": "PRES"},
        {"concept": "PRES", "MSP:PRESTAMO": "P-9"}])";
    // The middle concept has no CMP:CONCEPTO, so its code is empty and the loan with the concept
    // "" belongs to it.
    const std::string concepts = R"("concepts": [
        {"CMP:CONCEPTO": "PRES"}, {"CMP:CPTO_I": "X"}, {"CMP:CONCEPTO": "INT"}])";
    // P-3 is no loan of this run, and "P-2 " with a blank is not P-2; both balances are read
    // without an error and reach no loan. "PRES " with a blank is a concept code of its own, so it
    // is no repeat of the pair P-1 and PRES.
    const std::string balances = R"("balances": [
        {"loan": "P-2", "concept": "PRES", "balance": -7},
        {"loan": "P-1", "concept": "PRES", "balance": 100.5},
        {"loan": "P-3", "concept": "PRES", "balance": 1},
        {"loan": "P-1", "concept": "INT", "balance": 2},
        {"loan": "P-2 ", "concept": "PRES", "balance": 9},
        {"loan": "P-1", "concept": "PRES ", "balance": 3}])";
    // Loans come first, in the middle and last. In the second order the concepts follow the loans,
    // so a loan cannot be linked at the moment it is read.
    for (const std::string& text : {"{" + loans + "," + concepts + "," + balances + "}",
                                    "{" + balances + "," + loans + "," + concepts + "}",
                                    "{" + concepts + "," + balances + "," + loans + "}"}) {
        const RunFile run = read_text(text);
        // Fatal, because the arrays of expected values below have four entries and are indexed by
        // the loan's position.
        ASSERT_EQ(run.loans.size(), 4u);
        // Positions in the concepts array for the loans' codes in turn: INT is 2, the empty code
        // 1, PRES 0.
        const std::size_t concept_indexes[] = {2, 1, 0, 0};
        // Turns a loan's balances into sorted tuples, so the test does not depend on the order in
        // which the reader attaches them.
        const auto pairs_of = [](const Loan& loan) {
            std::vector<std::tuple<std::string, std::string, double>> pairs;
            for (const Balance& b : loan.balances)
                pairs.emplace_back(b.loan, b.concept_code, b.balance);
            std::sort(pairs.begin(), pairs.end());
            return pairs;
        };
        using Pairs = std::vector<std::tuple<std::string, std::string, double>>;
        // In sorted order: "PRES" comes before "PRES " because it is a prefix of it.
        const Pairs of_p1{{"P-1", "INT", 2}, {"P-1", "PRES", 100.5}, {"P-1", "PRES ", 3}};
        // Balances go by loan number alone. Both P-1 loans get all three, including those of other
        // concepts than their own, and P-9 gets none.
        const Pairs expected[] = {of_p1, {{"P-2", "PRES", -7}}, of_p1, {}};
        for (std::size_t i = 0; i < run.loans.size(); ++i) {
            EXPECT_EQ(run.loans[i].index, i);
            EXPECT_EQ(run.loans[i].concept_index, concept_indexes[i]) << i;
            EXPECT_EQ(pairs_of(run.loans[i]), expected[i]) << i;
        }
    }
}

TEST(RunFileData, KeepsGlobalsAndSettingsAsGiven) {
    // Exactly fills the room of a setting, as the 31 characters do for GLO:MES below. The error
    // tests refuse 1024 and 32, so the two sides together pin the limits.
    const std::string longest_setting(1023, 's');
    const RunFile run = read_text(R"({"loans": [], "GLO:ANO": " 2024 ", "GLO:MES": ")" +
                                  std::string(31, '3') + R"(",
        "settings": {"MSP:DEBUGTALVO": "1", "": "", "long": ")" +
                                  longest_setting +
                                  R"("},
        "concept_settings": {"": {}, "INT": {"Msp:DEBUG": "  1 "}}})");
    EXPECT_EQ(run.data.glo_ano, " 2024 ");
    EXPECT_EQ(run.data.glo_mes, std::string(31, '3'));
    // Names are kept as given too, and the empty name is an ordinary one.
    EXPECT_EQ(run.data.settings,
              (NameMap<std::string>{{"MSP:DEBUGTALVO", "1"}, {"", ""}, {"long", longest_setting}}));
    // The code "" stays in the map although it has no settings of its own.
    EXPECT_EQ(run.data.concept_settings,
              (NameMap<NameMap<std::string>>{{"", {}}, {"INT", {{"Msp:DEBUG", "  1 "}}}}));
    EXPECT_TRUE(run.loans.empty());
}

// The two records are given as empty objects, which must leave their buffers all zero, while the
// globals, settings and concepts are left out altogether.
TEST(RunFileData, LeavesEverythingNotGivenZero) {
    const RunFile run = read_text(R"({"loans": [], "CPR:RECORD": {}, "TNM:RECORD": {}})");
    EXPECT_EQ(run.data.glo_ano, "");
    EXPECT_EQ(run.data.period, PeriodBuffer{});
    EXPECT_EQ(run.data.payroll_type, PayrollTypeBuffer{});
    EXPECT_TRUE(run.data.settings.empty());
    EXPECT_TRUE(run.data.concepts.empty());
    EXPECT_TRUE(run.loans.empty());
}

TEST(RunFileLoanSource, HandsOutTheLoansInOrderThenStops) {
    RunFile run = read_text(R"({"concepts": [{}], "loans": [
        {"concept": "", "MSP:PRESTAMO": "A"}, {"concept": "", "MSP:PRESTAMO": "B"},
        {"concept": "", "MSP:PRESTAMO": "C"}]})");
    // Takes the loans over by move, so run.loans is not used after this line.
    RunFileLoanSource source{std::move(run.loans)};
    std::string order;
    Loan loan;
    // The same Loan object is filled again in each round. If anything of the previous loan stayed
    // in its number or index, the string below would show it.
    while (source.next(loan)) {
        order += rec::get(loan.record, rec::MSP_PRESTAMO);
        order += std::to_string(loan.index);
    }
    // Number and position of each loan in turn, so a wrong order, a skipped loan or a wrong index
    // changes the string.
    EXPECT_EQ(order, "A0B1C2");
    // The source has to go on answering false after its end, not just the first time.
    EXPECT_FALSE(source.next(loan));
}

}  // namespace
}  // namespace talvo::standin
