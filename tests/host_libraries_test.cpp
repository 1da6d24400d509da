// The stand-in host's libraries as the module sees them: per-thread
// instances, the trace file and queue appends, and the text rule of the
// services.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "standin/libs/hostrt_control.h"
#include "talvo/host_abi.h"

namespace {

// Calls the host ABI directly, without TALVO, and plays the host's other side through
// hostrt_control.h. Trace records and queue entries are observed by binding a sink that copies
// what it is handed; the text services are observed by binding a table of callbacks and reading
// the caller's buffer afterwards. Sinks and services hold a bare pointer to a local of the test,
// so each test that binds one unbinds it before that local goes out of scope. What stays behind
// would otherwise reach later tests on the same thread.
const talvo_host_item* const kPerThreadItems[] = {&kelm_msp_record, &kelm_cmp_record,
                                                  &kelm_cpr_record, &kelm_tnm_record,
                                                  &kelm_rru_record, &kelm_rru_file};

TEST(HostLibraries, EachThreadHasItsOwnInstanceOfEachPerThreadItem) {
    std::vector<void*> here, there;
    for (const talvo_host_item* item : kPerThreadItems) here.push_back(hostrt_instance(item));
    std::thread other{[&] {
        for (const talvo_host_item* item : kPerThreadItems) there.push_back(hostrt_instance(item));
    }};
    // The join makes it valid to read what the other thread stored. Its pointers are only compared
    // from here on, never followed, since that thread has ended.
    other.join();
    for (std::size_t i = 0; i < here.size(); ++i) {
        EXPECT_NE(here[i], nullptr) << i;
        EXPECT_NE(here[i], there[i]) << i;
        EXPECT_EQ(here[i], hostrt_instance(kPerThreadItems[i])) << i;
        // Compares each item with those before it, so two descriptors that shared one instance
        // would fail here.
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(here[i], here[j]) << i << " " << j;
    }
}

// The lookup goes by the descriptor's own address: an equal id in another object is not enough to
// get an instance.
TEST(HostLibraries, ItemsThatAreNotPerThreadHaveNoInstance) {
    const talvo_host_item stranger{1};  // the id of MSP:RECORD, but not its descriptor
    EXPECT_EQ(hostrt_instance(&kelm_tab_n_queue), nullptr);
    EXPECT_EQ(hostrt_instance(&stranger), nullptr);
    EXPECT_EQ(hostrt_instance(nullptr), nullptr);
}

// Works as the sink of both the trace file and the queue, with itself as the context. It copies
// the bytes during the call, because the host's buffer is written again between deliveries.
struct Delivered {
    std::vector<std::string> records;
    static void sink(void* context, const unsigned char* record, std::uint32_t size) {
        static_cast<Delivered*>(context)->records.emplace_back(
            reinterpret_cast<const char*>(record), size);
    }
};

TEST(HostLibraries, AddDeliversTheWholeTraceRecordOfTheCallingThreadOnly) {
    Delivered delivered;
    hostrt_open_trace(&Delivered::sink, &delivered);
    auto* record = static_cast<unsigned char*>(hostrt_instance(&kelm_rru_record));
    std::memset(record, 'x', TALVO_RRU_RECORD_MIN_SIZE);
    // A first byte unlike the rest makes a shifted record show, as the fill does a short one.
    record[0] = 'A';
    void* mine = hostrt_instance(&kelm_rru_file);
    hostrt_add(mine);

    void* theirs = nullptr;
    std::thread other{[&] { theirs = hostrt_instance(&kelm_rru_file); }};
    other.join();
    hostrt_add(theirs);   // another thread's file: ignored
    hostrt_add(nullptr);  // no file: ignored

    // From here a delivery would use a sink that is gone, so the add that follows must reach
    // nothing.
    hostrt_open_trace(nullptr, nullptr);
    hostrt_add(mine);  // closed: dropped

    ASSERT_EQ(delivered.records.size(), 1u);
    EXPECT_EQ(delivered.records[0], "A" + std::string(TALVO_RRU_RECORD_MIN_SIZE - 1, 'x'));
}

TEST(HostLibraries, AppendDeliversACopyOfTheEntryBufferToTheQueueSink) {
    Delivered queue;
    hostrt_set_queue_sink(&Delivered::sink, &queue);
    // The bytes run from 'a' to 'u', 21 in all, so a lost or moved byte changes the expected text.
    for (std::size_t i = 0; i < TALVO_TAB_N_MIN_SIZE; ++i) {
        kelm_tab_n_entry[i] = static_cast<unsigned char>('a' + i);
    }
    hostrt_append(&kelm_tab_n_queue);
    kelm_tab_n_entry[0] = 'Z';
    hostrt_append(&kelm_tab_n_queue);
    hostrt_append(&kelm_msp_record);  // not the queue: ignored
    hostrt_set_queue_sink(nullptr, nullptr);
    hostrt_append(&kelm_tab_n_queue);  // no sink: dropped
    // The entry buffer is a global, not a local of this test, so its letters are cleared for
    // whoever uses it next.
    std::memset(kelm_tab_n_entry, 0, sizeof kelm_tab_n_entry);

    ASSERT_EQ(queue.records.size(), 2u);
    EXPECT_EQ(queue.records[0], "abcdefghijklmnopqrstu");
    EXPECT_EQ(queue.records[1], "Zbcdefghijklmnopqrstu");
}

// A service bound to answer one fixed text.
struct FixedAnswer {
    std::string text;
    static hostrt_text leervsv(void* c, const char*, const std::uint8_t*, const char*, const char*,
                               const char*, const char*, const char*) {
        return answer(c);
    }
    static hostrt_text varcptgen(void* c, const char*, const char*, const char*, const char*,
                                 const std::uint8_t*) {
        return answer(c);
    }
    // Returns a view into the object's own text, not a copy: the FixedAnswer must outlive every
    // service call made while it is bound.
    static hostrt_text answer(void* c) {
        const std::string& text = static_cast<FixedAnswer*>(c)->text;
        return {text.data(), static_cast<std::uint32_t>(text.size())};
    }
};

// With room for n bytes, at most n - 1 characters and a NUL are written, while the return value
// counts the uncut answer: "Normal" in room 5 leaves "Norm" and returns 6.
TEST(HostLibraries, ServicesCutTheirTextToTheRoomAndReturnItsFullLength) {
    struct Case {
        std::string answer;
        std::uint32_t room;
        std::string written;  // up to and with the NUL
    };
    // The lengths are spelled out because a string built from a plain literal would end before the
    // NUL that the comparison needs.
    const Case cases[] = {
        {"N", 5, std::string{"N\0", 2}},       {"Normal", 5, std::string{"Norm\0", 5}},
        {"1234", 5, std::string{"1234\0", 5}}, {"", 5, std::string{"\0", 1}},
        {"abc", 1, std::string{"\0", 1}},
    };
    const hostrt_services table{&FixedAnswer::leervsv, &FixedAnswer::varcptgen, nullptr};
    for (const Case& c : cases) {
        FixedAnswer fixed{c.answer};
        hostrt_set_services(&table, &fixed);
        const std::uint8_t zero = 0;
        for (int service = 0; service < 2; ++service) {
            // Eight bytes exceed the largest room of 5, so an overrun lands in the buffer and
            // shows as a missing '#'.
            std::string buffer(8, '#');
            const std::uint32_t length =
                service == 0 ? pruz_leervsv(buffer.data(), c.room, "n", &zero, nullptr, nullptr,
                                            nullptr, nullptr, nullptr)
                             : pruz_varcptgen(buffer.data(), c.room, "C", "No", "No", "n", &zero);
            EXPECT_EQ(length, c.answer.size()) << c.answer << " " << service;
            EXPECT_EQ(buffer.substr(0, c.written.size()), c.written) << c.answer << " " << service;
            // Also covers unused bytes inside the room: "N" in room 5 writes 2 bytes, and the
            // other 6 must still be '#', so the text is not padded.
            EXPECT_EQ(buffer.substr(c.written.size()), std::string(8 - c.written.size(), '#'))
                << "wrote past the room: " << c.answer << " " << service;
        }
        hostrt_set_services(nullptr, nullptr);
    }
}

TEST(HostLibraries, ServicesWithoutAnswersGiveTheDefaultTheEmptyTextAndZero) {
    char buffer[8] = "#######";
    EXPECT_EQ(pruz_leervsv(buffer, sizeof buffer, "MSP:DEBUGTALVO", nullptr, nullptr, nullptr, "0",
                           nullptr, nullptr),
              1u);
    EXPECT_STREQ(buffer, "0");
    EXPECT_EQ(pruz_leervsv(buffer, sizeof buffer, "x", nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr),
              0u);
    EXPECT_STREQ(buffer, "");
    // Refilled so that the empty text below must come from the call, not from the one before it.
    std::strcpy(buffer, "###");
    EXPECT_EQ(pruz_varcptgen(buffer, sizeof buffer, "PRES", "No", "No", "Msp:DEBUG", nullptr), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(pruz_o_sldmsp("P-1", "PRES", nullptr, nullptr, nullptr), 0.0);
    // A null buffer or no room is never written.
    EXPECT_EQ(pruz_leervsv(nullptr, 8, "x", nullptr, nullptr, nullptr, "abc", nullptr, nullptr),
              3u);
    // The buffer is already empty here, so any character of "abc" written into it would show in
    // the next check.
    EXPECT_EQ(pruz_leervsv(buffer, 0, "x", nullptr, nullptr, nullptr, "abc", nullptr, nullptr), 3u);
    EXPECT_STREQ(buffer, "");
}

TEST(HostLibraries, ServicesAreBoundPerThread) {
    FixedAnswer fixed{"bound"};
    const hostrt_services table{&FixedAnswer::leervsv, &FixedAnswer::varcptgen, nullptr};
    hostrt_set_services(&table, &fixed);
    char here[8] = {};
    char there[8] = {};
    pruz_varcptgen(here, sizeof here, "C", "No", "No", "n", nullptr);
    // This thread binds nothing itself, so it gets the empty text although the table is still
    // bound on the thread that started it.
    std::thread other{[&] { pruz_varcptgen(there, sizeof there, "C", "No", "No", "n", nullptr); }};
    other.join();
    hostrt_set_services(nullptr, nullptr);
    EXPECT_STREQ(here, "bound");
    EXPECT_STREQ(there, "");
}

}  // namespace
