#include "utf8.h"

namespace sorvik {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// How many bytes from `i` on form one well-formed sequence (`valid` true), or
// the maximal invalid subpart to replace by one U+FFFD (`valid` false).
std::size_t next_sequence(std::string_view bytes, std::size_t i, bool& valid) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    valid = true;
    if (lead < 0x80) return 1;
    // Length of the sequence and the allowed range of its second byte.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
        len = 2;
    } else if (lead == 0xE0) {
        len = 3, lo = 0xA0;
    } else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) {
        len = 3;
    } else if (lead == 0xED) {
        len = 3, hi = 0x9F;  // no surrogates
    } else if (lead == 0xF0) {
        len = 4, lo = 0x90;
    } else if (in(lead, 0xF1, 0xF3)) {
        len = 4;
    } else if (lead == 0xF4) {
        len = 4, hi = 0x8F;  // nothing above U+10FFFF
    }
    if (len == 0) {
        valid = false;
        return 1;
    }
    std::size_t good = 1;  // bytes of the sequence found valid so far
    while (good < len && i + good < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i + good]);
        const bool ok = good == 1 ? in(c, lo, hi) : in(c, 0x80, 0xBF);
        if (!ok) break;
        ++good;
    }
    valid = good == len;
    return good;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    bool valid = true;
    for (std::size_t i = 0; i < bytes.size() && valid;) i += next_sequence(bytes, i, valid);
    return valid;
}

std::string repair_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        bool valid = true;
        const std::size_t len = next_sequence(bytes, i, valid);
        if (valid) {
            out.append(bytes.substr(i, len));
        } else {
            out += kReplacement;  // the maximal subpart counts as one error
        }
        i += len;
    }
    return out;
}

}  // namespace sorvik
