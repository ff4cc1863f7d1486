// Refusing kernel interface files and files far larger than their package.
#include "rpm/package_file_check.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace sorvik {
namespace {

constexpr std::size_t LEAD_SIZE = 96;
constexpr std::size_t INTRO_SIZE = 16;  // magic, reserved, entry count, data size
constexpr std::size_t ENTRY_SIZE = 16;  // tag, type, offset, count
// A signature header holds a few digests and sizes (with rpm's reserved
// space, some 4 KiB): one this large is damaged and left to the reader.
constexpr std::size_t SIGNATURE_LIMIT = 1024 * 1024;
constexpr std::uint32_t SIG_SIZE_TAG = 1000;     // header + payload, 32 bits
constexpr std::uint32_t SIG_LONGSIZE_TAG = 270;  // the same, 64 bits
constexpr std::uint32_t INT32_TYPE = 4, INT64_TYPE = 5;
constexpr std::uint16_t HEADER_SIGNATURE_TYPE = 5;
constexpr std::size_t HEAD_READ_SIZE = 8192;

std::uint64_t big_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

bool starts_with_bytes(std::string_view bytes, std::size_t at, std::string_view magic) {
    return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

// Reads up to `size` bytes at `offset`; fewer at the file's end or on error.
std::string read_at(int fd, std::size_t size, off_t offset) {
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, bytes.data() + got, size - got, offset + got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// Whether the open file lies on a kernel interface filesystem. A mount's
// answer is kept for the next file on it: its ID is never reused, so it
// cannot come to name another filesystem.
bool on_kernel_interface(int fd, std::optional<std::uint64_t> mount) {
    thread_local std::optional<std::pair<std::uint64_t, bool>> last;
    if (mount && last && last->first == *mount) return last->second;
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return false;
    const bool kernel = kernel_interface_filesystem(static_cast<std::uint64_t>(fs.f_type));
    if (mount) last = {*mount, kernel};
    return kernel;
}

}  // namespace

bool kernel_interface_filesystem(std::uint64_t fs_type) {
    switch (fs_type) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case TRACEFS_MAGIC:
        case DEBUGFS_MAGIC:
        case SECURITYFS_MAGIC:
        case SELINUX_MAGIC:
        case SMACK_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case BPF_FS_MAGIC:
        case PSTOREFS_MAGIC:
        case EFIVARFS_MAGIC:
        case BINFMTFS_MAGIC:
        case DEVPTS_SUPER_MAGIC:
        case NSFS_MAGIC:
        case 0x62656570:  // configfs
        case 0x65735543:  // fusectl
            return true;
        default:
            return false;
    }
}

std::optional<std::uint64_t> signed_package_size(std::string_view head) {
    using namespace std::string_view_literals;
    if (!starts_with_bytes(head, 0, "\xed\xab\xee\xdb"sv) || head.size() < LEAD_SIZE + INTRO_SIZE ||
        big_endian(head, 78, 2) != HEADER_SIGNATURE_TYPE ||
        !starts_with_bytes(head, LEAD_SIZE, "\x8e\xad\xe8\x01"sv))
        return std::nullopt;
    const std::uint64_t entries = big_endian(head, LEAD_SIZE + 8, 4);
    const std::uint64_t data_size = big_endian(head, LEAD_SIZE + 12, 4);
    const std::uint64_t signature_size = INTRO_SIZE + entries * ENTRY_SIZE + data_size;
    if (signature_size > SIGNATURE_LIMIT || head.size() < LEAD_SIZE + signature_size)
        return std::nullopt;
    const std::size_t data_start = LEAD_SIZE + INTRO_SIZE + entries * ENTRY_SIZE;
    std::optional<std::uint64_t> content_size;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = LEAD_SIZE + INTRO_SIZE + i * ENTRY_SIZE;
        const auto tag = big_endian(head, entry, 4), type = big_endian(head, entry + 4, 4);
        const auto offset = big_endian(head, entry + 8, 4), count = big_endian(head, entry + 12, 4);
        const std::size_t width = type == INT64_TYPE ? 8 : 4;
        const bool size_tag = (tag == SIG_SIZE_TAG && type == INT32_TYPE) ||
                              (tag == SIG_LONGSIZE_TAG && type == INT64_TYPE);
        if (!size_tag || count != 1 || offset + width > data_size) continue;
        const std::uint64_t value = big_endian(head, data_start + offset, width);
        // Both tags may be present; the larger is the one that cannot overflow.
        content_size = std::max(content_size.value_or(0), value);
    }
    if (!content_size) return std::nullopt;
    const std::uint64_t padding = (8 - signature_size % 8) % 8;
    const std::uint64_t headers = LEAD_SIZE + signature_size + padding;
    // A size the sum cannot hold is no file's: it tells nothing.
    if (*content_size > std::numeric_limits<std::uint64_t>::max() - headers) return std::nullopt;
    return headers + *content_size;
}

std::optional<FileRefusal> package_file_refusal(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return std::nullopt;
    return package_file_refusal(fd, st);
}

std::optional<FileRefusal> package_file_refusal(int fd, const struct stat& st,
                                                std::optional<std::uint64_t> mount) {
    if (on_kernel_interface(fd, mount))
        return FileRefusal{
            RefusalKind::KernelInterface,
            "a kernel interface file (below /proc, /sys or the like), not a package file"};
    // A file no larger than the slack cannot exceed any package by more:
    // nothing to read.
    const auto file_size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    if (file_size <= PACKAGE_SIZE_SLACK) return std::nullopt;
    // One read takes the lead and the signature header of nearly every
    // package (rpm reserves some 4 KiB for the signatures), a larger one a
    // second.
    std::string head = read_at(fd, HEAD_READ_SIZE, 0);
    if (head.size() < LEAD_SIZE + INTRO_SIZE) return std::nullopt;
    const std::uint64_t signature_size = INTRO_SIZE +
                                         big_endian(head, LEAD_SIZE + 8, 4) * ENTRY_SIZE +
                                         big_endian(head, LEAD_SIZE + 12, 4);
    if (signature_size > SIGNATURE_LIMIT) return std::nullopt;
    if (head.size() == HEAD_READ_SIZE && LEAD_SIZE + signature_size > head.size())
        head += read_at(fd, LEAD_SIZE + signature_size - head.size(), head.size());
    const auto expected = signed_package_size(head);
    if (!expected || file_size <= *expected || file_size - *expected <= PACKAGE_SIZE_SLACK)
        return std::nullopt;
    return FileRefusal{RefusalKind::FarLarger, std::to_string(file_size) +
                                                   " bytes, far more than the " +
                                                   std::to_string(*expected) +
                                                   " bytes its signature header gives the package"};
}

}  // namespace sorvik
