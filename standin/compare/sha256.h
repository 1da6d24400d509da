// SHA-256 (nettle's) of what a comparison reads, for a record of what was
// compared: fed a block at a time as a file is read, or of a whole file.
#pragma once

#include <array>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace talvo::standin::compare {

class Sha256 {
public:
    static constexpr std::size_t kDigestSize = 32;
    using Digest = std::array<std::uint8_t, kDigestSize>;

    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void add(std::string_view bytes) noexcept;
    // The digest of what was added; the hash starts again empty.
    Digest digest() noexcept;
    // The digest in lowercase hexadecimal.
    std::string hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The SHA-256 of the file at `path`, in hex; throws SourceError naming the
// file when it cannot be read.
std::string file_sha256(const std::string& path);

// file_sha256(path) worked out on a thread of its own while the caller
// reads the file (in the caller's get() when no thread is to be had).
std::future<std::string> file_sha256_meanwhile(const std::string& path);

}  // namespace talvo::standin::compare
