#include "standin/settle/background_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace talvo::standin {
namespace {

BackgroundWriter::Batch batch_of(std::size_t first, std::size_t count) {
    BackgroundWriter::Batch batch(count);
    for (std::size_t i = 0; i < count; ++i) batch[i].index = first + i;
    return batch;
}

TEST(BackgroundWriter, WritesEveryBatchInTheOrderHandedOver) {
    std::vector<std::size_t> written;
    BackgroundWriter writing{[&](const BackgroundWriter::Batch& batch) {
        for (const CallResult& call : batch) written.push_back(call.index);
    }};
    for (std::size_t i = 0; i < 100; ++i) writing.hand_over(batch_of(i * 3, 3));
    writing.hand_over({});
    writing.finish();
    ASSERT_EQ(written.size(), 300u);
    for (std::size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], i);
}

// A failed write stops the writing; the run learns of it at its next hand
// over, or at the latest when it finishes, and nothing after it is written.
TEST(BackgroundWriter, AFailedWriteReachesTheRun) {
    std::atomic<std::size_t> writes{0};
    BackgroundWriter writing{[&](const BackgroundWriter::Batch& batch) {
        ++writes;
        if (batch.front().index == 5) throw std::runtime_error{"disk full"};
    }};
    bool thrown = false;
    try {
        for (std::size_t i = 0; i < 1000; ++i) writing.hand_over(batch_of(i, 1));
        writing.finish();
    } catch (const std::runtime_error& error) {
        thrown = true;
        EXPECT_STREQ(error.what(), "disk full");
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(writes.load(), 6u);
}

TEST(BackgroundWriter, StopsWithoutWritingWhenTheRunGivesUp) {
    std::atomic<bool> release{false};
    std::atomic<std::size_t> writes{0};
    std::thread releaser;
    {
        BackgroundWriter writing{[&](const BackgroundWriter::Batch&) {
            ++writes;
            while (!release) std::this_thread::yield();
        }};
        for (std::size_t i = 0; i < BackgroundWriter::kWaiting; ++i) {
            writing.hand_over(batch_of(i, 1));
        }
        // Lets the first write end once the writer is being stopped.
        releaser = std::thread{[&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            release = true;
        }};
    }
    releaser.join();
    // The batch being written when the run gave up finishes; the ones
    // waiting are dropped.
    EXPECT_LE(writes.load(), 2u);
}

// The calls reach the writer whole and in order, the last batch short; a
// call handed in leaves with the storage of one written before, once a
// batch has come back written.
TEST(CallBatcher, HandsEveryCallOverInOrderAndGivesWrittenStorageBack) {
    constexpr std::size_t kSize = 4;
    std::vector<std::string> written;
    BackgroundWriter writing{[&](const BackgroundWriter::Batch& batch) {
        for (const CallResult& call : batch) {
            written.push_back(call.loan + "/" + std::to_string(call.postings.size()));
        }
    }};
    CallBatcher batches{writing, kSize};
    CallResult call;                // one object for every call, as a settling thread has
    std::vector<std::string> left;  // what each call left in `call`
    for (std::size_t i = 0; i < 3 * kSize + 1; ++i) {
        call.loan = "P-" + std::to_string(i);
        call.postings.assign(i % 3, EntryBuffer{});
        batches.add(call);
        left.push_back(call.loan);
        // Each batch written before the next one is handed over.
        if ((i + 1) % kSize == 0) {
            while (writing.written() < (i + 1) / kSize) std::this_thread::yield();
        }
    }
    batches.finish();
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < 3 * kSize + 1; ++i) {
        expected.push_back("P-" + std::to_string(i) + "/" + std::to_string(i % 3));
    }
    EXPECT_EQ(written, expected);
    // The first batch was not written yet when the second was handed over,
    // so the calls of both left nothing; from the third on, each call left
    // one of the batch written two before.
    for (std::size_t i = 0; i < 2 * kSize; ++i) EXPECT_EQ(left[i], "") << i;
    for (std::size_t i = 2 * kSize; i < 3 * kSize; ++i) {
        EXPECT_EQ(left[i], "P-" + std::to_string(i - 2 * kSize)) << i;
    }
}

}  // namespace
}  // namespace talvo::standin
