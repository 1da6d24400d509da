// The layout of a module fuzz input, shared by the target and the seed writer:
// the record buffers and shared items as raw bytes, then the balances the
// host answers, then one answer per setting name, then RRU:RECORD. A short
// input leaves the rest as zero bytes, so every byte string is an input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace talvo::fuzz {

// O_SLDMSP answers, in call order: the procedure, the interest method, the charge.
inline constexpr std::size_t kBalances = 3;

struct SettingName {
    const char* name;
    bool per_concept;  // VARCPTGEN rather than LEERVSV
};

// Every setting the module may ask, in the order of their answers in the input.
inline constexpr SettingName kSettings[] = {
    {"MSP:DEBUGTALVO", false}, {"MSP:TpCalcInt", false}, {"Msp:DEBUG", true},
    {"MSP:TipInt", true},      {"MSP:NPer", true},       {"MSP:Debug", true},
};

// Reads an input front to back.
class ModuleInput {
public:
    ModuleInput(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

    // Copies the next `size` bytes into `out`, zero bytes where the input has ended.
    void fill(void* out, std::size_t size) noexcept {
        const std::size_t n = size < left() ? size : left();
        if (n > 0) std::memcpy(out, data_ + at_, n);
        std::memset(static_cast<unsigned char*>(out) + n, 0, size - n);
        at_ += n;
    }

    // A text given as a 2-byte little-endian length and its bytes (cut at the input's end).
    std::string_view text() noexcept {
        unsigned char length[2];
        fill(length, sizeof length);
        std::size_t n = static_cast<std::size_t>(length[0] | (length[1] << 8));
        if (n > left()) n = left();
        const std::string_view piece{reinterpret_cast<const char*>(data_ + at_), n};
        at_ += n;
        return piece;
    }

private:
    std::size_t left() const noexcept { return size_ - at_; }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The writer's side of text(): appends the length and the bytes.
inline void append_text(std::string& out, std::string_view text) {
    const std::size_t n = text.size() < 0xFFFF ? text.size() : 0xFFFF;
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    out.append(text.substr(0, n));
}

}  // namespace talvo::fuzz
