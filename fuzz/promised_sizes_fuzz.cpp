// Fuzzes the reading of the sizes repomd.xml promises: the text comes from a
// server sorvik does not control. Every name found must be a file name (no
// slash) and every size must be written as digits somewhere in the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dnf/download_guard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    for (const auto& [name, bytes] : sorvik::promised_sizes(in)) {
        if (name.empty() || name.find('/') != std::string::npos ||
            in.find(name) == std::string_view::npos) {
            std::fprintf(stderr, "promised_sizes_fuzz: a name that is not in the input\n");
            std::abort();
        }
        if (in.find(std::to_string(bytes)) == std::string_view::npos) {
            std::fprintf(stderr, "promised_sizes_fuzz: a size that is not in the input\n");
            std::abort();
        }
    }
    return 0;
}
