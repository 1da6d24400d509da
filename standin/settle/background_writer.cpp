/*
 * Fills batches of calls in recycled storage and passes each full one to the background writer.
 */
#include "standin/settle/background_writer.h"

#include <utility>

namespace talvo::standin {

void CallBatcher::add(CallResult& call) {
    if (used_ < batch_.size()) {
        std::swap(batch_[used_], call);
    } else {
        batch_.push_back(std::move(call));
    }
    if (++used_ == size_) {
        batch_ = writer_.hand_over(std::move(batch_));
        used_ = 0;
    }
}

void CallBatcher::finish() {
    // Cuts off calls past used_, left from an earlier batch, which would be written twice.
    batch_.resize(used_);
    if (!batch_.empty()) static_cast<void>(writer_.hand_over(std::move(batch_)));
    batch_.clear();
    used_ = 0;
    writer_.finish();
}

}  // namespace talvo::standin
