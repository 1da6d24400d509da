/*
 * Service callbacks recover their ServiceAnswers from the context pointer, find the answer through
 * a small memory of recent finds, note the request when a recording is on, and log it when begin()
 * was given a log. The calls for one loan belong between begin() and end(). Notes gather without a
 * lock in an AskedInputs that the object owns, and its destructor merges them into the shared
 * recording under g_recording_mutex. A recording therefore has to start before the ServiceAnswers
 * it follows and end after them. Balance keys are unsorted until that merge, and asked_balance()
 * relies on their order.
 */
#include "standin/settle/service_answers.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "standin/libs/c_text.h"

namespace talvo::standin {
namespace {

// A null pointer is logged as monostate and an empty text as an empty string, so the log keeps an
// omitted argument apart from a blank one.
ServiceArg log_arg(const char* text) {
    if (text == nullptr) return std::monostate{};
    return std::string{text};
}

ServiceArg log_arg(const std::uint8_t* option) {
    if (option == nullptr) return std::monostate{};
    return *option;
}

// Balance keys in ascending order. A run asks for about one balance a loan,
// and the keys are hashes: a radix sort of six 11-bit digits, each pass a
// straight scatter, takes a few times less than a comparison sort of a
// million keys (it costs one more array of them for the time).
void sort_keys(std::vector<std::uint64_t>& keys) {
    constexpr std::size_t kSmall = 1024;
    // The six tables of 2048 counters have to be cleared and summed whatever the input size, which
    // a short list would not repay.
    if (keys.size() < kSmall) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    constexpr unsigned kBits = 11;
    constexpr unsigned kPasses = 6;  // 66 bits: every bit of a key, and back in `keys`
    constexpr std::size_t kDigits = std::size_t{1} << kBits;
    // Pass 0 takes the lowest 11 bits. Pass 5 shifts by 55 and finds 9 bits left, so its digits
    // stay below 512.
    const auto digit = [](std::uint64_t key, unsigned pass) {
        return static_cast<std::size_t>((key >> (pass * kBits)) & (kDigits - 1));
    };
    // One read of the keys can fill the counts of all six passes, because a pass reorders the keys
    // without changing how many hold each digit.
    std::vector<std::array<std::size_t, kDigits>> counts(kPasses);
    for (auto& count : counts) count.fill(0);
    for (const std::uint64_t key : keys) {
        for (unsigned pass = 0; pass < kPasses; ++pass) ++counts[pass][digit(key, pass)];
    }
    std::vector<std::uint64_t> other(keys.size());
    std::uint64_t* from = keys.data();
    std::uint64_t* to = other.data();
    for (unsigned pass = 0; pass < kPasses; ++pass) {
        std::array<std::size_t, kDigits>& count = counts[pass];
        std::size_t at = 0;
        // Turns counts into starting places: counts of 3, 0, 2 become 0, 3, 3, and `at` ends at 5.
        // The scatter below then advances each place as it fills it.
        for (std::size_t& place : count) at += std::exchange(place, at);
        // Going through `from` in ascending order keeps keys with equal digits in the order of the
        // earlier passes. Without that, sorting by the higher digits would undo the lower ones.
        for (std::size_t i = 0; i < keys.size(); ++i) to[count[digit(from[i], pass)]++] = from[i];
        // The buffers change roles after each pass. An even number of passes leaves the result in
        // `keys`; an odd number would leave it in `other`, which is dropped on return.
        std::swap(from, to);
    }
}

std::mutex g_recording_mutex;
AskedInputs* g_recording = nullptr;  // guarded by g_recording_mutex
// Atomic so that the ServiceAnswers constructor can test it without taking the mutex.
std::atomic<bool> g_recording_on{false};

}  // namespace

// The NUL keeps pairs apart that would join to the same text: "AB" with "C" and "A" with "BC".
// note_concept_setting() builds the same layout by hand in its reused buffer, so the two must
// change together.
std::string AskedInputs::key(std::string_view first, std::string_view second) {
    std::string key;
    key.reserve(first.size() + 1 + second.size());
    key.append(first).push_back('\0');
    key.append(second);
    return key;
}

std::uint64_t AskedInputs::balance_key(std::string_view loan, std::string_view concept_code) {
    // FNV-1a over the loan number, a NUL and the concept code, then mixed.
    std::uint64_t hash = 0xcbf29ce484222325u;
    const auto add = [&hash](std::string_view text) {
        for (const char c : text) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
        }
    };
    add(loan);
    hash = (hash ^ 0u) * 0x100000001b3u;
    add(concept_code);
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdu;
    // The lowest bit is not part of the hash but a flag, set here for a balance the run gives.
    // note_balance() clears it for one the run lacks, so the two kinds can never be equal.
    return (hash ^ (hash >> 33)) | 1u;
}

// Odd keys are the given balances. Before merge() has removed the duplicates, a balance asked for
// at separate moments could be counted more than once.
std::size_t AskedInputs::given_balances_asked() const noexcept {
    return static_cast<std::size_t>(std::count_if(
        balances.begin(), balances.end(), [](std::uint64_t key) { return (key & 1u) != 0; }));
}

bool AskedInputs::asked_balance(std::string_view loan, std::string_view concept_code) const {
    // The keys are hashes, spread evenly over 64 bits, so a key's place in
    // the sorted array is close to key / 2^64 of its length: the search
    // starts there and widens until it brackets the key, a few steps in one
    // neighbourhood where a binary search over a million keys takes twenty
    // steps, most of them cache misses.
    const std::uint64_t key = balance_key(loan, concept_code);
    const std::size_t size = balances.size();
    if (size == 0) return false;
    const double fraction = static_cast<double>(key) * 0x1p-64;  // in [0, 1]
    // With 1000 keys, a key near 2^63 gives a fraction of 0.5 and a first guess of 500.
    auto guess = static_cast<std::size_t>(fraction * static_cast<double>(size));
    // A key close to 2^64 can round up to exactly 2^64 as a double. The fraction is then 1 and the
    // guess would be one past the last key.
    if (guess >= size) guess = size - 1;
    std::size_t low = guess;   // balances[low] <= key, or low == 0
    std::size_t high = guess;  // key < balances[high], or high == size
    // Steps down by 1, 2, 4 and so on: from 500 it tries 499, 497, 493. `high` follows one step
    // behind, at a place already seen to hold a larger key.
    for (std::size_t step = 1; low > 0 && balances[low] > key; step *= 2) {
        high = low;
        low = step < low ? low - step : 0;
    }
    // If the loop above moved, balances[high] is already greater than the key and this one ends at
    // once. So the search widens in one direction.
    for (std::size_t step = 1; high < size && balances[high] <= key; step *= 2) {
        low = high;
        // Comparing the step with the room left, rather than adding first, keeps `high` from
        // passing `size`.
        high = step < size - high ? high + step : size;
    }
    // The range leaves out `high`, whose key is greater or which is the end. When every key is
    // greater than the one sought, the search correctly finds nothing.
    return std::binary_search(balances.begin() + static_cast<std::ptrdiff_t>(low),
                              balances.begin() + static_cast<std::ptrdiff_t>(high), key);
}

// Keeps `balances` sorted and free of duplicates, given that it was so before; `other` may come in
// any order and with repeats. Loan numbers are simply appended, so a loan can appear more than
// once there.
void AskedInputs::merge(AskedInputs&& other) {
    // std::set::merge relinks the nodes instead of copying the texts; names already present stay
    // behind in `other`.
    settings.merge(other.settings);
    concept_settings.merge(other.concept_settings);
    sort_keys(other.balances);
    if (balances.empty()) {
        balances.swap(other.balances);  // the first thread's: taken, not copied
    } else {
        const auto middle = static_cast<std::ptrdiff_t>(balances.size());
        balances.insert(balances.end(), other.balances.begin(), other.balances.end());
        std::inplace_merge(balances.begin(), balances.begin() + middle, balances.end());
    }
    // std::unique drops only adjacent repeats, so it has to follow the sort and the merge. It also
    // runs for the first thread's keys, which can hold repeats of their own.
    balances.erase(std::unique(balances.begin(), balances.end()), balances.end());
    loans_without_balance.insert(loans_without_balance.end(),
                                 std::make_move_iterator(other.loans_without_balance.begin()),
                                 std::make_move_iterator(other.loans_without_balance.end()));
    // The recording can start with an empty vector; the places added by the resize are false until
    // a thread marks them.
    if (concepts_used.size() < other.concepts_used.size()) {
        concepts_used.resize(other.concepts_used.size());
    }
    for (std::size_t i = 0; i < other.concepts_used.size(); ++i) {
        if (other.concepts_used[i]) concepts_used[i] = true;
    }
}

// Keeps a pointer to `asked`, which must outlive this object. A second recording throws before
// changing anything, so the one under way goes on undisturbed.
AskedInputsRecording::AskedInputsRecording(AskedInputs& asked) {
    const std::lock_guard lock{g_recording_mutex};
    if (g_recording != nullptr) throw std::logic_error{"inputs are already being recorded"};
    g_recording = &asked;
    g_recording_on = true;
}

// Taking the mutex waits for a merge in progress. A ServiceAnswers destroyed later finds a null
// pointer and drops its notes.
AskedInputsRecording::~AskedInputsRecording() {
    const std::lock_guard lock{g_recording_mutex};
    g_recording = nullptr;
    g_recording_on = false;
}

ServiceAnswers::ServiceAnswers(const RunData& data) : settings_(data) {
    // Decided once for the object's life: a recording begun later gets no notes from it. The flags
    // are sized here so that begin(), which is noexcept, has nothing to allocate.
    if (g_recording_on) {
        asked_ = std::make_unique<AskedInputs>();
        asked_->concepts_used.assign(data.concepts.size(), false);
    }
}

ServiceAnswers::~ServiceAnswers() {
    if (!asked_) return;
    const std::lock_guard lock{g_recording_mutex};
    // An exception leaving a destructor would end the process, so a failed merge is swallowed
    // here.
    try {
        if (g_recording != nullptr) g_recording->merge(std::move(*asked_));
    } catch (...) {
        // Without memory the recording lacks this thread's part: the host
        // then warns of inputs that were read, never of ones that were not.
    }
}

bool ServiceAnswers::note_setting(const char* name) noexcept {
    const std::string_view text = c_text(name);
    try {
        // The set's transparent comparison lets find() take the view as it is; a std::string is
        // built only for a name not seen yet.
        if (asked_->settings.find(text) == asked_->settings.end()) asked_->settings.emplace(text);
        return true;
    } catch (...) {
        complete_ = false;
        return false;
    }
}

bool ServiceAnswers::note_concept_setting(const char* concept_code, const char* name) noexcept {
    try {
        key_.assign(c_text(concept_code)).push_back('\0');
        key_.append(c_text(name));
        if (asked_->concept_settings.find(key_) == asked_->concept_settings.end()) {
            // Inserts a copy, so `key_` keeps its capacity for the next call.
            asked_->concept_settings.insert(key_);
        }
        return true;
    } catch (...) {
        complete_ = false;
        return false;
    }
}

ServiceAnswers::Recent* ServiceAnswers::Recents::remember(const char* name,
                                                          std::string_view name_text,
                                                          std::string_view concept_code,
                                                          const std::string* value) noexcept {
    Recent& recent = entries_[next_];
    next_ = (next_ + 1) % kSize;
    // The entry is unmarked before its texts change and marked again last. If an assignment throws
    // halfway, find() cannot match the half-written entry.
    recent.name_at = nullptr;
    try {
        recent.name.assign(name_text);
        recent.concept_code.assign(concept_code);
    } catch (...) {
        return nullptr;  // not remembered: the next lookup of the name finds it again
    }
    // A null value is remembered too, so a setting the run lacks is not searched for again while
    // its entry lasts.
    recent.value = value;
    recent.noted = false;
    recent.name_at = name;
    return &recent;
}

bool ServiceAnswers::note_balance(std::string_view loan, std::string_view concept_code,
                                  bool given) noexcept {
    // A call asks for the same balance more than once in a row.
    const std::uint64_t given_key = AskedInputs::balance_key(loan, concept_code);
    // The same pair thus gives an odd key when the run has the balance and the even key just below
    // it when it has not.
    const std::uint64_t key = given ? given_key : given_key & ~std::uint64_t{1};
    // Compares with the last key alone, which catches repeats in a row cheaply; merge() removes
    // the others.
    if (!asked_->balances.empty() && asked_->balances.back() == key) return true;
    try {
        asked_->balances.push_back(key);
        std::vector<std::string>& missing = asked_->loans_without_balance;
        if (!given && (missing.empty() || missing.back() != loan)) missing.emplace_back(loan);
        return true;
    } catch (...) {
        complete_ = false;
        return false;
    }
}

// The remembered balance points into the previous loan's data and must be forgotten here.
// Remembered settings stay, as they belong to the whole run. `complete_` is not reset: once false,
// it stays so for later loans.
void ServiceAnswers::begin(const Loan& loan, std::vector<ServiceCall>* log) noexcept {
    loan_ = &loan;
    log_ = log;
    recent_balance_ = {};
    if (asked_ && loan.concept_index < asked_->concepts_used.size()) {
        asked_->concepts_used[loan.concept_index] = true;
    }
}

// After this, balances are answered as 0 and nothing is logged, while settings are still answered.
void ServiceAnswers::end() noexcept {
    loan_ = nullptr;
    log_ = nullptr;
    recent_balance_ = {};
}

const hostrt_services* ServiceAnswers::table() noexcept {
    // The entries are matched by position to the members of hostrt_services. One table serves
    // every object, since each callback gets its object through the context.
    static constexpr hostrt_services kTable{&leervsv, &varcptgen, &o_sldmsp};
    return &kTable;
}

// Answers by the same rule as the LEERVSV callback, but neither notes nor logs the request.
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

const Balance* ServiceAnswers::find_balance(std::string_view loan,
                                            std::string_view concept_code) const noexcept {
    if (loan_ == nullptr) return nullptr;
    // The first match wins if a pair is listed twice. The pointer returned leads into the loan's
    // own list and is good no longer than the loan.
    for (const Balance& pair : loan_->balances) {
        if (pair.loan == loan && pair.concept_code == concept_code) {
            return &pair;
        }
    }
    return nullptr;
}

// A missing balance and a balance of zero look the same here; find_balance() tells them apart.
double ServiceAnswers::balance(std::string_view loan,
                               std::string_view concept_code) const noexcept {
    const Balance* found = find_balance(loan, concept_code);
    return found != nullptr ? found->balance : 0;
}

template <typename Result, typename... Args>
void ServiceAnswers::record(Service service, Result result, const Args&... args) noexcept {
    try {
        // The entry is added first and filled in place, so running out of memory midway leaves a
        // partial entry in the log, with `complete_` false to tell of it. Texts are copied, so the
        // caller's pointers need not last.
        ServiceCall& call = log_->emplace_back();
        call.service = service;
        call.args.reserve(sizeof...(Args));
        (call.args.push_back(log_arg(args)), ...);
        if constexpr (std::is_same_v<Result, double>) {
            call.result = result;
        } else {
            // std::string takes a string_view only by explicit construction, hence emplace rather
            // than the plain assignment used for a balance.
            call.result.template emplace<std::string>(result);
        }
    } catch (...) {
        complete_ = false;
    }
}

template <typename LookUp, typename Note>
const std::string* ServiceAnswers::remembered_setting(Recents& recents, const char* name,
                                                      std::string_view name_text,
                                                      std::string_view code_text,
                                                      const LookUp& look_up,
                                                      const Note& note) noexcept {
    Recent* recent = recents.find(name, name_text, code_text);
    if (recent == nullptr) recent = recents.remember(name, name_text, code_text, look_up());
    // When the entry could not be stored, the value found above went with it and is looked up
    // again.
    const std::string* value = recent != nullptr ? recent->value : look_up();
    if (asked_ && (recent == nullptr || !recent->noted)) {
        const bool noted = note();
        // A failed note leaves the entry unmarked, so the next request for the setting tries
        // again.
        if (recent != nullptr) recent->noted = noted;
    }
    return value;
}

hostrt_text ServiceAnswers::leervsv(void* context, const char* name, const std::uint8_t* option,
                                    const char* description, const char* kind,
                                    const char* default_value, const char* text1,
                                    const char* text2) noexcept {
    auto& self = *static_cast<ServiceAnswers*>(context);
    const std::string_view name_text = c_text(name);
    const std::string* value = self.remembered_setting(
        self.recent_settings_, name, name_text, {},
        [&] { return self.settings_.system_setting(name_text); },
        [&] { return self.note_setting(name); });
    // The test is for null, not for empty: a setting the run gives as an empty text still wins
    // over the caller's default.
    const std::string_view answer =
        value != nullptr ? std::string_view{*value} : c_text(default_value);
    self.log(Service::LEERVSV, answer, name, option, description, kind, default_value, text1,
             text2);
    return service_text(answer);
}

hostrt_text ServiceAnswers::varcptgen(void* context, const char* concept_code,
                                      const char* selector1, const char* selector2,
                                      const char* name, const std::uint8_t* option) noexcept {
    auto& self = *static_cast<ServiceAnswers*>(context);
    const std::string_view code_text = c_text(concept_code);
    const std::string_view name_text = c_text(name);
    // The name and the concept code alone choose the answer; the selectors and the option are just
    // logged.
    const std::string* value = self.remembered_setting(
        self.recent_concept_settings_, name, name_text, code_text,
        [&] { return self.settings_.concept_setting(code_text, name_text); },
        [&] { return self.note_concept_setting(concept_code, name); });
    const std::string_view answer =
        value != nullptr ? std::string_view{*value} : std::string_view{};
    self.log(Service::VARCPTGEN, answer, concept_code, selector1, selector2, name, option);
    return service_text(answer);
}

double ServiceAnswers::o_sldmsp(void* context, const char* loan, const char* concept_code,
                                const std::uint8_t* option1, const std::uint8_t* option2,
                                const std::uint8_t* option3) noexcept {
    auto& self = *static_cast<ServiceAnswers*>(context);
    const std::string_view loan_text = c_text(loan);
    const std::string_view code_text = c_text(concept_code);
    RecentBalance& recent = self.recent_balance_;
    // The texts are compared with those of the balance itself, so a change of loan number or
    // concept code leads to a new search.
    const bool again = recent.found != nullptr && recent.found->loan == loan_text &&
                       recent.found->concept_code == code_text;
    const Balance* found = again ? recent.found : self.find_balance(loan_text, code_text);
    if (!again) recent = {found, false};
    const double answer = found != nullptr ? found->balance : 0;
    // A missing balance leaves no entry to carry the mark, so it is noted at each request, and
    // note_balance() drops the repeats in a row. A found one is noted until that succeeds once.
    if (self.asked_ && !(found != nullptr && recent.noted)) {
        const bool noted = self.note_balance(loan_text, code_text, found != nullptr);
        if (found != nullptr) recent.noted = noted;
    }
    self.log(Service::O_SLDMSP, answer, loan, concept_code, option1, option2, option3);
    return answer;
}

}  // namespace talvo::standin
