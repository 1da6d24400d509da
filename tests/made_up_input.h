// A stream of a prefix followed by filler bytes, made up as they are read:
// hundreds of megabytes of input without holding them, counting what a
// reader took.
#pragma once

#include <algorithm>
#include <cstddef>
#include <streambuf>
#include <string>
#include <utility>

namespace talvo::test_support {

class MadeUpInput : public std::streambuf {
public:
    MadeUpInput(std::string prefix, char filler, std::size_t total)
        : prefix_(std::move(prefix)), block_(4096, filler), total_(total) {}
    std::size_t handed_out() const { return handed_out_; }

protected:
    int_type underflow() override {
        if (handed_out_ >= total_) return traits_type::eof();
        std::string& source = handed_out_ == 0 ? prefix_ : block_;
        const std::size_t count = std::min(source.size(), total_ - handed_out_);
        handed_out_ += count;
        setg(source.data(), source.data(), source.data() + count);
        return traits_type::to_int_type(source[0]);
    }

private:
    std::string prefix_;
    std::string block_;
    std::size_t total_;
    std::size_t handed_out_ = 0;
};

}  // namespace talvo::test_support
