// Every way a run file can be unusable gives one message naming the file, the
// place and what is wrong; each row is a small file and the start of that message.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "made_up_input.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/run_file/run_file_stream.h"

namespace talvo::standin {
namespace {

// Reads `text` through a string stream and returns the message of the RunFileError it raises. A
// text that reads without an error gives the bracketed sentence at the end, which can match no
// expected start, since those begin with "run.json: "; the failing row then prints it. An
// exception of another type is not caught here, so it ends the test as a failure instead of
// passing for a message.
std::string error_of(const std::string& text) {
    std::istringstream in{text};
    try {
        // The name is just the label that opens the message. The bytes come from `in`, so no file
        // "run.json" has to exist, and the expected starts in the tables below have to use this
        // same label.
        read_run_file("run.json", in);
    } catch (const RunFileError& error) {
        return error.what();
    }
    return "(read without error)";
}

// A document with one loan of the concept "PRES" and `loan` as its other fields.
std::string with_loan(const std::string& loan) {
    // The concept "PRES" is both declared and used, so the reference from loan to concept holds
    // and the error under test is the one inside `loan`. The text goes in after a comma, so it has
    // to hold at least one member; an empty one would leave a trailing comma, which is a syntax
    // error. The loan is the first, so its places read "loans[0]...". As "concept" is written
    // already, a row can provoke a duplicate by giving it again.
    return R"({"concepts": [{"CMP:CONCEPTO": "PRES"}], "loans": [{"concept": "PRES", )" + loan +
           "}]}";
}

// A document whose other top-level members are `members`.
std::string with_members(const std::string& members) {
    // The empty "loans" satisfies the one required top-level key, so what is left to complain
    // about lies in `members`. As in with_loan, the text follows a comma and must not be empty.
    return R"({"loans": [], )" + members + "}";
}

// One row of the tables below: the text to read and how its message has to begin.
struct ErrorCase {
    // Shown by PrintTo when a row fails. The instantiations give no name generator, so the test
    // names themselves end in the row's position, and this is what tells a reader which row it
    // was.
    const char* name;
    std::string text;
    // Compared as a prefix, so a row may stop before wording it does not want to pin. "Empty"
    // stops after "syntax error: ", and "DateSlashes" leaves out the "(YYYY-MM-DD)" at the end.
    std::string message_start;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ErrorCase. Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class RunFileErrors : public testing::TestWithParam<ErrorCase> {};

// Runs once for each row of the five instantiations below. Both checks are non-fatal, so a row
// that has the wrong start and also a line break reports both.
TEST_P(RunFileErrors, NameTheFilePlaceAndProblem) {
    const ErrorCase& c = GetParam();
    const std::string message = error_of(c.text);
    // substr cuts at the end of a shorter message, so a message that is too short compares unequal
    // and does not throw. The whole message is streamed out because the comparison shows just its
    // first part.
    EXPECT_EQ(message.substr(0, c.message_start.size()), c.message_start) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

// One byte more than the room of 1023 that the messages below name for settings, their names and
// the texts of balances, so it is the shortest text that has to be refused there.
const std::string kLong1024(1024, 'x');

// Unknown, duplicate and missing keys. A place is written as member names joined by dots, with
// array positions in brackets counted from 0; a key with unusual characters is quoted in brackets.
// An unknown key is refused before its value is looked at: the value of "bogus" is no JSON, yet
// the key is what gets reported. A missing key is reported at the object that lacks it. In
// "MissingLoanConcept" the first loan's empty concept counts as given, so the message names
// loans[1].
INSTANTIATE_TEST_SUITE_P(
    Keys, RunFileErrors,
    testing::Values(
        ErrorCase{"UnknownTopKey", R"({"loans": [], "Loans": []})", "run.json: Loans: unknown key"},
        ErrorCase{"UnknownLoanField", with_loan(R"("MSP:Cuot": 1)"),
                  "run.json: loans[0].MSP:Cuot: unknown key"},
        ErrorCase{"FieldOfAnotherRecord", with_members(R"("CPR:RECORD": {"TNM:Dias": 30})"),
                  "run.json: CPR:RECORD.TNM:Dias: unknown key"},
        ErrorCase{"LoanKeyInAConcept", R"({"concepts": [{"concept": "PRES"}], "loans": []})",
                  "run.json: concepts[0].concept: unknown key"},
        ErrorCase{"UnknownBalanceKey",
                  with_members(R"("balances": [{"loan": "P", "concept": "C", "amount": 1}])"),
                  "run.json: balances[0].amount: unknown key"},
        ErrorCase{"KeyShownQuoted", R"({"loans": [], "my key\n": 1})",
                  R"(run.json: ["my key\u000a"]: unknown key)"},
        ErrorCase{"UnknownKeyStopsBeforeGarbage", R"({"bogus": ]]] not json at all)",
                  "run.json: bogus: unknown key"},
        ErrorCase{"DuplicateTopKey", R"({"loans": [], "loans": []})",
                  "run.json: loans: duplicate key"},
        ErrorCase{"DuplicateField",
                  R"({"concepts": [{}, {"CMP:CPTO_I": "A", "CMP:CPTO_I": "A"}], "loans": []})",
                  "run.json: concepts[1].CMP:CPTO_I: duplicate key"},
        ErrorCase{"DuplicateLoanConcept", with_loan(R"("concept": "PRES")"),
                  "run.json: loans[0].concept: duplicate key"},
        ErrorCase{"DuplicateSetting",
                  with_members(R"("settings": {"MSP:TpCalcInt": "N", "MSP:TpCalcInt": "N"})"),
                  "run.json: settings.MSP:TpCalcInt: duplicate key"},
        ErrorCase{"DuplicateConceptCode",
                  with_members(R"("concept_settings": {"INT": {}, "INT": {}})"),
                  "run.json: concept_settings.INT: duplicate key"},
        ErrorCase{
            "DuplicateConceptSetting",
            with_members(R"("concept_settings": {"INT": {"MSP:NPer": "1", "MSP:NPer": "1"}})"),
            "run.json: concept_settings.INT.MSP:NPer: duplicate key"},
        ErrorCase{"DuplicateBalanceKey",
                  with_members(R"("balances": [{"loan": "P", "loan": "P"}])"),
                  "run.json: balances[0].loan: duplicate key"},
        ErrorCase{"MissingLoans", "{}", R"(run.json: top level: missing key "loans")"},
        ErrorCase{"MissingLoanConcept",
                  R"({"concepts": [{}], "loans": [{"concept": ""}, {"MSP:I": 2}]})",
                  R"(run.json: loans[1]: missing key "concept")"},
        ErrorCase{"MissingBalanceAmount",
                  with_members(R"("balances": [{"loan": "P", "concept": "C"}])"),
                  R"(run.json: balances[0]: missing key "balance")"}));

// Values of the wrong JSON type. The type is judged by the value's first token: "LoanArrays"
// breaks off after its opening brackets, yet the message is about the array and not about the
// early end, and 100000 nested arrays are refused as one array. Nothing is converted, so "50000"
// in quotes is no number and a setting of 0 without quotes is no text. Null is refused for a text,
// while the wording for dates allows it. An integer field states its range even when the type is
// what is wrong.
INSTANTIATE_TEST_SUITE_P(
    Types, RunFileErrors,
    testing::Values(
        ErrorCase{"TopLevelArray", "[]", "run.json: top level: expected an object, found an array"},
        ErrorCase{"TopLevelNumber", "3", "run.json: top level: expected an object, found a number"},
        ErrorCase{"DeepArraysAtTop", std::string(100000, '[') + std::string(100000, ']'),
                  "run.json: top level: expected an object, found an array"},
        ErrorCase{"LoansObject", R"({"loans": {}})",
                  "run.json: loans: expected an array, found an object"},
        ErrorCase{"LoanNumber", R"({"loans": [1]})",
                  "run.json: loans[0]: expected an object, found a number"},
        ErrorCase{"LoanArrays", R"({"loans": [[[[[[)",
                  "run.json: loans[0]: expected an object, found an array"},
        ErrorCase{"ConceptOfLoanArrays", R"({"loans": [{"MSP:I": 1, "concept": [[[[[[)",
                  "run.json: loans[0].concept: expected a string, found an array"},
        ErrorCase{"ConceptOfLoanNumber", R"({"concepts": [{}], "loans": [{"concept": 1}]})",
                  "run.json: loans[0].concept: expected a string, found a number"},
        ErrorCase{"TextNumber", with_loan(R"("MSP:EMPLEADO": 17)"),
                  "run.json: loans[0].MSP:EMPLEADO: expected a string, found a number"},
        ErrorCase{"TextNull", with_loan(R"("MSP:PRESTAMO": null)"),
                  "run.json: loans[0].MSP:PRESTAMO: expected a string, found null"},
        ErrorCase{"RealString",
                  R"({"concepts": [{}], "loans": [{"concept": ""}, {"concept": ""},)"
                  R"( {"concept": ""}, {"concept": "", "MSP:Cuota": "50000"}]})",
                  "run.json: loans[3].MSP:Cuota: expected a number, found a string"},
        ErrorCase{"RealBoolean", with_members(R"("TNM:RECORD": {"TNM:Dias": true})"),
                  "run.json: TNM:RECORD.TNM:Dias: expected a number, found a boolean"},
        ErrorCase{"IntegerString", with_loan(R"("MSP:Per_I": "30")"),
                  "run.json: loans[0].MSP:Per_I: expected an integer within the 32-bit signed "
                  "range, found a string"},
        ErrorCase{
            "DateNumber", with_members(R"("CPR:RECORD": {"CPR:F_Fin": 20240331})"),
            R"(run.json: CPR:RECORD.CPR:F_Fin: expected a date ("YYYY-MM-DD") or null, found a number)"},
        ErrorCase{"RecordArray", with_members(R"("TNM:RECORD": [])"),
                  "run.json: TNM:RECORD: expected an object, found an array"},
        ErrorCase{"GlobalNumber", with_members(R"("GLO:ANO": 2024)"),
                  "run.json: GLO:ANO: expected a string, found a number"},
        ErrorCase{"SettingsArray", with_members(R"("settings": [])"),
                  "run.json: settings: expected an object, found an array"},
        ErrorCase{"SettingNumber", with_members(R"("settings": {"MSP:DEBUGTALVO": 0})"),
                  "run.json: settings.MSP:DEBUGTALVO: expected a string, found a number"},
        ErrorCase{"ConceptSettingsOfCodeText", with_members(R"("concept_settings": {"INT": "A"})"),
                  "run.json: concept_settings.INT: expected an object, found a string"},
        ErrorCase{"ConceptSettingNumber",
                  with_members(R"("concept_settings": {"INT": {"MSP:NPer": 12}})"),
                  "run.json: concept_settings.INT.MSP:NPer: expected a string, found a number"},
        ErrorCase{"BalanceAmountString",
                  with_members(R"("balances": [{"loan": "P", "concept": "C", "balance": "1"}])"),
                  "run.json: balances[0].balance: expected a number, found a string"},
        ErrorCase{"BalanceLoanNumber", with_members(R"("balances": [{"loan": 1}])"),
                  "run.json: balances[0].loan: expected a string, found a number"},
        ErrorCase{"ConceptsObject", with_members(R"("concepts": {})"),
                  "run.json: concepts: expected an array, found an object"}));

// Right type, unusable value. Rooms count bytes: eleven Ñ are 22 bytes in UTF-8 and do not fit 20.
// Of a NUL and an overrun, the one met first is reported, with bytes counted from 1, so the NUL
// after "P-0002" is byte 7. Integers are judged by their written digits: 21474836470000000001e-10
// is 2147483647.0000000001, which a double would round to the permitted maximum. Numbers are shown
// as spelled. An overflow is reported before the type, as for 1e400 where a loan object belongs.
INSTANTIATE_TEST_SUITE_P(
    Values, RunFileErrors,
    testing::Values(
        ErrorCase{"TextOverRoom", with_loan(R"("MSP:EMPLEADO": "123456789012345678901")"),
                  "run.json: loans[0].MSP:EMPLEADO: text of 21 bytes does not fit its room of 20"},
        ErrorCase{"TextOverRoomInBytes", with_loan(R"("MSP:EMPLEADO": "ÑÑÑÑÑÑÑÑÑÑÑ")"),
                  "run.json: loans[0].MSP:EMPLEADO: text of 22 bytes does not fit its room of 20"},
        ErrorCase{"TextOverRoomBeforeNul",
                  with_loan(R"("MSP:Tipo_Ano": "123456789012345678901\u0000")"),
                  "run.json: loans[0].MSP:Tipo_Ano: text of 21 bytes does not fit its room of 20"},
        // A NUL would cut the text where the host reads it.
        ErrorCase{"NulInText", with_loan(R"("MSP:PRESTAMO": "P-0002\u0000X")"),
                  "run.json: loans[0].MSP:PRESTAMO: text holds a NUL at byte 7"},
        ErrorCase{"NulWithinRoomAfterIt",
                  with_loan(R"("MSP:Tipo_Ano": "J\u0000this part is longer than the room")"),
                  "run.json: loans[0].MSP:Tipo_Ano: text holds a NUL at byte 2"},
        ErrorCase{"NulInGlobal", with_members(R"("GLO:ANO": "2024\u0000")"),
                  "run.json: GLO:ANO: text holds a NUL at byte 5"},
        ErrorCase{"NulInSetting", with_members(R"("settings": {"MSP:DEBUGTALVO": "1\u0000 cut"})"),
                  "run.json: settings.MSP:DEBUGTALVO: text holds a NUL at byte 2"},
        ErrorCase{"NulInSettingName", with_members(R"("settings": {"MSP:Debug\u0000": "1"})"),
                  R"(run.json: settings["MSP:Debug\u0000"]: name holds a NUL at byte 10)"},
        ErrorCase{
            "NulInBalanceLoan",
            with_members(R"("balances": [{"loan": "P\u0000", "concept": "C", "balance": 1}])"),
            "run.json: balances[0].loan: text holds a NUL at byte 2"},
        // Names are bound as the largest room bounds values: none the module asks is longer.
        ErrorCase{"SettingNameOverRoom",
                  with_members(R"("settings": {")" + kLong1024 + R"(": "1"})"),
                  "run.json: settings[\"" + std::string(64, 'x') +
                      "\"...]: name of 1024 bytes does not fit its room of 1023"},
        ErrorCase{"ConceptCodeOfSettingsOverRoom",
                  with_members(R"("concept_settings": {")" + kLong1024 + R"(": {}})"),
                  "run.json: concept_settings[\"" + std::string(64, 'x') +
                      "\"...]: name of 1024 bytes does not fit its room of 1023"},
        ErrorCase{"BalanceConceptOverRoom",
                  with_members(R"("balances": [{"loan": "P", "concept": ")" + kLong1024 +
                               R"(", "balance": 1}])"),
                  "run.json: balances[0].concept: text of 1024 bytes does not fit its room of "
                  "1023"},
        ErrorCase{"OneCharacterField", with_loan(R"("MSP:Pag_Interes": "VA")"),
                  "run.json: loans[0].MSP:Pag_Interes: text of 2 bytes does not fit its room of 1"},
        ErrorCase{
            "ConceptCodeOverRoom", R"({"concepts": [{"CMP:CONCEPTO": "0123456789"}], "loans": []})",
            "run.json: concepts[0].CMP:CONCEPTO: text of 10 bytes does not fit its room of 9"},
        ErrorCase{"GlobalOverRoom", with_members(R"("GLO:MES": ")" + std::string(32, '3') + R"(")"),
                  "run.json: GLO:MES: text of 32 bytes does not fit its room of 31"},
        ErrorCase{"SettingOverRoom",
                  with_members(R"("settings": {"MSP:TpCalcInt": ")" + kLong1024 + R"("})"),
                  "run.json: settings.MSP:TpCalcInt: text of 1024 bytes does not fit its room "
                  "of 1023"},
        ErrorCase{
            "ConceptSettingOverRoom",
            with_members(R"("concept_settings": {"": {"MSP:TipInt": ")" + kLong1024 + R"("}})"),
            R"(run.json: concept_settings[""].MSP:TipInt: text of 1024 bytes)"},
        ErrorCase{
            "NotALeapDay", with_members(R"("CPR:RECORD": {"CPR:F_Fin": "2023-02-29"})"),
            R"(run.json: CPR:RECORD.CPR:F_Fin: "2023-02-29" is not a calendar date (YYYY-MM-DD))"},
        ErrorCase{"DateWithoutLeadingZero", with_loan(R"("MSP:F_Prestamo": "2024-1-15")"),
                  R"(run.json: loans[0].MSP:F_Prestamo: "2024-1-15" is not a calendar date)"},
        ErrorCase{"DateWithTime", with_loan(R"("MSP:F_Ult_Int": "2024-01-15T00:00")"),
                  R"(run.json: loans[0].MSP:F_Ult_Int: "2024-01-15T00:00" is not a calendar date)"},
        ErrorCase{"DateYearZero", with_loan(R"("MSP:F_Ult_Int": "0000-01-01")"),
                  R"(run.json: loans[0].MSP:F_Ult_Int: "0000-01-01" is not a calendar date)"},
        ErrorCase{"DateMonth13", with_members(R"("CPR:RECORD": {"CPR:F_Ini": "2024-13-01"})"),
                  R"(run.json: CPR:RECORD.CPR:F_Ini: "2024-13-01" is not a calendar date)"},
        ErrorCase{"DateDayZero", with_members(R"("CPR:RECORD": {"CPR:F_Ini": "2024-01-00"})"),
                  R"(run.json: CPR:RECORD.CPR:F_Ini: "2024-01-00" is not a calendar date)"},
        ErrorCase{"DateSlashes", with_members(R"("CPR:RECORD": {"CPR:F_Ini": "2024/01/01"})"),
                  R"(run.json: CPR:RECORD.CPR:F_Ini: "2024/01/01" is not a calendar date)"},
        ErrorCase{"DateSigned", with_members(R"("CPR:RECORD": {"CPR:F_Ini": "+024-01-01"})"),
                  R"(run.json: CPR:RECORD.CPR:F_Ini: "+024-01-01" is not a calendar date)"},
        ErrorCase{"DateBlank", with_members(R"("CPR:RECORD": {"CPR:F_Ini": " "})"),
                  R"(run.json: CPR:RECORD.CPR:F_Ini: " " is not a calendar date)"},
        ErrorCase{"DateNulOnly", with_members(R"("CPR:RECORD": {"CPR:F_Ini": "\u0000"})"),
                  R"(run.json: CPR:RECORD.CPR:F_Ini: "\u0000" is not a calendar date)"},
        ErrorCase{"RealOverflow", with_loan(R"("MSP:Cuota": 1e400)"),
                  "run.json: loans[0].MSP:Cuota: 1e400 is not a finite number"},
        ErrorCase{"RealNegativeOverflow",
                  R"({"concepts": [{"CMP:Vlr_Minimo": -1.5e309}], "loans": []})",
                  "run.json: concepts[0].CMP:Vlr_Minimo: -1.5e309 is not a finite number"},
        ErrorCase{"BalanceOverflow",
                  with_members(R"("balances": [{"loan": "P", "concept": "C", "balance": 1},)"
                               R"( {"balance": 1e999}])"),
                  "run.json: balances[1].balance: 1e999 is not a finite number"},
        ErrorCase{"OverflowAsArrayElement", R"({"loans": [{"concept": ""}, 1e400]})",
                  "run.json: loans[1]: 1e400 is not a finite number"},
        ErrorCase{"IntegerWithFraction", with_loan(R"("MSP:Per_I": 30.5)"),
                  "run.json: loans[0].MSP:Per_I: expected an integer within the 32-bit signed "
                  "range, found 30.5"},
        // Nearer 30 than any other real, but no integer all the same.
        ErrorCase{"IntegerWithFractionBeyondARealsDigits",
                  with_loan(R"("MSP:Per_I": 30.0000000000000001)"),
                  "run.json: loans[0].MSP:Per_I: expected an integer within the 32-bit signed "
                  "range, found 30.0000000000000001"},
        ErrorCase{"IntegerWithFractionInItsExponent",
                  with_loan(R"("MSP:Per_I": 21474836470000000001e-10)"),
                  "run.json: loans[0].MSP:Per_I: expected an integer within the 32-bit signed "
                  "range, found 21474836470000000001e-10"},
        ErrorCase{"IntegerOverMaximum", with_loan(R"("MSP:Per_I": 2147483648)"),
                  "run.json: loans[0].MSP:Per_I: expected an integer within the 32-bit signed "
                  "range, found 2147483648"},
        ErrorCase{"IntegerUnderMinimum", with_loan(R"("MSP:Per_I": -2147483649)"),
                  "run.json: loans[0].MSP:Per_I: expected an integer within the 32-bit signed "
                  "range, found -2147483649"},
        ErrorCase{"IntegerAsLargeReal", with_loan(R"("MSP:Per_I": 3e9)"),
                  "run.json: loans[0].MSP:Per_I: expected an integer within the 32-bit signed "
                  "range, found 3e9"},
        ErrorCase{"IntegerBeyond64Bits", with_loan(R"("MSP:Per_I": 18446744073709551616)"),
                  "run.json: loans[0].MSP:Per_I: expected an integer within the 32-bit signed "
                  "range, found 18446744073709551616"}));

// Rules between parts of the file. A balance is identified by loan and concept together, whatever
// the order of its keys. With the loans B, A, B, A the first repeat in file order is balances[2];
// a check that went through sorted names would meet A first and name balances[3]. Codes match byte
// for byte, so "PRES " is not "PRES". A concept without CMP:CONCEPTO has the empty code: a loan
// with the concept "" needs such a concept, and two of them clash.
INSTANTIATE_TEST_SUITE_P(
    References, RunFileErrors,
    testing::Values(
        ErrorCase{
            "BalancePairTwice",
            with_members(R"("balances": [{"loan": "P-1", "concept": "PRES", "balance": 1},)"
                         R"( {"loan": "P-1", "concept": "INT", "balance": 2},)"
                         R"( {"concept": "PRES", "balance": 3, "loan": "P-1"}])"),
            R"(run.json: balances[2]: loan "P-1" with concept "PRES" is given already in balances[0])"},
        ErrorCase{
            "FirstRepeatedPairInFileOrder",
            with_members(R"("balances": [{"loan": "B", "concept": "", "balance": 1},)"
                         R"( {"loan": "A", "concept": "", "balance": 1},)"
                         R"( {"loan": "B", "concept": "", "balance": 1},)"
                         R"( {"loan": "A", "concept": "", "balance": 1}])"),
            R"(run.json: balances[2]: loan "B" with concept "" is given already in balances[0])"},
        ErrorCase{"LoanOfNoConcept",
                  R"({"concepts": [{"CMP:CONCEPTO": "PRES"}],)"
                  R"( "loans": [{"concept": "PRES"}, {"concept": "PRE"}]})",
                  R"(run.json: loans[1].concept: "PRE" matches no CMP:CONCEPTO of concepts)"},
        ErrorCase{"LoanConceptWithBlankIsExact",
                  R"({"loans": [{"concept": "PRES "}], "concepts": [{"CMP:CONCEPTO": "PRES"}]})",
                  R"(run.json: loans[0].concept: "PRES " matches no CMP:CONCEPTO of concepts)"},
        // A no-break space and a byte order mark, which would show as a blank and as nothing.
        ErrorCase{
            "LoanConceptWithInvisibleCharactersIsShownEscaped",
            "{\"loans\": [{\"concept\": \"\xEF\xBB\xBFPRES\xC2\xA0\"}], \"concepts\": "
            "[{\"CMP:CONCEPTO\": \"PRES\"}]}",
            R"(run.json: loans[0].concept: "\ufeffPRES\u00a0" matches no CMP:CONCEPTO of concepts)"},
        ErrorCase{"LoanWithoutConcepts", R"({"loans": [{"concept": ""}]})",
                  R"(run.json: loans[0].concept: "" matches no CMP:CONCEPTO of concepts)"},
        ErrorCase{"SharedConceptCode",
                  R"({"loans": [], "concepts": [{"CMP:CONCEPTO": "PRES"}, {"CMP:CONCEPTO": "INT"},)"
                  R"( {"CMP:CPTO_I": "I", "CMP:CONCEPTO": "PRES"}]})",
                  R"(run.json: concepts[2].CMP:CONCEPTO: "PRES" is also the code of concepts[0])"},
        ErrorCase{"TwoBlankConceptCodes", R"({"loans": [], "concepts": [{}, {"CMP:CPTO_I": "I"}]})",
                  R"(run.json: concepts[1].CMP:CONCEPTO: "" is also the code of concepts[0])"}));

// Lines and columns count from 1, and columns count bytes. The place is the byte that could not be
// accepted: in `{"loans": [tru]}` the literal starts at column 12 and fails at 15, on the bracket
// that stands where the "e" belongs. Input that ends early is placed one past its last byte,
// column 12 for an 11-byte text, or column 1 of the next line after a line feed. Rows with a NUL
// join std::string pieces, because a string built from a plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Syntax, RunFileErrors,
    testing::Values(
        ErrorCase{"Empty", "", "run.json: line 1, column 1: syntax error: "},
        ErrorCase{"InvalidLiteral", R"({"loans": [tru]})",
                  "run.json: line 1, column 15: syntax error: invalid literal"},
        ErrorCase{"InvalidLiteralAtEndOfLine", "{\n  \"loans\": [\n    tru\n  ]\n}",
                  "run.json: line 3, column 8: syntax error: invalid literal"},
        ErrorCase{"ErrorBeyondTheFirstBlocks",
                  [] {
                      std::string text = "{\"concepts\": [{}], \"loans\": [\n";
                      for (int i = 0; i < 5000; ++i) text += "{\"concept\": \"\"},\n";
                      return text + "  tru]}";
                  }(),
                  "run.json: line 5002, column 6: syntax error: invalid literal"},
        ErrorCase{"CarriageReturnsAreNoLineEnds", "{\r\n\"loans\": [\r\n  nul]}",
                  "run.json: line 3, column 6: syntax error: invalid literal"},
        ErrorCase{"Truncated", R"({"loans": [)",
                  "run.json: line 1, column 12: syntax error: unexpected end of input"},
        ErrorCase{"TruncatedAfterNewline", "{\n\"loans\": [\n",
                  "run.json: line 3, column 1: syntax error: unexpected end of input"},
        ErrorCase{
            "TruncatedInString", R"({"loans": [], "GLO:ANO": "20)",
            "run.json: line 1, column 29: syntax error: invalid string: missing closing quote"},
        ErrorCase{"MissingColon", R"({"loans" [])",
                  "run.json: line 1, column 10: syntax error: unexpected '['; expected ':'"},
        ErrorCase{"InvalidUtf8InString", "{\"loans\": [], \"GLO:ANO\": \"\xC3(\"}",
                  "run.json: line 1, column 27: syntax error: invalid string: ill-formed UTF-8 "
                  "byte"},
        ErrorCase{
            "InvalidUtf8InKey", "{\"\xFF\": 1}",
            "run.json: line 1, column 3: syntax error: invalid string: ill-formed UTF-8 byte"},
        ErrorCase{"LoneSurrogate", R"({"loans": [], "GLO:ANO": "\ud800"})",
                  "run.json: line 1, column 27: syntax error: invalid string: a \\u escape of a "
                  "lone surrogate"},
        ErrorCase{"LoneLowSurrogate", R"({"loans": [], "GLO:ANO": "\udc00"})",
                  "run.json: line 1, column 34: syntax error: invalid string: a \\u escape of a "
                  "lone surrogate"},
        ErrorCase{"ControlCharacterInString", "{\"loans\": [], \"GLO:ANO\": \"a\tb\"}",
                  "run.json: line 1, column 28: syntax error: invalid string: control character"},
        ErrorCase{"TrailingGarbage", R"({"loans": []} x)",
                  "run.json: line 1, column 15: syntax error: unexpected 'x'; expected end of "
                  "input"},
        // The parser takes a NUL byte for the end of input; a NUL is no end of the file.
        ErrorCase{"NulAfterDocument", std::string{R"({"loans": []})"} + '\0' + "trailing",
                  "run.json: line 1, column 14: syntax error: unexpected NUL byte; expected end "
                  "of input"},
        ErrorCase{"NulOnlyAfterDocument", std::string{"{\"loans\": []}\n  "} + '\0',
                  "run.json: line 2, column 3: syntax error: unexpected NUL byte; expected end "
                  "of input"},
        ErrorCase{"NulsBeyondTheFirstBlock",
                  std::string{R"({"loans": []} )"} + std::string(200000, '\0'),
                  "run.json: line 1, column 15: syntax error: unexpected NUL byte; expected end "
                  "of input"},
        ErrorCase{
            "SecondDocument", "{\"loans\": []}\n{}",
            "run.json: line 2, column 1: syntax error: unexpected '{'; expected end of input"},
        ErrorCase{"TrailingComma", R"({"loans": [],})",
                  "run.json: line 1, column 14: syntax error: unexpected '}'; expected a key in "
                  "double quotes"}));

using test_support::MadeUpInput;

// Checks two things for each input: the start of the message, and how many bytes the reader took
// before it gave up. The second is what catches a reader that finds the right error but first
// loads the whole input.
TEST(RunFileErrorsOfHugeInput, StopAtTheFirstWrongTokenWithoutReadingOn) {
    // This is 209715200 bytes. The shift is done in unsigned int, where the value still fits, and
    // the result is then widened.
    constexpr std::size_t k200MB = 200u << 20;
    struct Case {
        std::string prefix;
        char filler;
        // Again just the start of the message. It begins with "big.json", the label that this test
        // passes to read_run_file.
        std::string message;
        // Upper limit for buffer.handed_out() after the read. It is far below the size of the
        // input and far above the few bytes that decide most cases, so the reader is free to fetch
        // its input in blocks.
        std::size_t most_read;
    };
    // For inputs that a token near the start already rules out.
    constexpr std::size_t k1MB = std::size_t{1} << 20;
    // For a text or name without an end. The reader has to pass its own bound of 4 MiB before it
    // can refuse these, so a limit of 1 MiB could not hold.
    constexpr std::size_t k16MB = std::size_t{16} << 20;
    // The columns of the last two rows lie about 6.2 MiB into the input, past the 4 MiB the
    // message speaks of. They differ by 2 because the prefixes do, 26 bytes against 28: the place
    // depends on where the long text starts. A change to either prefix moves its column by as
    // much.
    const Case cases[] = {
        {"[", '[', "big.json: top level: expected an object, found an array", k1MB},
        {R"({"loans": [{"concept": )", '[',
         "big.json: loans[0].concept: expected a string, found an array", k1MB},
        // /dev/zero, `yes`, a file of "x": no byte of them can begin a run file.
        {std::string(1, '\0'), '\0',
         "big.json: line 1, column 1: syntax error: unexpected NUL byte", k1MB},
        {"y\n", 'y', "big.json: line 1, column 1: syntax error: unexpected 'y'", k1MB},
        {"x", 'x', "big.json: line 1, column 1: syntax error: unexpected 'x'", k1MB},
        // A text or a name that never ends is held only up to a bound.
        {R"({"loans": [], "GLO:ANO": ")", 'x',
         "big.json: line 1, column 6464980: a text or number longer than 4 MiB", k16MB},
        {R"({"loans": [], "settings": {")", 'n',
         "big.json: line 1, column 6464982: a text or number longer than 4 MiB", k16MB},
    };
    for (const Case& c : cases) {
        // Made anew in each round, so that the count checked at the end belongs to this case. It
        // is declared before the stream, which merely borrows it and must not outlive it.
        MadeUpInput buffer{c.prefix, c.filler, k200MB};
        std::istream in{&buffer};
        try {
            read_run_file("big.json", in);
            // Does not leave the loop: the byte count of this case and the remaining cases are
            // still checked.
            ADD_FAILURE() << c.message;
        } catch (const RunFileError& error) {
            EXPECT_EQ(std::string{error.what()}.substr(0, c.message.size()), c.message);
        }
        // Stands outside the try block, so the limit is checked whether or not the read raised an
        // error.
        EXPECT_LE(buffer.handed_out(), c.most_read);
    }
}

// Standard input is read once, as it comes: what cannot be a run file stops
// it at once, however much more there is.
TEST(RunFileErrorsOfHugeInput, StopStandardInputAtTheFirstWrongByte) {
    // The first byte is a NUL, as in the third case above, but here the input arrives through
    // std::cin, which the reader picks for itself.
    MadeUpInput buffer{std::string(1, '\0'), '\0', std::size_t{200} << 20};
    // std::cin is global and keeps a pointer to whatever buffer it is given, so the old one is
    // saved here to be put back before `buffer` goes out of scope. Setting the buffer also clears
    // the stream's error state.
    std::streambuf* const saved = std::cin.rdbuf(&buffer);
    std::string message;
    try {
        // The path "-" stands for standard input. The callback is empty because the test looks at
        // the error alone and has no use for the run data, loans or balances it would be handed.
        read_and_settle("-", [](const RunData&, LoanSource&, const BalanceTable&) {});
    } catch (const RunFileError& error) {
        // Kept for later, so that std::cin gets its buffer back before a check runs. If nothing is
        // thrown the message stays empty and the comparison below fails.
        message = error.what();
    }
    // Has to come before the end of the test, or std::cin would be left pointing at a destroyed
    // local buffer that later tests might read from.
    std::cin.rdbuf(saved);
    // Compares the whole message, unlike the cases above, so the closing "expected a value" is
    // pinned here too. The input is called "standard input" and not "-".
    EXPECT_EQ(message,
              "standard input: line 1, column 1: syntax error: unexpected NUL byte; expected a "
              "value");
    EXPECT_LE(buffer.handed_out(), std::size_t{1} << 20);
}

// A stream that fails after its first bytes.
class FailingInput : public std::streambuf {
protected:
    // The first call hands out ten bytes and the next one throws, which imitates a device that
    // breaks off in mid-file. When std::istream's own read functions make the call, they catch the
    // exception and set badbit, so code that reads through them sees a bad stream and has to tell
    // that from a normal end.
    int_type underflow() override {
        if (given_) throw std::runtime_error("device gone");
        given_ = true;
        // The end pointer is ten bytes in, which leaves out the terminating NUL in text_[10];
        // otherwise the reader would meet a NUL byte after the text.
        setg(text_, text_, text_ + 10);
        // underflow returns the current character without consuming it. to_int_type keeps a
        // character apart from the end-of-file value.
        return traits_type::to_int_type(text_[0]);
    }

private:
    // Ten characters and their NUL. The array is not const because setg takes pointers to plain
    // char.
    char text_[11] = R"({"loans": )";
    // Set once the ten bytes are handed out; from then on underflow throws.
    bool given_ = false;
};

// The bytes received, `{"loans": `, are a correct beginning that breaks off. Taken for a normal
// end of input they would give a syntax error like the "Truncated" row, which would blame the file
// for a failure of the device.
TEST(RunFileErrorsOfReading, AreReportedAsCannotRead) {
    FailingInput buffer;
    std::istream in{&buffer};
    try {
        read_run_file("run.json", in);
        ADD_FAILURE() << "read without error";
    } catch (const RunFileError& error) {
        // rfind with position 0 can match at the very start alone, so a result of 0 means "begins
        // with". The reason that follows is left open and is shown if the check fails.
        EXPECT_EQ(std::string{error.what()}.rfind("run.json: cannot read: ", 0), 0u)
            << error.what();
    }
}

// Uses the overload that takes a path and opens the file itself. The three cases are a name that
// does not exist, a directory, and a path that goes on below a regular file; each must give the
// system's reason and not a syntax error.
TEST(RunFileErrorsOfReading, NameThePathAndTheReason) {
    // The macro has to expand to a string literal, as it is joined to "/reader" by placing the two
    // side by side.
    const std::string data = TALVO_TEST_DATA_DIR "/reader";
    struct Case {
        std::string path;
        std::string message;
    };
    // The second case matters because some systems let a directory be opened and report the
    // problem at the first read. The third depends on minimal_run.json being there as a regular
    // file; without it the reason would be a missing file.
    const Case cases[] = {
        {data + "/no such file.json",
         data + "/no such file.json: cannot read: no such file or directory"},
        {data, data + ": cannot read: is a directory"},
        {data + "/minimal_run.json/x", data + "/minimal_run.json/x: cannot read: not a directory"},
    };
    for (const Case& c : cases) {
        try {
            read_run_file(c.path);
            ADD_FAILURE() << c.path;
        } catch (const RunFileError& error) {
            // Compares the text and not the pointers, since one side is a std::string. The message
            // has to match in full, reason included.
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

// The same swap of std::cin's buffer as above, here for the overload of read_run_file that takes a
// path.
TEST(RunFileErrorsOfReading, NameStandardInputSo) {
    std::istringstream text{"[]"};
    // The stream `text` still owns its buffer and std::cin just borrows it until it is put back
    // below.
    std::streambuf* const saved = std::cin.rdbuf(text.rdbuf());
    std::string message;
    try {
        read_run_file(std::string{"-"});
    } catch (const RunFileError& error) {
        // Checked after std::cin has its own buffer again; an empty message means that nothing was
        // thrown.
        message = error.what();
    }
    std::cin.rdbuf(saved);
    EXPECT_EQ(message, "standard input: top level: expected an object, found an array");
}

}  // namespace
}  // namespace talvo::standin
