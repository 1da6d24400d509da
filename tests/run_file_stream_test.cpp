// A run file settled while it is read: the loans reach the settlement with
// everything they depend on, whatever the order of the document's keys, and
// an unusable file is told exactly as when it is read whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/records.h"
#include "run_process.h"
#include "standin/output/report.h"
#include "standin/output/result_json.h"
#include "standin/output/result_spool.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/run_file/run_file_stream.h"

namespace talvo::standin {
namespace {

using test_support::TempDir;
using test_support::write_file;

// What a settlement was handed: per call, each loan as "PRESTAMO/concept index/balances".
struct Settled {
    // Built by describe(), in the order next() gave the loans. When the settlement is called
    // again, only the last call's loans stay here.
    std::vector<std::string> loans;
    // Goes up by one at each call of the settlement, so a test can tell a file settled once from
    // one begun again.
    int calls = 0;
    std::string glo_ano;
};

// Flattens a loan to one string, so that a single comparison covers its number, the concept its
// index leads to and its balances. std::to_string() writes six decimals for a double: loan P-1
// with index 1 (B) and a balance of 5 on A gives "P-1/B/A=5.000000".
std::string describe(const RunData& data, const Loan& loan) {
    std::string text{records::get(loan.record, records::MSP_PRESTAMO)};
    text +=
        "/" + std::string{records::get(data.concepts[loan.concept_index], records::CMP_CONCEPTO)};
    for (const Balance& balance : loan.balances)
        text += "/" + balance.concept_code + "=" + std::to_string(balance.balance);
    return text;
}

// Runs read_and_settle() with a settlement that only records what it is handed. Errors are not
// caught here: a RunFileError goes to message_of() or to the test itself. The balance table is
// left unnamed, as the balances are checked through each loan's own list.
Settled settle_file(const std::string& path, bool fail_settling = false) {
    Settled settled;
    read_and_settle(path, [&](const RunData& data, LoanSource& loans, const BalanceTable&) {
        ++settled.calls;
        // A repeated call starts from the first loan again, so the loans of the call before would
        // otherwise be counted twice.
        settled.loans.clear();
        settled.glo_ano = data.glo_ano;
        // One Loan serves for the whole loop and next() fills it anew, so what is kept of a loan
        // has to be copied out by describe() before the next turn.
        Loan loan;
        while (loans.next(loan)) {
            settled.loans.push_back(describe(data, loan));
            // Thrown after the first loan, while the source may still have loans to give and the
            // rest of the file may be unread.
            if (fail_settling) throw std::runtime_error("settlement failed");
        }
    });
    return settled;
}

// Catches RunFileError alone: another exception leaves the function and fails the test that called
// it. The text returned on success stands for "no error", so callers can compare it like a
// message.
std::string message_of(const std::string& path) {
    try {
        settle_file(path);
    } catch (const RunFileError& error) {
        return error.what();
    }
    return "(read without error)";
}

// The same as message_of() for read_run_file(), which takes no settlement. Its message is the one
// the streamed reading has to match.
std::string whole_message_of(const std::string& path) {
    try {
        read_run_file(path);
    } catch (const RunFileError& error) {
        return error.what();
    }
    return "(read without error)";
}

// The position in this list is the concept index: A is 0, B is 1.
const std::string kConcepts = R"("concepts": [{"CMP:CONCEPTO": "A"}, {"CMP:CONCEPTO": "B"}])";
// P-2 comes before P-1 here and the other way round in kLoans, so balances paired by position
// instead of by loan number would show up in kExpected.
const std::string kBalances = R"("balances": [{"loan": "P-2", "concept": "B", "balance": 7}, )"
                              R"({"loan": "P-1", "concept": "A", "balance": 5}])";
// The concept of each loan differs from the concept of its balance (P-1 is of B, its balance on
// A), so mixing up the two changes the described text.
const std::string kLoans =
    R"("loans": [{"concept": "B", "MSP:PRESTAMO": "P-1"}, {"concept": "A", "MSP:PRESTAMO": "P-2"}])";
// In the order of kLoans, not of the balances.
const std::vector<std::string> kExpected = {"P-1/B/A=5.000000", "P-2/A/B=7.000000"};

TEST(RunFileStream, SettlesOnceWhenTheLoansComeLast) {
    const TempDir dir;
    write_file(dir.file("run.json"),
               "{\"GLO:ANO\": \"2024\", " + kConcepts + ", " + kBalances + ", " + kLoans + "}");
    const Settled settled = settle_file(dir.file("run.json"));
    EXPECT_EQ(settled.calls, 1);
    EXPECT_EQ(settled.loans, kExpected);
    EXPECT_EQ(settled.glo_ano, "2024");
}

TEST(RunFileStream, SettlesOnceWhenTheLoansComeBeforeWhatTheyNeed) {
    const TempDir dir;
    // The first two orders can be settled and are run in the loop. The third gives "balances"
    // twice and is kept for the error check at the end.
    const std::string orders[] = {
        "{" + kLoans + ", " + kConcepts + ", " + kBalances + ", \"GLO:ANO\": \"2024\"}",
        "{" + kConcepts + ", " + kLoans + ", " + kBalances + ", \"GLO:ANO\": \"2024\"}",
        // Balances on both sides of the loans.
        "{\"GLO:ANO\": \"2024\", " + kConcepts +
            R"(, "balances": [{"loan": "P-2", "concept": "B", "balance": 7}], )" + kLoans +
            R"(, "CPR:RECORD": {}, "settings": {})" +
            R"(, "balances": [{"loan": "P-1", "concept": "A", "balance": 5}]})",
    };
    // Stops before the third order, which is not a usable file.
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(orders[i]);
        write_file(dir.file("run.json"), orders[i]);
        const Settled settled = settle_file(dir.file("run.json"));
        EXPECT_EQ(settled.calls, 1);
        EXPECT_EQ(settled.loans, kExpected);
        EXPECT_EQ(settled.glo_ano, "2024");
    }
    // A key given twice is an error even across the loans.
    write_file(dir.file("run.json"), orders[2]);
    EXPECT_EQ(message_of(dir.file("run.json")), dir.file("run.json") + ": balances: duplicate key");
}

// The three bytes EF BB BF before the brace are the UTF-8 byte order mark, which is not part of
// the JSON text. The newline after the closing brace must be accepted as well.
TEST(RunFileStream, ReadsAFileThatBeginsWithAByteOrderMark) {
    const TempDir dir;
    write_file(dir.file("run.json"),
               "\xEF\xBB\xBF{" + kConcepts + ", " + kBalances + ", " + kLoans + "}\n");
    const Settled settled = settle_file(dir.file("run.json"));
    EXPECT_EQ(settled.loans, kExpected);
}

TEST(RunFileStream, TellsAnUnusableFileAsReadingItWholeDoes) {
    const TempDir dir;
    const std::string valid_start = "{" + kConcepts + ", " + kBalances + ", " + kLoans;
    // The first five go wrong only after complete loans: a cut literal, bytes after the document,
    // a lone surrogate as an escape and as raw bytes, and an overlong encoding. Then come loans of
    // unlisted concepts, with the loans after and before the concepts, a concept code given twice,
    // a balance given twice, and two numbers out of range: 1e400 is past the largest double,
    // 18446744073709551616 is 2^64, one more than 64 unsigned bits hold.
    const std::string texts[] = {
        valid_start + ", \"GLO:MES\": tru}",
        valid_start + "}\n" + std::string(1, '\0') + "x",
        valid_start + R"(, "GLO:MES": "\udc00"})",
        valid_start + ", \"GLO:MES\": \"\xED\xA0\x80\"}",
        valid_start + ", \"GLO:MES\": \"\xC0\xAF\"}",
        R"({"concepts": [{}], "loans": [{"concept": ""}, {"concept": "X"}, {"concept": "Y"}]})",
        R"({"loans": [{"concept": "Y"}, {"concept": "X"}], "concepts": [{}]})",
        "{" + kLoans + R"(, "concepts": [{"CMP:CONCEPTO": "A"}, {"CMP:CONCEPTO": "A"}]})",
        R"({"balances": [{"loan": "P", "concept": "C", "balance": 1},)"
        R"( {"loan": "P", "concept": "C", "balance": 1}], "loans": []})",
        "{" + kConcepts + R"(, "loans": [{"concept": "A", "MSP:Cuota": 1e400}]})",
        "{" + kConcepts + R"(, "loans": [{"concept": "A", "MSP:Per_I": 18446744073709551616}]})",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        write_file(dir.file("run.json"), text);
        const std::string message = message_of(dir.file("run.json"));
        // Without this check, a file that both readers accept would pass the comparison below, as
        // both would return the same text for success.
        EXPECT_NE(message, "(read without error)");
        EXPECT_EQ(message, whole_message_of(dir.file("run.json")));
    }
}

// Documents larger than the reader's buffer, on many lines or on one, with
// texts that hold quotes, brackets and commas where the buffer is refilled,
// and a text longer than the buffer.
TEST(RunFileStream, ReadsADocumentLargerThanItsBufferWhateverItsLines) {
    const TempDir dir;
    constexpr int kLoanCount = 30000;  // about 2.5 MB
    std::vector<std::string> expected;
    // The newline is put before each element and after the document. With the empty string the
    // same document is one single line.
    for (const char* const newline : {"\n", ""}) {
        SCOPED_TRACE(*newline == '\0' ? "one line" : "many lines");
        std::string balances = R"("balances": [)";
        std::string loans = R"("loans": [)";
        // The vector outlives the round, so the second one has to start empty.
        expected.clear();
        for (int i = 0; i < kLoanCount; ++i) {
            // Escaped, the number reads P-<i>"],{: once unescaped.
            const std::string number = "P-" + std::to_string(i) + R"(\"],{:)";
            const char* const code = i % 2 == 0 ? "A" : "B";
            if (i > 0) {
                balances += ",";
                loans += ",";
            }
            // The text is i followed by ".5", and the expected value is i + 0.5, which a double
            // holds exactly. For i = 3 the file says 3.5 and the loan is described as
            // P-3"],{:/B/B=3.500000.
            balances += newline + std::string{R"({"loan": ")"} + number + R"(", "concept": ")" +
                        code + R"(", "balance": )" + std::to_string(i) + ".5}";
            // The std::string in the middle is needed: two plain character pointers cannot be
            // added.
            loans += newline + std::string{R"({"concept": ")"} + code + R"(", "MSP:PRESTAMO": ")" +
                     number + R"(", "MSP:Cuota": )" + std::to_string(i) + "}";
            expected.push_back("P-" + std::to_string(i) + "\"],{:/" + code + "/" + code + "=" +
                               std::to_string(i + 0.5));
        }
        write_file(dir.file("run.json"),
                   "{" + kConcepts + ", " + balances + "], " + loans + "]}" + newline);
        const Settled settled = settle_file(dir.file("run.json"));
        EXPECT_EQ(settled.calls, 1);
        EXPECT_EQ(settled.loans, expected);
    }
    // 3 << 20 is 3145728, the size the message must give. The document has no concepts for its
    // loans either, but the text comes first and is the error expected.
    const std::string long_text(3 << 20, 'x');
    write_file(dir.file("run.json"), "{\"GLO:MES\": \"" + long_text + "\", " + kLoans + "}");
    const std::string message = message_of(dir.file("run.json"));
    EXPECT_NE(message.find(": GLO:MES: text of 3145728 bytes does not fit"), std::string::npos)
        << message;
    EXPECT_EQ(message, whole_message_of(dir.file("run.json")));
}

// A pipe gives its bytes once; the reader copies the loans that need reading again.
class Fifo {
public:
    // The writing needs a thread of its own, because opening a pipe for writing waits until
    // someone opens it for reading. The thread uses path_ through this, so the object must stay
    // where it is; its std::thread member and its destructor keep it from being copied or moved.
    Fifo(const TempDir& dir, std::string text) : path_(dir.file("pipe.json")) {
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
        writer_ = std::thread{[this, text = std::move(text)] {
            std::ofstream out{path_, std::ios::binary};
            out << text;
        }};
    }
    ~Fifo() {
        // Joined before the path is removed: a writer that had not yet opened the pipe would
        // otherwise create a regular file in its place. If nobody ever opens the pipe for reading,
        // this waits forever.
        writer_.join();
        std::remove(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    // Declared before writer_, so that it is built before the thread that reads it starts.
    std::string path_;
    std::thread writer_;
};

TEST(RunFileStream, ReadsAPipeOnceWhateverItNeeds) {
    const TempDir dir;
    {
        // The loans come before the concepts and balances they need, and the pipe cannot be
        // rewound to read them again.
        const Fifo fifo{dir, "{" + kLoans + ", " + kConcepts + ", " + kBalances + "}"};
        EXPECT_EQ(settle_file(fifo.path()).loans, kExpected);
    }
    {
        const Fifo fifo{dir, "{" + kLoans + ",\n \"GLO:ANO\": tru}"};
        // On the second line the blank is column 1, the key with its quotes takes 2 to 10, the
        // colon 11, a blank 12 and "tru" 13 to 15. Column 16 is the brace found where the "e"
        // should be.
        EXPECT_EQ(message_of(fifo.path()),
                  fifo.path() + ": line 2, column 16: syntax error: invalid literal");
    }
}

// `talvo run <(...)`: the command looks for a database only in a regular file.
TEST(RunFileStream, TheCommandSettlesARunFileFromAPipe) {
    const TempDir dir;
    const std::string run = "{" + kConcepts + ", " + kLoans + "}";
    write_file(dir.file("run.json"), run);
    const auto from_file = test_support::run_process(TALVO_CLI_PATH, {"run", dir.file("run.json")});
    // Made only after the run on the regular file: its thread waits for the command below to open
    // the pipe.
    const Fifo fifo{dir, run};
    const auto from_pipe = test_support::run_process(TALVO_CLI_PATH, {"run", fifo.path()});
    EXPECT_EQ(from_pipe.exit_status, 0) << from_pipe.err;
    // The same report past its first line, which names the source.
    const auto past_source = [](const std::string& out) { return out.substr(out.find('\n')); };
    EXPECT_EQ(past_source(from_pipe.out), past_source(from_file.out));
}

TEST(RunFileStream, AFileThatCannotBeUsedWinsOverAFailedSettlement) {
    const TempDir dir;
    // GLO:MES is a number where a text is needed, and it stands after the loans. The settlement
    // has already failed on the first loan if it was started by then, yet the file's error must be
    // the one that comes out.
    write_file(dir.file("bad.json"), "{" + kConcepts + ", " + kLoans + ", \"GLO:MES\": 3}");
    EXPECT_THROW(settle_file(dir.file("bad.json"), true), RunFileError);
    write_file(dir.file("good.json"), "{" + kConcepts + ", " + kLoans + "}");
    EXPECT_THROW(
        {
            try {
                settle_file(dir.file("good.json"), true);
            } catch (const RunFileError&) {
                // EXPECT_THROW alone would also accept a RunFileError if that is a kind of
                // std::runtime_error. Caught here, it is reported and goes no further, so the
                // outer check fails too.
                ADD_FAILURE() << "the file is usable";
            }
        },
        std::runtime_error);
}

// A call with the given parts and a fixed employee and service call, so that the tests vary only
// what they are about. The layout test replaces the employee.
CallResult call_of(std::string prestamo, std::vector<EntryBuffer> postings,
                   std::vector<std::string> trace, std::int32_t per_i) {
    CallResult call;
    call.loan = std::move(prestamo);
    call.employee = "E-1";
    call.postings = std::move(postings);
    call.trace = std::move(trace);
    call.per_i = per_i;
    call.services = {
        {Service::O_SLDMSP, {std::string{"P"}, std::uint8_t{1}, std::monostate{}}, 12.5}};
    return call;
}

// The buffer starts value-initialised, so the fields that are not set here hold no leftover bytes.
EntryBuffer entry(std::string_view code, double amount) {
    EntryBuffer buffer{};
    records::set(buffer, records::TAB_N_Concepto, code);
    records::set(buffer, records::TAB_N_Valor, amount);
    return buffer;
}

TEST(ResultSpool, WritesWhatTheWholeRunWould) {
    RunResult result;
    result.calls.push_back(
        call_of("P-1", {entry("INT", 18088), entry("PRES", 50000)}, {" first line", "second"}, 30));
    // The smallest 32-bit integer, written as a subtraction because 2147483648 does not fit an int
    // before the minus sign applies. This call also has neither postings nor trace.
    result.calls.push_back(call_of("P-0000000002", {}, {}, -2147483647 - 1));
    // Enough calls to fill more than one block of the files.
    for (int i = 0; i < 3000; ++i)
        result.calls.push_back(call_of("L" + std::to_string(i), {entry("CARG", 0.1 * i)}, {}, i));
    // The queue is the postings of the calls in call order. The spool is handed only the calls, so
    // it has to arrive at the same queue by itself.
    for (const CallResult& call : result.calls)
        result.queue.insert(result.queue.end(), call.postings.begin(), call.postings.end());

    std::ostringstream report;
    write_report(result, report);
    std::ostringstream document;
    write_result_json(result, document);

    for (const auto output : {ResultSpool::Output::Report, ResultSpool::Output::Json}) {
        ResultSpool spool{output, true};
        for (const CallResult& call : result.calls) spool.add(call);
        std::ostringstream out;
        spool.write(out);
        EXPECT_EQ(out.str(), output == ResultSpool::Output::Report ? report.str() : document.str());
        // Only P-1 has a trace. Its lines come back in order, each ended by a newline and with the
        // leading blank kept, whichever output is made.
        EXPECT_EQ(spool.trace_text(), " first line\nsecond\n");
    }

    // The document going out as it is made: the same bytes, and an output
    // that fails is an error.
    std::ostringstream direct;
    ResultSpool streamed{ResultSpool::Output::Json, false, &direct};
    for (const CallResult& call : result.calls) streamed.add(call);
    // Given the same stream the spool has been writing to, so that the end of the document follows
    // what add() sent out.
    streamed.write(direct);
    EXPECT_EQ(direct.str(), document.str());
    std::ostringstream closed;
    // With badbit set, each insertion into the stream fails.
    closed.setstate(std::ios::badbit);
    ResultSpool failing{ResultSpool::Output::Json, false, &closed};
    // The whole loop is inside the check, since the error may come from a later add() than the
    // first. It has to come before write() is called.
    EXPECT_THROW(for (const CallResult& call : result.calls) failing.add(call), SpoolError);
}

// The report's lines laid out before a column grew are laid out again: the
// same report as the two rounds of write_report(), whatever the cells hold.
TEST(ResultSpool, LaysOutAgainWhatWasLaidOutBeforeAColumnGrew) {
    RunResult result;
    const auto add = [&result](CallResult call, std::string empleado) {
        call.employee = std::move(empleado);
        // Copied before the call is moved into the result, as its postings can no longer be relied
        // on afterwards.
        result.queue.insert(result.queue.end(), call.postings.begin(), call.postings.end());
        result.calls.push_back(std::move(call));
    };
    // Traced calls and cells of every kind before each column grows: a loan
    // number like a trace line, characters of two and three bytes, a cut
    // character, a control character, trailing blanks in a cell and in a
    // trace line, empty cells at the end of a row, a call without postings.
    add(call_of("  trace: no trace", {entry("INT", 1)}, {"a trace  ", "  trace: b"}, 7), "");
    // The number holds a two-byte character and ends in the first byte of another; the code is one
    // character of three bytes. Counting bytes instead of characters would give these cells
    // another width.
    add(call_of("Pr\xC3\xA9stamo\xC3", {entry("\xE2\x82\xAC", 2), entry("PRES", 30)}, {"x"}, 30),
        "E-\x01");
    add(call_of("P-7   ", {}, {}, 0), "E-100");
    // Forty narrow rows to be laid out before the wider cells below arrive.
    for (int i = 0; i < 40; ++i) add(call_of("L" + std::to_string(i), {entry("C", i)}, {}, i), "E");
    add(call_of("P-8", {entry("LONGER CODE", 1e20)}, {"after the amount grew"}, 1), "E-1");
    add(call_of("P-9", {entry("I", 0.5), entry("J", -2)}, {}, 2147483647), "E-\xC3\xA9\xC3\xA9");
    add(call_of("P-10", {entry("K", 3)}, {"last"}, -1), "EMPLOYEE WIDER STILL");
    // A narrow row after the last growth, which has to be padded to the widths reached by then.
    add(call_of("P-11", {entry("K", 4)}, {}, 5), "E");

    std::ostringstream report;
    write_report(result, report);
    ResultSpool spool{ResultSpool::Output::Report, false};
    for (const CallResult& call : result.calls) spool.add(call);
    std::ostringstream out;
    spool.write(out);
    EXPECT_EQ(out.str(), report.str());
    // These two make sure that the lines resembling trace lines really are in the report, so that
    // the equality above has compared them.
    EXPECT_NE(report.str().find("  trace: b\n"), std::string::npos);
    EXPECT_NE(report.str().find("  trace: no trace"), std::string::npos);
}

}  // namespace
}  // namespace talvo::standin
