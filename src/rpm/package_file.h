// How a package file is reached: what a path names is typed without opening
// it, only a regular file is opened (through that very handle, so the path
// cannot be swapped in between), and rpm and libdnf are handed the opened
// file as /proc/self/fd/N, never the path. A FIFO or device picked by mistake
// then neither stalls the run nor is acted on, and a path replaced meanwhile
// cannot get another package read or installed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/unique_fd.h"

namespace sorvik {

// What `path` names, held without opening it (O_PATH), with its type.
struct PathHandle {
    UniqueFd handle;    // empty when the path cannot be looked up
    int error = 0;      // errno of the failed lookup or of the failed fstat
    struct stat st {};  // all zero when fstat failed
    // The file's mount as a never-reused ID, when the kernel gives one.
    std::optional<std::uint64_t> mount;
    bool regular() const { return handle && error == 0 && S_ISREG(st.st_mode); }
};
PathHandle look_up_path(const std::string& path);

// Opens for reading the very file that `handle` (an O_PATH descriptor) names.
UniqueFd reopen_for_reading(int handle);

// Opens `path` read-only; empty unless it is a regular file, and nothing else
// is ever opened, and empty too when package_file_refusal refuses it.
UniqueFd open_package_file(const std::string& path);

// The name under which a child reaches `fd`: /proc/self/fd/N.
std::string descriptor_path(int fd);

// Keeps `fd` open across exec and gives its /proc name, which holds no
// character that rpm would split or expand; absent when the descriptor's
// flags cannot be changed.
std::optional<std::string> hand_over(const UniqueFd& fd);

}  // namespace sorvik
