#include "utf8.h"

namespace sorvik {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

}  // namespace

std::string repair_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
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
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t good = 1;  // bytes of the sequence found valid so far
        while (good < len && i + good < n) {
            const auto c = static_cast<unsigned char>(bytes[i + good]);
            const bool ok = good == 1 ? in(c, lo, hi) : in(c, 0x80, 0xBF);
            if (!ok) break;
            ++good;
        }
        if (good == len) {
            out.append(bytes.substr(i, len));
        } else {
            out += kReplacement;  // the maximal subpart counts as one error
        }
        i += good;
    }
    return out;
}

}  // namespace sorvik
