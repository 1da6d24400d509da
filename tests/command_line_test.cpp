// The `talvo` command end to end: the real binary, its standard output,
// standard error and exit status.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "key_orders.h"
#include "run_process.h"
#include "talvo_command.h"

namespace {

using talvo::test_support::ProcessResult;
using talvo::test_support::read_file;
using talvo::test_support::TempDir;
using talvo::test_support::write_file;
using Args = std::vector<std::string>;

const std::string kData = TALVO_TEST_DATA_DIR "/e2e/";
// The run most tests here settle with the fake module: twelve loans whose postings and trace lines
// can be worked out in the test from the loan's index alone.
const std::string kTraced = kData + "traced-run.json";
const std::string kFakeModule = TALVO_FAKE_MODULE_PATH;

using talvo::test_support::talvo;

// The command and the module go in front, so a caller gives just the options and the run file.
// `args` is taken by value because it is changed here.
ProcessResult fake_run(Args args) {
    args.insert(args.begin(), {"run", "--module", kFakeModule});
    return talvo(args);
}

// One line on standard error, "talvo: " first, nothing on standard output.
void expect_failure(const ProcessResult& result, int status, const std::string& mention) {
    EXPECT_EQ(result.exit_status, status);
    EXPECT_EQ(result.out, "");
    // rfind() from position 0 can match at the start alone, so this asks whether the text begins
    // with the prefix.
    EXPECT_EQ(result.err.rfind("talvo: ", 0), 0u) << result.err;
    // Guards the next check, which an empty text would pass: npos on one side, 0 - 1 wrapped to
    // the same value on the other.
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_NE(result.err.find(mention), std::string::npos) << result.err;
}

TEST(CommandLine, UsageErrorsExitWith2AndOneMessage) {
    // Where a case names kTraced as its run file, that file is usable, so the complaint has to
    // come from the options. An option that takes a value takes whatever follows: in `run --trace
    // RUN.json` the run file becomes the trace's FILE and none is left to settle, which the
    // message says outright. A suggestion leaves out a value joined by "=", as with --tarce=t.txt.
    const struct {
        Args args;
        std::string mention;
    } cases[] = {
        {{}, "no command given; commands: run, "},
        {{"frobnicate"}, "unknown command frobnicate; commands: run, "},
        {{"rnu", kTraced}, "unknown command rnu (did you mean run?); commands: run, "},
        {{"--hepl"}, "unknown option --hepl (did you mean --help?)"},
        {{"run", "--threads", "0", kTraced}, "--threads: must be a whole number from 1"},
        {{"run", "--threads", "2", "--explain", "P-1", kTraced}, "--explain settles on one thread"},
        {{"run", "--Json", kTraced}, "unknown option --Json (did you mean --json?)"},
        {{"run", "--tarce=t.txt", kTraced}, "unknown option --tarce (did you mean --trace?)"},
        {{"run", "--explian", "P-1", kTraced},
         "unknown option --explian (did you mean --explain?)"},
        {{"run", "--bogus", kTraced}, "unknown option --bogus; see talvo run --help"},
        {{"run", "--trace", kTraced}, "--trace took " + kTraced + " as its FILE"},
        {{"run", "--json", "--trace", kTraced}, "--trace took " + kTraced + " as its FILE"},
        {{"run", "--trace", "-", kTraced}, "--trace -: the trace goes to a file"},
        {{"run", "--trace", kTraced, kTraced}, "is the run itself"},
        {{"run", "--explain", "P-1", "--json", kTraced}, "--explain writes its own text"},
        {{"run", "--save", "--json", kTraced}, "--save keeps the results in the database"},
        {{"run", "--save", "--trace", "t.txt", kTraced},
         "--save keeps the results in the database"},
        {{"run"}, "RUN.json"},
        {{"run", "--bogus", kTraced}, "--bogus"},
        {{"run", kTraced, "extra.json"}, "extra.json"},
        {{"run", "--trace", "", kTraced}, "--trace"},
        {{"run", "--module", "", kTraced}, "--module"},
    };
    for (const auto& c : cases) {
        // Names the whole command line in a failure, since several cases expect similar mentions.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        expect_failure(talvo(c.args), 2, c.mention);
    }
}

// By whatever path, also as standard input: appending the trace would damage the run.
TEST(CommandLine, ATraceFileThatIsTheRunItselfIsRefused) {
    const TempDir dir;
    const std::string run = dir.file("run.json");
    // A copy, so that a refusal that fails to happen appends to this file and not to the test data
    // other tests read.
    write_file(run, read_file(kTraced));
    // A hard link has a name of its own and no target to follow, so comparing resolved paths would
    // not reveal it; the files themselves have to be compared.
    std::filesystem::create_hard_link(run, dir.file("linked.txt"));
    std::filesystem::create_symlink(run, dir.file("symlinked.txt"));
    // Four ways to the same file: a hard link, a symbolic link, a path through "." and one that
    // leaves the folder by ".." and comes back.
    for (const std::string& trace :
         {dir.file("linked.txt"), dir.file("symlinked.txt"), dir.path() + "/./run.json",
          dir.file("../") + std::filesystem::path{dir.path()}.filename().string() + "/run.json"}) {
        SCOPED_TRACE(trace);
        // Once with the run given by its path, once as standard input, where the command is given
        // "-" and has no path to compare with the trace's.
        expect_failure(fake_run({"--trace", trace, run}), 2, "is the run itself");
        expect_failure(talvo({"run", "--module", kFakeModule, "--trace", trace, "-"}, run), 2,
                       "is the run itself (standard input)");
    }
    EXPECT_EQ(read_file(run), read_file(kTraced));
}

// Standard output redirected to the trace file: the trace lines would be
// mixed into the report or the result document (or written over by it).
TEST(CommandLine, ATraceFileThatIsStandardOutputIsRefused) {
    const TempDir dir;
    const std::string out = dir.file("out.txt");
    std::filesystem::create_symlink(out, dir.file("linked.txt"));
    for (const std::string& trace : {out, dir.file("linked.txt")}) {
        // With --json, standard output carries the result document; with --threads=1 in its place,
        // the report. Both must be kept apart from the trace.
        for (const char* json : {"--json", "--threads=1"}) {
            SCOPED_TRACE(trace + " " + json);
            // Makes the file exist before each pass, so that the symbolic link leads somewhere,
            // and empties it, so that the check below sees this pass alone.
            write_file(out, "");
            // The last two arguments are the files standard input and standard output are
            // connected to. The command is thus never told the output's path and has to recognise
            // it from its open output.
            const ProcessResult result = talvo::test_support::run_process(
                TALVO_CLI_PATH, {"run", "--module", kFakeModule, json, "--trace", trace, kTraced},
                "/dev/null", out);
            EXPECT_EQ(result.exit_status, 2);
            EXPECT_EQ(result.err, "talvo: --trace " + trace +
                                      ": the trace goes to a file of its own, since standard "
                                      "output carries the report; name another file\n");
            // The refusal comes before any of the report is written, not after a part of it.
            EXPECT_EQ(read_file(out), "");
        }
    }
    // A trace thrown away with the report is no mix.
    const ProcessResult discarded = talvo::test_support::run_process(
        TALVO_CLI_PATH, {"run", "--module", kFakeModule, "--trace", "/dev/null", kTraced},
        "/dev/null", "/dev/null");
    // Trace and output are the same device here too, so being the same file cannot be the whole
    // test for a refusal.
    EXPECT_EQ(discarded.exit_status, 0) << discarded.err;
}

// What a Windows shell's redirection writes: little-endian UTF-16 (or,
// `width` 4, UTF-32).
std::string utf16(const std::string& text, bool mark, std::size_t width = 2) {
    // The mark is FF FE, and for UTF-32 two zero bytes more: FF FE 00 00. That UTF-16's mark
    // begins UTF-32's is why a reader has to look for UTF-32 first.
    std::string bytes = mark ? std::string{"\xFF\xFE"} + std::string(width - 2, '\0') : "";
    for (const char c : text) {
        bytes.push_back(c);
        // Pads each byte with zeros to the width: "A" becomes 41 00, or 41 00 00 00 with width 4.
        // This holds for ASCII text; a character of several UTF-8 bytes would come out as several
        // characters.
        bytes.append(width - 1, '\0');
    }
    return bytes;
}

TEST(CommandLine, AnUnusableRunFileExitsWith2AndLeavesTheTraceFileUntouched) {
    const TempDir dir;
    write_file(dir.file("kept.txt"), "earlier\n");
    // The same usable run in four encodings. Without the mark it is still recognised by its zero
    // bytes: after 7B for the opening brace comes one zero byte in UTF-16 and three in UTF-32.
    write_file(dir.file("utf16.json"), utf16(read_file(kTraced), true));
    write_file(dir.file("utf16-no-mark.json"), utf16(read_file(kTraced), false));
    write_file(dir.file("utf32.json"), utf16(read_file(kTraced), true, 4));
    write_file(dir.file("utf32-no-mark.json"), utf16(read_file(kTraced), false, 4));
    const struct {
        std::string file;
        std::string mention;
        // Cases that leave this out read from the null device; the last case gives a folder, which
        // can be opened but not read.
        std::string input = "/dev/null";  // standard input
    } cases[] = {
        {kData + "unknown-key.json", "unknown-key.json: setings"},
        {kData + "syntax-error.json", "syntax-error.json: line 2"},
        {dir.file("missing.json"), "missing.json: cannot read"},
        {dir.file("utf16.json"), "utf16.json: the run file is UTF-16 text"},
        {dir.file("utf16-no-mark.json"), "utf16-no-mark.json: the run file is UTF-16 text"},
        {dir.file("utf32.json"), "utf32.json: the run file is UTF-32 text; save it as UTF-8"},
        {dir.file("utf32-no-mark.json"), "utf32-no-mark.json: the run file is UTF-32 text;"},
        // A read that fails is told as such, not as a file that ends there.
        {"-", "standard input: cannot read: is a directory", dir.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // One trace file that exists and one that does not: the first must keep its text, the
        // second must not be created.
        for (const char* trace : {"kept.txt", "new.txt"}) {
            expect_failure(
                talvo({"run", "--module", kFakeModule, "--trace", dir.file(trace), c.file},
                      c.input),
                2, c.mention);
        }
        EXPECT_EQ(read_file(dir.file("kept.txt")), "earlier\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("new.txt")));
    }
}

TEST(CommandLine, AModuleThatCannotBeLoadedExitsWith1) {
    // A library beside the fake module. Its path exists, unlike the one in the first check, and
    // the message is expected to mention TALVO.
    const std::string kelm =
        std::filesystem::path{kFakeModule}.parent_path().string() + "/libkelm.so";
    // Status 1 and not 2: the run file and the options are in order, and what fails is the
    // surroundings the command needs.
    expect_failure(talvo({"run", "--module", "/nonexistent/libtalvo.so", kTraced}), 1,
                   "/nonexistent/libtalvo.so");
    expect_failure(talvo({"run", "--module", kelm, kTraced}), 1, "TALVO");
}

// Every command that settles a run file loads the module only once the
// first loan is read: a file that cannot be used is the one error told.
TEST(CommandLine, AnUnusableRunFileIsTheOneErrorWhateverTheModule) {
    const TempDir dir;
    const std::string bad = dir.file("bad.json");
    // Breaks off inside the array before a first loan, so the module has no reason to be loaded
    // yet.
    write_file(bad, "{\"loans\": [}");
    const std::string missing = "/nonexistent/libtalvo.so";
    const std::string reference = dir.file("reference.csv");
    // A usable reference, so that `compare` has nothing to complain of but the run file.
    write_file(reference, "loan,concept,amount\nP-0001,INT,1\n");
    for (const Args& args : {
             Args{"run", "--module", missing, bad},
             Args{"run", "--module", missing, "--json", bad},
             Args{"run", "--module", missing, "--explain", "P-0001", bad},
             Args{"report", "--module", missing, "--html", dir.file("page.html"), bad},
             Args{"compare", "--module", missing, bad, reference},
         }) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProcessResult result = talvo(args);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        // Two things are wrong in each command line, the run file and the module's path. The
        // message has to name the first and leave out the second; status 2 says the same.
        EXPECT_NE(result.err.find(bad), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find(missing), std::string::npos) << result.err;
    }
}

// A UTF-16 or UTF-32 run file is named by its encoding by every command that
// reads one, not taken for a syntax error at its first byte; nothing is made.
TEST(CommandLine, AWideTextRunFileIsNamedByItsEncodingByEveryCommand) {
    const TempDir dir;
    const std::string reference = dir.file("reference.csv");
    write_file(reference, "loan,concept,amount\nP-0001,INT,1\n");
    // The width goes to utf16() and the encoding is the name the message must give for it.
    const struct {
        std::string name;
        std::size_t width;
        std::string encoding;
    } files[] = {{"utf16.json", 2, "UTF-16"}, {"utf32.json", 4, "UTF-32"}};
    for (const auto& file : files) {
        const std::string run = dir.file(file.name);
        write_file(run, utf16(read_file(kTraced), true, file.width));
        // Each command gets otherwise usable arguments. `import` settles nothing and so takes no
        // module, but reads the run file like the others.
        for (const Args& args : {
                 Args{"run", "--module", kFakeModule, run},
                 Args{"run", "--module", kFakeModule, "--explain", "P-0001", run},
                 Args{"import", run, dir.file("pay.db")},
                 Args{"report", "--module", kFakeModule, "--html", dir.file("page.html"), run},
                 Args{"compare", "--module", kFakeModule, run, reference},
             }) {
            SCOPED_TRACE(::testing::PrintToString(args));
            expect_failure(talvo(args), 2, run + ": the run file is " + file.encoding + " text");
        }
    }
    // Looked at once after both encodings, since each pass names the same database and the same
    // page.
    EXPECT_FALSE(std::filesystem::exists(dir.file("pay.db")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("page.html")));
}

// Three stages of failure: a folder that is missing, a path that is itself a folder, and
// /dev/full, which opens without complaint and refuses the bytes written to it.
TEST(CommandLine, ATraceFileThatCannotBeWrittenExitsWith1AndPrintsNothing) {
    const TempDir dir;
    for (const std::string& trace :
         {dir.file("missing/trace.txt"), dir.path(), std::string{"/dev/full"}}) {
        SCOPED_TRACE(trace);
        // expect_failure() also wants standard output empty. For /dev/full that means the trace
        // has to be written out before the report is, or the report would already be there when
        // the trace fails.
        expect_failure(fake_run({"--trace", trace, kTraced}), 1, trace);
        expect_failure(fake_run({"--json", "--trace", trace, kTraced}), 1, trace);
    }
    // The command does not make the folders on the way to a trace file.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(CommandLine, StandardOutputThatCannotBeWrittenExitsWith1) {
    // The report, the JSON document, an explanation and the help text each have to notice that
    // their output was lost; ending with status 0 would pass a cut or empty result off as
    // complete.
    for (const Args& args :
         {Args{"run", "--module", kFakeModule, kTraced},
          Args{"run", "--module", kFakeModule, "--json", kTraced},
          Args{"run", "--module", kFakeModule, "--explain", "P-0001", kTraced}, Args{"--help"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProcessResult result =
            talvo::test_support::run_process(TALVO_CLI_PATH, args, "/dev/null", "/dev/full");
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, "talvo: cannot write standard output\n");
    }
}

// Full, closed or a pipe no one reads, with or without a trace file: exit 1,
// one message, and the trace file as it was (a closed standard output must not
// become the trace file, and a closed pipe must not end the run unheard).
TEST(CommandLine, OutputThatCannotBeWrittenFailsAndLeavesTheTraceFileAsItWas) {
    const TempDir dir;
    // The first two runs use the fake module, the last the default one.
    const Args runs[] = {
        {"run", "--module", kFakeModule, kTraced},
        {"run", "--module", kFakeModule, "--json", kTraced},
        {"run", kData + "example-run.json"},
    };
    for (const char* out :
         {"/dev/full", talvo::test_support::kClosedOutput, talvo::test_support::kClosedPipe}) {
        for (const Args& run : runs) {
            for (const char* trace : {"kept.txt", "new.txt"}) {
                SCOPED_TRACE(::testing::PrintToString(run) + " > " + out + " --trace " + trace);
                // Written anew in each pass, so that a line left by one combination is not counted
                // against the next.
                write_file(dir.file("kept.txt"), "earlier\n");
                Args args = run;
                // The options go right behind the command's name, at position 1, into a copy;
                // `run` itself is used again for the next trace file.
                args.insert(args.begin() + 1, {"--trace", dir.file(trace)});
                const ProcessResult result =
                    talvo::test_support::run_process(TALVO_CLI_PATH, args, "/dev/null", out);
                EXPECT_EQ(result.exit_status, 1);
                // Just the beginning is compared here, so the message may go on with more about
                // what happened to the output.
                EXPECT_EQ(result.err.rfind("talvo: cannot write standard output", 0), 0u)
                    << result.err;
                // The reverse of a trace that cannot be written: when the output fails, the trace
                // must not remain either. Lines kept from a run that reported failure would be
                // doubled when the run is repeated.
                EXPECT_EQ(read_file(dir.file("kept.txt")), "earlier\n");
                EXPECT_FALSE(std::filesystem::exists(dir.file("new.txt")));
            }
        }
        // These settle nothing and take no trace file, so status and message are what there is to
        // check.
        for (const Args& args : {Args{"--help"}, Args{"--version"}, Args{"run", "--help"}}) {
            SCOPED_TRACE(::testing::PrintToString(args) + " > " + out);
            const ProcessResult result =
                talvo::test_support::run_process(TALVO_CLI_PATH, args, "/dev/null", out);
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_EQ(result.err.rfind("talvo: cannot write standard output", 0), 0u) << result.err;
        }
    }
}

TEST(CommandLine, SettlesTheLoansInOrderAndAppendsTheirTraceLines) {
    const TempDir dir;
    // Text that is there beforehand shows that the trace is appended and does not replace the
    // file.
    write_file(dir.file("trace.txt"), "earlier\n");
    const ProcessResult result = fake_run({"--json", "--trace", dir.file("trace.txt"), kTraced});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    const nlohmann::json document = nlohmann::json::parse(result.out);
    const nlohmann::json& calls = document.at("calls");
    ASSERT_EQ(calls.size(), 12u);
    // The expected trace file and queue are built up loan by loan in the loop and compared at the
    // end, so a wrong order shows as well as a wrong line.
    std::string trace = "earlier\n";
    nlohmann::json queue = nlohmann::json::array();
    // Codes repeat after 3 loans and instalments after 4, so the twelve loans meet each pair once.
    // Loan 6 has code 6 % 3 = 0, PRES, and instalment 6 % 4 = 2, 1250.75; loan 5 has AUTO with 0.
    const char* codes[] = {"PRES", "VIV", "AUTO"};
    const double cuotas[] = {50000, 0, 1250.75, -5};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        char prestamo[32], empleado[32];
        std::snprintf(prestamo, sizeof prestamo, "P-%04zu", i);
        std::snprintf(empleado, sizeof empleado, "E-%02zu", i);
        const std::string line = std::string{" FAKE "} + prestamo + " EMPLEADO " + empleado;
        // Started as an array and not left as the default null, which would not equal the empty
        // list of a loan that posts nothing.
        nlohmann::json postings = nlohmann::json::array();
        // An instalment of 0 or below posts nothing, so loans 1, 3, 5 and so on have empty
        // postings and the queue ends up with six entries.
        if (cuotas[i % 4] > 0) {
            postings.push_back({{"TAB_N:Concepto", codes[i % 3]}, {"TAB_N:Valor", cuotas[i % 4]}});
            queue.push_back(postings.back());
        }
        const nlohmann::json& call = calls[i];
        EXPECT_EQ(call.at("MSP:PRESTAMO"), prestamo);
        EXPECT_EQ(call.at("MSP:EMPLEADO"), empleado);
        EXPECT_EQ(call.at("postings"), postings) << i;
        EXPECT_EQ(call.at("trace"), nlohmann::json::array({line}));
        // Differs from one loan to the next, so a record not refilled between two calls would
        // show.
        EXPECT_EQ(call.at("MSP:Per_I"), i % 2 == 0 ? 30 : 15);
        EXPECT_EQ(call.at("MSP:F_Ult_Int"), nullptr);
        // The first loan alone gets an amount from this service call; the 0 for the others shows
        // that an answer is not carried over to the next loan.
        EXPECT_EQ(call.at("services").at(1).at("result"), i == 0 ? 1000.5 : 0.0);
        trace += line + "\n";
    }
    EXPECT_EQ(document.at("queue"), queue);
    // Twelve lines in the order of the loans, behind the text that was there.
    EXPECT_EQ(read_file(dir.file("trace.txt")), trace);
}

TEST(CommandLine, ReadsTheRunFileFromStandardInput) {
    const ProcessResult from_file = fake_run({"--json", kTraced});
    const ProcessResult from_stdin =
        talvo({"run", "--module", kFakeModule, "--json", "-"}, kTraced);
    ASSERT_EQ(from_stdin.exit_status, 0) << from_stdin.err;
    // Byte for byte the same, so the JSON document does not tell where the run was read from.
    EXPECT_EQ(from_stdin.out, from_file.out);
}

// Help that is asked for is a result: it goes to standard output with status 0, unlike the usage
// errors, which go to standard error with status 2.
TEST(CommandLine, PrintsHelpAndVersionOnStandardOutput) {
    for (const Args& args : {Args{"--help"}, Args{"run", "--help"}, Args{"--version"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProcessResult result = talvo(args);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(result.out.empty());
    }
    EXPECT_NE(talvo({"run", "--help"}).out.find("--trace"), std::string::npos);
    EXPECT_EQ(talvo({"--version"}).out.rfind("talvo ", 0), 0u);
}

// The documented example with more inputs than it uses: a misspelt setting,
// a balance under a mistyped loan number, a concept no loan uses.
nlohmann::json example_with_unused_inputs() {
    // Starts from the documented example and just adds to it, so what the example uses is still
    // there and its postings stay the same.
    nlohmann::json run = nlohmann::json::parse(read_file(kData + "example-run.json"));
    // Lacks the last letter of MSP:TpCalcInt. The loan number in the next line has a capital
    // letter O where P-0001 has a zero.
    run["settings"]["MSP:TpCalcIn"] = "D";
    run["balances"].push_back({{"loan", "P-0O01"}, {"concept", "PRES"}, {"balance", 5}});
    run["concepts"].push_back({{"CMP:CONCEPTO", "VIV"}});
    return run;
}

TEST(CommandLine, WarnsOfInputsNeverAskedForAndStrictRefusesThem) {
    const TempDir dir;
    const std::string run = dir.file("run.json");
    write_file(run, example_with_unused_inputs().dump());
    // One line for each unused input: settings first, then balances, then concepts. A suggestion
    // follows where a name the run does use comes close; VIV has none.
    const std::string warnings =
        "talvo: warning: setting \"MSP:TpCalcIn\" was never asked for (did you mean "
        "\"MSP:TpCalcInt\"?)\n"
        "talvo: warning: balance of loan \"P-0O01\" under concept \"PRES\" was never asked for "
        "(did you mean loan \"P-0001\"?)\n"
        "talvo: warning: concept \"VIV\" is used by no loan\n";
    for (const Args& options : {Args{}, Args{"--json"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        // Two command lines that differ in the run file alone, so a difference in output can come
        // from nothing but the added inputs.
        Args args{"run"}, clean_args{"run"};
        args.insert(args.end(), options.begin(), options.end());
        clean_args.insert(clean_args.end(), options.begin(), options.end());
        args.push_back(run);
        clean_args.push_back(kData + "example-run.json");
        const ProcessResult warned = talvo(args);
        const ProcessResult clean = talvo(clean_args);
        EXPECT_EQ(warned.exit_status, 0);
        // Compared whole: an input that was asked for must not be warned of as well.
        EXPECT_EQ(warned.err, warnings);
        EXPECT_EQ(clean.err, "");
        // Warnings change nothing settled or shown, but the source's name.
        const auto body = [](const std::string& out) { return out.substr(out.find('\n')); };
        EXPECT_EQ(body(warned.out), body(clean.out));
    }
    write_file(dir.file("kept.txt"), "earlier\n");
    for (const char* trace : {"kept.txt", "new.txt"}) {
        // Under --strict the same findings are errors: the lines lose the word "warning:", a
        // closing line gives their number, and neither report nor trace is written.
        const ProcessResult strict = talvo({"run", "--strict", "--trace", dir.file(trace), run});
        EXPECT_EQ(strict.exit_status, 2);
        EXPECT_EQ(strict.out, "");
        EXPECT_NE(strict.err.find("talvo: setting \"MSP:TpCalcIn\" was never asked for"),
                  std::string::npos)
            << strict.err;
        EXPECT_NE(strict.err.find("talvo: --strict: 3 inputs never asked for; nothing written\n"),
                  std::string::npos)
            << strict.err;
    }
    EXPECT_EQ(read_file(dir.file("kept.txt")), "earlier\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.txt")));
    // A single unused input, for the singular in the closing line: "1 input", not "1 inputs".
    nlohmann::json one_unused = nlohmann::json::parse(read_file(kData + "example-run.json"));
    one_unused["concepts"].push_back({{"CMP:CONCEPTO", "VIV"}});
    write_file(dir.file("one.json"), one_unused.dump());
    EXPECT_EQ(talvo({"run", "--strict", dir.file("one.json")}).err,
              "talvo: concept \"VIV\" is used by no loan\n"
              "talvo: --strict: 1 input never asked for; nothing written\n");
    // Strictness costs a run nothing when its inputs are all asked for.
    const ProcessResult clean = talvo({"run", "--strict", kData + "example-run.json"});
    EXPECT_EQ(clean.exit_status, 0);
    EXPECT_EQ(clean.err, "");
}

// The trace lines of --explain are those of the run with tracing on, from a
// run whose settings leave it off; the postings those the run posted.
TEST(CommandLine, ExplainsALoanAsTheTracedRunWouldHaveTracedIt) {
    const TempDir dir;
    nlohmann::json run = nlohmann::json::parse(read_file(kData + "example-run.json"));
    // The second loan is a copy with its own number, instalment and balance, so rate and concept
    // stay the example's while its amounts cannot be mistaken for the first loan's.
    nlohmann::json second = run["loans"][0];
    second["MSP:PRESTAMO"] = "P-0002";
    second["MSP:Cuota"] = 20000;
    run["loans"].push_back(second);
    run["balances"].push_back({{"loan", "P-0002"}, {"concept", "PRES"}, {"balance", 500000}});
    // Written before the settings below are added: the two files hold the same loans and differ in
    // the tracing switches alone.
    write_file(dir.file("off.json"), run.dump());
    // Tracing is switched on in two places, for the run as a whole and for the concept INT.
    run["settings"]["MSP:DEBUGTALVO"] = "1";
    run["concept_settings"]["INT"]["MSP:Debug"] = "1";
    write_file(dir.file("on.json"), run.dump());

    const ProcessResult traced = talvo({"run", "--json", dir.file("on.json")});
    ASSERT_EQ(traced.exit_status, 0) << traced.err;
    // Index 1 is P-0002, the loan explained below.
    const nlohmann::json call = nlohmann::json::parse(traced.out).at("calls").at(1);
    // Makes sure there are lines to compare; with none, the block searched for below would be its
    // heading alone.
    ASSERT_EQ(call.at("trace").size(), 6u);

    const ProcessResult explained = talvo({"run", "--explain", "P-0002", dir.file("off.json")});
    ASSERT_EQ(explained.exit_status, 0) << explained.err;
    EXPECT_EQ(explained.err, "");
    const std::string& out = explained.out;
    // 24% compounded over 12 periods is 1.24^(1/12) - 1 = 1.808758% for one. 500,000 times the
    // shown 1.80876% would be 9,043.8; the text says 9,043.791 because the amount comes from the
    // unrounded rate, and the posting is that amount rounded to a whole number.
    EXPECT_EQ(out.rfind("Loan P-0002 of employee E-17 (loan 2 of the run)\n\nIn words\n"
                        "  interest INT = balance 500,000 × rate 1.80876% for 1 period (compound: "
                        "24% over 12 periods) = 9,043.791, rounded to 9,044\n"
                        "  instalment PRES = the loan's instalment 20,000\n\n",
                        0),
              0u)
        << out;
    // The heading, then the traced run's own lines indented by two blanks. They come from on.json
    // while the explanation reads off.json, so a match shows that the explanation answered the
    // tracing switches itself.
    std::string trace_block = "Trace lines, with MSP:DEBUGTALVO, Msp:DEBUG, MSP:Debug answered 1\n";
    for (const auto& line : call.at("trace")) trace_block += "  " + line.get<std::string>() + "\n";
    EXPECT_NE(out.find(trace_block), std::string::npos) << out;
    // The last line compares with what the run posted when it settled the loan by its own
    // settings: tracing must not alter the amounts.
    EXPECT_NE(out.find("\nPostings\n  Concept  Amount\n  -------  ------\n  INT        9044\n"
                       "  PRES      20000\n  the same as the run posted\n"),
              std::string::npos)
        << out;
    // The service calls as the run answers them: tracing off.
    EXPECT_NE(out.find("  LEERVSV(\"MSP:DEBUGTALVO\", 0, \"Visualiza proceso TALVO\", "
                       "\"Numerica\", \"0\", omitted, omitted) = \"0\"\n"),
              std::string::npos)
        << out;
    // The balance is the one added for P-0002, not the first loan's.
    EXPECT_NE(out.find("  O_SLDMSP(\"P-0002\", \"PRES\", 0, 0, omitted) = 500000\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  MSP:PRESTAMO     \"P-0002\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  CMP:CPTO_I      \"INT\"\n"), std::string::npos) << out;

    // Two loans, each once, in the order asked.
    const ProcessResult both = talvo({"run", "--explain", "P-0002", "--explain", "P-0001",
                                      "--explain", "P-0002", dir.file("off.json")});
    ASSERT_EQ(both.exit_status, 0) << both.err;
    // P-0002 is asked for first and third, and appears once, at the very start. The search from
    // first + 1 looks for a second one behind it.
    const std::size_t first = both.out.find("Loan P-0002 of");
    const std::size_t next = both.out.find("Loan P-0001 of");
    EXPECT_EQ(first, 0u);
    EXPECT_NE(next, std::string::npos);
    EXPECT_EQ(both.out.find("Loan P-0002 of", first + 1), std::string::npos);

    // A loan the run lacks is quoted, so that a blank shows; one that only
    // case or blanks tell from a loan of the run is said to be another.
    const struct {
        const char* loan;
        const char* message;
    } missing[] = {
        {"P-0003", "off.json: no loan \"P-0003\" (did you mean \"P-0001\"?)\n"},
        {"p-0002",
         "off.json: no loan \"p-0002\" (did you mean \"P-0002\"? a loan number is matched "
         "exactly, case and blanks included)\n"},
        {"P-0002 ",
         "off.json: no loan \"P-0002 \" (did you mean \"P-0002\"? a loan number is matched "
         "exactly, case and blanks included)\n"},
        {"ZZZZZZZZZZ", "off.json: no loan \"ZZZZZZZZZZ\"\n"},
    };
    for (const auto& c : missing) {
        SCOPED_TRACE(c.loan);
        expect_failure(talvo({"run", "--explain", c.loan, dir.file("off.json")}), 2, c.message);
    }
}

// --explain settles the run file as it reads it; loans read before what they
// name are settled again, and a loan it lacks is told with the closest one.
// A module whose traced settlement of a loan posts otherwise than the run
// did: the explanation is shown, and the run told of it as a failure.
TEST(CommandLine, ExplainingALoanThatPostsOtherwiseWhenTracedFails) {
    const TempDir dir;
    nlohmann::json run = nlohmann::json::parse(read_file(kData + "example-run.json"));
    // P-0001 and P-T differ here in nothing but their number: the fake module posts otherwise for
    // P-T once it is traced. Each row gives the status and the closing line of the postings
    // expected for it.
    const struct {
        const char* loan;
        int exit_status;
        const char* postings;
    } cases[] = {
        {"P-0001", 0, "  the same as the run posted\n"},
        {"P-T", 1, "  NOT the same as the run posted:\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loan);
        run["loans"][0]["MSP:PRESTAMO"] = c.loan;
        // The balance is renamed along with the loan; under the old number it would belong to no
        // loan of the run.
        run["balances"][0]["loan"] = c.loan;
        write_file(dir.file("run.json"), run.dump());
        const ProcessResult explained = fake_run({"--explain", c.loan, dir.file("run.json")});
        EXPECT_EQ(explained.exit_status, c.exit_status) << explained.err;
        // The explanation stands on standard output in both cases, even with status 1, which is
        // why expect_failure() does not fit here.
        EXPECT_NE(explained.out.find(c.postings), std::string::npos) << explained.out;
        // Compares two truth values: the message is there exactly when the status is not 0.
        EXPECT_EQ(explained.err.find("posted otherwise than the run") != std::string::npos,
                  c.exit_status != 0)
            << explained.err;
    }
}

TEST(CommandLine, ExplainsALoanAlikeWhateverTheOrderOfTheRunsKeys) {
    const TempDir dir;
    const std::string run = dir.file("run.json");
    std::vector<std::string> explanations;
    // The documents hold the same run with its keys in different orders, so a loan may be read
    // before the settings, concepts or balances it needs.
    for (const std::string& document : talvo::test_support::run_in_key_orders()) {
        SCOPED_TRACE(document);
        write_file(run, document);
        const ProcessResult explained = talvo({"run", "--explain", "P-2", run});
        ASSERT_EQ(explained.exit_status, 0) << explained.err;
        EXPECT_EQ(explained.out.rfind("Loan P-2 of employee", 0), 0u) << explained.out;
        explanations.push_back(explained.out);
        // That a loan is missing, and which one comes closest, must not depend on the order
        // either.
        expect_failure(talvo({"run", "--explain", "P-3", run}), 2,
                       "run.json: no loan \"P-3\" (did you mean \"P-1\"?)");
    }
    // The first explanation is the yardstick for the other two. The loop's ASSERT has left the
    // test by now if one of them could not be made.
    EXPECT_EQ(explanations[1], explanations[0]);
    EXPECT_EQ(explanations[2], explanations[0]);
}

TEST(CommandLine, SaysSoWhenTheRunTracesNoLoan) {
    const TempDir dir;
    const ProcessResult result =
        talvo({"run", "--trace", dir.file("t.txt"), kData + "example-run.json"});
    // Not an error: the run was settled and the report written. The note keeps an empty trace from
    // being puzzled over and points to --explain.
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err.rfind("talvo: note: no loan was traced", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("--explain LOAN"), std::string::npos);
    // The fake module does write trace lines, so no note appears. The option behind the run file
    // is accepted as well.
    EXPECT_EQ(talvo({"run", "--trace", dir.file("t.txt"), kTraced, "--module", kFakeModule}).err,
              "");
}

// Each thread calls the module with its own records and trace file, taking
// turns; whichever thread gets which loan, the output is one thread's.
TEST(CommandLine, SettlesAlikeOnAnyNumberOfThreads) {
    const std::string examples = TALVO_TEST_DATA_DIR "/../../examples/";
    TempDir dir;
    // No module is named, so these settle with the default one, kTraced included.
    for (const std::string& run_file :
         {kTraced, kData + "example-run.json", examples + "payroll.json",
          examples + "payroll-days.json", examples + "payroll-trace.json"}) {
        for (const std::string format : {"--json", ""}) {
            // The run without --threads sets the output, messages and trace file the others are
            // measured against.
            Args one{"run", "--trace", dir.file("one.txt"), run_file};
            if (!format.empty()) one.push_back(format);
            const ProcessResult expected = talvo(one);
            ASSERT_EQ(expected.exit_status, 0) << run_file << expected.err;
            // 300 is far more than the twelve loans of kTraced, so threads that find nothing left
            // to settle have to end without a trace of themselves.
            for (const std::string threads : {"2", "5", "300"}) {
                Args many{"run", "--threads", threads, "--trace", dir.file("many.txt"), run_file};
                if (!format.empty()) many.push_back(format);
                const ProcessResult result = talvo(many);
                SCOPED_TRACE(run_file + " " + format + " --threads " + threads);
                EXPECT_EQ(result.exit_status, 0);
                EXPECT_EQ(result.out, expected.out);
                EXPECT_EQ(result.err, expected.err);
                EXPECT_EQ(read_file(dir.file("many.txt")), read_file(dir.file("one.txt")));
                // The trace is appended, so a file left here would hold the lines of two runs at
                // the next count of threads and differ from one.txt.
                std::filesystem::remove(dir.file("many.txt"));
            }
            std::filesystem::remove(dir.file("one.txt"));
        }
    }
}

TEST(CommandLine, SettlesTheDocumentedExampleWithTheModule) {
    const ProcessResult result = talvo({"run", "--json", kData + "example-run.json"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const nlohmann::json document = nlohmann::json::parse(result.out);
    // At the example's rate of 1.808758% a period, the balance of 1000000.4 gives 18,087.59 of
    // interest, posted as 18088; the instalment of 50000 follows as it stands.
    const nlohmann::json postings = nlohmann::json::parse(R"([
        {"TAB_N:Concepto": "INT", "TAB_N:Valor": 18088},
        {"TAB_N:Concepto": "PRES", "TAB_N:Valor": 50000}])");
    ASSERT_EQ(document.at("calls").size(), 1u);
    const nlohmann::json& call = document.at("calls").at(0);
    EXPECT_EQ(call.at("MSP:PRESTAMO"), "P-0001");
    EXPECT_EQ(call.at("MSP:EMPLEADO"), "E-17");
    EXPECT_EQ(call.at("postings"), postings);
    // The example leaves tracing off, so the list is there but empty.
    EXPECT_EQ(call.at("trace"), nlohmann::json::array());
    EXPECT_EQ(call.at("MSP:F_Ult_Int"), "2024-02-29");
    EXPECT_EQ(call.at("MSP:Per_I"), 30);
    // With a single loan, the queue of the run is that loan's postings.
    EXPECT_EQ(document.at("queue"), postings);
    const nlohmann::json& services = call.at("services");
    // Stops before the indices below are used. With at least three calls, the last one is also
    // another than the first two.
    ASSERT_GE(services.size(), 3u);
    // Arguments the module left out appear as null in the JSON document, where the explanation
    // writes "omitted".
    EXPECT_EQ(services.at(0), nlohmann::json::parse(R"(
        {"service": "LEERVSV", "args": ["MSP:DEBUGTALVO", 0, "Visualiza proceso TALVO",
                                        "Numerica", "0", null, null], "result": "0"})"));
    EXPECT_EQ(services.at(1), nlohmann::json::parse(R"(
        {"service": "VARCPTGEN", "args": ["PRES", "No", "No", "Msp:DEBUG", 0], "result": ""})"));
    EXPECT_EQ(services.back(), nlohmann::json::parse(R"(
        {"service": "O_SLDMSP", "args": ["P-0001", "PRES", 0, 0, null], "result": 1000000.4})"));
}

}  // namespace
