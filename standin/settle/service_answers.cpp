#include "standin/settle/service_answers.h"

#include <limits>
#include <string>
#include <type_traits>

namespace talvo::standin {
namespace {

std::string_view c_text(const char* text) noexcept {
    return text ? std::string_view{text} : std::string_view{};
}

hostrt_text service_text(std::string_view text) noexcept {
    constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
    return {text.data(), static_cast<std::uint32_t>(text.size() < kMax ? text.size() : kMax)};
}

ServiceArg log_arg(const char* text) {
    if (text == nullptr) return std::monostate{};
    return std::string{text};
}

ServiceArg log_arg(const std::uint8_t* option) {
    if (option == nullptr) return std::monostate{};
    return *option;
}

}  // namespace

void ServiceAnswers::begin(const Loan& loan, std::vector<ServiceCall>* log) noexcept {
    loan_ = &loan;
    log_ = log;
}

void ServiceAnswers::end() noexcept {
    loan_ = nullptr;
    log_ = nullptr;
}

const hostrt_services* ServiceAnswers::table() noexcept {
    static constexpr hostrt_services kTable{&leervsv, &varcptgen, &o_sldmsp};
    return &kTable;
}

std::string_view ServiceAnswers::system_setting(const char* name,
                                                const char* default_value) const noexcept {
    const std::string* value = settings_.system_setting(name);
    return value != nullptr ? std::string_view{*value} : c_text(default_value);
}

std::string_view ServiceAnswers::concept_setting(const char* concept_code,
                                                 const char* name) const noexcept {
    const std::string* value = settings_.concept_setting(concept_code, name);
    return value != nullptr ? std::string_view{*value} : std::string_view{};
}

double ServiceAnswers::balance(std::string_view loan,
                               std::string_view concept_code) const noexcept {
    if (loan_ == nullptr) return 0;
    for (const Balance& pair : loan_->balances) {
        if (setting_key::same_text(pair.loan, loan) &&
            setting_key::same_text(pair.concept_code, concept_code)) {
            return pair.balance;
        }
    }
    return 0;
}

template <typename Result, typename... Args>
void ServiceAnswers::record(Service service, Result result, const Args&... args) noexcept {
    try {
        ServiceCall& call = log_->emplace_back();
        call.service = service;
        call.args.reserve(sizeof...(Args));
        (call.args.push_back(log_arg(args)), ...);
        if constexpr (std::is_same_v<Result, double>) {
            call.result = result;
        } else {
            call.result.template emplace<std::string>(result);
        }
    } catch (...) {
        complete_ = false;
    }
}

hostrt_text ServiceAnswers::leervsv(void* context, const char* name, const std::uint8_t* option,
                                    const char* description, const char* kind,
                                    const char* default_value, const char* text1,
                                    const char* text2) noexcept {
    auto& self = *static_cast<ServiceAnswers*>(context);
    const std::string_view answer = self.system_setting(name, default_value);
    self.log(Service::LEERVSV, answer, name, option, description, kind, default_value, text1,
             text2);
    return service_text(answer);
}

hostrt_text ServiceAnswers::varcptgen(void* context, const char* concept_code,
                                      const char* selector1, const char* selector2,
                                      const char* name, const std::uint8_t* option) noexcept {
    auto& self = *static_cast<ServiceAnswers*>(context);
    const std::string_view answer = self.concept_setting(concept_code, name);
    self.log(Service::VARCPTGEN, answer, concept_code, selector1, selector2, name, option);
    return service_text(answer);
}

double ServiceAnswers::o_sldmsp(void* context, const char* loan, const char* concept_code,
                                const std::uint8_t* option1, const std::uint8_t* option2,
                                const std::uint8_t* option3) noexcept {
    auto& self = *static_cast<ServiceAnswers*>(context);
    const double answer = self.balance(c_text(loan), c_text(concept_code));
    self.log(Service::O_SLDMSP, answer, loan, concept_code, option1, option2, option3);
    return answer;
}

}  // namespace talvo::standin
