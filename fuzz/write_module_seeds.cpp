// Writes seeds for the module fuzz target from run files: one input per loan,
// laid out as fuzz/module_input.h reads it, with the buffers the stand-in
// host would position and the answers its services would give.
//
//   write_module_seeds OUT_DIR RUN.json...
//
// Run by scripts/fuzz seeds; the seeds it wrote are kept in fuzz/corpus/module.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/records.h"
#include "module_input.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/settle/service_answers.h"

namespace {

using namespace talvo;

// Copies raw bytes with no length or separator, so the reader of a seed must know each part's size
// in advance.
void append_bytes(std::string& out, const void* bytes, std::size_t size) {
    out.append(static_cast<const char*>(bytes), size);
}

// Writes exactly TALVO_GLO_TEXT_ROOM bytes whatever the text's length. The replace swaps equal
// counts, so the room never grows: a text of 4 characters overwrites 4 NULs and the rest stay. At
// most room - 1 characters are kept, which leaves the last byte a NUL.
void append_global(std::string& out, const std::string& text) {
    std::string room(TALVO_GLO_TEXT_ROOM, '\0');
    room.replace(0, std::min(text.size(), room.size() - 1), text, 0, room.size() - 1);
    out += room;
}

// Both codes must match exactly; the first match wins, and a loan with no such balance gives 0.
double balance_of(const standin::Loan& loan, std::string_view prestamo, std::string_view concepto) {
    for (const standin::Balance& b : loan.balances) {
        if (b.loan == prestamo && b.concept_code == concepto) return b.balance;
    }
    return 0;
}

// The order of the appends is the layout, since no part carries a tag. The views of the concept's
// codes point into the run's own record and stay valid while data does.
std::string seed_of(const standin::RunData& data, const standin::Loan& loan) {
    const standin::ConceptBuffer& cmp = data.concepts.at(loan.concept_index);
    const std::string_view concepto = records::get(cmp, records::CMP_CONCEPTO);
    const std::string_view cpto_i = records::get(cmp, records::CMP_CPTO_I);
    const standin::ServiceAnswers answers{data};

    std::string out;
    append_bytes(out, loan.record.data(), loan.record.size());
    append_bytes(out, cmp.data(), cmp.size());
    append_bytes(out, data.period.data(), data.period.size());
    append_bytes(out, data.payroll_type.data(), data.payroll_type.size());
    // A run supplies nothing for this part; the zeros keep what follows at its offset.
    out.append(TALVO_TAB_N_MIN_SIZE, '\0');
    append_global(out, data.glo_ano);
    append_global(out, data.glo_mes);
    const double balance =
        balance_of(loan, records::get(loan.record, records::MSP_PRESTAMO), concepto);
    // Every balance slot gets the same figure, the one under the loan's own concept.
    for (std::size_t i = 0; i < fuzz::kBalances; ++i) append_bytes(out, &balance, sizeof balance);
    for (const fuzz::SettingName& setting : fuzz::kSettings) {
        const std::string_view name = setting.name;
        if (!setting.per_concept) {
            fuzz::append_text(
                out, answers.system_setting(setting.name, name == "MSP:TpCalcInt" ? "N" : "0"));
        } else {
            // Msp:DEBUG is looked up under the loan's own concept, the other per-concept settings
            // under CMP:CPTO_I. The string copy adds the NUL that c_str needs, as a field may fill
            // its room without one.
            const std::string code{name == "Msp:DEBUG" ? concepto : cpto_i};
            fuzz::append_text(out, answers.concept_setting(code.c_str(), setting.name));
        }
    }
    return out;
}

}  // namespace

// Returns 2 on too few arguments and 1 on the first exception, which ends the run but leaves seeds
// already written in place.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: write_module_seeds OUT_DIR RUN.json...\n");
        return 2;
    }
    try {
        const std::filesystem::path out_dir{argv[1]};
        std::filesystem::create_directories(out_dir);
        for (int i = 2; i < argc; ++i) {
            const standin::RunFile run = standin::read_run_file(std::string{argv[i]});
            const std::string stem = std::filesystem::path{argv[i]}.stem().string();
            for (const standin::Loan& loan : run.loans) {
                // A run file named a.json with loan index 0 gives a-0, so run files given together
                // need different stems.
                std::ofstream file{out_dir / (stem + "-" + std::to_string(loan.index)),
                                   std::ios::binary};
                file << seed_of(run.data, loan);
                // A file that could not be opened also fails here, so the open needs no check of
                // its own.
                if (!file) throw std::runtime_error{"cannot write a seed for " + stem};
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "write_module_seeds: %s\n", error.what());
        return 1;
    }
    return 0;
}
