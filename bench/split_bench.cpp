// Measures the splitter of a big array's elements on a run file's own bytes:
//
//   talvo_split_bench RUN.json [PIECE_KIB]
//
// Finds the "balances" and "loans" arrays, then scans each from its '[' to
// its end in pieces of PIECE_KIB (default 128) as the reading thread would,
// cutting a chunk at the last comma once 128 KiB have gathered. Prints, for
// the fast scan and the byte-by-byte one, the best of five passes in GB/s and
// the chunks cut; the two must cut alike.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "standin/run_file/run_file_split.h"

namespace {

using talvo::standin::ElementSplitter;

struct Pass {
    double seconds = 0;
    std::size_t bytes = 0;
    std::size_t chunks = 0;
    std::size_t cut_sum = 0;  // the cuts' offsets added up: the same cuts or not
};

constexpr std::size_t kChunk = 128 * 1024;

// The bytes after `key`'s '[' up to the end of the document.
std::string_view array_after(std::string_view document, std::string_view key) {
    const std::size_t at = document.find(key);
    if (at == std::string_view::npos) return {};
    const std::size_t open = document.find('[', at + key.size());
    if (open == std::string_view::npos) return {};
    return document.substr(open + 1);
}

template <bool kFast>
void split(std::string_view array, std::size_t piece_size, Pass& pass) {
    ElementSplitter splitter;
    std::size_t chunk_from = 0;
    for (std::size_t at = 0; at < array.size(); at += piece_size) {
        const std::string_view piece = array.substr(at, piece_size);
        const ElementSplitter::Found found =
            kFast ? splitter.scan(piece) : splitter.scan_bytes(piece);
        if (found.last_comma != ElementSplitter::npos &&
            at + found.last_comma - chunk_from >= kChunk) {
            chunk_from = at + found.last_comma + 1;
            pass.cut_sum += chunk_from;
            ++pass.chunks;
        }
        if (found.end != ElementSplitter::npos) {
            pass.bytes += at + found.end + 1;
            pass.cut_sum += at + found.end;
            ++pass.chunks;
            return;
        }
    }
    std::fprintf(stderr, "talvo_split_bench: an array without an end\n");
    std::exit(1);
}

template <bool kFast>
Pass best_pass(const std::vector<std::string_view>& arrays, std::size_t piece_size) {
    Pass best;
    for (int round = 0; round < 5; ++round) {
        Pass pass;
        const auto start = std::chrono::steady_clock::now();
        for (const std::string_view array : arrays) split<kFast>(array, piece_size, pass);
        pass.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (round == 0 || pass.seconds < best.seconds) best = pass;
    }
    return best;
}

void print(const char* name, const Pass& pass) {
    std::printf("%-6s %8.3f s  %6.2f GB/s  %zu bytes  %zu chunks\n", name, pass.seconds,
                static_cast<double>(pass.bytes) / pass.seconds / 1e9, pass.bytes, pass.chunks);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: talvo_split_bench RUN.json [PIECE_KIB]\n");
        return 2;
    }
    std::ifstream file{argv[1], std::ios::binary};
    const std::string document{std::istreambuf_iterator<char>{file}, {}};
    if (!file && !file.eof()) {
        std::fprintf(stderr, "talvo_split_bench: cannot read %s\n", argv[1]);
        return 1;
    }
    const long piece_kib = argc == 3 ? std::atol(argv[2]) : 128;
    if (piece_kib <= 0) {
        std::fprintf(stderr, "talvo_split_bench: PIECE_KIB must be a positive number\n");
        return 2;
    }
    std::vector<std::string_view> arrays;
    for (const char* key : {"\"balances\"", "\"loans\""}) {
        const std::string_view array = array_after(document, key);
        if (!array.empty()) arrays.push_back(array);
    }
    if (arrays.empty()) {
        std::fprintf(stderr, "talvo_split_bench: no \"balances\" or \"loans\" in %s\n", argv[1]);
        return 1;
    }
    const auto piece_size = static_cast<std::size_t>(piece_kib) * 1024;
    const Pass fast = best_pass<true>(arrays, piece_size);
    const Pass bytes = best_pass<false>(arrays, piece_size);
    std::printf("%s (SSE2 %s), pieces of %ld KiB\n", argv[1],
                ElementSplitter::kVectorised ? "on" : "off", piece_kib);
    print("fast", fast);
    print("bytes", bytes);
    if (fast.chunks != bytes.chunks || fast.cut_sum != bytes.cut_sum || fast.bytes != bytes.bytes) {
        std::fprintf(stderr, "talvo_split_bench: the two scans cut differently\n");
        return 1;
    }
    return 0;
}
