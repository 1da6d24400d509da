// Jobs done on a few threads come back in the order given, at most a few out
// at a time; a job's exception comes back with it.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "standin/run_file/ordered_work.h"

namespace talvo::standin {
namespace {

struct Job {
    int given = 0;
    int done = 0;
    std::thread::id on;
};

void square(Job& job) {
    // Later jobs finish first now and then.
    if (job.given % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (job.given == 13) throw std::runtime_error("thirteen");
    job.done = job.given * job.given;
    job.on = std::this_thread::get_id();
}

TEST(OrderedWork, JobsComeBackInTheOrderGivenWhateverThreadDidThem) {
    for (const unsigned threads : {0U, 1U, 4U}) {
        OrderedWork<Job> work{threads, 5, square};
        std::vector<int> back;
        bool other_thread = false;
        const auto take = [&] {
            try {
                const Job& job = work.oldest();
                back.push_back(job.done);
                other_thread = other_thread || job.on != std::this_thread::get_id();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "thirteen");
                back.push_back(-1);
            }
            work.release();
        };
        for (int i = 0; i < 40; ++i) {
            while (!work.has_room()) take();
            work.fresh().given = i;
            work.submit();
        }
        EXPECT_FALSE(work.has_room());
        while (work.any_given()) take();
        ASSERT_EQ(back.size(), 40U);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(back[static_cast<std::size_t>(i)], i == 13 ? -1 : i * i);
        EXPECT_EQ(other_thread, threads > 0) << threads;
    }
}

TEST(OrderedWork, AJobGivenAloneIsDoneByTheGivingThread) {
    OrderedWork<Job> work{4, 5, square};
    for (int i = 1; i <= 3; ++i) {
        work.fresh().given = i;
        work.submit();
        EXPECT_FALSE(work.oldest_done());  // left for the threads to start on
        const Job& job = work.oldest();
        EXPECT_EQ(job.done, i * i);
        EXPECT_EQ(job.on, std::this_thread::get_id());
        work.release();
    }
}

TEST(OrderedWork, JobsLeftOutAreDroppedWithIt) {
    int done = 0;
    {
        OrderedWork<Job> work{2, 8, [&](Job& job) {
                                  std::this_thread::sleep_for(std::chrono::microseconds(100));
                                  job.done = 1;
                              }};
        for (int i = 0; i < 8; ++i) {
            work.fresh();
            work.submit();
        }
        done = work.oldest().done;
    }  // the others never taken back: the threads end all the same
    EXPECT_EQ(done, 1);
}

}  // namespace
}  // namespace talvo::standin
