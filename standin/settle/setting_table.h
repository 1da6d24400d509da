// The settings of a run, as the services look them up: by name, and by
// concept code and name. The services are given NUL-terminated texts, so a
// key with a NUL inside is never found.
#pragma once

#include <string>
#include <string_view>

#include "standin/libs/c_text.h"
#include "standin/run_data.h"

namespace talvo::standin {

class SettingTable {
public:
    // Looks up the settings of `data`, which must outlive the table.
    explicit SettingTable(const RunData& data) noexcept : data_(data) {}

    // The system-wide setting `name`; null when the run gives none.
    const std::string* system_setting(const char* name) const noexcept {
        return system_setting(c_text(name));
    }
    const std::string* system_setting(std::string_view name) const noexcept {
        return find(data_.settings, name);
    }
    // The setting `name` of `concept_code`; null when the run gives none.
    const std::string* concept_setting(const char* concept_code, const char* name) const noexcept {
        return concept_setting(c_text(concept_code), c_text(name));
    }
    const std::string* concept_setting(std::string_view concept_code,
                                       std::string_view name) const noexcept {
        const auto settings = data_.concept_settings.find(concept_code);
        return settings != data_.concept_settings.end() ? find(settings->second, name) : nullptr;
    }

private:
    static const std::string* find(const NameMap<std::string>& settings,
                                   std::string_view name) noexcept {
        const auto found = settings.find(name);
        return found != settings.end() ? &found->second : nullptr;
    }

    const RunData& data_;
};

}  // namespace talvo::standin
