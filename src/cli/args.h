// The parsed command line, as the mode table's functions take it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/events.h"

namespace sorvik {

// Every optional field is absent when its option was not given.
struct Args {
    std::optional<std::string> mode;
    std::optional<std::string> pkgname;
    std::optional<std::vector<std::string>> pkg_list;
    // -isrepoerr exactly "true" (the last one given): the caller says the
    // repositories are unusable, so install and previewInstall take the
    // direct installation without loading the libdnf module.
    bool repo_error = false;
    // -eventfd N: the descriptor the event channel is written to (checked
    // open for writing).
    std::optional<int> event_fd;
    // -loglevel LEVEL: the least severe log events the channel sends, as
    // the rank of LEVEL in LOG_LEVELS (events.h).
    int event_log_level = DEFAULT_LOG_LEVEL;
    // -importkey FINGERPRINT, each one given, as lower-case hex: the
    // signing keys install may import (previewInstall previews that).
    std::vector<std::string> import_keys;
};

}  // namespace sorvik
