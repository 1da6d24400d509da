// The streaming settlement: each result reaches the sink in loan order as
// soon as it is ready, one loan in flight at a time, the same
// results as the collected form, and a sink that fails stops the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_posting.h"
#include "run_builder.h"
#include "standin/libs/hostrt_control.h"
#include "standin/settle/settlement.h"
#include "talvo/host_abi.h"

namespace {

using namespace talvo;
using test_support::concept_buffer;
using test_support::entry_of;

// Posts MSP:Cuota under CMP:CONCEPTO, as the module posts an instalment.
void post_instalment() {
    // The instance is fetched anew on each call, so the view is on the concept record the host has
    // in place for this loan.
    const records::HostView<records::RecordId::Concept> cmp{
        static_cast<unsigned char*>(hostrt_instance(&kelm_cmp_record))};
    test_support::post(records::get(cmp, records::CMP_CONCEPTO),
                       records::get(test_support::positioned_loan(), records::MSP_Cuota));
}

// Counts the loans it hands out, so a sink can see how many are in flight.
class CountingSource final : public standin::LoanSource {
public:
    explicit CountingSource(std::size_t count) : count_(count) {}
    bool next(standin::Loan& loan) override {
        if (handed_out_ == count_) return false;
        loan = test_support::loan(handed_out_, "P-" + std::to_string(handed_out_),
                                  static_cast<double>(handed_out_ + 1));
        ++handed_out_;
        return true;
    }
    std::size_t handed_out() const { return handed_out_; }

private:
    const std::size_t count_;
    std::size_t handed_out_ = 0;
};

standin::RunData run_data() {
    standin::RunData data;
    data.concepts.push_back(concept_buffer("PRES"));
    return data;
}

TEST(SettlementStreaming, ResultsArriveInLoanOrderOneLoanInFlight) {
    const standin::RunData data = run_data();
    CountingSource source{2000};
    std::vector<std::size_t> order;
    std::size_t widest = 0;
    standin::settle_each(data, source, &post_instalment, [&](standin::CallResult&& call) {
        widest = std::max(widest, source.handed_out() - order.size());
        order.push_back(call.index);
        ASSERT_EQ(call.postings.size(), 1u);
        EXPECT_EQ(entry_of(call.postings[0]).second, static_cast<double>(call.index + 1));
    });
    ASSERT_EQ(order.size(), 2000u);
    for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i);
    // Each result is handed on before the next loan is taken.
    EXPECT_EQ(widest, 1u);
}

TEST(SettlementStreaming, TheCollectedFormIsTheStreamKept) {
    const standin::RunData data = run_data();
    CountingSource streamed_source{300};
    std::vector<std::pair<std::string, double>> streamed;
    standin::settle_each(data, streamed_source, &post_instalment, [&](standin::CallResult&& call) {
        for (const auto& entry : call.postings) {
            streamed.push_back(entry_of(entry));
        }
    });
    CountingSource collected_source{300};
    const standin::RunResult collected = standin::settle(data, collected_source, &post_instalment);
    std::vector<std::pair<std::string, double>> queue;
    for (const auto& entry : collected.queue) queue.push_back(entry_of(entry));
    EXPECT_EQ(queue, streamed);
    EXPECT_EQ(collected.calls.size(), 300u);
}

TEST(SettlementStreaming, ASinkThatThrowsFailsTheRunAndGetsNothingMore) {
    const standin::RunData data = run_data();
    CountingSource source{1000};
    std::size_t received = 0;
    const auto settle = [&] {
        standin::settle_each(data, source, &post_instalment, [&](standin::CallResult&& call) {
            ++received;
            if (call.index == 10) throw std::runtime_error{"disk full"};
        });
    };
    EXPECT_THROW(
        try { settle(); } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "disk full");
            throw;
        },
        std::runtime_error);
    EXPECT_EQ(received, 11u);
    EXPECT_EQ(source.handed_out(), 11u);
}

}  // namespace
