// The host's services as the stand-in answers them, from the run's data and
// the loan being settled, with every call logged into the call's result:
//
//   LEERVSV    the system-wide setting of that exact name; when the run gives
//              none, the default value the caller passed (empty when omitted)
//   VARCPTGEN  the setting of that exact name for that exact concept code;
//              the empty text when the run gives none
//   O_SLDMSP   the balance the run gives for that loan number and concept
//              code among the current loan's balances; 0 when none
//
// A log entry holds the arguments in parameter order (texts as given, option
// bytes by value, omitted ones empty) and the full answer, before PRUZ cuts
// it to the caller's buffer.
//
// While an AskedInputsRecording lives, every ServiceAnswers also notes what
// it was asked (each setting and balance, whether the run gives it or not,
// and the concept of each loan) and adds it to the recording when it goes:
// after a run, the host knows which of its inputs the module never read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "standin/libs/hostrt_control.h"
#include "standin/run_data.h"
#include "standin/settle/setting_table.h"

namespace talvo::standin {

// What the module asked of a run's inputs.
struct AskedInputs {
    std::set<std::string, std::less<>> settings;          // LEERVSV names
    std::set<std::string, std::less<>> concept_settings;  // concept_key(code, name)
    // balance_key() of each balance asked, sorted, each once; its lowest bit
    // cleared when the run gives no such balance. A run may ask for hundreds
    // of thousands: a hash in a flat array keeps that cheap, and two pairs
    // that hash alike (odds of 1 in 2^63 per pair) only hide a warning.
    std::vector<std::uint64_t> balances;
    // Loan numbers whose balance was asked for but not given, for suggestions.
    std::vector<std::string> loans_without_balance;
    std::vector<bool> concepts_used;  // by RunData::concepts index

    // `first` NUL `second`: no name asked for has a NUL inside.
    static std::string key(std::string_view first, std::string_view second);
    // The key of a balance the run gives: its lowest bit set.
    static std::uint64_t balance_key(std::string_view loan, std::string_view concept_code);
    // Whether the balance of `loan` and `concept_code`, which the run gives,
    // was asked for.
    bool asked_balance(std::string_view loan, std::string_view concept_code) const;
    // How many of the balances the run gives were asked for; once merged.
    std::size_t given_balances_asked() const noexcept;
    void merge(AskedInputs&& other);
};

// Records into `asked` what every ServiceAnswers made while it lives is
// asked. One at a time in a process, like a settlement.
class AskedInputsRecording {
public:
    explicit AskedInputsRecording(AskedInputs& asked);
    ~AskedInputsRecording();
    AskedInputsRecording(const AskedInputsRecording&) = delete;
    AskedInputsRecording& operator=(const AskedInputsRecording&) = delete;
};

class ServiceAnswers {
public:
    explicit ServiceAnswers(const RunData& data);
    ~ServiceAnswers();
    ServiceAnswers(const ServiceAnswers&) = delete;
    ServiceAnswers& operator=(const ServiceAnswers&) = delete;

    // Answers for `loan` and logs into `log` (none when null) until end();
    // both must outlive it.
    void begin(const Loan& loan, std::vector<ServiceCall>* log) noexcept;
    void end() noexcept;

    // False once a call could not be logged (no memory): the log is incomplete.
    bool complete() const noexcept { return complete_; }

    // The table to bind in HOSTRT with this object as its context.
    static const hostrt_services* table() noexcept;

    std::string_view system_setting(const char* name, const char* default_value) const noexcept;
    std::string_view concept_setting(const char* concept_code, const char* name) const noexcept;
    double balance(std::string_view loan, std::string_view concept_code) const noexcept;

private:
    static hostrt_text leervsv(void* context, const char* name, const std::uint8_t* option,
                               const char* description, const char* kind, const char* default_value,
                               const char* text1, const char* text2) noexcept;
    static hostrt_text varcptgen(void* context, const char* concept_code, const char* selector1,
                                 const char* selector2, const char* name,
                                 const std::uint8_t* option) noexcept;
    static double o_sldmsp(void* context, const char* loan, const char* concept_code,
                           const std::uint8_t* option1, const std::uint8_t* option2,
                           const std::uint8_t* option3) noexcept;

    // Logs the call when a log is kept: the check inline, the work apart,
    // so that an unlogged call pays one test. Result: a std::string_view
    // answer of a settings service, or a balance.
    template <typename Result, typename... Args>
    void log(Service service, Result result, const Args&... args) noexcept {
        if (log_ != nullptr) record(service, result, args...);
    }
    template <typename Result, typename... Args>
    void record(Service service, Result result, const Args&... args) noexcept;

    const Balance* find_balance(std::string_view loan,
                                std::string_view concept_code) const noexcept;
    // True once noted (false without memory).
    bool note_setting(const char* name) noexcept;
    bool note_concept_setting(const char* concept_code, const char* name) noexcept;

    // The settings last found, each under the address of its name and its
    // texts: the module asks the same few names from the same places on
    // every call, so most lookups end in compares of known lengths with the
    // texts remembered, with no hash, no probe, and nothing to note.
    struct Recent {
        const char* name_at = nullptr;  // null: nothing remembered
        std::string name;
        std::string concept_code;
        const std::string* value = nullptr;  // null: the run gives none
        bool noted = false;                  // in asked_ already
    };
    class Recents {
    public:
        // The entry remembered for these texts at `name`'s address, or null.
        Recent* find(const char* name, std::string_view name_text,
                     std::string_view concept_code) noexcept {
            if (name == nullptr) return nullptr;  // the mark of an empty entry
            for (Recent& recent : entries_) {
                if (recent.name_at == name && recent.name == name_text &&
                    recent.concept_code == concept_code) {
                    return &recent;
                }
            }
            return nullptr;
        }
        // An entry now remembering `value` for these texts, or null without memory.
        Recent* remember(const char* name, std::string_view name_text,
                         std::string_view concept_code, const std::string* value) noexcept;

    private:
        // A call asks four concept settings, under one or two codes: room for
        // those of a few concepts whose loans take turns.
        static constexpr std::size_t kSize = 16;
        std::array<Recent, kSize> entries_;
        std::size_t next_ = 0;  // the entry to give way next
    };
    Recents recent_settings_;
    Recents recent_concept_settings_;

    // The setting `name` (of `code_text`, for a concept setting) through
    // `recents`: as remembered, or found by `look_up` and remembered; noted
    // by `note` once while a recording lives.
    template <typename LookUp, typename Note>
    const std::string* remembered_setting(Recents& recents, const char* name,
                                          std::string_view name_text, std::string_view code_text,
                                          const LookUp& look_up, const Note& note) noexcept;
    bool note_balance(std::string_view loan, std::string_view concept_code, bool given) noexcept;

    // The balance last found for the current loan: a call asks for the same
    // one two or three times in a row. Checked against its own texts, so
    // nothing is copied; a balance the run lacks is looked for again.
    struct RecentBalance {
        const Balance* found = nullptr;  // null: none remembered
        bool noted = false;              // in asked_ already
    };
    RecentBalance recent_balance_;

    const SettingTable settings_;
    // What this thread was asked, when a recording is on.
    std::unique_ptr<AskedInputs> asked_;
    std::string key_;  // reused, so that noting a known key allocates nothing
    const Loan* loan_ = nullptr;
    std::vector<ServiceCall>* log_ = nullptr;
    bool complete_ = true;
};

}  // namespace talvo::standin
