// What makes an opened file no package file to read at all, judged before
// anything reads it whole: a kernel interface file (under /proc, /sys and
// the like, where a read may block for good or act on the system), or a
// file far larger than its own signature header says the package is (a
// digest of the whole file would take minutes).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rpm/file_refusal.h"

namespace sorvik {

// A file may exceed the size its signature header gives by this much before
// it is refused: enough for any damage that rpm itself still reads past,
// little enough that digesting it costs nothing to speak of.
inline constexpr std::uint64_t PACKAGE_SIZE_SLACK = 1024 * 1024;

// Why the open file `fd` is refused as a package file, or nothing when it
// may be read. Reads at most the lead and the signature header (pread, the
// file offset stays); a file whose size cannot be judged that way (no size
// tag, damaged) is left to the reader, which refuses it by its own checks.
std::optional<FileRefusal> package_file_refusal(int fd);
// The same for a file whose fstat the caller already holds. `mount`, the
// file's never-reused mount ID (statx's), spares asking a mount already
// asked about for its filesystem type.
std::optional<FileRefusal> package_file_refusal(int fd, const struct stat& st,
                                                std::optional<std::uint64_t> mount = std::nullopt);

// Whether a filesystem of this type (statfs's f_type) is a kernel interface
// rather than storage: proc, sysfs, tracefs, debugfs, cgroup and the like.
bool kernel_interface_filesystem(std::uint64_t fs_type);

// The size of the whole package file as its signature header gives it: the
// lead, the signature header with its padding, and the size tag's header
// and payload. `head` is the file's beginning (at least the lead and the
// signature header); nothing when it holds no well-formed signature header
// with a size tag.
std::optional<std::uint64_t> signed_package_size(std::string_view head);

}  // namespace sorvik
