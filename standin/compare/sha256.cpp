/*
 * Keeps nettle's SHA-256 context behind a pointer, so that the header needs no nettle, and hashes
 * whole files with it, at once or through a future.
 */
#include "standin/compare/sha256.h"

#include <nettle/sha2.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "standin/compare/sources.h"
#include "standin/hex_text.h"

namespace talvo::standin::compare {

static_assert(Sha256::kDigestSize == SHA256_DIGEST_SIZE);

struct Sha256::State {
    sha256_ctx context{};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    sha256_init(&state_->context);
}
// Defaulted here because the pointer can delete State only where State is complete.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::add(std::string_view bytes) noexcept {
    sha256_update(&state_->context, bytes.size(),
                  reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

Sha256::Digest Sha256::digest() noexcept {
    Digest digest{};
    sha256_digest(&state_->context, digest.size(), digest.data());
    return digest;
}

// Goes through digest(), so a second call in a row gives the hash of no bytes.
std::string Sha256::hex() {
    std::string text;
    for (const std::uint8_t byte : digest()) append_hex(text, byte, 2);
    return text;
}

std::string file_sha256(const std::string& path) {
    // Cleared so that a failure which sets no errno is told as "read error" and not by a stale
    // code.
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::fopen(path.c_str(), "rb"),
                                                         std::fclose};
    const auto fail = [&path](int error) {
        return SourceError{
            path + ": cannot be read for its SHA-256: " +
            (error != 0 ? std::generic_category().message(error) : std::string{"read error"})};
    };
    if (!file) throw fail(errno);
    Sha256 hash;
    std::vector<char> block(1 << 16);
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
        // fread gives 0 at the end and on an error alike; ferror below tells them apart.
        if (got == 0) break;
        hash.add({block.data(), got});
    }
    if (std::ferror(file.get()) != 0) throw fail(errno);
    return hash.hex();
}

std::future<std::string> file_sha256_meanwhile(const std::string& path) {
    // The path is captured by value because the work may outlive the caller's string; a
    // SourceError comes out of get().
    return std::async(std::launch::async | std::launch::deferred,
                      [path] { return file_sha256(path); });
}

}  // namespace talvo::standin::compare
