// The watch on how far downloads grow, and the sizes repositories promise.
#include "dnf/download_guard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace sorvik {

namespace {

// The shortest time between two looks while files change, and the longest
// while nothing does.
constexpr auto LOOK_INTERVAL = std::chrono::milliseconds(5);
constexpr auto IDLE_LOOK_INTERVAL = std::chrono::milliseconds(250);

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The value of `attribute` in the first tag named `tag` within `element`.
std::optional<std::string_view> attribute_of(std::string_view element, std::string_view tag,
                                             std::string_view attribute) {
    const auto open = element.find(std::string("<").append(tag));
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = element.find('>', open);
    const std::string_view tag_text = element.substr(open, close - open);
    const auto name = tag_text.find(std::string(attribute) + "=");
    if (name == std::string_view::npos) return std::nullopt;
    const auto quote_at = name + attribute.size() + 1;
    if (quote_at >= tag_text.size()) return std::nullopt;
    const char quote = tag_text[quote_at];
    const auto end = tag_text.find(quote, quote_at + 1);
    if ((quote != '"' && quote != '\'') || end == std::string_view::npos) return std::nullopt;
    return tag_text.substr(quote_at + 1, end - quote_at - 1);
}

// The text of the first element named `tag` within `element`.
std::optional<std::string_view> text_of(std::string_view element, std::string_view tag) {
    const std::string open = std::string("<").append(tag).append(">");
    const std::string close = std::string("</").append(tag).append(">");
    const auto start = element.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    const auto end = element.find(close, start);
    if (end == std::string_view::npos) return std::nullopt;
    return trim(element.substr(start + open.size(), end - start - open.size()));
}

// At most `limit` bytes of the file, as much as it holds now: it may be
// growing as it is read. Sized by the file, not the limit, since this runs
// at every look.
std::string read_head(const std::filesystem::path& path, std::uint64_t limit) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : 0;
    if (size <= 0) return {};
    std::string text(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), limit), '\0');
    file.seekg(0);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

}  // namespace

namespace {

std::optional<std::uint64_t> number_in(std::string_view record, std::string_view tag) {
    const auto text = text_of(record, tag);
    if (!text) return std::nullopt;
    std::uint64_t value = 0;
    const auto [rest, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || rest != text->data() + text->size()) return std::nullopt;
    return value;
}

// Calls `each` with every whole <data> record of repomd.xml.
template <typename Each>
void for_each_record(std::string_view repomd, Each each) {
    for (auto start = repomd.find("<data"); start != std::string_view::npos;
         start = repomd.find("<data", start + 1)) {
        const auto end = repomd.find("</data>", start);
        if (end == std::string_view::npos) break;
        each(repomd.substr(start, end - start));
    }
}

}  // namespace

std::vector<std::string> metadata_locations(std::string_view repomd) {
    std::vector<std::string> locations;
    for_each_record(repomd, [&locations](std::string_view record) {
        const auto href = attribute_of(record, "location", "href");
        if (!href) return;
        std::string text;
        for (std::size_t i = 0; i < href->size(); ++i) {
            static constexpr std::pair<std::string_view, char> ENTITIES[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool replaced = false;
            for (const auto& [entity, character] : ENTITIES) {
                if (href->substr(i, entity.size()) == entity) {
                    text += character;
                    i += entity.size() - 1;
                    replaced = true;
                    break;
                }
            }
            if (!replaced) text += (*href)[i];
        }
        locations.push_back(std::move(text));
    });
    return locations;
}

std::uint64_t promised_open_bytes(std::string_view repomd) {
    std::uint64_t total = 0;
    for_each_record(repomd, [&total](std::string_view record) {
        auto size = number_in(record, "open-size");
        if (!size) size = number_in(record, "size");
        if (size) total += std::min(*size, METADATA_FILE_LIMIT);
    });
    return total;
}

std::uint64_t load_cpu_allowance(std::uint64_t open_bytes) {
    constexpr std::uint64_t base_seconds = 60, seconds_per_mib = 1;
    return std::min(base_seconds + seconds_per_mib * (open_bytes >> 20), LOAD_CPU_CEILING_SECONDS);
}

std::map<std::string, std::uint64_t> promised_sizes(std::string_view repomd) {
    std::map<std::string, std::uint64_t> sizes;
    for_each_record(repomd, [&sizes](std::string_view record) {
        const auto href = attribute_of(record, "location", "href");
        const auto promised = number_in(record, "size");
        if (!href || !promised) return;
        const std::uint64_t size = *promised;
        const auto slash = href->rfind('/');
        const std::string name(slash == std::string_view::npos ? *href : href->substr(slash + 1));
        if (!name.empty()) sizes[name] = size;
    });
    return sizes;
}

std::uint64_t free_space_floor(std::uint64_t filesystem_bytes) {
    return std::min<std::uint64_t>(100 * 1024 * 1024, filesystem_bytes / 20);
}

namespace {

// The temporary files below `temp_dir`: those still in it by path, and those
// this process holds open (removed from the directory or not) by descriptor.
void add_temp_limits(const std::string& temp_dir, std::vector<SizeLimit>& limits) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::recursive_directory_iterator file(temp_dir, ec), end; !ec && file != end;
         file.increment(ec)) {
        // Not the links to a file:// repository's files (local_repositories.h).
        if (file->symlink_status(ec).type() == fs::file_type::regular)
            limits.push_back({file->path().string(), SMALL_METADATA_LIMIT});
    }
    const std::string prefix = temp_dir + "/";
    for (fs::directory_iterator fd("/proc/self/fd", ec), end; !ec && fd != end; fd.increment(ec)) {
        char target[4096];
        const ssize_t size = readlink(fd->path().c_str(), target, sizeof target);
        if (size <= 0 || static_cast<std::size_t>(size) >= sizeof target) continue;
        if (std::string_view(target, static_cast<std::size_t>(size)).starts_with(prefix))
            limits.push_back({fd->path().string(), SMALL_METADATA_LIMIT});
    }
}

}  // namespace

std::vector<SizeLimit> metadata_limits(const std::string& metadata_dir,
                                       std::filesystem::file_time_type since,
                                       const std::string& temp_dir) {
    namespace fs = std::filesystem;
    std::vector<SizeLimit> limits;
    std::error_code ec;
    for (fs::directory_iterator repo(metadata_dir, ec), end; !ec && repo != end;
         repo.increment(ec)) {
        const fs::path dir = repo->path();
        if (dir.extension() != ".tmp" || !repo->is_directory(ec)) continue;
        // Only the head of a repomd.xml still being fetched (or flooded) is
        // read; records cut off there promise nothing yet.
        const fs::path repomd = dir / "repodata" / "repomd.xml";
        const auto promised = promised_sizes(read_head(repomd, SMALL_METADATA_LIMIT));
        std::error_code walk_error;
        for (fs::recursive_directory_iterator file(dir, walk_error), last;
             !walk_error && file != last; file.increment(walk_error)) {
            if (!file->is_regular_file(walk_error)) continue;
            std::error_code time_error;
            const auto written = fs::last_write_time(file->path(), time_error);
            if (time_error || written < since) continue;
            const auto listed = promised.find(file->path().filename().string());
            const bool is_listed = listed != promised.end() && file->path() != repomd;
            limits.push_back(
                {file->path().string(),
                 is_listed ? std::min(listed->second, METADATA_FILE_LIMIT) : SMALL_METADATA_LIMIT});
        }
    }
    if (!temp_dir.empty()) add_temp_limits(temp_dir, limits);
    return limits;
}

DownloadGuard::DownloadGuard(std::function<std::vector<SizeLimit>()> limits,
                             std::function<void()> stop, std::string floor_dir)
    : limits_(std::move(limits)),
      stop_(std::move(stop)),
      floor_dir_(std::move(floor_dir)),
      finished_(eventfd(0, EFD_CLOEXEC)),
      thread_([this] { watch(); }) {}

DownloadGuard::~DownloadGuard() {
    const std::uint64_t one = 1;
    if (!finished_ || write(finished_.get(), &one, sizeof one) != sizeof one) {
        // No way to wake the thread: it ends at its next look.
        std::lock_guard lock(mutex_);
        give_up_ = true;
    }
    thread_.join();
}

std::optional<SizeLimit> DownloadGuard::exceeded() const {
    std::lock_guard lock(mutex_);
    return exceeded_;
}

std::uint64_t DownloadGuard::size_seen(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto file = files_.find(path);
    return file == files_.end() ? 0 : file->second.size;
}

namespace {

constexpr std::uint32_t CHANGES = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE;

}  // namespace

void DownloadGuard::watch_directory(int notify, const std::string& dir) {
    if (notify < 0 || directories_.count(dir)) return;
    const int wd = inotify_add_watch(notify, dir.c_str(), CHANGES | IN_ONLYDIR);
    if (wd < 0) return;  // not there yet: tried again at the next look for files
    directories_.insert(dir);
    directory_of_watch_[wd] = dir;
}

void DownloadGuard::watch_tree(int notify, const std::string& root) {
    namespace fs = std::filesystem;
    watch_directory(notify, root);
    std::error_code ec;
    for (fs::recursive_directory_iterator entry(root, ec), end; !ec && entry != end;
         entry.increment(ec)) {
        std::error_code type_error;
        if (entry->is_directory(type_error) && !entry->is_symlink(type_error))
            watch_directory(notify, entry->path().string());
    }
}

std::optional<SizeLimit> DownloadGuard::measure(const std::string& path) {
    const auto file = files_.find(path);
    if (file == files_.end()) return std::nullopt;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    {
        std::lock_guard lock(mutex_);
        file->second.size = size;
    }
    any_file_ = true;
    if (size > file->second.max_bytes) return SizeLimit{path, file->second.max_bytes};
    return std::nullopt;
}

std::optional<SizeLimit> DownloadGuard::look(int notify, Changes& changes) {
    if (changes.directories && !floor_dir_.empty()) watch_tree(notify, floor_dir_);
    std::optional<SizeLimit> passed;
    // The limits are asked afresh only when a file may have come (or at the
    // start): a file of its own is watched as it appears.
    if (changes.new_files || notify < 0) {
        for (const SizeLimit& limit : limits_()) {
            auto [entry, added] = files_.try_emplace(limit.path);
            File& file = entry->second;
            file.max_bytes = limit.max_bytes;
            // A file put in place anew is a new file to watch; one not there
            // before is looked for again where a directory came, or when
            // nothing was written for a while.
            const bool renewed = changes.names.erase(limit.path) > 0;
            const bool retry = !file.watched && (changes.directories || changes.idle);
            if (!added && !renewed && !retry && notify >= 0) continue;
            if (notify >= 0) {
                // The file itself (also one removed from its directory, which
                // only its open descriptor names), and its directory for files
                // to come.
                const auto slash = limit.path.rfind('/');
                if (slash != std::string::npos && slash > 0)
                    watch_directory(notify, limit.path.substr(0, slash));
                const int wd = inotify_add_watch(notify, limit.path.c_str(), IN_MODIFY);
                file.watched = wd >= 0;
                if (file.watched) paths_of_watch_[wd].insert(limit.path);
            }
            if (!passed) passed = measure(limit.path);
        }
    }
    // Only the files that were written since the last look are measured.
    for (const int wd : changes.written) {
        const auto paths = paths_of_watch_.find(wd);
        if (paths == paths_of_watch_.end()) continue;
        for (const std::string& path : paths->second)
            if (!passed) passed = measure(path);
    }
    changes = Changes{};
    if (passed) return passed;
    struct statvfs fs {};
    if (any_file_ && !floor_dir_.empty() && statvfs(floor_dir_.c_str(), &fs) == 0) {
        const std::uint64_t floor =
            free_space_floor(static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize);
        if (static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < floor)
            return SizeLimit{floor_dir_, floor, true};
    }
    return std::nullopt;
}

bool DownloadGuard::wait(int notify, int timeout_ms, Changes& changes) {
    {
        std::lock_guard lock(mutex_);
        if (give_up_) return true;
    }
    pollfd fds[2] = {{finished_.get(), POLLIN, 0}, {notify, POLLIN, 0}};
    const int ready = poll(fds, notify >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0 && errno != EINTR) return true;
    if (fds[0].revents) return true;
    if (notify < 0 || !fds[1].revents) return false;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(notify, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: every file is measured again.
                for (const auto& [wd, paths] : paths_of_watch_) changes.written.insert(wd);
                changes.new_files = changes.directories = true;
                continue;
            }
            const auto dir = directory_of_watch_.find(event->wd);
            if (dir == directory_of_watch_.end()) {
                if (event->mask & IN_MODIFY) changes.written.insert(event->wd);
                continue;
            }
            if (!(event->mask & (IN_CREATE | IN_MOVED_TO))) continue;
            if (event->mask & IN_ISDIR) {
                changes.directories = changes.new_files = true;
            } else if (event->len > 0) {
                changes.new_files = true;
                changes.names.insert(dir->second + "/" + event->name);
            }
        }
    }
    return false;
}

void DownloadGuard::watch() {
    // Without inotify (no instance left to this user), a look every interval.
    const UniqueFd notify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    const int notify_fd = notify ? notify.get() : -1;
    const int interval_ms = static_cast<int>(LOOK_INTERVAL.count());
    Changes changes;
    changes.new_files = changes.directories = true;
    for (;;) {
        const std::optional<SizeLimit> passed = look(notify_fd, changes);
        if (passed) {
            {
                // Recorded first: whoever sees the download fail asks for it.
                std::lock_guard lock(mutex_);
                exceeded_ = passed;
            }
            stop_();
            return;
        }
        // At most one look per interval; then none until something changes,
        // or the idle interval passes (another program may fill the disk).
        if (wait(-1, interval_ms, changes)) return;
        if (notify_fd >= 0 &&
            wait(notify_fd, static_cast<int>(IDLE_LOOK_INTERVAL.count()), changes))
            return;
        // An idle look also takes up files that came where nothing watched.
        if (changes.written.empty() && changes.names.empty())
            changes.new_files = changes.idle = true;
    }
}

}  // namespace sorvik
