/*
 * Builds the opening bytes of an rpm package in memory and checks the total file size worked out
 * from them, then checks which filesystem magic numbers count as kernel interfaces. head_with lays
 * the bytes out through put_be, and the expected sums use padded for the gap after the signature.
 * Damaged copies of a good head must give no size.
 */
#include "rpm/package_file_check.h"

#include <gtest/gtest.h>
#include <linux/magic.h>

#include <cstdint>
#include <string>

namespace {

// Overwrites bytes in place, most significant first, so the string must already reach at + width:
// value 5 at 78 with width 2 leaves 0 at 78 and 5 at 79.
void put_be(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        bytes[at + width - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct Tag {
    std::uint32_t tag, type;
    std::uint64_t value;
};

// A lead and a signature header holding `tags` (each value in its type's
// width), as rpm writes them.
std::string head_with(const std::vector<Tag>& tags) {
    std::string lead(96, '\0');
    lead.replace(0, 4, "\xED\xAB\xEE\xDB");
    put_be(lead, 78, 5, 2);  // signature type: a header
    std::string index, data;
    for (const Tag& t : tags) {
        // The width is also the alignment: after one 4-byte value, an 8-byte one starts at offset
        // 8.
        const std::size_t width = t.type == 5 ? 8 : 4;
        while (data.size() % width) data += '\0';
        std::string entry(16, '\0');
        put_be(entry, 0, t.tag, 4);
        put_be(entry, 4, t.type, 4);
        // Taken after the padding and before the value is appended, so the offset points at the
        // value's first byte.
        put_be(entry, 8, data.size(), 4);
        put_be(entry, 12, 1, 4);
        index += entry;
        std::string value(width, '\0');
        put_be(value, 0, t.value, width);
        data += value;
    }
    std::string intro(16, '\0');
    intro.replace(0, 4, "\x8E\xAD\xE8\x01");
    put_be(intro, 8, tags.size(), 4);
    put_be(intro, 12, data.size(), 4);
    return lead + intro + index + data;
}

// Rounds up to a multiple of 8: 36 becomes 40, 76 becomes 80, and 40 stays 40.
std::uint64_t padded(std::uint64_t n) { return (n + 7) / 8 * 8; }

TEST(SignedPackageSize, LeadSignatureAndTheSizeTagsContent) {
    // One 32-bit tag: 16 + 16 + 4 bytes of signature, padded to 40.
    EXPECT_EQ(sorvik::signed_package_size(head_with({{1000, 4, 6000}})), 96 + padded(36) + 6000);
    // Other tags around it change only the signature's own size.
    EXPECT_EQ(sorvik::signed_package_size(head_with({{1004, 7, 7}, {1000, 4, 6000}, {1007, 4, 1}})),
              96 + padded(16 + 48 + 12) + 6000);
    // The 64-bit tag of packages over 4 GiB.
    EXPECT_EQ(sorvik::signed_package_size(head_with({{270, 5, 5ULL << 32}})),
              96 + padded(16 + 16 + 8) + (5ULL << 32));
}

TEST(SignedPackageSize, NothingToJudgeBy) {
    struct Case {
        const char* what;
        std::string head;
    };
    std::string good = head_with({{1000, 4, 6000}});
    std::string not_a_lead = good;
    not_a_lead[0] = 'x';
    std::string no_header_magic = good;
    no_header_magic[96] = 'x';
    std::string huge_count = good;
    // Offset 8 within the header is its entry count; that many entries would need far more bytes
    // than the head holds.
    put_be(huge_count, 96 + 8, 0xFFFFFFFF, 4);
    std::string wrong_type = head_with({{1000, 3, 6000}});  // a 16-bit size is no size tag
    // In the last case 2^64 - 61 plus the 136 bytes of lead and signature would wrap to 75.
    const Case cases[] = {
        {"empty", ""},
        {"cut in the lead", good.substr(0, 50)},
        {"cut in the signature", good.substr(0, good.size() - 2)},
        {"not a lead", not_a_lead},
        {"no header magic", no_header_magic},
        {"huge entry count", huge_count},
        {"no size tag", head_with({{1004, 7, 7}})},
        {"size tag of the wrong type", wrong_type},
        // The sum with the headers would wrap to a small size.
        {"a size no file can have", head_with({{270, 5, ~0ULL - 60}})},
    };
    for (const Case& c : cases) EXPECT_FALSE(sorvik::signed_package_size(c.head)) << c.what;
}

TEST(KernelInterfaceFilesystem, PseudoFilesystemsNotStorage) {
    for (std::uint64_t fs :
         std::initializer_list<std::uint64_t>{PROC_SUPER_MAGIC, SYSFS_MAGIC, TRACEFS_MAGIC,
                                              DEBUGFS_MAGIC, CGROUP2_SUPER_MAGIC, SECURITYFS_MAGIC})
        EXPECT_TRUE(sorvik::kernel_interface_filesystem(fs)) << std::hex << fs;
    // The list's type is spelled out because the constants differ in type: BTRFS_SUPER_MAGIC does
    // not fit a 32-bit int.
    for (std::uint64_t fs :
         std::initializer_list<std::uint64_t>{EXT4_SUPER_MAGIC, TMPFS_MAGIC, OVERLAYFS_SUPER_MAGIC,
                                              BTRFS_SUPER_MAGIC, XFS_SUPER_MAGIC, NFS_SUPER_MAGIC})
        EXPECT_FALSE(sorvik::kernel_interface_filesystem(fs)) << std::hex << fs;
}

}  // namespace
