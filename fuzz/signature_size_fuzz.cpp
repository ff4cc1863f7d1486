// Fuzzes the reading of a package file's size from its signature header: the
// bytes are a file the user picked. A size found must at least cover the
// lead and the signature header it was read from.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "rpm/package_file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    if (const auto total = sorvik::signed_package_size(in); total && *total < 96 + 16) {
        std::fprintf(stderr, "signature_size_fuzz: a size smaller than the headers read\n");
        std::abort();
    }
    return 0;
}
