// Fuzzes the UTF-8 repair that every piece of outside text goes through
// (header texts in the report, the rpm program's captured output): sorvik's
// repair must equal the reference model's, and its validity test must agree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "reference_utf8.h"
#include "utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string repaired = sorvik::repair_utf8(in);
    const std::string expected = reference::repair(in);
    if (repaired != expected) {
        std::fprintf(stderr, "utf8_repair_fuzz: repair differs from the reference\n");
        std::abort();
    }
    if (sorvik::is_valid_utf8(in) != (expected == in)) {
        std::fprintf(stderr, "utf8_repair_fuzz: is_valid_utf8 disagrees with the reference\n");
        std::abort();
    }
    if (!sorvik::is_valid_utf8(repaired) || sorvik::repair_utf8(repaired) != repaired) {
        std::fprintf(stderr, "utf8_repair_fuzz: repaired text is not left as it is\n");
        std::abort();
    }
    return 0;
}
