// Mode "rpmreadrpm": the package report read from the files' own headers,
// with the installed state from the rpm database. Headers are read ahead on
// helper threads while the calling thread looks the names up and writes.
#include "modes/report/rpmreadrpm.h"

#include <sqlite3.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "formats/package_report.h"
#include "report/reporter.h"
#include "rpm/rpm_header.h"

namespace sorvik {
namespace {

// From this many files on, the report reads all installed names first.
constexpr std::size_t NAME_INDEX_THRESHOLD = 32;
// From this many files on, helper threads read headers ahead of the report.
constexpr std::size_t PARALLEL_THRESHOLD = 8;
// The report goes out in pieces of about this size: small enough that the
// piece's buffer adds little to the peak memory, large enough that the
// writes cost nothing to speak of.
constexpr std::size_t FLUSH_SIZE = 16 * 1024;
// SQLite's heap, beyond which it reuses its pages (bound_database_page_cache).
constexpr sqlite3_int64 DATABASE_HEAP_LIMIT = 128 * 1024;

// The start of one file's parsed entry, read from its header: every key up
// to "installed", which the database lookup completes. Made by whichever
// thread read the file.
struct EntryStart {
    bool parsed = false;
    std::string name;  // what the lookup asks for
    std::string text;
};

// Appends `"key": [items],` with each item "name version", straight from the
// header's parallel lists.
void append_dependencies(std::string& out, const char* key, Header h, rpmTagVal names,
                         rpmTagVal versions) {
    const HeaderStrings n(h, names), v(h, versions);
    append_entry_items(out, key, n.size(), [&n, &v](std::size_t i, std::string& scratch) {
        scratch.assign(n[i]);
        scratch += ' ';
        scratch += v[i];
        return std::string_view(scratch);
    });
}

std::string_view text_of(Header h, rpmTagVal tag) {
    const char* value = headerGetString(h, tag);
    return value ? value : "";
}

// Reads one file and writes the start of its entry; never throws, as it runs
// on helper threads too (a failure to collect the facts is a failed entry).
EntryStart read_entry_start(const std::string& path, rpmts ts) noexcept {
    EntryStart e;
    try {
        HeaderPtr header = read_rpm_header(path, ts);
        if (!header) return e;
        Header h = header.get();
        std::string scratch;
        e.name = text_of(h, RPMTAG_NAME);
        e.text.reserve(1024);
        append_entry_head(e.text,
                          {.name = e.name,
                           .dir = path,
                           .arch = text_of(h, RPMTAG_ARCH),
                           .summary = text_of(h, RPMTAG_SUMMARY),
                           .version = text_of(h, RPMTAG_VERSION),
                           .release = text_of(h, RPMTAG_RELEASE)},
                          scratch);
        append_dependencies(e.text, "provides", h, RPMTAG_PROVIDENAME, RPMTAG_PROVIDEVERSION);
        append_dependencies(e.text, "requires", h, RPMTAG_REQUIRENAME, RPMTAG_REQUIREVERSION);
        append_entry_text(e.text, text_of(h, RPMTAG_LICENSE), text_of(h, RPMTAG_DESCRIPTION),
                          scratch);
        e.parsed = true;
    } catch (const std::exception&) {
        e.parsed = false;  // any failure while collecting makes it a failed entry
    }
    return e;
}

// Threads that read headers ahead of reports, started on first use and kept
// until the process ends, each waiting for its next task. A thread that ends
// runs the C library's per-thread clean-up (its resolver and RPC state), code
// nothing else in a report runs: letting the helpers end would make a
// report's resident memory larger.
class HelperThreads {
  public:
    // The one pool, never destroyed: its threads still wait on it when the
    // process ends.
    static HelperThreads& pool() {
        static HelperThreads* const helpers = new HelperThreads;
        return *helpers;
    }

    // Runs task(0) to task(n - 1) on helpers of their own, starting threads
    // up to n, and returns how many tasks it took: fewer than n when no more
    // threads could be started. One set of tasks at a time.
    std::size_t start(std::size_t n, std::function<void(std::size_t)> task) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return unfinished_ == 0; });
        while (threads_ < n) {
            try {
                std::thread([this] { serve(); }).detach();
            } catch (const std::system_error&) {
                break;
            }
            ++threads_;
        }
        task_ = std::move(task);
        tasks_ = unfinished_ = std::min(n, threads_);
        next_ = 0;
        work_.notify_all();
        return tasks_;
    }

    // Returns once every task that start() took has returned.
    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return unfinished_ == 0; });
        task_ = nullptr;
    }

  private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return next_ < tasks_; });
            const std::size_t id = next_++;
            lock.unlock();
            task_(id);  // task_ stays until wait() has seen every task return
            lock.lock();
            if (--unfinished_ == 0) done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::function<void(std::size_t)> task_;
    std::size_t threads_ = 0;     // started, all alive
    std::size_t tasks_ = 0;       // of the current set
    std::size_t next_ = 0;        // the next task to take
    std::size_t unfinished_ = 0;  // tasks not yet returned
};

// The files read ahead of the report by helper threads, each with its own
// transaction set (librpm keeps its per-read state there), while the calling
// thread looks each name up, in command-line order, and writes the report.
// Reading packages needs no database: the signature checks that would load
// the keyring are off. The database stays with the calling thread alone, as
// librpm keeps its open databases and iterators in process-wide lists.
// At most `WINDOW` files are read ahead, so memory stays flat.
class ReadAhead {
  public:
    static constexpr std::size_t WINDOW = 32;

    ReadAhead(const std::vector<std::string>& paths, std::size_t helpers) : paths_(paths) {
        if (helpers == 0) return;
        for (std::size_t i = 0; i < helpers; ++i) sets_.push_back(new_transaction_set());
        // With fewer helpers than asked, the calling thread reads what is left.
        helping_ =
            HelperThreads::pool().start(helpers, [this](std::size_t i) { help(sets_[i].get()); });
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        space_.notify_all();
        if (helping_ > 0) HelperThreads::pool().wait();
    }

    // The start of file i's entry, files being taken in order. While it is
    // not ready the calling thread reads files itself, through `ts`.
    EntryStart take(std::size_t i, rpmts ts) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (slots_[i % WINDOW].ready) return hand_out(lock, i);
            if (claimable()) {
                read_one(lock, ts);
            } else {
                ready_.wait(lock);
            }
        }
    }

    // The start of file i's entry if it is ready now, files being taken in
    // order.
    std::optional<EntryStart> try_take(std::size_t i) {
        std::unique_lock lock(mutex_);
        if (!slots_[i % WINDOW].ready) return std::nullopt;
        return hand_out(lock, i);
    }

  private:
    struct Slot {
        bool ready = false;
        EntryStart entry;
    };

    // Hands out the ready slot of file i, making room for one more ahead.
    EntryStart hand_out(std::unique_lock<std::mutex>& lock, std::size_t i) {
        Slot& slot = slots_[i % WINDOW];
        slot.ready = false;
        taken_ = i + 1;
        EntryStart e = std::move(slot.entry);
        lock.unlock();
        space_.notify_all();
        return e;
    }

    bool claimable() const { return next_ < paths_.size() && next_ < taken_ + WINDOW; }

    // Claims the next file, reads it unlocked, and files the result.
    void read_one(std::unique_lock<std::mutex>& lock, rpmts ts) {
        const std::size_t i = next_++;
        lock.unlock();
        EntryStart e = read_entry_start(paths_[i], ts);
        lock.lock();
        slots_[i % WINDOW] = Slot{true, std::move(e)};
        ready_.notify_all();
    }

    void help(rpmts ts) {
        std::unique_lock lock(mutex_);
        for (;;) {
            space_.wait(lock,
                        [this] { return stopping_ || claimable() || next_ >= paths_.size(); });
            if (stopping_ || next_ >= paths_.size()) return;
            read_one(lock, ts);
        }
    }

    const std::vector<std::string>& paths_;
    std::vector<TransactionSet> sets_;
    std::size_t helping_ = 0;  // tasks the helpers took
    std::mutex mutex_;
    std::condition_variable ready_, space_;
    Slot slots_[WINDOW];
    std::size_t next_ = 0;   // the next file to claim
    std::size_t taken_ = 0;  // files handed to the report so far
    bool stopping_ = false;
};

// The installed state of the names the report asks for: the version-release
// of a name's installed package, or nothing. Each name is looked up once, so
// the same package given as many files costs one lookup; only names found
// installed are remembered, which bounds the memory by the database.
class InstalledStates {
  public:
    // `index`, when known, lists every installed name with its packages'
    // database numbers: a name not in it needs no lookup, and the names of a
    // batch are read together, by number.
    InstalledStates(rpmts ts, std::optional<InstalledIndex> index)
        : ts_(ts), index_(std::move(index)) {}

    // Reads the installed packages of these names in one pass over the
    // database (with the index; without it, each name is looked up alone
    // when asked for).
    void look_up_together(const std::vector<const std::string*>& names) {
        if (!index_) return;
        std::vector<unsigned int> numbers;
        std::vector<const std::string*> asked;
        for (const std::string* name : names) {
            const auto listed = index_->find(*name);
            if (listed == index_->end() || found_.contains(*name) || unread_.contains(*name))
                continue;
            numbers.insert(numbers.end(), listed->second.begin(), listed->second.end());
            asked.push_back(name);
        }
        if (asked.empty()) return;
        std::optional<std::vector<HeaderPtr>> headers = installed_by_number(numbers, ts_);
        // With several installed instances the last one in database order wins.
        if (headers) {
            for (const HeaderPtr& h : *headers) {
                const char* name = headerGetString(h.get(), RPMTAG_NAME);
                if (name) found_.insert_or_assign(name, version_release(h.get()));
            }
        }
        // The index lists these names, yet no record of them could be read.
        for (const std::string* name : asked)
            if (!found_.contains(*name)) unread_.insert(*name);
    }

    // False when the database cannot tell.
    bool find(const std::string& name, std::optional<std::string>& installed) {
        installed.reset();
        if (index_ && !index_->contains(name)) return true;
        if (index_ && !found_.contains(name) && !unread_.contains(name)) look_up_together({&name});
        if (auto known = found_.find(name); known != found_.end()) {
            installed = known->second;
            return true;
        }
        if (index_) return false;  // listed, but unreadable
        InstalledMatches matches = match_installed(name, ts_);
        if (!matches.database_read) return false;
        // With several installed instances the last one in database order wins.
        for (const auto& h : matches.headers) installed = version_release(h.get());
        if (installed) found_.emplace(name, *installed);
        return true;
    }

  private:
    static std::string version_release(Header h) {
        const char* version = headerGetString(h, RPMTAG_VERSION);
        const char* release = headerGetString(h, RPMTAG_RELEASE);
        return std::string(version ? version : "") + "-" + (release ? release : "");
    }

    rpmts ts_;
    std::optional<InstalledIndex> index_;
    std::unordered_map<std::string, std::string> found_;
    std::unordered_set<std::string> unread_;
};

// Completes an entry with the installed state of its name; false when the
// database cannot tell it.
bool append_installed_state(EntryStart& e, InstalledStates& states,
                            std::string_view repo_error_reason) {
    try {
        std::optional<std::string> installed;
        if (!states.find(e.name, installed)) return false;
        append_entry_installed(e.text, installed, ReportVariant::HeaderBased, repo_error_reason);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// rpm reads its database through SQLite, whose page cache would keep every
// page read, though the report reads each installed record once: its heap is
// bounded, and it starts without the many pages it would take in one piece.
// The first setting is only possible before SQLite is first used (later it
// is refused, harmlessly).
void bound_database_page_cache() {
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    sqlite3_soft_heap_limit64(DATABASE_HEAP_LIMIT);
}

// How many helper threads read ahead: none for a few files, where starting
// one costs more than it saves; else one per further processor, up to three.
std::size_t reading_helpers(std::size_t files) {
    if (files < PARALLEL_THRESHOLD) return 0;
    const unsigned processors = std::thread::hardware_concurrency();
    return processors > 1 ? std::min<std::size_t>(processors - 1, 3) : 0;
}

}  // namespace

void run_header_report(Reporter& report, const std::vector<std::string>& pkg_list,
                       std::string_view repo_error_reason) {
    // Parsed entries are written out as they are completed, so memory stays
    // flat however many files are given; failed ones are kept to follow them.
    std::string text = "[";
    bool first = true;
    std::vector<std::size_t> failed;
    // One transaction set for the whole report: opening the database once per
    // file would cost more than reading all the headers.
    TransactionSet ts = new_transaction_set();
    bound_database_page_cache();
    // The helpers start reading while the database is opened and its names
    // read: reading packages needs no database.
    ReadAhead files(pkg_list, reading_helpers(pkg_list.size()));
    // The database is opened before any lookup: when it cannot be, no file's installed
    // state can be told, and every entry is a failed one (never "False").
    const bool database_open = open_database(ts.get());
    // With many files, one pass over the name index beats a lookup per file.
    std::optional<InstalledIndex> index;
    bool database_readable = database_open;
    if (database_open && pkg_list.size() >= NAME_INDEX_THRESHOLD) {
        index = installed_index(ts.get());
        database_readable = index.has_value();
    }
    if (!database_readable) {
        for (std::size_t i = 0; i < pkg_list.size(); ++i) failed.push_back(i);
    } else {
        InstalledStates states(ts.get(), std::move(index));
        // Entries are completed in batches of those read already, whose
        // installed packages are read together.
        std::vector<EntryStart> batch;
        std::vector<const std::string*> names;
        for (std::size_t next = 0; next < pkg_list.size();) {
            const std::size_t first_in_batch = next;
            batch.clear();
            batch.push_back(files.take(next++, ts.get()));
            while (next < pkg_list.size() && batch.size() < ReadAhead::WINDOW) {
                std::optional<EntryStart> e = files.try_take(next);
                if (!e) break;
                batch.push_back(std::move(*e));
                ++next;
            }
            names.clear();
            for (const EntryStart& e : batch)
                if (e.parsed) names.push_back(&e.name);
            states.look_up_together(names);
            for (std::size_t k = 0; k < batch.size(); ++k) {
                EntryStart& e = batch[k];
                if (!e.parsed || !append_installed_state(e, states, repo_error_reason)) {
                    failed.push_back(first_in_batch + k);
                    continue;
                }
                if (!first) text += ',';
                first = false;
                text += e.text;
                report.entry(e.text);
                if (text.size() >= FLUSH_SIZE) {
                    report.text(text);
                    text.clear();
                }
            }
        }
    }
    for (std::size_t i : failed) {
        if (!first) text += ',';
        first = false;
        const std::size_t start = text.size();
        append_failed_entry(text, pkg_list[i]);
        report.entry(std::string_view(text).substr(start));
    }
    text += "]\n";
    report.text(text);
    report.verdict({Result::Success, "", std::string(repo_error_reason)});
}

}  // namespace sorvik
